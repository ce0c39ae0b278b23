// The calibration check: a playback through the DSP during which each amplifier's firmware
// reports in CAL_SET_STATUS whether it accepted the record written to it.
#define LOG_TAG "audio_hw_35l41"

#include <errno.h>
#include <string.h>

#include <audio_route/audio_route.h>
#include <log/log.h>
#include <tinyalsa/asoundlib.h>

#include "calibration/calibration.h"
#include "controls/controls.h"

uint32_t cs35l41_cal_set_status[MAX_SPEAKERS];
cs35l41_usleep_fn cs35l41_cal_usleep = usleep;

namespace {

// Two channels of 16-bit PCM at 48 kHz in four 10 ms periods; the stream only has to run.
struct pcm_config cs35l41_cal_pcm_config(void) {
    struct pcm_config config;
    memset(&config, 0, sizeof(config));
    config.channels = 2;
    config.rate = 48000;
    config.period_size = 480;
    config.period_count = 4;
    config.format = PCM_FORMAT_S16_LE;
    config.start_threshold = 480;
    config.stop_threshold = 0x7FFFFFFF;
    config.silence_threshold = 0;
    config.silence_size = 0;
    config.avail_min = 480;
    return config;
}

// Opens the calibration PCM unless an earlier attempt left one. A handle that is not ready can
// never start, so it is closed at once and the next attempt opens afresh. True when ready.
bool cs35l41_open_cal_pcm(unsigned int card, int device) {
    if (g_handle.pcm_rx == nullptr) {
        struct pcm_config config = cs35l41_cal_pcm_config();
        g_handle.pcm_rx =
                pcm_open(card, static_cast<unsigned int>(device), PCM_OUT | PCM_MONOTONIC, &config);
    }
    if (g_handle.pcm_rx != nullptr && pcm_is_ready(g_handle.pcm_rx)) return true;
    const char* error =
            g_handle.pcm_rx != nullptr ? pcm_get_error(g_handle.pcm_rx) : "no PCM handle";
    ALOGE("%s: %s - Failed to open PCM (card: %d, device: %d)", "cs35l41_apply_calibration_data",
          error, static_cast<int>(card), device);
    if (g_handle.pcm_rx != nullptr) {
        pcm_close(g_handle.pcm_rx);
        g_handle.pcm_rx = nullptr;
    }
    return false;
}

bool cs35l41_cal_status_settled(uint32_t status) {
    return status == CS35L41_CAL_STATUS_DEFAULT || status == CS35L41_CAL_STATUS_APPLIED;
}

void cs35l41_log_cal_status(uint32_t amp_index, uint32_t status) {
    const char* position = cs35l41_position_name(amp_index);
    if (status == CS35L41_CAL_STATUS_DEFAULT) {
        ALOGE("%s: %s speaker amp --> Use default calibration data",
              "cs35l41_apply_calibration_data", position);
    } else if (status == CS35L41_CAL_STATUS_APPLIED) {
        ALOGW("%s: %s speaker amp --> Apply calibration successfully",
              "cs35l41_apply_calibration_data", position);
    } else {
        ALOGE("%s: %s speaker amp --> Invalid CAL_SET_STATUS: %u", "cs35l41_apply_calibration_data",
              position, status);
    }
}

// At most three passes over every amplifier's CAL_SET_STATUS, pausing after each unsettled one.
// Without a usable file, or on a CS35L43 (no DSP controls), there is nothing to read: one pause.
void cs35l41_poll_cal_status(uint32_t n) {
    for (int pass = 0; pass < CS35L41_CAL_POLL_PASSES; pass++) {
        if (amp_load(&g_handle.cal_file_missing) || g_handle.amp_type == AMP_TYPE_CS35L43) {
            cs35l41_cal_usleep(CS35L41_CAL_POLL_PAUSE_US);
            return;
        }
        uint32_t settled = 0;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t status = cs35l41_get_mixer_array_value(CTL_CAL_SET_STATUS, i);
            cs35l41_cal_set_status[i] = status;
            cs35l41_log_cal_status(i, status);
            if (cs35l41_cal_status_settled(status)) settled++;
        }
        if (settled == n) return;
        cs35l41_cal_usleep(CS35L41_CAL_POLL_PAUSE_US);
    }
}

bool cs35l41_all_cal_applied(uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        if (cs35l41_cal_set_status[i] != CS35L41_CAL_STATUS_APPLIED) return false;
    }
    return true;
}

}  // namespace

int cs35l41_apply_calibration_data(void) {
    uint32_t n = g_handle.speaker_number;
    memset(cs35l41_cal_set_status, 0, sizeof(cs35l41_cal_set_status));
    if (n > MAX_SPEAKERS) {
        ALOGE("%s: speaker_number: %d is over limit", __func__, static_cast<int>(n));
        return -EINVAL;
    }
    struct audio_device* adev = g_handle.adev;
    struct audio_route* route = adev != nullptr ? adev->get_audio_route(adev) : nullptr;
    if (route == nullptr) {
        ALOGE("%s: kiv audio route is NULL", __func__);
        return -EINVAL;
    }
    struct audio_usecase* usecase = adev->get_usecase(adev, UC_DEEP_BUFFER_PLAYBACK);
    if (usecase == nullptr) {
        ALOGE("%s: failed to get UC_DEEP_BUFFER_PLAYBACK", __func__);
        return -EINVAL;
    }
    int device = usecase->pcm_device;
    if (device < 0) {
        ALOGE("%s: Invalid pcm device: %d for usecase: %d", __func__, device,
              UC_DEEP_BUFFER_PLAYBACK);
        return -EINVAL;
    }

    if (audio_route_apply_and_update_path(route, CS35L41_CAL_SPEAKER_PATH) != 0)
        ALOGE("%s, failed to apply %s", __func__, CS35L41_CAL_SPEAKER_PATH);
    if (audio_route_apply_and_update_path(route, CS35L41_CAL_PLAYBACK_PATH) != 0)
        ALOGE("%s, failed to apply %s", __func__, CS35L41_CAL_PLAYBACK_PATH);

    if (cs35l41_open_cal_pcm(adev->card, device)) {
        if (pcm_start(g_handle.pcm_rx) < 0) {
            ALOGE("%s: Failed to start pcm RX device: %d, error = %s", __func__, device,
                  pcm_get_error(g_handle.pcm_rx));
        } else {
            cs35l41_poll_cal_status(n);
            // Stopped, not closed: a later attempt reuses it; the thread closes it at its end.
            int ret = pcm_stop(g_handle.pcm_rx);
            if (ret < 0) ALOGE("%s: ret: %d, failed to execute pcm_stop()", __func__, ret);
        }
    }

    if (audio_route_reset_and_update_path(route, CS35L41_CAL_PLAYBACK_PATH) != 0)
        ALOGE("%s, failed to reset %s", __func__, CS35L41_CAL_PLAYBACK_PATH);
    int ret = audio_route_reset_and_update_path(route, CS35L41_CAL_SPEAKER_PATH);
    if (ret != 0) ALOGE("%s, failed to reset %s", __func__, CS35L41_CAL_SPEAKER_PATH);

    // Status 1 ends the poll but still fails the check: the firmware runs on its defaults.
    if (g_handle.amp_type == AMP_TYPE_CS35L41) ret = cs35l41_all_cal_applied(n) ? 0 : -EINVAL;
    if (amp_load(&g_handle.cal_file_missing)) ret = 0;
    ALOGW("%s: ret: %d", __func__, ret);
    return ret;
}
