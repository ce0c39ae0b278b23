// The replay's health passes: which playback start wakes each pass, and the card's words set
// just before it so that the module logs the values the phone logged. The words come from the
// module's own arithmetic (monitor/), run backwards.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "controls/controls.h"
#include "monitor/health_math.h"
#include "monitor/monitor.h"
#include "replay_text.h"
#include "replay_writer_parts.h"

namespace evidence {
namespace replay {

void Writer::AssignTriggers() {
    size_t after = first_;
    // Steps come in their records' order and each pass looks only after the one before
    // it: one walk over the steps serves all passes.
    size_t from = 0;
    triggered_.assign(f_.steps.size(), SIZE_MAX);
    for (size_t index = 0; index < f_.passes.size(); ++index) {
        ReplayPass& p = f_.passes[index];
        size_t best = SIZE_MAX;
        while (from < f_.steps.size() && f_.steps[from].record < after) ++from;
        for (size_t k = from; k < f_.steps.size(); ++k) {
            const ReplayStep& st = f_.steps[k];
            if (st.record > p.last) break;
            if (!st.backend_start || triggered_[k] != SIZE_MAX) continue;
            if (st.record < p.first) {
                best = k;
            } else if (best == SIZE_MAX) {
                best = k;
                break;
            }
        }
        if (best != SIZE_MAX) {
            p.trigger = best;
            triggered_[best] = index;
        }
        after = p.last;
    }
}

std::string Writer::PassSetUp(const ReplayPass& p) {
    std::string s;
    // The amplifiers whose logger never got ready: five "retry_count: 3" lines each. The
    // line does not name the speaker: those without a reported impedance are taken first.
    int never = (p.retry_lines + kLoggerCycles - 1) / kLoggerCycles;
    std::vector<int> order;
    for (int a = 0; a < speakers_; ++a) {
        auto found = p.amps.find(a);
        bool off = found != p.amps.end() && found->second.rt_disabled >= kLoggerCycles;
        bool switched = found != p.amps.end() && found->second.disabled_seen;
        if (!off && !switched && (found == p.amps.end() || !found->second.impedance)) {
            order.push_back(a);
        }
    }
    size_t without = order.size();
    for (int a = 0; a < speakers_; ++a) {
        auto found = p.amps.find(a);
        bool off = found != p.amps.end() && found->second.rt_disabled >= kLoggerCycles;
        bool switched = found != p.amps.end() && found->second.disabled_seen;
        if (!off && !switched && found != p.amps.end() && found->second.impedance) {
            order.push_back(a);
        }
    }
    for (int a = 0; a < speakers_; ++a) {
        auto found = p.amps.find(a);
        bool off = found != p.amps.end() && found->second.rt_disabled >= kLoggerCycles;
        if (!off && found != p.amps.end() && found->second.disabled_seen) order.push_back(a);
    }
    if (never > 0 && static_cast<size_t>(never) != without) {
        pass_notes_.push_back("the logger lines of a pass do not name their speaker: speakers " +
                              std::to_string(never) + " of " + std::to_string(order.size()) +
                              " are taken as never ready");
    }
    std::vector<bool> never_ready(4, false);
    for (int k = 0; k < never && k < static_cast<int>(order.size()); ++k) {
        never_ready[order[k]] = true;
    }
    for (int a = 0; a < speakers_; ++a) {
        AmpState& st = state_[a];
        auto found = p.amps.find(a);
        ReplayAmpPass none;
        const ReplayAmpPass& ap = found != p.amps.end() ? found->second : none;
        if (never_ready[a] != st.never_ready) {
            s += "card rtlog-state " + std::to_string(a) + (never_ready[a] ? " never" : " ready") +
                 "\n";
            st.never_ready = never_ready[a];
        }
        if (ap.impedance) {
            uint32_t w[3];
            if (!ImpedanceWords(*ap.impedance, w)) {
                pass_notes_.push_back("no logger words give impedance " +
                                      std::to_string(*ap.impedance) + ": the nearest is used");
            }
            std::vector<uint32_t> words(w, w + 3);
            if (!st.rtlog || *st.rtlog != words) {
                s += "card rtlog " + std::to_string(a) + " " + Hex(w[0]) + " " + Hex(w[1]) + " " +
                     Hex(w[2]) + "\n";
                st.rtlog = words;
            }
        }
        uint32_t temp = ap.temp_word.value_or(st.temp);
        uint32_t exc = ap.exc_word.value_or(st.exc);
        if (temp != st.temp || exc != st.exc) {
            s += "card bdlog " + std::to_string(a) + " " + Hex(temp) + " " + Hex(exc) + "\n";
            st.temp = temp;
            st.exc = exc;
        }
        if (ap.heartbeat && (!st.heartbeat || *st.heartbeat != *ap.heartbeat)) {
            s += "card heartbeat " + std::to_string(a) + " " + Hex(*ap.heartbeat) + "\n";
            st.heartbeat = ap.heartbeat;
        }
        for (const auto& [name, value] : ap.cspl) {
            if (st.cspl.count(name) && st.cspl[name] == value) continue;
            std::string control = ModuleControl(a, name);
            if (control.empty()) continue;  // the firmware word has no control of the table
            s += "card set " + ScenarioWord(control) + " " + Bytes4(value) + "\n";
            st.cspl[name] = value;
        }
        std::string enable = ModuleControl(a, CTL_MAIN_AMP_ENABLE_SWITCH);
        bool off_all = ap.rt_disabled >= kLoggerCycles && ap.bd_disabled;
        bool off_later = ap.disabled_seen && !off_all;
        if (off_all && st.enabled) {
            s += "card set " + ScenarioWord(enable) + " 0\n";
            st.enabled = false;
        } else if (!ap.disabled_seen && !st.enabled) {
            s += "card set " + ScenarioWord(enable) + " 1\n";
            st.enabled = true;
        }
        if (off_later) {
            if (!st.enabled) {
                s += "card set " + ScenarioWord(enable) + " 1\n";
            }
            s += OnLogBefore(p, ap.first_disabled, "card set " + ScenarioWord(enable) + " 0");
            st.enabled = false;
        }
    }
    for (const auto& [name, rf] : p.read_failures) {
        s += "card fail " + ScenarioWord(name) + " read " + std::to_string(std::abs(rf.first)) +
             " " + std::to_string(rf.second) + "\n";
    }
    return s;
}

// A card change made the moment the line before record `target` on its thread is logged;
// the trigger counts that line's text from record `from` on (where the scenario sets it).
std::string Writer::OnLogAt(size_t target, size_t from, const std::string& command) {
    size_t prev = SIZE_MAX;
    for (size_t i = target; i-- > first_;) {
        if (Rec(i).tid == Rec(target).tid) {
            prev = i;
            break;
        }
    }
    if (prev == SIZE_MAX || prev < from) return command + "\n";
    int nth = 0;
    for (size_t i = from; i <= prev; ++i) nth += Rec(i).message == Rec(prev).message;
    std::string text = Rec(prev).message;
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    // A multi-line message is matched by its beginning.
    bool multi = Rec(prev).message.find('\n') != std::string::npos;
    if (multi) text = Rec(prev).message.substr(0, Rec(prev).message.find('\n'));
    return std::string("on-log ") + (multi ? "prefix " : "") + ScenarioWord(text) + " " +
           std::to_string(nth) + " " + command + "\n";
}

std::string Writer::OnLogBefore(const ReplayPass& p, size_t target, const std::string& command) {
    size_t from = std::min(p.first, p.trigger != SIZE_MAX ? f_.steps[p.trigger].record : p.first);
    return OnLogAt(target, from, command);
}

}  // namespace replay

bool ImpedanceWords(uint32_t impedance, uint32_t words[3]) {
    words[0] = 0;
    words[1] = 0;
    words[2] = 0;
    if (impedance == IMPEDANCE_CODE_1_OHM) {
        words[0] = 0xFFFFFE;
        return cs35l41_impedance_sample(words[0], words[1], words[2]) == impedance;
    }
    if (impedance == IMPEDANCE_CODE_3_OHM) {
        words[0] = 0xFFFFFD;
        words[2] = 0x10000;  // a W5 above 0.1 marks the out-of-range code
        return cs35l41_impedance_sample(words[0], words[1], words[2]) == impedance;
    }
    if (impedance == IMPEDANCE_CODE_100_OHM) {
        words[0] = 0xFFFFFD;
        words[1] = 0x10000;  // a W3 of 0.1 or more marks the open load
        return cs35l41_impedance_sample(words[0], words[1], words[2]) == impedance;
    }
    // W1 is the impedance in units of 5.857143 * 2^-13 ohm; search around the quotient.
    double guess = static_cast<double>(impedance) / 100000.0 / (5.857143 * 0.0001220703125);
    long long centre = std::llround(guess);
    uint32_t best = 0;
    long long best_diff = -1;
    for (long long w = centre - 4; w <= centre + 4; ++w) {
        if (w < 0 || w >= 0xFFFFFD) continue;
        uint32_t got = cs35l41_impedance_sample(static_cast<uint32_t>(w), 0, 0);
        long long diff =
                std::llabs(static_cast<long long>(got) - static_cast<long long>(impedance));
        if (best_diff < 0 || diff < best_diff) {
            best_diff = diff;
            best = static_cast<uint32_t>(w);
        }
        if (diff == 0) break;
    }
    words[0] = best;
    return best_diff == 0;
}

}  // namespace evidence
