// The replay's check: the log's module lines against the replay's, per thread role and in order,
// with timestamps, pids and tids ignored.
#include <gtest/gtest.h>

#include "evidence/replay_compare.h"

namespace {

using evidence::ModuleRecord;

// Feeds small hand-made record lists to evidence::CompareReplay and checks the counts, the
// diverged flag and the first differing pair it returns. R builds the records; its line number
// defaults to 0 for tests that do not look at it. The calls pass the log with a begin and an end
// index, the end exclusive, and then the whole replay. No thread role is passed in, so the "host"
// expected below has to be worked out from the records themselves.
ModuleRecord R(int tid, char prio, const std::string& message, uint64_t line = 0,
               const std::string& tag = "audio_hw_35l41") {
    ModuleRecord r;
    r.tid = tid;
    r.prio = prio;
    r.tag = tag;
    r.message = message;
    r.source_line = line;
    return r;
}

const char kEnd[] =
        "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 2, "
        "skip_load_firmware: 0";
const char kStart[] = "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 1";
const char kPass[] = "cs35l41_rtlogger_data_analysis: Left/Top impedance: 719988";

TEST(ReplayCompare, SameLinesOnOtherThreadsAndInAnotherInterleavingMatchWhole) {
    // Three threads with one line each. Only the bring-up line changes its place in the replay;
    // kStart stays ahead of kPass, since the order of those two does count, as the next test
    // shows.
    std::vector<ModuleRecord> log = {R(11, 'W', kEnd, 1), R(12, 'W', kStart, 2),
                                     R(13, 'D', kPass, 3)};
    // Other tids, bring-up's line after the others, trailing blanks on the replay's side.
    std::vector<ModuleRecord> replay = {R(6, 'W', kStart), R(7, 'D', kPass),
                                        R(5, 'W', std::string(kEnd) + "  ")};
    evidence::ReplayComparison c = evidence::CompareReplay(log, 0, log.size(), replay);
    EXPECT_EQ(c.total, 3u);
    EXPECT_EQ(c.matched, 3u);
    EXPECT_FALSE(c.diverged);
    EXPECT_DOUBLE_EQ(c.Share(), 1.0);
}

const char kStop[] = "cs35l41_amp_common_event: ret: 0, event: 4, state: 2, device: 1";
const char kMaxima[] = "cs35l41_bdlogger_data_analysis: Left/Top dsp heartbeat = 0x3e8";

// A host call keeps its place among the monitor's passes: a stop the log shows while a pass was
// logging its values must not come after the pass in the replay, nor one after it before it.
TEST(ReplayCompare, AHostCallKeepsItsPlaceAmongThePasses) {
    struct Case {
        const char* what;
        // {0, 1, 3, 2} replays the start, the pass's first line, its maxima line and then the
        // stop.
        std::vector<int> replay_order;  // the log's lines (by index) in the replay's order
        size_t matched;
    };
    // Log: start, pass logger line, stop, pass maxima line.
    std::vector<ModuleRecord> log = {R(12, 'W', kStart, 1), R(13, 'D', kPass, 2),
                                     R(12, 'W', kStop, 3), R(13, 'D', kMaxima, 4)};
    // In all four orders the start precedes the stop and the two pass lines keep their order, so a
    // comparison of each thread alone would find 4 every time. What is lost is a host line whose
    // place among the passes changed: the stop in the second and third case, the start and the
    // stop in the last.
    const Case cases[] = {
            {"as logged", {0, 1, 2, 3}, 4},
            {"stop held back until the pass ended", {0, 1, 3, 2}, 3},
            {"stop before the pass began", {0, 2, 1, 3}, 3},
            {"start after the pass", {1, 3, 0, 2}, 2},
    };
    for (const Case& k : cases) {
        std::vector<ModuleRecord> replay;
        for (int i : k.replay_order) {
            ModuleRecord r = log[static_cast<size_t>(i)];
            // Shifting the tids by one amount keeps the two threads apart (112 and 113) while
            // sharing no tid with the log.
            r.tid += 100;
            // Numbers from 50 up cannot be confused with the log's 1 to 4, so the 3 expected below
            // can only be the log's own line.
            r.source_line = 50 + replay.size();
            replay.push_back(r);
        }
        evidence::ReplayComparison c = evidence::CompareReplay(log, 0, log.size(), replay);
        EXPECT_EQ(c.total, 4u) << k.what;
        EXPECT_EQ(c.matched, k.matched) << k.what;
        EXPECT_EQ(c.diverged, k.matched < 4) << k.what;
        if (k.matched == 3) {
            EXPECT_EQ(c.log_line.line, 3u) << k.what;
            EXPECT_EQ(c.log_line.role, "host");
            EXPECT_NE(c.why.find("during health pass 1 in the log"), std::string::npos)
                    << k.what << ": " << c.why;
        }
    }
}

// Only the middle line differs, and the count of 2 shows that matching goes on after the first
// divergence. The two sides are numbered from 10 and from 40, so swapped sides would show.
TEST(ReplayCompare, FirstDivergenceNamesBothLinesAndTheirNumbers) {
    std::vector<ModuleRecord> log = {
            R(12, 'W', kStart, 10),
            R(12, 'D', "update rotation 90, enabled 1", 11),
            R(12, 'W', "cs35l41_amp_common_event: ret: 0, event: 4, state: 2, device: 1", 12),
    };
    std::vector<ModuleRecord> replay = {
            R(5, 'W', kStart, 40),
            R(5, 'D', "update rotation 180, enabled 1", 41),
            R(5, 'W', "cs35l41_amp_common_event: ret: 0, event: 4, state: 2, device: 1", 42),
    };
    evidence::ReplayComparison c = evidence::CompareReplay(log, 0, log.size(), replay);
    EXPECT_EQ(c.matched, 2u);
    // An ASSERT, because the pair of lines checked next has a meaning only when there is a
    // divergence.
    ASSERT_TRUE(c.diverged);
    EXPECT_EQ(c.log_line.line, 11u);
    EXPECT_EQ(c.log_line.role, "host");
    // The text is priority, tag and message, without the tid, which differs between the sides.
    EXPECT_EQ(c.log_line.text, "D audio_hw_35l41: update rotation 90, enabled 1");
    EXPECT_EQ(c.replay_line.line, 41u);
    EXPECT_EQ(c.replay_line.text, "D audio_hw_35l41: update rotation 180, enabled 1");
}

// Against c, b, a one line of a, b, c can be paired but no two in order, so 1 matches; a count
// that ignored order would give 3.
TEST(ReplayCompare, OrderWithinAThreadCounts) {
    std::vector<ModuleRecord> log = {R(12, 'W', "a", 1), R(12, 'W', "b", 2), R(12, 'W', "c", 3)};
    std::vector<ModuleRecord> replay = {R(5, 'W', "c"), R(5, 'W', "b"), R(5, 'W', "a")};
    evidence::ReplayComparison c = evidence::CompareReplay(log, 0, log.size(), replay);
    EXPECT_EQ(c.matched, 1u);
    EXPECT_EQ(c.log_line.line, 1u);
}

TEST(ReplayCompare, TheTagIsPartOfTheLineAndTheReplaysExtraLinesDoNotCount) {
    std::vector<ModuleRecord> log = {R(12, 'D', "Initialize", 1, "audio_hw_acoustic_shock")};
    std::vector<ModuleRecord> other_tag = {R(5, 'D', "Initialize", 0, "audio_hw_35l41")};
    // Priority and message are equal here, so the tag alone prevents the match.
    EXPECT_EQ(evidence::CompareReplay(log, 0, 1, other_tag).matched, 0u);
    // The wanted line sits between two that the log lacks; they must neither hide it nor set
    // diverged.
    std::vector<ModuleRecord> more = {
            R(5, 'W', "x"), R(5, 'D', "Initialize", 0, "audio_hw_acoustic_shock"), R(5, 'W', "y")};
    evidence::ReplayComparison c = evidence::CompareReplay(log, 0, 1, more);
    EXPECT_EQ(c.matched, 1u);
    EXPECT_FALSE(c.diverged);
}

TEST(ReplayCompare, ALogWithoutDebugLinesComparesWithoutThem) {
    std::vector<ModuleRecord> log = {R(12, 'W', kStart, 1)};
    std::vector<ModuleRecord> replay = {R(5, 'D', "control name = [PCM Source]"),
                                        R(5, 'W', kStart)};
    evidence::ReplayComparison c = evidence::CompareReplay(log, 0, 1, replay);
    // The replay has two records but counts one: its D line is left out because the log has no D
    // line at all.
    EXPECT_EQ(c.replay_lines, 1u);
    EXPECT_EQ(c.matched, 1u);
}

TEST(ReplayCompare, OnlyTheStartsRangeOfTheLogTakesPart) {
    std::vector<ModuleRecord> log = {R(12, 'W', "earlier start", 1), R(12, 'W', kStart, 2)};
    std::vector<ModuleRecord> replay = {R(5, 'W', kStart)};
    // The range 1 to 2 covers the second record only. Were the first one included, total would be
    // 2 and "earlier start" would find no partner.
    evidence::ReplayComparison c = evidence::CompareReplay(log, 1, 2, replay);
    EXPECT_EQ(c.total, 1u);
    EXPECT_EQ(c.matched, 1u);
}

TEST(ReplayCompare, ModuleTagsAreExact) {
    EXPECT_TRUE(evidence::IsReplayModuleTag("audio_hw_35l41"));
    EXPECT_TRUE(evidence::IsReplayModuleTag("audio_hw_cs35l41_power_monitor"));
    // A known tag with a suffix is refused, so matching by prefix would break this test.
    EXPECT_FALSE(evidence::IsReplayModuleTag("audio_hw_35l41_ext"));
    EXPECT_FALSE(evidence::IsReplayModuleTag("audio_route"));
}

// Copies the replay restored from chatty's counts were never lines of the log: they neither count
// nor need reproducing.
TEST(ReplayCompare, RestoredCopiesAreNoLinesOfTheLog) {
    std::vector<ModuleRecord> log = {R(12, 'W', "a", 1)};
    for (int k = 0; k < 3; ++k) {
        log.push_back(R(12, 'W', "a", 1));
        log.back().restored = true;
    }
    log.push_back(R(12, 'W', kStart, 2));
    std::vector<ModuleRecord> replay = {R(5, 'W', "a"), R(5, 'W', kStart)};
    evidence::ReplayComparison c = evidence::CompareReplay(log, 0, log.size(), replay);
    EXPECT_EQ(c.total, 2u);
    EXPECT_EQ(c.matched, 2u);
    EXPECT_FALSE(c.diverged);
}

}  // namespace

// Lines the replay logs that the log does not have: a fault the phone never had shows as lines of
// its own beside a full share. Only those among the reproduced lines count (the log may begin late
// or end early), and the replay's copies of a line the log restored from chatty's count are the
// phone's own.
TEST(ReplayCompare, TheReplaysOwnLinesAmongTheReproducedAreCountedAndTheFirstNamed) {
    const char kFail[] = "cs35l41_amp_common_event: ret: -22, event: 9, state: 3, device: 1";
    ModuleRecord restored = R(12, 'W', kStart, 0);
    restored.restored = true;
    std::vector<ModuleRecord> log = {R(12, 'W', kStart, 1), restored, R(12, 'W', kStop, 2)};
    std::vector<ModuleRecord> replay = {R(6, 'W', kFail), R(6, 'W', kStart), R(6, 'W', kStart),
                                        R(6, 'W', kFail), R(6, 'W', kStop),  R(6, 'W', kFail)};
    replay[3].source_line = 73;
    evidence::ReplayComparison c = evidence::CompareReplay(log, 0, log.size(), replay);
    EXPECT_EQ(c.total, 2u);
    EXPECT_EQ(c.matched, 2u);
    EXPECT_FALSE(c.diverged);
    // The failure between start and stop; not the replay's first or last line, nor its second
    // start, which is the copy chatty counted.
    EXPECT_EQ(c.extra, 1u);
    EXPECT_EQ(c.extra_line.line, 73u);
    EXPECT_NE(c.extra_line.text.find("ret: -22, event: 9"), std::string::npos) << c.extra_line.text;

    std::vector<ModuleRecord> same = {R(6, 'W', kStart), R(6, 'W', kStart), R(6, 'W', kStop)};
    EXPECT_EQ(evidence::CompareReplay(log, 0, log.size(), same).extra, 0u);
}
