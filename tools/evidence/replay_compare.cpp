#include "replay_compare.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

namespace evidence {
namespace {

int PrioLevel(char prio) {
    switch (prio) {
        case 'V':
            return 2;
        case 'D':
            return 3;
        case 'I':
            return 4;
        case 'W':
            return 5;
        case 'E':
            return 6;
        case 'F':
            return 7;
        default:
            return 0;
    }
}

// Trailing blanks of each line of a message differ between a console and a phone's logcat.
std::string Normal(const std::string& message) {
    std::string out;
    if (message.find_first_not_of(" \t\r\n") == std::string::npos) return out;
    size_t at = 0;
    while (true) {
        size_t nl = message.find('\n', at);
        std::string line = message.substr(at, nl == std::string::npos ? nl : nl - at);
        size_t e = line.find_last_not_of(" \t\r");
        line.resize(e == std::string::npos ? 0 : e + 1);
        out += line;
        if (nl == std::string::npos) break;
        out += '\n';
        at = nl + 1;
    }
    // A message that ends in a line break prints no empty line after it.
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Align's mark for a log line that is a part of a replay line (a message cut at the log's start).
constexpr long kInnerLine = -2;

struct Lane {
    std::vector<size_t> log;     // record indices
    std::vector<size_t> replay;  // record indices
};

ReplayLineRef Ref(const ModuleRecord& r, ThreadRole role) {
    ReplayLineRef ref;
    ref.line = r.source_line;
    ref.role = ThreadRoleName(role);
    std::string m = Normal(r.message);
    std::replace(m.begin(), m.end(), '\n', '|');
    ref.text = std::string(1, r.prio) + " " + r.tag + ": " + m;
    return ref;
}

// Matches a[i] with b[j] in order, as many as possible (a longest common subsequence): the common
// head and tail first, a table for what is left between, a greedy walk when that is too large.
// matched_b[i] is the index in b of a's line i, or -1.
// The lines are held texts (a start's lines are a few hundred texts repeated): comparing two is
// comparing two numbers, and a start of 576,000 lines holds no string per line.
std::vector<long> Align(const std::vector<LogText>& a, const std::vector<LogText>& b) {
    std::vector<long> match(a.size(), -1);
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) {
        match[head] = static_cast<long>(head);
        head++;
    }
    size_t ta = a.size();
    size_t tb = b.size();
    while (ta > head && tb > head && a[ta - 1] == b[tb - 1]) {
        match[ta - 1] = static_cast<long>(tb - 1);
        ta--;
        tb--;
    }
    size_t n = ta - head;
    size_t m = tb - head;
    if (n == 0 || m == 0) return match;
    if (n * m <= 16u * 1024u * 1024u && n < 65535 && m < 65535) {
        std::vector<uint16_t> t((n + 1) * (m + 1), 0);
        auto at = [&](size_t i, size_t j) -> uint16_t& { return t[i * (m + 1) + j]; };
        for (size_t i = n; i-- > 0;) {
            for (size_t j = m; j-- > 0;) {
                at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1
                                                      : std::max(at(i + 1, j), at(i, j + 1));
            }
        }
        size_t i = 0;
        size_t j = 0;
        while (i < n && j < m) {
            if (a[head + i] == b[head + j]) {
                match[head + i] = static_cast<long>(head + j);
                i++;
                j++;
            } else if (at(i + 1, j) >= at(i, j + 1)) {
                i++;
            } else {
                j++;
            }
        }
        return match;
    }
    size_t j = head;
    for (size_t i = head; i < ta && j < tb; ++i) {
        for (size_t k = j; k < tb; ++k) {
            if (a[i] == b[k]) {
                match[i] = static_cast<long>(k);
                j = k + 1;
                break;
            }
        }
    }
    return match;
}

// The host call's own line (an event callback's closing line): its place among the monitor's
// passes is what a replay must keep. Other host lines are not compared across threads: which of
// two threads logs first within one moment is the scheduler's choice.
bool IsHostCallLine(const std::string& message) {
    return message.compare(0, 26, "cs35l41_amp_common_event: ") == 0;
}

bool IsPassLine(const std::string& message) {
    return message.compare(0, 32, "cs35l41_rtlogger_data_analysis: ") == 0 ||
           message.compare(0, 32, "cs35l41_bdlogger_data_analysis: ") == 0;
}

// Where a line stands against one pass: before its first line, among its lines, after its last.
int Place(size_t at, size_t first, size_t last) {
    return at < first ? 0 : at <= last ? 1 : 2;
}

struct PassSpan {
    size_t log_first, log_last, replay_first, replay_last;
};

// The host calls' order across threads: each call stands before, within or after each health
// pass in the replay as it does in the log (a stop logged while a pass ran must not wait for the
// pass to publish). A call that does not is counted as not reproduced.
void CheckCallOrder(const std::vector<ModuleRecord>& log, const std::vector<ModuleRecord>& replay,
                    const std::vector<std::pair<size_t, size_t>>& calls,
                    std::vector<std::pair<size_t, size_t>> monitor, size_t first_missing,
                    ReplayComparison* c) {
    if (calls.empty() || monitor.empty()) return;
    std::sort(monitor.begin(), monitor.end());
    // A pass: the monitor's lines from its first one after the previous pass (a first pass's
    // lookups) to its last maxima line. The logger step comes before the maxima, so a logger line
    // after a maxima line begins the next pass.
    std::vector<PassSpan> passes;
    bool open = false;
    bool analysed = false;
    bool had_bd = false;
    PassSpan span{};
    for (const auto& [li, ri] : monitor) {
        bool pass_line = IsPassLine(log[li].message);
        bool rt = pass_line && log[li].message.compare(0, 10, "cs35l41_rt") == 0;
        if (open && analysed && (!pass_line || (rt && had_bd))) {
            passes.push_back(span);
            open = false;
        }
        if (!open) {
            span = {li, li, ri, ri};
            open = true;
            analysed = false;
            had_bd = false;
        }
        span.replay_first = std::min(span.replay_first, ri);
        if (pass_line) {
            span.log_last = li;
            span.replay_last = std::max(span.replay_last, ri);
            analysed = true;
            had_bd = had_bd || !rt;
        }
    }
    if (open && analysed) passes.push_back(span);
    for (const auto& [li, ri] : calls) {
        for (size_t k = 0; k < passes.size(); ++k) {
            const PassSpan& p = passes[k];
            if (Place(li, p.log_first, p.log_last) == Place(ri, p.replay_first, p.replay_last)) {
                continue;
            }
            c->matched--;
            if (li < first_missing) {
                first_missing = li;
                c->diverged = true;
                c->log_line = Ref(log[li], ThreadRole::kHost);
                c->replay_line = Ref(replay[ri], ThreadRole::kHost);
                static const char* const kWhere[] = {"before", "during", "after"};
                c->why = std::string("the host call is ") +
                         kWhere[Place(li, p.log_first, p.log_last)] + " health pass " +
                         std::to_string(k + 1) + " in the log, " +
                         kWhere[Place(ri, p.replay_first, p.replay_last)] + " it in the replay";
            }
            break;
        }
    }
}

}  // namespace

bool IsReplayModuleTag(const std::string& tag) {
    static const char* const kTags[] = {
            "audio_hw_35l41",
            "audio_hw_acoustic_shock",
            "audio_hw_acoustic_shock_api",
            "audio_hw_acoustic_shock_device",
            "audio_hw_cirrus_battery_throttle_api",
            "audio_hw_cirrus_battery_control",
            "audio_hw_cs35l41_power_monitor",
            "audio_hw_cs35l41_power_monitor_api",
    };
    for (const char* t : kTags) {
        if (tag == t) return true;
    }
    return false;
}

ReplayComparison CompareReplay(const std::vector<ModuleRecord>& log, size_t log_first,
                               size_t log_end, const std::vector<ModuleRecord>& replay) {
    ReplayComparison c;
    log_end = std::min(log_end, log.size());
    int lowest = 99;
    for (size_t i = log_first; i < log_end; ++i) lowest = std::min(lowest, PrioLevel(log[i].prio));
    // Lines the replay restored from chatty's counts were never in the log: not compared.
    std::map<int, ThreadRole> log_roles = ClassifyThreads(log, log_first, log_end);
    // The replay's threads are told apart by the lines the log could show: a monitor thread that
    // looks up DSP Booted again (a failed lookup closed the mixer) says so only in DEBUG lines,
    // and a log without them must not see that thread as bring-up in the replay alone.
    std::vector<ModuleRecord> shown;
    for (const ModuleRecord& r : replay) {
        if (PrioLevel(r.prio) >= lowest) shown.push_back(r);
    }
    std::map<int, ThreadRole> replay_roles = ClassifyThreads(shown, 0, shown.size());
    std::map<ThreadRole, Lane> lanes;
    // The copies the replay restored from chatty's counts take part in the alignment, so that the
    // replay's own copies of a repeated line are not taken for lines the log lacks, but they are
    // neither counted nor reported.
    for (size_t i = log_first; i < log_end; ++i) lanes[log_roles[log[i].tid]].log.push_back(i);
    for (size_t i = 0; i < replay.size(); ++i) {
        if (PrioLevel(replay[i].prio) < lowest) continue;
        lanes[replay_roles[replay[i].tid]].replay.push_back(i);
        c.replay_lines++;
    }
    size_t first_missing = SIZE_MAX;
    size_t first_extra = SIZE_MAX;
    std::vector<std::pair<size_t, size_t>> host_calls;  // (log, replay) of matched call lines
    std::vector<std::pair<size_t, size_t>> monitor;     // (log, replay) of the monitor's lines
    for (auto& [role, lane] : lanes) {
        std::vector<LogText> a;
        std::vector<LogText> b;
        a.reserve(lane.log.size());
        b.reserve(lane.replay.size());
        for (size_t i : lane.log) a.emplace_back(log[i].tag + '\x1f' + Normal(log[i].message));
        for (size_t i : lane.replay)
            b.emplace_back(replay[i].tag + '\x1f' + Normal(replay[i].message));
        std::vector<long> match = Align(a, b);
        std::vector<bool> replay_matched(b.size(), false);
        for (size_t k = 0; k < a.size(); ++k) {
            if (match[k] >= 0) replay_matched[static_cast<size_t>(match[k])] = true;
            if (!log[lane.log[k]].restored) c.total++;
        }
        // A log that begins inside a multi-line message shows its last lines as lines of their
        // own: each is reproduced when the replay logged that message.
        std::set<std::string> inner;
        for (size_t i : lane.replay) {
            std::string m = Normal(replay[i].message);
            for (size_t nl = m.find('\n'); nl != std::string::npos; nl = m.find('\n', nl + 1)) {
                size_t end = m.find('\n', nl + 1);
                inner.insert(replay[i].tag + '\x1f' +
                             m.substr(nl + 1, end == std::string::npos ? end : end - nl - 1));
            }
        }
        for (size_t k = 0; k < a.size() && match[k] < 0 && inner.count(a[k].str()); ++k) {
            match[k] = kInnerLine;
        }
        long last_b = -1;
        for (size_t k = 0; k < a.size(); ++k) {
            if (log[lane.log[k]].restored) {
                if (match[k] >= 0) last_b = match[k];
                continue;
            }
            if (match[k] == kInnerLine) {
                c.matched++;
                continue;
            }
            if (match[k] >= 0) {
                c.matched++;
                last_b = match[k];
                size_t li = lane.log[k];
                size_t ri = lane.replay[static_cast<size_t>(match[k])];
                if (role == ThreadRole::kHost && IsHostCallLine(log[li].message)) {
                    host_calls.emplace_back(li, ri);
                } else if (role == ThreadRole::kMonitor) {
                    monitor.emplace_back(li, ri);
                }
                continue;
            }
            // A log that ends inside a multi-line message keeps its first lines: reproduced
            // when the replay's next line on the thread begins with them.
            size_t next_b = static_cast<size_t>(last_b + 1);
            if (k + 1 == a.size() && lane.log[k] + 1 == log_end && next_b < b.size() &&
                b[next_b].compare(0, a[k].size() + 1, a[k] + '\n') == 0) {
                c.matched++;
                continue;
            }
            if (lane.log[k] >= first_missing) continue;
            first_missing = lane.log[k];
            c.diverged = true;
            c.log_line = Ref(log[lane.log[k]], role);
            size_t next = static_cast<size_t>(last_b + 1);
            c.replay_line = next < lane.replay.size() ? Ref(replay[lane.replay[next]], role)
                                                      : ReplayLineRef{0, ThreadRoleName(role), ""};
        }
        auto first_b = std::find(replay_matched.begin(), replay_matched.end(), true);
        auto end_b = std::find(replay_matched.rbegin(), replay_matched.rend(), true).base();
        for (auto it = first_b; it < end_b; ++it) {
            if (*it) continue;
            size_t ri = lane.replay[static_cast<size_t>(it - replay_matched.begin())];
            if (c.extra == 0 || ri < first_extra) {
                first_extra = ri;
                c.extra_line = Ref(replay[ri], role);
            }
            c.extra++;
        }
    }
    CheckCallOrder(log, replay, host_calls, monitor, first_missing, &c);
    return c;
}

}  // namespace evidence
