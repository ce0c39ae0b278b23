// Placeholder so that the module links while this part is being written; replaced by the real one.
#include "module/module.h"

int cs35l41_amp_uc_event(int32_t, struct audio_usecase*) {
    return 0;
}
int cs35l41_amp_common_event(int32_t, void*) {
    return 0;
}
void cs35l41_apply_us_config(bool) {}
