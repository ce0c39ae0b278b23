// The amplifiers' hibernate force wake. Runs on the host's event thread without g_handle.lock;
// the control table serializes its own use.
#define LOG_TAG "audio_hw_35l41"

#include <log/log.h>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "features/features.h"

void cs35l41_set_hibernate(struct audio_device* adev, uint32_t speaker_number, int32_t value) {
    static const char* const kFunc = "cs35l41_set_hibernate";
    static const char* const kName = "Hibernate Force Wake";
    if (g_handle.amp_type != AMP_TYPE_CS35L41) {
        ALOGD("%s: skip for cs35l43", kFunc);
        return;
    }
    if (!adev || cs35l41_load_controls(adev->card, speaker_number, CTL_HIBERNATE_FORCE_WAKE,
                                       CTL_HIBERNATE_FORCE_WAKE + 1) != 0) {
        ALOGE("Failed to get %s mixer contorls", kName);
        return;
    }
    for (uint32_t amp = 0; amp < speaker_number; amp++) {
        if (cs35l41_ctl_set_value(CTL_HIBERNATE_FORCE_WAKE, amp, 0, value) < 0) {
            ALOGE("%s: failed to set %s", kFunc, kName);
            return;
        }
    }
}
