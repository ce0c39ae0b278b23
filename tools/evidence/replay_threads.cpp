#include "replay_threads.h"

#include <algorithm>

#include "module_formats.h"
#include "replay_text.h"

namespace evidence {

const char* ThreadRoleName(ThreadRole role) {
    switch (role) {
        case ThreadRole::kBringUp:
            return "bring-up";
        case ThreadRole::kMonitor:
            return "monitor";
        case ThreadRole::kHost:
            break;
    }
    // Outside the switch, so a value that matches no case also yields "host".
    return "host";
}

bool IsBringUpLine(const std::string& message) {
    static const char* const kPrefixes[] = {
            "cs35l41_dump_calibration_data:",
            "cs35l41_load_protection_firmware",
            "cs35l41_apply_calibration_data",
            "cs35l41_apply_calibration_thread:",
            "cs35l41_get_speaker_cal_data_from_file_path:",
            "cs35l41_set_calibration_data_from_file:",
            "Failed to get DSP Booted mixer contorls",
            "fail to set amp_mode ret = ",
    };
    for (const char* p : kPrefixes) {
        if (StartsWith(message, p)) return true;
    }
    return false;
}

bool IsMonitorLine(const std::string& message) {
    static const char* const kPrefixes[] = {
            "cs35l41_rtlogger_data_analysis:",
            "cs35l41_bdlogger_data_analysis:",
            "cs35l41_monitor_thread:",
            "cs35l41_dump_debug_info:",
    };
    for (const char* p : kPrefixes) {
        if (StartsWith(message, p)) return true;
    }
    return false;
}

namespace {

// A lookup of one of the speaker loggers' controls: only the monitor thread reads them.
bool MonitorControl(const std::string& message) {
    // Both a lookup prefix and a control name must match; other lookups stay undecided because
    // several threads make them.
    static const char* const kLookups[] = {"control name = [",
                                           "cs35l41_load_controls: Failed to get ctl from "};
    static const char* const kControls[] = {"RTLOG_", "BDLOG_", "HALO_HEARTBEAT", "CSPL_"};
    for (const char* l : kLookups) {
        if (!StartsWith(message, l)) continue;
        for (const char* c : kControls) {
            // Searched anywhere in the line, since an amplifier prefix and "DSP1 Protection cd "
            // can stand before the name.
            if (message.find(c) != std::string::npos) return true;
        }
    }
    return false;
}

// A lookup of an amplifier's "DSP Booted": only bring-up reads it, first of all.
bool BringUpControl(const std::string& message) {
    return (StartsWith(message, "control name = [") ||
            StartsWith(message, "cs35l41_load_controls: Failed to get ctl from ")) &&
           message.find("DSP Booted") != std::string::npos;
}

// The role a line tells by itself; false when more than one thread logs it.
bool KnownRole(const ModuleRecord& r, ThreadRole* role) {
    if (BringUpControl(r.message)) {
        *role = ThreadRole::kBringUp;
        return true;
    }
    if (MonitorControl(r.message)) {
        *role = ThreadRole::kMonitor;
        return true;
    }
    if (IsBringUpLine(r.message)) {
        *role = ThreadRole::kBringUp;
        return true;
    }
    if (IsMonitorLine(r.message)) {
        *role = ThreadRole::kMonitor;
        return true;
    }
    FormatMatch match;
    if (!MatchModuleFormat(r.tag, r.prio, r.message, &match)) return false;
    const std::string file = ModuleFormats()[static_cast<size_t>(match.format)].file;
    if (StartsWith(file, "calibration/")) {
        *role = ThreadRole::kBringUp;
    } else if (StartsWith(file, "monitor/")) {
        *role = ThreadRole::kMonitor;
    } else if (StartsWith(file, "module/") || StartsWith(file, "extensions/")) {
        *role = ThreadRole::kHost;
    } else {
        return false;  // controls/ and features/: bring-up and the host both log them
    }
    return true;
}

}  // namespace

std::vector<ThreadRole> PlaceLines(const std::vector<ModuleRecord>& records, size_t* unplaced) {
    return PlaceLines(records, 0, records.size(), unplaced);
}

std::vector<ThreadRole> PlaceLines(const std::vector<ModuleRecord>& all, size_t first, size_t end,
                                   size_t* unplaced) {
    end = std::min(end, all.size());
    first = std::min(first, end);
    const ModuleRecord* records = all.data() + first;
    const size_t n = end - first;
    std::vector<ThreadRole> roles(n, ThreadRole::kHost);
    std::vector<bool> known(n, false);
    for (size_t i = 0; i < n; ++i) {
        ThreadRole role;
        if (KnownRole(records[i], &role)) {
            roles[i] = role;
            known[i] = true;
        }
    }
    // Backwards: a shared line takes the next known line's role, the last ones the one before.
    // The monitor thread logs no shared line but its controls' lookups (known by themselves): a
    // shared line before a monitor line was logged on the way of the thread before it (an event
    // that changes the rotation, say, while a pass runs).
    bool have_next = false;
    ThreadRole next = ThreadRole::kHost;
    for (size_t i = n; i-- > 0;) {
        if (known[i]) {
            next = roles[i];
            have_next = true;
        } else if (have_next) {
            roles[i] = next;
        }
    }
    // Such a line takes the next known line of another thread than the monitor, or else the
    // one before it.
    bool have_other = false;
    ThreadRole other = ThreadRole::kHost;
    std::vector<bool> to_previous(n, false);
    for (size_t i = n; i-- > 0;) {
        if (known[i]) {
            if (roles[i] != ThreadRole::kMonitor) {
                other = roles[i];
                have_other = true;
            }
        } else if (roles[i] == ThreadRole::kMonitor) {
            if (have_other) {
                roles[i] = other;
            } else {
                to_previous[i] = true;
            }
        }
    }
    bool have_prev = false;
    ThreadRole prev = ThreadRole::kHost;
    for (size_t i = 0; i < n; ++i) {
        if (known[i] && roles[i] != ThreadRole::kMonitor) {
            prev = roles[i];
            have_prev = true;
        } else if (to_previous[i]) {
            roles[i] = have_prev ? prev : ThreadRole::kHost;
        }
    }
    // After the last known line: the role of the line before.
    size_t none = 0;
    size_t last_known = n;
    for (size_t i = n; i-- > 0;) {
        if (known[i]) {
            last_known = i;
            break;
        }
    }
    for (size_t i = last_known == n ? 0 : last_known + 1; i < n; ++i) {
        if (last_known == n) {
            none++;
        } else {
            roles[i] = roles[last_known];
        }
    }
    if (unplaced) *unplaced = none;
    return roles;
}

std::map<int, ThreadRole> ClassifyThreads(const std::vector<ModuleRecord>& records, size_t first,
                                          size_t end) {
    // A monitor thread looks "DSP Booted" up too, before its own controls, when a failed lookup
    // had freed the shared ones: that lookup tells bring-up only of a thread that shows nothing
    // else. A first pass's control lookups come before its own lines: a log cut right after them
    // still shows the monitor thread.
    struct Seen {
        bool bringup = false;
        bool monitor = false;
        bool dsp_booted = false;
    };
    std::map<int, Seen> seen;
    for (size_t i = first; i < end && i < records.size(); ++i) {
        const ModuleRecord& r = records[i];
        Seen& s = seen[r.tid];
        if (s.bringup) continue;
        if (IsBringUpLine(r.message)) {
            s.bringup = true;
        } else if (!s.monitor && (IsMonitorLine(r.message) || MonitorControl(r.message))) {
            s.monitor = true;
        } else if (!s.dsp_booted && BringUpControl(r.message)) {
            s.dsp_booted = true;
        }
    }
    std::map<int, ThreadRole> roles;
    for (const auto& [tid, s] : seen) {
        roles[tid] = s.bringup      ? ThreadRole::kBringUp
                     : s.monitor    ? ThreadRole::kMonitor
                     : s.dsp_booted ? ThreadRole::kBringUp
                                    : ThreadRole::kHost;
    }
    return roles;
}

}  // namespace evidence
