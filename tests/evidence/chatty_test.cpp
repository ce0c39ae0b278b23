// logd's chatty lines: their two forms, and which start the lines they stand for belong to.
#include "evidence/chatty.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/phone_log_variants.h"

namespace {

struct ParseCase {
    const char* tag;
    const char* message;
    bool ok;
    bool identical = false;
    uint64_t count = 0;
    const char* uid = "";
    const char* process = "";
};

TEST(Chatty, TheTwoFormsAndNothingElse) {
    const ParseCase cases[] = {
            {"chatty",
             "uid=1041(audioserver) /vendor/bin/hw/android.hardware.audio.service "
             "identical 8 lines",
             true, true, 8, "1041(audioserver)", "/vendor/bin/hw/android.hardware.audio.service"},
            {"chatty", "uid=1041(audioserver) HwBinder:845_2 expire 16 lines", true, false, 16,
             "1041(audioserver)", "HwBinder:845_2"},
            {"chatty", "uid=1041 expire 1 line", true, false, 1, "1041", ""},
            {"chatty", "uid=1000(system) Binder:1391_5 expire 3 lines  ", true, false, 3,
             "1000(system)", "Binder:1391_5"},
            // A line end a tool doubled ("\r\r\n") leaves a '\r' after the count.
            {"chatty", "uid=1041(audioserver) audio.service identical 2 lines\r", true, true, 2,
             "1041(audioserver)", "audio.service"},
            {"chatty", "uid=1041(audioserver) identical lines", false},
            {"chatty", "uid=1041(audioserver) dropped 8 lines", false},
            {"chatty", "uid=1041(audioserver) identical 99999999999999999999 lines", false},
            {"chatty", "identical 8 lines", false},
            {"chatty", "uid= identical 8 lines", false},
            {"audio_hw_35l41", "uid=1041(audioserver) identical 8 lines", false},
    };
    for (const ParseCase& c : cases) {
        evidence::ChattyLine l;
        ASSERT_EQ(evidence::ParseChattyLine(c.tag, c.message, &l), c.ok) << c.message;
        if (!c.ok) continue;
        EXPECT_EQ(l.identical, c.identical) << c.message;
        EXPECT_EQ(l.count, c.count) << c.message;
        EXPECT_EQ(l.uid, c.uid) << c.message;
        EXPECT_EQ(l.process, c.process) << c.message;
    }
}

std::string L(int pid, int tid, char prio, const char* tag, const std::string& msg,
              const char* time = "12-23 10:00:00.000") {
    char head[64];
    std::snprintf(head, sizeof(head), "%s %5d %5d %c ", time, pid, tid, prio);
    return head + std::string(tag) + ": " + msg + "\n";
}

const char kCore[] = "audio_hw_35l41";
const char kLookup[] =
        "cs35l41_load_controls: Failed to get ctl from DSP1 Protection cd CAL_R, "
        "retry_mixer_count:0";

TEST(Chatty, ItsLinesGoToTheStartOfTheirProcess) {
    std::string log = L(700, 703, 'W', kCore, kLookup);
    // Repeats of the module's line just before: its error group counts them.
    log += L(700, 703, 'I', "chatty", "uid=1041(audioserver) audio.service identical 4 lines");
    log += L(700, 703, 'W', kCore, kLookup);
    // The HAL's own other lines: suppressed in this start, but no line of the module repeated.
    log += L(700, 705, 'I', "audio_hw_primary", "out_write");
    log += L(700, 705, 'I', "chatty", "uid=1041(audioserver) audio.service identical 6 lines");
    // Another pid naming the audio server (a log merged from two captures): the last start's.
    log += L(999, 999, 'I', "chatty", "uid=1041(audioserver) logd expire 2 lines");
    // Another process's: not the module's at all.
    log += L(1391, 1400, 'I', "chatty", "uid=1000(system) Binder:1391_5 expire 50 lines");
    evidence::Run run = spk::ReadLogText(log);
    ASSERT_EQ(run.starts.size(), 1u);
    const evidence::ModuleStart& s = run.starts[0];
    EXPECT_EQ(s.suppressed_lines, 12u);
    ASSERT_EQ(s.gaps.size(), 3u);
    EXPECT_TRUE(s.gaps[0].identical);
    EXPECT_EQ(s.gaps[2].count, 2u);
    EXPECT_FALSE(s.gaps[2].identical);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0].count, 6);  // two kept, four repeats
    EXPECT_TRUE(s.errors[0].at_least);
    EXPECT_EQ(run.records[0].repeats, 4u);
    EXPECT_EQ(run.records[1].repeats, 0u);
    EXPECT_EQ(run.sources[0].chatty_lines, 4u);
    // No event woke a pass: the expired lines leave open whether one ran.
    EXPECT_TRUE(s.passes_may_be_missing);
}

// "identical" repeats the line just before it: a line of another process in between ends the
// module line's run, whether the reader parsed that line or only counted it by its shape (which
// depends on the width of its pid, and on whether a line of that shape came before).
TEST(Chatty, AnotherProcesssLineEndsTheRunWhateverItsPidsWidth) {
    const struct {
        int pid;
        bool shape_known;
    } cases[] = {{999, false}, {999, true}, {1000, false}, {1000, true}, {12345, true}};
    for (const auto& c : cases) {
        std::string log;
        if (c.shape_known) log += L(c.pid, c.pid, 'I', "ActivityManager", "an earlier line");
        log += L(700, 703, 'W', kCore, kLookup);
        log += L(c.pid, c.pid, 'I', "ActivityManager", "a line of another process");
        log += L(700, 703, 'I', "chatty", "uid=1041(audioserver) audio.service identical 8 lines");
        evidence::Run run = spk::ReadLogText(log);
        ASSERT_EQ(run.starts.size(), 1u) << c.pid;
        const evidence::ModuleStart& s = run.starts[0];
        ASSERT_EQ(s.errors.size(), 1u) << c.pid;
        EXPECT_EQ(s.errors[0].count, 1) << c.pid << " " << c.shape_known;
        EXPECT_FALSE(s.errors[0].at_least) << c.pid << " " << c.shape_known;
        EXPECT_EQ(run.records[0].repeats, 0u) << c.pid << " " << c.shape_known;
        EXPECT_EQ(s.suppressed_lines, 8u) << c.pid;  // still lines the log lost
    }
}

// A chatty line's time is on the log's continuous clock, as the module's lines are: across New
// Year the gap follows the last line by the second between them.
TEST(Chatty, ItsTimeRunsOnTheLogsClockAcrossNewYear) {
    std::string log = L(700, 703, 'W', kCore, kLookup, "12-31 23:59:59.000");
    log += L(700, 703, 'I', "chatty", "uid=1041(audioserver) audio.service expire 3 lines",
             "01-01 00:00:00.000");
    evidence::Run run = spk::ReadLogText(log);
    ASSERT_EQ(run.starts.size(), 1u);
    ASSERT_EQ(run.starts[0].gaps.size(), 1u);
    EXPECT_DOUBLE_EQ(run.starts[0].gaps[0].t_ms - run.records[0].t_ms, 1000.0);
}

const char kThreadRet[] =
        "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 1, "
        "skip_load_firmware: 0";

// Lines chatty expired right before a playback start were logged before the monitor woke: they
// are not the pass that start asks for. Expired after it, they are where its pass went.
TEST(Chatty, ExpiredLinesMakeAPassOnlyAfterTheWake) {
    const std::string expire =
            L(700, 704, 'I', "chatty", "uid=1041(audioserver) audio.service expire 9 lines");
    const std::string wake = L(700, 705, 'W', kCore,
                               "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 5");
    const struct {
        bool expired_after_wake;
        size_t passes;
        bool may_be_missing;
    } cases[] = {{false, 0, true}, {true, 1, false}};
    for (const auto& c : cases) {
        std::string log = L(700, 703, 'W', kCore, kThreadRet);
        log += L(700, 705, 'W', kCore,
                 "cs35l41_amp_common_event: ret: 0, event: 7, state: 1, device: 2");
        log += c.expired_after_wake ? wake + expire : expire + wake;
        evidence::Run run = spk::ReadLogText(log);
        ASSERT_EQ(run.starts.size(), 1u);
        const evidence::ModuleStart& s = run.starts[0];
        EXPECT_EQ(s.passes.size(), c.passes) << c.expired_after_wake;
        EXPECT_EQ(s.passes_may_be_missing, c.may_be_missing) << c.expired_after_wake;
    }
}

// A capture whose line ends a tool converted twice ("\r\r\n") reads as the plain one.
TEST(Chatty, DoubledCarriageReturnsChangeNothing) {
    std::string log = L(700, 703, 'W', kCore, kLookup);
    log += L(700, 703, 'I', "chatty", "uid=1041(audioserver) audio.service identical 4 lines");
    log += L(700, 703, 'W', kCore, kThreadRet);
    std::string doubled;
    for (char ch : log) doubled += ch == '\n' ? std::string("\r\r\n") : std::string(1, ch);
    evidence::Run plain = spk::ReadLogText(log);
    evidence::Run crcr = spk::ReadLogText(doubled);
    ASSERT_EQ(crcr.starts.size(), 1u);
    EXPECT_EQ(crcr.sources[0].module_lines, plain.sources[0].module_lines);
    EXPECT_EQ(crcr.starts[0].suppressed_lines, 4u);
    ASSERT_EQ(crcr.starts[0].errors.size(), 1u);
    EXPECT_EQ(crcr.starts[0].errors[0].count, 5);
    EXPECT_TRUE(crcr.starts[0].bring_up.ended);
    for (const evidence::ModuleRecord& r : crcr.records) EXPECT_GE(r.format, 0) << r.message;
}

}  // namespace
