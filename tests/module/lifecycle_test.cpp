// Init, deinit and release: every failure path returns its value and leaves nothing behind, a
// later init succeeds, and deinit waits for bring-up and stops everything.
#include <errno.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <dirent.h>

#include "controls/table_checks.h"
#include "module/module.h"
#include "support/module_test.h"

namespace {

using core_test::AnyControlEntryLoaded;

int ThreadCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') count++;
    }
    closedir(dir);
    return count;
}

constexpr int kError = 6;

// Thread creation that fails on call number `fail_call` (1-based) with EAGAIN.
std::atomic<int> g_create_calls{0};
std::atomic<int> g_fail_call{0};
int FailingThreadCreate(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                        void* arg) {
    if (++g_create_calls == g_fail_call) return EAGAIN;
    return pthread_create(thread, attr, start, arg);
}

class Lifecycle : public spk::ModuleTest {
  protected:
    // A running firmware and no calibration file keep bring-up short.
    void SetUp() override {
        spk::ModuleTest::SetUp();
        MakeRig({.amps = 2, .firmware_booted = true});
        NoCalFile();
        baseline_threads_ = ThreadCount();
        trace_mark_ = Mark();
    }
    void TearDown() override {
        cs35l41_thread_create = pthread_create;
        spk::ModuleTest::TearDown();
    }

    // Nothing of a failed or finished run is left: threads, clients, table, mixer, PCMs.
    void ExpectNothingLeft() {
        // A joined thread may still be leaving the kernel's task list for a moment (long enough
        // to see under an emulator): wait for it, bounded, so that a thread left running fails.
        spk::WaitUntil([&] { return ThreadCount() == baseline_threads_; });
        EXPECT_EQ(ThreadCount(), baseline_threads_);
        EXPECT_EQ(host().registered_event_clients(), 0);
        EXPECT_EQ(g_handle.uc_event_client, nullptr);
        EXPECT_EQ(g_handle.common_event_client, nullptr);
        EXPECT_FALSE(AnyControlEntryLoaded());
        EXPECT_EQ(g_handle.mixer, nullptr);
        EXPECT_EQ(g_handle.pcm_rx, nullptr);
        EXPECT_EQ(g_handle.pcm_tx, nullptr);
        EXPECT_FALSE(g_handle.calibration_thread_started);
        EXPECT_FALSE(g_handle.monitor_thread_started);
        EXPECT_EQ(CountEvents("mixer.open", trace_mark_), CountEvents("mixer.close", trace_mark_));
        EXPECT_EQ(CountEvents("pcm.open", trace_mark_), CountEvents("pcm.close", trace_mark_));
        // The extension services an init started are stopped again.
        EXPECT_EQ(host().battery_control(), nullptr);
        EXPECT_EQ(host().power_wrapper(), nullptr);
    }

    int baseline_threads_ = 0;
    size_t trace_mark_ = 0;
};

TEST_F(Lifecycle, NullAdevTouchesNothing) {
    g_handle.speaker_number = 77;
    EXPECT_EQ(InitWithoutAdev("SpeakerNum=3"), -22);
    EXPECT_EQ(g_handle.speaker_number, 77u);
    EXPECT_EQ(log().CountOf("cs35l41_amp_init: adev is NULL", kError), 1);
    EXPECT_EQ(host().event_registrations().size(), 0u);
}

struct FailureCase {
    const char* name;
    sim::Host::ClientKind fail_kind;
    int registration_ret;  // 0: registration succeeds
    int thread_fail_call;  // 0: threads are created
    const char* args;
    int expected;
    const char* message;
    int frees;  // event clients freed by the release of the failed init
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

const FailureCase kFailures[] = {
        {"usecase_client", sim::Host::ClientKind::Usecase, -5, 0, nullptr, -5,
         "cs35l41_amp_init: -5 fail to allocate UC event", 0},
        {"common_client", sim::Host::ClientKind::Common, -7, 0, nullptr, -7,
         "cs35l41_amp_init: -7 fail to allocate comm event", 1},
        {"five_speakers", sim::Host::ClientKind::Usecase, 0, 0, "SpeakerNum=5", -22,
         "cs35l41_amp_init: Do not support 5 cs35l41 amp", 2},
        {"calibration_thread", sim::Host::ClientKind::Usecase, 0, 1, nullptr, -22,
         "cs35l41_amp_init: ret: 11, failed to create apply calibration thread", 2},
        {"monitor_thread", sim::Host::ClientKind::Usecase, 0, 2, nullptr, -22,
         "cs35l41_amp_init: ret: 11, failed to create monitor thread", 2},
};

class InitFailure : public Lifecycle, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InitFailure, ReturnsItsValueAfterReleaseAndLaterInitWorks) {
    const FailureCase& c = GetParam();
    if (c.registration_ret != 0) host().SetEventClientFail(c.fail_kind, c.registration_ret);
    g_create_calls = 0;
    g_fail_call = c.thread_fail_call;
    cs35l41_thread_create = FailingThreadCreate;

    EXPECT_EQ(Init(c.args), c.expected);
    EXPECT_EQ(log().CountOf(c.message, kError), 1);
    EXPECT_EQ(log().CountOf("cs35l41_amp_release_resources: release resources completed"), 1);
    EXPECT_EQ(host().event_client_frees(), c.frees);
    ExpectNothingLeft();

    // A host deinits whatever its init returned: the refused init has released what it made, so
    // this finds nothing to release and touches nothing.
    EXPECT_EQ(Deinit(), 0);
    EXPECT_EQ(log().CountOf("cs35l41_amp_release_resources: release resources completed"), 1);
    EXPECT_EQ(host().event_client_frees(), c.frees);
    ExpectNothingLeft();

    // The module is as after a release: the next init starts from scratch.
    host().SetEventClientFail(c.fail_kind, 0);
    g_fail_call = 0;
    ASSERT_EQ(Init(nullptr), 0);
    EXPECT_TRUE(WaitReady());
    EXPECT_EQ(host().registered_event_clients(), 2);
    EXPECT_EQ(Deinit(), 0);
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Paths, InitFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

// A deinit without a running module (none ever started, or the last one already deinitialized)
// releases nothing: no release line, no free, and the next init and deinit run whole.
TEST_F(Lifecycle, DeinitWithoutARunningModuleReleasesNothing) {
    const char kReleased[] = "cs35l41_amp_release_resources: release resources completed";
    EXPECT_EQ(Deinit(), 0);
    EXPECT_EQ(log().CountOf(kReleased), 0);
    EXPECT_EQ(host().event_client_frees(), 0);

    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    EXPECT_TRUE(WaitReady());
    EXPECT_EQ(Deinit(), 0);
    EXPECT_EQ(Deinit(), 0);
    EXPECT_EQ(log().CountOf(kReleased), 1);
    EXPECT_EQ(host().event_client_frees(), 2);
    ExpectNothingLeft();

    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    EXPECT_TRUE(WaitReady());
    EXPECT_EQ(host().registered_event_clients(), 2);
    EXPECT_EQ(Deinit(), 0);
    EXPECT_EQ(log().CountOf(kReleased), 2);
    ExpectNothingLeft();
}

// A free the host fails is logged, the module clears its handle all the same (the host's free
// leaves it as it is), and the next init and deinit run whole.
TEST_F(Lifecycle, AFailedFreeIsLoggedAndItsHandleClearedAllTheSame) {
    const char kUsecaseLine[] = "cs35l41_amp_release_resources: Failed to free usecase event";
    const char kCommonLine[] = "cs35l41_amp_release_resources: Failed to free common event";
    struct Case {
        sim::Host::ClientKind kind;
        int usecase_lines;
        int common_lines;
    };
    const Case cases[] = {{sim::Host::ClientKind::Usecase, 1, 0},
                          {sim::Host::ClientKind::Common, 0, 1}};
    int usecase_lines = 0, common_lines = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind == sim::Host::ClientKind::Usecase ? "usecase" : "common");
        host().SetEventClientFreeFail(c.kind, -5, 1);
        int frees = host().event_client_frees();
        ASSERT_EQ(Init("SpeakerNum=2"), 0);
        EXPECT_TRUE(WaitReady());
        EXPECT_EQ(Deinit(), 0);
        usecase_lines += c.usecase_lines;
        common_lines += c.common_lines;
        EXPECT_EQ(log().CountOf(kUsecaseLine, kError), usecase_lines);
        EXPECT_EQ(log().CountOf(kCommonLine, kError), common_lines);
        EXPECT_EQ(host().event_client_frees(), frees + 1);  // the other free succeeded
        ExpectNothingLeft();

        frees = host().event_client_frees();
        ASSERT_EQ(Init("SpeakerNum=2"), 0);
        EXPECT_TRUE(WaitReady());
        EXPECT_EQ(host().registered_event_clients(), 2);
        EXPECT_EQ(Deinit(), 0);
        EXPECT_EQ(log().CountOf(kUsecaseLine, kError), usecase_lines);
        EXPECT_EQ(log().CountOf(kCommonLine, kError), common_lines);
        EXPECT_EQ(host().event_client_frees(), frees + 2);
        ExpectNothingLeft();
    }
}

size_t IndexOfPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].compare(0, prefix.size(), prefix) == 0) return i;
    }
    return lines.size();
}

// Deinit at once after init: release waits for the calibration thread's lock, then joins both.
TEST_F(Lifecycle, DeinitRightAfterInitWaitsForBringUp) {
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    EXPECT_EQ(host().registered_event_clients(), 2);
    EXPECT_EQ(Deinit(), 0);

    std::vector<std::string> lines = LogMessages();
    size_t bring_up_end = IndexOfPrefix(lines, "cs35l41_apply_calibration_thread: ret:");
    size_t released = IndexOfPrefix(lines, "cs35l41_amp_release_resources: release resources");
    ASSERT_LT(bring_up_end, lines.size());
    ASSERT_LT(released, lines.size());
    EXPECT_LT(bring_up_end, released);
    EXPECT_EQ(g_handle.state, STATE_EXIT);
    EXPECT_EQ(host().event_client_frees(), 2);
    ExpectNothingLeft();
}

// Bring-up that has not yet taken the lock when release begins: release waits for it to end
// before it sets the exit state, which bring-up's last step would otherwise overwrite (leaving the
// monitor thread waiting for good).
std::atomic<bool> g_deinit_called{false};
void* (*g_calibration_entry)(void*) = nullptr;
void* LateCalibration(void* arg) {
    while (!g_deinit_called) sched_yield();
    // Give release a head start so that it would win the lock without the ordering.
    usleep(50000);
    return g_calibration_entry(arg);
}
int CreateWithLateCalibration(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    if (g_calibration_entry == nullptr) {
        g_calibration_entry = start;
        return pthread_create(thread, attr, LateCalibration, arg);
    }
    return pthread_create(thread, attr, start, arg);
}

TEST_F(Lifecycle, ReleaseBeforeBringUpTookTheLock) {
    cs35l41_thread_create = CreateWithLateCalibration;
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    g_deinit_called = true;
    EXPECT_EQ(Deinit(), 0);
    std::vector<std::string> lines = LogMessages();
    size_t bring_up_end = IndexOfPrefix(lines, "cs35l41_apply_calibration_thread: ret:");
    size_t monitor_end = IndexOfPrefix(lines, "cs35l41_monitor_thread: ret: 0, state: 4");
    size_t released = IndexOfPrefix(lines, "cs35l41_amp_release_resources: release resources");
    ASSERT_LT(released, lines.size());
    EXPECT_LT(bring_up_end, monitor_end);
    EXPECT_LT(monitor_end, released);
    ExpectNothingLeft();
}

// Deinit frees what the run loaded: the table entries are logged as they are freed.
TEST_F(Lifecycle, ReleaseFreesLoadedTable) {
    ASSERT_EQ(Init(nullptr), 0);
    ASSERT_TRUE(WaitReady());
    ASSERT_EQ(cs35l41_load_controls(host().adev()->card, 2, CTL_PCM_SOURCE, CTL_PCM_SOURCE + 1), 0);
    ASSERT_TRUE(cs35l41_controls_entry_loaded(CTL_PCM_SOURCE));
    EXPECT_EQ(Deinit(), 0);
    EXPECT_EQ(
            log().CountOf(
                    "cs35l41_release_controls_memory: free memory for name: PCM Source, index: 7"),
            1);
    ExpectNothingLeft();
}

// An init while the module runs is refused and touches nothing: the first init's threads, event
// clients and configuration stay, it still takes playback starts, and its deinit is whole. A
// normal init, deinit, init afterwards still works.
TEST_F(Lifecycle, SecondInitIsRefusedAndTheRunningModuleStays) {
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    ASSERT_TRUE(WaitReady());
    // Bring-up's thread logs its last line just before it ends: the threads are counted once it
    // has gone, the monitor thread alone left.
    ASSERT_TRUE(spk::WaitUntil([&] { return ThreadCount() == baseline_threads_ + 1; }));
    // Fields that only init writes (the state is read under its lock), so that the copy does not
    // race the running threads.
    struct {
        struct audio_device* adev;
        struct event_client* uc_client;
        struct event_client* common_client;
        pthread_t calibration_thread;
        pthread_t monitor_thread;
        int32_t state;
    } before = {g_handle.adev,
                g_handle.uc_event_client,
                g_handle.common_event_client,
                g_handle.calibration_thread,
                g_handle.monitor_thread,
                HandleState()};
    const int threads = ThreadCount();
    const size_t registrations = host().event_registrations().size();

    // Straight to the module, so that the fixture still deinits the first init.
    EXPECT_EQ(cs35l41_amp_init(host().adev(), host().notifier(), nullptr, "SpeakerNum=4,Rotation"),
              -EBUSY);
    EXPECT_EQ(log().CountOf("cs35l41_amp_init: already initialized, deinit first", kError), 1);
    EXPECT_EQ(host().event_registrations().size(), registrations);
    EXPECT_EQ(host().registered_event_clients(), 2);
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(g_handle.uc_event_client, before.uc_client);
    EXPECT_EQ(g_handle.common_event_client, before.common_client);
    EXPECT_TRUE(pthread_equal(g_handle.calibration_thread, before.calibration_thread));
    EXPECT_TRUE(pthread_equal(g_handle.monitor_thread, before.monitor_thread));
    EXPECT_TRUE(g_handle.monitor_thread_started);
    EXPECT_EQ(g_handle.speaker_number, 2u);
    EXPECT_FALSE(g_handle.rotation_enabled);
    EXPECT_EQ(HandleState(), before.state);
    EXPECT_EQ(g_handle.adev, before.adev);

    size_t mark = Mark();
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_BACKEND_START, 1), 0);
    EXPECT_TRUE(WaitPass(mark));
    EXPECT_EQ(Deinit(), 0);
    EXPECT_EQ(host().event_client_frees(), 2);
    EXPECT_EQ(log().CountOf("cs35l41_amp_release_resources: release resources completed"), 1);
    ExpectNothingLeft();

    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    EXPECT_TRUE(WaitReady());
    EXPECT_EQ(host().registered_event_clients(), 2);
    EXPECT_EQ(Deinit(), 0);
    ExpectNothingLeft();
    EXPECT_EQ(log().CountOf("cs35l41_amp_init: already initialized, deinit first"), 1);
}

// A long-running host inits and deinits the module many times: nothing accumulates.
TEST_F(Lifecycle, ThousandCyclesLeaveNothing) {
    sim::trace::SetEnabled(false);
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(Init(i % 2 ? "SpeakerNum=4,Rotation" : nullptr), 0) << "cycle " << i;
        ASSERT_EQ(Deinit(), 0) << "cycle " << i;
        log().Clear();
    }
    sim::trace::SetEnabled(true);
    ExpectNothingLeft();
}

}  // namespace
