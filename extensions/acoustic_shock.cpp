// Acoustic shock protection controller: dual-speaker control and the top speaker's muting.
#define LOG_TAG "audio_hw_acoustic_shock"

#include "extensions/acoustic_shock.h"

#include <stdio.h>

#include <algorithm>
#include <utility>

#include <log/log.h>

namespace orvane::kiv::audio::cs35l41 {

namespace {
// Construction is reported under the tag of the C face that creates the controller.
constexpr const char* kApiLogTag = "audio_hw_acoustic_shock_api";
}  // namespace

AcousticShock::AcousticShock() {
    ALOG(LOG_DEBUG, kApiLogTag, "%s", __func__);
}

AcousticShock::~AcousticShock() {
    {
        // The inner block frees lock_ before the members are destroyed: the device's destructor
        // waits for readings already inside the controller, and those need lock_ to finish, so
        // holding it longer would deadlock.
        std::lock_guard<std::mutex> guard(lock_);
        if (state_ == kDualSpeakersControl && device_) device_->DeregisterSensorCallback();
        // A reading that was blocked on lock_ finds this state and returns without touching the
        // device.
        state_ = kUninitialized;
        ALOGD("%s", __func__);
    }
    // The members go in reverse order: recorder (and its reporter), telephony, device, lock.
}

void AcousticShock::SetDevice(std::unique_ptr<AcousticShockDevice> device) {
    std::lock_guard<std::mutex> guard(lock_);
    device_ = std::move(device);
}

void AcousticShock::SetRecorder(std::unique_ptr<AmcsRecorder> recorder) {
    std::lock_guard<std::mutex> guard(lock_);
    amcs_ = std::move(recorder);
}

void AcousticShock::Initialize() {
    std::lock_guard<std::mutex> guard(lock_);
    // A failed device start leaves state 0, so a later call can try again.
    if (state_ == kUninitialized && device_ && device_->Initialize()) state_ = kReady;
    ALOGD("%s", __func__);
}

// The telephony feature is told first, outside the lock; it answers under it.
void AcousticShock::AddBackendConfig(backend_cfg_t config) {
    telephony_.AddBackendConfig(config);
    UpdateState();
}

void AcousticShock::RemoveBackendConfig(backend_cfg_t config) {
    telephony_.RemoveBackendConfig(config);
    UpdateState();
}

void AcousticShock::UpdatePhoneState(audio_mode_t mode) {
    telephony_.UpdatePhoneMode(mode);
    UpdateState();
}

void AcousticShock::UpdateState() {
    std::lock_guard<std::mutex> guard(lock_);
    // The telephony feature has already been told of the change; Initialize does not evaluate it,
    // so control can start only at the next update.
    if (state_ == kUninitialized) return;
    const bool enabled = telephony_.IsEnabled();
    if (enabled && state_ == kReady) {
        state_ = kDualSpeakersControl;
        device_->EnableTopSpeakerRamping();
        // A reading arriving on another thread from here on waits for lock_, so it finds the saved
        // gain cleared and its mute saves the volume then in force.
        device_->RegisterSensorCallback();
        device_->InitializeTopSpeaker();
        ALOGD("%s: Enable Dual Speakers Control, route_state", __func__);
        return;
    }
    if (!enabled && state_ == kDualSpeakersControl) LeaveDualSpeakersControl();
}

// Called with lock_ held: back to one speaker at the default gain, and the period's report.
void AcousticShock::LeaveDualSpeakersControl() {
    state_ = kReady;
    device_->DeregisterSensorCallback();
    device_->DisableTopSpeakerRamping();
    ALOGD("%s: Disable Dual Speakers Control", "UpdateState");
    // The reset must come first, as it picks the gain EnableTopSpeaker writes. With a default of
    // 800 and 600 saved by the period's first mute, 800 is written; swapped, it would be 600.
    device_->ResetTopSpeaker();
    device_->EnableTopSpeaker();
    if (!amcs_) return;
    // A period can end while muted; closing the episode first puts its time in the report.
    if (amcs_running_) {
        ALOGD("%s: amcs stop", "UpdateState");
        amcs_running_ = false;
        amcs_->FinishEpisode();
    }
    amcs_->Report();
}

void AcousticShock::UpdateTopSpeakerSetting(int p_value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != kDualSpeakersControl) return;
    // Zero and negative readings count as close. The readings 0, 0, 1 drive the speaker three
    // times but make one episode, because amcs_running_ passes only changes.
    if (p_value >= 1) {
        ALOGD("%s: p value is far!", __func__);
        device_->EnableTopSpeaker();
        if (amcs_ && amcs_running_) {
            amcs_running_ = false;
            ALOGD("%s: amcs stop", __func__);
            amcs_->FinishEpisode();
        }
        return;
    }
    ALOGD("%s: p value is close!", __func__);
    // The settling pause runs under lock_, so other updates wait for it and the episode's timer
    // starts after it.
    device_->DisableTopSpeaker();
    if (amcs_ && !amcs_running_) {
        amcs_running_ = true;
        ALOGD("%s: amcs start", __func__);
        amcs_->StartEpisode();
    }
}

void AcousticShock::Dump(int fd) {
    dprintf(fd, "   State = %d\n", state_.load());
    telephony_.Dump(fd);
    if (device_) device_->Dump(fd);
}

bool AcousticShock::IsSupportedBackendConfigs(const std::vector<backend_cfg_t>& configs) const {
    return std::find(configs.begin(), configs.end(), kSpeakerBackendConfig) != configs.end();
}

}  // namespace orvane::kiv::audio::cs35l41
