/*
 * Checks JSON text by recursive descent in a single pass, building no values. Document calls
 * Value, which picks the rule from the first byte; Container calls Value again for its members,
 * one level deeper. All rules share the cursor at_ and the message why_: a rule that succeeds
 * leaves at_ just after what it read, and one that fails returns false, which its callers pass
 * straight up without reading on. IsStrictJsonLines runs a new Reader on each non-empty line.
 */
#include "support/strict_json.h"

#include "evidence/utf8.h"

namespace spk {
namespace {

class Reader {
  public:
    explicit Reader(std::string_view text) : t_(text) {}

    bool Document(std::string* why) {
        Blank();
        // Trailing blanks are skipped only once a value was read. For "1 2" the cursor then stands
        // at 2, short of the size 3, and the fault is "text after the value at byte 2".
        bool ok = Value(0) && (Blank(), at_ == t_.size() || Fail("text after the value"));
        if (!ok && why) *why = why_ + " at byte " + std::to_string(at_);
        return ok;
    }

  private:
    // Bounds the recursion, and so the stack used. The outermost value has depth 0, so 513 nested
    // arrays pass and 514 fail.
    static constexpr int kMaxDepth = 512;

    // Keeps the first message, and returns false so that it can end a condition or a return.
    bool Fail(const char* why) {
        if (why_.empty()) why_ = why;
        return false;
    }
    void Blank() {
        while (at_ < t_.size() &&
               (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) {
            ++at_;
        }
    }
    bool Word(std::string_view w) {
        // compare() clips the range to the text's end, so a cut "tru" is unequal and nothing is
        // read past the end.
        if (t_.compare(at_, w.size(), w) != 0) return Fail("not a JSON value");
        at_ += w.size();
        return true;
    }
    bool Digits() {
        size_t from = at_;
        while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9') ++at_;
        return at_ > from || Fail("a number without digits");
    }
    bool Number() {
        // Needs no bounds check: Value calls this only after seeing '-' or a digit here.
        if (t_[at_] == '-') ++at_;
        // A leading zero stands alone. In "01" the number ends after the 0, and the 1 is refused
        // as text after the value.
        if (at_ < t_.size() && t_[at_] == '0') {
            ++at_;
        } else if (!Digits()) {
            return false;
        }
        if (at_ < t_.size() && t_[at_] == '.') {
            ++at_;
            if (!Digits()) return false;
        }
        if (at_ < t_.size() && (t_[at_] == 'e' || t_[at_] == 'E')) {
            ++at_;
            if (at_ < t_.size() && (t_[at_] == '+' || t_[at_] == '-')) ++at_;
            if (!Digits()) return false;
        }
        return true;
    }
    bool Hex4() {
        for (int i = 0; i < 4; ++i, ++at_) {
            // The end of the text reads as '\0', which is no hex digit, so a short escape fails
            // without moving at_ further.
            char c = at_ < t_.size() ? t_[at_] : '\0';
            bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex) return Fail("a \\u escape without four hex digits");
        }
        return true;
    }
    bool String() {
        ++at_;  // the opening quote
        while (at_ < t_.size()) {
            // Unsigned, because where char is signed the bytes from 0x80 up would be negative and
            // pass for control bytes below.
            unsigned char c = static_cast<unsigned char>(t_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return Fail("a control byte inside a string");
            if (c == '\\') {
                ++at_;
                if (at_ >= t_.size()) break;
                char e = t_[at_++];
                if (e == 'u') {
                    if (!Hex4()) return false;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return Fail("an unknown escape");
                }
                continue;
            }
            // Moves by whole characters; a length of 0 must end the loop, since at_ would stand
            // still.
            size_t n = evidence::Utf8Length(t_, at_);
            if (n == 0) return Fail("bytes that are not UTF-8 inside a string");
            at_ += n;
        }
        return Fail("a string without its closing quote");
    }
    bool Value(int depth) {
        if (depth > kMaxDepth) return Fail("nested too deep");
        if (at_ >= t_.size()) return Fail("the text ends where a value was due");
        char c = t_[at_];
        if (c == '{') return Container(depth, '}', true);
        if (c == '[') return Container(depth, ']', false);
        if (c == '"') return String();
        if (c == '-' || (c >= '0' && c <= '9')) return Number();
        if (c == 't') return Word("true");
        if (c == 'f') return Word("false");
        if (c == 'n') return Word("null");
        return Fail("not a JSON value");
    }
    bool Container(int depth, char close, bool object) {
        ++at_;
        Blank();
        // An empty container is accepted only here, before the loop. After a comma the loop
        // demands another member, so "[1,]" fails in Value at the ']' and {"a":1,} fails for want
        // of a key.
        if (at_ < t_.size() && t_[at_] == close) {
            ++at_;
            return true;
        }
        for (;;) {
            Blank();
            if (object) {
                if (at_ >= t_.size() || t_[at_] != '"') return Fail("an object key is no string");
                if (!String()) return false;
                Blank();
                if (at_ >= t_.size() || t_[at_] != ':') return Fail("a key without ':'");
                ++at_;
                Blank();
            }
            if (!Value(depth + 1)) return false;
            Blank();
            if (at_ < t_.size() && t_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < t_.size() && t_[at_] == close) {
                ++at_;
                return true;
            }
            return Fail(object ? "an object without ',' or '}'" : "an array without ',' or ']'");
        }
    }

    std::string_view t_;
    size_t at_ = 0;
    std::string why_;
};

}  // namespace

bool IsStrictJson(std::string_view text, std::string* why) {
    return Reader(text).Document(why);
}

bool IsStrictJsonLines(std::string_view text, std::string* why) {
    size_t line = 0;
    for (size_t at = 0; at < text.size(); ++line) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view one = text.substr(at, nl - at);
        at = nl + 1;
        // Only a line without any bytes is skipped; one of blanks alone fails for want of a value.
        if (one.empty()) continue;
        std::string fault;
        if (!IsStrictJson(one, &fault)) {
            if (why) *why = "line " + std::to_string(line + 1) + ": " + fault;
            return false;
        }
    }
    return true;
}

}  // namespace spk
