// The monitor thread's health pass against the simulated card's logger, maxima and heartbeat.
#include <sched.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "monitor/health_rig.h"
#include "sim/card.h"

namespace {

using health_test::HealthProperty;
using health_test::HealthRig;
using health_test::Report;

constexpr int kDebug = 3;
const char kTag[] = "audio_hw_35l41";

time_t MonotonicSeconds() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

class MonitorPass : public HealthRig {};

TEST_F(MonitorPass, ReportsEveryValueInOrderAndPublishes) {
    BringUp(2);
    card().SetRtlogWords(0, 0x00005000, 0, 0);  // 14.64285 ohm
    card().SetRtlogWords(1, 0xFFFFFE, 0, 0);    // the one-ohm code
    card().SetBdlog(0, 0x00190000, 0x00080000);
    card().SetBdlog(1, 0x000A0000, 0x00010000);
    card().SetHeartbeat(0, 74565);
    card().SetHeartbeat(1, 12);
    RunPass();

    std::vector<Report> expected = {
            {2, 0, 1464285},  {2, 1, 100000},                 // impedances first
            {3, 0, 10000000}, {4, 0, 100000}, {5, 0, 74565},  // then per amplifier
            {3, 1, 4000000},  {4, 1, 12500},  {5, 1, 12},
    };
    EXPECT_EQ(PassReports(), expected);
    EXPECT_EQ(HealthProperty("impedances"), "14.642850,1.000000");
    EXPECT_EQ(HealthProperty("temperatures"), "100.000000,40.000000");
    EXPECT_EQ(HealthProperty("excursions"), "1.000000,0.125000");
    EXPECT_EQ(HealthProperty("heartbeats"), "74565,12");
    EXPECT_TRUE(
            HasLog("cs35l41_bdlogger_data_analysis: Left/Top Max temp: 0x190000 ==> 100.000000 C",
                   kDebug, kTag));
    EXPECT_TRUE(HasLog("cs35l41_bdlogger_data_analysis: Left/Top Max exc: 0x80000 ==> 1.000000 mm",
                       kDebug, kTag));
    EXPECT_TRUE(HasLog("cs35l41_bdlogger_data_analysis: Right/Bottom dsp heartbeat = 0xc", kDebug,
                       kTag));
    EXPECT_TRUE(
            HasLog("cs35l41_rtlogger_data_analysis: Left/Top impedance: 1464285", kDebug, kTag));
    EXPECT_EQ(amp_load(&g_handle.impedances[0]), 1464285u);
    EXPECT_EQ(amp_load(&g_handle.temperatures[0]), 10000000u);
    EXPECT_EQ(amp_load(&g_handle.excursions[1]), 12500u);
    EXPECT_EQ(amp_load(&g_handle.heartbeats[0]), 74565u);
}

// The logger's timing as the trace records it: in each of the five cycles every amplifier's
// logger is triggered once and read once, the read only after the 3 ms pause (the simulated
// logger needs 2 ms to capture), and each trigger comes at least the 200 ms cycle sleep after the
// one before.
TEST_F(MonitorPass, EachCycleTriggersTheLoggerOnceAndReadsItAfterItsPauses) {
    BringUp(2);
    size_t mark = 0;
    RunPass(&mark);
    for (int amp = 0; amp < 2; ++amp) {
        SCOPED_TRACE(amp);
        const std::string state = sim::DspControlName(amp, "cd", "RTLOG_STATE");
        std::vector<double> triggers;
        std::vector<double> reads;
        for (const sim::trace::Event& e : sim::trace::Snapshot(mark)) {
            if (e.Str("name") != state) continue;
            if (e.ev == "ctl.set" && e.Str("value") == "00000000") triggers.push_back(e.t_ms);
            if (e.ev == "ctl.get") reads.push_back(e.t_ms);
        }
        ASSERT_EQ(triggers.size(), 5u);
        ASSERT_EQ(reads.size(), 5u);
        for (size_t c = 0; c < 5; ++c) {
            EXPECT_GE(reads[c] - triggers[c], 3.0) << "cycle " << c;
            if (c == 0) continue;
            EXPECT_GE(triggers[c] - triggers[c - 1], 200.0) << "cycle " << c;
        }
    }
    EXPECT_EQ(PassReports().size(), 8u);
}

}  // namespace

namespace {

using health_test::HealthRig;

class MonitorWake : public HealthRig {};

TEST_F(MonitorWake, EachSignalGivesOnePass) {
    BringUp(2);
    size_t mark = Mark();
    RunPass();
    RunPass();
    EXPECT_EQ(PassesSince(mark), 2);
    EXPECT_EQ(ReportsSince(0).size(), 16u);
}

TEST_F(MonitorWake, StartDuringAPassIsNotRemembered) {
    BringUp(2);
    size_t mark = Mark();
    StartPlayback();
    // The pass has begun once the logger is being set up; a second start now finds the thread
    // busy, and only state is kept.
    ASSERT_TRUE(spk::WaitUntil([&] { return CountNameContains("ctl.set", "RTLOG_ENABLE", mark); }));
    StartPlayback();
    ASSERT_TRUE(WaitPass(mark));
    ASSERT_EQ(Deinit(), 0);  // joins the thread: a second pass would have ended before this
    EXPECT_EQ(PassesSince(mark), 1);
    EXPECT_EQ(CountLog("cs35l41_monitor_thread: ret: 0, state: 4", 5, "audio_hw_35l41"), 1);
}

TEST_F(MonitorWake, WakeWhileStoppedMakesNoPass) {
    BringUp(2);
    RunPass();
    ASSERT_TRUE(WaitMonitorIdle());
    ASSERT_EQ(host().DeliverCommon(COMMON_EVENT_BACKEND_STOP, 1), 0);
    ASSERT_EQ(HandleState(), STATE_STOPPED);
    size_t mark = Mark();
    // What the deadline does after 30 hours: the wait ends without a start.
    pthread_mutex_lock(&g_handle.lock);
    pthread_cond_signal(&g_handle.cond);
    pthread_mutex_unlock(&g_handle.lock);
    ASSERT_TRUE(WaitMonitorIdle());
    ASSERT_EQ(Deinit(), 0);
    EXPECT_EQ(CountNameContains("ctl.get", "PCM Source", mark), 0);
    EXPECT_EQ(CountNameContains("ctl.set", "RTLOG", mark), 0);
    EXPECT_EQ(PassesSince(mark), 0);
}

TEST_F(MonitorWake, WaitsThirtyHoursOnTheMonotonicClock) {
    // Each deadline is 108000 s after a moment between the two clock reads that bracket the
    // wait's start, however long the steps in between took.
    const time_t before_init = MonotonicSeconds();
    BringUp(1);
    bool monotonic = false;
    struct timespec first = {};
    ASSERT_TRUE(health_test::MonitorWaitDeadline(&monotonic, &first));
    EXPECT_TRUE(monotonic);
    EXPECT_GE(first.tv_sec, before_init + 108000);
    EXPECT_LE(first.tv_sec, MonotonicSeconds() + 108000);

    // A fresh deadline after each pass.
    const time_t before_pass = MonotonicSeconds();
    RunPass();
    ASSERT_TRUE(WaitMonitorIdle());
    struct timespec second = {};
    ASSERT_TRUE(health_test::MonitorWaitDeadline(&monotonic, &second));
    EXPECT_TRUE(monotonic);
    EXPECT_GE(second.tv_sec, before_pass + 108000);
    EXPECT_LE(second.tv_sec, MonotonicSeconds() + 108000);
    EXPECT_TRUE(second.tv_sec > first.tv_sec ||
                (second.tv_sec == first.tv_sec && second.tv_nsec > first.tv_nsec));
}

TEST_F(MonitorWake, BypassedInputMeansNoPass) {
    BringUp(2);
    ASSERT_EQ(card().SetControl("R PCM Source", {"0"}), 0);
    size_t mark = Mark();
    StartPlayback();
    ASSERT_TRUE(spk::WaitUntil([&] { return CountNamed("ctl.get", "R PCM Source", mark) > 0; }));
    HandleState();  // the thread holds the lock until it waits again
    EXPECT_FALSE(cs35l41_controls_entry_loaded(CTL_RTLOG_DATA));
    EXPECT_FALSE(cs35l41_controls_entry_loaded(CTL_CSPL_COMMAND));
    EXPECT_EQ(CountNameContains("ctl.lookup", "DSP1 Protection", mark), 0);
    ASSERT_EQ(Deinit(), 0);
    EXPECT_EQ(CountNameContains("ctl.set", "RTLOG", mark), 0);
    EXPECT_EQ(CountEvents("prop.set", mark), 0);
    EXPECT_TRUE(host().metric_calls().empty());
}

TEST_F(MonitorWake, ReleaseDuringTheWaitEndsTheThread) {
    BringUp(1);
    ASSERT_EQ(Deinit(), 0);
    EXPECT_EQ(CountLog("cs35l41_monitor_thread: ret: 0, state: 4", 5, "audio_hw_35l41"), 1);
    EXPECT_EQ(PassesSince(0), 0);
}

// Release while a pass runs: its signal finds nobody waiting and is lost, so the thread must see
// the exit state when the pass ends instead of waiting (which would hold release's join for the
// whole 30-hour deadline).
TEST_F(MonitorWake, ReleaseDuringAPassEndsTheThreadAfterThePass) {
    BringUp(2);
    std::atomic<bool> in_pass{false};
    std::atomic<bool> held{false};
    // The listener runs on the monitor thread: the pass is held between its two halves (at the
    // impedance property, where it holds no lock) until release has set the exit state.
    sim::trace::SetListener([&](const sim::trace::Event& e) {
        if (e.ev != "prop.set" || e.Str("name") != HEALTH_PROPERTY_PREFIX "impedances") return;
        if (held.exchange(true)) return;
        in_pass = true;
        while (HandleState() != STATE_EXIT) sched_yield();
    });
    size_t mark = Mark();
    StartPlayback();
    ASSERT_TRUE(spk::WaitUntil([&] { return in_pass.load(); }));
    ASSERT_EQ(Deinit(), 0);
    sim::trace::SetListener(nullptr);
    EXPECT_EQ(PassesSince(mark), 1);  // the pass ran to its end
    EXPECT_EQ(CountLog("cs35l41_monitor_thread: ret: 0, state: 4", 5, "audio_hw_35l41"), 1);
}

TEST_F(MonitorWake, ExitLineKeepsTheLastLoadingError) {
    MakeRig({.amps = 2});
    // A logger control that no mixer of this run sees: loading the pass's range fails.
    card().SetLate(sim::DspControlName(1, "cd", "RTLOG_DATA"), 1000);
    PlaceCalFile({{0x2800, 1, 0x2801, 0, 0, 0}, {0x2900, 1, 0x2901, 0, 0, 0}});
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(WaitMonitorIdle());
    size_t mark = Mark();
    StartPlayback();
    ASSERT_TRUE(spk::WaitUntil([&] {
        for (const sim::trace::Event& e : EventsSince("ctl.lookup", mark)) {
            if (e.Str("name").find("RTLOG_DATA") != std::string::npos) return true;
        }
        return false;
    }));
    HandleState();
    ASSERT_EQ(Deinit(), 0);
    EXPECT_EQ(CountLog("cs35l41_monitor_thread: ret: -22, state: 4", 5, "audio_hw_35l41"), 1);
    EXPECT_EQ(PassesSince(mark), 0);
}

TEST_F(MonitorWake, Cs35l43EndsAtOnce) {
    MakeRig({.amps = 2, .type = sim::AmpType::CS35L43});
    PlaceCalFile({{0x2800, 1, 0x2801, 0, 0, 0}, {0x2900, 1, 0x2901, 0, 0, 0}});
    ASSERT_EQ(Init("SpeakerNum=2,AmpName=cs35l43"), 0);
    ASSERT_EQ(g_handle.amp_type, 1u);
    ASSERT_TRUE(WaitReady());
    StartPlayback();
    ASSERT_EQ(Deinit(), 0);
    EXPECT_EQ(CountLog("cs35l41_monitor_thread: ret: 0, state: 4", 5, "audio_hw_35l41"), 0);
    EXPECT_EQ(PassesSince(0), 0);
    EXPECT_EQ(CountNameContains("ctl.set", "RTLOG", 0), 0);
}

}  // namespace
