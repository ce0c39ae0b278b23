#include "logcat_line.h"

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
bool Stamp(std::string_view s, LogcatLine* out, size_t* end) {
    size_t i = 0;
    int year = 1970;
    if (Digits(s, 0, 4) && s.size() > 4 && s[4] == '-') {
        year = Num(s, 0, 4);
        out->has_year = true;
        i = 5;
    } else if (Digits(s, 0, 5)) {
        // Seconds since 1970 (-v epoch).
        size_t k = 0;
        while (k < s.size() && Digit(s[k])) ++k;
        if (k >= s.size() || s[k] != '.' || k > 12) return false;
        double seconds = 0;
        for (size_t j = 0; j < k; ++j) seconds = seconds * 10 + (s[j] - '0');
        size_t f = k + 1;
        double scale = 0.1, frac = 0;
        while (f < s.size() && Digit(s[f])) {
            frac += (s[f] - '0') * scale;
            scale /= 10;
            ++f;
        }
        out->epoch = true;
        out->fraction_digits = static_cast<int>(f - k - 1);
        out->t_ms = (seconds + frac) * 1000.0;
        out->stamp = s.substr(0, f);
        *end = f;
        return out->fraction_digits > 0;
    }
    // MM-DD HH:MM:SS.
    if (!Digits(s, i, 2) || s.size() < i + 15 || s[i + 2] != '-' || !Digits(s, i + 3, 2) ||
        s[i + 5] != ' ' || !Digits(s, i + 6, 2) || s[i + 8] != ':' || !Digits(s, i + 9, 2) ||
        s[i + 11] != ':' || !Digits(s, i + 12, 2) || s[i + 14] != '.') {
        return false;
    }
    int month = Num(s, i, 2), day = Num(s, i + 3, 2);
    int hour = Num(s, i + 6, 2), minute = Num(s, i + 9, 2), second = Num(s, i + 12, 2);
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
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    out->fraction_digits = static_cast<int>(digits);
    int64_t days = DaysFromCivil(year, month, day);
    out->t_ms =
            (static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second + frac) *
            1000.0;
    // -v zone: " +0000" or " -0700".
    if (f + 6 <= s.size() && s[f] == ' ' && (s[f + 1] == '+' || s[f + 1] == '-') &&
        Digits(s, f + 2, 4)) {
        f += 6;
    }
    out->stamp = s.substr(0, f);
    *end = f;
    return true;
}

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
    if (colon != std::string_view::npos && colon < close) k = colon + 1;
    if (!Number(s, &k, &pid) || k != close) return false;
    out->prio = s[i];
    out->tag = s.substr(i + 2, open - i - 2);
    while (!out->tag.empty() && out->tag.back() == ' ') out->tag.remove_suffix(1);
    out->pid = pid;
    out->tid = pid;
    out->message = at_end ? std::string_view() : s.substr(close + 3);
    return true;
}

}  // namespace

bool ParseLogcatLine(std::string_view s, LogcatLine* out) {
    *out = LogcatLine();
    if (s.empty()) return false;
    size_t i = 0;
    if (!Stamp(s, out, &i)) {
        // brief: no time at all.
        if (!TimeOrBrief(s, 0, out)) return false;
        out->layout = Layout::kBrief;
        return true;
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
            return "brief";
        case Layout::kNone:
            return "none";
    }
    if (line.epoch) name += " epoch";
    if (line.has_year) name += " year";
    if (line.has_uid) name += " uid";
    if (line.fraction_digits == 6) name += " usec";
    if (line.fraction_digits == 9) name += " nsec";
    return name;
}

bool IsBufferSeparator(std::string_view line) {
    return line.compare(0, 10, "--------- ") == 0;
}

}  // namespace evidence
