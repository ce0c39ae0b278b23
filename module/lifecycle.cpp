// Placeholder so that the module links while this part is being written; replaced by the real one.
#include <errno.h>

#include "module/amp_handle.h"
#include "module/module.h"

// Defines the state that the module's threads and callbacks share, and an init that refuses every
// call with -EINVAL without touching that state.
struct AmpHandle g_handle;
pthread_mutex_t init_lock = PTHREAD_MUTEX_INITIALIZER;
struct SpeakerCalData cal_data[MAX_SPEAKERS];
// One row per speaker, one column per sampling cycle; a cycle without a capture leaves whatever
// the row already held there.
uint32_t impedance_samples[MAX_SPEAKERS][5];
const char* const cs35l41_amp_type_names[AMP_TYPE_COUNT] = {"cs35l41", "cs35l43"};
cs35l41_thread_create_fn cs35l41_thread_create = pthread_create;

const char* cs35l41_position_name(uint32_t amp_index) {
    static const char* const names[MAX_SPEAKERS] = {"Left/Top", "Right/Bottom", "Left Bottom",
                                                    "Right Bottom"};
    // The index is unsigned, so a negative one also lands here; the result is never null.
    return amp_index < MAX_SPEAKERS ? names[amp_index] : "Invalid index";
}

int cs35l41_amp_init(struct audio_device*, metric_notifier_t, void*, const char*) {
    return -EINVAL;
}
int cs35l41_amp_deinit(struct audio_device*) {
    return 0;
}
void cs35l41_amp_release_resources(void) {}
void cs35l41_parse_arguments(const char*) {}
