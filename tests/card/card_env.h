// Helpers for tests on the simulated card: creating a card, the calibration playback's PCM
// configuration, and 32-bit big-endian DSP words through tinyalsa.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <tinyalsa/asoundlib.h>

#include "sim/card.h"

namespace card_test {

// Creates and registers a card of `amps` amplifiers; the caller unregisters it.
inline std::shared_ptr<sim::Card> MakeCard(unsigned int number, int amps,
                                           sim::AmpType type = sim::AmpType::CS35L41,
                                           bool booted = true) {
    sim::CardLayout layout;
    layout.amps = amps;
    layout.type = type;
    layout.firmware_booted = booted;
    return sim::Card::Create(number, layout);
}

// The calibration playback's configuration, fields in tinyalsa's order.
inline struct pcm_config PlaybackConfig() {
    struct pcm_config config = {2, 48000, 480, 4, PCM_FORMAT_S16_LE, 480, 0x7FFFFFFF, 0, 0, 480};
    return config;
}

// Writes `word` to the named BYTE control of `mixer`, most significant byte first.
inline int WriteWord(struct mixer* mixer, const std::string& name, uint32_t word) {
    unsigned char bytes[4] = {
            static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
            static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
    return mixer_ctl_set_array(mixer_get_ctl_by_name(mixer, name.c_str()), bytes, 4);
}

// Reads the first word of the named BYTE control (0 after an error, whose code goes to `ret`).
inline uint32_t ReadWord(struct mixer* mixer, const std::string& name, int* ret = nullptr) {
    unsigned char bytes[4] = {};
    int r = mixer_ctl_get_array(mixer_get_ctl_by_name(mixer, name.c_str()), bytes, 4);
    if (ret != nullptr) *ret = r;
    if (r != 0) return 0;
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace card_test
