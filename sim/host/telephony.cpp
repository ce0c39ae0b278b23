// TelephonySpeakerSeparation of the simulated host. The rule (documented in its header): enabled
// while the phone mode is a call mode and the speaker backend configuration 5 is among those
// added and not removed. A forced answer (Host::SetTelephony) overrides it for every object.
#include "host/telephony_speaker_separation.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "host_impl.h"

namespace {

constexpr backend_cfg_t kSpeakerBackend = 5;

// Process-wide, so that objects built without an adev (and surviving a Host) read it safely.
std::atomic<int> g_forced{static_cast<int>(sim::TelephonyMode::Auto)};

}  // namespace

namespace sim {

void Host::SetTelephony(TelephonyMode mode) {
    g_forced.store(static_cast<int>(mode));
}

TelephonyMode Host::telephony() const {
    return static_cast<TelephonyMode>(g_forced.load());
}

}  // namespace sim

namespace orvane::kiv::audio::features {

// The object is called from the event thread and from a dump thread at the same time.
struct TelephonySpeakerSeparation::State {
    std::mutex mu;
    audio_mode_t mode = 0;
    std::set<backend_cfg_t> backends;  // added and not removed since
};

TelephonySpeakerSeparation::TelephonySpeakerSeparation() : state_(new State()) {}

TelephonySpeakerSeparation::~TelephonySpeakerSeparation() {
    delete state_;
}

bool TelephonySpeakerSeparation::IsEnabled() {
    switch (static_cast<sim::TelephonyMode>(g_forced.load())) {
        case sim::TelephonyMode::On:
            return true;
        case sim::TelephonyMode::Off:
            return false;
        case sim::TelephonyMode::Auto:
            break;
    }
    std::lock_guard<std::mutex> lock(state_->mu);
    bool in_call =
            state_->mode == AUDIO_MODE_IN_CALL || state_->mode == AUDIO_MODE_IN_COMMUNICATION;
    return in_call && state_->backends.count(kSpeakerBackend) != 0;
}

void TelephonySpeakerSeparation::UpdatePhoneMode(audio_mode_t mode) {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->mode = mode;
}

void TelephonySpeakerSeparation::AddBackendConfig(backend_cfg_t config) {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->backends.insert(config);
}

void TelephonySpeakerSeparation::RemoveBackendConfig(backend_cfg_t config) {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->backends.erase(config);
}

void TelephonySpeakerSeparation::Dump(int fd) {
    static const char* const kForced[] = {"auto", "on", "off"};
    bool enabled = IsEnabled();
    std::string backends;
    audio_mode_t mode = 0;
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        mode = state_->mode;
        for (backend_cfg_t config : state_->backends) {
            if (!backends.empty()) backends += ",";
            backends += std::to_string(config);
        }
    }
    dprintf(fd, "   Telephony speaker separation: %s (mode %d, backends [%s], forced %s)\n",
            enabled ? "enabled" : "disabled", mode, backends.c_str(), kForced[g_forced.load()]);
}

}  // namespace orvane::kiv::audio::features
