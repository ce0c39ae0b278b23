// Placeholder so that the module links while this part is being written; replaced by the real one.
#include "calibration/calibration.h"

void* cs35l41_apply_calibration_thread(void*) {
    pthread_mutex_lock(&g_handle.lock);
    g_handle.state = STATE_READY;
    pthread_mutex_unlock(&g_handle.lock);
    pthread_exit(nullptr);
}
int cs35l41_load_protection_firmware(struct audio_device*) {
    return -22;
}
