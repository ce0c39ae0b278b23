/*
 * The host's telephony speaker-separation feature: it follows the phone mode and the active
 * backend configurations and says whether the two speakers must be controlled apart (the top
 * speaker following the proximity sensor).
 *
 * Rule of the simulated host (sim/host): IsEnabled() is true while the phone mode is a call mode
 * (2 or 3) and the backend configuration 5 (the speaker backend) is among those added and not
 * removed. A scenario can force the answer ("host telephony on|off", "auto" restores the rule).
 * The object may be called from the event thread and from a dump thread at the same time.
 */
#ifndef SPK_HOST_TELEPHONY_SPEAKER_SEPARATION_H
#define SPK_HOST_TELEPHONY_SPEAKER_SEPARATION_H

#include "host/audio_hal.h"

namespace orvane::kiv::audio::features {

class TelephonySpeakerSeparation {
  public:
    TelephonySpeakerSeparation();
    ~TelephonySpeakerSeparation();
    TelephonySpeakerSeparation(const TelephonySpeakerSeparation&) = delete;
    TelephonySpeakerSeparation& operator=(const TelephonySpeakerSeparation&) = delete;

    bool IsEnabled();
    void UpdatePhoneMode(audio_mode_t mode);
    void AddBackendConfig(backend_cfg_t config);
    void RemoveBackendConfig(backend_cfg_t config);
    void Dump(int fd);

  private:
    struct State;
    State* state_;  // owned by the host's implementation
};

}  // namespace orvane::kiv::audio::features

#endif /* SPK_HOST_TELEPHONY_SPEAKER_SEPARATION_H */
