#include "replay_threads.h"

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

std::map<int, ThreadRole> ClassifyThreads(const std::vector<ModuleRecord>& records, size_t first,
                                          size_t end) {
    std::map<int, ThreadRole> roles;
    for (size_t i = first; i < end && i < records.size(); ++i) {
        const ModuleRecord& r = records[i];
        auto found = roles.find(r.tid);
        if (found == roles.end()) found = roles.emplace(r.tid, ThreadRole::kHost).first;
        if (found->second != ThreadRole::kHost) continue;
        if (IsBringUpLine(r.message)) {
            found->second = ThreadRole::kBringUp;
        } else if (IsMonitorLine(r.message)) {
            found->second = ThreadRole::kMonitor;
        }
    }
    return roles;
}

}  // namespace evidence
