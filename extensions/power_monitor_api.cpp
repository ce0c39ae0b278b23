// Placeholder so that the module links while this part is being written; replaced by the real one.
#include "extensions/extensions.h"

void PowerMonitorInitialize(void** handle, struct audio_device*, uint32_t) {
    if (handle) *handle = nullptr;
}
void PowerMonitorDeinitialize(void**, struct audio_device*) {}
