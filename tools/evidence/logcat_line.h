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

// The clock of a log whose dates have no year (threadtime's MM-DD): each line's time as a count
// that goes on across New Year and across 02-29, where the naive reading (every line in 1970)
// jumps back a year or a day. A date that falls more than half a year behind the line before is
// the next year's; a year is taken as a leap year once 02-29 appears in it. One per source.
class YearlessClock {
  public:
    // l.t_ms, or for a year-less date the same time in the log's continuous count.
    double Time(const LogcatLine& l);

  private:
    int64_t years_ = 0;      // New Years passed since the first line
    int64_t leap_days_ = 0;  // 02-29s in the years passed
    bool leap_ = false;      // 02-29 seen in the current year
    int last_day_ = -1;      // day of the year (0 ... 364, 02-29 as 03-01) of the last line
};

// A buffer separator ("--------- beginning of main" or "--------- switch to ...").
bool IsBufferSeparator(std::string_view line);

}  // namespace evidence
