/*
 * The C faces of the platform extension services. Each owns its object through the caller's
 * handle slot; a null handle (or slot) is ignored.
 */
#ifndef SPK_EXTENSIONS_EXTENSIONS_H
#define SPK_EXTENSIONS_EXTENSIONS_H

#include <stdint.h>

#include "host/audio_hal.h"

#define SPK_EXPORT __attribute__((visibility("default")))

extern "C" {
/* Acoustic shock protection of the top speaker during calls. */
SPK_EXPORT void AcousticShockInitialize(void** handle, struct audio_device* adev);
SPK_EXPORT void AcousticShockDeinitialize(void** handle);
SPK_EXPORT void AcousticShockAddBackendConfig(void* handle, backend_cfg_t config);
SPK_EXPORT void AcousticShockRemoveBackendConfig(void* handle, backend_cfg_t config);
SPK_EXPORT void AcousticShockUpdatePhoneMode(void* handle, audio_mode_t mode);
SPK_EXPORT void AcousticShockDump(void* handle, int fd);

/* Boost peak current limit for the host's battery throttling. */
SPK_EXPORT void BatteryControlInitialize(void** handle, struct audio_device* adev);
SPK_EXPORT void BatteryControlDeinitialize(void** handle);

/* Speaker output power for the host's playback thermal service. */
SPK_EXPORT void PowerMonitorInitialize(void** handle, struct audio_device* adev,
                                       uint32_t speaker_number);
SPK_EXPORT void PowerMonitorDeinitialize(void** handle, struct audio_device* adev);
}

#endif /* SPK_EXTENSIONS_EXTENSIONS_H */
