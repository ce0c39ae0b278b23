// Metamorphic round trips: every scenario's log, transformed the way phones and people transform
// logs (each readable layout, two layouts in one file, a cut at either end, CRLF, chatty's
// compression of repeats, another process's lines between, a second HAL process), must read into
// what the transformation predicts: the same starts, bring-ups, passes, events, services and
// errors (or the same with the loss said), a strictly valid JSON document, and, where the
// transformation keeps every time and thread, the same replay scenario. One table: each scenario
// is a test, and every transformation a row of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>

#include "evidence/logcat_line.h"
#include "evidence/phone_log.h"
#include "evidence/replay_writer.h"
#include "evidence/run_json.h"
#include "support/phone_log_variants.h"
#include "support/replay_round_trip.h"
#include "support/strict_json.h"
#include "support/test_util.h"

namespace {

constexpr int kPid = 4321;
constexpr int kOtherPid = 5678;

std::vector<std::string> Lines(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::string Join(const std::vector<std::string>& lines, const char* end = "\n") {
    std::string out;
    for (const std::string& l : lines) out += l + end;
    return out;
}

// Rewrites each threadtime line through `f` (its parsed fields); other lines stay.
std::string EachLine(const std::string& log,
                     const std::function<std::string(const evidence::LogcatLine&)>& f) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(log)) {
        evidence::LogcatLine l;
        out.push_back(evidence::ParseLogcatLine(line, &l) ? f(l) : line);
    }
    return Join(out);
}

std::string Head(const evidence::LogcatLine& l, const std::string& stamp, const char* uid = "") {
    char ids[48];
    std::snprintf(ids, sizeof(ids), "%s %5d %5d %c ", uid, l.pid, l.tid, l.prio);
    return stamp + ids + std::string(l.tag) + ": " + std::string(l.message);
}

// Seconds and milliseconds of a line's time, as -v epoch (padded to 19) or -v monotonic (to 6,
// counted from `origin`) print them.
std::string Seconds(const evidence::LogcatLine& l, double origin, int width) {
    long long ms = std::llround(l.t_ms - origin);
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%*lld.%03lld", width, ms / 1000, ms % 1000);
    return buf;
}

struct Transformation {
    const char* name;
    std::function<std::string(const std::string& log)> apply;
    std::vector<std::string> layouts;  // what the reader names the log's layouts
    bool same_replay;                  // every time and thread kept: the same replay scenario
};

std::vector<Transformation> Transformations(double origin) {
    using L = evidence::LogcatLine;
    auto layout = [](std::function<std::string(const L&)> f) {
        return [f](const std::string& log) { return EachLine(log, f); };
    };
    auto stamp = [](const L& l) { return std::string(l.stamp); };
    return {
            {"time",
             [](const std::string& log) { return spk::WithoutThreadIds(log, false); },
             {"time"},
             false},
            {"brief",
             [](const std::string& log) { return spk::WithoutThreadIds(log, true); },
             {"brief"},
             false},
            {"year",
             layout([=](const L& l) { return Head(l, "2027-" + stamp(l)); }),
             {"threadtime year"},
             true},
            {"usec",
             layout([=](const L& l) { return Head(l, stamp(l) + "000"); }),
             {"threadtime usec"},
             true},
            {"uid",
             layout([=](const L& l) { return Head(l, stamp(l), "  1041"); }),
             {"threadtime uid"},
             true},
            {"color",
             layout([=](const L& l) { return "\x1b[38;5;166m" + Head(l, stamp(l)) + "\x1b[0m"; }),
             {"threadtime color"},
             true},
            {"long",
             layout([=](const L& l) {
                 char head[160];
                 std::snprintf(head, sizeof(head), "[ %s %5d:%5d %c/%s ]\n", stamp(l).c_str(),
                               l.pid, l.tid, l.prio, std::string(l.tag).c_str());
                 return head + std::string(l.message) + "\n";
             }),
             {"long"},
             true},
            {"epoch",
             layout([](const L& l) { return Head(l, Seconds(l, 0, 19)); }),
             {"threadtime epoch"},
             true},
            {"monotonic",
             layout([origin](const L& l) { return Head(l, Seconds(l, origin - 37000, 6)); }),
             {"threadtime monotonic"},
             true},
            {"mixed",
             [](const std::string& log) {
                 std::vector<std::string> lines = Lines(log);
                 size_t half = lines.size() / 2;
                 std::vector<std::string> first(lines.begin(), lines.begin() + half);
                 std::vector<std::string> second(lines.begin() + half, lines.end());
                 return Join(first) + spk::WithoutThreadIds(Join(second), false);
             },
             {"threadtime", "time"},
             false},
            {"crlf",
             [](const std::string& log) { return Join(Lines(log), "\r\n"); },
             {"threadtime"},
             true},
            {"crcrlf",
             [](const std::string& log) { return Join(Lines(log), "\r\r\n"); },
             {"threadtime"},
             true},
    };
}

template <typename T>
std::string Opt(const std::optional<T>& v) {
    return v ? std::to_string(*v) : "-";
}

// What a start's summary, JSON and report say, without times, thread ids and line numbers
// (which the transformations change): one line per fact.
std::string Digest(const evidence::ModuleStart& s) {
    std::ostringstream d;
    d << "start begins " << s.begins_in_log << " complete " << s.Complete() << " deinit "
      << s.deinit_seen << " type " << s.amp_type << "\n";
    for (const std::string& a : s.arguments) d << "init " << a << "\n";
    const evidence::BringUp& b = s.bring_up;
    d << "bring-up seen " << b.seen << " ended " << b.ended << " firmware " << b.firmware << " ret "
      << b.ret << " state " << b.state << " speakers " << b.speaker_number << " skip "
      << b.skip_load_firmware << " cal file " << b.cal_file_missing << " " << b.cal_file_error
      << " attempts " << b.attempts.size() << "\n";
    for (const auto& r : b.records) d << "  record " << r.amp << " " << r.cal_r << "\n";
    for (const auto& a : b.attempts) {
        d << "  attempt " << Opt(a.check_ret) << " " << Opt(a.result) << " missing "
          << a.missing_controls.size() << "\n";
    }
    d << "passes " << s.passes.size() << "\n";
    for (const auto& p : s.passes) {
        d << "  pass " << p.number << " unknown " << p.unknown << " idle " << p.idle_polls << ":";
        for (const auto& h : p.speakers) {
            d << " [" << h.amp << " " << h.disabled << " " << Opt(h.impedance) << " "
              << Opt(h.temp_word) << " " << Opt(h.exc_word) << " " << Opt(h.heartbeat) << "]";
        }
        d << "\n";
    }
    for (const auto& e : s.events) {
        d << "event " << e.kind << " " << e.id << " " << e.value << " " << Opt(e.ret) << " "
          << Opt(e.state_before) << " " << Opt(e.state_after) << " " << e.text << "\n";
    }
    const evidence::Services& sv = s.services;
    d << "services shock " << sv.acoustic_shock_started << " episodes " << sv.episodes.size()
      << " proximity " << sv.proximity.size() << " limits " << sv.current_limits.size() << " power "
      << sv.power_reads.size() << " failures " << sv.failures.size() << "\n";
    for (const auto& e : s.errors)
        d << "error " << e.prio << " " << e.count << " " << e.kind << "\n";
    for (const auto& c : s.controls) d << "control " << c.step << " " << c.name << "\n";
    for (const auto& f : s.failures) d << "failure " << f.what << " " << f.target << "\n";
    d << "monitor exit " << Opt(s.monitor_exit_ret) << " last state " << s.last_state << "\n";
    return d.str();
}

std::vector<std::string> Digests(const evidence::Run& run, int pid = -1) {
    std::vector<std::string> out;
    for (const evidence::ModuleStart& s : run.starts) {
        if (pid < 0 || s.pid == pid) out.push_back(Digest(s));
    }
    return out;
}

// The scenario the replay writes for the log's chosen start.
std::string ReplayText(const evidence::Run& run) {
    std::string error;
    int start = evidence::PickReplayStart(run, 0, &error);
    if (start < 0) return "no replay: " + error;
    evidence::ReplayScript script = evidence::WriteReplay(
            run, evidence::ReplayProcessStarts(run, static_cast<size_t>(start)),
            evidence::ReplayOptions());
    // The log's line numbers the comments name change with the layout: left out.
    static const std::regex kLogLines("log lines [0-9]+ to [0-9]+|log line [0-9]+");
    return std::regex_replace(script.scenario, kLogLines, "log lines");
}

void ExpectStrictJson(const evidence::Run& run, const std::string& label) {
    std::string why;
    EXPECT_TRUE(spk::IsStrictJson(evidence::RunJson(run, true), &why)) << label << ": " << why;
}

class Metamorphic : public ::testing::TestWithParam<std::string> {};

TEST_P(Metamorphic, EachTransformationGivesWhatItPredicts) {
    spk::CommandResult sim =
            spk::RunCommand("cd " SPK_SOURCE_DIR " && " SPKHOST_PATH " -v " + GetParam());
    evidence::PhoneLogOptions options;
    options.pid = kPid;
    options.foreign_lines = false;
    const std::string base = evidence::ConsoleToPhoneLog(sim.output, options);
    const evidence::Run base_run = spk::ReadLogText(base);
    if (base_run.starts.empty()) GTEST_SKIP() << GetParam() << " starts no module";
    const std::vector<std::string> want = Digests(base_run);
    const std::string want_replay = ReplayText(base_run);
    ExpectStrictJson(base_run, "threadtime");
    double origin = base_run.records.empty() ? 0 : base_run.records.front().t_ms;

    for (const Transformation& t : Transformations(origin)) {
        evidence::Run run = spk::ReadLogText(t.apply(base));
        EXPECT_EQ(Digests(run), want) << t.name;
        EXPECT_EQ(run.sources[0].module_lines, base_run.sources[0].module_lines) << t.name;
        EXPECT_EQ(run.sources[0].layouts, t.layouts) << t.name;
        ExpectStrictJson(run, t.name);
        if (t.same_replay) {
            EXPECT_EQ(ReplayText(run), want_replay) << t.name;
        }
    }

    // Another process's lines between the module's (among them a tag that begins like its own).
    {
        evidence::PhoneLogOptions foreign = options;
        foreign.foreign_lines = true;
        evidence::Run run = spk::ReadLogText(evidence::ConsoleToPhoneLog(sim.output, foreign));
        EXPECT_EQ(Digests(run), want) << "foreign lines";
        EXPECT_EQ(ReplayText(run), want_replay) << "foreign lines";
        ExpectStrictJson(run, "foreign lines");
    }
    // A second HAL process over the end of the first: each process's starts as they were.
    {
        evidence::PhoneLogOptions other = options;
        other.pid = kOtherPid;
        std::string second = evidence::ConsoleToPhoneLog(sim.output, other);
        evidence::Run run = spk::ReadLogText(spk::MergeProcesses(base, second, 5));
        EXPECT_EQ(Digests(run, kPid), want) << "second process";
        EXPECT_EQ(Digests(run, kOtherPid), want) << "second process";
        ExpectStrictJson(run, "second process");
    }
    // Chatty's compression of repeated lines: the same counts, said to be lower bounds, and the
    // log said to be incomplete exactly when something was compressed.
    {
        std::string chatty = spk::ChattyIdentical(base);
        evidence::Run run = spk::ReadLogText(chatty);
        EXPECT_EQ(Digests(run), want) << "chatty";
        bool compressed = chatty != base;
        bool said = false;
        for (const evidence::ModuleStart& s : run.starts) said = said || !s.gaps.empty();
        EXPECT_EQ(said, compressed) << "chatty";
        ExpectStrictJson(run, "chatty");
    }
    // Cut at either end, in the middle: the starts wholly on the kept side are as they were; a
    // start the cut goes through says what it lost.
    std::vector<std::string> lines = Lines(base);
    const uint64_t cut = lines.size() / 2;  // 1-based source lines up to `cut` are the first half
    std::vector<std::string> head_want, tail_want;
    for (size_t k = 0; k < base_run.starts.size(); ++k) {
        const evidence::ModuleStart& s = base_run.starts[k];
        uint64_t first = base_run.records[s.first_record].source_line;
        uint64_t last = base_run.records[s.end_record - 1].source_line;
        if (last <= cut) head_want.push_back(want[k]);
        if (first > cut) tail_want.push_back(want[k]);
    }
    {
        std::vector<std::string> kept(lines.begin(), lines.begin() + static_cast<long>(cut));
        evidence::Run run = spk::ReadLogText(Join(kept));
        std::vector<std::string> got = Digests(run);
        ASSERT_GE(got.size(), head_want.size()) << "cut at the end";
        std::vector<std::string> whole(got.begin(),
                                       got.begin() + static_cast<long>(head_want.size()));
        EXPECT_EQ(whole, head_want) << "cut at the end";
        if (got.size() > head_want.size()) {
            const evidence::ModuleStart& s = run.starts[head_want.size()];
            const evidence::ModuleStart& was = base_run.starts[head_want.size()];
            EXPECT_LE(s.passes.size(), was.passes.size()) << "cut at the end";
            EXPECT_LE(s.events.size(), was.events.size()) << "cut at the end";
        }
        ExpectStrictJson(run, "cut at the end");
    }
    {
        std::vector<std::string> kept(lines.begin() + static_cast<long>(cut), lines.end());
        evidence::Run run = spk::ReadLogText(Join(kept));
        std::vector<std::string> got = Digests(run);
        ASSERT_GE(got.size(), tail_want.size()) << "cut at the beginning";
        std::vector<std::string> whole(got.end() - static_cast<long>(tail_want.size()), got.end());
        EXPECT_EQ(whole, tail_want) << "cut at the beginning";
        // A start the cut went through: its beginning is not in the log, and is not made up.
        if (got.size() > tail_want.size()) {
            EXPECT_FALSE(run.starts[0].begins_in_log && run.starts[0].bring_up.ended &&
                         !base_run.starts[0].bring_up.ended)
                    << "cut at the beginning";
        }
        ExpectStrictJson(run, "cut at the beginning");
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Metamorphic, ::testing::ValuesIn(spk::ReplayScenarios()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return spk::ReplayName(info.param);
                         });

}  // namespace
