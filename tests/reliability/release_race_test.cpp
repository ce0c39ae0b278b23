// Release against events in flight: the host frees the module's event clients only when deinit
// asks, after the module's threads are joined, so backend events can still arrive while release
// waits for the monitor thread. They must not undo the exit that release has announced, or the
// monitor thread goes back to its wait and the join (and with it the host's deinit) never ends.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "reliability/reliability_rig.h"

namespace {

class ReleaseRace : public reliability::LifecycleRig,
                    public ::testing::WithParamInterface<int32_t> {
  protected:
    void SetUp() override {
        reliability::LifecycleRig::SetUp();
        sim::CardLayout layout;
        layout.amps = 2;
        layout.firmware_booted = true;
        MakeRig(layout);
        NoCalFile();
    }
};

// The backend event arrives while the monitor thread is in a pass (without the lock) and release
// has already set the exit: the pass ends, the thread must still leave.
TEST_P(ReleaseRace, BackendEventDuringReleaseLetsTheMonitorLeave) {
    const int32_t event = GetParam();
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    ASSERT_TRUE(WaitReady());
    const size_t mark = Mark();
    ASSERT_EQ(host().DeliverCommon(COMMON_EVENT_BACKEND_START, 0), 0);
    // The pass has begun once it arms the logger.
    ASSERT_TRUE(spk::WaitUntil([&] {
        for (const sim::trace::Event& e : EventsSince("ctl.set", mark)) {
            if (e.Str("name").find("RTLOG_ENABLE") != std::string::npos) return true;
        }
        return false;
    }));

    std::atomic<bool> done{false};
    int ret = -1;
    std::thread deinit([&] {
        ret = cs35l41_amp_deinit(host().adev());
        done = true;
    });
    ASSERT_TRUE(spk::WaitUntil([&] { return HandleState() == STATE_EXIT; }));
    // Still registered: the clients are freed after the threads are joined.
    EXPECT_EQ(host().DeliverCommon(event, 0), 0);

    if (!spk::WaitUntil([&] { return done.load(); }, 20000)) {
        ADD_FAILURE() << "deinit has not returned: the monitor thread waits again";
        fflush(stdout);
        _exit(1);
    }
    deinit.join();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(host().registered_event_clients(), 0);
    EXPECT_EQ(log().CountOf("cs35l41_monitor_thread: ret: 0, state: 4", ANDROID_LOG_WARN), 1);
    EXPECT_EQ(Init("SpeakerNum=2"), 0);
}

INSTANTIATE_TEST_SUITE_P(Events, ReleaseRace,
                         ::testing::Values(COMMON_EVENT_BACKEND_STOP, COMMON_EVENT_BACKEND_START),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return info.param == COMMON_EVENT_BACKEND_STOP ? "backend_stop"
                                                                            : "backend_start";
                         });

}  // namespace
