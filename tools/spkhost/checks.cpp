// The scenario's checks: each compares what it expects with the trace since the last mark, the
// card's current state, the properties or the last result, and reports the difference.
#include <cutils/properties.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "console.h"
#include "runner.h"

namespace spkhost {
namespace {

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

std::string Join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// A trace field as text, for matching KEY=VALUE.
std::string FieldText(const sim::trace::Value& value) {
    switch (value.kind) {
        case sim::trace::Value::Kind::Int:
            return std::to_string(value.i);
        case sim::trace::Value::Kind::Bool:
            return value.i != 0 ? "true" : "false";
        case sim::trace::Value::Kind::Double: {
            char text[32];
            // %g keeps six significant digits, so a field of 0.1234567 is matched by the text
            // 0.123457.
            std::snprintf(text, sizeof(text), "%g", value.d);
            return text;
        }
        default:
            return value.s;
    }
}

// The numbers of a JSON array such as "[1,2,3]" (the metric's words).
std::vector<int64_t> JsonNumbers(const std::string& json) {
    // Collects runs of digits and minus signs, and any other character ends a run. An empty array
    // gives an empty list.
    std::vector<int64_t> out;
    std::string number;
    // The added comma closes a number that ends the text; without it "1,2" would lose its 2.
    for (char c : json + ",") {
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
            number += c;
        } else if (!number.empty()) {
            int64_t v = 0;
            ParseInt(number, &v);
            out.push_back(v);
            number.clear();
        }
    }
    return out;
}

// Brings hex text to one form, without spaces and in lower case, so that "0A FF" and "0aff"
// compare equal.
std::string LowerHex(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ') continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Equal texts match without being numbers. Otherwise both must parse, and the tolerance grows with
// b, the expected value: 0.002 for a b of 2000, but never less than 0.000001, which serves values
// near zero.
bool SameNumber(const std::string& a, const std::string& b) {
    if (a == b) return true;
    double x, y;
    if (!ParseReal(a, &x) || !ParseReal(b, &y)) return false;
    // Results such as a current limit pass through single precision.
    return std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(y));
}

// Length of the shared beginning, which CheckLog uses as its measure of likeness: "gain 12" and
// "gain 10" share 6 characters.
size_t CommonPrefix(const std::string& a, const std::string& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) n++;
    return n;
}

}  // namespace

// Runs one check, which ends in exactly one call of Held or Failed. The arguments are indexed
// without a look at their number, so a command must arrive with the words its op needs.
void Runner::ExecuteCheck(const Command& command) {
    const std::vector<Word>& a = command.args;
    switch (command.op) {
        case Op::ExpectLog:
            CheckLog(command, true);
            return;
        case Op::ExpectNoLog:
            CheckLog(command, false);
            return;
        case Op::ExpectCtl:
            CheckCtl(command);
            return;
        case Op::ExpectNoCtl:
            if (card_->HasControl(a[0].text)) {
                Failed(command, "no control " + Quote(a[0].text),
                       "the control, value " + card_->GetControl(a[0].text)->ToString());
            } else {
                Held();
            }
            return;
        case Op::ExpectRoute:
            CheckRoute(command, true);
            return;
        case Op::ExpectNoRoute:
            CheckRoute(command, false);
            return;
        case Op::ExpectProp: {
            char value[PROPERTY_VALUE_MAX];
            // The default is the empty string, so expecting "" holds for a property that is not
            // set as well as for an empty one.
            property_get(a[0].text.c_str(), value, "");
            if (a[1].text == value) {
                Held();
            } else {
                Failed(command, a[0].text + " = " + Quote(a[1].text),
                       a[0].text + " = " + Quote(value));
            }
            return;
        }
        case Op::ExpectMetric:
        case Op::ExpectNoMetric:
            CheckMetric(command);
            return;
        case Op::ExpectResult:
            CheckResult(command);
            return;
        case Op::ExpectDump:
        case Op::ExpectNoDump: {
            bool contains = last_dump_.find(a[0].text) != std::string::npos;
            // One comparison serves both ops: the check holds when the presence of the text agrees
            // with what the op wants.
            bool wanted = command.op == Op::ExpectDump;
            if (contains == wanted) {
                Held();
            } else {
                Failed(command, std::string(wanted ? "" : "no ") + "dump text " + Quote(a[0].text),
                       last_dump_.empty() ? "no dump (or an empty one)"
                                          : "the last dump:\n" + last_dump_);
            }
            return;
        }
        case Op::ExpectCount:
            CheckCount(command);
            return;
        case Op::ExpectOrder:
            CheckOrder(command);
            return;
        default:
            // An op that is no check counts as a failure, so that it cannot pass unnoticed.
            Failed(command, "a check", "command " + command.name);
            return;
    }
}

// The message is the last word. Before it may stand a priority, a tag, or a priority and then a
// tag; prio -1 and an empty tag mean that the line may have any.
void Runner::CheckLog(const Command& command, bool wanted) {
    const std::vector<Word>& a = command.args;
    int prio = -1;
    std::string tag;
    const std::string& text = a.back().text;
    if (a.size() == 3) {
        ParsePriority(a[0].text, &prio);
        tag = a[1].text;
    } else if (a.size() == 2 && !ParsePriority(a[0].text, &prio)) {
        // With two words the first is tried as a priority and taken as a tag only if that fails,
        // so a tag that reads as a priority needs the three-word form.
        tag = a[0].text;
    }
    std::vector<sim::trace::Event> logs;
    for (sim::trace::Event& e : sim::trace::Snapshot(mark_)) {
        if (e.ev == "log") logs.push_back(std::move(e));
    }
    auto matches = [&](const sim::trace::Event& e) {
        // The message must be equal as a whole; a line that merely contains the text does not
        // count.
        return e.Str("msg") == text && (prio < 0 || e.Int("prio") == prio) &&
               (tag.empty() || e.Str("tag") == tag);
    };
    int count = static_cast<int>(std::count_if(logs.begin(), logs.end(), matches));
    std::string what = std::string(wanted ? "" : "no ") + "log line" +
                       (prio >= 0 ? std::string(" ") + PriorityLetter(prio) : "") +
                       (tag.empty() ? "" : " " + tag) + " " + Quote(text);
    if (wanted && count > 0) return Held();
    if (!wanted && count == 0) return Held();
    if (!wanted) return Failed(command, what, std::to_string(count) + " such line(s)");
    // Show the nearest lines, which usually tells a wrong value from a missing step.
    std::vector<std::pair<size_t, const sim::trace::Event*>> near;
    // The pointers refer to elements of logs, so logs must not change while near is in use.
    for (const sim::trace::Event& e : logs) near.push_back({CommonPrefix(e.Str("msg"), text), &e});
    // The sort is stable, so lines that are equally close stay in the order they were logged.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    std::string found = logs.empty() ? "no log line since the mark" : "nearest lines:";
    // Shows three lines at most and stops at the first that shares no beginning with the text;
    // after the sort, none behind it can share one either.
    for (size_t i = 0; i < near.size() && i < 3 && near[i].first > 0; i++) {
        const sim::trace::Event& e = *near[i].second;
        found += std::string("\n              ") + PriorityLetter(static_cast<int>(e.Int("prio"))) +
                 " " + e.Str("tag") + ": " + Quote(e.Str("msg"));
    }
    // The best line comes first, so a prefix of 0 there means that the loop added nothing and the
    // heading would stand alone.
    if (!logs.empty() && (near.empty() || near[0].first == 0)) found = "no similar line";
    Failed(command, what, found);
}

// Compares a control with the expected words by a rule that depends on the control's type. held
// starts false, so leaving a case early means a mismatch.
void Runner::CheckCtl(const Command& command) {
    const std::vector<Word>& a = command.args;
    const std::string& name = a[0].text;
    std::optional<sim::CtlValue> value = card_->GetControl(name);
    std::vector<std::string> expected;
    for (size_t i = 1; i < a.size(); i++) expected.push_back(a[i].text);
    std::string want = Quote(name) + " = " + Join(expected);
    if (!value) return Failed(command, want, "no control " + Quote(name) + " on the card");
    bool held = false;
    switch (value->type) {
        // The words are joined before the comparison, so their grouping does not matter. A control
        // of the four bytes 00 00 03 31 matches "00000331" and "0000 0331", and also 817, because
        // three digits cannot be its eight hex digits. A number written with eight digits is read
        // as hex.
        case sim::CtlType::Bytes: {
            std::string hex;
            for (const std::string& w : expected) hex += w;
            int64_t word;
            // Only a number that is a 32-bit word, which would otherwise match its low bits.
            if (LowerHex(hex).size() != 2 * value->bytes.size() && expected.size() == 1 &&
                value->bytes.size() == 4 && ParseInt(expected[0], &word) && word >= INT32_MIN &&
                word <= static_cast<int64_t>(UINT32_MAX)) {
                // A DSP word given as a number: the control holds it big-endian.
                uint32_t held_word = (static_cast<uint32_t>(value->bytes[0]) << 24) |
                                     (value->bytes[1] << 16) | (value->bytes[2] << 8) |
                                     value->bytes[3];
                // The cast lets a negative number stand for its 32-bit pattern: -1 matches the
                // bytes FF FF FF FF.
                held = held_word == static_cast<uint32_t>(word);
                break;
            }
            held = LowerHex(hex) == LowerHex(value->ToString());
            break;
        }
        // An enum matches by its text or by its index. The index is compared only after ParseInt
        // succeeded, as it has no value before.
        case sim::CtlType::Enum: {
            int64_t index;
            held = expected.size() == 1 && (expected[0] == value->enum_text ||
                                            (ParseInt(expected[0], &index) &&
                                             !value->ints.empty() && value->ints[0] == index));
            break;
        }
        default: {
            std::vector<int64_t> numbers;
            for (const std::string& w : expected) {
                int64_t v;
                // A word that is no number ends the loop and leaves the list short, which the size
                // test below turns into a mismatch.
                if (!ParseInt(w, &v)) break;
                numbers.push_back(v);
            }
            if (numbers.size() != expected.size()) break;
            // A single number stands for every value of the control: 5 matches 5 5 but not 5 0.
            // The test for an empty list is needed because all_of is true for one.
            if (numbers.size() == 1) {
                held = !value->ints.empty() && std::all_of(value->ints.begin(), value->ints.end(),
                                                           [&](long v) { return v == numbers[0]; });
            } else {
                // Several numbers must match one by one and in order. The sizes are compared
                // first, since std::equal takes the length from the first range alone and could
                // run past the second.
                held = numbers.size() == value->ints.size() &&
                       std::equal(numbers.begin(), numbers.end(), value->ints.begin());
            }
            break;
        }
    }
    if (held) return Held();
    Failed(command, want, Quote(name) + " = " + value->ToString());
}

// The two forms are not opposites. The wanted one needs an event for the path with ret 0, while
// the other one fails on any event for the path, failed ones included. After a single apply with
// ret -1, neither form holds.
void Runner::CheckRoute(const Command& command, bool wanted) {
    const std::string ev = command.args[0].text == "applied" ? "route.apply" : "route.reset";
    const std::string& path = command.args[1].text;
    std::vector<std::string> seen;
    int successes = 0, any = 0;
    for (const sim::trace::Event& e : sim::trace::Snapshot(mark_)) {
        if (e.ev != ev) continue;
        // Events of other paths are kept too, so that a failure shows which paths were used
        // instead.
        seen.push_back(Quote(e.Str("path")) + " (" + std::to_string(e.Int("ret")) + ")");
        if (e.Str("path") != path) continue;
        any++;
        if (e.Int("ret") == 0) successes++;
    }
    std::string what = ev + " " + Quote(path);
    std::string found = seen.empty() ? "no " + ev + " since the mark" : ev + " of " + Join(seen);
    if (wanted) {
        if (successes > 0) return Held();
        return Failed(command, "a successful " + what, found);
    }
    if (any == 0) return Held();
    Failed(command, "no " + what, found);
}

// Gathers the word lists of the metric events since the mark. For ExpectNoMetric there must be
// none; otherwise one record that matches in full is enough, wherever it stands among the others.
void Runner::CheckMetric(const Command& command) {
    std::vector<std::vector<int64_t>> records;
    for (const sim::trace::Event& e : sim::trace::Snapshot(mark_)) {
        if (e.ev != "metric") continue;
        const sim::trace::Value* words = e.Find("words");
        // A metric event without a words field adds no record.
        if (words != nullptr) records.push_back(JsonNumbers(words->s));
    }
    auto show = [](const std::vector<int64_t>& words) {
        std::string out;
        for (int64_t w : words) {
            char text[24];
            // A negative word is shown as its 64-bit pattern, -1 as 0x and sixteen f; with the
            // closing zero that takes 19 of the 24 characters.
            std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(w));
            out += (out.empty() ? "" : " ") + std::string(text);
        }
        return out;
    };
    std::string found = records.empty() ? "no metric record since the mark" : "records:";
    for (const auto& r : records) found += "\n              " + show(r);
    if (command.op == Op::ExpectNoMetric) {
        if (records.empty()) return Held();
        return Failed(command, "no metric record", found);
    }
    std::vector<std::string> expected;
    for (const Word& w : command.args) expected.push_back(w.text);
    for (const auto& r : records) {
        // The number of words must agree even when some are "*", which stands for exactly one word
        // of any value.
        if (r.size() != expected.size()) continue;
        bool same = true;
        for (size_t i = 0; i < r.size() && same; i++) {
            int64_t v = 0;
            if (expected[i] == "*") continue;
            ParseInt(expected[i], &v);
            // Only the low 32 bits are compared, so an expected -1 matches a recorded 4294967295.
            same = static_cast<uint32_t>(v) == static_cast<uint32_t>(r[i]);
        }
        if (same) return Held();
    }
    Failed(command, "a metric record " + Join(expected), found);
}

void Runner::CheckResult(const Command& command) {
    std::vector<std::string> expected;
    for (const Word& w : command.args) expected.push_back(w.text);
    // The single word "empty" asks for a result without words. That differs from having no result
    // yet, which fails the check in either case.
    if (expected.size() == 1 && expected[0] == "empty") expected.clear();
    std::string found = !result_.set            ? "no result yet"
                        : result_.words.empty() ? "empty"
                                                : Join(result_.words);
    bool held = result_.set && expected.size() == result_.words.size();
    for (size_t i = 0; held && i < expected.size(); i++) {
        // The expected word goes second because SameNumber scales its tolerance by that argument.
        held = SameNumber(result_.words[i], expected[i]);
    }
    if (held) return Held();
    Failed(command, expected.empty() ? "empty" : Join(expected), found);
}

namespace {

// A trace event of kind `ev` whose fields have the given texts.
struct EventPattern {
    std::string ev;
    std::vector<std::pair<std::string, std::string>> fields;

    // Fields the pattern does not name are ignored, so a pattern without fields matches every
    // event of its kind. A named field that the event lacks is a mismatch.
    bool Matches(const sim::trace::Event& e) const {
        if (e.ev != ev) return false;
        for (const auto& f : fields) {
            const sim::trace::Value* v = e.Find(f.first);
            if (v == nullptr || FieldText(*v) != f.second) return false;
        }
        return true;
    }
    std::string Text() const {
        std::string out = ev;
        for (const auto& f : fields) out += " " + f.first + "=" + f.second;
        return out;
    }
};

// EV KEY=VALUE... from words[first] to words[end - 1].
EventPattern PatternOf(const std::vector<Word>& words, size_t first, size_t end) {
    // The range must hold at least one word, the event kind; each word after it is a KEY=VALUE
    // pair.
    EventPattern pattern;
    pattern.ev = words[first].text;
    for (size_t i = first + 1; i < end; i++) {
        // The split is at the first '=', so a value may contain more of them: path=a=b gives the
        // key path and the value a=b.
        size_t eq = words[i].text.find('=');
        pattern.fields.push_back({words[i].text.substr(0, eq), words[i].text.substr(eq + 1)});
    }
    return pattern;
}

}  // namespace

// Counts the matching events since the mark and compares the number with a bound, which is exact
// unless it starts with >= or <=.
void Runner::CheckCount(const Command& command) {
    const std::vector<Word>& a = command.args;
    std::string bound = a[1].text;
    char relation = '=';
    if (bound.rfind(">=", 0) == 0 || bound.rfind("<=", 0) == 0) {
        // The first character is enough to tell the two apart: ">=3" leaves the relation '>' and
        // the bound "3".
        relation = bound[0];
        bound = bound.substr(2);
    }
    int64_t want = 0;
    ParseInt(bound, &want);
    // The bound stands between the event kind and its fields, so it is left out to give PatternOf
    // the word order it expects: "log >=2 tag=x" becomes "log tag=x".
    std::vector<Word> pattern_words = {a[0]};
    pattern_words.insert(pattern_words.end(), a.begin() + 2, a.end());
    EventPattern pattern = PatternOf(pattern_words, 0, pattern_words.size());
    int64_t count = 0;
    for (const sim::trace::Event& e : sim::trace::Snapshot(mark_)) {
        if (pattern.Matches(e)) count++;
    }
    bool held = relation == '>' ? count >= want : relation == '<' ? count <= want : count == want;
    if (held) return Held();
    Failed(command, a[1].text + " " + pattern.Text(), std::to_string(count));
}

// Splits the words at each "then" into patterns and looks for events that match them in that
// order. Other events may lie between the steps.
void Runner::CheckOrder(const Command& command) {
    const std::vector<Word>& a = command.args;
    std::vector<EventPattern> steps;
    size_t first = 0;
    // The loop goes one past the last word so that the final step, which has no "then" behind it,
    // is stored too. For "log tag=x then metric" the steps are words 0 to 1 and word 3.
    for (size_t i = 0; i <= a.size(); i++) {
        // A quoted "then" is ordinary text and does not split the steps.
        if (i < a.size() && (a[i].quoted || a[i].text != "then")) continue;
        steps.push_back(PatternOf(a, first, i));
        first = i + 1;
    }
    std::vector<sim::trace::Event> events = sim::trace::Snapshot(mark_);
    // This position only moves forward. Taking the earliest match for a step leaves the most
    // events for the later ones, so a valid order is found whenever there is one.
    size_t next = 0;
    for (size_t step = 0; step < steps.size(); step++) {
        while (next < events.size() && !steps[step].Matches(events[next])) next++;
        if (next == events.size()) {
            std::string found = step == 0 ? "no " + steps[0].Text() + " since the mark"
                                          : "no " + steps[step].Text() + " after " +
                                                    steps[step - 1].Text() + " (step " +
                                                    std::to_string(step + 1) + ")";
            return Failed(command, "in this order: " + command.text.substr(13), found);
        }
        // Moves past the matched event, so that two equal steps need two events.
        next++;
    }
    Held();
}

}  // namespace spkhost
