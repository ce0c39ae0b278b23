// The one-shot bring-up thread. It holds g_handle.lock for its whole run, so the event handlers,
// the monitor thread and release all wait until the amplifiers are calibrated (or given up on).
#define LOG_TAG "audio_hw_35l41"
#define ATRACE_TAG ATRACE_TAG_AUDIO

#include <errno.h>
#include <pthread.h>

#include <cutils/trace.h>
#include <log/log.h>
#include <tinyalsa/asoundlib.h>

#include "calibration/calibration.h"
#include "controls/controls.h"
#include "features/features.h"

namespace {

// True when every amplifier's DSP already runs the protection firmware (CS35L41 only: the
// CS35L43 is always loaded through the paths).
bool cs35l41_all_dsp_booted(unsigned int card) {
    uint32_t n = g_handle.speaker_number;
    if (cs35l41_load_controls(card, n, CTL_DSP_BOOTED, CTL_DSP_BOOTED + 1) != 0) {
        ALOGE("Failed to get %s mixer contorls", "DSP Booted");
        return false;
    }
    for (uint32_t i = 0; i < n; i++) {
        // A failed read is no proof that the firmware runs: only a real non-zero value counts.
        if (cs35l41_ctl_get_value(CTL_DSP_BOOTED, i, 0) <= 0) return false;
    }
    return true;
}

// Writes "PCM Source" of every amplifier; a failure on one does not stop the others.
void cs35l41_set_amp_mode(unsigned int card, int value) {
    uint32_t n = g_handle.speaker_number;
    if (cs35l41_load_controls(card, n, CTL_PCM_SOURCE, CTL_PCM_SOURCE + 1) != 0) {
        ALOGE("Failed to get %s mixer contorls", "PCM Source");
        return;
    }
    for (uint32_t i = 0; i < n; i++) {
        int ret = cs35l41_ctl_set_value(CTL_PCM_SOURCE, i, 0, value);
        if (ret < 0) ALOGE("fail to set amp_mode ret = %d", ret);
    }
}

// The calibration check needs the playback to go through the DSP. Returns true when some
// amplifier was in bypass and all were switched to the DSP, to be put back at the end.
bool cs35l41_route_amps_through_dsp(unsigned int card) {
    uint32_t n = g_handle.speaker_number;
    if (cs35l41_load_controls(card, n, CTL_PCM_SOURCE, CTL_PCM_SOURCE + 1) != 0) {
        ALOGE("Failed to get %s mixer contorls", "PCM Source");
        return false;
    }
    bool bypass_found = false;
    for (uint32_t i = 0; i < n && !bypass_found; i++) {
        bypass_found = cs35l41_ctl_get_value(CTL_PCM_SOURCE, i, 0) == 0;
    }
    if (!bypass_found) return false;
    cs35l41_set_amp_mode(card, 1);
    return true;
}

// One firmware-load attempt: both paths, the control table, the records, the check.
int cs35l41_load_and_calibrate(struct audio_device* adev) {
    int ret = cs35l41_load_protection_firmware(adev);
    if (ret != 0) return ret;
    ret = cs35l41_load_controls(adev->card, g_handle.speaker_number, CTL_CAL_R,
                                CTL_HIBERNATE_FORCE_WAKE + 1);
    if (ret != 0) return ret;
    amp_store(&g_handle.firmware_loaded, true);
    cs35l41_set_calibration_data_from_file();
    ATRACE_BEGIN("calibration check");
    ret = cs35l41_apply_calibration_data();
    ATRACE_END();
    return ret;
}

// The firmware already runs with the calibration it was given before: only the controls the
// module uses later are loaded. Without a usable file there is nothing to confirm.
int cs35l41_attach_running_firmware(struct audio_device* adev) {
    if (amp_load(&g_handle.cal_file_missing)) return -EINVAL;
    return cs35l41_load_controls(adev->card, g_handle.speaker_number, CTL_CAL_SET_STATUS,
                                 CTL_HIBERNATE_FORCE_WAKE + 1);
}

}  // namespace

void* cs35l41_apply_calibration_thread(void*) {
    // Named first, so that every trace marker and log of the thread shows under its own name.
    pthread_setname_np(pthread_self(), CS35L41_CAL_THREAD_NAME);
    struct audio_device* adev = g_handle.adev;
    if (adev == nullptr) {
        ALOGE("%s: adev is NULL", __func__);
        pthread_exit(nullptr);
    }
    pthread_mutex_lock(&g_handle.lock);
    ATRACE_BEGIN("bring-up");

    bool skip_load_firmware = false;
    if (g_handle.amp_type == AMP_TYPE_CS35L41 && cs35l41_all_dsp_booted(adev->card)) {
        skip_load_firmware = true;
        amp_store(&g_handle.firmware_loaded, true);
    }
    bool load_firmware = !skip_load_firmware;
    bool amp_mode_changed = cs35l41_route_amps_through_dsp(adev->card);

    cs35l41_get_speaker_cal_data_from_file_path();

    int ret = -EINVAL;
    for (int attempt = 0; attempt < CS35L41_FW_LOAD_ATTEMPTS; attempt++) {
        if (!load_firmware) {
            ret = cs35l41_attach_running_firmware(adev);
            // A missing file will not appear on a retry.
            if (amp_load(&g_handle.cal_file_missing)) break;
        } else {
            ATRACE_BEGIN("firmware-load attempt");
            ret = cs35l41_load_and_calibrate(adev);
            ATRACE_END();
        }
        if (ret == 0) break;
    }

    if (g_handle.pcm_rx != nullptr) {
        pcm_close(g_handle.pcm_rx);
        ALOGD("%s: pcm_rx closed", __func__);
        g_handle.pcm_rx = nullptr;
    }

    if (amp_mode_changed) {
        cs35l41_set_amp_mode(adev->card, 0);
    } else if (g_handle.rotation_enabled) {
        // -1 makes the rotation code treat 0 as a change, so rotation 0 is really applied.
        g_handle.rotation = -1;
        cs35l41_set_rotation(adev, g_handle.speaker_number, 0);
        g_handle.rotation = 0;
    }

    g_handle.state = STATE_READY;
    ALOGW("%s: ret: %d, state: %d, speaker_number: %u, skip_load_firmware: %d", __func__, ret,
          g_handle.state, g_handle.speaker_number, skip_load_firmware ? 1 : 0);
    ATRACE_END();
    pthread_mutex_unlock(&g_handle.lock);
    pthread_exit(nullptr);
}
