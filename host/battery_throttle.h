/*
 * The host's battery-throttle service and the interface through which it sets and reads the
 * speakers' boost peak current limit.
 */
#ifndef SPK_HOST_BATTERY_THROTTLE_H
#define SPK_HOST_BATTERY_THROTTLE_H

#include "host/audio_hal.h"

namespace orvane::kiv::audio {

class BatteryThrottleControl {
  public:
    virtual ~BatteryThrottleControl() {}
    /* Amperes; 0.0 leaves the limit alone. */
    virtual void SetCurrentLimit(float amperes) = 0;
    /* Amperes, 0.0 when unknown. */
    virtual float GetCurrentLimit() = 0;
};

}  // namespace orvane::kiv::audio

/* Hands the control to the host (null withdraws it). 0 or more when the host took it; after the
 * call with null the host makes no further call on the old object. */
int baacl_setSpeakerDeviceBatteryThrottleControl(
        struct audio_device* adev, orvane::kiv::audio::BatteryThrottleControl* control);

#endif /* SPK_HOST_BATTERY_THROTTLE_H */
