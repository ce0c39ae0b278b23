/*
 * Rotation tables: the row of a rotation in degrees and the CH_BAL words per amplifier. Four
 * amplifiers balance their channels by rotation; fewer get zeros whatever the rotation.
 */
#ifndef SPK_FEATURES_ROTATION_H
#define SPK_FEATURES_ROTATION_H

#include <stddef.h>
#include <stdint.h>

#include "core/amp_handle.h"

#define CS35L41_ROTATION_COUNT 4
/* Size of a rotation path name ("cs35l41-rotation-<degrees>"). */
#define CS35L41_ROTATION_PATH_LEN 128

/* Row of both tables: 270 -> 0, 0 -> 1, 90 -> 2, 180 -> 3; -EINVAL for any other rotation. */
int cs35l41_rotation_index(int32_t rotation);

/* CH_BAL words by [rotation index][amplifier index], without and with a left/right swap. */
extern const uint32_t ch_bal_values[CS35L41_ROTATION_COUNT][MAX_SPEAKERS];
extern const uint32_t ch_bal_lr_swap_values[CS35L41_ROTATION_COUNT][MAX_SPEAKERS];

/* The CH_BAL word of amplifier amp_index for the row index: 0 unless there are exactly four. */
uint32_t cs35l41_ch_bal_value(uint32_t speaker_number, int index, uint32_t amp_index, bool lr_swap);

/* Writes "cs35l41-rotation-<rotation>" into buf (len bytes). */
void cs35l41_rotation_path(int32_t rotation, char* buf, size_t len);

#endif /* SPK_FEATURES_ROTATION_H */
