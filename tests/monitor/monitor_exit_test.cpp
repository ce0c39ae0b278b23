// Release may ask the monitor thread to exit before the thread has first reached its wait (bring-up
// holds the lock, and the thread may simply start late). The exit signal is sent once and not
// remembered, so the thread must not wait when it finds the exit state already set.
#include <pthread.h>
#include <sched.h>

#include "module/module.h"
#include "monitor/monitor.h"
#include "support/module_test.h"

namespace {

void* (*g_monitor_entry)(void*) = nullptr;

// Starts the monitor thread's body only once release has set the exit state.
void* StartAfterExitRequested(void* arg) {
    for (;;) {
        pthread_mutex_lock(&g_handle.lock);
        bool exiting = g_handle.state == STATE_EXIT;
        pthread_mutex_unlock(&g_handle.lock);
        if (exiting) break;
        sched_yield();
    }
    return g_monitor_entry(arg);
}

int CreateWithLateMonitor(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                          void* arg) {
    if (start == cs35l41_monitor_thread) {
        g_monitor_entry = start;
        return pthread_create(thread, attr, StartAfterExitRequested, arg);
    }
    return pthread_create(thread, attr, start, arg);
}

class MonitorExitTest : public spk::ModuleTest {
  protected:
    void TearDown() override {
        cs35l41_thread_create = pthread_create;
        spk::ModuleTest::TearDown();
    }
};

TEST_F(MonitorExitTest, ReleaseBeforeTheFirstWaitEndsTheThread) {
    sim::CardLayout layout;
    layout.amps = 2;
    layout.firmware_booted = true;
    MakeRig(layout);
    NoCalFile();
    cs35l41_thread_create = CreateWithLateMonitor;
    const size_t mark = LogMark();
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    // Bring-up's end only: this monitor thread never waits, so WaitReady's wait for it cannot end.
    ASSERT_TRUE(log().WaitFor(
            [](const sim::LogLine& line) {
                return line.prio == ANDROID_LOG_WARN && line.tag == "audio_hw_35l41" &&
                       line.msg.rfind("cs35l41_apply_calibration_thread: ret: ", 0) == 0;
            },
            10000, mark));
    // Returns only if the monitor thread ended without a signal after the exit state was set.
    EXPECT_EQ(Deinit(), 0);
    EXPECT_EQ(CountLog("cs35l41_monitor_thread: ret: 0, state: 4", ANDROID_LOG_WARN,
                       "audio_hw_35l41"),
              1);
}

}  // namespace
