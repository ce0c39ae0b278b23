/*
 * Rewrites a log held as text into other forms, and reads such a text into the run model. The
 * functions that change a log split it into lines, parse them with the evidence code's own line
 * parser and join the result again. Lines that do not parse stay as they are in the chatty and
 * thread-id variants, while merging two logs leaves them out. Line numbers from LinesStartingWith
 * come from the same splitting, so they can be passed to ChattyExpire for the same text.
 */
#include "support/phone_log_variants.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "evidence/log_reader.h"
#include "evidence/logcat_line.h"

namespace spk {
namespace {

std::vector<std::string> Lines(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Ends each line with a newline, so a log whose last line had none gains one.
std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

bool Parse(const std::string& line, evidence::LogcatLine* l) {
    return evidence::ParseLogcatLine(line, l);
}

// "MM-DD HH:MM:SS.mmm" of a time in the model's milliseconds (a year-less layout reads as 1970).
std::string Stamp(double t_ms) {
    // Rounds once and takes both the seconds and the milliseconds from that integer: 1999.6
    // becomes 2000 and prints as 01-01 00:00:02.000. Rounding the fraction alone could give 1000
    // milliseconds.
    long long ms = std::llround(t_ms);
    time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm tm;
    // UTC, so that the result does not depend on the time zone of the machine.
    gmtime_r(&seconds, &tm);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%02d-%02d %02d:%02d:%02d.%03lld", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
    return buf;
}

std::string Threadtime(const std::string& stamp, int pid, int tid, char prio,
                       const std::string& tag, const std::string& message) {
    char head[48];
    std::snprintf(head, sizeof(head), " %5d %5d %c ", pid, tid, prio);
    return stamp + head + tag + ": " + message;
}

}  // namespace

std::string ChattyLine(const std::string& stamp, int pid, int tid, bool identical, size_t count) {
    // The two spaces pad the tag to eight characters, as logcat's threadtime layout does with
    // short tags.
    return Threadtime(stamp, pid, tid, 'I', "chatty  ",
                      "uid=1041(audioserver) /vendor/bin/hw/android.hardware.audio.service " +
                              std::string(identical ? "identical " : "expire ") +
                              std::to_string(count) + " lines");
}

std::string ChattyIdentical(const std::string& log) {
    std::vector<std::string> in = Lines(log);
    std::vector<std::string> out;
    // The time is left out of the comparison, since repeats of a line come at different times. A
    // line that does not parse equals nothing, so it forms a run of one and is kept.
    auto same = [&](size_t a, size_t b) {
        evidence::LogcatLine x, y;
        return Parse(in[a], &x) && Parse(in[b], &y) && x.pid == y.pid && x.tid == y.tid &&
               x.prio == y.prio && x.tag == y.tag && x.message == y.message;
    };
    for (size_t i = 0; i < in.size();) {
        size_t run = 1;
        while (i + run < in.size() && same(i, i + run)) run++;
        // Two equal lines have nothing between the first and the last, so they stay. A run of ten
        // becomes the first line, "identical 8 lines" with the last line's time, and the last
        // line.
        if (run < 3) {
            out.push_back(in[i++]);
            continue;
        }
        evidence::LogcatLine last;
        Parse(in[i + run - 1], &last);
        out.push_back(in[i]);
        out.push_back(ChattyLine(std::string(last.stamp), last.pid, last.tid, true, run - 2));
        out.push_back(in[i + run - 1]);
        i += run;
    }
    return Join(out);
}

std::string ChattyExpire(const std::string& log, size_t first, size_t last) {
    std::vector<std::string> in = Lines(log);
    std::vector<std::string> out;
    evidence::LogcatLine head;
    // With no thread to go by, the log is returned unchanged.
    if (first >= in.size() || !Parse(in[first], &head)) return log;
    size_t chatty = 0;
    size_t count = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        evidence::LogcatLine l;
        bool same = Parse(in[i], &l) && l.pid == head.pid && l.tid == head.tid;
        if (i < first || i > last || !same) {
            out.push_back(in[i]);
            continue;
        }
        if (i == first) {
            chatty = out.size();
            out.emplace_back();
        }
        count++;
    }
    out[chatty] = ChattyLine(std::string(head.stamp), head.pid, head.tid, false, count);
    return Join(out);
}

std::vector<size_t> LinesStartingWith(const std::string& log, int pid, const std::string& prefix) {
    std::vector<std::string> in = Lines(log);
    std::vector<size_t> out;
    for (size_t i = 0; i < in.size(); ++i) {
        evidence::LogcatLine l;
        // The comparison also fails for a message shorter than the prefix.
        if (Parse(in[i], &l) && l.pid == pid && l.message.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(i);
        }
    }
    return out;
}

std::string WithoutThreadIds(const std::string& log, bool brief) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(log)) {
        evidence::LogcatLine l;
        if (!Parse(line, &l)) {
            out.push_back(line);
            continue;
        }
        char pid[16];
        std::snprintf(pid, sizeof(pid), "(%5d)", l.pid);
        std::string tail = std::string(1, l.prio) + "/" + std::string(l.tag) + pid + ": " +
                           std::string(l.message);
        out.push_back(brief ? tail : std::string(l.stamp) + " " + tail);
    }
    return Join(out);
}

std::string MergeProcesses(const std::string& a, const std::string& b, size_t overlap) {
    struct Timed {
        double t;
        size_t order;
        std::string line;
    };
    std::vector<Timed> all;
    std::vector<std::string> la = Lines(a);
    std::vector<std::string> lb = Lines(b);
    for (const std::string& line : la) {
        evidence::LogcatLine l;
        if (Parse(line, &l)) all.push_back({l.t_ms, all.size(), line});
    }
    if (all.empty()) return b;
    // With 10 parsed lines and an overlap of 3 this is the time of index 7, the third line from
    // the end. An overlap as large as the log or larger starts at its first line, which also keeps
    // the unsigned subtraction from wrapping.
    double start = all[all.size() > overlap ? all.size() - overlap : 0].t;
    double b0 = -1;
    for (const std::string& line : lb) {
        evidence::LogcatLine l;
        if (!Parse(line, &l)) continue;
        // Negative means not set yet; the first line of b that parses becomes its zero point. If
        // that line is at 5000 and the next at 5250, a start of 9000 moves them to 9000 and 9250,
        // so the gaps stay as they were.
        if (b0 < 0) b0 = l.t_ms;
        double t = start + (l.t_ms - b0);
        all.push_back({t, all.size(),
                       Threadtime(Stamp(t), l.pid, l.tid, l.prio, std::string(l.tag),
                                  std::string(l.message))});
    }
    // Compares whole milliseconds, the precision of the printed stamps, so that a hidden fraction
    // does not decide the order. The sort is stable: at equal times a's lines stay before b's, and
    // each log keeps its own order.
    std::stable_sort(all.begin(), all.end(), [](const Timed& x, const Timed& y) {
        return std::llround(x.t) < std::llround(y.t);
    });
    std::vector<std::string> out;
    for (const Timed& t : all) out.push_back(t.line);
    return Join(out);
}

evidence::Run ReadLogText(const std::string& text) {
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    evidence::SourceInfo info;
    std::unique_ptr<evidence::ByteSource> src = evidence::OpenStringSource(text, "test");
    std::string error;
    evidence::ReadLogSource(src.get(), &builder, &info, &error);
    // Closes the model after the last line has been read; the builder works on run through the
    // pointer it was given.
    builder.Finish();
    run.sources.push_back(info);
    return run;
}

}  // namespace spk
