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

std::string L(int pid, int tid, char prio, const char* tag, const std::string& msg) {
    char head[64];
    std::snprintf(head, sizeof(head), "12-23 10:00:00.000 %5d %5d %c ", pid, tid, prio);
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

}  // namespace
