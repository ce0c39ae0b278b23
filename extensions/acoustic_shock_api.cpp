// C face of the acoustic shock controller: the module core owns it through a handle slot.
#include <new>
#include <utility>

#include "extensions/acoustic_shock.h"
#include "extensions/extensions.h"
#include "extensions/host_mixer.h"

using orvane::kiv::audio::LegacyAudioMetricWrapper;
using orvane::kiv::audio::cs35l41::AcousticShock;
using orvane::kiv::audio::cs35l41::AcousticShockDevice;
using orvane::kiv::audio::cs35l41::AmcsRecorder;
using orvane::kiv::audio::cs35l41::HostSharedMixer;

// The slot receives the controller before set-up, or null when allocation fails. A device that
// fails to initialise still leaves a valid handle, whose calls reach the telephony feature but
// never switch the speaker.
void AcousticShockInitialize(void** handle, struct audio_device* adev) {
    if (handle == nullptr) return;
    AcousticShock* shock = new (std::nothrow) AcousticShock();
    *handle = shock;
    if (shock == nullptr) return;

    struct mixer* mixer = HostSharedMixer(adev);
    // The device keeps the controller's address as the context for proximity readings. A null
    // mixer is passed on and makes its Initialize return false.
    shock->SetDevice(std::unique_ptr<AcousticShockDevice>(
            new (std::nothrow) AcousticShockDevice(shock, adev, mixer)));
    // If this allocation fails, the recorder gets a null reporter and counts episodes without
    // reporting them.
    std::unique_ptr<LegacyAudioMetricWrapper> reporter(new (std::nothrow)
                                                               LegacyAudioMetricWrapper(adev));
    shock->SetRecorder(
            std::unique_ptr<AmcsRecorder>(new (std::nothrow) AmcsRecorder(std::move(reporter))));
    // Without a device (an allocation failure) Initialize keeps the controller in state 0.
    shock->Initialize();
}

// Takes the slot's address, so that clearing it turns a second call into a no-op. Nothing here
// locks the slot: no other call may be using the handle while the controller is deleted.
void AcousticShockDeinitialize(void** handle) {
    if (handle == nullptr || *handle == nullptr) return;
    delete static_cast<AcousticShock*>(*handle);
    *handle = nullptr;
}

// Takes the slot's value, not its address; null, as after a failed creation, is ignored.
void AcousticShockAddBackendConfig(void* handle, backend_cfg_t config) {
    if (handle == nullptr) return;
    static_cast<AcousticShock*>(handle)->AddBackendConfig(config);
}

void AcousticShockRemoveBackendConfig(void* handle, backend_cfg_t config) {
    if (handle == nullptr) return;
    static_cast<AcousticShock*>(handle)->RemoveBackendConfig(config);
}

void AcousticShockUpdatePhoneMode(void* handle, audio_mode_t mode) {
    if (handle == nullptr) return;
    static_cast<AcousticShock*>(handle)->UpdatePhoneState(mode);
}

void AcousticShockDump(void* handle, int fd) {
    if (handle == nullptr) return;
    static_cast<AcousticShock*>(handle)->Dump(fd);
}
