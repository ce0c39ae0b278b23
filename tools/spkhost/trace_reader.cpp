/*
 * Turns saved trace text, one JSON object per line, back into event structures. ForEachTraceEvent
 * opens the file, cuts it into lines and hands each non-blank one to ParseTraceLine, which runs a
 * recursive-descent Parser over it and insists on an event name. The Parser moves a single
 * position forward through the line, and the helpers share that position, so it also gives the
 * column in error messages. Reading stops at the first bad line, by which time the events before
 * it have already been delivered. ReadTraceFile is the same loop with a callback that collects
 * into a vector.
 */
#include "trace_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "input_file.h"

namespace spkhost {
namespace {

using sim::trace::Value;

// Ten years of run: far beyond any trace, and within what whole microseconds hold.
constexpr double kMaxTraceMs = 1e3 * 3600 * 24 * 3660;

// Holds a reference to the line, so the string must outlive the parser. An instance serves one
// line, since the position is never rewound.
class Parser {
  public:
    explicit Parser(const std::string& text) : s_(text) {}

    // Fills the event field by field as pairs are read, so after a failure it may be partly
    // filled. A comma must be followed by another key, which makes {"a":1,} an error.
    bool Object(sim::trace::Event* event, std::string* error) {
        Skip();
        if (!Eat('{')) return Fail("expected '{'", error);
        Skip();
        // This return skips the trailing-text check below, but ParseTraceLine still refuses such a
        // line because no event name was set.
        if (Eat('}')) return true;
        for (;;) {
            Skip();
            std::string key;
            if (!String(&key)) return Fail("expected a key", error);
            Skip();
            if (!Eat(':')) return Fail("expected ':'", error);
            Skip();
            Value value;
            if (!Any(&value)) return Fail("bad value for \"" + key + "\"", error);
            std::string problem;
            if (!Assign(event, key, std::move(value), &problem)) return Fail(problem, error);
            Skip();
            if (Eat(',')) continue;
            if (Eat('}')) break;
            return Fail("expected ',' or '}'", error);
        }
        Skip();
        if (pos_ != s_.size()) return Fail("trailing characters", error);
        return true;
    }

  private:
    // The header fields are bounded by their use: the timeline turns t_ms into whole
    // microseconds, and thread ids are ints.
    static bool Assign(sim::trace::Event* event, const std::string& key, Value value,
                       std::string* problem) {
        // A header key counts only with the expected value kind. With another kind, such as a tid
        // of 1.5, it falls through to the general fields and the header member keeps its default.
        if (key == "seq" && value.kind == Value::Kind::Int) {
            if (value.i < 0) {
                *problem = "seq " + std::to_string(value.i) + " is negative";
                return false;
            }
            // The sign check has to come first, as a negative number would wrap to a huge unsigned
            // one in this cast.
            event->seq = static_cast<uint64_t>(value.i);
        } else if (key == "t_ms" &&
                   (value.kind == Value::Kind::Double || value.kind == Value::Kind::Int)) {
            double t = value.kind == Value::Kind::Double ? value.d : static_cast<double>(value.i);
            // Both ends are accepted. The limit works out at 316,224,000,000 ms, or about 3.2e14
            // microseconds, well below the 2^53 up to which a double holds every whole number.
            if (!(t >= 0 && t <= kMaxTraceMs)) {
                char text[96];
                std::snprintf(text, sizeof(text), "t_ms %g is out of range (0 to %g)", t,
                              kMaxTraceMs);
                *problem = text;
                return false;
            }
            event->t_ms = t;
        } else if (key == "tid" && value.kind == Value::Kind::Int) {
            if (value.i < INT32_MIN || value.i > INT32_MAX) {
                *problem = "tid " + std::to_string(value.i) + " is out of range";
                return false;
            }
            event->tid = static_cast<int>(value.i);
        } else if (key == "ev" && value.kind == Value::Kind::Str) {
            event->ev = value.s;
        } else {
            // Fields are appended in line order without looking for duplicates, so a repeated key
            // gives two entries, whereas a repeated header key overwrites the earlier value.
            event->fields.push_back({key, std::move(value)});
        }
        return true;
    }

    // The column is 1-based and marks where parsing stopped, not where the faulty item began:
    // {"seq":-1} is reported at column 10, just after the number. It returns false so that callers
    // can report and leave in one statement.
    bool Fail(const std::string& what, std::string* error) {
        if (error) *error = what + " at column " + std::to_string(pos_ + 1);
        return false;
    }
    void Skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r'))
            ++pos_;
    }
    // Moves on only when the character matches, so a caller can try one alternative after another
    // at the same place.
    bool Eat(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Appends the decoded text to out, which may hold a partial string when the result is false.
    // Running out of input before the closing quote is a failure.
    bool String(std::string* out) {
        if (!Eat('"')) return false;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            char e = s_[pos_++];
            switch (e) {
                case '"':
                    *out += '"';
                    break;
                case '\\':
                    *out += '\\';
                    break;
                case '/':
                    *out += '/';
                    break;
                case 'n':
                    *out += '\n';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 'b':
                    *out += '\b';
                    break;
                case 'f':
                    *out += '\f';
                    break;
                case 'u': {
                    if (pos_ + 4 > s_.size()) return false;
                    unsigned long code = std::strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16);
                    pos_ += 4;
                    // The trace only escapes control characters this way.
                    *out += code < 0x80 ? static_cast<char>(code) : '?';
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    // Arrays and objects are skipped over and kept as their raw text.
    bool Nested(Value* value) {
        // Entered with the position on an opening bracket, so depth is 1 after the first step and
        // the value ends when it returns to 0. For [1,{"a":2}] the depth goes 1, 2, 1, 0.
        size_t start = pos_;
        int depth = 0;
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            // Strings are consumed whole so that a bracket inside one, as in ["]"], doesn't change
            // the depth.
            if (c == '"') {
                std::string ignored;
                if (!String(&ignored)) return false;
                continue;
            }
            ++pos_;
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') {
                if (--depth == 0) {
                    value->kind = Value::Kind::Raw;
                    value->s = s_.substr(start, pos_ - start);
                    return true;
                }
            }
        }
        return false;
    }

    bool Any(Value* value) {
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '"') {
            value->kind = Value::Kind::Str;
            return String(&value->s);
        }
        if (c == '[' || c == '{') return Nested(value);
        // Near the end of the line compare sees only the characters left, so a cut-off word simply
        // doesn't match.
        if (s_.compare(pos_, 4, "true") == 0 || s_.compare(pos_, 5, "false") == 0) {
            value->kind = Value::Kind::Bool;
            value->i = s_[pos_] == 't';
            // The flag just stored also picks the length of the word to step over.
            pos_ += value->i ? 4 : 5;
            return true;
        }
        if (s_.compare(pos_, 4, "null") == 0) {
            value->kind = Value::Kind::Raw;
            value->s = "null";
            pos_ += 4;
            return true;
        }
        // Gathers every character a number could contain and leaves the syntax to the conversion,
        // which must use up the whole piece: 1-2 is gathered whole but refused because strtoll
        // stops at the second sign. A point or exponent makes it a double, so 1e3 is the double
        // 1000 and 1000 is an integer.
        size_t end = pos_;
        bool is_double = false;
        while (end < s_.size() &&
               (std::isdigit(static_cast<unsigned char>(s_[end])) || s_[end] == '-' ||
                s_[end] == '+' || s_[end] == '.' || s_[end] == 'e' || s_[end] == 'E')) {
            if (s_[end] == '.' || s_[end] == 'e' || s_[end] == 'E') is_double = true;
            ++end;
        }
        if (end == pos_) return false;
        std::string number = s_.substr(pos_, end - pos_);
        pos_ = end;
        char* stop = nullptr;
        // The conversions set errno on a range error but don't clear it on success, so an old
        // ERANGE would make a good number fail.
        errno = 0;
        if (is_double) {
            value->kind = Value::Kind::Double;
            value->d = std::strtod(number.c_str(), &stop);
        } else {
            value->kind = Value::Kind::Int;
            value->i = std::strtoll(number.c_str(), &stop, 10);
        }
        // A number beyond its type's range would come back clamped, as another value.
        return stop != nullptr && *stop == '\0' && errno != ERANGE;
    }

    const std::string& s_;
    size_t pos_ = 0;
};

}  // namespace

bool ParseTraceLine(const std::string& line, sim::trace::Event* event, std::string* error) {
    *event = sim::trace::Event();
    Parser parser(line);
    if (!parser.Object(event, error)) return false;
    // An empty name is treated the same as a missing one.
    if (event->ev.empty()) {
        if (error) *error = "no \"ev\" field";
        return false;
    }
    return true;
}

// Appends to the vector without clearing it, and on failure the events read before the bad line
// stay in it.
bool ReadTraceFile(const std::string& path, std::vector<sim::trace::Event>* events,
                   std::string* error) {
    return ForEachTraceEvent(
            path, [events](sim::trace::Event&& e) { events->push_back(std::move(e)); }, error);
}

bool ForEachTraceEvent(const std::string& path,
                       const std::function<void(sim::trace::Event&&)>& each, std::string* error) {
    std::string why;
    struct stat st;
    int fd = OpenRegularFile(path, &st, &why);
    FILE* in = fd < 0 ? nullptr : fdopen(fd, "r");
    if (in == nullptr) {
        // Once fdopen succeeds the stream owns the descriptor and fclose closes it, so it is
        // closed by hand only when no stream was made.
        if (fd >= 0) close(fd);
        if (error) *error = "cannot read " + path + ": " + (fd < 0 ? why : "fdopen failed");
        return false;
    }
    char* buf = nullptr;
    size_t capacity = 0;
    ssize_t length;
    int number = 0;
    bool ok = true;
    while (ok && (length = getline(&buf, &capacity, in)) >= 0) {
        // Counted before blank lines are skipped, so the number in an error matches the line in
        // the file.
        ++number;
        std::string line(buf, static_cast<size_t>(length));
        // The last line may have no newline, hence the test. The parser's blank skipping doesn't
        // cover newlines, so one left here would be an error.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        sim::trace::Event event;
        if (!ParseTraceLine(line, &event, &why)) {
            if (error) *error = path + ":" + std::to_string(number) + ": " + why;
            ok = false;
            break;
        }
        each(std::move(event));
    }
    // getline returns -1 both at the end of the file and on a read error, and only the stream's
    // error flag tells them apart.
    if (ok && ferror(in)) {
        if (error) *error = path + ": read failed";
        ok = false;
    }
    // getline allocates this buffer and reuses it from line to line, so it is freed once, after
    // the loop, on success and failure alike.
    free(buf);
    fclose(in);
    return ok;
}

}  // namespace spkhost
