/*
 * The amplifiers' boost peak current limit for the host's battery throttling. Setting writes the
 * same item to the limit control of every amplifier the card has; reading takes the first
 * amplifier's. No lock and no state but adev: each call asks the host for its shared mixer.
 */
#ifndef SPK_EXTENSIONS_CIRRUS_BATTERY_CONTROL_H
#define SPK_EXTENSIONS_CIRRUS_BATTERY_CONTROL_H

#include "host/audio_hal.h"
#include "host/battery_throttle.h"

namespace orvane::kiv::audio::cs35l41 {

/* The limit controls tried, in order; the last amplifier prefix, E, is an extra amplifier's. */
inline constexpr const char* kCurrentLimitCtls[] = {
        "Boost Peak Current Limit",    "R Boost Peak Current Limit", "L2 Boost Peak Current Limit",
        "R2 Boost Peak Current Limit", "E Boost Peak Current Limit",
};

class CirrusBatteryControl : public BatteryThrottleControl {
  public:
    explicit CirrusBatteryControl(struct audio_device* adev) : adev_(adev) {}
    CirrusBatteryControl(const CirrusBatteryControl&) = delete;
    CirrusBatteryControl& operator=(const CirrusBatteryControl&) = delete;

    ~CirrusBatteryControl() override {}
    /* Amperes, written as the item "%.02fA" to every limit control present; 0.0 touches
     * nothing. A control that refuses the item is logged and the others are still written. */
    void SetCurrentLimit(float amperes) override;
    /* The first amplifier's limit in amperes; 0.0 on any failure. */
    float GetCurrentLimit() override;

    /* Hands this object to the host's battery-throttle service; false when there is no adev or
     * the host refuses it. */
    bool Initialize();
    /* Withdraws it from the host; the host's result. */
    int Deinitialize();

  private:
    struct audio_device* adev_;
};

}  // namespace orvane::kiv::audio::cs35l41

#endif  // SPK_EXTENSIONS_CIRRUS_BATTERY_CONTROL_H
