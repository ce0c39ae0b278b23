/*
 * Helpers shared by the two analyses of a health pass.
 */
#ifndef SPK_MONITOR_HEALTH_WORDS_H
#define SPK_MONITOR_HEALTH_WORDS_H

#include <stdint.h>

/* "Main AMP Enable Switch" at 1, as cs35l41_get_mixer_array_value reads a switch element. */
#define AMP_ENABLED_WORD 0x01000000u

/* True when amplifier amp_index's "Main AMP Enable Switch" reads on; otherwise logs the DEBUG line
 * of step `step` and returns false. */
bool cs35l41_monitor_amp_enabled(const char* step, uint32_t amp_index);

/* Writes one 32-bit DSP word, most significant byte first. Result of the array write. */
int cs35l41_monitor_write_word(uint32_t ctl_index, uint32_t amp_index, uint32_t word);

#endif /* SPK_MONITOR_HEALTH_WORDS_H */
