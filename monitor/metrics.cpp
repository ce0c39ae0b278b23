// Placeholder so that the module links while this part is being written; replaced by the real one.
#include "monitor/metrics.h"

void cs35l41_update_to_amcs(uint32_t, uint32_t, uint32_t) {}
void cs35l41_set_healthe_data_to_property(const uint32_t*, int32_t, uint32_t) {}
