/*
 * The protection firmware keeps its values in byte-array controls as 32-bit big-endian words.
 * Writers put the most significant byte first; logs show the word whose host-order bytes are the
 * bytes sent, i.e. the value byte-reversed.
 */
#ifndef SPK_CALIBRATION_DSP_WORD_H
#define SPK_CALIBRATION_DSP_WORD_H

#include <stdint.h>

/* Size of one DSP word in a byte-array control. */
#define CS35L41_DSP_WORD_BYTES 4

static inline void cs35l41_dsp_word_bytes(uint32_t value, uint8_t bytes[CS35L41_DSP_WORD_BYTES]) {
    bytes[0] = (uint8_t)(value >> 24);
    bytes[1] = (uint8_t)(value >> 16);
    bytes[2] = (uint8_t)(value >> 8);
    bytes[3] = (uint8_t)value;
}

/* The word as it is sent, read back in host order: what the write-failure logs print. */
static inline uint32_t cs35l41_dsp_word_as_sent(uint32_t value) {
    return __builtin_bswap32(value);
}

#endif /* SPK_CALIBRATION_DSP_WORD_H */
