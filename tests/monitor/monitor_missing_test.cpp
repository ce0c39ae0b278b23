// Controls the card lacks once the lookup retries are spent: a value whose control is missing is
// neither logged, reported nor stored while the speaker's other values still are, and an input
// gate that cannot be loaded is passed over rather than ending the pass.
#include <pthread.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "monitor/health_rig.h"
#include "monitor/metrics.h"
#include "sim/card.h"

namespace {

using health_test::HealthProperty;
using health_test::HealthRig;
using health_test::Report;

constexpr int kWarn = 5;
constexpr int kError = 6;
const char kTag[] = "audio_hw_35l41";

class MonitorMissing : public HealthRig {
  protected:
    // Starts the next load from an empty table and a fresh mixer, which no longer lists the
    // controls removed since bring-up, with `made` lookup retries already spent. The threads are
    // idle; g_handle.lock orders these writes before the monitor thread's next load.
    void ReopenWithRetriesMade(int32_t made) {
        pthread_mutex_lock(&g_handle.lock);
        cs35l41_release_controls_and_mixer();
        retry_mixer_count = made;
        pthread_mutex_unlock(&g_handle.lock);
    }

    int CountLogPrefix(const std::string& prefix, size_t since) const {
        int n = 0;
        for (const std::string& msg : LogMessages(kTag, since)) n += msg.rfind(prefix, 0) == 0;
        return n;
    }

    bool Reported(uint32_t kind, uint32_t amp) const {
        for (const Report& r : PassReports()) {
            if (r.kind == kind && r.amp == amp) return true;
        }
        return false;
    }
};

struct MissingCase {
    const char* control;     // DSP control of amplifier 1 that the card lacks
    uint32_t kind;           // the report it would give
    const char* log_prefix;  // start of the DEBUG line it would give
    uint32_t* stored;        // the entry it would set
    const char* metric;      // the property that then lists amplifier 0 only
};

std::ostream& operator<<(std::ostream& os, const MissingCase& c) {
    return os << c.control;
}

class MissingValue : public MonitorMissing, public ::testing::WithParamInterface<MissingCase> {};

const MissingCase kMissingCases[] = {
        {"BDLOG_MAX_TEMP", HEALTH_KIND_TEMPERATURE,
         "cs35l41_bdlogger_data_analysis: Right/Bottom Max temp:", &g_handle.temperatures[1],
         "temperatures"},
        {"BDLOG_MAX_EXC", HEALTH_KIND_EXCURSION,
         "cs35l41_bdlogger_data_analysis: Right/Bottom Max exc:", &g_handle.excursions[1],
         "excursions"},
        {"HALO_HEARTBEAT", HEALTH_KIND_HEARTBEAT,
         "cs35l41_bdlogger_data_analysis: Right/Bottom dsp heartbeat", &g_handle.heartbeats[1],
         "heartbeats"},
};

TEST_P(MissingValue, IsNeitherLoggedReportedNorStored) {
    const MissingCase& c = GetParam();
    BringUp(2);
    const std::string alg = c.kind == HEALTH_KIND_HEARTBEAT ? "400a4" : "cd";
    ASSERT_EQ(card().RemoveControl(sim::DspControlName(1, alg, c.control)), 0);
    ReopenWithRetriesMade(3);
    size_t log_mark = LogMark();
    RunPass();

    EXPECT_FALSE(Reported(c.kind, 1));
    EXPECT_EQ(CountLogPrefix(c.log_prefix, log_mark), 0);
    EXPECT_EQ(amp_load(c.stored), 0u);
    // No CSPL lines either: a missing heartbeat is not a stopped one.
    EXPECT_EQ(CountLogPrefix("cs35l41_dump_debug_info:", log_mark), 0);
    // The speaker's other values, and amplifier 0's, go on as usual.
    const uint32_t kinds[] = {HEALTH_KIND_IMPEDANCE, HEALTH_KIND_TEMPERATURE, HEALTH_KIND_EXCURSION,
                              HEALTH_KIND_HEARTBEAT};
    for (uint32_t kind : kinds) {
        EXPECT_TRUE(Reported(kind, 0)) << kind;
        EXPECT_EQ(Reported(kind, 1), kind != c.kind) << kind;
    }
    EXPECT_EQ(PassReports().size(), 7u);
    // The entry left at 0 ends the property's list after amplifier 0.
    EXPECT_EQ(HealthProperty(c.metric).find(','), std::string::npos) << HealthProperty(c.metric);
}

INSTANTIATE_TEST_SUITE_P(Table, MissingValue, ::testing::ValuesIn(kMissingCases));

TEST_F(MonitorMissing, UnloadableInputGateIsPassedOver) {
    BringUp(2);
    // Amplifier 1's input control goes away, so the next load of the gate looks it up again and
    // spends the last retry.
    ASSERT_EQ(card().RemoveControl("R PCM Source"), 0);
    ReopenWithRetriesMade(2);
    size_t log_mark = LogMark();
    size_t mark = 0;
    RunPass(&mark);

    const std::vector<std::string> lines = LogMessages(kTag, log_mark);
    std::vector<std::string> seen;
    for (const std::string& msg : lines) {
        if (msg.find("R PCM Source, retry_mixer_count") != std::string::npos ||
            msg == "Failed to get PCM Source mixer contorls") {
            seen.push_back(msg);
        }
    }
    // The gate's load fails (retry 2 made the third), the pass's own load gives up on the control.
    const std::vector<std::string> expected = {
            "cs35l41_load_controls: Failed to get ctl from R PCM Source, retry_mixer_count:2",
            "Failed to get PCM Source mixer contorls",
            "cs35l41_load_controls: Failed to get ctl from R PCM Source, retry_mixer_count:3",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(CountLog("Failed to get PCM Source mixer contorls", kError, kTag, log_mark), 1);
    EXPECT_EQ(CountLog("cs35l41_load_controls: Failed to get ctl from R PCM Source, "
                       "retry_mixer_count:3",
                       kWarn, kTag, log_mark),
              1);
    // The pass ran for both speakers all the same.
    EXPECT_EQ(PassesSince(mark), 1);
    EXPECT_EQ(PassReports().size(), 8u);
}

}  // namespace
