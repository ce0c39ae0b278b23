// Placeholder so that the module links while this part is being written; replaced by the real one.
#include "features/features.h"

void cs35l41_set_hibernate(struct audio_device*, uint32_t, int32_t) {}
