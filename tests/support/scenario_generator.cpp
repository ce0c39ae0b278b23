/*
 * Builds the text of a scenario from one seed. GenerateScenario draws the set-up (amps, card type,
 * calibration file, options, a possible fault), writes it, and then has Calls append the events of
 * a start between its init and its deinit. One Draw runs through it all, passed by reference, so
 * every number taken shifts the ones after it. Adding, dropping or reordering a draw therefore
 * changes the scenarios that existing seeds give.
 */
#include "support/scenario_generator.h"

#include <vector>

namespace spk {
namespace {

// A small generator of its own (a 32-bit xorshift), so that the text does not depend on the
// standard library's distributions, which differ between implementations.
class Draw {
  public:
    // Xorshift never leaves a zero state; the added constant gives seed 0 the state 0x9e3779b9
    // instead. The first Next() is thrown away.
    explicit Draw(uint32_t seed) : state_(seed * 2654435761u + 0x9e3779b9u) { Next(); }
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // 0 ... n-1
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
    // Below(100) gives 0 to 99, so Chance(15) holds for 0 to 14.
    bool Chance(int percent) { return Below(100) < percent; }

  private:
    uint32_t state_;
};

// Indexed by amp number: the first amp's controls carry no prefix.
const char* const kPrefixes[] = {"", "R ", "L2 ", "R2 "};

// The options a start was given that decide which events Calls may write for it.
struct Start {
    bool rotation = false;
    bool shock = false;
};

// The host's calls of one start, after its bring-up.
void Calls(Draw& d, const Start& s, int amps, std::string* out) {
    // Two to eight steps; a step may write several lines.
    int calls = 2 + d.Below(7);
    bool in_call = false;
    for (int k = 0; k < calls; ++k) {
        switch (d.Below(8)) {
            case 0:
            case 1:
                *out += "backend-start 1\nwait-pass\nbackend-stop 1\n";
                break;
            case 2:
                // Rotation events go only to a start initialised with Rotation; others get a
                // hibernate line, so the step still writes something.
                if (s.rotation) {
                    static const int kDegrees[] = {0, 90, 180, 270};
                    *out += "rotation " + std::to_string(kDegrees[d.Below(4)]) + "\n";
                } else {
                    *out += "hibernate 1\n";
                }
                break;
            case 3:
                *out += "usecase pre-active\nusecase post-deactive\n";
                break;
            case 4:
                if (s.shock) {
                    // Successive picks open and close a call: "phone-mode 2", then "phone-mode 0".
                    // Only an opening draws a proximity value.
                    in_call = !in_call;
                    *out += std::string("phone-mode ") + (in_call ? "2" : "0") + "\n";
                    if (in_call)
                        *out += std::string("proximity ") + (d.Chance(50) ? "0" : "5") + "\n";
                } else {
                    *out += "hibernate 1\n";
                }
                break;
            case 5: {
                static const char* const kLimits[] = {"4.5", "3.999", "2.25", "5"};
                *out += std::string("current-limit ") + kLimits[d.Below(4)] + "\ncurrent-limit?\n";
                break;
            }
            case 6:
                *out += "speaker-power?\n";
                break;
            default:
                *out += std::string("hibernate ") + (d.Chance(50) ? "1" : "0") + "\n";
                break;
        }
    }
    // An odd number of picks leaves the call open; it is closed here so that the start ends in
    // mode 0.
    if (in_call) *out += "phone-mode 0\n";
    (void)amps;
}

}  // namespace

std::string GenerateScenario(uint32_t seed) {
    Draw d(seed);
    int amps = 1 + d.Below(4);
    bool cs35l43 = d.Chance(10);
    std::string cal;
    // One, three and four amps all take the four-amp file.
    if (!d.Chance(15)) cal = amps == 2 ? "data/speaker_2amp.cal" : "data/speaker_4amp.cal";
    Start first;
    first.rotation = d.Chance(50);
    // For cs35l43 the && skips the draw as well, so the later draws move up by one.
    first.shock = !cs35l43 && d.Chance(40);
    std::string args = "SpeakerNum=" + std::to_string(amps);
    if (first.rotation) args += ",Rotation";
    if (first.rotation && d.Chance(20)) args += ",ForceLRSwap";
    if (first.shock) args += ",AcousticShockProtection";
    std::string out = "#! spkhost: --amps " + std::to_string(amps) + " --type " +
                      (cs35l43 ? "cs35l43" : "cs35l41") + (cal.empty() ? "" : " --cal " + cal) +
                      "\n# generated, seed " + std::to_string(seed) + "\n";
    out += std::string("card firmware ") + (d.Chance(50) ? "booted" : "off") + "\n";
    // An occasional fault the project's own scenarios show the replay placing.
    switch (d.Below(10)) {
        case 0:
            // Below(amps - 1) would divide by zero with one amp. With four it gives 0 to 2, hence
            // prefixes 1 to 3, never the first amp.
            if (amps >= 2) {
                out += "card fail \"" + std::string(kPrefixes[1 + d.Below(amps - 1)]) +
                       "Boost Peak Current Limit\" write 5\n";
            }
            break;
        case 1:
            out += "card cal-status " + std::to_string(d.Below(amps)) + " 1\n";
            break;
        case 2:
            out += "card heartbeat " + std::to_string(d.Below(amps)) + " 0\n";
            break;
        default:
            break;
    }
    out += "init " + args + "\nwait-ready\n";
    Calls(d, first, amps, &out);
    out += "deinit\n";
    if (d.Chance(25)) {
        // A second start of the same process, with its own arguments.
        Start second;
        // shock stays false here and no AcousticShockProtection is passed, so this start gets no
        // phone-mode events.
        second.rotation = d.Chance(50);
        std::string again = "SpeakerNum=" + std::to_string(amps);
        if (second.rotation) again += ",Rotation";
        out += "init " + again + "\nwait-ready\n";
        Calls(d, second, amps, &out);
        out += "deinit\n";
    }
    return out;
}

}  // namespace spk
