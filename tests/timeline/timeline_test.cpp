// The timeline of a demo run, as Perfetto and chrome://tracing would read it: well-formed JSON,
// the fields each phase requires, slices that nest within their thread, counters that equal the
// published properties, named threads, the module's phases from its own markers, and from its
// logs when a run has no markers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_util.h"

namespace {

// A small JSON reader: enough for the trace-event format.
struct Json {
    // Null is the starting kind, and the reader relies on it: parsing "null" moves the position
    // but leaves the kind alone.
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    // A vector rather than a map, so the members keep the order of the text; the counter test
    // takes the first one as the counter's value.
    std::vector<std::pair<std::string, Json>> members;

    // Searches from the front, so the first of two equal keys wins. Gives null for an absent key
    // and for anything that is not an object, whose members are empty.
    const Json* Get(const std::string& key) const {
        for (const auto& [k, v] : members) {
            if (k == key) return &v;
        }
        return nullptr;
    }
};

// Recursive descent over one shared position: Value picks the branch by the next character and
// calls itself for nested values. Each step skips the blanks before its token and leaves pos_ just
// after what it consumed, so after a failure pos_ is near the offending text, which Convert
// prints.
class Reader {
  public:
    explicit Reader(const std::string& s) : s_(s) {}
    // The text must be exactly one value with nothing but blanks after it, so "{} x" is refused.
    bool Parse(Json* out) {
        if (!Value(out)) return false;
        Skip();
        return pos_ == s_.size();
    }
    size_t pos() const { return pos_; }

  private:
    void Skip() {
        while (pos_ < s_.size() && isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    // Consumes c only on a match. Leading blanks are skipped either way, which is harmless because
    // the next token would skip them too.
    bool Eat(char c) {
        Skip();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool String(std::string* out) {
        if (!Eat('"')) return false;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            if (c == '\\') {
                if (pos_ >= s_.size()) return false;
                char e = s_[pos_++];
                if (e == 'u') {
                    if (pos_ + 4 > s_.size()) return false;
                    out->push_back('?');
                    pos_ += 4;
                } else {
                    // Escaped quotes, backslashes and slashes stand for themselves, so the
                    // character after the backslash is kept as it is.
                    out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                }
            } else {
                out->push_back(c);
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    bool Value(Json* out) {
        Skip();
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '{') {
            out->kind = Json::Kind::Object;
            ++pos_;
            // The empty object needs its own exit because the loop below demands a key first. For
            // the same reason a trailing comma fails: after the comma in {"a":1,} String finds '}'
            // instead of a quote.
            if (Eat('}')) return true;
            do {
                std::string key;
                Json value;
                if (!String(&key) || !Eat(':') || !Value(&value)) return false;
                out->members.emplace_back(std::move(key), std::move(value));
            } while (Eat(','));
            return Eat('}');
        }
        if (c == '[') {
            out->kind = Json::Kind::Array;
            ++pos_;
            if (Eat(']')) return true;
            do {
                Json value;
                if (!Value(&value)) return false;
                out->items.push_back(std::move(value));
            } while (Eat(','));
            return Eat(']');
        }
        if (c == '"') {
            out->kind = Json::Kind::String;
            return String(&out->text);
        }
        // compare limits itself to the characters that are left, so a text cut short, such as
        // "tru", is merely unequal and nothing is read past the end.
        if (s_.compare(pos_, 4, "true") == 0 || s_.compare(pos_, 5, "false") == 0) {
            out->kind = Json::Kind::Bool;
            out->boolean = s_[pos_] == 't';
            pos_ += out->boolean ? 4 : 5;
            return true;
        }
        // The kind stays Null here, which holds because callers pass in a freshly made Json.
        if (s_.compare(pos_, 4, "null") == 0) {
            pos_ += 4;
            return true;
        }
        char* end = nullptr;
        out->kind = Json::Kind::Number;
        // The remaining possibility is a number. strtod stops at the first character that does not
        // belong to it, and an end pointer that has not moved means there was no value at all.
        out->number = strtod(s_.c_str() + pos_, &end);
        if (end == s_.c_str() + pos_) return false;
        pos_ = static_cast<size_t>(end - s_.c_str());
        return true;
    }
    // Only a reference: the string given to the constructor must outlive the reader, so callers
    // keep it in a named variable.
    const std::string& s_;
    size_t pos_ = 0;
};

// A file that cannot be opened reads as an empty text, which the reader then refuses as JSON.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The property values the run's summary printed: "    <name> = <value>".
std::map<std::string, std::string> SummaryProperties(const std::string& output) {
    // The key is what stands between the prefix and " = ". A line ending in "speaker.impedances =
    // 6.8,7.1" gives "impedances" the value "6.8,7.1", with the list left unsplit.
    std::map<std::string, std::string> props;
    std::istringstream lines(output);
    std::string line;
    const std::string prefix = "persist.vendor.app.audio.metric.speaker.";
    while (std::getline(lines, line)) {
        size_t at = line.find(prefix);
        size_t eq = line.find(" = ");
        // The prefix contains no blank, so an " = " that is not before it lies past its end, and
        // the length computed below cannot wrap around.
        if (at == std::string::npos || eq == std::string::npos || eq < at) continue;
        props[line.substr(at + prefix.size(), eq - at - prefix.size())] = line.substr(eq + 3);
    }
    return props;
}

// A missing key and a value of another type both give "", so a comparison with a phase or a name
// simply fails instead of dereferencing null.
std::string Str(const Json& e, const char* key) {
    const Json* v = e.Get(key);
    return v && v->kind == Json::Kind::String ? v->text : "";
}
// Returns -1 for a missing or non-numeric field. This is what makes the check that "dur" is at
// least 0 also fail for a slice without one.
double Num(const Json& e, const char* key) {
    const Json* v = e.Get(key);
    return v && v->kind == Json::Kind::Number ? v->number : -1;
}

// Converts a saved trace with `spkhost timeline` and parses the result into *doc; the trace
// events of the timeline, or null after a failed assertion.
const std::vector<Json>* Convert(const std::string& trace, const std::string& timeline, Json* doc) {
    // The paths reach the shell unquoted, so they must not contain blanks; those built from a
    // TempDir do not.
    spk::CommandResult converted =
            spk::RunCommand(std::string(SPKHOST_PATH) + " timeline " + trace + " " + timeline);
    // These are EXPECT checks because the fatal ASSERT macros cannot be used in a function that
    // returns a value; the null return tells the caller to stop.
    EXPECT_EQ(converted.exit_code, 0) << converted.output;
    std::string text = ReadFile(timeline);
    Reader reader(text);
    EXPECT_TRUE(reader.Parse(doc)) << "timeline is not JSON near offset " << reader.pos();
    const Json* events = doc->Get("traceEvents");
    EXPECT_NE(events, nullptr);
    if (events == nullptr || events->kind != Json::Kind::Array) return nullptr;
    // Points into *doc, so the caller must keep doc alive and unchanged while it uses the events.
    return &events->items;
}

// The thread names of a timeline, by tid.
std::map<double, std::string> ThreadNames(const std::vector<Json>& events) {
    std::map<double, std::string> names;
    for (const Json& e : events) {
        if (Str(e, "ph") == "M" && Str(e, "name") == "thread_name") {
            // A later name for the same thread replaces the earlier one, so each tid ends up with
            // a single name.
            names[Num(e, "tid")] = e.Get("args")->Get("name")->text;
        }
    }
    return names;
}

// The names of a timeline's slices, with their count.
std::multiset<std::string> SliceNames(const std::vector<Json>& events) {
    // A multiset, because tests check how often a name occurs and not just that it does.
    std::multiset<std::string> names;
    for (const Json& e : events) {
        if (Str(e, "ph") == "X") names.insert(Str(e, "name"));
    }
    return names;
}

class DemoTimeline : public ::testing::Test {
  protected:
    // Every test has its own run of spkhost in its own directory. A fatal failure here keeps the
    // test body from running, so the bodies may use events_ without checking it for null.
    void SetUp() override {
        ASSERT_FALSE(dir_.Create().empty());
        trace_ = dir_.path() + "/demo.jsonl";
        spk::CommandResult run = spk::RunCommand(std::string(SPKHOST_PATH) + " --trace " + trace_);
        output_ = run.output;
        ASSERT_EQ(run.exit_code, 0) << output_;
        events_ = Convert(trace_, dir_.path() + "/demo.json", &doc_);
        ASSERT_NE(events_, nullptr);
    }

    // The demo's trace lines, parsed.
    std::vector<Json> TraceLines() const {
        // The trace holds one JSON object per line and is not a JSON value as a whole, so each
        // line gets its own reader.
        std::vector<Json> lines;
        std::istringstream in(ReadFile(trace_));
        std::string line;
        while (std::getline(in, line)) {
            Json e;
            Reader reader(line);
            EXPECT_TRUE(reader.Parse(&e)) << line;
            lines.push_back(std::move(e));
        }
        return lines;
    }

    spk::TempDir dir_;
    std::string trace_;
    std::string output_;
    Json doc_;
    // Points into doc_, which lives as long as the fixture.
    const std::vector<Json>* events_ = nullptr;
};

TEST_F(DemoTimeline, EveryEventHasTheFieldsOfItsPhase) {
    ASSERT_FALSE(events_->empty());
    for (const Json& e : *events_) {
        std::string ph = Str(e, "ph");
        ASSERT_FALSE(ph.empty());
        // These are required of metadata events as well, since the loop does not look at the phase
        // yet.
        for (const char* key : {"ts", "pid", "tid"}) {
            ASSERT_NE(e.Get(key), nullptr) << ph << " event without " << key;
            EXPECT_EQ(e.Get(key)->kind, Json::Kind::Number) << key;
        }
        EXPECT_FALSE(Str(e, "name").empty()) << ph << " event without a name";
        if (ph == "X") {
            EXPECT_GE(Num(e, "dur"), 0) << Str(e, "name");
        }
        if (ph == "C") {
            const Json* args = e.Get("args");
            ASSERT_NE(args, nullptr);
            // An empty args would leave a counter without a value, and the counter test reads the
            // first member without checking.
            EXPECT_FALSE(args->members.empty());
        }
    }
}

// Walks each thread's slices in order of start and keeps a stack of those still open. With 0-10,
// 2-5, 5-8 and 8-12, slice 5-8 first closes 2-5 and fits within 0-10, while 8-12 fails because it
// outlasts 10.
TEST_F(DemoTimeline, SlicesNestWithinTheirThread) {
    std::map<double, std::vector<std::pair<double, double>>> by_tid;
    for (const Json& e : *events_) {
        if (Str(e, "ph") != "X") continue;
        by_tid[Num(e, "tid")].push_back({Num(e, "ts"), Num(e, "ts") + Num(e, "dur")});
    }
    ASSERT_FALSE(by_tid.empty());
    for (auto& [tid, slices] : by_tid) {
        // Outer slices first: by start, then the longer one.
        std::sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) {
            // For equal starts the longer slice must come first: if 0-3 were pushed before 0-10,
            // the outer slice would look like an inner one that runs too long.
            return a.first != b.first ? a.first < b.first : a.second > b.second;
        });
        std::vector<std::pair<double, double>> open;
        for (const auto& s : slices) {
            while (!open.empty() && open.back().second <= s.first) open.pop_back();
            // Slices that have ended by this start are gone from the stack, so its top is the
            // innermost enclosing one. Touching ends count as ended, so back-to-back slices are
            // fine.
            if (!open.empty()) {
                EXPECT_LE(s.second, open.back().second)
                        << "thread " << tid << ": slice [" << s.first << ", " << s.second
                        << "] overlaps [" << open.back().first << ", " << open.back().second
                        << "] without nesting";
            }
            open.push_back(s);
        }
    }
}

TEST_F(DemoTimeline, ShowsTheJobsOfTheRun) {
    std::multiset<std::string> names = SliceNames(*events_);
    // The demo boots the firmware on its second attempt, which holds the calibration check.
    EXPECT_EQ(names.count("bring-up"), 1u);
    EXPECT_EQ(names.count("firmware-load attempt"), 2u);
    EXPECT_EQ(names.count("calibration check"), 1u);
    // Two passes, each with its five cycles.
    EXPECT_EQ(names.count("health pass"), 2u);
    // Counted over the whole run: two passes of five cycles make ten.
    EXPECT_EQ(names.count("health cycle"), 10u);
    EXPECT_GE(names.count("dump"), 1u);
}

TEST_F(DemoTimeline, CountersEqualThePublishedProperties) {
    std::map<std::string, std::string> props = SummaryProperties(output_);
    // Checked first because props[metric] below would silently create an empty entry for a missing
    // property.
    ASSERT_EQ(props.count("impedances"), 1u) << output_;
    // The last value of each counter track, in event order.
    std::map<std::string, double> last;
    for (const Json& e : *events_) {
        if (Str(e, "ph") != "C") continue;
        // Each event overwrites the one before it, so after the loop the map holds the final value
        // of every track.
        last[Str(e, "name")] = e.Get("args")->members.front().second.number;
    }
    // From the property's name to the ending of the counter track's name.
    const std::map<std::string, std::string> tracks = {{"impedances", "impedance (ohm)"},
                                                       {"temperatures", "temperature (C)"},
                                                       {"excursions", "excursion (mm)"}};
    for (const auto& [metric, track] : tracks) {
        std::istringstream values(props[metric]);
        std::string item;
        int amp = 0;
        for (; std::getline(values, item, ','); ++amp) {
            // The position in the comma-separated list is the amplifier's number: the first item
            // of "impedances" is compared with the track "amp0 impedance (ohm)".
            std::string name = "amp" + std::to_string(amp) + " " + track;
            ASSERT_EQ(last.count(name), 1u) << name;
            EXPECT_DOUBLE_EQ(last[name], strtod(item.c_str(), nullptr)) << name;
        }
        // Also catches an absent or empty property, which yields no items and leaves amp at 0
        // without running any comparison above.
        EXPECT_EQ(amp, 4) << metric;
    }
}

TEST_F(DemoTimeline, ThreadsAreNamed) {
    std::map<double, std::string> names = ThreadNames(*events_);
    // Keeps duplicates, so two threads that carry the same name make the count below 2 and fail
    // the test.
    std::multiset<std::string> all;
    for (const Json& e : *events_) {
        if (Str(e, "ph") != "M") {
            EXPECT_EQ(names.count(Num(e, "tid")), 1u) << "thread " << Num(e, "tid");
        }
    }
    for (const auto& [tid, name] : names) all.insert(name);
    for (const char* name : {"spk35l41-cal", "spk35l41-mon", "host-event-0"}) {
        EXPECT_EQ(all.count(name), 1u) << name;
    }
}

// The module's threads carry the names they gave themselves, and each of its phases is exactly
// one of its markers: the slice of every "atrace.begin" starts at it, on its thread, under its
// name, and ends at the matching "atrace.end".
TEST_F(DemoTimeline, ModuleThreadsAndPhasesComeFromTheModulesOwnMarkers) {
    std::map<double, std::string> names = ThreadNames(*events_);
    // Expected slices from the trace: (tid, start us, end us, name), by a stack per thread.
    std::set<std::tuple<double, double, double, std::string>> expected;
    std::map<double, std::vector<std::pair<double, std::string>>> open;
    for (const Json& e : TraceLines()) {
        // Rounded to whole microseconds because the sets are compared exactly at the end, and the
        // product of a decimal fraction and 1000 may fall just beside the integer.
        double us = std::llround(Num(e, "t_ms") * 1000.0);
        if (Str(e, "ev") == "atrace.begin") {
            open[Num(e, "tid")].push_back({us, Str(e, "name")});
        } else if (Str(e, "ev") == "atrace.end") {
            auto& stack = open[Num(e, "tid")];
            // An end without a begin is a failure here: the demo's own markers are expected to
            // balance.
            ASSERT_FALSE(stack.empty());
            // A slice lasts at least one microsecond. If a begin and its end both round to 5000,
            // the expected slice is 5000-5001, not an empty one.
            expected.insert({Num(e, "tid"), stack.back().first,
                             std::max(us, stack.back().first + 1), stack.back().second});
            stack.pop_back();
        }
    }
    // The sum is 1 + 2 + 1 + 2 + 10. Because this is a set, two identical slices would merge and
    // also show up here as a smaller size.
    ASSERT_EQ(expected.size(), 16u);  // bring-up, 2 attempts, 1 check, 2 passes of 5 cycles
    const std::set<std::string> phases = {"bring-up", "firmware-load attempt", "calibration check",
                                          "health pass", "health cycle"};
    std::set<std::tuple<double, double, double, std::string>> shown;
    for (const Json& e : *events_) {
        // The timeline also has slices that are not among these phases, such as "dump"; they are
        // left out of the comparison.
        if (Str(e, "ph") != "X" || !phases.count(Str(e, "name"))) continue;
        shown.insert({Num(e, "tid"), Num(e, "ts"), Num(e, "ts") + Num(e, "dur"), Str(e, "name")});
        const std::string& thread = names[Num(e, "tid")];
        // rfind with position 0 tests for a prefix, so this takes both "health pass" and "health
        // cycle"; the other three phases belong to the calibration thread.
        if (Str(e, "name").rfind("health", 0) == 0) {
            EXPECT_EQ(thread, "spk35l41-mon") << Str(e, "name");
        } else {
            EXPECT_EQ(thread, "spk35l41-cal") << Str(e, "name");
        }
    }
    // Equality works both ways: a marker without its slice fails, and so does a phase slice that
    // no marker accounts for.
    EXPECT_EQ(shown, expected);
}

// Without markers (a module that sets none, as in a device log's replay), the phases and the
// module's thread names are found from what its threads log and do.
TEST_F(DemoTimeline, WithoutMarkersThePhasesComeFromTheLogs) {
    // The demo's trace as a module without markers and thread names would have left it: its
    // threads then carry the process's name.
    std::map<double, std::string> names = ThreadNames(*events_);
    std::ostringstream stripped;
    std::istringstream in(ReadFile(trace_));
    std::string line;
    while (std::getline(in, line)) {
        // Matches the common start of both event names, so begins and ends go together and no half
        // pair remains.
        if (line.find("\"ev\":\"atrace.") != std::string::npos) continue;
        for (const char* own : {"spk35l41-cal", "spk35l41-mon"}) {
            size_t at = line.find(std::string("\"name\":\"") + own + "\"");
            // Only thread.name events are rewritten; another event that happens to carry the same
            // name stays as it was.
            if (line.find("\"thread.name\"") != std::string::npos && at != std::string::npos) {
                // The 9 covers the eight characters of "name":" before the value and the quote
                // after it, so for the 12 letters of spk35l41-cal 21 characters are replaced.
                line.replace(at, std::strlen(own) + 9, "\"name\":\"spkhost\"");
            }
        }
        stripped << line << "\n";
    }
    ASSERT_TRUE(dir_.WriteFile("plain.jsonl", stripped.str()));
    Json doc;
    const std::vector<Json>* events =
            Convert(dir_.path() + "/plain.jsonl", dir_.path() + "/plain.json", &doc);
    ASSERT_NE(events, nullptr);

    std::multiset<std::string> thread_names;
    for (const auto& [tid, name] : ThreadNames(*events)) thread_names.insert(name);
    EXPECT_EQ(thread_names.count("spk35l41-cal"), 0u);
    EXPECT_EQ(thread_names.count("cs35l41 calibration"), 1u);
    EXPECT_EQ(thread_names.count("cs35l41 monitor"), 1u);
    // Both renamed threads must have been recognised from their logs; one left with the process's
    // name would raise this count above 1.
    EXPECT_EQ(thread_names.count("spkhost"), 1u);

    std::multiset<std::string> slices = SliceNames(*events);
    // Derived from logs, attempts and passes carry their number in the name, whereas the marker
    // slices share one name; hence each is expected once.
    for (const char* name : {"bring-up", "firmware-load attempt 1", "firmware-load attempt 2",
                             "calibration check", "health pass 1", "health pass 2"}) {
        EXPECT_EQ(slices.count(name), 1u) << name;
    }
    for (int cycle = 0; cycle < 5; ++cycle) {
        // Cycle numbers start again at 0 in each pass, so every number appears once per pass,
        // twice in all.
        EXPECT_EQ(slices.count("cycle " + std::to_string(cycle)), 2u) << cycle;
    }
    // The marker's name must be absent, which shows that no marker slipped through the stripping.
    EXPECT_EQ(slices.count("health cycle"), 0u);
}

// Markers pair per thread: an end closes its own thread's innermost slice, an end with none
// open is ignored, a slice left open ends at its thread's last event, and "n" counts the slices
// of a name under the same parent.
TEST(MarkerTimeline, SlicesPairPerThread) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    // Thread 6 covers the odd cases: its end at 2.5 has nothing to close, and "other", opened at
    // 3.0, is never ended, so it runs to the log line at 12.0. On thread 5 the second "pass"
    // counts as n=2, but the "cycle" inside it starts again at n=1, having a new parent.
    const char* lines[] = {
            R"({"seq":1,"t_ms":1.0,"tid":5,"ev":"atrace.begin","name":"pass"})",
            R"({"seq":2,"t_ms":2.0,"tid":5,"ev":"atrace.begin","name":"cycle"})",
            R"({"seq":3,"t_ms":2.5,"tid":6,"ev":"atrace.end"})",
            R"({"seq":4,"t_ms":3.0,"tid":6,"ev":"atrace.begin","name":"other"})",
            R"({"seq":5,"t_ms":4.0,"tid":5,"ev":"atrace.end"})",
            R"({"seq":6,"t_ms":5.0,"tid":5,"ev":"atrace.begin","name":"cycle"})",
            R"({"seq":7,"t_ms":6.0,"tid":5,"ev":"atrace.end"})",
            R"({"seq":8,"t_ms":7.0,"tid":5,"ev":"atrace.end"})",
            R"({"seq":9,"t_ms":8.0,"tid":5,"ev":"atrace.begin","name":"pass"})",
            R"({"seq":10,"t_ms":9.0,"tid":5,"ev":"atrace.begin","name":"cycle"})",
            R"({"seq":11,"t_ms":10.0,"tid":5,"ev":"atrace.end"})",
            R"({"seq":12,"t_ms":11.0,"tid":5,"ev":"atrace.end"})",
            R"({"seq":13,"t_ms":12.0,"tid":6,"ev":"log","prio":4,"tag":"t","msg":"last"})",
    };
    std::string trace;
    for (const char* line : lines) trace += std::string(line) + "\n";
    ASSERT_TRUE(dir.WriteFile("t.jsonl", trace));
    Json doc;
    const std::vector<Json>* events =
            Convert(dir.path() + "/t.jsonl", dir.path() + "/t.json", &doc);
    ASSERT_NE(events, nullptr);
    std::vector<std::string> slices;
    for (const Json& e : *events) {
        if (Str(e, "ph") != "X") continue;
        char text[128];
        // Times are in microseconds here, so 1.0 ms prints as 1000. A missing "n" would print as
        // -1 and fail the comparison.
        snprintf(text, sizeof(text), "%.0f %s %.0f-%.0f n=%.0f", Num(e, "tid"),
                 Str(e, "name").c_str(), Num(e, "ts"), Num(e, "ts") + Num(e, "dur"),
                 Num(*e.Get("args"), "n"));
        slices.push_back(text);
    }
    const std::vector<std::string> expected = {
            "5 pass 1000-7000 n=1",  "5 cycle 2000-4000 n=1", "6 other 3000-12000 n=1",
            "5 cycle 5000-6000 n=2", "5 pass 8000-11000 n=2", "5 cycle 9000-10000 n=1",
    };
    // The vectors must agree in order too: the slices are expected by their start, across both
    // threads, and not by when they ended.
    EXPECT_EQ(slices, expected);
}

}  // namespace
