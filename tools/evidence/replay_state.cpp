#include "replay_state.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "controls/controls.h"
#include "replay_state_parts.h"
#include "replay_text.h"
#include "replay_writer_parts.h"

namespace evidence {
namespace replay_state {

std::string LineText(const ModuleRecord& r) {
    std::string m = r.message;
    std::replace(m.begin(), m.end(), '\n', '|');
    return std::string(1, r.prio) + " " + r.tag + ": " + m;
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

}  // namespace replay_state

namespace {

using Kind = StateKind;
using replay_state::Diverge;
using replay_state::LineText;
using What = StateEvent::What;

const char kBatteryTag[] = "audio_hw_cirrus_battery_control";
const char kLimitRead[] = "GetCurrentLimit: current limit value {}";
const char kLimitControl[] = "Boost Peak Current Limit";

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
        case Kind::kEventFree:
            return "event-client free";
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
        if (tail.empty()) return false;
        if (name == tail ||
            (name.size() > tail.size() &&
             name.compare(name.size() - tail.size() - 1, tail.size() + 1, " " + tail) == 0)) {
            return true;
        }
        // ALSA keeps 43 characters of a name: a later amplifier's prefix cuts the start of the
        // word ("R DSP1 Protection 400a4 ABLE_FULL_US_BYPASS").
        constexpr size_t kLongestName = 43;
        size_t blank = name.rfind(' ');
        if (name.size() != kLongestName || blank == std::string::npos) return false;
        size_t cut = name.size() - blank - 1;
        return cut > 0 && cut < tail.size() &&
               tail.compare(tail.size() - cut, cut, name, blank + 1, cut) == 0;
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

// The calibration check confirms only an amplifier whose playback went through the DSP: an
// input whose switch from bypass failed is one of those the check reported and did not confirm.
// Without such a report the log cannot tell which input failed. One bring-up's reports: those on
// its thread up to its closing line.
class AmpModeTargets {
  public:
    AmpModeTargets(const std::vector<ModuleRecord>& log, size_t first, size_t end) {
        std::map<int, int> bringup;  // tid -> bring-ups it closed so far
        for (size_t i = first; i < end; ++i) {
            const ModuleRecord& r = log[i];
            int& n = bringup[r.tid];
            std::vector<std::string> f;
            if (StartsWith(r.message, "fail to set amp_mode ret = ")) {
                segment_[i] = n;
            } else if (StartsWith(r.message, "cs35l41_apply_calibration_thread: ret: ")) {
                n++;
            } else if (MatchPattern(r.message,
                                    "cs35l41_apply_calibration_data: {} speaker amp --> {}", &f)) {
                int amp = ReplayAmpOfPosition(f[0]);
                if (amp < 0) continue;
                Reports& reports = reports_[{r.tid, n}];
                reports.checked.insert(amp);
                if (f[1] == "Apply calibration successfully" ||
                    f[1] == "Use default calibration data") {
                    reports.confirmed.insert(amp);
                }
            }
        }
    }

    Target For(const ModuleRecord& r, size_t i) const {
        Target t;
        auto seg = segment_.find(i);
        auto it = seg == segment_.end() ? reports_.end() : reports_.find({r.tid, seg->second});
        if (it != reports_.end()) {
            for (int a : it->second.checked) {
                if (!it->second.confirmed.count(a)) {
                    t.names.push_back(replay::ModuleControl(a, CTL_PCM_SOURCE));
                }
            }
        }
        if (t.names.empty()) t.tail = "PCM Source";
        return t;
    }

  private:
    struct Reports {
        std::set<int> checked;
        std::set<int> confirmed;
    };
    std::map<size_t, int> segment_;  // an amp-mode line's record -> its thread's bring-up
    std::map<std::pair<int, int>, Reports> reports_;
};

std::vector<LogFact> LogFacts(const std::vector<ModuleRecord>& log, size_t first, size_t end) {
    std::vector<LogFact> facts;
    const AmpModeTargets amp_mode(log, first, end);
    for (size_t i = first; i < end; ++i) {
        const ModuleRecord& r = log[i];
        if (r.restored) continue;
        const std::string& m = r.message;
        std::vector<std::string> f;
        long long v = 0;
        auto add = [&](StateKind k, Target t) { facts.push_back({k, std::move(t), i}); };
        if (MatchPattern(m,
                         "cs35l41_load_controls: Failed to get ctl from {}, retry_mixer_count:{}",
                         &f) ||
            (MatchPattern(m, "{}: mixer control not found: {}", &f) &&
             (f.erase(f.begin()), true))) {
            add(StateKind::kLookup, Target{{f[0]}, "", -1});
        } else if (MatchPattern(m, "{}: ret: {}, failed to set value {}(hex) to {}", &f)) {
            // A short name (no blank) is the firmware control's tail; -22 is a write through a
            // control never found, which its failed lookup shows.
            bool short_name = f[3].find(' ') == std::string::npos;
            if (short_name && f[1] == "-22") continue;
            add(StateKind::kWrite, short_name ? Target{{}, f[3], -1} : Target{{f[3]}, "", -1});
        } else if (MatchPattern(m, "{}: ret: {}, count: {}, failed to get a value {}(hex) from {}",
                                &f)) {
            bool short_name = f[4].find(' ') == std::string::npos;
            if (short_name && f[1] == "-22") continue;
            add(StateKind::kRead, short_name ? Target{{}, f[4], -1} : Target{{f[4]}, "", -1});
        } else if (MatchPattern(m, "{}: Failed to set value for {}: {}", &f) &&
                   ParseLong(f[2], &v)) {
            add(StateKind::kWrite, Target{{f[1]}, "", -1});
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
            add(StateKind::kLookup, told ? Target{{std::string(kPrefixes[amp & 3]) +
                                                   "DSP1 Protection cd SPK_OUTPUT_POWER"},
                                                  "",
                                                  -1}
                                         : Target{{}, "SPK_OUTPUT_POWER", -1});
        } else if (MatchPattern(m, "{}: Failed to free {} event", &f) &&
                   (f[1] == "usecase" || f[1] == "common")) {
            add(StateKind::kEventFree, Target{{f[1]}, "", -1});
        } else if (m == "GetCurrentLimit: Failed to get ctl value") {
            add(StateKind::kRead, Target{{"Boost Peak Current Limit"}, "", -1});
        } else if (MatchPattern(m, "fail to set amp_mode ret = {}", &f)) {
            add(StateKind::kWrite, amp_mode.For(r, i));
        } else if (MatchPattern(m, "{}: {} - Failed to open PCM (card: {}, device: {})", &f) &&
                   ParseLong(f[3], &v)) {
            add(StateKind::kPcmOpen, Target{{}, "", static_cast<int>(v)});
        } else if ((MatchPattern(m, "{}: Failed to start pcm RX device: {}, error = {}", &f) ||
                    MatchPattern(m, "{}: Failed to start pcm TX device: {}, error = {}", &f)) &&
                   ParseLong(f[1], &v)) {
            add(StateKind::kPcmStart, Target{{}, "", static_cast<int>(v)});
        } else if (MatchPattern(m, "{}, failed to {} {}", &f) &&
                   f[0].find_first_of(" :") == std::string::npos &&
                   (f[1] == "apply" || f[1] == "reset" || f[1] == "set")) {
            std::string path = f[2];
            if (path.size() > 5 && path.compare(path.size() - 5, 5, " path") == 0) {
                path.resize(path.size() - 5);
            }
            add(StateKind::kRoute, Target{{path}, "", -1});
        }
    }
    return facts;
}

std::string FailureText(const StateEvent& f) {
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

// Reads one command's fault, if it injects or clears one. `on-log ... CMD` runs CMD later, at a
// line of the log: *deferred is set.
bool FaultOf(std::vector<std::string> w, StateEvent* out, bool* clear, bool* deferred) {
    *deferred = !w.empty() && w[0] == "on-log";
    if (*deferred) {
        size_t skip = w.size() > 1 && w[1] == "prefix" ? 4 : 3;
        if (w.size() <= skip) return false;
        w.erase(w.begin(), w.begin() + static_cast<long>(skip));
    }
    if (w.size() < 2) return false;
    if (w[0] == "card" && w[1] == "fail" && w.size() >= 5) {
        out->kind = w[3] == "read" ? Kind::kRead : Kind::kWrite;
        out->name = w[2];
        *clear = w[4] == "off";
        return w[3] == "read" || w[3] == "write";
    }
    if (w[0] == "card" && w[1] == "remove" && w.size() >= 3) {
        out->kind = Kind::kLookup;
        out->name = w[2];
        *clear = false;
        return true;
    }
    if (w[0] == "card" && w[1] == "late" && w.size() >= 4) {
        out->kind = Kind::kLookup;
        out->name = w[2];
        *clear = w[3] == "0";
        return true;
    }
    if (w[0] == "card" && w[1] == "pcm" && w.size() >= 4) {
        long long d = 0;
        if (!ParseLong(w[2], &d)) return false;
        out->device = static_cast<int>(d);
        out->kind = w[3] == "start-fail" ? Kind::kPcmStart : Kind::kPcmOpen;
        *clear = w[3] != "start-fail" && w[3] != "open-fail" && w[3] != "not-ready";
        return true;
    }
    if (w[0] == "host" && w[1] == "route-fail" && w.size() >= 4) {
        out->kind = Kind::kRoute;
        out->name = w[2];
        *clear = w[3] == "off";
        return true;
    }
    if (w[0] == "host" && w[1] == "event-client-free-fail" && w.size() >= 4) {
        out->kind = Kind::kEventFree;
        out->name = w[2];
        *clear = w[3] == "off";
        return true;
    }
    if (w[0] == "card" && w[1] == "mixer-open-fail") {
        out->kind = Kind::kMixerOpen;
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
            size_t from = word == std::string::npos ? 0 : word + 1;
            std::string before = text.substr(from, at - 1 - from);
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

// The run's failures by what failed and on which control, path or device, each list in trace
// order, with how many of it the log's facts took.
struct Failures {
    struct List {
        std::vector<const StateEvent*> events;
        size_t used = 0;
    };
    std::map<std::pair<Kind, std::string>, List> by;

    static std::string Key(const StateEvent& e) {
        return e.kind == Kind::kPcmOpen || e.kind == Kind::kPcmStart
                       ? "#" + std::to_string(e.device)
               : e.kind == Kind::kMixerOpen ? std::string()
                                            : e.name;
    }

    // The earliest failure not yet taken that fits the fact, taken; null when none.
    const StateEvent* Take(const LogFact& fact) {
        List* best = nullptr;
        auto consider = [&](List& l) {
            if (l.used < l.events.size() &&
                (!best || l.events[l.used]->line < best->events[best->used]->line)) {
                best = &l;
            }
        };
        if (fact.target.device >= 0) {
            auto it = by.find({fact.kind, "#" + std::to_string(fact.target.device)});
            if (it != by.end()) consider(it->second);
        } else if (fact.target.tail.empty()) {
            for (const std::string& name : fact.target.names) {
                auto it = by.find({fact.kind, name});
                if (it != by.end()) consider(it->second);
            }
        } else {
            for (auto& [key, l] : by) {
                if (key.first == fact.kind && fact.target.Fits(key.second, -1)) consider(l);
            }
        }
        return best ? best->events[best->used++] : nullptr;
    }

    // The earliest failure of that kind not yet taken (what the run did instead).
    const StateEvent* Other(Kind kind) const {
        const StateEvent* best = nullptr;
        for (const auto& [key, l] : by) {
            if (key.first != kind || l.used >= l.events.size()) continue;
            if (!best || l.events[l.used]->line < best->line) best = l.events[l.used];
        }
        return best;
    }

    // The first failure of `key` at a trace line in [from, until).
    const StateEvent* Within(Kind kind, const std::string& key, uint64_t from,
                             uint64_t until) const {
        auto it = by.find({kind, key});
        if (it == by.end()) return nullptr;
        const auto& events = it->second.events;
        auto at =
                std::lower_bound(events.begin(), events.end(), from,
                                 [](const StateEvent* e, uint64_t line) { return e->line < line; });
        return at != events.end() && (*at)->line < until ? *at : nullptr;
    }
};

// Every limit the replay's run wrote to the first amplifier's control, the one that is read
// back, is the limit the log shows read next: a value the log never shows is one the phone did
// not have.
void CompareLimits(const std::vector<ModuleRecord>& log, size_t first, size_t end,
                   const std::vector<StateEvent>& run, StateComparison* c) {
    std::vector<std::pair<size_t, std::string>> shown;  // (record, value)
    for (size_t i = first; i < end; ++i) {
        std::vector<std::string> f;
        if (!log[i].restored && log[i].tag == kBatteryTag &&
            MatchPattern(log[i].message, kLimitRead, &f)) {
            shown.emplace_back(i, f[0]);
        }
    }
    c->facts += shown.size();
    size_t read = 0;
    std::vector<const StateEvent*> written;  // since the last read
    bool wrong = false;
    for (size_t i = 0; i < run.size() && read < shown.size(); ++i) {
        if (run[i].what == What::kLimitWrite) {
            written.push_back(&run[i]);
            continue;
        }
        if (run[i].what != What::kLimitRead) continue;
        const auto& [record, value] = shown[read++];
        for (const StateEvent* w : written) {
            if (SameLimit(value, w->name)) continue;
            wrong = true;
            Diverge(c, log[record].source_line,
                    LineText(log[record]) + " (the limit read back is " + value + " A)", w->line,
                    "the replay wrote " + w->name + " to \"" + kLimitControl +
                            "\" before that read");
            break;
        }
        written.clear();
    }
    c->reproduced += wrong ? shown.size() - 1 : shown.size();
}

}  // namespace

bool StateEventOf(const sim::trace::Event& e, uint64_t line, StateEvent* out) {
    *out = StateEvent();
    out->line = line;
    out->ret = e.Int("ret");
    out->name = e.Str("name");
    out->device = static_cast<int>(e.Int("device", -1));
    if (e.ev == "cmd") {
        bool clear = false;
        bool deferred = false;
        if (!FaultOf(Words(e.Str("text")), out, &clear, &deferred)) return false;
        // A clearing that waits for a line takes effect at a moment the trace does not mark:
        // the fault counts as injected until the end.
        if (clear && deferred) return false;
        out->what = clear ? What::kClear : What::kInject;
        out->scenario_line = static_cast<uint64_t>(e.Int("line"));
        out->text = e.Str("text");
        return true;
    }
    if (e.ev == "prop.set") {
        out->what = What::kProperty;
        out->text = e.Str("value");
        return true;
    }
    if (e.ev == "ctl.set" && out->ret == 0 && out->name == kLimitControl) {
        out->what = What::kLimitWrite;
        out->name = e.Str("value");
        return true;
    }
    if (e.ev == "log") {
        std::vector<std::string> f;
        if (e.Str("tag") != kBatteryTag || !MatchPattern(e.Str("msg"), kLimitRead, &f)) {
            return false;
        }
        out->what = What::kLimitRead;
        out->name = f[0];
        return true;
    }
    out->what = What::kFailure;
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
    } else if (e.ev == "host.free" && out->ret != 0) {
        out->kind = Kind::kEventFree;
        out->name = e.Str("kind");
    } else {
        return false;
    }
    return true;
}

void StateEvents::Add(const sim::trace::Event& e, uint64_t line) {
    StateEvent s;
    if (!StateEventOf(e, line, &s)) return;
    if (s.what == What::kProperty) {
        auto [at, added] = properties_.emplace(s.name, s.text);
        if (!added && at->second == s.text) return;
        at->second = s.text;
    }
    events_.push_back(std::move(s));
}

StateComparison CompareReplayState(const std::vector<ModuleRecord>& log, size_t log_first,
                                   size_t log_end, const std::vector<StateEvent>& run,
                                   const std::vector<StartBounds>& starts) {
    StateComparison c;
    log_end = std::min(log_end, log.size());
    std::vector<LogFact> facts = LogFacts(log, log_first, log_end);
    Failures failures;
    for (const StateEvent& e : run) {
        if (e.what == What::kFailure) failures.by[{e.kind, Failures::Key(e)}].events.push_back(&e);
    }

    // Each failure the log shows, by its control, path or device, is one the run had.
    c.facts += facts.size();
    for (const LogFact& fact : facts) {
        if (failures.Take(fact)) {
            c.reproduced++;
            continue;
        }
        if (c.diverged) continue;
        const StateEvent* other = failures.Other(fact.kind);
        const ModuleRecord& r = log[fact.record];
        Diverge(&c, r.source_line,
                LineText(r) + " (a failed " + KindText(fact.kind) + " of " + fact.target.Text() +
                        ")",
                other ? other->line : 0,
                other ? FailureText(*other) + ", not that one"
                      : std::string("no failed ") + KindText(fact.kind) + " of " +
                                fact.target.Text() + " in the replay's run");
    }

    // Each fault the replay injected fired before it was cleared, on a control, path or device a
    // line of the log names.
    std::map<std::pair<Kind, std::string>, bool> named;
    auto names = [&](const StateEvent& in) {
        std::string key = Failures::Key(in);
        auto known = named.find({in.kind, key});
        if (known != named.end()) return known->second;
        bool is = false;
        for (const LogFact& fact : facts) {
            is = is || (fact.kind == in.kind && fact.target.Fits(in.name, in.device));
        }
        // A control or path a line names; an event client only by its failed free's line.
        for (size_t i = log_first;
             i < log_end && !is && in.device < 0 && in.kind != Kind::kEventFree; ++i) {
            is = !log[i].restored && Names(log[i].message, in.name);
        }
        named[{in.kind, key}] = is;
        return is;
    };
    for (size_t i = 0; i < run.size(); ++i) {
        const StateEvent& in = run[i];
        if (in.what != What::kInject) continue;
        c.injected++;
        if (c.diverged) continue;
        std::string key = Failures::Key(in);
        uint64_t until = UINT64_MAX;
        for (size_t j = i + 1; j < run.size(); ++j) {
            if (run[j].what == What::kClear && run[j].kind == in.kind &&
                Failures::Key(run[j]) == key) {
                until = run[j].line;
                break;
            }
        }
        std::string where =
                "scenario line " + std::to_string(in.scenario_line) + ": " + in.text + " (injected";
        const StateEvent* fired = failures.Within(in.kind, key, in.line, until);
        if (!fired) {
            Diverge(&c, 0, "nothing in the log the fault would explain", in.line,
                    where + "; it never fired)");
        } else if (in.kind != Kind::kMixerOpen && !names(in)) {
            Diverge(&c, 0,
                    "no line of the log names " +
                            (in.device >= 0 ? "PCM device " + std::to_string(in.device)
                                            : "\"" + in.name + "\""),
                    fired->line, where + "; it fired: " + FailureText(*fired) + ")");
        }
    }
    CompareLimits(log, log_first, log_end, run, &c);
    replay_state::CompareProperties(log, log_first, log_end, starts, run, &c);
    return c;
}

}  // namespace evidence
