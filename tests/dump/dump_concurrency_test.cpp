// The dump and lock-free readers of the health words beside running passes and arriving events.
// What these tests check is mostly what the thread sanitizer build reports: nothing.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/amp_handle.h"
#include "dump/dump_rig.h"
#include "host/audio_hal.h"
#include "module/module.h"
#include "monitor/health_rig.h"
#include "sim/trace.h"
#include "sim/world.h"
#include "support/test_util.h"

namespace {

// Runs one worker thread that reads the module's health state in a loop while the test thread
// drives bring-up, monitor passes and events, so that the two overlap. The worker either loads the
// health words itself or calls the whole dump, counts its rounds in rounds_ and leaves its loop
// once stop_ is set. Each test sets stop_ and joins before it looks at the counters. TearDown does
// the same again before the rig goes down, because a failed ASSERT returns early and destroying a
// thread that is still joinable ends the process.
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

// Nothing in the host orders a dump against deinit. Here the dump's reader is slow and has room
// for the report only up to the acoustic shock service's own lines, and deinit comes while the
// dump waits for it. The dump must neither read the services that deinit frees (a dump that wrote
// as it went would be inside the service then) nor hold deinit up while it waits.
TEST_F(DumpConcurrency, DeinitWhileADumpWaitsForASlowReader) {
    BringUp(2, ",AcousticShockProtection");
    const std::string report = dump_test::DumpText();
    const size_t service = report.find("   State = ");
    ASSERT_NE(service, std::string::npos) << report;
    dump_test::SlowReader reader(service);
    ASSERT_TRUE(reader.ok());

    std::atomic<int> tid{0};
    worker_ = std::thread([&] {
        tid = sim::world::ThreadId();
        cs35l41_amp_dump(reader.fd());
        reader.CloseWriter();
    });
    // Three looks in a row, so that a thread between two steps is not taken for a waiting one.
    int looks = 0;
    ASSERT_TRUE(spk::WaitUntil([&] {
        looks = tid != 0 && spk::ThreadWaits(tid) ? looks + 1 : 0;
        return looks >= 3;
    }));
    EXPECT_EQ(Deinit(), 0);
    EXPECT_EQ(reader.Drain(), report);
    worker_.join();
}

// A deinit that arrives while the dump is inside the acoustic shock service's report (its read of
// the speaker's volume) must wait until the dump has ended; here it runs at once whenever it could
// take init_lock. A dump it did not wait for would go on to report the services as stopped, or
// read them after they were freed.
TEST_F(DumpConcurrency, ADeinitArrivingMidReportWaitsForTheDumpToEnd) {
    BringUp(2, ",AcousticShockProtection");
    const std::string report = dump_test::DumpText();
    ASSERT_NE(report.find("   current_digital_gain = "), std::string::npos) << report;

    std::atomic<int> dump_tid{0};
    std::atomic<int> arrivals{0};
    std::atomic<int> deinits{0};
    sim::trace::SetListener([&](const sim::trace::Event& e) {
        if (e.tid != dump_tid || e.ev != "ctl.get" || e.Str("name") != "Digital PCM Volume") return;
        ++arrivals;
        if (pthread_mutex_trylock(&init_lock) != 0) return;
        pthread_mutex_unlock(&init_lock);
        ++deinits;
        cs35l41_amp_deinit(host().adev());
    });
    dump_tid = sim::trace::CurrentTid();  // the trace's id of this thread
    const std::string during = dump_test::DumpText();
    sim::trace::SetListener(nullptr);
    EXPECT_EQ(arrivals.load(), 1);
    EXPECT_EQ(deinits.load(), 0);
    EXPECT_EQ(during, report);
}

}  // namespace
