/*
 * Turns a speaker's readings into one line of text and a flag. JudgeSpeaker takes the first case
 * that fits: no impedance, a fixed code, no usable calibration, then a percentage comparison. A
 * stopped heartbeat is added to whichever case was taken, and the prefix is written last because
 * both steps can raise the flag.
 */
#include "verdict.h"

#include <cmath>
#include <cstdio>

namespace spkhost {
namespace {

std::string Format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

// The monitor stores fixed codes instead of a measurement; their published texts are exact.
const char* FixedCode(double ohm, bool* flag) {
    if (ohm == 1.0) {
        *flag = false;
        return "code 1 ohm: the firmware had no valid measurement";
    }
    if (ohm == 3.0) {
        *flag = true;
        return "code 3 ohm: the firmware reported its out-of-range condition";
    }
    if (ohm == 100.0) {
        *flag = true;
        return "code 100 ohm: open load, or above 80 ohm";
    }
    // No code matched, and flag is left as the caller set it.
    return nullptr;
}

}  // namespace

Verdict JudgeSpeaker(const SpeakerReading& r, double threshold_percent) {
    Verdict v;
    std::string text;
    if (!r.impedance_ohm) {
        text = "no health pass has published an impedance";
    } else if (bool flag = false; const char* code = FixedCode(*r.impedance_ohm, &flag)) {
        // Codes are tested before the calibration, so an exact 3.0 is not compared as a
        // resistance.
        text = code;
        v.flagged = flag;
    } else if (!r.calibrated_ohm || *r.calibrated_ohm <= 0) {
        text = "impedance " + Format("%.6f", *r.impedance_ohm) +
               " ohm, no calibrated resistance to compare with";
    } else {
        // With 8.4 measured and 7.0 calibrated this is 100 * 1.4 / 7.0 = +20.0%, flagged at a
        // threshold of 15; 5.6 gives -20.0% and is flagged too. A deviation equal to the threshold
        // is not.
        double deviation = 100.0 * (*r.impedance_ohm - *r.calibrated_ohm) / *r.calibrated_ohm;
        text = "impedance " + Format("%.6f", *r.impedance_ohm) + " ohm is " +
               Format("%+.1f", deviation) + "% from calibration " +
               Format("%.6f", *r.calibrated_ohm) + " ohm";
        if (std::fabs(deviation) > threshold_percent) {
            v.flagged = true;
            text += " (beyond " + Format("%g", threshold_percent) + "%)";
        }
    }
    // The maxima and the heartbeat stand on the line above; only a stopped DSP is a finding.
    if (r.heartbeat && *r.heartbeat == 0) {
        // This overrides an ok from the impedance, while an absent heartbeat changes nothing.
        v.flagged = true;
        text += "; heartbeat 0: the DSP stopped";
    }
    v.text = std::string(v.flagged ? "FLAG" : "ok") + ": " + text;
    return v;
}

}  // namespace spkhost
