/*
 * Supplies the derived values and lookups of the run model: unit conversions, the byte form of a
 * calibration record, and searches by amplifier index. Lookups return pointers into the model's
 * own vectors, or null when nothing matches, so a pointer lasts only until its vector changes.
 */
#include "run_model.h"

#include <algorithm>

namespace evidence {

std::array<uint8_t, 24> CalibrationRecord::Bytes() const {
    // The order of the words fixes the byte layout. Each is stored low byte first on any host, so
    // 0x1234 becomes 34 12 00 00.
    const uint32_t words[6] = {cal_r,       cal_status,   cal_checksum,
                               cal_ambient, amp_pcm_gain, digital_pcm_gain};
    std::array<uint8_t, 24> bytes{};
    for (size_t w = 0; w < 6; ++w) {
        for (size_t b = 0; b < 4; ++b) bytes[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    }
    return bytes;
}

double CalibrationRecord::Ohms() const {
    // The module's conversion, in single precision like the module: code x 5.857142925262451
    // x 2^-13.
    float ohms = static_cast<float>(cal_r) * 5.857142925262451f;
    // A cal_r of 8192 is 2^13, so it gives about 5.857 ohms.
    ohms = ohms * 0.0001220703125f;
    return static_cast<double>(ohms);
}

const SpeakerCheck* BringUp::LastCheck(int amp) const {
    // Newest first, in both the attempts and their checks.
    for (auto a = attempts.rbegin(); a != attempts.rend(); ++a) {
        for (auto c = a->checks.rbegin(); c != a->checks.rend(); ++c) {
            if (c->amp == amp) return &*c;
        }
    }
    return nullptr;
}

std::optional<double> SpeakerHealth::ImpedanceOhm() const {
    if (!impedance) return std::nullopt;
    return static_cast<double>(*impedance) / 100000.0;
}

SpeakerHealth* HealthPass::Speaker(int amp, const std::string& position) {
    for (SpeakerHealth& s : speakers) {
        if (s.amp == amp) return &s;
    }
    SpeakerHealth s;
    s.amp = amp;
    s.position = position;
    speakers.push_back(s);
    // Sorting moves elements, so the new entry is searched for again below, and pointers from
    // earlier calls may now refer to another speaker.
    std::sort(speakers.begin(), speakers.end(),
              [](const SpeakerHealth& a, const SpeakerHealth& b) { return a.amp < b.amp; });
    for (SpeakerHealth& found : speakers) {
        if (found.amp == amp) return &found;
    }
    return nullptr;
}

const SpeakerHealth* HealthPass::Find(int amp) const {
    for (const SpeakerHealth& s : speakers) {
        if (s.amp == amp) return &s;
    }
    return nullptr;
}

// A positive count from a finished bring-up wins. Otherwise it is the highest index seen plus one,
// so seeing just amp 2 gives 3.
int ModuleStart::SpeakerCount() const {
    if (bring_up.ended && bring_up.speaker_number > 0) return bring_up.speaker_number;
    // Only indices of the four amplifiers the module can drive count.
    int most = 0;
    for (const CalibrationRecord& r : bring_up.records) {
        if (r.amp < 4) most = std::max(most, r.amp + 1);
    }
    for (const Attempt& a : bring_up.attempts) {
        for (const SpeakerCheck& c : a.checks) most = std::max(most, c.amp + 1);
    }
    for (const HealthPass& p : passes) {
        for (const SpeakerHealth& s : p.speakers) most = std::max(most, s.amp + 1);
    }
    return most;
}

// Finds or appends, keeping the order of first appearance.
DumpSpeaker* DumpReport::Speaker(int amp) {
    for (DumpSpeaker& s : speakers) {
        if (s.amp == amp) return &s;
    }
    DumpSpeaker s;
    s.amp = amp;
    speakers.push_back(s);
    return &speakers.back();
}

const ModuleStart* Run::LastComplete() const {
    for (auto s = starts.rbegin(); s != starts.rend(); ++s) {
        if (s->Complete()) return &*s;
    }
    return nullptr;
}

}  // namespace evidence
