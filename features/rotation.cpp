// Placeholder so that the module links while this part is being written; replaced by the real one.
#include "features/features.h"

void cs35l41_set_rotation(struct audio_device*, uint32_t, int32_t) {}
void cs35l41_check_lr_swap_in_waves(struct audio_device*) {}
