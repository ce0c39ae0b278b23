// Placeholder so that the module links while this part is being written; replaced by the real one.
#include "calibration/calibration.h"

void cs35l41_get_speaker_cal_data_from_file_path(void) {}
void cs35l41_dump_calibration_data(uint32_t, const struct SpeakerCalData*) {}
void cs35l41_set_calibration_data_from_file(void) {}
int cs35l41_apply_calibration_data(void) {
    return 0;
}
