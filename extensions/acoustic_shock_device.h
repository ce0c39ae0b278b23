/*
 * The top speaker as the acoustic shock controller drives it: mute and unmute through its volume
 * and enable switch, the soft ramp of its volume, the gain to restore after a mute, and the
 * registration of the controller with the host's proximity sensor.
 *
 * No lock of its own: the controller calls every operation but Dump under its lock. Int results
 * are those of the last mixer or host call made, negative on failure.
 */
#ifndef SPK_EXTENSIONS_ACOUSTIC_SHOCK_DEVICE_H
#define SPK_EXTENSIONS_ACOUSTIC_SHOCK_DEVICE_H

#include <stdint.h>
#include <unistd.h>

#include <atomic>

#include "host/audio_hal.h"

struct mixer;
struct mixer_ctl;

namespace orvane::kiv::audio::cs35l41 {

class AcousticShock;

/* The top speaker's controls, as the sound card names them (no amplifier prefix). */
constexpr const char* kDigitalVolumeCtl = "Digital PCM Volume";
constexpr const char* kAmpEnableCtl = "Main AMP Enable Switch";
constexpr const char* kSoftRampCtl = "PCM Soft Ramp";
/* Our client identifier with the host's proximity service. */
constexpr int kProximityClientId = 6010;
/* Time for the muted volume to ramp down before the amplifier is switched off. */
constexpr useconds_t kMuteSettleUs = 34000;
/* A gain field that holds no volume. */
constexpr int32_t kNoGain = -22;

/* The pause of DisableTopSpeaker goes through this pointer (usleep by default) so that tests can
 * see it taken without waiting. Set it only while no device operation runs. */
extern int (*acoustic_shock_device_usleep)(useconds_t us);

class AcousticShockDevice {
  public:
    /* owner: the context handed to the proximity service; mixer: the host's, never closed. */
    AcousticShockDevice(AcousticShock* owner, struct audio_device* adev, struct mixer* mixer);
    AcousticShockDevice(const AcousticShockDevice&) = delete;
    AcousticShockDevice& operator=(const AcousticShockDevice&) = delete;

    /* Waits for proximity readings the host has already passed to the owner (see the .cpp). */
    virtual ~AcousticShockDevice();
    /* Finds the three controls and reads the default gain; false (WARN for the first missing
     * control) when one is missing or there is no adev or mixer. */
    virtual bool Initialize();
    virtual int RegisterSensorCallback();
    virtual int DeregisterSensorCallback();
    /* Writes the saved gain back when it is 1 or more, then switches the amplifier on. */
    virtual int EnableTopSpeaker();
    /* Saves the volume unless one is saved, mutes, waits kMuteSettleUs, switches it off. */
    virtual int DisableTopSpeaker();
    virtual int EnableTopSpeakerRamping();  /* "PCM Soft Ramp" := "2ms" */
    virtual int DisableTopSpeakerRamping(); /* "PCM Soft Ramp" := "Off" */
    /* Three lines: saved gain, default gain, the volume in force now. */
    virtual void Dump(int fd);
    /* Forgets the saved gain. */
    virtual void InitializeTopSpeaker();
    /* Makes the default gain the one to restore. */
    virtual void ResetTopSpeaker();

  private:
    AcousticShock* owner_;
    struct audio_device* adev_;
    struct mixer* mixer_;
    struct mixer_ctl* digital_volume_ctl_ = nullptr;
    struct mixer_ctl* amp_enable_ctl_ = nullptr;
    struct mixer_ctl* soft_ramp_ctl_ = nullptr;
    // Atomic because Dump prints them from the host's dump thread without the controller's lock.
    std::atomic<int32_t> restore_top_speaker_digital_gain_{kNoGain};
    std::atomic<int32_t> default_top_speaker_digital_gain_{kNoGain};
};

}  // namespace orvane::kiv::audio::cs35l41

#endif  // SPK_EXTENSIONS_ACOUSTIC_SHOCK_DEVICE_H
