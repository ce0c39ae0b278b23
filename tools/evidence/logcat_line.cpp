#include "logcat_line.h"

#include <cstring>

namespace evidence {
namespace {

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

bool Digits(std::string_view s, size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; ++i) {
        if (!Digit(s[i])) return false;
    }
    return true;
}

int Num(std::string_view s, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

bool IsPrio(char c) {
    return c == 'V' || c == 'D' || c == 'I' || c == 'W' || c == 'E' || c == 'F' || c == 'A';
}

void SkipBlanks(std::string_view s, size_t* i) {
    while (*i < s.size() && s[*i] == ' ') ++(*i);
}

// A decimal number at *i (blanks before it skipped); false when there is none.
bool Number(std::string_view s, size_t* i, int* value) {
    SkipBlanks(s, i);
    size_t start = *i;
    long v = 0;
    while (*i < s.size() && Digit(s[*i]) && *i - start < 10) v = v * 10 + (s[(*i)++] - '0');
    if (*i == start) return false;
    *value = static_cast<int>(v);
    return true;
}

int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Date and time at the line's start: [YYYY-]MM-DD HH:MM:SS.fff[fff[fff]] [+zone], or an epoch
// "SSSSSSSSSS.fff". Sets *end after it.
// The date and time of day of the last stamp read, up to its seconds ("2026-12-23 12:34:31.").
struct SecondSeen {
    char text[20];
    size_t size = 0;
    double seconds = 0;  // since 1970, without the fraction
};

bool Stamp(std::string_view s, LogcatLine* out, size_t* end) {
    size_t i = 0;
    int year = 1970;
    if (Digits(s, 0, 4) && s.size() > 4 && s[4] == '-') {
        year = Num(s, 0, 4);
        out->has_year = true;
        i = 5;
    }
    size_t k = 0;
    while (k < s.size() && s[k] == ' ') ++k;
    size_t digits_at = k;
    while (k < s.size() && Digit(s[k])) ++k;
    if (!out->has_year && k > digits_at && k < s.size() && s[k] == '.') {
        // Seconds since 1970 (-v epoch) or since boot (-v monotonic), padded with blanks.
        if (k - digits_at > 12) return false;
        int64_t seconds = 0;
        for (size_t j = digits_at; j < k; ++j) seconds = seconds * 10 + (s[j] - '0');
        size_t f = k + 1;
        int64_t fraction = 0;
        while (f < s.size() && Digit(s[f]) && f - k - 1 < 9)
            fraction = fraction * 10 + (s[f++] - '0');
        size_t n = f - k - 1;
        if (n != 3 && n != 6 && n != 9) return false;
        int64_t per_second = n == 3 ? 1000 : n == 6 ? 1000000 : 1000000000;
        // An epoch has ten digits since 2001; a phone that has run 30 years since its boot has
        // not been seen. logcat pads an epoch to 19 places and a boot time to 6, so that a
        // padded small epoch (a clock never set: "0.000") is still one.
        out->epoch = k - digits_at >= 9 || k >= 19;
        out->monotonic = !out->epoch;
        out->fraction_digits = static_cast<int>(n);
        out->t_ms = static_cast<double>(seconds) * 1000.0 +
                    static_cast<double>(fraction) * 1000.0 / static_cast<double>(per_second);
        out->stamp = s.substr(0, f);
        *end = f;
        return true;
    }
    // MM-DD HH:MM:SS. Lines of one second share it: the last second read is kept, so that a busy
    // log converts a date once a second rather than once a line.
    static thread_local SecondSeen last;
    size_t key = i + 15;
    if (s.size() < key || key != last.size || std::memcmp(s.data(), last.text, key) != 0) {
        if (!Digits(s, i, 2) || s.size() < i + 15 || s[i + 2] != '-' || !Digits(s, i + 3, 2) ||
            s[i + 5] != ' ' || !Digits(s, i + 6, 2) || s[i + 8] != ':' || !Digits(s, i + 9, 2) ||
            s[i + 11] != ':' || !Digits(s, i + 12, 2) || s[i + 14] != '.') {
            return false;
        }
        int month = Num(s, i, 2), day = Num(s, i + 3, 2);
        int hour = Num(s, i + 6, 2), minute = Num(s, i + 9, 2), second = Num(s, i + 12, 2);
        if (month < 1 || month > 12 || day < 1 || day > 31) return false;
        int64_t days = DaysFromCivil(year, month, day);
        last.seconds = static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
        std::memcpy(last.text, s.data(), key);
        last.size = key;
    }
    size_t f = i + 15;
    size_t fstart = f;
    double frac = 0, scale = 0.1;
    while (f < s.size() && Digit(s[f]) && f - fstart < 9) {
        frac += (s[f] - '0') * scale;
        scale /= 10;
        ++f;
    }
    size_t digits = f - fstart;
    if (digits != 3 && digits != 6 && digits != 9) return false;
    out->fraction_digits = static_cast<int>(digits);
    out->t_ms = (last.seconds + frac) * 1000.0;
    // -v zone: " +0000" or " -0700".
    if (f + 6 <= s.size() && s[f] == ' ' && (s[f + 1] == '+' || s[f + 1] == '-') &&
        Digits(s, f + 2, 4)) {
        f += 6;
    }
    out->stamp = s.substr(0, f);
    *end = f;
    return true;
}

bool ParseUncolored(std::string_view s, LogcatLine* out);

// "P/TAG(  PID): message" from position i.
bool TimeOrBrief(std::string_view s, size_t i, LogcatLine* out) {
    if (i + 2 >= s.size() || !IsPrio(s[i]) || s[i + 1] != '/') return false;
    size_t close = s.find("): ", i + 2);
    bool at_end = false;
    if (close == std::string_view::npos) {
        if (s.size() >= 2 && s.substr(s.size() - 2) == "):") {
            close = s.size() - 2;
            at_end = true;
        } else {
            return false;
        }
    }
    size_t open = s.rfind('(', close);
    if (open == std::string_view::npos || open < i + 2) return false;
    size_t k = open + 1;
    int pid = 0;
    // "(uid:  PID)" on some versions with -v uid.
    size_t colon = s.find(':', k);
    if (colon != std::string_view::npos && colon < close) {
        k = colon + 1;
        out->has_uid = true;
    }
    if (!Number(s, &k, &pid) || k != close) return false;
    out->prio = s[i];
    out->tag = s.substr(i + 2, open - i - 2);
    while (!out->tag.empty() && out->tag.back() == ' ') out->tag.remove_suffix(1);
    out->pid = pid;
    out->tid = pid;
    out->message = at_end ? std::string_view() : s.substr(close + 3);
    return true;
}

// "P( PID) message  (TAG)" (-v process; "P(UID: PID)" with -v uid) from position i.
bool Process(std::string_view s, size_t i, LogcatLine* out) {
    if (i + 3 >= s.size() || !IsPrio(s[i]) || s[i + 1] != '(') return false;
    size_t close = s.find(") ", i + 2);
    if (close == std::string_view::npos || s.back() != ')') return false;
    size_t k = i + 2;
    size_t colon = s.find(':', k);
    if (colon != std::string_view::npos && colon < close) {
        k = colon + 1;
        out->has_uid = true;
    }
    int pid = 0;
    if (!Number(s, &k, &pid) || k != close) return false;
    size_t open = s.rfind("  (");
    if (open == std::string_view::npos || open < close + 1) return false;
    out->prio = s[i];
    out->pid = pid;
    out->tid = pid;
    out->message = s.substr(close + 2, open - close - 2);
    out->tag = s.substr(open + 3, s.size() - open - 4);
    return !out->tag.empty();
}

// "[ STAMP [UID:] PID: TID P/TAG ]", the header of a -v long entry; its message follows.
bool LongHeader(std::string_view s, LogcatLine* out) {
    if (s.size() < 4 || s.compare(0, 2, "[ ") != 0 || s.compare(s.size() - 2, 2, " ]") != 0) {
        return false;
    }
    std::string_view inner = s.substr(2, s.size() - 4);
    size_t i = 0;
    if (!Stamp(inner, out, &i) || i >= inner.size() || inner[i] != ' ') return false;
    int numbers[3] = {0, 0, 0};
    int count = 0;
    while (count < 3) {
        SkipBlanks(inner, &i);
        if (i + 1 < inner.size() && IsPrio(inner[i]) && inner[i + 1] == '/') break;
        if (!Number(inner, &i, &numbers[count])) {
            // A uid name ("root:").
            if (count != 0) return false;
            while (i < inner.size() && inner[i] != ':' && inner[i] != ' ') ++i;
        } else {
            ++count;
        }
        if (i >= inner.size() || inner[i] != ':') break;
        ++i;
    }
    SkipBlanks(inner, &i);
    if (count < 2 || i + 2 >= inner.size() || !IsPrio(inner[i]) || inner[i + 1] != '/') {
        return false;
    }
    out->has_uid = count == 3 || numbers[2] != 0;
    out->pid = numbers[count - 2];
    out->tid = numbers[count - 1];
    out->prio = inner[i];
    out->tag = inner.substr(i + 2);
    while (!out->tag.empty() && out->tag.back() == ' ') out->tag.remove_suffix(1);
    out->message = std::string_view();
    out->layout = Layout::kLong;
    return !out->tag.empty();
}

// -v color wraps each line in an SGR escape ("\x1b[38;5;NNNm" ... "\x1b[0m").
std::string_view WithoutColor(std::string_view s, bool* color) {
    *color = false;
    if (s.size() < 2 || s[0] != '\x1b' || s[1] != '[') return s;
    size_t m = s.find('m');
    if (m == std::string_view::npos || m > 16) return s;
    *color = true;
    s.remove_prefix(m + 1);
    if (s.size() >= 4 && s.compare(s.size() - 4, 4, "\x1b[0m") == 0) s.remove_suffix(4);
    return s;
}

}  // namespace

bool ParseLogcatLine(std::string_view line, LogcatLine* out) {
    *out = LogcatLine();
    bool color = false;
    std::string_view s = WithoutColor(line, &color);
    bool parsed = false;
    if (!s.empty() && s[0] == '[') {
        parsed = LongHeader(s, out);
    } else {
        parsed = ParseUncolored(s, out);
    }
    out->color = color;
    return parsed;
}

namespace {

bool ParseUncolored(std::string_view s, LogcatLine* out) {
    if (s.empty()) return false;
    size_t i = 0;
    if (!Stamp(s, out, &i)) {
        *out = LogcatLine();
        // brief, or process: no time at all.
        if (TimeOrBrief(s, 0, out)) {
            out->layout = Layout::kBrief;
            return true;
        }
        if (Process(s, 0, out)) {
            out->layout = Layout::kProcess;
            return true;
        }
        return false;
    }
    if (i >= s.size() || s[i] != ' ') return false;
    SkipBlanks(s, &i);
    if (i < s.size() && IsPrio(s[i]) && i + 1 < s.size() && s[i + 1] == '/') {
        if (!TimeOrBrief(s, i, out)) return false;
        out->layout = Layout::kTime;
        return true;
    }
    // threadtime: [UID] PID TID P TAG: message. The uid may be a name.
    int numbers[3] = {0, 0, 0};
    int count = 0;
    bool named_uid = false;
    while (count < 3) {
        SkipBlanks(s, &i);
        if (i >= s.size()) return false;
        if (IsPrio(s[i]) && i + 1 < s.size() && s[i + 1] == ' ') break;
        if (Digit(s[i])) {
            if (!Number(s, &i, &numbers[count])) return false;
            ++count;
            // "1041:" is how some versions print the uid.
            if (count == 1 && i < s.size() && s[i] == ':') ++i;
            if (i >= s.size() || s[i] != ' ') return false;
            continue;
        }
        if (count != 0 || named_uid) return false;
        // A uid name (audioserver, u0_a123): letters, digits and '_'.
        size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i - start > 32) return false;
        named_uid = true;
    }
    SkipBlanks(s, &i);
    if (count + (named_uid ? 1 : 0) < 2 || i + 1 >= s.size() || !IsPrio(s[i]) || s[i + 1] != ' ') {
        return false;
    }
    if (count == 3 || named_uid) out->has_uid = true;
    out->pid = count == 3 ? numbers[1] : numbers[0];
    out->tid = count == 3 ? numbers[2] : numbers[1];
    out->prio = s[i];
    i += 2;
    // The tag runs to the ": " that ends it (blanks pad short tags before the colon).
    size_t colon = s.find(": ", i);
    if (colon == std::string_view::npos) {
        if (s.back() != ':') return false;
        colon = s.size() - 1;
        out->message = std::string_view();
    } else {
        out->message = s.substr(colon + 2);
    }
    out->tag = s.substr(i, colon - i);
    while (!out->tag.empty() && out->tag.back() == ' ') out->tag.remove_suffix(1);
    out->layout = Layout::kThreadtime;
    return true;
}

}  // namespace

std::string LayoutName(const LogcatLine& line) {
    std::string name;
    switch (line.layout) {
        case Layout::kThreadtime:
            name = "threadtime";
            break;
        case Layout::kTime:
            name = "time";
            break;
        case Layout::kBrief:
            name = "brief";
            break;
        case Layout::kProcess:
            name = "process";
            break;
        case Layout::kLong:
            name = "long";
            break;
        case Layout::kNone:
            return "none";
    }
    if (line.color) name += " color";
    if (line.epoch) name += " epoch";
    if (line.monotonic) name += " monotonic";
    if (line.has_year) name += " year";
    if (line.has_uid) name += " uid";
    if (line.fraction_digits == 6) name += " usec";
    if (line.fraction_digits == 9) name += " nsec";
    return name;
}

double YearlessClock::Time(const LogcatLine& l) {
    if (l.has_year || l.epoch || l.monotonic || l.stamp.size() < 5 || !Digits(l.stamp, 0, 2) ||
        !Digits(l.stamp, 3, 2)) {
        return l.t_ms;
    }
    int month = Num(l.stamp, 0, 2), day = Num(l.stamp, 3, 2);
    // The naive reading put the date in 1970: its day of that year.
    int64_t naive_days = DaysFromCivil(1970, month, day);
    int day_of_year = static_cast<int>(naive_days);
    if (last_day_ >= 0 && day_of_year > last_day_ + 183 && years_ > 0) {
        // A line of the old year that logd wrote out after the first of the new one.
        return l.t_ms + static_cast<double>((years_ - 1) * 365 + leap_days_) * 86400000.0;
    }
    if (last_day_ >= 0 && day_of_year + 183 < last_day_) {
        ++years_;
        leap_days_ += leap_ ? 1 : 0;
        leap_ = false;
    }
    if (month == 2 && day == 29) leap_ = true;
    last_day_ = day_of_year;
    // 02-29 reads as 1970's 03-01, one day after 02-28, which is right; the days after it need
    // the day it adds.
    int64_t extra = years_ * 365 + leap_days_ + (leap_ && month >= 3 ? 1 : 0);
    return l.t_ms + static_cast<double>(extra) * 86400000.0;
}

int LayoutKey(const LogcatLine& l) {
    return static_cast<int>(l.layout) | (l.has_year << 4) | (l.has_uid << 5) | (l.epoch << 6) |
           (l.monotonic << 7) | (l.color << 8) | (l.fraction_digits << 9);
}

const char* RefusedLayout(std::string_view line) {
    LogcatLine l;
    if (ParseLogcatLine(line, &l)) return nullptr;
    bool color = false;
    std::string_view s = WithoutColor(line, &color);
    size_t i = 0;
    if (Stamp(s, &l, &i)) return nullptr;
    // -v thread: "P( PID: TID) message".
    if (s.size() > 3 && IsPrio(s[0]) && s[1] == '(') {
        size_t close = s.find(") ");
        size_t k = 2;
        int n = 0;
        if (close != std::string_view::npos && Number(s, &k, &n) && k < close && s[k] == ':') {
            return "its lines are in -v thread, which prints no tag: the module's lines cannot be "
                   "told from other processes' (capture with -v threadtime)";
        }
    }
    // -v tag: "P/TAG: message".
    if (s.size() > 3 && IsPrio(s[0]) && s[1] == '/') {
        size_t colon = s.find(": ");
        size_t paren = s.find('(');
        if (colon != std::string_view::npos && (paren == std::string_view::npos || paren > colon)) {
            return "its lines are in -v tag, which prints no pid: the module's starts cannot be "
                   "told apart (capture with -v threadtime)";
        }
    }
    return nullptr;
}

bool IsBufferSeparator(std::string_view line) {
    return line.compare(0, 10, "--------- ") == 0;
}

}  // namespace evidence
