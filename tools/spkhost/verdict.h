// The closing verdict per speaker: the measured impedance against the same speaker's calibrated
// resistance, the firmware's fixed impedance codes named for what they mean, and a stopped DSP.
#pragma once

#include <optional>
#include <string>

namespace spkhost {

struct SpeakerReading {
    int amp = 0;
    std::string position;
    std::optional<double> calibrated_ohm;  // from the calibration file, when there is one
    std::optional<double> impedance_ohm;   // as published
    std::optional<long long> heartbeat;
};

struct Verdict {
    bool flagged = false;
    std::string text;  // one line, without indentation or newline
};

// Default deviation above which a speaker is flagged, in percent of its calibrated resistance.
constexpr double kDefaultDeviationPercent = 15.0;

Verdict JudgeSpeaker(const SpeakerReading& reading, double threshold_percent);

}  // namespace spkhost
