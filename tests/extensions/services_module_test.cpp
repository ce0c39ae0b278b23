// The extension services as the module core starts and stops them, with host events delivered on
// the host's event thread and proximity readings on its proximity thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/amp_handle.h"
#include "extensions/acoustic_shock.h"
#include "support/module_test.h"

using orvane::kiv::audio::cs35l41::acoustic_shock_device_usleep;
using orvane::kiv::audio::cs35l41::AcousticShock;

namespace {

// Runs the module on a simulated card with two amplifiers and checks three places after each step:
// the g_handle fields, the pointers the host was given, and the mixer switch. The fixture puts the
// short pause and the rig in place before a test calls Init and WaitReady, and each test sets the
// telephony state before it delivers the phone-mode event. Two tests add a thread that keeps
// sending proximity readings while the main thread changes the mode or deinitialises; their
// closing checks come after that thread is joined.
constexpr const char* kTag = "audio_hw_acoustic_shock";
constexpr int kDebug = 3;

// A short pause instead of the mute's 34 ms, so that readings and updates overlap often.
int ShortSleep(useconds_t) {
    // The requested length is ignored: 200 microseconds is a 170th of 34 ms.
    return usleep(200);
}

class ServicesModuleTest : public spk::ModuleTest {
  protected:
    void SetUp() override {
        spk::ModuleTest::SetUp();
        // Has to be set before a test calls Init, so that the services it starts find the short
        // pause from their first update.
        acoustic_shock_device_usleep = ShortSleep;
        sim::CardLayout layout;
        layout.amps = 2;
        layout.firmware_booted = true;
        MakeRig(layout);
        NoCalFile();
    }
    void TearDown() override {
        spk::ModuleTest::TearDown();
        // The pause function is a variable outside the fixture, so without this line the short
        // pause would carry over to later tests in the same process.
        acoustic_shock_device_usleep = usleep;
    }
    // Casts and dereferences the handle's pointer with no null check, so it may be called only
    // between a successful Init and Deinit.
    int32_t ShockState() { return static_cast<AcousticShock*>(g_handle.acoustic_shock)->state(); }
};

TEST_F(ServicesModuleTest, InitHandsTheServicesToTheHostAndDeinitWithdrawsThem) {
    ASSERT_EQ(Init("SpeakerNum=2,AcousticShockProtection"), 0);
    ASSERT_TRUE(WaitReady());
    ASSERT_NE(g_handle.acoustic_shock, nullptr);
    EXPECT_EQ(ShockState(), AcousticShock::kReady);
    // Compared as bare addresses: the host must hold the very object the handle holds. The null
    // asserts below rule out a match of two null pointers.
    EXPECT_EQ(static_cast<void*>(host().battery_control()), g_handle.battery_control);
    EXPECT_EQ(static_cast<void*>(host().power_wrapper()), g_handle.power_monitor);
    ASSERT_NE(g_handle.battery_control, nullptr);
    ASSERT_NE(g_handle.power_monitor, nullptr);

    ASSERT_EQ(Deinit(), 0);
    EXPECT_EQ(g_handle.acoustic_shock, nullptr);
    EXPECT_EQ(g_handle.battery_control, nullptr);
    EXPECT_EQ(g_handle.power_monitor, nullptr);
    // The host's side is checked too, since a pointer left there would outlive the service the
    // handle has given up.
    EXPECT_EQ(host().battery_control(), nullptr);
    EXPECT_EQ(host().power_wrapper(), nullptr);
}

TEST_F(ServicesModuleTest, PhoneModeEventsDriveDualSpeakerControl) {
    ASSERT_EQ(Init("SpeakerNum=2,AcousticShockProtection"), 0);
    ASSERT_TRUE(WaitReady());
    host().SetTelephony(sim::TelephonyMode::On);
    ASSERT_EQ(host().DeliverCommon(COMMON_EVENT_PHONE_MODE, AUDIO_MODE_IN_CALL), 0);
    EXPECT_EQ(ShockState(), AcousticShock::kDualSpeakersControl);
    EXPECT_EQ(host().proximity_client(), 6010);
    EXPECT_EQ(host().Proximity(0), 0);
    // The reading of 0 during the call turned this switch off. Ending the call must turn it on
    // again without a further reading.
    EXPECT_EQ(CtlText("Main AMP Enable Switch"), "0");
    host().SetTelephony(sim::TelephonyMode::Off);
    ASSERT_EQ(host().DeliverCommon(COMMON_EVENT_PHONE_MODE, 0), 0);
    EXPECT_EQ(ShockState(), AcousticShock::kReady);
    EXPECT_EQ(CtlText("Main AMP Enable Switch"), "1");
    const std::vector<sim::AmcsReport> reports = host().amcs_reports();
    // One episode of the top speaker being off gives one report with a count of 1, made when the
    // call ends.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, 4);
    EXPECT_EQ(reports[0].count, 1);
}

TEST_F(ServicesModuleTest, ReadingsOnTheProximityThreadRaceUpdatesOnTheEventThread) {
    ASSERT_EQ(Init("SpeakerNum=2,AcousticShockProtection"), 0);
    ASSERT_TRUE(WaitReady());
    constexpr int kPeriods = 30;
    std::atomic<bool> done{false};
    std::atomic<int> readings{0};
    std::thread proximity([&] {
        // Runs until told to stop but for at least 50 readings, even if the 30 periods are over
        // sooner.
        for (int i = 0; !done || i < 50; i++) {
            // Gives 1, 0, 0, 0, 1 and so on, so both values keep arriving and the speaker can go
            // off and on several times in one period.
            host().Proximity(i % 4 == 0 ? 1 : 0);
            readings++;
        }
    });
    for (int period = 0; period < kPeriods; period++) {
        host().SetTelephony(sim::TelephonyMode::On);
        ASSERT_EQ(host().DeliverCommon(COMMON_EVENT_PHONE_MODE, AUDIO_MODE_IN_CALL), 0);
        // Let some readings land inside the period before it ends.
        const int seen = readings;
        while (readings < seen + 2) std::this_thread::yield();
        // At least one reading has now run wholly inside the period: the first of the two counted
        // may have begun before the event, but the second began after the first had ended.
        host().SetTelephony(sim::TelephonyMode::Off);
        ASSERT_EQ(host().DeliverCommon(COMMON_EVENT_PHONE_MODE, 0), 0);
    }
    done = true;
    // The thread uses done and readings by reference and may still be delivering a reading, so it
    // has to end before the results are read.
    proximity.join();

    EXPECT_EQ(ShockState(), AcousticShock::kReady);
    EXPECT_FALSE(host().proximity_registered());
    const std::vector<sim::AmcsReport> reports = host().amcs_reports();
    ASSERT_EQ(reports.size(), static_cast<size_t>(kPeriods));
    int episodes = 0;
    for (const sim::AmcsReport& report : reports) {
        EXPECT_EQ(report.kind, 4);
        episodes += report.count;
    }
    // How many episodes fall in a period varies from run to run, so the sum is held against the
    // logged starts. An episode lost or counted twice in the race would make the two differ.
    EXPECT_EQ(episodes, CountLog("UpdateTopSpeakerSetting: amcs start", kDebug, kTag));
    // Every period ended with the top speaker on.
    EXPECT_EQ(CtlText("Main AMP Enable Switch"), "1");
}

TEST_F(ServicesModuleTest, DeinitWhileReadingsArriveLeavesNoCallback) {
    ASSERT_EQ(Init("SpeakerNum=2,AcousticShockProtection"), 0);
    ASSERT_TRUE(WaitReady());
    host().SetTelephony(sim::TelephonyMode::On);
    ASSERT_EQ(host().DeliverCommon(COMMON_EVENT_PHONE_MODE, AUDIO_MODE_IN_CALL), 0);
    std::atomic<bool> done{false};
    std::atomic<int> readings{0};
    std::thread proximity([&] {
        for (int i = 0; !done; i++) {
            host().Proximity(i % 2);
            readings++;
        }
    });
    while (readings < 3) std::this_thread::yield();
    // Called while the other thread is still sending, after at least three finished readings, so
    // that a reading may be under way as the services go.
    ASSERT_EQ(Deinit(), 0);
    // Waiting for two more readings makes sure that one of them began after Deinit had returned,
    // when there is no client left to call.
    const int after = readings;
    while (readings < after + 2) std::this_thread::yield();
    done = true;
    proximity.join();
    EXPECT_FALSE(host().proximity_registered());
    EXPECT_EQ(host().Proximity(0), -ENOENT);
    // Deinit cut the period short and no phone-mode event ended it; such a period gives no report.
    EXPECT_TRUE(host().amcs_reports().empty());
}

}  // namespace
