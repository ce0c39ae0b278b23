/*
 * The host's playback thermal service and the interface through which it reads each speaker's
 * output power.
 */
#ifndef SPK_HOST_PLAYBACK_THERMAL_H
#define SPK_HOST_PLAYBACK_THERMAL_H

#include <vector>

#include "host/audio_hal.h"

namespace orvane::kiv::audio {

class SpeakerPowerWrapper {
  public:
    virtual ~SpeakerPowerWrapper() {}
    /* One figure per speaker whose power control exists, in amplifier order. */
    virtual std::vector<float> GetSpeakerPower() = 0;
};

}  // namespace orvane::kiv::audio

/* Hands the provider to the host (null withdraws it); the result is not looked at. After the call
 * with null the host makes no further call on the old object. */
int playback_thermal_setSpeakerPowerWrapper(struct audio_device* adev,
                                            orvane::kiv::audio::SpeakerPowerWrapper* wrapper);

#endif /* SPK_HOST_PLAYBACK_THERMAL_H */
