// The module's global state record and the module-level data and tables beside it.
#include <pthread.h>

#include "core/amp_handle.h"

struct AmpHandle g_handle;
bool cs35l41_running = false;
pthread_mutex_t init_lock = PTHREAD_MUTEX_INITIALIZER;
struct SpeakerCalData cal_data[MAX_SPEAKERS];
uint32_t impedance_samples[MAX_SPEAKERS][5];

const char* const cs35l41_amp_type_names[AMP_TYPE_COUNT] = {"cs35l41", "cs35l43"};

const char* cs35l41_position_name(uint32_t amp_index) {
    static const char* const names[MAX_SPEAKERS] = {"Left/Top", "Right/Bottom", "Left Bottom",
                                                    "Right Bottom"};
    return amp_index < MAX_SPEAKERS ? names[amp_index] : "Invalid index";
}
