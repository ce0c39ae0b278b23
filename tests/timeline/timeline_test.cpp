// The timeline of a demo run, as Perfetto and chrome://tracing would read it: well-formed JSON,
// the fields each phase requires, slices that nest within their thread, counters that equal the
// published properties, and named threads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace {

// A small JSON reader: enough for the trace-event format.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json* Get(const std::string& key) const {
        for (const auto& [k, v] : members) {
            if (k == key) return &v;
        }
        return nullptr;
    }
};

class Reader {
  public:
    explicit Reader(const std::string& s) : s_(s) {}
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
                    out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                }
            } else {
                out->push_back(c);
            }
        }
        return false;
    }
    bool Value(Json* out) {
        Skip();
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '{') {
            out->kind = Json::Kind::Object;
            ++pos_;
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
        if (s_.compare(pos_, 4, "true") == 0 || s_.compare(pos_, 5, "false") == 0) {
            out->kind = Json::Kind::Bool;
            out->boolean = s_[pos_] == 't';
            pos_ += out->boolean ? 4 : 5;
            return true;
        }
        if (s_.compare(pos_, 4, "null") == 0) {
            pos_ += 4;
            return true;
        }
        char* end = nullptr;
        out->kind = Json::Kind::Number;
        out->number = strtod(s_.c_str() + pos_, &end);
        if (end == s_.c_str() + pos_) return false;
        pos_ = static_cast<size_t>(end - s_.c_str());
        return true;
    }
    const std::string& s_;
    size_t pos_ = 0;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The property values the run's summary printed: "    <name> = <value>".
std::map<std::string, std::string> SummaryProperties(const std::string& output) {
    std::map<std::string, std::string> props;
    std::istringstream lines(output);
    std::string line;
    const std::string prefix = "persist.vendor.app.audio.metric.speaker.";
    while (std::getline(lines, line)) {
        size_t at = line.find(prefix);
        size_t eq = line.find(" = ");
        if (at == std::string::npos || eq == std::string::npos || eq < at) continue;
        props[line.substr(at + prefix.size(), eq - at - prefix.size())] = line.substr(eq + 3);
    }
    return props;
}

class DemoTimeline : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Create().empty());
        const std::string trace = dir_.path() + "/demo.jsonl";
        const std::string timeline = dir_.path() + "/demo.json";
        spk::CommandResult run = spk::RunCommand(std::string(SPKHOST_PATH) + " --trace " + trace);
        output_ = run.output;
        ASSERT_EQ(run.exit_code, 0) << output_;
        spk::CommandResult converted =
                spk::RunCommand(std::string(SPKHOST_PATH) + " timeline " + trace + " " + timeline);
        ASSERT_EQ(converted.exit_code, 0) << converted.output;
        std::string text = ReadFile(timeline);
        Reader reader(text);
        ASSERT_TRUE(reader.Parse(&doc_)) << "timeline is not JSON near offset " << reader.pos();
        const Json* events = doc_.Get("traceEvents");
        ASSERT_NE(events, nullptr);
        ASSERT_EQ(events->kind, Json::Kind::Array);
        events_ = &events->items;
    }

    static std::string Str(const Json& e, const char* key) {
        const Json* v = e.Get(key);
        return v && v->kind == Json::Kind::String ? v->text : "";
    }
    static double Num(const Json& e, const char* key) {
        const Json* v = e.Get(key);
        return v && v->kind == Json::Kind::Number ? v->number : -1;
    }

    spk::TempDir dir_;
    std::string output_;
    Json doc_;
    const std::vector<Json>* events_ = nullptr;
};

TEST_F(DemoTimeline, EveryEventHasTheFieldsOfItsPhase) {
    ASSERT_FALSE(events_->empty());
    for (const Json& e : *events_) {
        std::string ph = Str(e, "ph");
        ASSERT_FALSE(ph.empty());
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
            EXPECT_FALSE(args->members.empty());
        }
    }
}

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
            return a.first != b.first ? a.first < b.first : a.second > b.second;
        });
        std::vector<std::pair<double, double>> open;
        for (const auto& s : slices) {
            while (!open.empty() && open.back().second <= s.first) open.pop_back();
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
    std::multiset<std::string> names;
    for (const Json& e : *events_) {
        if (Str(e, "ph") == "X") names.insert(Str(e, "name"));
    }
    for (const char* name : {"bring-up", "firmware-load attempt 1", "calibration check",
                             "health pass 1", "cycle 0", "cycle 4", "dump"}) {
        EXPECT_GE(names.count(name), 1u) << name;
    }
    // Two passes in the demo, each with its five cycles.
    EXPECT_EQ(names.count("cycle 2"), 2u);
}

TEST_F(DemoTimeline, CountersEqualThePublishedProperties) {
    std::map<std::string, std::string> props = SummaryProperties(output_);
    ASSERT_EQ(props.count("impedances"), 1u) << output_;
    // The last value of each counter track, in event order.
    std::map<std::string, double> last;
    for (const Json& e : *events_) {
        if (Str(e, "ph") != "C") continue;
        last[Str(e, "name")] = e.Get("args")->members.front().second.number;
    }
    const std::map<std::string, std::string> tracks = {{"impedances", "impedance (ohm)"},
                                                       {"temperatures", "temperature (C)"},
                                                       {"excursions", "excursion (mm)"}};
    for (const auto& [metric, track] : tracks) {
        std::istringstream values(props[metric]);
        std::string item;
        int amp = 0;
        for (; std::getline(values, item, ','); ++amp) {
            std::string name = "amp" + std::to_string(amp) + " " + track;
            ASSERT_EQ(last.count(name), 1u) << name;
            EXPECT_DOUBLE_EQ(last[name], strtod(item.c_str(), nullptr)) << name;
        }
        EXPECT_EQ(amp, 4) << metric;
    }
}

TEST_F(DemoTimeline, ThreadsAreNamed) {
    std::set<double> tids, named;
    std::set<std::string> names;
    for (const Json& e : *events_) {
        if (Str(e, "ph") == "M") {
            if (Str(e, "name") == "thread_name") {
                named.insert(Num(e, "tid"));
                names.insert(e.Get("args")->Get("name")->text);
            }
            continue;
        }
        tids.insert(Num(e, "tid"));
    }
    for (double tid : tids) EXPECT_EQ(named.count(tid), 1u) << "thread " << tid;
    for (const char* name : {"cs35l41 calibration", "cs35l41 monitor", "host-event-0"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
}

}  // namespace
