// Timer: start and stop rules, the logged misuse, and the truncation of elapsed milliseconds.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "ext_env.h"
#include "public/timer"
#include "sim/host.h"

using orvane::kiv::audio::Timer;
using std::chrono::nanoseconds;

namespace {

// Checks the timer through its public fields and the error log. Start sets started and start_time;
// Stop clears started and fills stop_time and elapsed_ms; a call in the wrong state logs one error
// and leaves the fields as they were. The conversion to milliseconds is tested apart from that, by
// passing made-up time points to ElapsedMs, so those results don't depend on a running clock.
constexpr int kError = 6;
constexpr const char* kTag = "audio_hw_acoustic_shock";

TEST(TimerTest, StartsStopped) {
    Timer timer;
    EXPECT_FALSE(timer.started);
    EXPECT_EQ(timer.elapsed_ms, 0);
}

TEST(TimerTest, StartThenStopMeasuresOneInterval) {
    sim::LogCapture log;
    Timer timer;
    timer.Start();
    EXPECT_TRUE(timer.started);
    timer.Stop();
    EXPECT_FALSE(timer.started);
    EXPECT_GE(timer.stop_time, timer.start_time);
    // The length of the interval isn't known beforehand here, so the stored result is held against
    // the same conversion of the stored times.
    EXPECT_EQ(timer.elapsed_ms, Timer::ElapsedMs(timer.start_time, timer.stop_time));
    EXPECT_EQ(log.Count(), 0u);
}

TEST(TimerTest, StartAndStopReadTheDrivenClock) {
    // Created before Start so that both time points come from the driven clock, which makes an
    // exact 35 ms possible below.
    ext_test::DrivenClock clock;
    Timer timer;
    timer.Start();
    EXPECT_EQ(timer.start_time, ext_test::DrivenClock::Now());
    clock.AdvanceMs(35);
    timer.Stop();
    EXPECT_EQ(timer.stop_time, ext_test::DrivenClock::Now());
    EXPECT_EQ(timer.elapsed_ms, 35);
}

TEST(TimerTest, SecondStartLogsOnceAndKeepsTheFirstStart) {
    sim::LogCapture log;
    Timer timer;
    timer.Start();
    const Timer::Clock::time_point first = timer.start_time;
    timer.Start();
    EXPECT_TRUE(timer.started);
    // If the second Start replaced this value, the time between the two calls would drop out of
    // the result.
    EXPECT_EQ(timer.start_time, first);
    EXPECT_EQ(log.CountOf("Start: timer already started.", kError, kTag), 1);
    EXPECT_EQ(log.Count(), 1u);
    timer.Stop();
    EXPECT_EQ(timer.elapsed_ms, Timer::ElapsedMs(first, timer.stop_time));
}

TEST(TimerTest, StopOnStoppedTimerLogsAndKeepsElapsed) {
    sim::LogCapture log;
    Timer timer;
    // A value that no Stop has produced, so that a reset to 0 or a new calculation would show.
    timer.elapsed_ms = 1234;
    const Timer::Clock::time_point stop = timer.stop_time;
    timer.Stop();
    EXPECT_FALSE(timer.started);
    EXPECT_EQ(timer.elapsed_ms, 1234);
    EXPECT_EQ(timer.stop_time, stop);
    EXPECT_EQ(log.CountOf("Stop: timer isn't started", kError, kTag), 1);
    EXPECT_EQ(log.Count(), 1u);
}

TEST(TimerTest, StopAfterStopLogsOnlyTheSecond) {
    sim::LogCapture log;
    Timer timer;
    timer.Start();
    timer.Stop();
    // Saved after the good Stop, because a second calculation with a later stop time could change
    // it.
    const int32_t elapsed = timer.elapsed_ms;
    timer.Stop();
    EXPECT_EQ(timer.elapsed_ms, elapsed);
    EXPECT_EQ(log.CountOf("Stop: timer isn't started", kError, kTag), 1);
}

struct ElapsedCase {
    int64_t ns;
    int32_t ms;
};

// GoogleTest finds this function by the argument's type and uses it in failure messages in place
// of a dump of the struct's bytes.
void PrintTo(const ElapsedCase& c, std::ostream* os) {
    *os << c.ns << " ns";
}

class TimerElapsedTest : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(TimerElapsedTest, WholeMillisecondsTruncated) {
    // Starting 5 s after the clock's epoch keeps the negative case above zero as well: its stop
    // time is 4'998'000'001 ns.
    const Timer::Clock::time_point start{nanoseconds(5'000'000'000)};
    const Timer::Clock::time_point stop = start + nanoseconds(GetParam().ns);
    // Truncation goes toward zero: -1'999'999 ns gives -1, where rounding down would give -2.
    EXPECT_EQ(Timer::ElapsedMs(start, stop), GetParam().ms);
}

INSTANTIATE_TEST_SUITE_P(Intervals, TimerElapsedTest,
                         ::testing::Values(ElapsedCase{0, 0}, ElapsedCase{999'999, 0},
                                           ElapsedCase{1'000'000, 1}, ElapsedCase{1'999'999, 1},
                                           ElapsedCase{2'000'000, 2}, ElapsedCase{34'999'999, 34},
                                           // 2^31 ms and one more: kept in 32 bits.
                                           ElapsedCase{2'147'483'648'000'000, INT32_MIN},
                                           ElapsedCase{-1'999'999, -1}),
                         [](const ::testing::TestParamInfo<ElapsedCase>& info) {
                             const int64_t ns = info.param.ns;
                             // Test names may not contain a minus sign, so it becomes a prefix:
                             // -1'999'999 is named minus_1999999ns.
                             return (ns < 0 ? "minus_" : "") + std::to_string(ns < 0 ? -ns : ns) +
                                    "ns";
                         });

}  // namespace
