// C face of the battery current-limit control: the module core owns it through a handle slot.
#define LOG_TAG "audio_hw_cirrus_battery_throttle_api"

#include <memory>
#include <new>

#include <log/log.h>

#include "extensions/cirrus_battery_control.h"
#include "extensions/extensions.h"

using orvane::kiv::audio::cs35l41::CirrusBatteryControl;

void BatteryControlInitialize(void** handle, struct audio_device* adev) {
    if (handle == nullptr) return;
    *handle = nullptr;
    std::unique_ptr<CirrusBatteryControl> control(new (std::nothrow) CirrusBatteryControl(adev));
    if (!control || !control->Initialize()) {
        ALOGW("%s: unable to initialize battery control", __func__);
        return;
    }
    *handle = control.release();
}

void BatteryControlDeinitialize(void** handle) {
    if (handle == nullptr || *handle == nullptr) return;
    // Withdrawn from the host before it is deleted, so the host never calls a deleted object.
    std::unique_ptr<CirrusBatteryControl> control(static_cast<CirrusBatteryControl*>(*handle));
    control->Deinitialize();
    *handle = nullptr;
}
