// Placeholder so that the module links while this part is being written; replaced by the real one.
#include "features/features.h"

int cs35l41_speaker_vi(int32_t) {
    return -22;
}
