// The acoustic shock controller under concurrent callers: proximity readings on the host's
// proximity thread, phone-mode and backend updates on another thread, dumps on a third, and the
// controller's destruction while readings are still arriving. The checks are the invariants
// between the statistics and the log, and, in the sanitizer builds, a silent TSan and ASan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ext_env.h"
#include "extensions/acoustic_shock.h"
#include "extensions/extensions.h"
#include "sim/world.h"
#include "support/test_util.h"

using orvane::kiv::audio::cs35l41::acoustic_shock_device_usleep;
using orvane::kiv::audio::cs35l41::AcousticShock;

namespace ext_test {
namespace {

constexpr const char* kTag = "audio_hw_acoustic_shock";
constexpr backend_cfg_t kSpeaker = 5;

// A short pause instead of the mute's 34 ms, so that readings and updates overlap often.
int ShortSleep(useconds_t) {
    return usleep(200);
}

class AcousticShockConcurrencyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        acoustic_shock_device_usleep = ShortSleep;
        null_fd_ = open("/dev/null", O_WRONLY);
        ASSERT_GE(null_fd_, 0);
    }
    void TearDown() override {
        acoustic_shock_device_usleep = usleep;
        close(null_fd_);
    }
    int null_fd_ = -1;
};

TEST_F(AcousticShockConcurrencyTest, ReadingsUpdatesAndDumpsInterleaveWithoutDeadlock) {
    ExtEnv env;
    void* handle = nullptr;
    AcousticShockInitialize(&handle, env.adev());
    ASSERT_NE(handle, nullptr);
    AcousticShockUpdatePhoneMode(handle, AUDIO_MODE_IN_CALL);

    constexpr int kPeriods = 40;
    constexpr int kReadings = 400;
    std::atomic<bool> done{false};
    std::thread events([&] {
        for (int i = 0; i < kPeriods; i++) {
            AcousticShockAddBackendConfig(handle, kSpeaker);
            AcousticShockUpdatePhoneMode(handle,
                                         i % 2 ? AUDIO_MODE_IN_COMMUNICATION : AUDIO_MODE_IN_CALL);
            AcousticShockRemoveBackendConfig(handle, kSpeaker);
        }
    });
    std::thread readings([&] {
        for (int i = 0; i < kReadings; i++) env.host().Proximity(i % 3 == 0 ? 1 : 0);
    });
    std::thread dumps([&] {
        while (!done) AcousticShockDump(handle, null_fd_);
    });
    events.join();
    readings.join();
    done = true;
    dumps.join();

    AcousticShock* shock = static_cast<AcousticShock*>(handle);
    EXPECT_EQ(shock->state(), AcousticShock::kReady);
    EXPECT_FALSE(env.host().proximity_registered());
    // Every period was entered and left once, and each left period made exactly one report
    // whose count is the number of episodes opened in it.
    const std::vector<sim::AmcsReport> reports = env.host().amcs_reports();
    EXPECT_EQ(env.log().CountOf("UpdateState: Enable Dual Speakers Control, route_state", kDebug,
                                kTag),
              kPeriods);
    EXPECT_EQ(env.log().CountOf("UpdateState: Disable Dual Speakers Control", kDebug, kTag),
              kPeriods);
    ASSERT_EQ(reports.size(), static_cast<size_t>(kPeriods));
    int episodes = 0;
    for (const sim::AmcsReport& report : reports) {
        EXPECT_EQ(report.kind, 4);
        EXPECT_GE(report.duration_ms, 0);
        episodes += report.count;
    }
    EXPECT_EQ(episodes, env.log().CountOf("UpdateTopSpeakerSetting: amcs start", kDebug, kTag));
    EXPECT_EQ(shock->recorder()->metric().count, 0);
    EXPECT_EQ(env.log().CountOf("Start: timer already started."), 0);
    EXPECT_EQ(env.log().CountOf("Stop: timer isn't started"), 0);
    AcousticShockDeinitialize(&handle);
}

TEST_F(AcousticShockConcurrencyTest, DestructionWhileReadingsArriveReportsNothing) {
    constexpr int kRounds = 25;
    for (int round = 0; round < kRounds; round++) {
        ExtEnv env;
        void* handle = nullptr;
        AcousticShockInitialize(&handle, env.adev());
        ASSERT_NE(handle, nullptr);
        AcousticShockUpdatePhoneMode(handle, AUDIO_MODE_IN_CALL);
        AcousticShockAddBackendConfig(handle, kSpeaker);
        ASSERT_TRUE(env.host().proximity_registered());

        std::atomic<bool> stop{false};
        std::atomic<int> delivered{0};
        std::thread readings([&] {
            for (int i = 0; !stop; i++) {
                env.host().Proximity(i % 2);
                delivered++;
            }
        });
        // Let a few readings through, then destroy the controller under them.
        while (delivered < 1 + round % 4) std::this_thread::yield();
        AcousticShockDeinitialize(&handle);
        EXPECT_EQ(handle, nullptr);
        EXPECT_FALSE(env.host().proximity_registered());
        // Readings after the destruction find no client.
        const int after = delivered;
        while (delivered < after + 2) std::this_thread::yield();
        stop = true;
        readings.join();
        EXPECT_EQ(env.host().Proximity(0), -ENOENT);
        EXPECT_TRUE(env.host().amcs_reports().empty());
        EXPECT_EQ(env.log().CountOf("~AcousticShock", kDebug, kTag), 1);
    }
}

// A reading the host has taken for the controller but not yet delivered, while the controller
// deregisters and is destroyed: when it arrives it must find nothing to touch (ASan and TSan see
// any access to the destroyed controller).
TEST_F(AcousticShockConcurrencyTest, AReadingHeldAcrossTheDestructionTouchesNothing) {
    ExtEnv env;
    void* handle = nullptr;
    AcousticShockInitialize(&handle, env.adev());
    ASSERT_NE(handle, nullptr);
    AcousticShockUpdatePhoneMode(handle, AUDIO_MODE_IN_CALL);
    AcousticShockAddBackendConfig(handle, kSpeaker);
    ASSERT_TRUE(env.host().proximity_registered());

    std::mutex mu;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    env.host().SetProximityHold([&](int) {
        std::unique_lock<std::mutex> lock(mu);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    int result = -1;
    std::thread reading([&] { result = env.host().Proximity(0); });
    {
        std::unique_lock<std::mutex> lock(mu);
        changed.wait(lock, [&] { return held; });
    }
    AcousticShockDeinitialize(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(env.host().proximity_registered());
    const size_t log_mark = env.log().Count();
    const size_t trace_mark = sim::trace::Count();
    {
        std::lock_guard<std::mutex> lock(mu);
        release = true;
    }
    changed.notify_all();
    reading.join();
    env.host().SetProximityHold(nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(env.log().CountSince(log_mark, "UpdateTopSpeakerSetting: p value is close!"), 0);
    int writes = 0;
    for (const sim::trace::Event& e : sim::trace::Snapshot(trace_mark)) writes += e.ev == "ctl.set";
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(env.host().amcs_reports().empty());
}

// A reading that has passed the gate and waits for the controller's lock while the destruction
// holds it (deregistering): the destruction must let it leave before the controller goes. Without
// the drain ASan and TSan see the reading take the destroyed controller's lock.
TEST_F(AcousticShockConcurrencyTest, AReadingWaitingForTheLockLeavesBeforeTheControllerGoes) {
    ExtEnv env;
    void* handle = nullptr;
    AcousticShockInitialize(&handle, env.adev());
    ASSERT_NE(handle, nullptr);
    AcousticShockUpdatePhoneMode(handle, AUDIO_MODE_IN_CALL);
    AcousticShockAddBackendConfig(handle, kSpeaker);
    ASSERT_TRUE(env.host().proximity_registered());

    std::mutex mu;
    std::condition_variable changed;
    int reading_tid = 0;
    bool reading_released = false, reading_on_its_way = false;
    bool deregistering = false, destruction_released = false;
    env.host().SetProximityHold([&](int) {
        std::unique_lock<std::mutex> lock(mu);
        reading_tid = sim::world::ThreadId();
        changed.notify_all();
        changed.wait(lock, [&] { return reading_released; });
        reading_on_its_way = true;
    });
    // Holds the destruction inside its locked section, in the host's deregistration.
    sim::trace::SetListener([&](const sim::trace::Event& e) {
        if (e.ev != "host.register" || e.Str("service") != "proximity") return;
        std::unique_lock<std::mutex> lock(mu);
        deregistering = true;
        changed.notify_all();
        changed.wait(lock, [&] { return destruction_released; });
    });
    std::thread reading([&] { env.host().Proximity(0); });
    {
        std::unique_lock<std::mutex> lock(mu);
        changed.wait(lock, [&] { return reading_tid != 0; });
    }
    std::thread destruction([&] { AcousticShockDeinitialize(&handle); });
    {
        std::unique_lock<std::mutex> lock(mu);
        changed.wait(lock, [&] { return deregistering; });
        reading_released = true;
    }
    changed.notify_all();
    // Once past the hold the reading's only wait is the controller's lock: blocked, it waits
    // there. (The bound only keeps a changed module from hanging the test.)
    for (int looks = 0;; ++looks) {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (reading_on_its_way && spk::ThreadWaits(reading_tid)) break;
        }
        if (looks == 10000) {
            ADD_FAILURE() << "the reading never waited for the controller's lock";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        destruction_released = true;
    }
    changed.notify_all();
    destruction.join();
    reading.join();
    sim::trace::SetListener(nullptr);
    env.host().SetProximityHold(nullptr);

    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(env.log().CountOf("UpdateTopSpeakerSetting: p value is close!"), 0);
    EXPECT_TRUE(env.host().amcs_reports().empty());
}

}  // namespace
}  // namespace ext_test
