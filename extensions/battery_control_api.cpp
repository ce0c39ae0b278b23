// Placeholder so that the module links while this part is being written; replaced by the real one.
#include "extensions/extensions.h"

void BatteryControlInitialize(void** handle, struct audio_device*) {
    if (handle) *handle = nullptr;
}
void BatteryControlDeinitialize(void**) {}
