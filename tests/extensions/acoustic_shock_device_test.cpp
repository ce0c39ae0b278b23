// AcousticShockDevice over the simulated card: control lookup, the saved and default gains, the
// order of the mute and unmute writes, the soft ramp, the dump and the proximity registration.
#include <errno.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ext_env.h"
#include "extensions/acoustic_shock_device.h"

using orvane::kiv::audio::cs35l41::acoustic_shock_device_usleep;
using orvane::kiv::audio::cs35l41::AcousticShockDevice;
using Strings = std::vector<std::string>;

EXT_TEST_NO_VPTR_CHECK_BEGIN

namespace ext_test {
namespace {

// Passed to Logged() to select the device's own lines. The expected strings begin with the line's
// priority number: 3 for the gain message, 5 for failures.
constexpr const char* kTag = "audio_hw_acoustic_shock_device";
constexpr const char* kVolume = "Digital PCM Volume";
constexpr const char* kSwitch = "Main AMP Enable Switch";
constexpr const char* kRamp = "PCM Soft Ramp";

// The mute's pause, seen in the trace instead of slept.
int TracedSleep(useconds_t us) {
    // Puts the pause into the same trace as the control writes, where Effects() shows it as "sleep
    // 34000". That lets a test check that the wait falls between the two writes of the mute,
    // without waiting.
    sim::trace::Emit("test.sleep").Int("us", us).Emit();
    return 0;
}

class DeviceTest : public ::testing::Test {
  protected:
    // The pause function is a global pointer shared by the whole test binary, so TearDown has to
    // put usleep back for the tests that follow.
    void SetUp() override { acoustic_shock_device_usleep = TracedSleep; }
    void TearDown() override {
        // Deleted here rather than by a smart pointer, so that the deletion stays in this file.
        delete device_;
        acoustic_shock_device_usleep = usleep;
    }

    // A device over a fresh card; initialised unless asked otherwise.
    AcousticShockDevice& Make(const EnvOptions& options = EnvOptions(), bool initialize = true) {
        // Each test calls Make at most once: device_ is overwritten here without deleting an
        // earlier device, which would also be left with the adev and mixer of a destroyed
        // environment.
        env_ = std::make_unique<ExtEnv>(options);
        // The null first argument is the context that the proximity callback later receives; the
        // last test depends on it.
        device_ = new AcousticShockDevice(nullptr, env_->adev(), env_->mixer());
        if (initialize) {
            // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value
            // and cannot be used in a function that returns a reference.
            EXPECT_TRUE(device_->Initialize());
        }
        // Effects() and Logged() report what came after the last mark, so the volume read made by
        // Initialize doesn't show up in the tests' expected lists.
        env_->Mark();
        return *device_;
    }
    // Dump reads the volume control afresh for its last line. Tests that list reads with
    // Effects(true) therefore call it before this, or set a new mark afterwards.
    std::string DumpText() {
        DumpFile file;
        device_->Dump(file.fd());
        return file.Text();
    }

    // Owns the card, adev and mixer that device_ points to. It outlives the device because
    // TearDown deletes the device before the fixture's members are destroyed.
    std::unique_ptr<ExtEnv> env_;
    // Stays null in a test that builds its own devices, and deleting null in TearDown does
    // nothing.
    AcousticShockDevice* device_ = nullptr;
};

TEST_F(DeviceTest, InitializeFindsTheControlsAndReadsTheDefaultGain) {
    AcousticShockDevice& device = Make(EnvOptions(), false);
    EXPECT_TRUE(device.Initialize());
    // Passing true adds the control reads to the list; without it the list holds writes, pauses
    // and registrations. Initialize reads one value and writes none.
    EXPECT_EQ(env_->Effects(true), Strings({"get Digital PCM Volume"}));
    EXPECT_EQ(env_->Logged(), Strings());
    // -22 is -EINVAL and marks a gain not yet known: no mute has saved a volume so far. 817 is the
    // volume the simulated card starts with.
    EXPECT_EQ(DumpText(),
              "   restore_top_speaker_digital_gain = -22\n"
              "   default_top_speaker_digital_gain = 817\n"
              "   current_digital_gain = 817\n");
}

TEST_F(DeviceTest, InitializeWithoutDeviceOrMixerFailsSilently) {
    // Uses its own environment because Make passes a valid adev and mixer in each case. The
    // devices are declared after it and so are destroyed first.
    ExtEnv env;
    env.Mark();
    AcousticShockDevice no_adev(nullptr, nullptr, env.mixer());
    AcousticShockDevice no_mixer(nullptr, env.adev(), nullptr);
    EXPECT_FALSE(no_adev.Initialize());
    EXPECT_FALSE(no_mixer.Initialize());
    EXPECT_EQ(env.Effects(true), Strings());
    EXPECT_EQ(env.Logged(), Strings());
}

// The controls taken off the card, the one Initialize must name, and the default gain the dump
// shows after the failure.
struct MissingCase {
    Strings removed;
    const char* reported;
    int default_gain;
};

// gtest finds this by argument-dependent lookup and uses it to describe a failing case; otherwise
// it would print the struct's raw bytes.
void PrintTo(const MissingCase& c, std::ostream* os) {
    *os << "without " << c.reported;
}

class DeviceMissingTest : public DeviceTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(DeviceMissingTest, InitializeNamesTheFirstMissingControl) {
    EnvOptions options;
    options.removed = GetParam().removed;
    AcousticShockDevice& device = Make(options, false);
    EXPECT_FALSE(device.Initialize());
    // One line is expected even when two controls are missing, since Initialize stops at the first
    // failed lookup.
    EXPECT_EQ(env_->Logged(kTag), Strings({"5 Initialize: mixer control not found: " +
                                           std::string(GetParam().reported)}));
    EXPECT_NE(DumpText().find("   default_top_speaker_digital_gain = " +
                              std::to_string(GetParam().default_gain) + "\n"),
              std::string::npos);
}

// The two-control cases fix the lookup order: the ramp is looked for after both the switch and the
// volume. The gains show that the volume is read before a missing switch or ramp ends Initialize:
// 817 is already known then, while a missing volume control leaves -22.
INSTANTIATE_TEST_SUITE_P(Controls, DeviceMissingTest,
                         ::testing::Values(MissingCase{{kVolume}, kVolume, -22},
                                           MissingCase{{kSwitch}, kSwitch, 817},
                                           MissingCase{{kRamp}, kRamp, 817},
                                           MissingCase{{kRamp, kSwitch}, kSwitch, 817},
                                           MissingCase{{kRamp, kVolume}, kVolume, -22}));

// No mute has saved a volume, so enabling leaves the volume alone. The single effect covers both
// calls, which shows that InitializeTopSpeaker writes nothing itself.
TEST_F(DeviceTest, EnableRightAfterInitializeTopSpeakerWritesOnlyTheSwitch) {
    AcousticShockDevice& device = Make();
    device.InitializeTopSpeaker();
    EXPECT_EQ(device.EnableTopSpeaker(), 0);
    EXPECT_EQ(env_->Effects(), Strings({"set Main AMP Enable Switch=1"}));
    EXPECT_EQ(env_->Logged(), Strings());
}

// The order matters: the volume must be read before it is set to 0, or the gain to restore would
// be lost, and the 34 ms pause lets the muted volume take effect before the amplifier is switched
// off.
TEST_F(DeviceTest, DisableSavesTheVolumeMutesWaitsThenSwitchesOff) {
    AcousticShockDevice& device = Make();
    EXPECT_EQ(device.DisableTopSpeaker(), 0);
    EXPECT_EQ(env_->Effects(true), Strings({"get Digital PCM Volume", "set Digital PCM Volume=0",
                                            "sleep 34000", "set Main AMP Enable Switch=0"}));
    EXPECT_EQ(env_->Ctl(kVolume), "0");
    EXPECT_EQ(env_->Ctl(kSwitch), "0");

    env_->Mark();
    EXPECT_EQ(device.EnableTopSpeaker(), 0);
    // Enabling restores the volume while the amplifier is still off, then turns the switch on.
    EXPECT_EQ(env_->Effects(),
              Strings({"set Digital PCM Volume=817", "set Main AMP Enable Switch=1"}));
    EXPECT_EQ(env_->Logged(kTag), Strings({"3 EnableTopSpeaker: Enabled with digital gain 817"}));
    EXPECT_EQ(env_->Ctl(kVolume), "817");
    EXPECT_EQ(env_->Ctl(kSwitch), "1");
}

struct SavedVolumeCase {
    const char* volume;               // the top speaker's volume at the first mute
    std::vector<std::string> enable;  // what the mute's end writes
};

void PrintTo(const SavedVolumeCase& c, std::ostream* os) {
    *os << "volume " << c.volume;
}

// A saved volume of 1 or more is written back when the mute ends; a saved 0 never is.
class SavedVolumeTest : public DeviceTest, public ::testing::WithParamInterface<SavedVolumeCase> {};

TEST_P(SavedVolumeTest, OnlyAVolumeOfOneOrMoreIsWrittenBack) {
    const SavedVolumeCase& c = GetParam();
    AcousticShockDevice& device = Make();
    // Set after Make, so the default gain remains 817 and a restored value can be told apart from
    // it.
    ASSERT_EQ(env_->card().SetControl(kVolume, {c.volume}), 0);
    device.DisableTopSpeaker();
    env_->Mark();
    EXPECT_EQ(device.EnableTopSpeaker(), 0);
    EXPECT_EQ(env_->Effects(), c.enable);
    // A volume of 0 is saved like any other, as the dump shows; it is the later enable that
    // declines to write it.
    EXPECT_NE(DumpText().find(std::string("   restore_top_speaker_digital_gain = ") + c.volume +
                              "\n"),
              std::string::npos);
}

// The two values sit on either side of the limit: 0 gives a switch write alone, 1 gives the volume
// write followed by the switch.
INSTANTIATE_TEST_SUITE_P(Volumes, SavedVolumeTest,
                         ::testing::Values(SavedVolumeCase{"0", {"set Main AMP Enable Switch=1"}},
                                           SavedVolumeCase{"1",
                                                           {"set Digital PCM Volume=1",
                                                            "set Main AMP Enable Switch=1"}}),
                         [](const ::testing::TestParamInfo<SavedVolumeCase>& info) {
                             return std::string("volume_") + info.param.volume;
                         });

TEST_F(DeviceTest, SecondMuteKeepsTheFirstSavedVolume) {
    AcousticShockDevice& device = Make();
    // 600 differs from both the default 817 and the muted 0, so the final write shows which of the
    // three values was kept.
    ASSERT_EQ(env_->card().SetControl(kVolume, {"600"}), 0);
    device.DisableTopSpeaker();
    env_->Mark();
    device.DisableTopSpeaker();
    // No second read: the muted 0 must not replace the saved volume.
    EXPECT_EQ(env_->Effects(true),
              Strings({"set Digital PCM Volume=0", "sleep 34000", "set Main AMP Enable Switch=0"}));
    env_->Mark();
    device.EnableTopSpeaker();
    EXPECT_EQ(env_->Effects(),
              Strings({"set Digital PCM Volume=600", "set Main AMP Enable Switch=1"}));
}

TEST_F(DeviceTest, ResetThenEnableWritesTheDefaultGain) {
    AcousticShockDevice& device = Make();
    ASSERT_EQ(env_->card().SetControl(kVolume, {"500"}), 0);
    device.DisableTopSpeaker();
    // The reset replaces the saved 500 with the default. Without it the enable below would write
    // 500, as the previous test shows for 600.
    device.ResetTopSpeaker();
    env_->Mark();
    device.EnableTopSpeaker();
    EXPECT_EQ(env_->Effects(),
              Strings({"set Digital PCM Volume=817", "set Main AMP Enable Switch=1"}));
    // The saved gain stays after enabling.
    EXPECT_NE(DumpText().find("   restore_top_speaker_digital_gain = 817\n"), std::string::npos);
}

TEST_F(DeviceTest, FailedVolumeWriteInMuteSkipsTheWaitAndLeavesTheSwitch) {
    AcousticShockDevice& device = Make();
    env_->card().SetFail(kVolume, sim::Card::Op::Write, EIO);
    EXPECT_EQ(device.DisableTopSpeaker(), -EIO);
    // Effects() lists a write that was attempted even if the card refused it. After the refusal
    // neither the pause nor the switch write follows, so the amplifier stays on.
    EXPECT_EQ(env_->Effects(true), Strings({"get Digital PCM Volume", "set Digital PCM Volume=0"}));
    EXPECT_EQ(env_->Ctl(kSwitch), "1");
    EXPECT_EQ(env_->Logged(kTag),
              Strings({"5 DisableTopSpeaker: Failed to set value for Digital PCM Volume: -5"}));
    // The volume stays saved although the mute failed.
    EXPECT_NE(DumpText().find("   restore_top_speaker_digital_gain = 817\n"), std::string::npos);
}

TEST_F(DeviceTest, FailedSwitchWriteInMuteIsLoggedAndReturned) {
    AcousticShockDevice& device = Make();
    env_->card().SetFail(kSwitch, sim::Card::Op::Write, EIO);
    EXPECT_EQ(device.DisableTopSpeaker(), -EIO);
    // The volume has already gone to 0 and the pause has passed when the switch write fails; no
    // write follows to bring the volume back.
    EXPECT_EQ(env_->Effects(),
              Strings({"set Digital PCM Volume=0", "sleep 34000", "set Main AMP Enable Switch=0"}));
    EXPECT_EQ(env_->Logged(kTag),
              Strings({"5 DisableTopSpeaker: Failed to set value for Main AMP Enable Switch: -5"}));
}

TEST_F(DeviceTest, FailedVolumeWriteInEnableLeavesTheSwitch) {
    AcousticShockDevice& device = Make();
    // The mute is needed first: it saves 817, and without a saved volume the enable would skip the
    // volume write that is meant to fail.
    device.DisableTopSpeaker();
    env_->card().SetFail(kVolume, sim::Card::Op::Write, EBUSY);
    env_->Mark();
    EXPECT_EQ(device.EnableTopSpeaker(), -EBUSY);
    // The failed volume write ends the enable, so the switch keeps the 0 from the mute. The gain
    // message is logged ahead of the write, which is why it appears before the error; -16 is
    // -EBUSY.
    EXPECT_EQ(env_->Effects(), Strings({"set Digital PCM Volume=817"}));
    EXPECT_EQ(env_->Ctl(kSwitch), "0");
    EXPECT_EQ(env_->Logged(kTag),
              Strings({"3 EnableTopSpeaker: Enabled with digital gain 817",
                       "5 EnableTopSpeaker: Failed to set value for Digital PCM Volume: -16"}));
}

TEST_F(DeviceTest, FailedSwitchWriteInEnableIsLoggedAndReturned) {
    AcousticShockDevice& device = Make();
    // With no mute before it, the enable goes straight to the switch, so the failure here is that
    // of its first write.
    env_->card().SetFail(kSwitch, sim::Card::Op::Write, EIO);
    EXPECT_EQ(device.EnableTopSpeaker(), -EIO);
    EXPECT_EQ(env_->Logged(kTag),
              Strings({"5 EnableTopSpeaker: Failed to set value for Main AMP Enable Switch: -5"}));
}

TEST_F(DeviceTest, FailedVolumeReadIsReadAgainAtTheNextMute) {
    AcousticShockDevice& device = Make();
    // The last argument limits the failure to one read, so the read at the second mute succeeds.
    env_->card().SetFail(kVolume, sim::Card::Op::Read, EIO, 1);
    // The error code -5 is stored where the saved gain would go, and the mute still carries on to
    // set the volume to 0. Being negative, it is neither written back by the enable nor taken for
    // a saved volume by the next mute, which reads again.
    device.DisableTopSpeaker();
    EXPECT_NE(DumpText().find("   restore_top_speaker_digital_gain = -5\n"), std::string::npos);
    env_->Mark();
    // Nothing saved: enabling restores only the switch.
    device.EnableTopSpeaker();
    EXPECT_EQ(env_->Effects(), Strings({"set Main AMP Enable Switch=1"}));
    env_->Mark();
    device.DisableTopSpeaker();
    EXPECT_EQ(env_->Effects(true), Strings({"get Digital PCM Volume", "set Digital PCM Volume=0",
                                            "sleep 34000", "set Main AMP Enable Switch=0"}));
    // The read saw the muted volume of the failed period; it is saved as such.
    EXPECT_NE(DumpText().find("   restore_top_speaker_digital_gain = 0\n"), std::string::npos);
}

// The ramp is chosen by item name, not by number, so the strings must match the control's items
// exactly.
TEST_F(DeviceTest, RampingSelectsTwoMillisecondsAndOff) {
    AcousticShockDevice& device = Make();
    EXPECT_EQ(device.EnableTopSpeakerRamping(), 0);
    EXPECT_EQ(env_->Ctl(kRamp), "2ms");
    EXPECT_EQ(device.DisableTopSpeakerRamping(), 0);
    EXPECT_EQ(env_->Ctl(kRamp), "Off");
    EXPECT_EQ(env_->Effects(), Strings({"set PCM Soft Ramp=2ms", "set PCM Soft Ramp=Off"}));
    EXPECT_EQ(env_->Logged(), Strings());
}

TEST_F(DeviceTest, FailedRampWritesAreLoggedWithTheItem) {
    AcousticShockDevice& device = Make();
    env_->card().SetFail(kRamp, sim::Card::Op::Write, EIO);
    EXPECT_EQ(device.EnableTopSpeakerRamping(), -EIO);
    EXPECT_EQ(device.DisableTopSpeakerRamping(), -EIO);
    // Unlike the volume and switch messages, these end with the item that was being set; the error
    // code is found in the return value alone.
    EXPECT_EQ(env_->Logged(kTag),
              Strings({"5 EnableTopSpeakerRamping: Failed to set value for PCM Soft Ramp: 2ms",
                       "5 DisableTopSpeakerRamping: Failed to set value for PCM Soft Ramp: Off"}));
}

TEST_F(DeviceTest, DumpShowsTheVolumeInForceOrTheReadError) {
    AcousticShockDevice& device = Make();
    device.DisableTopSpeaker();
    // The last line is read from the card at the time of the dump and shows the mute's 0, while
    // the other two come from values the device has stored.
    EXPECT_EQ(DumpText(),
              "   restore_top_speaker_digital_gain = 817\n"
              "   default_top_speaker_digital_gain = 817\n"
              "   current_digital_gain = 0\n");
    // Without a count the failure stays in force, and the dump prints the negative error in place
    // of the gain.
    env_->card().SetFail(kVolume, sim::Card::Op::Read, EIO);
    EXPECT_NE(DumpText().find("   current_digital_gain = -5\n"), std::string::npos);
}

// The card does hold a volume, but the device has not looked up its control yet, so even the
// current gain is -22.
TEST_F(DeviceTest, DumpBeforeInitializeShowsNoGains) {
    Make(EnvOptions(), false);
    EXPECT_EQ(DumpText(),
              "   restore_top_speaker_digital_gain = -22\n"
              "   default_top_speaker_digital_gain = -22\n"
              "   current_digital_gain = -22\n");
}

TEST_F(DeviceTest, RegistersAndDeregistersAsClient6010) {
    AcousticShockDevice& device = Make();
    EXPECT_EQ(device.RegisterSensorCallback(), 0);
    // The client number has to be the same for both calls, as the host uses it to identify who is
    // registered.
    EXPECT_EQ(env_->host().proximity_client(), 6010);
    EXPECT_EQ(device.DeregisterSensorCallback(), 0);
    EXPECT_FALSE(env_->host().proximity_registered());
    EXPECT_EQ(env_->Effects(), Strings({"register proximity on", "register proximity off"}));
}

TEST_F(DeviceTest, RegistrationResultsAreTheHosts) {
    AcousticShockDevice& device = Make();
    // One registration is refused. The device passes the host's code on unchanged, and the
    // deregistration that follows finds no client and returns -ENOENT.
    env_->host().SetProximityRegisterFail(-EBUSY, 1);
    EXPECT_EQ(device.RegisterSensorCallback(), -EBUSY);
    EXPECT_FALSE(env_->host().proximity_registered());
    EXPECT_EQ(device.DeregisterSensorCallback(), -ENOENT);
}

TEST_F(DeviceTest, CallbackWithNullContextReturnsZeroAndDoesNothing) {
    AcousticShockDevice& device = Make();
    // Fatal on failure, because without a registered client the readings below would never reach
    // the callback.
    ASSERT_EQ(device.RegisterSensorCallback(), 0);
    // Leaves the registration itself out of the lists, so that empty lists mean the readings
    // caused no control access and no log line.
    env_->Mark();
    // Both readings are tried, 0 for close and 1 for away, since a device with a context could
    // treat them differently.
    EXPECT_EQ(env_->host().Proximity(0), 0);
    EXPECT_EQ(env_->host().Proximity(1), 0);
    EXPECT_EQ(env_->Effects(true), Strings());
    EXPECT_EQ(env_->Logged(), Strings());
    // Removes the client from the host before TearDown deletes the device and the environment.
    device.DeregisterSensorCallback();
}

}  // namespace
}  // namespace ext_test

EXT_TEST_NO_VPTR_CHECK_END
