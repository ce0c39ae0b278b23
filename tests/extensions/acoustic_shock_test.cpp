// The acoustic shock controller through its C face, over the simulated card and the simulated
// host's telephony, proximity and metric services: states, the top speaker's writes in order,
// the muting statistics and their report, destruction and the dump.
#include <gtest/gtest.h>
#include <limits.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "ext_env.h"
#include "extensions/acoustic_shock.h"
#include "extensions/extensions.h"

using orvane::kiv::audio::cs35l41::acoustic_shock_device_usleep;
using orvane::kiv::audio::cs35l41::AcousticShock;
using orvane::kiv::audio::cs35l41::AmcsMetric;
using Strings = std::vector<std::string>;

namespace ext_test {
namespace {

// Tag of the controller's own lines. Passing it to Logged() or CountSince() leaves out what other
// tags log, such as the constructor's line under "audio_hw_acoustic_shock_api".
constexpr const char* kTag = "audio_hw_acoustic_shock";
// The backend number IsSupportedBackendConfigs() looks for: the list {5, 1, 2} is supported and
// {0, 1, 4, 6, -5} is not, as BackendListTest checks.
constexpr backend_cfg_t kSpeaker = 5;

// Stands in for usleep behind the controller's function pointer, so it keeps the same signature
// and returns 0 for success. It puts the wait into the trace instead of spending it, which lets a
// test see "sleep 34000" in its place between two control writes.
int TracedSleep(useconds_t us) {
    sim::trace::Emit("test.sleep").Int("us", us).Emit();
    return 0;
}

// Holds the simulated environment and the opaque handle of the C interface. TearDown() destroys
// the controller while env_ is still alive, because in dual-speaker state its destruction still
// calls the host to withdraw the proximity client. Tests that destroy the controller themselves
// leave handle_ null, and a second deinitialize on a null slot does nothing.
class AcousticShockTest : public ::testing::Test {
  protected:
    void SetUp() override { acoustic_shock_device_usleep = TracedSleep; }
    void TearDown() override {
        AcousticShockDeinitialize(&handle_);
        // The pointer is global to the process, so the real function has to be put back or later
        // tests would go on recording sleeps.
        acoustic_shock_device_usleep = usleep;
    }

    // Creates the environment and the controller in one go, so it suits tests that don't look at
    // what initialization itself does. A failed assertion here returns from Start() alone and not
    // from the test that called it.
    void Start(const EnvOptions& options = EnvOptions()) {
        env_ = std::make_unique<ExtEnv>(options);
        AcousticShockInitialize(&handle_, env_->adev());
        ASSERT_NE(handle_, nullptr);
    }
    // Reaches behind the C handle for state that interface doesn't expose. The cast needs a handle
    // that Start() or AcousticShockInitialize() has filled.
    AcousticShock& shock() { return *static_cast<AcousticShock*>(handle_); }
    const AmcsMetric& metric() { return shock().recorder()->metric(); }
    // A call with the speaker backend: the host's telephony rule asks for dual-speaker control.
    void EnterCall() {
        // The mode alone leaves the state at kReady; adding the speaker backend completes the
        // condition, so the transition happens inside the second call.
        AcousticShockUpdatePhoneMode(handle_, AUDIO_MODE_IN_CALL);
        AcousticShockAddBackendConfig(handle_, kSpeaker);
    }
    // Resets the mode and leaves the speaker backend listed. The mode is enough to end the period.
    void LeaveCall() { AcousticShockUpdatePhoneMode(handle_, 0); }
    // Collects what the dump writes to a file descriptor, so that tests can compare it as text.
    std::string DumpText() {
        DumpFile file;
        AcousticShockDump(handle_, file.fd());
        return file.Text();
    }

    std::unique_ptr<ExtEnv> env_;
    void* handle_ = nullptr;
};

// Three fields of four bytes at 0, 4 and 8 fill the 12 bytes without padding. A reordered, widened
// or added field would change the record's layout and fail here.
TEST(AcousticShockLayoutTest, MetricRecordIsThreeWords) {
    EXPECT_EQ(sizeof(AmcsMetric), 12u);
    EXPECT_EQ(offsetof(AmcsMetric, kind), 0u);
    EXPECT_EQ(offsetof(AmcsMetric, count), 4u);
    EXPECT_EQ(offsetof(AmcsMetric, duration_ms), 8u);
}

TEST_F(AcousticShockTest, InitializeReachesReadyWithoutTouchingTheSpeaker) {
    // Built by hand instead of through Start(), because Mark() has to come between creating the
    // environment and initializing the controller for the initialization's own log lines to be
    // seen.
    ExtEnv* env = new ExtEnv();
    env_.reset(env);
    env->Mark();
    AcousticShockInitialize(&handle_, env->adev());
    ASSERT_NE(handle_, nullptr);
    EXPECT_EQ(shock().state(), AcousticShock::kReady);
    // Each entry is the level followed by the message; 3 is debug. The two lines carry different
    // tags, which the next two checks tell apart.
    EXPECT_EQ(env->Logged(), Strings({"3 AcousticShock", "3 Initialize"}));
    EXPECT_EQ(env->log().CountOf("AcousticShock", kDebug, "audio_hw_acoustic_shock_api"), 1);
    EXPECT_EQ(env->log().CountOf("Initialize", kDebug, kTag), 1);
    EXPECT_EQ(env->Effects(), Strings());
    EXPECT_EQ(metric().kind, 0);
    EXPECT_EQ(metric().count, 0);
    EXPECT_EQ(metric().duration_ms, 0);
    EXPECT_FALSE(shock().recorder()->timer().started);
}

TEST_F(AcousticShockTest, SecondInitializeChangesNothing) {
    Start();
    EnterCall();
    env_->Mark();
    // Called on the object directly, since the C function would create a new controller. A repeat
    // in the dual-speaker state must not fall back to kReady, which would lose track of the
    // registered proximity client.
    shock().Initialize();
    EXPECT_EQ(shock().state(), AcousticShock::kDualSpeakersControl);
    // With true the list also holds control reads, so even a repeated read of the default gain
    // would show up.
    EXPECT_EQ(env_->Effects(true), Strings());
    EXPECT_EQ(env_->Logged(kTag), Strings({"3 Initialize"}));
}

TEST_F(AcousticShockTest, MissingSoftRampKeepsStateZeroForGood) {
    EnvOptions options;
    // Takes one required control off the card before the controller first looks for it.
    options.removed = {"PCM Soft Ramp"};
    Start(options);
    EXPECT_EQ(shock().state(), AcousticShock::kUninitialized);
    env_->Mark();
    EnterCall();
    // A second attempt on the same incomplete card must fail like the first.
    shock().Initialize();
    EXPECT_EQ(shock().state(), AcousticShock::kUninitialized);
    EXPECT_FALSE(env_->host().proximity_registered());
    EXPECT_EQ(env_->Effects(), Strings());
    // The telephony feature still follows the updates.
    EXPECT_EQ(DumpText().rfind("   State = 0\n"
                               "   Telephony speaker separation: enabled (mode 2, backends [5],",
                               0),
              0u);
}

TEST_F(AcousticShockTest, MissingMixerKeepsStateZero) {
    ExtEnv* env = new ExtEnv();
    env_.reset(env);
    // The mixer has to be gone before the controller is initialized, which is why this test can't
    // use Start().
    env->host().SetMixerAvailable(false);
    AcousticShockInitialize(&handle_, env->adev());
    EXPECT_EQ(shock().state(), AcousticShock::kUninitialized);
    EXPECT_EQ(DumpText().rfind("   State = 0\n", 0), 0u);
}

TEST_F(AcousticShockTest, EnteringDualSpeakerControlRampsRegistersAndForgetsTheGain) {
    Start();
    env_->Mark();
    AcousticShockUpdatePhoneMode(handle_, AUDIO_MODE_IN_CALL);
    // One half of the condition isn't enough: in call mode without the speaker backend the
    // controller stays where it is.
    EXPECT_EQ(shock().state(), AcousticShock::kReady);
    AcousticShockAddBackendConfig(handle_, kSpeaker);
    EXPECT_EQ(shock().state(), AcousticShock::kDualSpeakersControl);
    // The ramp is set before the client is registered, so it is in place when the first reading
    // can arrive.
    EXPECT_EQ(env_->Effects(), Strings({"set PCM Soft Ramp=2ms", "register proximity on"}));
    EXPECT_EQ(env_->host().proximity_client(), 6010);
    EXPECT_EQ(env_->Logged(kTag),
              Strings({"3 UpdateState: Enable Dual Speakers Control, route_state"}));
    EXPECT_NE(DumpText().find("   State = 2\n"), std::string::npos);
    // In this line -22 stands for "no gain saved". The first close reading of the period replaces
    // it with the volume found then, 817 in the dump test below.
    EXPECT_NE(DumpText().find("   restore_top_speaker_digital_gain = -22\n"), std::string::npos);
}

// Covers both sides of the condition. In a call, a second backend coming and going or a change to
// communication mode still asks for dual control; out of a call, another mode and the loss of the
// speaker backend still don't. With the answer unchanged there must be no write, registration or
// log line, or a repeated update would restart the period.
TEST_F(AcousticShockTest, UpdatesThatKeepTheAnswerChangeNothing) {
    Start();
    EnterCall();
    env_->Mark();
    AcousticShockAddBackendConfig(handle_, 7);
    AcousticShockRemoveBackendConfig(handle_, 7);
    AcousticShockUpdatePhoneMode(handle_, AUDIO_MODE_IN_COMMUNICATION);
    EXPECT_EQ(shock().state(), AcousticShock::kDualSpeakersControl);
    LeaveCall();
    env_->Mark();
    AcousticShockUpdatePhoneMode(handle_, 1);
    AcousticShockRemoveBackendConfig(handle_, kSpeaker);
    EXPECT_EQ(shock().state(), AcousticShock::kReady);
    EXPECT_EQ(env_->Effects(), Strings());
    EXPECT_EQ(env_->Logged(kTag), Strings());
}

TEST_F(AcousticShockTest, CloseMutesAndFarRestoresTheTopSpeaker) {
    Start();
    EnterCall();
    env_->Mark();
    EXPECT_EQ(env_->host().Proximity(0), 0);
    // The volume goes to 0 first, then 34000 microseconds (34 ms) pass, and then the amplifier is
    // switched off. Swapping the steps would cut the amplifier while the volume is still up.
    EXPECT_EQ(env_->Effects(),
              Strings({"set Digital PCM Volume=0", "sleep 34000", "set Main AMP Enable Switch=0"}));
    EXPECT_EQ(env_->Logged(kTag), Strings({"3 UpdateTopSpeakerSetting: p value is close!",
                                           "3 UpdateTopSpeakerSetting: amcs start"}));
    EXPECT_EQ(metric().count, 1);
    EXPECT_TRUE(shock().recorder()->timer().started);

    env_->Mark();
    EXPECT_EQ(env_->host().Proximity(5), 0);
    // Restoring runs the other way round without a wait: the volume saved by the close reading,
    // 817, is written back before the amplifier is switched on.
    EXPECT_EQ(env_->Effects(),
              Strings({"set Digital PCM Volume=817", "set Main AMP Enable Switch=1"}));
    EXPECT_EQ(env_->Logged(kTag), Strings({"3 UpdateTopSpeakerSetting: p value is far!",
                                           "3 UpdateTopSpeakerSetting: amcs stop"}));
    EXPECT_FALSE(shock().recorder()->timer().started);
    // Equal because this is the first episode of the period. With more of them the metric holds
    // the sum and the timer just the latest one.
    EXPECT_EQ(metric().duration_ms, shock().recorder()->timer().elapsed_ms);
    EXPECT_EQ(metric().count, 1);
    EXPECT_EQ(env_->Ctl("Digital PCM Volume"), "817");
    EXPECT_EQ(env_->Ctl("Main AMP Enable Switch"), "1");
}

// The mute writes are repeated for each close reading, while the statistics depend on whether an
// episode is already open. A host that sends the same reading several times therefore doesn't
// inflate the count.
TEST_F(AcousticShockTest, TwoCloseReadingsMuteTwiceButCountOneEpisode) {
    Start();
    EnterCall();
    env_->Mark();
    env_->host().Proximity(0);
    env_->host().Proximity(0);
    EXPECT_EQ(env_->Effects(),
              Strings({"set Digital PCM Volume=0", "sleep 34000", "set Main AMP Enable Switch=0",
                       "set Digital PCM Volume=0", "sleep 34000", "set Main AMP Enable Switch=0"}));
    EXPECT_EQ(env_->CountSince("UpdateTopSpeakerSetting: p value is close!", kDebug, kTag), 2);
    EXPECT_EQ(env_->CountSince("UpdateTopSpeakerSetting: amcs start", kDebug, kTag), 1);
    EXPECT_EQ(metric().count, 1);
    // The timer was started once: no "already started" complaint.
    EXPECT_EQ(env_->CountSince("Start: timer already started."), 0);
}

TEST_F(AcousticShockTest, FarWithoutAnOpenEpisodeEnablesButStopsNothing) {
    Start();
    EnterCall();
    env_->Mark();
    env_->host().Proximity(1);
    env_->host().Proximity(1);
    // No volume write comes before the switch, because no close reading has saved a gain in this
    // period and there is nothing to restore.
    EXPECT_EQ(env_->Effects(),
              Strings({"set Main AMP Enable Switch=1", "set Main AMP Enable Switch=1"}));
    EXPECT_EQ(env_->CountSince("UpdateTopSpeakerSetting: p value is far!", kDebug, kTag), 2);
    EXPECT_EQ(env_->CountSince("UpdateTopSpeakerSetting: amcs stop"), 0);
    EXPECT_EQ(env_->CountSince("Stop: timer isn't started"), 0);
    EXPECT_EQ(metric().count, 0);
}

TEST_F(AcousticShockTest, EpisodesOfOnePeriodAddUp) {
    // Lets the test set the elapsed time itself, so that exact milliseconds can be compared.
    DrivenClock clock;
    Start();
    EnterCall();
    env_->host().Proximity(0);
    clock.AdvanceMs(40);
    env_->host().Proximity(1);
    EXPECT_EQ(metric().duration_ms, 40);
    // The time between episodes is not counted.
    clock.AdvanceMs(100);
    env_->host().Proximity(-3);
    clock.AdvanceMs(25);
    env_->host().Proximity(2);
    EXPECT_EQ(metric().count, 2);
    // The timer shows the last episode, 25 ms, while the metric adds both: 40 + 25 = 65. The 100
    // ms between them appear in neither.
    EXPECT_EQ(shock().recorder()->timer().elapsed_ms, 25);
    EXPECT_EQ(metric().duration_ms, 65);
}

// One proximity reading and the side of the threshold it must fall on.
struct ReadingCase {
    int p_value;
    bool close;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ReadingCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ReadingCase& c, std::ostream* os) {
    *os << c.p_value;
}

class AcousticShockReadingTest : public AcousticShockTest,
                                 public ::testing::WithParamInterface<ReadingCase> {};

// The threshold lies between 0 and 1, and the cases sit on both sides of it and at the ends of the
// int range. The log line, the amplifier switch and the episode count must all agree on the side.
TEST_P(AcousticShockReadingTest, BelowOneIsCloseOneAndAboveFar) {
    Start();
    EnterCall();
    env_->Mark();
    env_->host().Proximity(GetParam().p_value);
    const std::string expected = GetParam().close ? "UpdateTopSpeakerSetting: p value is close!"
                                                  : "UpdateTopSpeakerSetting: p value is far!";
    EXPECT_EQ(env_->CountSince(expected, kDebug, kTag), 1);
    EXPECT_EQ(env_->Ctl("Main AMP Enable Switch"), GetParam().close ? "0" : "1");
    EXPECT_EQ(metric().count, GetParam().close ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Readings, AcousticShockReadingTest,
                         ::testing::Values(ReadingCase{INT_MIN, true}, ReadingCase{-1, true},
                                           ReadingCase{0, true}, ReadingCase{1, false},
                                           ReadingCase{2, false}, ReadingCase{INT_MAX, false}),
                         [](const ::testing::TestParamInfo<ReadingCase>& info) {
                             // Test names can't contain a minus sign, so -1 becomes "minus_1".
                             // INT_MIN is handled before the negation because -INT_MIN overflows
                             // an int.
                             const int v = info.param.p_value;
                             return v == INT_MIN ? std::string("int_min")
                                                 : (v < 0 ? "minus_" : "") +
                                                           std::to_string(v < 0 ? -v : v);
                         });

TEST_F(AcousticShockTest, ReadingsOutsideDualSpeakerControlChangeNothing) {
    Start();
    env_->Mark();
    // Not registered in state 1: the host has nobody to call.
    EXPECT_EQ(env_->host().Proximity(0), -ENOENT);
    // Calling the controller directly goes past the host, which has no client to forward to, and
    // so tests the controller's own check of its state.
    shock().UpdateTopSpeakerSetting(0);
    shock().UpdateTopSpeakerSetting(1);
    EXPECT_EQ(shock().state(), AcousticShock::kReady);
    EXPECT_EQ(env_->Effects(true), Strings());
    EXPECT_EQ(env_->Logged(), Strings());
    EXPECT_EQ(metric().count, 0);
}

TEST_F(AcousticShockTest, ReadingsInStateZeroChangeNothing) {
    EnvOptions options;
    // This time the amplifier switch is what the card lacks, so the controller stays in state 0
    // for want of a different control than in the soft ramp test.
    options.removed = {"Main AMP Enable Switch"};
    Start(options);
    EnterCall();
    env_->Mark();
    shock().UpdateTopSpeakerSetting(0);
    EXPECT_EQ(env_->Effects(true), Strings());
    EXPECT_EQ(env_->Logged(), Strings());
}

TEST_F(AcousticShockTest, LeavingWhileCloseClosesTheEpisodeBeforeTheReport) {
    Start();
    EnterCall();
    env_->host().Proximity(0);
    env_->Mark();
    LeaveCall();
    EXPECT_EQ(shock().state(), AcousticShock::kReady);
    // Read after LeaveCall(), since it is the transition that stops the running timer and fixes
    // this value.
    const int32_t elapsed = shock().recorder()->timer().elapsed_ms;
    // The client is withdrawn first, so no further reading from the host can mute the speaker
    // during the restore. The report comes last and reads kind/count/duration; its duration
    // matches the timer because the open episode was closed before it.
    EXPECT_EQ(env_->Effects(),
              Strings({"register proximity off", "set PCM Soft Ramp=Off",
                       "set Digital PCM Volume=817", "set Main AMP Enable Switch=1",
                       "report 4/1/" + std::to_string(elapsed)}));
    EXPECT_EQ(env_->Logged(kTag), Strings({"3 UpdateState: Disable Dual Speakers Control",
                                           "3 UpdateState: amcs stop"}));
    std::vector<sim::AmcsReport> reports = env_->host().amcs_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, 4);
    EXPECT_GE(reports[0].count, 1);
    EXPECT_EQ(reports[0].duration_ms, elapsed);
    EXPECT_EQ(reports[0].flags, 0);
    EXPECT_FALSE(shock().recorder()->timer().started);
    // A delivered report clears the record, so the next period counts from zero.
    EXPECT_EQ(metric().kind, 0);
    EXPECT_EQ(metric().count, 0);
    EXPECT_EQ(metric().duration_ms, 0);
    EXPECT_FALSE(env_->host().proximity_registered());
}

// Ends the period by removing the backend instead of changing the mode; either one withdraws the
// need for dual control. The volume and the switch are written although nothing was muted, and the
// report goes out as 4/0/0.
TEST_F(AcousticShockTest, PeriodWithoutACloseReadingStillReportsZeros) {
    Start();
    EnterCall();
    env_->host().Proximity(1);
    env_->Mark();
    AcousticShockRemoveBackendConfig(handle_, kSpeaker);
    EXPECT_EQ(env_->Effects(), Strings({"register proximity off", "set PCM Soft Ramp=Off",
                                        "set Digital PCM Volume=817",
                                        "set Main AMP Enable Switch=1", "report 4/0/0"}));
    EXPECT_EQ(env_->CountSince("UpdateState: amcs stop"), 0);
    ASSERT_EQ(env_->host().amcs_reports().size(), 1u);
}

TEST_F(AcousticShockTest, LeavingRestoresTheDefaultGainNotTheSavedOne) {
    Start();
    // A volume other than the 817 found at initialization keeps the two gains apart: the far
    // reading brings back 300, the value saved when muting, while leaving the call writes the
    // default 817.
    ASSERT_EQ(env_->card().SetControl("Digital PCM Volume", {"300"}), 0);
    EnterCall();
    env_->host().Proximity(0);
    env_->host().Proximity(1);
    EXPECT_EQ(env_->Ctl("Digital PCM Volume"), "300");
    LeaveCall();
    EXPECT_EQ(env_->Ctl("Digital PCM Volume"), "817");
}

TEST_F(AcousticShockTest, EachPeriodSavesTheVolumeAnew) {
    Start();
    EnterCall();
    env_->host().Proximity(0);
    env_->host().Proximity(1);
    LeaveCall();
    // The first period saved 817. If that value outlived the period, the far reading below would
    // write 817 instead of 400, undoing a volume set between the calls.
    ASSERT_EQ(env_->card().SetControl("Digital PCM Volume", {"400"}), 0);
    EnterCall();
    env_->host().Proximity(0);
    env_->Mark();
    env_->host().Proximity(1);
    EXPECT_EQ(env_->Effects(),
              Strings({"set Digital PCM Volume=400", "set Main AMP Enable Switch=1"}));
    // One report, from the first period; the second period is still running.
    EXPECT_EQ(env_->host().amcs_reports().size(), 1u);
}

TEST_F(AcousticShockTest, DestroyingInDualSpeakerControlDeregistersAndReportsNothing) {
    Start();
    EnterCall();
    env_->host().Proximity(0);
    env_->Mark();
    AcousticShockDeinitialize(&handle_);
    EXPECT_EQ(handle_, nullptr);
    // Destruction doesn't go through the steps of leaving a call: the soft ramp, the volume and
    // the switch are not written, and the open episode is dropped without a report. Withdrawing
    // the client is still needed, or the host would keep calling a deleted object.
    EXPECT_EQ(env_->Effects(), Strings({"register proximity off"}));
    EXPECT_EQ(env_->Logged(kTag), Strings({"3 ~AcousticShock"}));
    EXPECT_TRUE(env_->host().amcs_reports().empty());
    EXPECT_FALSE(env_->host().proximity_registered());
    // A muted top speaker stays muted.
    EXPECT_EQ(env_->Ctl("Main AMP Enable Switch"), "0");
}

TEST_F(AcousticShockTest, DestroyingWhenReadyTouchesNothing) {
    Start();
    env_->Mark();
    AcousticShockDeinitialize(&handle_);
    EXPECT_EQ(env_->Effects(), Strings());
    EXPECT_EQ(env_->Logged(), Strings({"3 ~AcousticShock"}));
}

// The state follows the telephony condition and not the result of the registration. The controller
// then sits in dual-speaker state while the host has no client and answers readings with -ENOENT.
TEST_F(AcousticShockTest, RefusedRegistrationLeavesDualStateWithoutReadings) {
    Start();
    env_->host().SetProximityRegisterFail(-EBUSY);
    EnterCall();
    EXPECT_EQ(shock().state(), AcousticShock::kDualSpeakersControl);
    EXPECT_EQ(env_->host().Proximity(0), -ENOENT);
    EXPECT_EQ(metric().count, 0);
}

TEST_F(AcousticShockTest, FailedMuteWritesDoNotRollBackTheStatistics) {
    Start();
    EnterCall();
    // The volume write is the first step of muting, and its failure ends the sequence: the
    // amplifier switch still reads 1. The episode is nevertheless counted and its timer keeps
    // running.
    env_->card().SetFail("Digital PCM Volume", sim::Card::Op::Write, EIO);
    env_->host().Proximity(0);
    EXPECT_EQ(metric().count, 1);
    EXPECT_TRUE(shock().recorder()->timer().started);
    EXPECT_EQ(env_->Ctl("Main AMP Enable Switch"), "1");
}

TEST_F(AcousticShockTest, DumpPrintsStateTelephonyAndDevice) {
    Start();
    EnterCall();
    env_->host().Proximity(0);
    const std::string text = DumpText();
    // Compares the start and the end of the dump exactly and leaves the rest of the telephony text
    // between them open. While muted, the current gain is 0 and the gain to restore is 817.
    EXPECT_EQ(text.rfind("   State = 2\n   Telephony speaker separation: enabled", 0), 0u);
    const std::string device_lines =
            "   restore_top_speaker_digital_gain = 817\n"
            "   default_top_speaker_digital_gain = 817\n"
            "   current_digital_gain = 0\n";
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
    // substr() would throw.
    ASSERT_GE(text.size(), device_lines.size());
    EXPECT_EQ(text.substr(text.size() - device_lines.size()), device_lines);
}

// Uses an environment of its own, and handle_ stays null. A null handle, a null slot address and a
// slot that holds null are three different inputs, and each must pass without an effect, a read or
// a log line.
TEST_F(AcousticShockTest, NullHandlesAreIgnored) {
    ExtEnv env;
    env.Mark();
    AcousticShockAddBackendConfig(nullptr, kSpeaker);
    AcousticShockRemoveBackendConfig(nullptr, kSpeaker);
    AcousticShockUpdatePhoneMode(nullptr, AUDIO_MODE_IN_CALL);
    AcousticShockDump(nullptr, 1);
    AcousticShockDeinitialize(nullptr);
    void* empty = nullptr;
    AcousticShockDeinitialize(&empty);
    EXPECT_EQ(empty, nullptr);
    AcousticShockInitialize(nullptr, env.adev());
    EXPECT_EQ(env.Effects(true), Strings());
    EXPECT_EQ(env.Logged(), Strings());
}

// A backend list and whether it counts as supported; the name becomes the suffix of the test's
// name.
struct BackendListCase {
    const char* name;
    std::vector<backend_cfg_t> configs;
    bool supported;
};

void PrintTo(const BackendListCase& c, std::ostream* os) {
    *os << c.name;
}

class BackendListTest : public ::testing::TestWithParam<BackendListCase> {};

TEST_P(BackendListTest, SupportedWhenTheSpeakerBackendIsListed) {
    // Declared before the controller so that it outlives it and also catches the line the
    // destructor logs.
    sim::LogCapture log;
    // Not initialized on purpose: the answer depends on the list alone, so neither a card nor a
    // host is needed.
    AcousticShock shock;
    EXPECT_EQ(shock.IsSupportedBackendConfigs(GetParam().configs), GetParam().supported);
}

// The speaker backend is tried in each position, which catches a search that looks at one end of
// the list. In "without", its neighbours 4 and 6 and the negative -5 must not match.
INSTANTIATE_TEST_SUITE_P(Lists, BackendListTest,
                         ::testing::Values(BackendListCase{"empty", {}, false},
                                           BackendListCase{"only", {5}, true},
                                           BackendListCase{"first", {5, 1, 2}, true},
                                           BackendListCase{"middle", {0, 5, 9}, true},
                                           BackendListCase{"last", {1, 2, 5}, true},
                                           BackendListCase{"without", {0, 1, 4, 6, -5}, false}),
                         [](const ::testing::TestParamInfo<BackendListCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ext_test
