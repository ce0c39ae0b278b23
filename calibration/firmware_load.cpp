// Loading the protection firmware through the host's route configuration: the "-start" path
// selects the firmware and clears the preload switches, the "-end" path sets them, which boots it.
#define LOG_TAG "audio_hw_35l41"

#include <errno.h>

#include <audio_route/audio_route.h>
#include <log/log.h>

#include "calibration/calibration.h"

int cs35l41_load_protection_firmware(struct audio_device* adev) {
    struct audio_route* route = adev != nullptr ? adev->get_audio_route(adev) : nullptr;
    if (route == nullptr) {
        ALOGE("%s: kiv audio route is NULL", __func__);
        return -EINVAL;
    }
    // The paths are only applied, never reset: resetting them would stop the firmware again.
    const char* const paths[] = {CS35L41_FW_LOAD_START_PATH, CS35L41_FW_LOAD_END_PATH};
    for (const char* path : paths) {
        int ret = audio_route_apply_and_update_path(route, path);
        if (ret != 0) {
            ALOGE("%s, failed to set %s", __func__, path);
            ALOGW("%s: ret: %d", __func__, ret);
            return ret;
        }
    }
    ALOGW("%s: ret: %d", __func__, 0);
    return 0;
}
