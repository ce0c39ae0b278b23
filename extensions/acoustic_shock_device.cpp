// The top speaker's mute, unmute and soft ramp, and the proximity registration.
#define LOG_TAG "audio_hw_acoustic_shock_device"

#include "extensions/acoustic_shock_device.h"

#include <stdio.h>

#include <condition_variable>
#include <mutex>

#include <log/log.h>
#include <tinyalsa/asoundlib.h>

#include "extensions/acoustic_shock.h"

namespace orvane::kiv::audio::cs35l41 {

int (*acoustic_shock_device_usleep)(useconds_t us) = usleep;

namespace {

// The host's deregistration does not wait for a callback that is already running: such a
// callback may be blocked on the controller's lock while the controller deregisters and is
// destroyed. Every reading therefore passes this gate, which outlives any controller: a reading
// for an owner that is no longer registered is dropped, and the device's destructor waits until
// the readings already let through have left the owner.
std::mutex gate_lock;
std::condition_variable gate_idle;
AcousticShock* gate_owner = nullptr;  // the owner registered with the host, guarded by gate_lock
int gate_in_flight = 0;               // readings inside gate_owner, guarded by gate_lock

void OpenGate(AcousticShock* owner) {
    std::lock_guard<std::mutex> guard(gate_lock);
    gate_owner = owner;
}

void CloseGate(AcousticShock* owner) {
    std::lock_guard<std::mutex> guard(gate_lock);
    if (gate_owner == owner) gate_owner = nullptr;
}

void DrainGate(AcousticShock* owner) {
    std::unique_lock<std::mutex> guard(gate_lock);
    if (gate_owner == owner) gate_owner = nullptr;
    gate_idle.wait(guard, [] { return gate_in_flight == 0; });
}

// Carries a proximity reading from the host's thread to the controller. Always 0.
int PSensorCallback(int p_value, void* context) {
    if (context == nullptr) return 0;
    AcousticShock* owner = static_cast<AcousticShock*>(context);
    {
        std::lock_guard<std::mutex> guard(gate_lock);
        if (owner != gate_owner) return 0;
        gate_in_flight++;
    }
    owner->UpdateTopSpeakerSetting(p_value);
    {
        std::lock_guard<std::mutex> guard(gate_lock);
        gate_in_flight--;
    }
    gate_idle.notify_all();
    return 0;
}

int SetVolumeOrSwitch(const char* caller, struct mixer_ctl* ctl, const char* name, int value) {
    int ret = mixer_ctl_set_value(ctl, 0, value);
    if (ret < 0) ALOGW("%s: Failed to set value for %s: %d", caller, name, ret);
    return ret;
}

int SetRamp(const char* caller, struct mixer_ctl* ctl, const char* item) {
    int ret = mixer_ctl_set_enum_by_string(ctl, item);
    if (ret < 0) ALOGW("%s: Failed to set value for %s: %s", caller, kSoftRampCtl, item);
    return ret;
}

}  // namespace

AcousticShockDevice::AcousticShockDevice(AcousticShock* owner, struct audio_device* adev,
                                         struct mixer* mixer)
    : owner_(owner), adev_(adev), mixer_(mixer) {}

AcousticShockDevice::~AcousticShockDevice() {
    // The owner has already deregistered (or never registered); only readings that were on
    // their way in can still reach it, and they find it out of its dual-speaker state.
    if (owner_ != nullptr) DrainGate(owner_);
}

bool AcousticShockDevice::Initialize() {
    if (adev_ == nullptr || mixer_ == nullptr) return false;
    digital_volume_ctl_ = mixer_get_ctl_by_name(mixer_, kDigitalVolumeCtl);
    amp_enable_ctl_ = mixer_get_ctl_by_name(mixer_, kAmpEnableCtl);
    soft_ramp_ctl_ = mixer_get_ctl_by_name(mixer_, kSoftRampCtl);
    // Read before the presence check: a missing volume control leaves the library's -EINVAL.
    default_top_speaker_digital_gain_ = mixer_ctl_get_value(digital_volume_ctl_, 0);

    const char* missing = nullptr;
    if (digital_volume_ctl_ == nullptr) {
        missing = kDigitalVolumeCtl;
    } else if (amp_enable_ctl_ == nullptr) {
        missing = kAmpEnableCtl;
    } else if (soft_ramp_ctl_ == nullptr) {
        missing = kSoftRampCtl;
    }
    if (missing == nullptr) return true;
    ALOGW("%s: mixer control not found: %s", __func__, missing);
    return false;
}

int AcousticShockDevice::RegisterSensorCallback() {
    OpenGate(owner_);
    return sensor_registerProximitySensorCallback(adev_, kProximityClientId, PSensorCallback,
                                                  owner_);
}

int AcousticShockDevice::DeregisterSensorCallback() {
    int ret = sensor_deregisterProximitySensorCallback(adev_, kProximityClientId);
    CloseGate(owner_);
    return ret;
}

int AcousticShockDevice::EnableTopSpeaker() {
    const int32_t gain = restore_top_speaker_digital_gain_;
    if (gain >= 1) {
        ALOGD("%s: Enabled with digital gain %d", __func__, gain);
        int ret = SetVolumeOrSwitch(__func__, digital_volume_ctl_, kDigitalVolumeCtl, gain);
        if (ret < 0) return ret;
    }
    return SetVolumeOrSwitch(__func__, amp_enable_ctl_, kAmpEnableCtl, 1);
}

int AcousticShockDevice::DisableTopSpeaker() {
    // The first mute of a period saves the volume in force; later ones keep it. A failed read
    // stays negative, so the next mute reads again.
    if (restore_top_speaker_digital_gain_ < 0) {
        restore_top_speaker_digital_gain_ = mixer_ctl_get_value(digital_volume_ctl_, 0);
    }
    int ret = SetVolumeOrSwitch(__func__, digital_volume_ctl_, kDigitalVolumeCtl, 0);
    if (ret < 0) return ret;
    // Let the volume ramp down before the amplifier goes off, so that it does not click.
    acoustic_shock_device_usleep(kMuteSettleUs);
    return SetVolumeOrSwitch(__func__, amp_enable_ctl_, kAmpEnableCtl, 0);
}

int AcousticShockDevice::EnableTopSpeakerRamping() {
    return SetRamp(__func__, soft_ramp_ctl_, "2ms");
}

int AcousticShockDevice::DisableTopSpeakerRamping() {
    return SetRamp(__func__, soft_ramp_ctl_, "Off");
}

void AcousticShockDevice::Dump(int fd) {
    dprintf(fd, "   restore_top_speaker_digital_gain = %d\n",
            restore_top_speaker_digital_gain_.load());
    dprintf(fd, "   default_top_speaker_digital_gain = %d\n",
            default_top_speaker_digital_gain_.load());
    dprintf(fd, "   current_digital_gain = %d\n", mixer_ctl_get_value(digital_volume_ctl_, 0));
}

void AcousticShockDevice::InitializeTopSpeaker() {
    restore_top_speaker_digital_gain_ = kNoGain;
}

void AcousticShockDevice::ResetTopSpeaker() {
    restore_top_speaker_digital_gain_ = default_top_speaker_digital_gain_.load();
}

}  // namespace orvane::kiv::audio::cs35l41
