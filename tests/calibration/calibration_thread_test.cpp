// The calibration thread against the module's own init and release: what happens without a host
// audio device, and how bring-up and a release that comes during it are ordered. Interleavings
// are forced with gates (thread creation and the check's pause go through replaceable pointers),
// never with sleeps.
#include <gtest/gtest.h>

#include <android/log.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "calibration/calibration.h"
#include "core/amp_handle.h"
#include "module/module.h"
#include "support/module_test.h"
#include "support/test_util.h"

namespace {

const char kFinalPrefix[] = "cs35l41_apply_calibration_thread: ret: ";
const char kReleased[] = "cs35l41_amp_release_resources: release resources completed";

// A one-way gate: Wait blocks until Open.
class Gate {
  public:
    void Open() { open_.store(true); }
    void Wait() const {
        while (!open_.load()) std::this_thread::yield();
    }
    bool is_open() const { return open_.load(); }

  private:
    std::atomic<bool> open_{false};
};

Gate g_calibration_gate;  // the calibration thread starts its work once open
Gate g_monitor_gate;      // the monitor thread starts its work once open
std::atomic<bool> g_in_pause{false};
Gate g_pause_gate;  // the check's first pause returns once open

struct Trampoline {
    void* (*start)(void*);
    void* arg;
    Gate* gate;
};

void* GatedStart(void* p) {
    Trampoline t = *static_cast<Trampoline*>(p);
    delete static_cast<Trampoline*>(p);
    t.gate->Wait();
    return t.start(t.arg);
}

// Creates both module threads behind their gates.
int GatedCreate(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    Gate* gate = start == cs35l41_apply_calibration_thread ? &g_calibration_gate : &g_monitor_gate;
    return pthread_create(thread, attr, GatedStart, new Trampoline{start, arg, gate});
}

int GatedPause(useconds_t) {
    g_in_pause.store(true);
    g_pause_gate.Wait();
    return 0;
}

class CalibrationThreadTest : public spk::ModuleTest {
  protected:
    void TearDown() override {
        cs35l41_thread_create = pthread_create;
        cs35l41_cal_usleep = usleep;
        spk::ModuleTest::TearDown();
    }

    // Index of the first line starting with prefix, or -1.
    int IndexOf(const std::vector<std::string>& lines, const std::string& prefix) const {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }
};

TEST_F(CalibrationThreadTest, WithoutAnAudioDeviceTheThreadEndsAtOnceWithoutTheLock) {
    MakeRig();
    memset(&g_handle, 0, sizeof(g_handle));
    pthread_mutex_init(&g_handle.lock, nullptr);
    // Held by the test: a thread that tried to take it could not end.
    pthread_mutex_lock(&g_handle.lock);
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, nullptr, cs35l41_apply_calibration_thread, nullptr));
    ASSERT_EQ(0, pthread_join(thread, nullptr));
    pthread_mutex_unlock(&g_handle.lock);
    pthread_mutex_destroy(&g_handle.lock);
    EXPECT_EQ(STATE_IDLE, g_handle.state);
    EXPECT_EQ(std::vector<std::string>{"cs35l41_apply_calibration_thread: adev is NULL"},
              LogMessages("audio_hw_35l41"));
    EXPECT_TRUE(HasLog("cs35l41_apply_calibration_thread: adev is NULL", ANDROID_LOG_ERROR));
}

TEST_F(CalibrationThreadTest, AReleaseDuringBringUpCompletesAfterTheFinalLine) {
    MakeRig();
    PlaceCalFile({{0x2756, 1, 0x2757, 0x19, 0xa, 0x331}, {0x286e, 1, 0x286f, 0x19, 0xa, 0x331}});
    cs35l41_cal_usleep = GatedPause;
    // Both statuses stay 0 for one poll, so the check pauses (and waits at the gate) once.
    card().SetCalStatus(0, 2u, 1);
    card().SetCalStatus(1, 2u, 1);
    ASSERT_EQ(0, Init("SpeakerNum=2"));
    ASSERT_TRUE(spk::WaitUntil([] { return g_in_pause.load(); }));

    std::atomic<bool> released{false};
    std::thread deinit([&] {
        EXPECT_EQ(0, Deinit());
        released.store(true);
    });
    // Bring-up is held in its pause, with the lock: release cannot have finished.
    EXPECT_FALSE(released.load());
    g_pause_gate.Open();
    deinit.join();

    std::vector<std::string> lines = LogMessages("audio_hw_35l41");
    int final_line = IndexOf(lines, kFinalPrefix);
    int released_line = IndexOf(lines, kReleased);
    ASSERT_GE(final_line, 0);
    ASSERT_GE(released_line, 0);
    EXPECT_LT(final_line, released_line);
    EXPECT_EQ(
            "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 2, "
            "skip_load_firmware: 0",
            lines[final_line]);
}

TEST_F(CalibrationThreadTest, AReleaseBeforeBringUpHasStartedStillEndsBothThreads) {
    MakeRig();
    NoCalFile();
    cs35l41_thread_create = GatedCreate;
    ASSERT_EQ(0, Init("SpeakerNum=2"));

    std::atomic<bool> released{false};
    std::thread opener([&] {
        g_calibration_gate.Open();
        ASSERT_TRUE(spk::WaitUntil([&] { return IndexOf(LogMessages(), kFinalPrefix) >= 0; }));
        // The monitor thread looks at the state only now, after bring-up has set it: it must
        // still be told to end.
        g_monitor_gate.Open();
        if (!spk::WaitUntil([&] { return released.load(); })) {
            // Release is stuck joining the monitor thread: the test cannot end by itself.
            fprintf(stderr, "release never joined the monitor thread\n");
            std::_Exit(1);
        }
    });
    // Release is asked for before either thread has done anything.
    EXPECT_EQ(0, Deinit());
    released.store(true);
    opener.join();

    std::vector<std::string> lines = LogMessages("audio_hw_35l41");
    int final_line = IndexOf(lines, kFinalPrefix);
    int released_line = IndexOf(lines, kReleased);
    ASSERT_GE(final_line, 0);
    EXPECT_LT(final_line, released_line);
    EXPECT_EQ(
            "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 2, "
            "skip_load_firmware: 0",
            lines[final_line]);
}

TEST_F(CalibrationThreadTest, DumpsRunningThroughBringUpShareNothingUnguarded) {
    MakeRig();
    PlaceCalFile({{0x2756, 1, 0x2757, 0x19, 0xa, 0x331}, {0x286e, 1, 0x286f, 0x19, 0xa, 0x331}});
    // Dumps run without the lock, side by side with bring-up (the sanitizer builds watch them).
    FILE* sink = fopen("/dev/null", "w");
    ASSERT_NE(nullptr, sink);
    ASSERT_EQ(0, Init("SpeakerNum=2"));
    std::atomic<bool> ready{false};
    std::thread dumper([&] {
        while (!ready.load()) {
            cs35l41_amp_dump(fileno(sink));
            spk::GiveWay();
        }
    });
    bool ended = WaitReady();
    ready.store(true);
    dumper.join();
    fclose(sink);
    ASSERT_TRUE(ended);

    char text[8192] = {};
    FILE* out = tmpfile();
    ASSERT_NE(nullptr, out);
    cs35l41_amp_dump(fileno(out));
    rewind(out);
    size_t n = fread(text, 1, sizeof(text) - 1, out);
    fclose(out);
    std::string dump(text, n);
    EXPECT_NE(std::string::npos, dump.find(" cal_r: '286e'(7.400077 ohm) ")) << dump;
    EXPECT_NE(std::string::npos, dump.find("Apply calibration successfully: '2'")) << dump;
}

}  // namespace
