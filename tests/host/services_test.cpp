// The simulated host's other services: the audio device record, the metric notifier, the
// battery-throttle and thermal registrations, the legacy metric wrapper and the telephony rule.
#include <gtest/gtest.h>
#include <tinyalsa/asoundlib.h>
#include <unistd.h>

#include <cstring>

#include "host/host_rig.h"
#include "host/legacy_audio_metric_wrapper.h"
#include "host/telephony_speaker_separation.h"
#include "sim/card.h"
#include "sim/host.h"
#include "sim/trace.h"

namespace {

using orvane::kiv::audio::features::TelephonySpeakerSeparation;

// Exercises the host services that the module reaches through adev, the notifier and the
// registration functions, and compares what the host recorded with what was passed in. Most tests
// act as the module, then read the result back from host_ or from the trace events after a mark.
// The telephony tests drive their own TelephonySpeakerSeparation object, whose answer also depends
// on the mode set on the host.
class HostServicesTest : public host_test::HostRig {
  protected:
};

TEST_F(HostServicesTest, AdevFindsItsHost) {
    audio_device* adev = host_->adev();
    EXPECT_EQ(adev->card, 0u);
    EXPECT_EQ(sim::Host::FromAdev(adev), host_.get());
    EXPECT_EQ(sim::Host::Current(), host_.get());
    EXPECT_EQ(sim::Host::FromAdev(nullptr), nullptr);
}

TEST_F(HostServicesTest, UsecasesHaveTheirDefaultDevicesAndCanBeChanged) {
    audio_device* adev = host_->adev();
    // The records are kept in `deep` and `hostless` so that a later SetUsecase can be checked
    // against a pointer already handed out.
    audio_usecase* deep = adev->get_usecase(adev, UC_DEEP_BUFFER_PLAYBACK);
    audio_usecase* hostless = adev->get_usecase(adev, UC_HOSTLESS_UL);
    ASSERT_NE(deep, nullptr);
    ASSERT_NE(hostless, nullptr);
    EXPECT_EQ(deep->pcm_device, 0);
    EXPECT_EQ(hostless->pcm_device, 1);
    EXPECT_STREQ(deep->name, "deep-buffer-playback");
    // This usecase has no record by default, so a caller must be ready for null.
    EXPECT_EQ(adev->get_usecase(adev, UC_ULTRASOUND), nullptr);

    // A device of -1 still yields a record, one that holds -1; std::nullopt below removes the
    // record, and the lookup returns null.
    host_->SetUsecase(UC_HOSTLESS_UL, -1);
    ASSERT_NE(adev->get_usecase(adev, UC_HOSTLESS_UL), nullptr);
    EXPECT_EQ(adev->get_usecase(adev, UC_HOSTLESS_UL)->pcm_device, -1);
    // A record handed out earlier is left as it was.
    EXPECT_EQ(hostless->pcm_device, 1);
    host_->SetUsecase(UC_DEEP_BUFFER_PLAYBACK, std::nullopt);
    EXPECT_EQ(adev->get_usecase(adev, UC_DEEP_BUFFER_PLAYBACK), nullptr);
    host_->SetUsecase(UC_DEEP_BUFFER_PLAYBACK, 7);
    EXPECT_EQ(adev->get_usecase(adev, UC_DEEP_BUFFER_PLAYBACK)->pcm_device, 7);
}

TEST_F(HostServicesTest, SharedMixerAndRouteCanBeMadeUnavailable) {
    audio_device* adev = host_->adev();
    mixer* shared = adev->get_mixer(adev);
    EXPECT_NE(shared, nullptr);
    EXPECT_EQ(shared, host_->shared_mixer());
    host_->SetMixerAvailable(false);
    EXPECT_EQ(adev->get_mixer(adev), nullptr);
    // Availability only hides the mixer: the same pointer comes back, so it was not closed and
    // reopened.
    host_->SetMixerAvailable(true);
    EXPECT_EQ(adev->get_mixer(adev), shared);
    // No route configuration was given: the route is null whatever its availability.
    EXPECT_FALSE(host_->route_ok());
    EXPECT_EQ(adev->get_audio_route(adev), nullptr);
    EXPECT_FALSE(host_->route_error().empty());
}

TEST_F(HostServicesTest, NotifierCopiesTheRecordAndTracesItsWords) {
    metric_notifier_t notifier = host_->notifier();
    ASSERT_NE(notifier, nullptr);
    // Nine 32-bit words, hence the size of 36 bytes expected below.
    uint32_t record[9] = {0x614D6353, 0, 20, 0, 3, 0, 8, 1, 4100000};
    size_t mark = sim::trace::Count();
    EXPECT_EQ(notifier(host_->adev(), 4, record, sizeof(record), 0, 0, 0, 0), 0);
    // Overwriting the caller's buffer before looking at the recorded call proves that the host
    // kept a copy and not the pointer.
    std::memset(record, 0xAB, sizeof(record));  // the caller frees its record on return
    std::vector<sim::MetricCall> calls = host_->metric_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].adev, host_->adev());
    EXPECT_EQ(calls[0].type, 4);
    EXPECT_EQ(calls[0].size, 36u);
    EXPECT_EQ(calls[0].tail, (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(calls[0].Words(), (std::vector<uint32_t>{0x614D6353, 0, 20, 0, 3, 0, 8, 1, 4100000}));
    auto traced = Events("metric", mark);
    ASSERT_EQ(traced.size(), 1u);
    // The trace writes the words as unsigned decimals, so 0x614D6353 appears as 1632461651.
    EXPECT_EQ(traced[0].Str("words"), "[1632461651,0,20,0,3,0,8,1,4100000]");

    host_->SetNotifierAvailable(false);
    EXPECT_EQ(host_->notifier(), nullptr);
}

TEST_F(HostServicesTest, TrailingArgumentsAreKept) {
    uint32_t word = 5;
    // Four bytes make a single word. The four trailing arguments differ in value and sign, so a
    // swapped, dropped or unsigned one would show up in `tail`.
    host_->notifier()(host_->adev(), 9, &word, 4, 1, -2, 3, -4);
    auto calls = host_->metric_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, 9);
    EXPECT_EQ(calls[0].tail, (std::array<int32_t, 4>{1, -2, 3, -4}));
    EXPECT_EQ(calls[0].Words(), (std::vector<uint32_t>{5}));
}

// Only the address of this object matters to the tests; the methods exist because the interface
// requires them.
class FakeThrottle : public orvane::kiv::audio::BatteryThrottleControl {
  public:
    void SetCurrentLimit(float) override {}
    float GetCurrentLimit() override { return 0.0f; }
};

// Registered for its address alone, like FakeThrottle.
class FakePower : public orvane::kiv::audio::SpeakerPowerWrapper {
  public:
    std::vector<float> GetSpeakerPower() override { return {}; }
};

// Registering null withdraws the object. Both calls for each service are traced, with "set"
// telling whether an object was given, so two services yield four events in call order.
TEST_F(HostServicesTest, BatteryAndThermalRegistrationsKeepTheObject) {
    FakeThrottle throttle;
    FakePower power;
    size_t mark = sim::trace::Count();
    EXPECT_EQ(baacl_setSpeakerDeviceBatteryThrottleControl(host_->adev(), &throttle), 0);
    EXPECT_EQ(playback_thermal_setSpeakerPowerWrapper(host_->adev(), &power), 0);
    EXPECT_EQ(host_->battery_control(), &throttle);
    EXPECT_EQ(host_->power_wrapper(), &power);
    EXPECT_EQ(baacl_setSpeakerDeviceBatteryThrottleControl(host_->adev(), nullptr), 0);
    EXPECT_EQ(playback_thermal_setSpeakerPowerWrapper(host_->adev(), nullptr), 0);
    EXPECT_EQ(host_->battery_control(), nullptr);
    EXPECT_EQ(host_->power_wrapper(), nullptr);

    auto events = Events("host.register", mark);
    ASSERT_EQ(events.size(), 4u);
    const char* expected[][2] = {
            {"battery", "true"}, {"thermal", "true"}, {"battery", "false"}, {"thermal", "false"}};
    // The index is streamed into a failure message to show which of the four events differs.
    for (size_t n = 0; n < events.size(); ++n) {
        EXPECT_EQ(events[n].Str("service"), expected[n][0]) << n;
        EXPECT_EQ(events[n].Str("set"), expected[n][1]) << n;
    }
}

TEST_F(HostServicesTest, RefusedRegistrationsKeepNothing) {
    FakeThrottle throttle;
    FakePower power;
    host_->SetThrottleRefuse(true);
    // The thermal refusal carries its own result, -3; the throttle refusal takes none, so only its
    // sign is checked.
    host_->SetThermalRefuse(true, -3);
    EXPECT_LT(baacl_setSpeakerDeviceBatteryThrottleControl(host_->adev(), &throttle), 0);
    EXPECT_EQ(playback_thermal_setSpeakerPowerWrapper(host_->adev(), &power), -3);
    EXPECT_EQ(host_->battery_control(), nullptr);
    EXPECT_EQ(host_->power_wrapper(), nullptr);
    // A withdrawal is always accepted.
    EXPECT_EQ(baacl_setSpeakerDeviceBatteryThrottleControl(host_->adev(), nullptr), 0);
    // Refusal is a switch, not a one-time fault: it has to be turned off before a registration is
    // accepted again.
    host_->SetThrottleRefuse(false);
    EXPECT_EQ(baacl_setSpeakerDeviceBatteryThrottleControl(host_->adev(), &throttle), 0);
    EXPECT_EQ(host_->battery_control(), &throttle);
}

TEST_F(HostServicesTest, MetricWrapperRecordsEachReport) {
    orvane::kiv::audio::LegacyAudioMetricWrapper wrapper(host_->adev());
    // Read by the host as kind, count and duration in milliseconds, in that order.
    int32_t record[3] = {4, 2, 1500};
    size_t mark = sim::trace::Count();
    EXPECT_EQ(wrapper.ReportMetric(record, 0), 0);
    // Clearing the record between the calls shows that each report holds its own values: the first
    // still reads 4, 2, 1500 while the second reads a count of 0.
    record[0] = record[1] = record[2] = 0;
    EXPECT_EQ(wrapper.ReportMetric(record, 0), 0);
    auto reports = host_->amcs_reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, 4);
    EXPECT_EQ(reports[0].count, 2);
    EXPECT_EQ(reports[0].duration_ms, 1500);
    EXPECT_EQ(reports[1].count, 0);
    auto events = Events("amcs.report", mark);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Int("kind"), 4);
    EXPECT_EQ(events[0].Int("count"), 2);
    EXPECT_EQ(events[0].Int("duration_ms"), 1500);
}

TEST_F(HostServicesTest, MetricWrapperWithoutAdevReportsToTheCurrentHost) {
    // With no adev to lead to a host, the report goes to the current one, which is this fixture's
    // host.
    orvane::kiv::audio::LegacyAudioMetricWrapper wrapper(nullptr);
    int32_t record[3] = {4, 1, 10};
    EXPECT_EQ(wrapper.ReportMetric(record, 0), 0);
    EXPECT_EQ(host_->amcs_reports().size(), 1u);
}

// The rule: enabled while the phone mode is 2 or 3 and backend configuration 5 is added and not
// removed. Each case starts from a fresh object.
struct TelephonyCase {
    const char* name;
    std::vector<std::pair<char, int>> steps;  // 'm' phone mode, '+' add, '-' remove
    bool enabled;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// object's raw bytes.
void PrintTo(const TelephonyCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds the parameter while keeping the HostServicesTest fixture, so a host
// exists for each case as well.
class TelephonyRuleTest : public HostServicesTest,
                          public ::testing::WithParamInterface<TelephonyCase> {};

// Plays the steps in order, then checks only the final answer. For example, CallEnded sets mode 2
// and adds 5, which satisfies the rule, then sets mode 0, which ends it. Removing backend 4 in
// OtherRemoved leaves 5 in place, so that case stays enabled.
TEST_P(TelephonyRuleTest, Rule) {
    TelephonySpeakerSeparation telephony;
    for (auto [kind, value] : GetParam().steps) {
        if (kind == 'm') telephony.UpdatePhoneMode(value);
        if (kind == '+') telephony.AddBackendConfig(value);
        if (kind == '-') telephony.RemoveBackendConfig(value);
    }
    EXPECT_EQ(telephony.IsEnabled(), GetParam().enabled);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
        Cases, TelephonyRuleTest,
        ::testing::Values(TelephonyCase{"Fresh", {}, false},
                          TelephonyCase{"CallWithSpeaker", {{'m', 2}, {'+', 5}}, true},
                          TelephonyCase{"CommunicationWithSpeaker", {{'+', 5}, {'m', 3}}, true},
                          TelephonyCase{"NormalModeWithSpeaker", {{'m', 0}, {'+', 5}}, false},
                          TelephonyCase{"RingtoneWithSpeaker", {{'m', 1}, {'+', 5}}, false},
                          TelephonyCase{"CallWithOtherBackend", {{'m', 2}, {'+', 4}}, false},
                          TelephonyCase{"SpeakerRemoved", {{'m', 2}, {'+', 5}, {'-', 5}}, false},
                          TelephonyCase{"OtherRemoved", {{'m', 2}, {'+', 5}, {'-', 4}}, true},
                          TelephonyCase{"CallEnded", {{'m', 2}, {'+', 5}, {'m', 0}}, false},
                          TelephonyCase{"ReAdded", {{'m', 3}, {'+', 5}, {'-', 5}, {'+', 5}}, true}),
        [](const ::testing::TestParamInfo<TelephonyCase>& info) { return info.param.name; });

// A forced mode overrides the rule in both directions: On enables an object with no phone mode or
// backend, and Off disables one that meets the rule. The updates made while forced are kept, so
// Auto gives true from mode 2 and backend 5.
TEST_F(HostServicesTest, TelephonyCanBeForced) {
    TelephonySpeakerSeparation telephony;
    host_->SetTelephony(sim::TelephonyMode::On);
    EXPECT_TRUE(telephony.IsEnabled());
    telephony.UpdatePhoneMode(2);
    telephony.AddBackendConfig(5);
    host_->SetTelephony(sim::TelephonyMode::Off);
    EXPECT_FALSE(telephony.IsEnabled());
    host_->SetTelephony(sim::TelephonyMode::Auto);
    EXPECT_TRUE(telephony.IsEnabled());
}

TEST_F(HostServicesTest, TelephonyDumpWritesItsState) {
    TelephonySpeakerSeparation telephony;
    telephony.UpdatePhoneMode(2);
    telephony.AddBackendConfig(5);
    // Added after 5 but expected before it, so the dump lists backends in ascending order and not
    // in order of arrival.
    telephony.AddBackendConfig(1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The dump is one short line that fits in the pipe's buffer, so it can be written before
    // anything reads it.
    telephony.Dump(fds[1]);
    close(fds[1]);
    char buf[256] = {};
    // One byte is left unread so that the zeroed buffer still ends in a terminator for the string
    // comparison.
    ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
    close(fds[0]);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(
            buf,
            "   Telephony speaker separation: enabled (mode 2, backends [1,5], forced auto)\n");
}

}  // namespace
