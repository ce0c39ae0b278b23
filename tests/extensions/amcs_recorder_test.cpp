// AmcsRecorder: episode counting and timing, and the report with and without a reporter.
#include <gtest/gtest.h>

#include <memory>

#include "ext_env.h"
#include "extensions/amcs_recorder.h"

using orvane::kiv::audio::LegacyAudioMetricWrapper;
using orvane::kiv::audio::cs35l41::AmcsRecorder;

namespace ext_test {
namespace {

// A null reporter is allowed, which lets counting and timing be tested without a host.
TEST(AmcsRecorderTest, StartsEmptyWithTheTimerStopped) {
    AmcsRecorder recorder(nullptr);
    EXPECT_EQ(recorder.metric().kind, 0);
    EXPECT_EQ(recorder.metric().count, 0);
    EXPECT_EQ(recorder.metric().duration_ms, 0);
    EXPECT_FALSE(recorder.timer().started);
}

// StartEpisode() counts and starts the timer when none is running, so the second call leaves the
// count at 1. The empty log shows that the recorder checks the timer itself rather than letting
// the timer complain.
TEST(AmcsRecorderTest, AnOpenEpisodeIsCountedOnce) {
    sim::LogCapture log;
    AmcsRecorder recorder(nullptr);
    recorder.StartEpisode();
    recorder.StartEpisode();
    EXPECT_EQ(recorder.metric().count, 1);
    EXPECT_TRUE(recorder.timer().started);
    recorder.FinishEpisode();
    EXPECT_FALSE(recorder.timer().started);
    EXPECT_EQ(recorder.metric().duration_ms, recorder.timer().elapsed_ms);
    // Neither misuse reached the timer.
    EXPECT_EQ(log.Count(), 0u);
}

// Without an open episode there is no elapsed time to add, so the duration stays 0.
TEST(AmcsRecorderTest, FinishWithoutAnEpisodeChangesNothing) {
    sim::LogCapture log;
    AmcsRecorder recorder(nullptr);
    recorder.FinishEpisode();
    EXPECT_EQ(recorder.metric().duration_ms, 0);
    EXPECT_EQ(log.Count(), 0u);
}

TEST(AmcsRecorderTest, ReportHandsTheRecordOverAndClearsIt) {
    ExtEnv env;
    DrivenClock clock;
    AmcsRecorder recorder(std::make_unique<LegacyAudioMetricWrapper>(env.adev()));
    // Two finished episodes of 30 and 12 ms with a pause between them, and one still open.
    recorder.StartEpisode();
    clock.AdvanceMs(30);
    recorder.FinishEpisode();
    clock.AdvanceMs(7);
    recorder.StartEpisode();
    clock.AdvanceMs(12);
    recorder.FinishEpisode();
    recorder.StartEpisode();
    clock.AdvanceMs(5);
    // 30 + 12 = 42: the 7 ms pause and the 5 ms of the open episode are left out. An episode is
    // counted when it starts but timed when it finishes, so the report below has a count of 3 with
    // the duration of two.
    EXPECT_EQ(recorder.metric().duration_ms, 42);
    recorder.Report();
    const std::vector<sim::AmcsReport> reports = env.host().amcs_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, 4);
    EXPECT_EQ(reports[0].count, 3);
    EXPECT_EQ(reports[0].duration_ms, 42);
    EXPECT_EQ(reports[0].flags, 0);
    EXPECT_EQ(recorder.metric().kind, 0);
    EXPECT_EQ(recorder.metric().count, 0);
    EXPECT_EQ(recorder.metric().duration_ms, 0);
}

// The kind is set to 4 before the reporter is needed, while clearing depends on there being one.
// The count of 1 therefore survives the call.
TEST(AmcsRecorderTest, WithoutReporterTheRecordIsMarkedAndKept) {
    AmcsRecorder recorder(nullptr);
    recorder.StartEpisode();
    recorder.FinishEpisode();
    recorder.Report();
    EXPECT_EQ(recorder.metric().kind, 4);
    EXPECT_EQ(recorder.metric().count, 1);
}

}  // namespace
}  // namespace ext_test
