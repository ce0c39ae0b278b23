// Placeholder so that the module links while this part is being written; replaced by the real one.
#include "extensions/extensions.h"

void AcousticShockInitialize(void** handle, struct audio_device*) {
    if (handle) *handle = nullptr;
}
void AcousticShockDeinitialize(void**) {}
void AcousticShockAddBackendConfig(void*, backend_cfg_t) {}
void AcousticShockRemoveBackendConfig(void*, backend_cfg_t) {}
void AcousticShockUpdatePhoneMode(void*, audio_mode_t) {}
void AcousticShockDump(void*, int) {}
