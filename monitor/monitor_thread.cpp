// The monitor thread: sleeps on the module's condition variable and makes one health pass each
// time a playback start wakes it. It holds g_handle.lock while it waits and loads controls, and
// runs the pass itself without it, so events and the dump are never held up by the sampling.
#define LOG_TAG "audio_hw_35l41"
#define ATRACE_TAG ATRACE_TAG_AUDIO

#include <pthread.h>
#include <time.h>

#include <cutils/trace.h>
#include <log/log.h>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "monitor/monitor.h"

namespace {

// Long enough that only a signal ends the wait in practice; the deadline only bounds it.
constexpr time_t kWaitSeconds = 108000;

// Waits on cond (lock held) until signalled or until the deadline; the wait is always entered,
// so a pass needs a fresh signal even if state already says playing. The one exception is an
// exit that came before the wait, whose signal is not remembered (docs/decisions.md).
void wait_for_playback(void) {
    do {
        if (g_handle.state == STATE_EXIT) return;
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += kWaitSeconds;
        pthread_cond_timedwait(&g_handle.cond, &g_handle.lock, &deadline);
    } while (g_handle.state < STATE_PLAYING);
}

// Loads what a pass needs (lock held). True when the pass may run; *ret keeps the last failed
// load of the pass's range for the exit line.
bool load_pass_controls(int32_t* ret) {
    const unsigned int card = g_handle.adev->card;
    const uint32_t speakers = g_handle.speaker_number;
    if (cs35l41_load_controls(card, speakers, CTL_PCM_SOURCE, CTL_PCM_SOURCE + 1) != 0) {
        ALOGE("Failed to get %s mixer contorls", "PCM Source");
    } else {
        *ret = 0;
        // The firmware only sees the audio when every input goes through the DSP.
        for (uint32_t a = 0; a < speakers; ++a) {
            if (cs35l41_ctl_get_value(CTL_PCM_SOURCE, a, 0) == 0) return false;
        }
    }
    *ret = cs35l41_load_controls(card, speakers, CTL_MAIN_AMP_ENABLE_SWITCH,
                                 CTL_ENABLE_FULL_US_BYPASS);
    return *ret == 0;
}

}  // namespace

void* cs35l41_monitor_thread(void*) {
    pthread_setname_np(pthread_self(), CS35L41_MON_THREAD_NAME);
    // The CS35L43 firmware has no logger controls to sample.
    if (g_handle.amp_type != AMP_TYPE_CS35L41) return nullptr;

    pthread_mutex_lock(&g_handle.lock);
    int32_t ret = 0;
    for (;;) {
        wait_for_playback();
        if (g_handle.state == STATE_EXIT) break;
        if (!load_pass_controls(&ret)) continue;

        pthread_mutex_unlock(&g_handle.lock);
        ATRACE_BEGIN("health pass");
        cs35l41_rtlogger_data_analysis();
        cs35l41_bdlogger_data_analysis();
        ATRACE_END();
        pthread_mutex_lock(&g_handle.lock);
        ret = 0;
    }
    ALOGW("%s: ret: %d, state: %d", "cs35l41_monitor_thread", ret, g_handle.state);
    pthread_mutex_unlock(&g_handle.lock);
    return nullptr;
}
