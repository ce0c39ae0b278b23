// Boost peak current limit of every amplifier, for the host's battery throttling.
#define LOG_TAG "audio_hw_cirrus_battery_control"

#include "extensions/cirrus_battery_control.h"

#include <stdio.h>
#include <stdlib.h>

#include <log/log.h>
#include <tinyalsa/asoundlib.h>

#include "extensions/host_mixer.h"

namespace orvane::kiv::audio::cs35l41 {

bool CirrusBatteryControl::Initialize() {
    if (adev_ == nullptr) {
        ALOGW("%s: audio device is nullptr", __func__);
        return false;
    }
    return baacl_setSpeakerDeviceBatteryThrottleControl(adev_, this) >= 0;
}

int CirrusBatteryControl::Deinitialize() {
    return baacl_setSpeakerDeviceBatteryThrottleControl(adev_, nullptr);
}

void CirrusBatteryControl::SetCurrentLimit(float amperes) {
    // 0.0 (or -0.0) means "leave the limit alone".
    if (amperes == 0.0f) return;
    // The items are the currents as "%.02fA" prints them, so the limit is rounded the same way.
    char item[64] = {};
    int length = snprintf(item, sizeof(item), "%.02fA", static_cast<double>(amperes));
    if (length < 0 || static_cast<size_t>(length) >= sizeof(item)) return;
    struct mixer* mixer = HostSharedMixer(adev_);
    if (mixer == nullptr) return;
    for (const char* name : kCurrentLimitCtls) {
        struct mixer_ctl* ctl = mixer_get_ctl_by_name(mixer, name);
        if (ctl == nullptr) continue;
        int ret = mixer_ctl_set_enum_by_string(ctl, item);
        if (ret < 0) ALOGW("%s: Failed to set value for %s: %d", __func__, name, ret);
    }
}

float CirrusBatteryControl::GetCurrentLimit() {
    struct mixer* mixer = HostSharedMixer(adev_);
    if (mixer == nullptr) return 0.0f;
    struct mixer_ctl* ctl = mixer_get_ctl_by_name(mixer, kCurrentLimitCtls[0]);
    if (ctl == nullptr) return 0.0f;
    int index = mixer_ctl_get_value(ctl, 0);
    if (index < 0) {
        ALOGW("%s: Failed to get ctl value", __func__);
        return 0.0f;
    }
    // An index without an item has no text to parse; that is no limit we know.
    const char* text = mixer_ctl_get_enum_string(ctl, static_cast<unsigned int>(index));
    if (text == nullptr) return 0.0f;
    float value = strtof(text, nullptr);
    ALOGD("%s: current limit value %0.2f", __func__, value);
    return value;
}

}  // namespace orvane::kiv::audio::cs35l41
