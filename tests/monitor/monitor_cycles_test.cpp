// What one amplifier's cycles give: an amplifier switched off before the last cycle, a logger
// that does not get ready, a failed data read, a stopped heartbeat.
#include <stdint.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>
#include <ostream>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "monitor/health_rig.h"
#include "sim/card.h"

namespace {

using health_test::HealthProperty;
using health_test::HealthRig;
using health_test::Report;

// Android log priorities: 3 is debug, 5 is warn and 6 is error.
constexpr int kDebug = 3;
constexpr int kWarn = 5;
constexpr int kError = 6;
const char kTag[] = "audio_hw_35l41";

constexpr uint32_t kOhms14 = 1464285;  // W1 0x5000
// The impedance grows in proportion to W1: 0x6000 / 0x5000 is 1.2, and 1464285 * 1.2 is 1757142.
// Two distinct values let a test tell an old sample from a new one.
constexpr uint32_t kOhms17 = 1757142;  // W1 0x6000

class MonitorCycles : public HealthRig {
  protected:
    void TearDown() override {
        // A listener may capture locals of the test body by reference. It must be gone before the
        // rig shuts down, even when an ASSERT left the test early, or a later event would call
        // into dead variables.
        sim::trace::SetListener(nullptr);
        HealthRig::TearDown();
    }
};

TEST_F(MonitorCycles, AmplifierSwitchedOffBeforeTheLastCycleKeepsItsValue) {
    BringUp(2);
    card().SetRtlogWords(1, 0x00005000, 0, 0);
    RunPass();
    ASSERT_EQ(amp_load(&g_handle.impedances[1]), kOhms14);

    // Second pass: a new impedance, and the switch goes off right after cycle 3 read it (the
    // listener runs on the monitor thread, so cycle 4 sees the change).
    card().SetRtlogWords(1, 0x00006000, 0, 0);
    const std::string kSwitch = "R Main AMP Enable Switch";
    std::atomic<int> reads{0};
    sim::Card* rig_card = &card();
    sim::trace::SetListener([&, rig_card](const sim::trace::Event& e) {
        if (e.ev != "ctl.get" || e.Str("name") != kSwitch) return;
        // Each cycle reads the switch once, so reads 1 to 4 belong to cycles 0 to 3 and the change
        // first shows in cycle 4. Comparing with == makes the write happen a single time.
        if (++reads == 4) rig_card->SetControl(kSwitch, {"0"});
    });
    // Taken after the first pass, so the counts below cover the second pass alone.
    size_t log_mark = LogMark();
    RunPass();
    sim::trace::SetListener(nullptr);

    for (const Report& r : PassReports()) EXPECT_NE(r.amp, 1u) << r;
    EXPECT_EQ(PassReports().size(), 4u);  // amplifier 0 only: impedance and three maxima
    EXPECT_EQ(amp_load(&g_handle.impedances[1]), kOhms14);
    // Cycles 0 to 3 wrote the new sample; the row was not sorted, so cycle 4 keeps the old one.
    const uint32_t row[5] = {kOhms17, kOhms17, kOhms17, kOhms17, kOhms14};
    // Rows are indexed by amplifier, then by cycle.
    for (int c = 0; c < 5; ++c) EXPECT_EQ(impedance_samples[1][c], row[c]) << "cycle " << c;
    // Cutting at the first comma leaves amplifier 1's entry. This needs a non-zero value for
    // amplifier 0: a zero would end the list, find would give npos and substr would throw.
    EXPECT_EQ(HealthProperty("impedances").substr(HealthProperty("impedances").find(',')),
              ",14.642850");
    // One line from each analysis: cycles 0 to 3 still saw the switch on, then cycle 4 and the
    // later maxima step each found it off.
    EXPECT_EQ(CountLog("cs35l41_rtlogger_data_analysis: Right/Bottom amp is disabled or doesn't "
                       "exist",
                       kDebug, kTag, log_mark),
              1);
    EXPECT_EQ(CountLog("cs35l41_bdlogger_data_analysis: Right/Bottom amp is disabled or doesn't "
                       "exist",
                       kDebug, kTag, log_mark),
              1);
}

struct NotReadyCase {
    const char* what;
    sim::RtlogReadiness readiness;
    const char* line;
};

// Names the case in test listings.
void PrintTo(const NotReadyCase& c, std::ostream* os) {
    *os << c.what;
}

// HealthRig is already a gtest Test, so the parameter comes from WithParamInterface; TestWithParam
// would add a second Test base.
class LoggerNotReady : public HealthRig, public ::testing::WithParamInterface<NotReadyCase> {};

TEST_P(LoggerNotReady, KeepsTheEarlierSamplesAndReportsThemAgain) {
    const NotReadyCase& c = GetParam();
    BringUp(1);
    card().SetRtlogWords(0, 0x00005000, 0, 0);
    RunPass();
    // The new words act as a marker: had any cycle taken a sample, kOhms17 would appear in the
    // row.
    card().SetRtlogWords(0, 0x00006000, 0, 0);
    card().SetRtlogReadiness(0, c.readiness);
    size_t log_mark = LogMark();
    RunPass();
    // Five lines, one for each cycle: giving up in one cycle does not stop the next from trying.
    EXPECT_EQ(CountLog(c.line, kDebug, kTag, log_mark), 5) << c.what;
    ASSERT_FALSE(PassReports().empty());
    EXPECT_EQ(PassReports()[0], (Report{2, 0, kOhms14})) << c.what;
    for (int cycle = 0; cycle < 5; ++cycle) EXPECT_EQ(impedance_samples[0][cycle], kOhms14);
}

sim::RtlogReadiness Never() {
    sim::RtlogReadiness r;
    r.mode = sim::RtlogReadiness::Mode::Never;
    return r;
}
// The logger state control reads as this value, which lets a case present a state other than
// ready.
sim::RtlogReadiness Reads(uint32_t value) {
    sim::RtlogReadiness r;
    r.mode = sim::RtlogReadiness::Mode::Value;
    r.value = value;
    return r;
}

const NotReadyCase kNotReadyCases[] = {
        {"never ready: three polls", Never(), "cs35l41_rtlogger_data_analysis: retry_count: 3"},
        {"an error state ends the polling", Reads(2),
         "cs35l41_rtlogger_data_analysis: retry_count: 0"},
};

INSTANTIATE_TEST_SUITE_P(Table, LoggerNotReady, ::testing::ValuesIn(kNotReadyCases));

// The boundary just inside the limit of three polls: two reads find the logger busy and the third
// finds it ready. The sample is taken, and no retry_count line for two retries is logged.
TEST_F(MonitorCycles, ThirdPollStillCounts) {
    BringUp(1);
    card().SetRtlogWords(0, 0x00005000, 0, 0);
    sim::RtlogReadiness late;
    late.reads_until_ready = 3;
    card().SetRtlogReadiness(0, late);
    RunPass();
    EXPECT_EQ(PassReports()[0], (Report{2, 0, kOhms14}));
    EXPECT_EQ(CountLog("cs35l41_rtlogger_data_analysis: retry_count: 2", kDebug, kTag), 0);
}

TEST_F(MonitorCycles, FailedDataReadLogsAndTakesNoSample) {
    BringUp(1);
    const std::string data = sim::DspControlName(0, "cd", "RTLOG_DATA");
    // The simulated card fails this read with error 5, which shows up in the log as ret: -5. The
    // logger state still reads normally, so the data read is what fails.
    card().SetFail(data, sim::Card::Op::Read, 5);
    RunPass();
    EXPECT_EQ(CountLog("cs35l41_rtlogger_data_analysis: ret: -5, count: 128, failed to get values "
                       "from " +
                               data,
                       kError, kTag),
              5);
    // Nothing was ever sampled in this process: no impedance report, an empty property.
    EXPECT_EQ(PassReports().size(), 3u);
    EXPECT_EQ(HealthProperty("impedances"), "");
}

TEST_F(MonitorCycles, StoppedHeartbeatLeavesTheFirmwareStateInTheLog) {
    BringUp(2);
    card().SetHeartbeat(0, 77);
    card().SetHeartbeat(1, 0);
    RunPass();
    std::vector<std::string> warns;
    for (const sim::LogLine& line : log().Lines()) {
        // rfind with position 0 tests whether the message starts with the prefix.
        if (line.prio == kWarn && line.msg.rfind("cs35l41_dump_debug_info", 0) == 0) {
            warns.push_back(line.msg);
        }
    }
    const std::vector<std::string> expected = {
            "cs35l41_dump_debug_info: Right/Bottom CSPL_STATE = 0",
            "cs35l41_dump_debug_info: Right/Bottom CSPL_ERRORNO = 0",
            "cs35l41_dump_debug_info: Right/Bottom CSPL_COMMAND = 0",
    };
    // Comparing the whole list also fixes the order, and shows that amplifier 0, whose heartbeat
    // is 77, gets no dump.
    EXPECT_EQ(warns, expected);
    EXPECT_EQ(PassReports().back(), (Report{5, 1, 0}));
    EXPECT_EQ(amp_load(&g_handle.heartbeats[1]), 0u);
    // The stopped heartbeat is reported to the notifier as 0, but in the property a zero ends the
    // list, so amplifier 1 has no entry there.
    EXPECT_EQ(HealthProperty("heartbeats"), "77");
}

}  // namespace
