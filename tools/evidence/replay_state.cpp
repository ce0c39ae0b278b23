#include "replay_state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "controls/controls.h"
#include "replay_text.h"
#include "replay_writer_parts.h"

namespace evidence {
namespace {

// What a fact is about: a control's lookup, write or read, a PCM's open or start, a route path.
enum class Kind { kLookup, kWrite, kRead, kPcmOpen, kPcmStart, kRoute, kMixerOpen };

const char* KindText(Kind k) {
    switch (k) {
        case Kind::kLookup:
            return "lookup";
        case Kind::kWrite:
            return "write";
        case Kind::kRead:
            return "read";
        case Kind::kPcmOpen:
            return "open";
        case Kind::kPcmStart:
            return "start";
        case Kind::kRoute:
            return "path";
        case Kind::kMixerOpen:
            return "mixer open";
    }
    return "";
}

// Which controls (paths, devices) a fact may be about. A line that names its control names one;
// a firmware word names its short name (the control's tail); a line that names none gives the
// candidates the rest of the log leaves.
struct Target {
    std::vector<std::string> names;
    std::string tail;
    int device = -1;

    bool Fits(const std::string& name, int dev) const {
        if (device >= 0) return dev == device;
        if (std::find(names.begin(), names.end(), name) != names.end()) return true;
        return !tail.empty() && (name == tail || (name.size() > tail.size() &&
                                                  name.compare(name.size() - tail.size() - 1,
                                                               tail.size() + 1, " " + tail) == 0));
    }

    std::string Text() const {
        if (device >= 0) return "device " + std::to_string(device);
        if (!tail.empty()) return "\"" + tail + "\"";
        std::string s;
        for (size_t i = 0; i < names.size(); ++i) {
            s += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + ("\"" + names[i] + "\"");
        }
        return s;
    }
};

struct LogFact {
    Kind kind;
    Target target;
    size_t record;
};

// One effect of the replay's run that a fault explains.
struct RunFailure {
    Kind kind = Kind::kWrite;
    std::string name;
    int device = -1;
    int64_t ret = 0;
    size_t event = 0;  // index in the trace
};

std::string LineText(const ModuleRecord& r) {
    std::string m = r.message;
    std::replace(m.begin(), m.end(), '\n', '|');
    return std::string(1, r.prio) + " " + r.tag + ": " + m;
}

// The calibration check confirms only an amplifier whose playback went through the DSP: an
// input whose switch from bypass failed is one of those the check reported and did not confirm.
// Without such a report the log cannot tell which input failed.
Target AmpModeTarget(const std::vector<ModuleRecord>& log, size_t first, size_t end, int tid) {
    std::set<int> checked;
    std::set<int> confirmed;
    for (size_t i = first; i < end; ++i) {
        std::vector<std::string> f;
        if (log[i].tid != tid ||
            !MatchPattern(log[i].message, "cs35l41_apply_calibration_data: {} speaker amp --> {}",
                          &f)) {
            continue;
        }
        int amp = ReplayAmpOfPosition(f[0]);
        if (amp < 0) continue;
        checked.insert(amp);
        if (f[1] == "Apply calibration successfully" || f[1] == "Use default calibration data") {
            confirmed.insert(amp);
        }
    }
    Target t;
    for (int a : checked) {
        if (!confirmed.count(a)) t.names.push_back(replay::ModuleControl(a, CTL_PCM_SOURCE));
    }
    if (t.names.empty()) t.tail = "PCM Source";
    return t;
}

std::vector<LogFact> LogFacts(const std::vector<ModuleRecord>& log, size_t first, size_t end) {
    std::vector<LogFact> facts;
    for (size_t i = first; i < end; ++i) {
        const ModuleRecord& r = log[i];
        if (r.restored) continue;
        const std::string& m = r.message;
        std::vector<std::string> f;
        long long v = 0;
        auto add = [&](Kind k, Target t) { facts.push_back({k, std::move(t), i}); };
        if (MatchPattern(m,
                         "cs35l41_load_controls: Failed to get ctl from {}, retry_mixer_count:{}",
                         &f) ||
            (MatchPattern(m, "{}: mixer control not found: {}", &f) &&
             (f.erase(f.begin()), true))) {
            add(Kind::kLookup, Target{{f[0]}, "", -1});
        } else if (MatchPattern(m, "{}: ret: {}, failed to set value {}(hex) to {}", &f)) {
            // A short name (no blank) is the firmware control's tail; -22 is a write through a
            // control never found, which its failed lookup shows.
            bool short_name = f[3].find(' ') == std::string::npos;
            if (short_name && f[1] == "-22") continue;
            add(Kind::kWrite, short_name ? Target{{}, f[3], -1} : Target{{f[3]}, "", -1});
        } else if (MatchPattern(m, "{}: ret: {}, count: {}, failed to get a value {}(hex) from {}",
                                &f)) {
            bool short_name = f[4].find(' ') == std::string::npos;
            if (short_name && f[1] == "-22") continue;
            add(Kind::kRead, short_name ? Target{{}, f[4], -1} : Target{{f[4]}, "", -1});
        } else if (MatchPattern(m, "{}: Failed to set value for {}: {}", &f) &&
                   ParseLong(f[2], &v)) {
            add(Kind::kWrite, Target{{f[1]}, "", -1});
        } else if (m == "GetSpeakerPower: error mixer_control is null") {
            // One call reads the speakers in order: the control missing is the one after the
            // last the call read (its lines just before, on the same thread, each with the
            // power it converted to). After another such line the log cannot tell which call
            // the line is of: any speaker's.
            int amp = 0;
            bool told = true;
            for (size_t j = i; j-- > first;) {
                if (log[j].tid != r.tid || StartsWith(log[j].message, "ConvertRawToPower: ")) {
                    continue;
                }
                if (MatchPattern(log[j].message, "GetSpeakerPower: {} value = {}", &f)) {
                    amp = ReplayAmpOfControl(f[0]) + 1;
                }
                told = log[j].message != m;
                break;
            }
            static const char* const kPrefixes[] = {"", "R ", "L2 ", "R2 "};
            add(Kind::kLookup, told ? Target{{std::string(kPrefixes[amp & 3]) +
                                              "DSP1 Protection cd SPK_OUTPUT_POWER"},
                                             "",
                                             -1}
                                    : Target{{}, "SPK_OUTPUT_POWER", -1});
        } else if (m == "GetCurrentLimit: Failed to get ctl value") {
            add(Kind::kRead, Target{{"Boost Peak Current Limit"}, "", -1});
        } else if (MatchPattern(m, "fail to set amp_mode ret = {}", &f)) {
            add(Kind::kWrite, AmpModeTarget(log, first, end, r.tid));
        } else if (MatchPattern(m, "{}: {} - Failed to open PCM (card: {}, device: {})", &f) &&
                   ParseLong(f[3], &v)) {
            add(Kind::kPcmOpen, Target{{}, "", static_cast<int>(v)});
        } else if ((MatchPattern(m, "{}: Failed to start pcm RX device: {}, error = {}", &f) ||
                    MatchPattern(m, "{}: Failed to start pcm TX device: {}, error = {}", &f)) &&
                   ParseLong(f[1], &v)) {
            add(Kind::kPcmStart, Target{{}, "", static_cast<int>(v)});
        } else if (MatchPattern(m, "{}, failed to {} {}", &f) &&
                   f[0].find_first_of(" :") == std::string::npos &&
                   (f[1] == "apply" || f[1] == "reset" || f[1] == "set")) {
            std::string path = f[2];
            if (path.size() > 5 && path.compare(path.size() - 5, 5, " path") == 0) {
                path.resize(path.size() - 5);
            }
            add(Kind::kRoute, Target{{path}, "", -1});
        }
    }
    return facts;
}

bool RunFailureOf(const sim::trace::Event& e, size_t index, RunFailure* out) {
    out->event = index;
    out->ret = e.Int("ret");
    out->name = e.Str("name");
    if (e.ev == "ctl.lookup" && e.Int("found", 1) == 0) {
        out->kind = Kind::kLookup;
    } else if (e.ev == "ctl.set" && out->ret < 0) {
        out->kind = Kind::kWrite;
    } else if (e.ev == "ctl.get" && out->ret < 0) {
        out->kind = Kind::kRead;
    } else if (e.ev == "pcm.open" && e.Int("ready", 1) == 0) {
        out->kind = Kind::kPcmOpen;
    } else if (e.ev == "pcm.start" && out->ret < 0) {
        out->kind = Kind::kPcmStart;
    } else if ((e.ev == "route.apply" || e.ev == "route.reset") && out->ret != 0) {
        out->kind = Kind::kRoute;
        out->name = e.Str("path");
    } else if (e.ev == "mixer.open" && e.Int("ok", 1) == 0) {
        out->kind = Kind::kMixerOpen;
    } else {
        return false;
    }
    out->device = static_cast<int>(e.Int("device", -1));
    return true;
}

std::string RunFailureText(const RunFailure& f) {
    std::string what = f.kind == Kind::kPcmOpen || f.kind == Kind::kPcmStart
                               ? "PCM device " + std::to_string(f.device)
                       : f.kind == Kind::kMixerOpen ? std::string("the mixer")
                                                    : "\"" + f.name + "\"";
    std::string s = "the " + std::string(KindText(f.kind)) + " of " + what + " failed";
    if (f.kind != Kind::kLookup && f.kind != Kind::kPcmOpen && f.kind != Kind::kMixerOpen) {
        s += " (" + std::to_string(f.ret) + ")";
    }
    return s;
}

// The scenario's words of one command, quotes and escapes undone.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size() || text[i] == '#') break;
        std::string w;
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    char c = text[++i];
                    w += c == 'n' ? '\n' : c == 't' ? '\t' : c;
                } else {
                    w += text[i];
                }
            }
            ++i;
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t') w += text[i++];
        }
        words.push_back(w);
    }
    return words;
}

// A fault the scenario injected: from its command until the command that clears it.
struct Injection {
    Kind kind = Kind::kWrite;
    std::string name;  // control or path
    int device = -1;
    size_t from = 0;  // trace index of the command
    size_t until = SIZE_MAX;
    uint64_t scenario_line = 0;
    std::string text;
    bool fired = false;
    size_t fired_at = 0;
    std::string fired_text;
};

// Reads one command's fault, if it injects or clears one. `on-log ... CMD` runs CMD later, at a
// line of the log: *deferred is set.
bool FaultOf(std::vector<std::string> w, Kind* kind, std::string* name, int* device, bool* clear,
             bool* deferred) {
    *deferred = !w.empty() && w[0] == "on-log";
    if (*deferred) {
        size_t skip = w.size() > 1 && w[1] == "prefix" ? 4 : 3;
        if (w.size() <= skip) return false;
        w.erase(w.begin(), w.begin() + static_cast<long>(skip));
    }
    if (w.size() < 2) return false;
    *device = -1;
    if (w[0] == "card" && w[1] == "fail" && w.size() >= 5) {
        *kind = w[3] == "read" ? Kind::kRead : Kind::kWrite;
        *name = w[2];
        *clear = w[4] == "off";
        return w[3] == "read" || w[3] == "write";
    }
    if (w[0] == "card" && w[1] == "remove" && w.size() >= 3) {
        *kind = Kind::kLookup;
        *name = w[2];
        *clear = false;
        return true;
    }
    if (w[0] == "card" && w[1] == "late" && w.size() >= 4) {
        *kind = Kind::kLookup;
        *name = w[2];
        *clear = w[3] == "0";
        return true;
    }
    if (w[0] == "card" && w[1] == "pcm" && w.size() >= 4) {
        long long d = 0;
        if (!ParseLong(w[2], &d)) return false;
        *device = static_cast<int>(d);
        *kind = w[3] == "start-fail" ? Kind::kPcmStart : Kind::kPcmOpen;
        *clear = w[3] != "start-fail" && w[3] != "open-fail" && w[3] != "not-ready";
        return true;
    }
    if (w[0] == "host" && w[1] == "route-fail" && w.size() >= 4) {
        *kind = Kind::kRoute;
        *name = w[2];
        *clear = w[3] == "off";
        return true;
    }
    if (w[0] == "card" && w[1] == "mixer-open-fail") {
        *kind = Kind::kMixerOpen;
        *clear = w.size() >= 3 && (w[2] == "off" || w[2] == "0");
        return true;
    }
    return false;
}

// True when `text` names `name` as a whole: not a part of a longer name, nor another
// amplifier's control (its prefix before it).
bool Names(const std::string& text, const std::string& name) {
    if (name.empty()) return false;
    auto inner = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        size_t end = at + name.size();
        if (at > 0 && inner(text[at - 1])) continue;
        if (end < text.size() && inner(text[end])) continue;
        if (at >= 2 && text[at - 1] == ' ') {
            size_t word = text.find_last_of(" [(\"'", at - 2);
            std::string before = text.substr(word == std::string::npos ? 0 : word + 1,
                                             at - 1 - (word == std::string::npos ? 0 : word + 1));
            if (before == "R" || before == "L2" || before == "R2") continue;
        }
        return true;
    }
    return false;
}

// The limit the battery throttling reads back, "2.50" as logged, against an item "2.50A".
bool SameLimit(const std::string& logged, const std::string& item) {
    char* end = nullptr;
    double a = std::strtod(logged.c_str(), &end);
    double b = std::strtod(item.c_str(), nullptr);
    return end != logged.c_str() && std::fabs(a - b) < 0.005;
}

void Diverge(StateComparison* c, uint64_t log_line, std::string log_text, uint64_t replay_line,
             std::string replay_text) {
    if (c->diverged) return;
    c->diverged = true;
    c->log_line = log_line;
    c->log_text = std::move(log_text);
    c->replay_line = replay_line;
    c->replay_text = std::move(replay_text);
}

// Every limit the replay's run wrote to the first amplifier's control, the one that is read
// back, is the limit the log shows read next: a value the log never shows is one the phone did
// not have.
void CompareLimits(const std::vector<ModuleRecord>& log, size_t first, size_t end,
                   const std::vector<sim::trace::Event>& trace, StateComparison* c) {
    static const char kTag[] = "audio_hw_cirrus_battery_control";
    static const char kRead[] = "GetCurrentLimit: current limit value {}";
    std::vector<std::pair<size_t, std::string>> shown;  // (record, value)
    for (size_t i = first; i < end; ++i) {
        std::vector<std::string> f;
        if (!log[i].restored && log[i].tag == kTag && MatchPattern(log[i].message, kRead, &f)) {
            shown.emplace_back(i, f[0]);
        }
    }
    c->facts += shown.size();
    size_t read = 0;
    std::vector<size_t> written;  // trace indices since the last read
    bool wrong = false;
    for (size_t i = 0; i < trace.size() && read < shown.size(); ++i) {
        const sim::trace::Event& e = trace[i];
        if (e.ev == "ctl.set" && e.Int("ret") == 0 && e.Str("name") == "Boost Peak Current Limit") {
            written.push_back(i);
            continue;
        }
        std::vector<std::string> f;
        if (e.ev != "log" || e.Str("tag") != kTag || !MatchPattern(e.Str("msg"), kRead, &f)) {
            continue;
        }
        const auto& [record, value] = shown[read++];
        for (size_t w : written) {
            if (SameLimit(value, trace[w].Str("value"))) continue;
            wrong = true;
            Diverge(c, log[record].source_line,
                    LineText(log[record]) + " (the limit read back is " + value + " A)", w + 1,
                    "the replay wrote " + trace[w].Str("value") +
                            " to \"Boost Peak Current Limit\" before that read");
            break;
        }
        written.clear();
    }
    c->reproduced += wrong ? shown.size() - 1 : shown.size();
}

}  // namespace

StateComparison CompareReplayState(const std::vector<ModuleRecord>& log, size_t log_first,
                                   size_t log_end, const std::vector<sim::trace::Event>& trace) {
    StateComparison c;
    log_end = std::min(log_end, log.size());
    std::vector<LogFact> facts = LogFacts(log, log_first, log_end);
    std::vector<RunFailure> failures;
    for (size_t i = 0; i < trace.size(); ++i) {
        RunFailure f;
        if (RunFailureOf(trace[i], i, &f)) failures.push_back(f);
    }

    // Each failure the log shows, by its control, path or device, is one the run had.
    std::vector<bool> used(failures.size(), false);
    c.facts += facts.size();
    for (const LogFact& fact : facts) {
        bool found = false;
        for (size_t k = 0; k < failures.size() && !found; ++k) {
            const RunFailure& f = failures[k];
            if (used[k] || f.kind != fact.kind || !fact.target.Fits(f.name, f.device)) continue;
            used[k] = found = true;
        }
        if (found) {
            c.reproduced++;
            continue;
        }
        // What the run did instead: its first failure of that kind no fact of the log took.
        const RunFailure* other = nullptr;
        for (size_t k = 0; k < failures.size() && !other; ++k) {
            if (!used[k] && failures[k].kind == fact.kind) other = &failures[k];
        }
        const ModuleRecord& r = log[fact.record];
        Diverge(&c, r.source_line,
                LineText(r) + " (a failed " + KindText(fact.kind) + " of " + fact.target.Text() +
                        ")",
                other ? other->event + 1 : 0,
                other ? RunFailureText(*other) + ", not that one"
                      : std::string("no failed ") + KindText(fact.kind) + " of " +
                                fact.target.Text() + " in the replay's run");
    }

    // Each fault the replay injected fired, on a control, path or device the log names.
    std::vector<Injection> injections;
    for (size_t i = 0; i < trace.size(); ++i) {
        const sim::trace::Event& e = trace[i];
        if (e.ev != "cmd") continue;
        Kind kind = Kind::kWrite;
        std::string name;
        int device = -1;
        bool clear = false;
        bool deferred = false;
        if (!FaultOf(Words(e.Str("text")), &kind, &name, &device, &clear, &deferred)) continue;
        // A clearing that waits for a line takes effect at a moment the trace does not mark:
        // the fault counts as injected until the end.
        if (clear && deferred) continue;
        for (Injection& in : injections) {
            if (in.until == SIZE_MAX && in.kind == kind && in.name == name && in.device == device) {
                in.until = i;
            }
        }
        if (clear) continue;
        Injection in;
        in.kind = kind;
        in.name = name;
        in.device = device;
        in.from = i;
        in.scenario_line = static_cast<uint64_t>(e.Int("line"));
        in.text = e.Str("text");
        injections.push_back(in);
    }
    c.injected = injections.size();
    for (const RunFailure& f : failures) {
        for (Injection& in : injections) {
            if (in.fired || f.event < in.from || f.event >= in.until || f.kind != in.kind) continue;
            bool same = f.kind == Kind::kPcmOpen || f.kind == Kind::kPcmStart
                                ? f.device == in.device
                        : f.kind == Kind::kMixerOpen ? true
                                                     : f.name == in.name;
            if (!same) continue;
            in.fired = true;
            in.fired_at = f.event;
            in.fired_text = RunFailureText(f);
        }
    }
    for (const Injection& in : injections) {
        std::string where =
                "scenario line " + std::to_string(in.scenario_line) + ": " + in.text + " (injected";
        if (!in.fired) {
            Diverge(&c, 0, "nothing in the log the fault would explain", in.from + 1,
                    where + "; it never fired)");
            continue;
        }
        if (in.kind == Kind::kMixerOpen) continue;
        bool named = false;
        for (const LogFact& fact : facts) {
            named = named || (fact.kind == in.kind && fact.target.Fits(in.name, in.device));
        }
        for (size_t i = log_first; i < log_end && !named && in.device < 0; ++i) {
            named = !log[i].restored && Names(log[i].message, in.name);
        }
        if (!named) {
            Diverge(&c, 0,
                    "no line of the log names " +
                            (in.device >= 0 ? "PCM device " + std::to_string(in.device)
                                            : "\"" + in.name + "\""),
                    in.fired_at + 1, where + "; it fired: " + in.fired_text + ")");
        }
    }
    CompareLimits(log, log_first, log_end, trace, &c);
    return c;
}

}  // namespace evidence
