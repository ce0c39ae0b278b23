// The control table: lazy lookup of each amplifier's controls, the bounded lookup retry, release.
#define LOG_TAG "audio_hw_35l41"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <log/log.h>
#include <tinyalsa/asoundlib.h>

#include "controls/control_table_state.h"
#include "controls/controls.h"
#include "core/amp_handle.h"

struct mixer_ctl** cs35l41_controls[CONTROL_COUNT];
pthread_mutex_t controls_lock = PTHREAD_MUTEX_INITIALIZER;
int32_t retry_mixer_count = 0;

namespace {

// A lookup that fails while retries remain closes the mixer, so that the next attempt opens a
// fresh one that also sees controls the card created since (the firmware may still be booting).
constexpr int32_t kMaxLookupRetries = 3;
constexpr useconds_t kRetrySleepUs = 100000;

enum class LoadResult { kDone, kRetry, kNoMemory };

// Looks up the missing handles of one index. kRetry: the table was emptied and the mixer closed.
LoadResult load_index_locked(uint32_t index, uint32_t speaker_number) {
    static const char* const kFunc = "cs35l41_load_controls";
    if (!cs35l41_controls[index]) {
        // Sized for the largest layout, so that no later count can index past the end.
        cs35l41_controls[index] =
                static_cast<struct mixer_ctl**>(calloc(MAX_SPEAKERS, sizeof(struct mixer_ctl*)));
        if (!cs35l41_controls[index]) {
            ALOGE("%s: Failed to alloc memory \n", kFunc);
            return LoadResult::kNoMemory;
        }
    }
    for (uint32_t amp = 0; amp < speaker_number; amp++) {
        if (cs35l41_controls[index][amp]) continue;
        char name[CS35L41_CTL_NAME_LEN];
        // Fails only for a DSP control of the CS35L43, which has none: that handle stays null.
        if (cs35l41_compose_control_name(index, amp, g_handle.amp_type, name, sizeof(name)) < 0) {
            continue;
        }
        ALOGD("control name = [%s]", name);
        struct mixer_ctl* ctl = mixer_get_ctl_by_name(g_handle.mixer, name);
        if (ctl) {
            cs35l41_controls[index][amp] = ctl;
            continue;
        }
        ALOGW("%s: Failed to get ctl from %s, retry_mixer_count:%d", kFunc, name,
              retry_mixer_count);
        if (retry_mixer_count >= kMaxLookupRetries) continue;
        retry_mixer_count++;
        cs35l41_release_controls_locked();
        mixer_close(g_handle.mixer);
        g_handle.mixer = nullptr;
        return LoadResult::kRetry;
    }
    return LoadResult::kDone;
}

}  // namespace

int cs35l41_load_controls(unsigned int card, uint32_t speaker_number, uint32_t first,
                          uint32_t end) {
    static const char* const kFunc = "cs35l41_load_controls";
    if (speaker_number > MAX_SPEAKERS) {
        ALOGE("%s: speaker number: %u is over limit", kFunc, speaker_number);
        return -EINVAL;
    }
    pthread_mutex_lock(&controls_lock);
    if (!g_handle.mixer) g_handle.mixer = mixer_open(card);
    if (!g_handle.mixer) {
        pthread_mutex_unlock(&controls_lock);
        ALOGE("%s: g_handle.mixer is NULL", kFunc);
        return -EINVAL;
    }
    if (end > CONTROL_COUNT) end = CONTROL_COUNT;
    LoadResult result = LoadResult::kDone;
    for (uint32_t index = first; index < end && result == LoadResult::kDone; index++) {
        result = load_index_locked(index, speaker_number);
    }
    pthread_mutex_unlock(&controls_lock);
    switch (result) {
        case LoadResult::kDone:
            return 0;
        case LoadResult::kNoMemory:
            return -ENOMEM;
        case LoadResult::kRetry:
            // Sleep outside the lock: the other users of the table must not wait for it.
            usleep(kRetrySleepUs);
            return -EINVAL;
    }
    return -EINVAL;
}

void cs35l41_release_controls_locked(void) {
    for (uint32_t index = 0; index < CONTROL_COUNT; index++) {
        if (!cs35l41_controls[index]) continue;
        ALOGD("%s: free memory for name: %s, index: %d", "cs35l41_release_controls_memory",
              cs35l41_control_names[index], index);
        free(cs35l41_controls[index]);
        cs35l41_controls[index] = nullptr;
    }
}

void cs35l41_release_controls_memory(void) {
    pthread_mutex_lock(&controls_lock);
    cs35l41_release_controls_locked();
    pthread_mutex_unlock(&controls_lock);
}

void cs35l41_release_controls_and_mixer(void) {
    pthread_mutex_lock(&controls_lock);
    cs35l41_release_controls_locked();
    if (g_handle.mixer) {
        mixer_close(g_handle.mixer);
        g_handle.mixer = nullptr;
    }
    pthread_mutex_unlock(&controls_lock);
}

void cs35l41_reset_controls_table(void) {
    pthread_mutex_lock(&controls_lock);
    for (uint32_t index = 0; index < CONTROL_COUNT; index++) cs35l41_controls[index] = nullptr;
    g_handle.mixer = nullptr;
    pthread_mutex_unlock(&controls_lock);
}

bool cs35l41_controls_entry_loaded(uint32_t ctl_index) {
    if (ctl_index >= CONTROL_COUNT) return false;
    pthread_mutex_lock(&controls_lock);
    bool loaded = cs35l41_controls[ctl_index] != nullptr;
    pthread_mutex_unlock(&controls_lock);
    return loaded;
}

struct mixer_ctl* cs35l41_controls_handle_locked(uint32_t ctl_index, uint32_t amp_index) {
    if (ctl_index >= CONTROL_COUNT || amp_index >= MAX_SPEAKERS) return nullptr;
    if (amp_index >= g_handle.speaker_number) return nullptr;
    if (!cs35l41_controls[ctl_index]) return nullptr;
    return cs35l41_controls[ctl_index][amp_index];
}
