/*
 * Acoustic shock protection: while the host's telephony speaker separation is in force the
 * controller keeps dual-speaker control on and mutes the top speaker whenever the proximity
 * sensor reads close, counting the muting episodes of each period for the host's metrics.
 *
 * Locking: `lock` guards state changes, amcs_running, the recorder and every device operation;
 * it is a leaf lock, never held while the module's own locks are taken. The proximity callback
 * takes it, and it is held while the callback is registered and deregistered (the host's
 * deregistration does not wait for a running callback). Dump reads `state` without it.
 */
#ifndef SPK_EXTENSIONS_ACOUSTIC_SHOCK_H
#define SPK_EXTENSIONS_ACOUSTIC_SHOCK_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "extensions/acoustic_shock_device.h"
#include "extensions/amcs_recorder.h"
#include "host/audio_hal.h"
#include "host/telephony_speaker_separation.h"

namespace orvane::kiv::audio::cs35l41 {

/* The speaker backend configuration that IsSupportedBackendConfigs looks for. */
constexpr backend_cfg_t kSpeakerBackendConfig = 5;

class AcousticShock {
  public:
    enum State : int32_t {
        kUninitialized = 0,       /* device not (successfully) initialised: updates only */
        kReady = 1,               /* dual-speaker control off */
        kDualSpeakersControl = 2, /* proximity callback registered, top speaker follows it */
    };

    AcousticShock();
    /* Deregisters when in dual-speaker control; makes no report and leaves the top speaker as
     * it is (a muted one stays muted). */
    ~AcousticShock();
    AcousticShock(const AcousticShock&) = delete;
    AcousticShock& operator=(const AcousticShock&) = delete;

    /* Set-up before Initialize: the top speaker and the statistics (either may be null). */
    void SetDevice(std::unique_ptr<AcousticShockDevice> device);
    void SetRecorder(std::unique_ptr<AmcsRecorder> recorder);

    /* State 0 to 1 when the device initialises; in any other case nothing changes. */
    void Initialize();
    void AddBackendConfig(backend_cfg_t config);
    void RemoveBackendConfig(backend_cfg_t config);
    void UpdatePhoneState(audio_mode_t mode);
    /* Switches dual-speaker control on or off as the telephony feature now asks. */
    void UpdateState();
    /* One proximity reading: below 1 is close (mute), 1 and above far (restore). Only in
     * dual-speaker control. */
    void UpdateTopSpeakerSetting(int p_value);
    /* State line, then the telephony feature's and the device's lines; takes no lock. */
    void Dump(int fd);
    /* True when the list holds the speaker backend configuration. */
    bool IsSupportedBackendConfigs(const std::vector<backend_cfg_t>& configs) const;

    int32_t state() const { return state_.load(); }
    /* For tests and the dump: the recorder, or null. Read it only while no update runs. */
    const AmcsRecorder* recorder() const { return amcs_.get(); }

  private:
    void LeaveDualSpeakersControl();

    std::atomic<int32_t> state_{kUninitialized};
    std::mutex lock_;
    std::unique_ptr<AcousticShockDevice> device_;
    features::TelephonySpeakerSeparation telephony_;
    std::unique_ptr<AmcsRecorder> amcs_;
    bool amcs_running_ = false;
};

}  // namespace orvane::kiv::audio::cs35l41

#endif  // SPK_EXTENSIONS_ACOUSTIC_SHOCK_H
