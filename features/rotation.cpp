// Rotation and channel balance: the host's rotation route path follows the device, and on four
// amplifiers each one's CH_BAL word comes from the table that matches the DSP's left/right path.
#define LOG_TAG "audio_hw_35l41"

#include <errno.h>
#include <stdio.h>

#include <audio_route/audio_route.h>
#include <log/log.h>

#include "calibration/dsp_word.h"
#include "controls/controls.h"
#include "features/features.h"
#include "features/rotation.h"

#define CS35L41_ASP_MODE_CTL "KiV Speaker Mixer ASP Mode"
#define CS35L41_CH_BAL_ON 0x400000u

const uint32_t ch_bal_values[CS35L41_ROTATION_COUNT][MAX_SPEAKERS] = {
        {0, 0, 0, 0},
        {0, CS35L41_CH_BAL_ON, CS35L41_CH_BAL_ON, 0},
        {CS35L41_CH_BAL_ON, CS35L41_CH_BAL_ON, CS35L41_CH_BAL_ON, CS35L41_CH_BAL_ON},
        {CS35L41_CH_BAL_ON, 0, 0, CS35L41_CH_BAL_ON},
};

const uint32_t ch_bal_lr_swap_values[CS35L41_ROTATION_COUNT][MAX_SPEAKERS] = {
        {0, 0, 0, 0},
        {0, CS35L41_CH_BAL_ON, CS35L41_CH_BAL_ON, 0},
        {0, 0, 0, 0},
        {0, CS35L41_CH_BAL_ON, CS35L41_CH_BAL_ON, 0},
};

int cs35l41_rotation_index(int32_t rotation) {
    switch (rotation) {
        case 270:
            return 0;
        case 0:
            return 1;
        case 90:
            return 2;
        case 180:
            return 3;
        default:
            return -EINVAL;
    }
}

uint32_t cs35l41_ch_bal_value(uint32_t speaker_number, int index, uint32_t amp_index,
                              bool lr_swap) {
    if (speaker_number != MAX_SPEAKERS || index < 0 || index >= CS35L41_ROTATION_COUNT ||
        amp_index >= MAX_SPEAKERS) {
        return 0;
    }
    return lr_swap ? ch_bal_lr_swap_values[index][amp_index] : ch_bal_values[index][amp_index];
}

void cs35l41_rotation_path(int32_t rotation, char* buf, size_t len) {
    snprintf(buf, len, "%s-%d", CS35L41_ROTATION_PATH_PREFIX, static_cast<int>(rotation));
}

void cs35l41_check_lr_swap_in_waves(struct audio_device* adev) {
    struct audio_route* route = adev != nullptr ? adev->get_audio_route(adev) : nullptr;
    // Without a mixer there is no path into the amplifiers to speak of, forced or not: the swap
    // found before is kept.
    if (route == nullptr || !cs35l41_mixer_is_open()) {
        ALOGE("%s: kiv audio route is NULL", __func__);
        return;
    }
    if (g_handle.force_lr_swap) {
        ALOGD("%s: force lr swap is enabled", __func__);
        g_handle.lr_swap = false;
        return;
    }
    // A control the card lacks keeps the last swap; a failed read shows its error as the value.
    int value = 0;
    if (cs35l41_mixer_find_value(CS35L41_ASP_MODE_CTL, 0, &value)) {
        ALOGD("%s: value = %d", __func__, value);
        g_handle.lr_swap = value == 1;
    }
    // In a call the path is never swapped.
    int32_t mode = amp_load(&g_handle.audio_mode);
    if (mode == AUDIO_MODE_IN_CALL || mode == AUDIO_MODE_IN_COMMUNICATION) g_handle.lr_swap = false;
}

void cs35l41_set_rotation(struct audio_device* adev, uint32_t speaker_number, int32_t rotation) {
    struct audio_route* route = adev != nullptr ? adev->get_audio_route(adev) : nullptr;
    if (g_handle.amp_type != AMP_TYPE_CS35L41 || !g_handle.rotation_enabled) return;
    if (g_handle.rotation == rotation) {
        ALOGD("%d == %d", static_cast<int>(rotation), static_cast<int>(rotation));
        return;
    }
    if (!amp_load(&g_handle.firmware_loaded)) {
        ALOGE("firmware not loaded");
        return;
    }
    if (route == nullptr) {
        ALOGE("%s: kiv audio route is NULL", __func__);
        return;
    }
    cs35l41_check_lr_swap_in_waves(adev);
    if (cs35l41_load_controls(adev->card, speaker_number, CTL_CH_BAL, CTL_CH_BAL + 1) != 0) {
        ALOGE("Failed to get %s mixer contorls", "CH_BAL");
        return;
    }

    char path[CS35L41_ROTATION_PATH_LEN];
    // The old path goes first, also when the new rotation then turns out to be invalid.
    if (cs35l41_rotation_index(g_handle.rotation) >= 0) {
        cs35l41_rotation_path(g_handle.rotation, path, sizeof(path));
        if (audio_route_reset_and_update_path(route, path) != 0)
            ALOGE("%s, failed to reset %s path", __func__, path);
    }
    int index = cs35l41_rotation_index(rotation);
    if (index < 0) {
        ALOGE("%s: invalid rotation value %d", __func__, static_cast<int>(rotation));
        return;
    }

    bool four_amps = speaker_number == MAX_SPEAKERS;
    for (uint32_t a = 0; a < speaker_number && a < MAX_SPEAKERS; a++) {
        uint32_t word = cs35l41_ch_bal_value(speaker_number, index, a, g_handle.lr_swap);
        if (four_amps)
            ALOGD("apply ch_bal value[%d][%d] = %x", index, static_cast<int>(a),
                  cs35l41_dsp_word_as_sent(word));
        uint8_t bytes[CS35L41_DSP_WORD_BYTES];
        cs35l41_dsp_word_bytes(word, bytes);
        int ret = cs35l41_ctl_set_array(CTL_CH_BAL, a, bytes, sizeof(bytes));
        if (ret < 0)
            ALOGE("%s: ret: %d, failed to set value %x(hex) to %s", __func__, ret,
                  cs35l41_dsp_word_as_sent(word), "CH_BAL");
    }

    cs35l41_rotation_path(rotation, path, sizeof(path));
    if (audio_route_apply_and_update_path(route, path) != 0)
        ALOGE("%s, failed to apply %s path", __func__, path);
}
