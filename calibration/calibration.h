/*
 * DSP bring-up: the one-shot calibration thread and the speaker calibration file. Everything here
 * runs on the calibration thread with g_handle.lock held.
 */
#ifndef SPK_CALIBRATION_CALIBRATION_H
#define SPK_CALIBRATION_CALIBRATION_H

#include <stdint.h>

#include "host/audio_hal.h"
#include "module/amp_handle.h"

#define CS35L41_CAL_FILE_PATH "/mnt/vendor/persist/audio/speaker.cal"

/* Thread entry; the argument is unused. Ends with pthread_exit(NULL). */
void* cs35l41_apply_calibration_thread(void* arg);
/* Applies the two firmware-load paths; 0 or the failing result (-EINVAL without a route). */
int cs35l41_load_protection_firmware(struct audio_device* adev);

/* Reads the calibration file into cal_data; sets g_handle.cal_file_missing on any failure. */
void cs35l41_get_speaker_cal_data_from_file_path(void);
/* Logs one record at WARN. */
void cs35l41_dump_calibration_data(uint32_t amp_index, const struct SpeakerCalData* record);
/* Writes CAL_R, CAL_STATUS, CAL_CHECKSUM and CAL_AMBIENT of every amplifier from cal_data. */
void cs35l41_set_calibration_data_from_file(void);
/* Plays through the DSP and checks CAL_SET_STATUS: 0, -EINVAL or the "speaker" reset result. */
int cs35l41_apply_calibration_data(void);

#endif /* SPK_CALIBRATION_CALIBRATION_H */
