#include "console.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "sim/world.h"

namespace spkhost {
namespace {

std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}

void Write(FILE* stream, const std::string& text) {
    std::lock_guard<std::mutex> guard(OutputLock());
    std::fputs(text.c_str(), stream);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void PrintLine(const std::string& text) {
    Write(stdout, text);
}

void PrintError(const std::string& text) {
    Write(stderr, text);
}

char PriorityLetter(int prio) {
    switch (prio) {
        case 2:
            return 'V';
        case 3:
            return 'D';
        case 4:
            return 'I';
        case 5:
            return 'W';
        case 6:
            return 'E';
        case 7:
            return 'F';
        default:
            return '?';
    }
}

std::string ThreadtimeLine(const sim::LogLine& line) {
    // The line's own time when the capture stamped it, else now.
    struct timeval now;
    gettimeofday(&now, nullptr);
    if (line.t_ms > 0) {
        auto ms = static_cast<long long>(line.t_ms);
        now.tv_sec = static_cast<time_t>(ms / 1000);
        now.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    }
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &local);
    char head[96];
    std::snprintf(head, sizeof(head), "%s.%03d %5d %5d %c ", stamp,
                  static_cast<int>(now.tv_usec / 1000), sim::world::ProcessId(), line.tid,
                  PriorityLetter(line.prio));
    std::string msg = line.msg;
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    // As logcat prints a message with line breaks: every line under its own full prefix, so that
    // the console reads like a phone's log and the tools that read one read this too.
    std::string prefix = head + line.tag + ": ";
    std::string out = prefix;
    for (char c : msg) {
        out += c;
        if (c == '\n') out += prefix;
    }
    return out;
}

}  // namespace spkhost
