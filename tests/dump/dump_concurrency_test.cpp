// The dump and lock-free readers of the health words beside running passes and arriving events.
// What these tests check is mostly what the thread sanitizer build reports: nothing.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/amp_handle.h"
#include "host/audio_hal.h"
#include "module/module.h"
#include "monitor/health_rig.h"
#include "support/test_util.h"

namespace {

class DumpConcurrency : public health_test::HealthRig {
  protected:
    void TearDown() override {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
        HealthRig::TearDown();
    }
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    std::thread worker_;
};

TEST_F(DumpConcurrency, HealthWordsReadWhilePassesWrite) {
    BringUp(4);
    std::atomic<uint64_t> checksum{0};
    worker_ = std::thread([&] {
        while (!stop_) {
            uint64_t sum = 0;
            // The dump's reading: each word on its own, no lock.
            for (int i = 0; i < MAX_SPEAKERS; ++i) {
                sum += amp_load(&g_handle.impedances[i]) + amp_load(&g_handle.temperatures[i]) +
                       amp_load(&g_handle.excursions[i]) + amp_load(&g_handle.heartbeats[i]);
            }
            checksum = sum;
            ++rounds_;
            spk::GiveWay();
        }
    });
    RunPass();
    card().SetImpedanceOhms(2, 9.5);
    RunPass();
    stop_ = true;
    worker_.join();
    EXPECT_GT(rounds_.load(), 0);
    EXPECT_NE(checksum.load(), 0u);
}

TEST_F(DumpConcurrency, DumpDuringPassesAndEvents) {
    BringUp(2, ",Rotation,AcousticShockProtection");
    std::atomic<int> failures{0};
    worker_ = std::thread([&] {
        int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        while (!stop_) {
            if (cs35l41_amp_dump(fd) != 0) ++failures;
            ++rounds_;
            spk::GiveWay();
        }
        close(fd);
    });
    size_t mark = Mark();
    StartPlayback();
    const int rotations[] = {90, 180, 270, 0};
    for (int degrees : rotations) {
        EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_ROTATION, degrees), 0);
    }
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_PHONE_MODE, AUDIO_MODE_IN_CALL), 0);
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_HIBERNATE, 1), 0);
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_PHONE_MODE, 0), 0);
    ASSERT_TRUE(WaitPass(mark));
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_BACKEND_STOP, 1), 0);
    RunPass();
    stop_ = true;
    worker_.join();
    EXPECT_GT(rounds_.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(DumpConcurrency, DumpDuringBringUp) {
    MakeRig({.amps = 2});
    PlaceCalFile({{0x2800, 1, 0x2801, 0, 0, 0}, {0x2900, 1, 0x2901, 0, 0, 0}});
    std::atomic<bool> started{false};
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    // The host may dump at any time after init, also while the calibration thread still runs.
    worker_ = std::thread([&] {
        int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        while (!stop_) {
            cs35l41_amp_dump(fd);
            started = true;
            ++rounds_;
            spk::GiveWay();
        }
        close(fd);
    });
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(spk::WaitUntil([&] { return started.load(); }));
    stop_ = true;
    worker_.join();
    EXPECT_GT(rounds_.load(), 0);
}

}  // namespace
