// What a health pass costs after the first: no control lookup, and no heap use but the one
// 36-byte record of each report. And what a failed record allocation leaves out.
#include <stdint.h>

#include <atomic>

#include <android/log.h>
#include <gtest/gtest.h>

#include "core/amp_handle.h"
#include "monitor/alloc_hook.h"
#include "monitor/health_rig.h"
#include "monitor/metrics.h"

namespace {

using health_test::HealthProperty;
using health_test::HealthRig;

std::atomic<int> g_reports{0};

// Keeps nothing, so that it allocates nothing on the monitor thread.
int counting_notifier(struct audio_device*, int32_t, void*, uint32_t size, int32_t, int32_t,
                      int32_t, int32_t) {
    if (size == sizeof(HealthMetricRecord)) ++g_reports;
    return 0;
}

class MonitorCost : public HealthRig {
  protected:
    void TearDown() override {
        alloc_hook::Stop();
        alloc_hook::FailSize(0);
        HealthRig::TearDown();
    }
};

TEST_F(MonitorCost, LaterPassesLookUpNothing) {
    BringUp(2);
    RunPass();  // the first pass loads what it needs
    size_t mark = 0;
    RunPass(&mark);
    EXPECT_EQ(CountEvents("ctl.lookup", mark), 0);
    EXPECT_EQ(CountEvents("mixer.open", mark), 0);
    EXPECT_EQ(PassReports().size(), 8u);
}

TEST_F(MonitorCost, LaterPassesAllocateOnlyTheRecords) {
    if (!alloc_hook::kAvailable) GTEST_SKIP() << "allocation hook not available under sanitizers";
    BringUp(2);
    RunPass();

    // Nothing but the module may allocate on the monitor thread while it is measured: the
    // notifier keeps nothing, the log lines are not passed to the capture, and the trace (whose
    // recorder grows its own vector there) is off, so the pass's end is seen by its reports.
    g_handle.notifier = counting_notifier;  // seen by the thread through the start event
    int32_t priority = __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    sim::trace::SetEnabled(false);
    alloc_hook::Watch(g_handle.monitor_thread);
    alloc_hook::Start(sizeof(HealthMetricRecord));
    ASSERT_TRUE(WaitMonitorIdle());
    StartPlayback();
    bool reported = spk::WaitUntil([] { return g_reports.load() == 8; });
    bool idle = WaitMonitorIdle();
    alloc_hook::Stop();
    sim::trace::SetEnabled(true);
    __android_log_set_minimum_priority(priority);

    ASSERT_TRUE(reported);
    ASSERT_TRUE(idle);
    EXPECT_EQ(g_reports.load(), 8);  // impedance, temperature, excursion, heartbeat of two
    EXPECT_EQ(alloc_hook::CountOfSize(), 8);
    EXPECT_EQ(alloc_hook::Count(), 8);
    EXPECT_EQ(HealthProperty("heartbeats").empty(), false);
}

TEST_F(MonitorCost, FailedRecordAllocationStillStoresAndPublishes) {
    if (!alloc_hook::kAvailable) GTEST_SKIP() << "allocation hook not available under sanitizers";
    BringUp(2);
    card().SetRtlogWords(0, 0x00005000, 0, 0);
    card().SetBdlog(1, 0x00190000, 0x00080000);
    card().SetHeartbeat(0, 5);
    card().SetHeartbeat(1, 6);
    alloc_hook::FailSize(sizeof(HealthMetricRecord));
    RunPass();
    alloc_hook::FailSize(0);

    EXPECT_TRUE(host().metric_calls().empty());
    EXPECT_EQ(alloc_hook::Failed(), 8);
    EXPECT_EQ(CountLog("cs35l41_update_to_amcs: Failed to allocate memory on notifier callback", 6,
                       "audio_hw_35l41"),
              8);
    EXPECT_EQ(amp_load(&g_handle.impedances[0]), 1464285u);
    EXPECT_EQ(amp_load(&g_handle.temperatures[1]), 10000000u);
    EXPECT_EQ(HealthProperty("impedances").substr(0, 10), "14.642850,");
    EXPECT_EQ(HealthProperty("excursions").substr(HealthProperty("excursions").find(',')),
              ",1.000000");
    EXPECT_EQ(HealthProperty("heartbeats"), "5,6");
}

}  // namespace
