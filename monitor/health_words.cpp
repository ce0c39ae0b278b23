// Enable test and DSP word writes of the health pass.
#define LOG_TAG "audio_hw_35l41"

#include "monitor/health_words.h"

#include <log/log.h>

#include "controls/controls.h"
#include "core/amp_handle.h"

// Tests an amplifier's switch and writes words to its DSP controls for both analyses of a pass.
// The whole word is compared, so an error word such as -EINVAL counts as off.
bool cs35l41_monitor_amp_enabled(const char* step, uint32_t amp_index) {
    if (cs35l41_get_mixer_array_value(CTL_MAIN_AMP_ENABLE_SWITCH, amp_index) == AMP_ENABLED_WORD) {
        return true;
    }
    ALOGD("%s: %s amp is disabled or doesn't exist", step, cs35l41_position_name(amp_index));
    return false;
}

int cs35l41_monitor_write_word(uint32_t ctl_index, uint32_t amp_index, uint32_t word) {
    // Shifting fixes the byte order whatever the host's own: word 3 goes out as 00 00 00 03.
    const uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                              static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    return cs35l41_ctl_set_array(ctl_index, amp_index, bytes, sizeof(bytes));
}
