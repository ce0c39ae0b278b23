// The speaker power monitor through its C face and the host's thermal service: registration and
// withdrawal, the amplifiers read, the conversion of the raw power word, missing controls and
// the lazily opened mixer.
#include <errno.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ext_env.h"
#include "extensions/cs35l41_power_monitor.h"
#include "extensions/extensions.h"
#include "host/playback_thermal.h"

using orvane::kiv::audio::SpeakerPowerWrapper;
using orvane::kiv::audio::cs35l41::Cs35l41PowerMonitor;
using Strings = std::vector<std::string>;

// Every function from here to the matching macro at the bottom is built without the vptr check,
// and that takes in the tests that call the monitor through its class. A new test that does so has
// to stay between the two. Under clang an unmatched push is a compile error; elsewhere both macros
// are empty.
EXT_TEST_NO_VPTR_CHECK_BEGIN

namespace ext_test {
namespace {

// Lines from the monitor object carry this tag and lines from the C functions the next one, so
// filtering by tag shows which layer spoke.
constexpr const char* kTag = "audio_hw_cs35l41_power_monitor";
constexpr const char* kApiTag = "audio_hw_cs35l41_power_monitor_api";
// The index is the amplifier number that SetPower takes, and the order is the one lookups must
// follow: with N speakers configured, the first N names are read.
const Strings kPowerCtls = {
        "DSP1 Protection cd SPK_OUTPUT_POWER", "R DSP1 Protection cd SPK_OUTPUT_POWER",
        "L2 DSP1 Protection cd SPK_OUTPUT_POWER", "R2 DSP1 Protection cd SPK_OUTPUT_POWER"};

// The conversion as the thermal service expects it, step by step in double precision.
double ExpectedPower(uint32_t raw) {
    // The factor is 2 to the power -23, so 0x800000 becomes exactly 1.0 and the result is about
    // 44.12. Each halving of the word takes off about 1.505: 0x400000 gives about 42.62.
    double x = static_cast<double>(raw) * 1.1920928955078125e-7;
    x = x * 667.1889000000001;
    // Kept as a division: 1e-6 has no exact double, so multiplying by 1e6 could round differently,
    // and the tests compare for equality.
    x = x / 1e-6;
    // A zero word makes log10 return negative infinity, which the zero-word and failed-read tests
    // depend on.
    return 5.0 * log10(x);
}

// The leading "4 " is the priority as Logged writes it. CountSince and CountOf take the priority
// as a separate argument, so their callers cut it off with substr(2). The word prints in hex
// without prefix or leading zeros, e.g. "800000".
std::string ConversionLine(uint32_t raw) {
    char line[128];
    snprintf(line, sizeof(line), "4 ConvertRawToPower: %x -> %f", raw, ExpectedPower(raw));
    return line;
}

class PowerMonitorTest : public ::testing::Test {
  protected:
    // Runs while env_ is still alive, because withdrawing needs its device. A test that has
    // already shut the monitor down left handle_ null, and this second call then does nothing.
    void TearDown() override {
        if (env_) PowerMonitorDeinitialize(&handle_, env_->adev());
    }

    // Starts the service with `speakers` amplifiers configured; the host holds the object.
    SpeakerPowerWrapper& Start(uint32_t speakers, const EnvOptions& options = EnvOptions()) {
        env_ = std::make_unique<ExtEnv>(options);
        PowerMonitorInitialize(&handle_, env_->adev(), speakers);
        EXPECT_NE(handle_, nullptr);
        EXPECT_EQ(env_->host().power_wrapper(), handle_);
        // Marking after registration keeps "register thermal on" out of what the tests read back.
        // A test that wants to see that event has to set itself up without Start.
        env_->Mark();
        return *env_->host().power_wrapper();
    }
    // Counts from the last Mark without resetting, so two calls in a row without a new mark give
    // running totals.
    int CountEvents(const std::string& ev) const {
        int count = 0;
        for (const sim::trace::Event& event : env_->Events()) count += event.ev == ev;
        return count;
    }
    // Effects leaves lookups out, so they are gathered from the raw events, in order and with
    // repeats kept.
    Strings Lookups() const {
        Strings names;
        for (const sim::trace::Event& event : env_->Events()) {
            if (event.ev == "ctl.lookup") names.push_back(event.Str("name"));
        }
        return names;
    }

    std::unique_ptr<ExtEnv> env_;
    // The slot the C functions fill and clear. It must hold the same address as the host's wrapper
    // pointer, since the tests compare the two directly.
    void* handle_ = nullptr;
};

TEST_F(PowerMonitorTest, ConstantIsOneUnitAboveTheNearestDouble) {
    // The literal is the next double after 667.1889, so dropping its last digits would change the
    // constant and could shift results that are compared exactly.
    EXPECT_EQ(667.1889000000001, nextafter(667.1889, INFINITY));
}

TEST_F(PowerMonitorTest, StartHandsTheObjectToTheThermalServiceAndOpensNothing) {
    env_ = std::make_unique<ExtEnv>();
    // Marked before initialization, unlike in Start, so that the registration itself is among the
    // effects.
    env_->Mark();
    PowerMonitorInitialize(&handle_, env_->adev(), 2);
    ASSERT_NE(handle_, nullptr);
    EXPECT_EQ(env_->host().power_wrapper(), handle_);
    EXPECT_EQ(env_->Effects(), Strings({"register thermal on"}));
    EXPECT_EQ(CountEvents("mixer.open"), 0);
    EXPECT_EQ(env_->Logged(), Strings());
}

TEST_F(PowerMonitorTest, ShutDownWithdrawsBeforeClosingAndDeleting) {
    SpeakerPowerWrapper& monitor = Start(2);
    // The mixer opens only on a request; without this one there would be no mixer.close to put in
    // order.
    monitor.GetSpeakerPower();
    env_->Mark();
    PowerMonitorDeinitialize(&handle_, env_->adev());
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(env_->host().power_wrapper(), nullptr);
    Strings order;
    for (const sim::trace::Event& event : env_->Events()) {
        // Picked from the raw events because Effects drops mixer.close. Describe returns that
        // event's bare name.
        if (event.ev == "host.register" || event.ev == "mixer.close")
            order.push_back(Describe(event));
    }
    // Withdrawing first means the host no longer holds the object by the time its mixer is closed.
    EXPECT_EQ(order, Strings({"register thermal off", "mixer.close"}));
    // Again, or with no slot: nothing.
    env_->Mark();
    PowerMonitorDeinitialize(&handle_, env_->adev());
    PowerMonitorDeinitialize(nullptr, env_->adev());
    EXPECT_EQ(env_->Events().size(), 0u);
}

TEST_F(PowerMonitorTest, ShutDownWithoutARequestClosesNothing) {
    Start(2);
    PowerMonitorDeinitialize(&handle_, env_->adev());
    EXPECT_EQ(CountEvents("mixer.close"), 0);
    EXPECT_EQ(env_->Effects(), Strings({"register thermal off"}));
}

TEST_F(PowerMonitorTest, NullDeviceFailsWithBothWarningsAndTellsTheHostNothing) {
    env_ = std::make_unique<ExtEnv>();
    env_->Mark();
    // Starting from null would let the check below pass even if the failing call never wrote the
    // slot.
    handle_ = reinterpret_cast<void*>(0x1);  // whatever was there before
    PowerMonitorInitialize(&handle_, nullptr, 2);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(env_->Effects(), Strings());
    EXPECT_EQ(env_->Logged(),
              Strings({"5 Initialize: audio device is nullptr",
                       "5 PowerMonitorInitialize: unable to initialize cs35l41 power monitor"}));
    // Logged drops the tags, so these two counts confirm that the object wrote the first warning
    // and the C function the second.
    EXPECT_EQ(env_->log().CountOf("Initialize: audio device is nullptr", kWarn, kTag), 1);
    EXPECT_EQ(env_->log().CountOf(
                      "PowerMonitorInitialize: unable to initialize cs35l41 power monitor", kWarn,
                      kApiTag),
              1);
}

TEST_F(PowerMonitorTest, RefusedThermalRegistrationStillKeepsTheObject) {
    env_ = std::make_unique<ExtEnv>();
    env_->host().SetThermalRefuse(true);
    PowerMonitorInitialize(&handle_, env_->adev(), 2);
    // The slot keeps the object although the host does not hold it, so TearDown can still release
    // it through the slot.
    EXPECT_NE(handle_, nullptr);
    EXPECT_EQ(env_->host().power_wrapper(), nullptr);
}

TEST_F(PowerMonitorTest, NullSlotAddressDoesNothing) {
    env_ = std::make_unique<ExtEnv>();
    env_->Mark();
    PowerMonitorInitialize(nullptr, env_->adev(), 2);
    // The host's threads name themselves as they start, whenever that is: not an effect.
    std::vector<std::string> events;
    for (const sim::trace::Event& event : env_->Events()) {
        if (event.ev != "thread.name") events.push_back(event.ev);
    }
    EXPECT_EQ(events, Strings());
}

class PowerMonitorCountTest : public PowerMonitorTest,
                              public ::testing::WithParamInterface<uint32_t> {};

// Valid counts run from 1 to 4, one per control name; 0 and 5 lie just outside. The number is
// logged as signed, so 0xFFFFFFFF appears as "-1".
TEST_P(PowerMonitorCountTest, BadSpeakerNumberGivesAnEmptyListAndOneError) {
    SpeakerPowerWrapper& monitor = Start(GetParam());
    EXPECT_TRUE(monitor.GetSpeakerPower().empty());
    EXPECT_EQ(env_->Logged(kTag),
              Strings({"6 Invalid speaker number " +
                       std::to_string(static_cast<int32_t>(GetParam())) + "!"}));
    // The count is rejected before any mixer is opened.
    EXPECT_EQ(CountEvents("mixer.open"), 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, PowerMonitorCountTest, ::testing::Values(0u, 5u, 0xFFFFFFFFu));

TEST_F(PowerMonitorTest, DefaultWordGivesTheFullScaleFigure) {
    SpeakerPowerWrapper& monitor = Start(1);
    const std::vector<float> powers = monitor.GetSpeakerPower();
    ASSERT_EQ(powers.size(), 1u);
    // The default word 0x800000 scales to 1.0, so the first factor drops out of the expected
    // value. The arithmetic stays in double and is narrowed to float only at the end.
    EXPECT_EQ(powers[0], static_cast<float>(5.0 * log10(667.1889000000001 / 1e-6)));
    EXPECT_EQ(env_->Logged(kTag),
              Strings({"4 GetSpeakerPower: DSP1 Protection cd SPK_OUTPUT_POWER value = 800000",
                       ConversionLine(0x800000)}));
}

TEST_F(PowerMonitorTest, TwoAmplifiersReadOnlyTheFirstTwoNames) {
    EnvOptions options;
    // The card has more amplifiers than the service is told of, so a monitor that read every
    // control present would be caught by the lookups and the list size.
    options.amps = 4;
    SpeakerPowerWrapper& monitor = Start(2, options);
    env_->card().SetPower(1, 0x00400000);
    env_->card().SetPower(2, 0x00100000);
    const std::vector<float> powers = monitor.GetSpeakerPower();
    EXPECT_EQ(Lookups(), Strings(kPowerCtls.begin(), kPowerCtls.begin() + 2));
    ASSERT_EQ(powers.size(), 2u);
    EXPECT_EQ(powers[0], static_cast<float>(ExpectedPower(0x800000)));
    EXPECT_EQ(powers[1], static_cast<float>(ExpectedPower(0x400000)));
}

TEST_F(PowerMonitorTest, FourAmplifiersInAmplifierOrder) {
    EnvOptions options;
    options.amps = 4;
    SpeakerPowerWrapper& monitor = Start(4, options);
    // 0x00123456 has four different bytes and so exposes a wrong byte order. 0xFFFFFFFF exposes a
    // signed reading, which would be -1 and have no real logarithm.
    const uint32_t raws[] = {0x00000001, 0x00123456, 0x7FFFFFFF, 0xFFFFFFFF};
    for (int amp = 0; amp < 4; amp++) env_->card().SetPower(amp, raws[amp]);
    const std::vector<float> powers = monitor.GetSpeakerPower();
    EXPECT_EQ(Lookups(), kPowerCtls);
    ASSERT_EQ(powers.size(), 4u);
    for (int amp = 0; amp < 4; amp++) {
        EXPECT_EQ(powers[amp], static_cast<float>(ExpectedPower(raws[amp]))) << amp;
        EXPECT_EQ(env_->CountSince(ConversionLine(raws[amp]).substr(2), kInfo, kTag), 1) << amp;
    }
}

// A zero word keeps its place in the list as negative infinity; it is not dropped.
TEST_F(PowerMonitorTest, ZeroWordGivesNegativeInfinity) {
    SpeakerPowerWrapper& monitor = Start(2);
    env_->card().SetPower(1, 0);
    const std::vector<float> powers = monitor.GetSpeakerPower();
    ASSERT_EQ(powers.size(), 2u);
    EXPECT_EQ(powers[1], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(env_->CountSince("ConvertRawToPower: 0 -> -inf", kInfo, kTag), 1);
}

TEST_F(PowerMonitorTest, FailedReadLeavesZeroAndNegativeInfinity) {
    SpeakerPowerWrapper& monitor = Start(2);
    // The control exists but cannot be read, so the word stays 0 and the entry is still added. A
    // control that is missing altogether loses its entry instead.
    env_->card().SetFail(kPowerCtls[0], sim::Card::Op::Read, EIO);
    const std::vector<float> powers = monitor.GetSpeakerPower();
    ASSERT_EQ(powers.size(), 2u);
    EXPECT_EQ(powers[0], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(powers[1], static_cast<float>(ExpectedPower(0x800000)));
}

// An output-power control that is not a byte array is not read into the four-byte word, which
// its elements would overrun; it counts as a failed read.
TEST_F(PowerMonitorTest, ANonByteControlIsNotReadAndCountsAsAFailedRead) {
    SpeakerPowerWrapper& monitor = Start(2);
    // Swapping the control after Start works because the monitor has not opened its mixer yet; it
    // first sees the card at the request below.
    ASSERT_EQ(env_->card().RemoveControl(kPowerCtls[0]), 0);
    ASSERT_EQ(env_->card().AddControl(kPowerCtls[0], sim::CtlType::Int, 4), 0);
    // Nonzero elements, so that reading them by mistake would show up in the logged value, which
    // must be 0.
    ASSERT_EQ(env_->card().SetControl(kPowerCtls[0], {"1", "2", "3", "4"}), 0);
    const std::vector<float> powers = monitor.GetSpeakerPower();
    ASSERT_EQ(powers.size(), 2u);
    EXPECT_EQ(powers[0], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(powers[1], static_cast<float>(ExpectedPower(0x800000)));
    EXPECT_EQ(env_->CountSince("GetSpeakerPower: " + kPowerCtls[0] + " value = 0", kInfo, kTag), 1);
}

TEST_F(PowerMonitorTest, MissingSecondControlCostsItsEntryAndOneError) {
    EnvOptions options;
    options.removed = {kPowerCtls[1]};
    SpeakerPowerWrapper& monitor = Start(2, options);
    const std::vector<float> powers = monitor.GetSpeakerPower();
    ASSERT_EQ(powers.size(), 1u);
    EXPECT_EQ(powers[0], static_cast<float>(ExpectedPower(0x800000)));
    EXPECT_EQ(env_->CountSince("GetSpeakerPower: error mixer_control is null", 6, kTag), 1);
    int errors = 0;
    // Goes through the whole log under every tag, so an error from any other source would also
    // fail the test.
    for (const sim::LogLine& line : env_->log().Lines()) errors += line.prio == kError;
    EXPECT_EQ(errors, 1);
}

TEST_F(PowerMonitorTest, MissingFirstControlMovesTheLaterFiguresUp) {
    EnvOptions options;
    options.removed = {kPowerCtls[0]};
    SpeakerPowerWrapper& monitor = Start(2, options);
    env_->card().SetPower(1, 0x00200000);
    const std::vector<float> powers = monitor.GetSpeakerPower();
    ASSERT_EQ(powers.size(), 1u);
    // The list does not say which amplifier a figure belongs to: entry 0 is amplifier 1 here,
    // about 41.11 for 0x200000.
    EXPECT_EQ(powers[0], static_cast<float>(ExpectedPower(0x200000)));
}

TEST_F(PowerMonitorTest, WithoutFirmwareEveryControlIsMissing) {
    EnvOptions options;
    options.firmware_booted = false;
    SpeakerPowerWrapper& monitor = Start(2, options);
    EXPECT_TRUE(monitor.GetSpeakerPower().empty());
    // One error for each configured speaker: a missing control does not end the loop.
    EXPECT_EQ(env_->CountSince("GetSpeakerPower: error mixer_control is null", kError, kTag), 2);
}

TEST_F(PowerMonitorTest, FailedMixerOpenIsTriedAgainAtTheNextCall) {
    SpeakerPowerWrapper& monitor = Start(2);
    // Only the next open fails. The failed attempt is traced as well, which is why the count
    // reaches 1 and then 2.
    env_->card().SetMixerOpenFail(1);
    EXPECT_TRUE(monitor.GetSpeakerPower().empty());
    EXPECT_EQ(env_->Logged(kTag), Strings({"6 Invalid mixer"}));
    EXPECT_EQ(CountEvents("mixer.open"), 1);
    EXPECT_EQ(monitor.GetSpeakerPower().size(), 2u);
    EXPECT_EQ(CountEvents("mixer.open"), 2);
    // Once open, the mixer stays open: later requests open nothing.
    env_->Mark();
    EXPECT_EQ(monitor.GetSpeakerPower().size(), 2u);
    EXPECT_EQ(CountEvents("mixer.open"), 0);
    // Controls are looked up again on every request; only the mixer is kept.
    EXPECT_EQ(CountEvents("ctl.lookup"), 2);
}

TEST_F(PowerMonitorTest, MonitorOpensItsOwnMixerOfTheDevicesCard) {
    SpeakerPowerWrapper& monitor = Start(2);
    monitor.GetSpeakerPower();
    std::vector<sim::trace::Event> opens;
    for (const sim::trace::Event& event : env_->Events()) {
        if (event.ev == "mixer.open") opens.push_back(event);
    }
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].Int("card", -1), static_cast<int64_t>(kCard));
    // Not the host's shared mixer, which the host opened first of all.
    int64_t host_mixer = -1;
    // ExtEnv restarts the trace before it creates the host, so the first open counted from 0 is
    // the host's.
    for (const sim::trace::Event& event : sim::trace::Snapshot(0)) {
        if (event.ev == "mixer.open") {
            host_mixer = event.Int("mixer");
            break;
        }
    }
    EXPECT_NE(opens[0].Int("mixer"), host_mixer);
}

TEST(PowerMonitorClassTest, WithoutDeviceTheListIsEmptyWithOneError) {
    sim::LogCapture log;
    Cs35l41PowerMonitor monitor(nullptr, 2);
    EXPECT_FALSE(monitor.Initialize());
    // A request after a failed Initialize must still return, with an empty list, and Deinitialize
    // must cope with a mixer that was never opened.
    EXPECT_TRUE(monitor.GetSpeakerPower().empty());
    EXPECT_EQ(log.CountOf("Invalid audio device", kError, kTag), 1);
    monitor.Deinitialize();
}

struct RawCase {
    // Wider than the word on platforms with a 64-bit long, so a case can set bits above the low
    // 32.
    unsigned long raw;
    double expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RawCase;
// without it a failing case is shown as raw bytes.
void PrintTo(const RawCase& c, std::ostream* os) {
    *os << std::hex << c.raw;
}

class PowerConversionTest : public ::testing::TestWithParam<RawCase> {};

TEST_P(PowerConversionTest, ConvertsInDoublePrecisionAndLogs) {
    sim::LogCapture log;
    // The conversion needs neither a device nor Initialize, so a null device will do.
    Cs35l41PowerMonitor monitor(nullptr, 1);
    const float power = monitor.ConvertRawToPower(GetParam().raw);
    EXPECT_EQ(power, static_cast<float>(GetParam().expected));
    // The log is expected to show the truncated word: 0x100800000 is logged as "800000".
    const uint32_t word = static_cast<uint32_t>(GetParam().raw);
    EXPECT_EQ(log.CountOf(ConversionLine(word).substr(2), kInfo, kTag), 1);
}

std::vector<RawCase> PowerCases() {
    std::vector<RawCase> cases = {RawCase{0x00800000, 5.0 * log10(667.1889000000001 / 1e-6)},
                                  RawCase{0, -INFINITY}, RawCase{1, ExpectedPower(1)},
                                  RawCase{0xFFFFFFFF, ExpectedPower(0xFFFFFFFF)}};
    // Only the low 32 bits carry the word, where a long holds more (not on 32-bit ARM).
    if (sizeof(unsigned long) > sizeof(uint32_t)) {
        // Bit 32 is set on top of 0x800000, and the result must match the first case, about 44.12.
        cases.push_back({static_cast<unsigned long>(UINT64_C(0x100800000)),
                         5.0 * log10(667.1889000000001 / 1e-6)});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Words, PowerConversionTest, ::testing::ValuesIn(PowerCases()));

}  // namespace
}  // namespace ext_test

EXT_TEST_NO_VPTR_CHECK_END
