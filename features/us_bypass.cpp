// The protection firmware's full ultrasound bypass, switched with the ultrasound use case.
#define LOG_TAG "audio_hw_35l41"

#include <stdint.h>
#include <string.h>

#include <log/log.h>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "features/features.h"

void cs35l41_enable_us_bypass(struct audio_device* adev, uint32_t speaker_number, int32_t enable) {
    static const char* const kFunc = "cs35l41_enable_us_bypass";
    static const char* const kName = "ENABLE_FULL_US_BYPASS";
    if (!amp_load(&g_handle.firmware_loaded) || !adev) return;
    if (cs35l41_load_controls(adev->card, speaker_number, CTL_ENABLE_FULL_US_BYPASS,
                              CTL_ENABLE_FULL_US_BYPASS + 1) != 0) {
        ALOGE("Failed to get %s mixer contorls", kName);
        return;
    }
    ALOGD("%s: %d", kFunc, enable);
    // One big-endian DSP word.
    const uint8_t word[4] = {0, 0, 0, static_cast<uint8_t>(enable ? 1 : 0)};
    uint32_t native = 0;
    memcpy(&native, word, sizeof(native));
    // Only the first two amplifiers carry the ultrasound path.
    uint32_t amps = speaker_number < 2 ? speaker_number : 2;
    for (uint32_t amp = 0; amp < amps; amp++) {
        int ret = cs35l41_ctl_set_array(CTL_ENABLE_FULL_US_BYPASS, amp, word, sizeof(word));
        if (ret < 0) {
            ALOGE("%s: ret: %d, failed to set value %x(hex) to %s", kFunc, ret, native, kName);
        }
    }
}
