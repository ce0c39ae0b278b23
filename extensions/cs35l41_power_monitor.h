/*
 * Each speaker's output power for the host's playback thermal service, read from the protection
 * firmware's SPK_OUTPUT_POWER word of every amplifier. No lock: the mixer, opened by the first
 * request, is not guarded, so the host must not overlap its calls.
 */
#ifndef SPK_EXTENSIONS_CS35L41_POWER_MONITOR_H
#define SPK_EXTENSIONS_CS35L41_POWER_MONITOR_H

#include <stdint.h>

#include <vector>

#include "host/audio_hal.h"
#include "host/playback_thermal.h"

struct mixer;

namespace orvane::kiv::audio::cs35l41 {

/* The output-power control of each amplifier, by amplifier index. */
inline constexpr const char* kSpeakerPowerCtls[] = {
        "DSP1 Protection cd SPK_OUTPUT_POWER",
        "R DSP1 Protection cd SPK_OUTPUT_POWER",
        "L2 DSP1 Protection cd SPK_OUTPUT_POWER",
        "R2 DSP1 Protection cd SPK_OUTPUT_POWER",
};

class Cs35l41PowerMonitor : public SpeakerPowerWrapper {
  public:
    Cs35l41PowerMonitor(struct audio_device* adev, int32_t speaker_number)
        : adev_(adev), speaker_number_(speaker_number) {}
    Cs35l41PowerMonitor(const Cs35l41PowerMonitor&) = delete;
    Cs35l41PowerMonitor& operator=(const Cs35l41PowerMonitor&) = delete;

    /* Releases nothing: Deinitialize closes the mixer. */
    ~Cs35l41PowerMonitor() override {}
    /* One figure per amplifier whose control exists, in amplifier order; empty (with an ERROR
     * line) for a bad amplifier count, no adev, or a mixer that does not open, which is tried
     * again at the next call. */
    std::vector<float> GetSpeakerPower() override;

    /* False (WARN) without an adev; opens nothing. */
    bool Initialize();
    /* Closes the mixer if a request opened it. */
    void Deinitialize();
    /* 5 * log10(raw * 2^-23 * 667.1889 / 1e-6), in double precision; raw 0 gives -infinity.
     * raw carries a 32-bit word. Logs the conversion at INFO. */
    float ConvertRawToPower(unsigned long raw);

  private:
    struct audio_device* adev_;
    struct mixer* mixer_ = nullptr;
    int32_t speaker_number_;
};

}  // namespace orvane::kiv::audio::cs35l41

#endif  // SPK_EXTENSIONS_CS35L41_POWER_MONITOR_H
