// One logcat line in the layouts `logcat -v` prints that name the tag and the process:
// threadtime, time, brief, process and long (its header line; the message follows on lines of its
// own), with the modifiers year, uid, usec, nsec, zone, epoch, monotonic and color (its escapes are
// taken off). printable, descriptive and UTC change no field the reader uses. The thread layout
// prints no tag and the tag layout no pid, raw neither: RefusedLayout says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace evidence {

enum class Layout { kNone, kThreadtime, kTime, kBrief, kProcess, kLong };

struct LogcatLine {
    Layout layout = Layout::kNone;
    bool has_year = false;
    bool has_uid = false;
    int fraction_digits = 0;  // 3 (ms), 6 (-v usec), 9 (-v nsec); 0 when there is no time
    bool epoch = false;
    bool monotonic = false;  // -v monotonic: seconds since the phone's boot
    bool color = false;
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

// A number that differs between lines of different LayoutName()s.
int LayoutKey(const LogcatLine& line);

// For a line that is no logcat line of a layout read here: the reason when it has the shape of a
// layout that cannot be read (-v thread, -v tag), else null.
const char* RefusedLayout(std::string_view line);

// A buffer separator ("--------- beginning of main" or "--------- switch to ...").
bool IsBufferSeparator(std::string_view line);

}  // namespace evidence
