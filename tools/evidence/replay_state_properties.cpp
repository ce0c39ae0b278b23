// The health properties of the state check: the monitor publishes, after each logger step, one
// property per metric holding every speaker's stored value, and logs each value it stores. What
// the log's lines make of those properties must be among what the replay's run published, in
// order.
#include <array>
#include <cstdio>
#include <optional>

#include "monitor/health_math.h"
#include "replay_state_parts.h"
#include "replay_text.h"

namespace evidence {
namespace replay_state {
namespace {

constexpr int kMetrics = 4;  // impedances, temperatures, excursions, heartbeats
const char* const kNames[kMetrics] = {"impedances", "temperatures", "excursions", "heartbeats"};
const char kPrefix[] = "persist.vendor.app.audio.metric.speaker.";

const char kRt[] = "cs35l41_rtlogger_data_analysis: ";
const char kBd[] = "cs35l41_bdlogger_data_analysis: ";

// The stored value a line of the logger steps shows: (metric, speaker, value); false otherwise.
bool ValueOf(const std::string& m, int* metric, int* amp, uint32_t* value) {
    std::vector<std::string> f;
    long long v = 0;
    if (MatchPattern(m, std::string(kRt) + "{} impedance: {}", &f) && ParseLong(f[1], &v)) {
        *metric = 0;
        *value = static_cast<uint32_t>(v);
    } else if (MatchPattern(m, std::string(kBd) + "{} Max temp: 0x{} ==> {} C", &f) &&
               ParseLong(f[1], &v, true)) {
        *metric = 1;
        *value = cs35l41_to_health_units(cs35l41_temperature_celsius(static_cast<uint32_t>(v)));
    } else if (MatchPattern(m, std::string(kBd) + "{} Max exc: 0x{} ==> {} mm", &f) &&
               ParseLong(f[1], &v, true)) {
        *metric = 2;
        *value = cs35l41_to_health_units(cs35l41_excursion_mm(static_cast<uint32_t>(v)));
    } else if (MatchPattern(m, std::string(kBd) + "{} dsp heartbeat = 0x{}", &f) &&
               ParseLong(f[1], &v, true)) {
        *metric = 3;
        *value = static_cast<uint32_t>(v);
    } else {
        return false;
    }
    *amp = ReplayAmpOfPosition(f[0]);
    return *amp >= 0;
}

// The property's text as the monitor writes it: the values up to the first 0, heartbeats as
// signed words, the others in units of 1/100000 divided in single precision.
std::string PropertyText(int metric, const std::vector<uint32_t>& values) {
    std::string text;
    for (size_t i = 0; i < values.size() && values[i] != 0; ++i) {
        char one[32];
        if (metric == 3) {
            std::snprintf(one, sizeof(one), "%d", static_cast<int32_t>(values[i]));
        } else {
            std::snprintf(one, sizeof(one), "%.6f",
                          static_cast<double>(static_cast<float>(values[i]) / 100000.0f));
        }
        text += (i == 0 ? "" : ",") + std::string(one);
    }
    return text;
}

struct Expected {
    size_t record;  // the last line of the pass's step that makes it
    std::string text;
};

}  // namespace

void CompareProperties(const std::vector<ModuleRecord>& log, size_t first, size_t end,
                       const std::vector<StartBounds>& starts, const std::vector<StateEvent>& run,
                       StateComparison* c) {
    // What the log's lines make of each property, after each step that logged values, as far as
    // the log tells every speaker's stored value: init clears them, so a start that begins in the
    // log knows them all (0, never measured); in a start cut at its beginning a speaker is known
    // once a line shows it.
    std::array<std::vector<Expected>, kMetrics> expected;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t from = std::max(first, starts[k].first_record);
        size_t to = std::min(end, k + 1 < starts.size() ? starts[k + 1].first_record : end);
        int speakers = 0;
        for (size_t i = from; i < to; ++i) {
            std::vector<std::string> f;
            long long n = 0;
            if (MatchPattern(log[i].message,
                             "cs35l41_apply_calibration_thread: ret: {}, state: {}, "
                             "speaker_number: {}, skip_load_firmware: {}",
                             &f) &&
                ParseLong(f[2], &n) && n >= 1 && n <= 4) {
                speakers = static_cast<int>(n);
            }
        }
        if (speakers == 0) continue;  // the speaker count is not in the log
        std::array<std::vector<std::optional<uint32_t>>, kMetrics> known;
        for (auto& k2 : known) {
            k2.assign(static_cast<size_t>(speakers),
                      starts[k].begins ? std::optional<uint32_t>(0) : std::nullopt);
        }
        std::array<bool, kMetrics> pending = {false, false, false, false};
        std::array<size_t, kMetrics> last_line = {0, 0, 0, 0};
        auto publish = [&](int metric) {
            pending[metric] = false;
            std::vector<uint32_t> values;
            for (const auto& v : known[metric]) {
                if (!v) return;  // a speaker the log does not tell
                values.push_back(*v);
            }
            std::string text = PropertyText(metric, values);
            auto& list = expected[metric];
            if (list.empty() || list.back().text != text) {
                list.push_back({last_line[metric], text});
            }
        };
        for (size_t i = from; i < to; ++i) {
            const ModuleRecord& r = log[i];
            if (r.restored) continue;
            int metric = 0, amp = 0;
            uint32_t value = 0;
            bool is_value = ValueOf(r.message, &metric, &amp, &value);
            // A step publishes after its last value line: the impedances before any other line
            // of the monitor, the maxima and heartbeats before the next pass's logger step.
            if (pending[0] && !(is_value && metric == 0)) publish(0);
            if (StartsWith(r.message, kRt)) {
                for (int m = 1; m < kMetrics; ++m) {
                    if (pending[m]) publish(m);
                }
            }
            if (!is_value || amp >= speakers) continue;
            // The impedance 0 is "never measured" and is not stored.
            if (metric != 0 || value != 0) known[metric][static_cast<size_t>(amp)] = value;
            pending[metric] = true;
            last_line[metric] = i;
        }
        for (int m = 0; m < kMetrics; ++m) {
            if (pending[m]) publish(m);
        }
    }

    // Each in order among what the run published.
    for (int m = 0; m < kMetrics; ++m) {
        std::string name = std::string(kPrefix) + kNames[m];
        size_t at = 0;
        const StateEvent* last = nullptr;
        c->facts += expected[m].size();
        for (const Expected& e : expected[m]) {
            while (at < run.size() && !(run[at].what == StateEvent::What::kProperty &&
                                        run[at].name == name && run[at].text == e.text)) {
                if (run[at].what == StateEvent::What::kProperty && run[at].name == name) {
                    last = &run[at];
                }
                ++at;
            }
            if (at < run.size()) {
                c->reproduced++;
                last = &run[at++];
                continue;
            }
            const ModuleRecord& r = log[e.record];
            Diverge(c, r.source_line,
                    LineText(r) + " (after it the log's values make " + name + " \"" + e.text +
                            "\")",
                    last ? last->line : 0,
                    last ? "the replay's run published " + name + " \"" + last->text +
                                    "\", and not that value after it"
                         : "the replay's run never published " + name + " \"" + e.text + "\"");
            break;
        }
    }
}

}  // namespace replay_state
}  // namespace evidence
