/*
 * DSP bring-up: the one-shot calibration thread and the speaker calibration file. Everything here
 * runs on the calibration thread with g_handle.lock held.
 */
#ifndef SPK_CALIBRATION_CALIBRATION_H
#define SPK_CALIBRATION_CALIBRATION_H

#include <stdint.h>
#include <unistd.h>

#include "core/amp_handle.h"
#include "host/audio_hal.h"

#define CS35L41_CAL_FILE_PATH "/mnt/vendor/persist/audio/speaker.cal"

#define CS35L41_FW_LOAD_START_PATH "cs35l41-load-protection-firmware-start"
#define CS35L41_FW_LOAD_END_PATH "cs35l41-load-protection-firmware-end"
#define CS35L41_CAL_SPEAKER_PATH "speaker"
#define CS35L41_CAL_PLAYBACK_PATH "deep-buffer-playbackP"

/* The thread's name as system tracing and ps show it (at most 15 characters). */
#define CS35L41_CAL_THREAD_NAME "spk35l41-cal"

/* Bring-up attempts made back to back before the thread gives up. */
#define CS35L41_FW_LOAD_ATTEMPTS 4
/* Passes of the CAL_SET_STATUS poll, and the pause after an unsettled one (microseconds). */
#define CS35L41_CAL_POLL_PASSES 3
#define CS35L41_CAL_POLL_PAUSE_US 10000

/* CAL_SET_STATUS answers of the protection firmware. */
#define CS35L41_CAL_STATUS_DEFAULT 1
#define CS35L41_CAL_STATUS_APPLIED 2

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

/* Size test of the calibration file, given the stream position at its end (-1 when the query
 * failed, which reads as 4294967295). 0 for a whole number of records; else logs the size error
 * and returns -EINVAL. */
int cs35l41_check_cal_file_size(long end_position);

/* CAL_SET_STATUS of each amplifier as the last calibration check read it (0 when not read). */
extern uint32_t cs35l41_cal_set_status[MAX_SPEAKERS];

/* The check's pauses go through this pointer (usleep by default) so that tests can count them. */
typedef int (*cs35l41_usleep_fn)(useconds_t usec);
extern cs35l41_usleep_fn cs35l41_cal_usleep;

#endif /* SPK_CALIBRATION_CALIBRATION_H */
