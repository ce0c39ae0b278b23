// Writing the calibration records into the protection firmware's CAL_* controls.
#define LOG_TAG "audio_hw_35l41"

#include <stdio.h>

#include <log/log.h>

#include "calibration/calibration.h"
#include "calibration/dsp_word.h"
#include "controls/controls.h"

namespace {

// The control's name as the mixer knows it, or its table name when it has no handle.
void cs35l41_cal_control_name(uint32_t ctl_index, uint32_t amp_index, char* buf, size_t len) {
    cs35l41_ctl_get_name(ctl_index, amp_index, buf, len);
    if (buf[0] == '\0') snprintf(buf, len, "%s", cs35l41_control_names[ctl_index]);
}

}  // namespace

void cs35l41_set_calibration_data_from_file(void) {
    uint32_t n = g_handle.speaker_number;
    for (uint32_t i = 0; i < n; i++) {
        if (i >= MAX_SPEAKERS) {
            ALOGE("%s: out-of-bound index, amp_index: %u", __func__, i);
            continue;
        }
        // Without a usable file this still runs: the amplifiers get what cal_data holds.
        const uint32_t values[] = {cal_data[i].cal_r, cal_data[i].cal_status,
                                   cal_data[i].cal_checksum, cal_data[i].cal_ambient};
        const uint32_t controls[] = {CTL_CAL_R, CTL_CAL_STATUS, CTL_CAL_CHECKSUM, CTL_CAL_AMBIENT};
        for (uint32_t c = 0; c < 4; c++) {
            if (!cs35l41_controls_entry_loaded(controls[c])) {
                ALOGE("%s: cs35l41_controls[%d] is NULL", __func__, static_cast<int>(controls[c]));
                continue;
            }
            uint8_t bytes[CS35L41_DSP_WORD_BYTES];
            cs35l41_dsp_word_bytes(values[c], bytes);
            int ret = cs35l41_ctl_set_array(controls[c], i, bytes, sizeof(bytes));
            if (ret < 0) {
                char name[CS35L41_CTL_NAME_LEN];
                cs35l41_cal_control_name(controls[c], i, name, sizeof(name));
                ALOGE("%s: ret: %d, failed to set value %x(hex) to %s", __func__, ret,
                      cs35l41_dsp_word_as_sent(values[c]), name);
            }
        }
    }
}
