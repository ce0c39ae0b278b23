#include "replay_compare.h"

#include <algorithm>
#include <cstdint>
#include <map>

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
std::vector<long> Align(const std::vector<std::string>& a, const std::vector<std::string>& b) {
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
    std::map<int, ThreadRole> replay_roles = ClassifyThreads(replay, 0, replay.size());
    std::map<ThreadRole, Lane> lanes;
    for (size_t i = log_first; i < log_end; ++i) {
        if (!log[i].restored) lanes[log_roles[log[i].tid]].log.push_back(i);
    }
    for (size_t i = 0; i < replay.size(); ++i) {
        if (PrioLevel(replay[i].prio) < lowest) continue;
        lanes[replay_roles[replay[i].tid]].replay.push_back(i);
        c.replay_lines++;
    }
    size_t first_missing = SIZE_MAX;
    for (auto& [role, lane] : lanes) {
        std::vector<std::string> a;
        std::vector<std::string> b;
        for (size_t i : lane.log) a.push_back(log[i].tag + '\x1f' + Normal(log[i].message));
        for (size_t i : lane.replay)
            b.push_back(replay[i].tag + '\x1f' + Normal(replay[i].message));
        std::vector<long> match = Align(a, b);
        c.total += a.size();
        long last_b = -1;
        for (size_t k = 0; k < a.size(); ++k) {
            if (match[k] >= 0) {
                c.matched++;
                last_b = match[k];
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
    }
    return c;
}

}  // namespace evidence
