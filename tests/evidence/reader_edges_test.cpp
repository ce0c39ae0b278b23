// Edges of the device-log reader and the replay's choice of lines, each on a small log made to
// stand on it: a bugreport's other sections, a last byte that is no UTF-8, a multi-line message
// cut short, a layout's colour, a made-up step name, a negative temperature, which start of a
// process --start names, and a start the log begins inside.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "evidence/model_builder.h"
#include "evidence/module_formats.h"
#include "evidence/replay_input.h"
#include "evidence/replay_writer.h"
#include "support/phone_log_variants.h"

namespace {

const char kCore[] = "audio_hw_35l41";

std::string L(int pid, int tid, char prio, const char* tag, const std::string& msg,
              const std::string& time = "12-23 10:00:00.000") {
    char head[96];
    std::snprintf(head, sizeof(head), "%s %5d %5d %c ", time.c_str(), pid, tid, prio);
    return head + std::string(tag) + ": " + msg + "\n";
}

const char kThreadRet[] =
        "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 1, "
        "skip_load_firmware: 0";

// One start of process `pid` at second `second`: its init line, bring-up and one pass.
std::string Start(int pid, int second) {
    char t[32];
    std::snprintf(t, sizeof(t), "12-23 10:00:%02d.000", second);
    std::string s = L(pid, pid, 'I', kCore, "Enable Rotation", t);
    s += L(pid, pid + 3, 'W', kCore, "cs35l41_load_protection_firmware: ret: 0", t);
    s += L(pid, pid + 3, 'W', kCore, kThreadRet, t);
    s += L(pid, pid + 4, 'D', kCore, "cs35l41_rtlogger_data_analysis: Left/Top impedance: 720000",
           t);
    return s;
}

TEST(ReaderEdges, OnlyABugreportsLogSectionsAreCounted) {
    std::string text = "== dumpstate: 2026-12-23 12:00:00\n";
    text += "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n";
    text += L(1000, 1001, 'I', "ActivityManager", "a line that teaches its shape");
    text += L(700, 703, 'W', kCore, kThreadRet);
    text += "------ 0.5s was the duration of 'SYSTEM LOG' ------\n";
    text += "------ RADIO LOG (logcat -b radio -v threadtime -v printable -v uid -d *:v) ------\n";
    for (int i = 0; i < 10; ++i) text += L(1000, 1001, 'I', "RILJ", "a radio line");
    text += "------ 0.010s was the duration of 'RADIO LOG' ------\n";
    evidence::Run run = spk::ReadLogText(text);
    ASSERT_EQ(run.sources.size(), 1u);
    EXPECT_EQ(run.sources[0].log_lines, 2u);
    EXPECT_EQ(run.sources[0].kind, "bugreport");
}

// A line whose last byte is no UTF-8 is counted as such at every length (the ASCII check reads
// eight bytes at a time and the rest one by one), read in full or only counted by its shape.
TEST(ReaderEdges, ALastByteThatIsNoUtf8IsCountedAtEveryLength) {
    std::string text = L(1000, 1001, 'I', "ActivityManager", "a line that teaches its shape");
    text += L(700, 703, 'W', kCore, kThreadRet);
    const int kLengths = 16;
    for (int extra = 0; extra < kLengths; ++extra) {
        text += L(1000, 1001, 'I', "ActivityManager", std::string(extra, 'x') + "\xff");
        text += L(700, 703, 'E', kCore, std::string(extra, 'y') + "\xff");
    }
    evidence::Run run = spk::ReadLogText(text);
    ASSERT_EQ(run.sources.size(), 1u);
    EXPECT_EQ(run.sources[0].invalid_utf8_lines, 2u * kLengths);
}

// A calibration dump cut short: the line after it has the same pid, thread, priority and tag
// but another time, so it is a line of its own and bring-up is read.
TEST(ReaderEdges, AMultiLineMessageCutShortDoesNotSwallowTheNextLine) {
    std::string text =
            L(700, 703, 'W', kCore,
              "cs35l41_dump_calibration_data: Dump calibration data ***(Hex)***:            ");
    text += L(700, 703, 'W', kCore, " amp_index: '0' = 'Left/Top cs35l41 amp'            ");
    text += L(700, 703, 'W', kCore, " cal_r: '2756'(7.199882 ohm) ");
    text += L(700, 703, 'W', kCore, "cs35l41_load_protection_firmware: ret: 0",
              "12-23 10:00:00.001");
    text += L(700, 703, 'W', kCore, kThreadRet, "12-23 10:00:00.002");
    evidence::Run run = spk::ReadLogText(text);
    ASSERT_EQ(run.starts.size(), 1u);
    const evidence::BringUp& b = run.starts[0].bring_up;
    EXPECT_TRUE(b.seen);
    EXPECT_TRUE(b.ended);
    EXPECT_EQ(b.attempts.size(), 1u);
}

TEST(ReaderEdges, AColourLayoutIsNamedBesideThePlainOne) {
    std::string text = L(700, 703, 'W', kCore, "cs35l41_load_protection_firmware: ret: 0");
    text += "\x1b[38;5;166m" + L(700, 703, 'W', kCore, kThreadRet);
    text.insert(text.size() - 1, "\x1b[0m");
    evidence::Run run = spk::ReadLogText(text);
    ASSERT_EQ(run.sources.size(), 1u);
    const std::vector<std::string> want = {"threadtime", "threadtime color"};
    EXPECT_EQ(run.sources[0].layouts, want);
}

// A format's fixed step (the function name the module prints first) is part of the match: a
// line with another name is not the module's line of that format.
TEST(ReaderEdges, AMadeUpStepNameMatchesNoFormat) {
    evidence::FormatMatch m;
    ASSERT_TRUE(evidence::MatchModuleFormat(kCore, 'W', kThreadRet, &m));
    std::string made_up = kThreadRet;
    // The same first letters after "cs35l41_" as the real step, which the table is keyed by.
    made_up.replace(0, made_up.find(':'), "cs35l41_apply_made_up_step");
    EXPECT_FALSE(evidence::MatchModuleFormat(kCore, 'W', made_up, &m)) << made_up;
    // In a log: no second start, and the pass stays in the first.
    std::string text = Start(700, 0);
    text += L(700, 703, 'W', kCore, made_up);
    text += L(700, 704, 'D', kCore, "cs35l41_rtlogger_data_analysis: Left/Top impedance: 720000");
    evidence::Run run = spk::ReadLogText(text);
    ASSERT_EQ(run.starts.size(), 1u);
    EXPECT_EQ(run.starts[0].passes.size(), 2u);
}

TEST(ReaderEdges, ANegativeTemperatureIsKept) {
    std::string text = Start(700, 0);
    text += L(700, 704, 'D', kCore,
              "cs35l41_bdlogger_data_analysis: Left/Top Max temp: 0xfff60000 ==> -10.000000 C");
    evidence::Run run = spk::ReadLogText(text);
    ASSERT_EQ(run.starts.size(), 1u);
    ASSERT_EQ(run.starts[0].passes.size(), 1u);
    ASSERT_FALSE(run.starts[0].passes[0].speakers.empty());
    const auto& t = run.starts[0].passes[0].speakers[0].temperature_c;
    ASSERT_TRUE(t.has_value());
    EXPECT_DOUBLE_EQ(*t, -10.0);
}

// A replay's input holds the start's own lines first and then another process's lines of the same
// stretch, in their order (its starts keep their numbers), and restores chatty's repeats of the
// start's own lines only. Given the run itself, it takes the records instead of copying them and
// leaves the starts.
TEST(ReplayInput, OwnLinesFirstThenTheOthersInOrderAndOnlyOwnRepeatsRestored) {
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    uint64_t line = 0;
    auto add = [&](int pid, const char* message, uint64_t repeats) {
        evidence::ModuleRecord r;
        r.pid = pid;
        r.tid = pid;
        r.prio = 'I';
        r.tag = "audio_hw_35l41";
        r.message = message;
        r.repeats = repeats;
        r.source_line = ++line;
        builder.Add(std::move(r));
    };
    add(700, "Enable Rotation", 0);
    add(900, "Enable Rotation", 0);
    add(700, "own a", 2);
    add(900, "other b", 3);
    add(900, "other c", 0);
    add(700, "own d", 0);
    builder.Finish();
    ASSERT_EQ(run.starts.size(), 2u);
    ASSERT_EQ(run.starts[0].pid, 700);
    evidence::Run taken = run;
    evidence::ReplayInput copied = evidence::ReplayInputFor(run, 0, 0);
    evidence::ReplayInput moved = evidence::ReplayInputFor(&taken, 0, 0);
    EXPECT_TRUE(taken.records.empty());
    EXPECT_EQ(taken.starts.size(), 2u);
    EXPECT_EQ(run.records.size(), 6u);
    const std::vector<std::string> expected = {
            "700 Enable Rotation",  "700 own a",  "700 own a (restored)",
            "700 own a (restored)", "700 own d",  "900 Enable Rotation",
            "900 other b",          "900 other c"};
    for (const evidence::ReplayInput* in : {&copied, &moved}) {
        std::vector<std::string> order;
        for (const evidence::ModuleRecord& r : in->run.records) {
            order.push_back(std::to_string(r.pid) + " " + r.message +
                            (r.restored ? " (restored)" : ""));
        }
        EXPECT_EQ(order, expected);
        EXPECT_EQ(in->restored, 2u);
        ASSERT_LT(in->start, in->run.starts.size());
        EXPECT_EQ(in->run.starts[in->start].pid, 700);
    }
}

// Chatty's copies are restored in the log's order up to the cap: the line that reaches it gets
// what is left, the lines after it none, and each copy comes right after its own line.
TEST(ReplayInput, ChattysCopiesStopAtTheCapInTheLogsOrder) {
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    uint64_t line = 0;
    auto add = [&](const char* message, uint64_t repeats) {
        evidence::ModuleRecord r;
        r.pid = 700;
        r.tid = 700;
        r.prio = 'I';
        r.tag = "audio_hw_35l41";
        r.message = message;
        r.repeats = repeats;
        r.source_line = ++line;
        builder.Add(std::move(r));
    };
    add("Enable Rotation", 0);
    add("a", 3);
    add("b", evidence::kMostRestored);
    add("c", 2);
    add("d", 0);
    builder.Finish();
    evidence::ReplayInput in = evidence::ReplayInputFor(&run, 0, 0);
    EXPECT_EQ(in.restored, evidence::kMostRestored);
    EXPECT_TRUE(in.restored_capped);
    // Each line with the number of its copies that follow it.
    std::vector<std::pair<std::string, size_t>> runs;
    for (const evidence::ModuleRecord& r : in.run.records) {
        if (r.restored) {
            ASSERT_FALSE(runs.empty());
            EXPECT_EQ(r.message, runs.back().first);
            runs.back().second++;
        } else {
            runs.emplace_back(r.message, 0);
        }
        EXPECT_EQ(r.repeats, 0u);
    }
    const std::vector<std::pair<std::string, size_t>> expected = {
            {"Enable Rotation", 0},
            {"a", 3},
            {"b", evidence::kMostRestored - 3},
            {"c", 0},
            {"d", 0}};
    EXPECT_EQ(runs, expected);
    ASSERT_EQ(in.run.starts.size(), 1u);
    EXPECT_EQ(in.run.starts[0].end_record, in.run.records.size());
}

// Another process's starts between a process's own do not shift which of them a replay takes.
TEST(ReaderEdges, TheReplaysStartIsItsProcesssOwnRank) {
    std::string text = Start(700, 1) + Start(900, 2) + Start(700, 3) + Start(700, 4);
    evidence::Run run = spk::ReadLogText(text);
    ASSERT_EQ(run.starts.size(), 4u);
    for (size_t k : {0u, 2u, 3u}) {
        evidence::ReplayInput in = evidence::ReplayInputFor(run, k, k);
        ASSERT_LT(in.start, in.run.starts.size());
        EXPECT_EQ(in.run.starts[in.start].pid, 700) << k;
        EXPECT_DOUBLE_EQ(in.run.starts[in.start].t_first, run.starts[k].t_first) << k;
    }
}

// A start the log begins inside is no part of its process's replay: its init and deinit would be
// made up.
TEST(ReaderEdges, AStartTheLogBeginsInsideIsLeftOut) {
    std::string text =
            L(700, 704, 'D', kCore, "cs35l41_rtlogger_data_analysis: Left/Top impedance: 720000");
    text += L(700, 700, 'D', kCore, "cs35l41_amp_release_resources: release resources completed");
    text += Start(700, 5);
    evidence::Run run = spk::ReadLogText(text);
    ASSERT_EQ(run.starts.size(), 2u);
    EXPECT_FALSE(evidence::ReplayBeginsInLog(run, 0));
    EXPECT_EQ(evidence::ReplayProcessStarts(run, 1), std::vector<size_t>{1});
    std::string error;
    EXPECT_EQ(evidence::PickReplayStart(run, 0, &error), 1) << error;
}

}  // namespace
