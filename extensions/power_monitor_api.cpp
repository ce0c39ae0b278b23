// C face of the speaker power monitor: the module core owns it through a handle slot.
#define LOG_TAG "audio_hw_cs35l41_power_monitor_api"

#include <memory>
#include <new>

#include <log/log.h>

#include "extensions/cs35l41_power_monitor.h"
#include "extensions/extensions.h"

using orvane::kiv::audio::cs35l41::Cs35l41PowerMonitor;

void PowerMonitorInitialize(void** handle, struct audio_device* adev, uint32_t speaker_number) {
    if (handle == nullptr) return;
    *handle = nullptr;
    std::unique_ptr<Cs35l41PowerMonitor> monitor(
            new (std::nothrow) Cs35l41PowerMonitor(adev, static_cast<int32_t>(speaker_number)));
    if (!monitor || !monitor->Initialize()) {
        ALOGW("%s: unable to initialize cs35l41 power monitor", __func__);
        return;
    }
    Cs35l41PowerMonitor* published = monitor.release();
    *handle = published;
    playback_thermal_setSpeakerPowerWrapper(adev, published);
}

void PowerMonitorDeinitialize(void** handle, struct audio_device* adev) {
    if (handle == nullptr || *handle == nullptr) return;
    // Withdrawn from the host before it is deleted, so the host never calls a deleted object.
    std::unique_ptr<Cs35l41PowerMonitor> monitor(static_cast<Cs35l41PowerMonitor*>(*handle));
    playback_thermal_setSpeakerPowerWrapper(adev, nullptr);
    monitor->Deinitialize();
    *handle = nullptr;
}
