// One logcat line in any of the layouts a user captures: threadtime (with -v year, uid, usec,
// nsec, zone or epoch), time and brief. -v printable changes only the message's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace evidence {

enum class Layout { kNone, kThreadtime, kTime, kBrief };

struct LogcatLine {
    Layout layout = Layout::kNone;
    bool has_year = false;
    bool has_uid = false;
    int fraction_digits = 0;  // 3 (ms), 6 (-v usec), 9 (-v nsec); 0 when there is no time
    bool epoch = false;
    std::string_view stamp;  // date and time as printed, empty for brief
    double t_ms = 0;         // see run_model.h; 0 for brief
    int pid = 0;
    int tid = 0;  // the pid when the layout has no tid
    char prio = '?';
    std::string_view tag;
    std::string_view message;
};

// Parses one line; false when it is not a logcat line (a separator, a bugreport header, a
// continuation of something else).
bool ParseLogcatLine(std::string_view line, LogcatLine* out);

// "threadtime", "threadtime year uid usec", "time", "brief", ...
std::string LayoutName(const LogcatLine& line);

// A buffer separator ("--------- beginning of main" or "--------- switch to ...").
bool IsBufferSeparator(std::string_view line);

}  // namespace evidence
