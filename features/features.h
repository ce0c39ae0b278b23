/*
 * Routing-dependent amplifier features driven by the host's events: rotation and channel balance,
 * the speaker V/I capture path, the full ultrasound bypass and hibernate force wake.
 */
#ifndef SPK_FEATURES_FEATURES_H
#define SPK_FEATURES_FEATURES_H

#include <stdint.h>

#include "host/audio_hal.h"

#define CS35L41_ROTATION_PATH_PREFIX "cs35l41-rotation"
#define CS35L41_SPK_VI_PATH "hostless-ulC spk-vi"

/* Moves the amplifiers to rotation (degrees): route path and, on four amplifiers, CH_BAL.
 * Call with g_handle.lock held; reads g_handle.rotation (the callers store the new value). */
void cs35l41_set_rotation(struct audio_device* adev, uint32_t speaker_number, int32_t rotation);
/* Updates g_handle.lr_swap from "KiV Speaker Mixer ASP Mode", ForceLRSwap and the phone mode. */
void cs35l41_check_lr_swap_in_waves(struct audio_device* adev);

/* Opens (enable != 0) or closes the V/I capture path. Call with g_handle.lock held.
 * Start: the route apply's result when the PCM started, else -EINVAL. Stop: the reset's result. */
int cs35l41_speaker_vi(int32_t enable);

/* Writes ENABLE_FULL_US_BYPASS (1 or 0) to amplifiers 0 and 1, once the firmware runs. */
void cs35l41_enable_us_bypass(struct audio_device* adev, uint32_t speaker_number, int32_t enable);
/* Writes value to every amplifier's "Hibernate Force Wake" (CS35L41 only). Runs without lock. */
void cs35l41_set_hibernate(struct audio_device* adev, uint32_t speaker_number, int32_t value);

#endif /* SPK_FEATURES_FEATURES_H */
