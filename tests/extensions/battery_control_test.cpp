// The battery current-limit control through its C face and the host's battery-throttle service:
// registration, the item written to every limit control the card has, refusals and reads. Also
// the card's side of the contract: the limit controls' items.
#include <errno.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ext_env.h"
#include "extensions/extensions.h"
#include "host/battery_throttle.h"

using orvane::kiv::audio::BatteryThrottleControl;
using Strings = std::vector<std::string>;

EXT_TEST_NO_VPTR_CHECK_BEGIN

namespace ext_test {
namespace {

// The control object and the C functions around it log under separate tags, so a test can tell
// which layer gave a warning.
constexpr const char* kTag = "audio_hw_cirrus_battery_control";
constexpr const char* kApiTag = "audio_hw_cirrus_battery_throttle_api";
constexpr const char* kFirst = "Boost Peak Current Limit";
constexpr const char* kSecond = "R Boost Peak Current Limit";
// Listed in the order the control writes them, since the four-amplifier test compares the sequence
// of writes with this list.
const Strings kAllLimits = {"Boost Peak Current Limit", "R Boost Peak Current Limit",
                            "L2 Boost Peak Current Limit", "R2 Boost Peak Current Limit",
                            "E Boost Peak Current Limit"};

// Keeps the environment and the C handle. TearDown() withdraws the object from the host while env_
// still exists, and does nothing when the slot is already null.
class BatteryControlTest : public ::testing::Test {
  protected:
    void TearDown() override { BatteryControlDeinitialize(&handle_); }

    // Starts the service over a fresh card; the host holds the object afterwards.
    BatteryThrottleControl& Start(const EnvOptions& options = EnvOptions()) {
        env_ = std::make_unique<ExtEnv>(options);
        BatteryControlInitialize(&handle_, env_->adev());
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that
        // returns void and this one returns a reference.
        EXPECT_NE(handle_, nullptr);
        EXPECT_EQ(env_->host().battery_control(), handle_);
        // Marks after the registration, so tests that use Start() see just the effects and log
        // lines of their own calls.
        env_->Mark();
        return *env_->host().battery_control();
    }

    std::unique_ptr<ExtEnv> env_;
    void* handle_ = nullptr;
};

TEST_F(BatteryControlTest, InitializeHandsTheObjectToTheHost) {
    env_ = std::make_unique<ExtEnv>();
    env_->Mark();
    BatteryControlInitialize(&handle_, env_->adev());
    ASSERT_NE(handle_, nullptr);
    // The host gets the same object the handle points to, so the slot owns what the host is using.
    EXPECT_EQ(env_->host().battery_control(), handle_);
    EXPECT_EQ(env_->Effects(), Strings({"register battery on"}));
    EXPECT_EQ(env_->Logged(), Strings());
}

// The host must let go of the object before it is deleted, or it could call into freed memory.
TEST_F(BatteryControlTest, DeinitializeWithdrawsBeforeDeleting) {
    Start();
    BatteryControlDeinitialize(&handle_);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(env_->host().battery_control(), nullptr);
    EXPECT_EQ(env_->Effects(), Strings({"register battery off"}));
    // An empty slot and a null slot address do nothing.
    env_->Mark();
    BatteryControlDeinitialize(&handle_);
    BatteryControlDeinitialize(nullptr);
    EXPECT_EQ(env_->Effects(), Strings());
}

TEST_F(BatteryControlTest, RefusedRegistrationLeavesTheSlotNull) {
    env_ = std::make_unique<ExtEnv>();
    env_->host().SetThrottleRefuse(true);
    // A refused start has to overwrite the slot with null. Were this value left in place, the
    // shut-down below would treat address 1 as an object and delete it.
    handle_ = reinterpret_cast<void*>(0x1);  // whatever was there before
    env_->Mark();
    BatteryControlInitialize(&handle_, env_->adev());
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(env_->host().battery_control(), nullptr);
    EXPECT_EQ(env_->Logged(),
              Strings({"5 BatteryControlInitialize: unable to initialize battery control"}));
    EXPECT_EQ(env_->log().CountOf("BatteryControlInitialize: unable to initialize battery control",
                                  kWarn, kApiTag),
              1);
    // Shut-down then has nothing to do.
    env_->Mark();
    BatteryControlDeinitialize(&handle_);
    EXPECT_EQ(env_->Effects(), Strings());
}

TEST_F(BatteryControlTest, NullDeviceFailsWithBothWarnings) {
    env_ = std::make_unique<ExtEnv>();
    env_->Mark();
    BatteryControlInitialize(&handle_, nullptr);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(env_->Effects(), Strings());
    // One warning from each layer: the control names the cause, then the C function reports that
    // the start failed. With no device, no registration is attempted.
    EXPECT_EQ(env_->Logged(),
              Strings({"5 Initialize: audio device is nullptr",
                       "5 BatteryControlInitialize: unable to initialize battery control"}));
    EXPECT_EQ(env_->log().CountOf("Initialize: audio device is nullptr", kWarn, kTag), 1);
}

TEST_F(BatteryControlTest, NullSlotAddressDoesNothing) {
    env_ = std::make_unique<ExtEnv>();
    env_->Mark();
    BatteryControlInitialize(nullptr, env_->adev());
    EXPECT_EQ(env_->Effects(), Strings());
    EXPECT_EQ(env_->host().battery_control(), nullptr);
}

TEST_F(BatteryControlTest, ZeroLimitTouchesNothing) {
    BatteryThrottleControl& control = Start();
    control.SetCurrentLimit(0.0f);
    // Negative zero compares equal to 0.0f, so it must take the same early way out.
    control.SetCurrentLimit(-0.0f);
    // Goes through the raw events because a lookup isn't an effect: a zero limit must return
    // before any control is even searched for.
    for (const sim::trace::Event& event : env_->Events()) {
        EXPECT_NE(event.ev, "ctl.lookup");
        EXPECT_NE(event.ev, "ctl.set");
    }
    EXPECT_EQ(env_->Logged(), Strings());
    EXPECT_EQ(env_->Ctl(kFirst), "4.50A");
}

TEST_F(BatteryControlTest, LimitGoesToEachControlTheCardHas) {
    BatteryThrottleControl& control = Start();
    // The limit becomes the item text with two decimals and the unit, so 2.5 selects "2.50A".
    control.SetCurrentLimit(2.5f);
    // Two amplifiers: exactly two writes, and no word about the three names the card lacks.
    EXPECT_EQ(env_->Effects(), Strings({"set Boost Peak Current Limit=2.50A",
                                        "set R Boost Peak Current Limit=2.50A"}));
    EXPECT_EQ(env_->Logged(), Strings());
    EXPECT_EQ(env_->Ctl(kFirst), "2.50A");
    EXPECT_EQ(env_->Ctl(kSecond), "2.50A");
}

// Four amplifiers and the extra one give all five names. The expected writes are built from
// kAllLimits, so their order is checked as well as their number.
TEST_F(BatteryControlTest, FourAmplifiersAndTheExtraOneAreAllWritten) {
    EnvOptions options;
    options.amps = 4;
    options.e_boost = true;
    BatteryThrottleControl& control = Start(options);
    control.SetCurrentLimit(4.5f);
    Strings expected;
    for (const std::string& name : kAllLimits) expected.push_back("set " + name + "=4.50A");
    EXPECT_EQ(env_->Effects(), expected);
    for (const std::string& name : kAllLimits) EXPECT_EQ(env_->Ctl(name), "4.50A") << name;
    EXPECT_EQ(env_->Logged(), Strings());
}

// A limit in amperes and the enum item it must select.
struct RoundingCase {
    float amperes;
    const char* item;
};

void PrintTo(const RoundingCase& c, std::ostream* os) {
    *os << c.amperes << " A";
}

class BatteryRoundingTest : public BatteryControlTest,
                            public ::testing::WithParamInterface<RoundingCase> {};

// Items are matched as text, so the limit has to be rounded to the items' two decimals first:
// 3.999 becomes "4.00A" and 1.004 becomes "1.00A". 3.35 has no exact float value and still has to
// find its item. 1.00A and 5.00A are the two ends of the range.
TEST_P(BatteryRoundingTest, LimitIsRoundedToTwoDecimalsBeforeTheItemIsChosen) {
    BatteryThrottleControl& control = Start();
    control.SetCurrentLimit(GetParam().amperes);
    EXPECT_EQ(env_->Ctl(kFirst), GetParam().item);
    EXPECT_EQ(env_->Ctl(kSecond), GetParam().item);
    EXPECT_EQ(env_->Logged(), Strings());
}

INSTANTIATE_TEST_SUITE_P(Limits, BatteryRoundingTest,
                         ::testing::Values(RoundingCase{3.999f, "4.00A"},
                                           RoundingCase{1.0f, "1.00A"},
                                           RoundingCase{1.004f, "1.00A"},
                                           RoundingCase{3.35f, "3.35A"},
                                           RoundingCase{5.0f, "5.00A"}));

TEST_F(BatteryControlTest, LimitThatIsNoItemOfOneControlWarnsForItAlone) {
    EnvOptions options;
    // Removing the control and listing it again under enums replaces its items, leaving the second
    // amplifier with two choices while the first keeps the full range.
    options.removed = {kSecond};
    options.enums = {{kSecond, {"1.00A", "2.00A"}}};
    BatteryThrottleControl& control = Start(options);
    control.SetCurrentLimit(4.5f);
    // -22 is -EINVAL: "4.50A" isn't among the second control's items. The first has already been
    // written and isn't taken back, so the amplifiers hold different limits until a value both
    // know, 2.00A, is set.
    EXPECT_EQ(env_->Logged(kTag),
              Strings({"5 SetCurrentLimit: Failed to set value for R Boost Peak Current Limit: "
                       "-22"}));
    EXPECT_EQ(env_->Ctl(kFirst), "4.50A");
    EXPECT_EQ(env_->Ctl(kSecond), "1.00A");
    env_->Mark();
    control.SetCurrentLimit(2.0f);
    EXPECT_EQ(env_->Ctl(kFirst), "2.00A");
    EXPECT_EQ(env_->Ctl(kSecond), "2.00A");
    EXPECT_EQ(env_->Logged(), Strings());
}

TEST_F(BatteryControlTest, RefusedItemOrWriteIsLoggedPerControlAndTheOthersAreWritten) {
    BatteryThrottleControl& control = Start();
    // The first control is the one that fails, which shows that the loop goes on to the second
    // instead of stopping at an error.
    env_->card().SetFail(kFirst, sim::Card::Op::Write, EIO);
    control.SetCurrentLimit(3.0f);
    // A refused write still appears as an effect; the control's value further down shows that it
    // didn't take hold. The -5 in the log is -EIO.
    EXPECT_EQ(env_->Effects(), Strings({"set Boost Peak Current Limit=3.00A",
                                        "set R Boost Peak Current Limit=3.00A"}));
    EXPECT_EQ(env_->Logged(kTag),
              Strings({"5 SetCurrentLimit: Failed to set value for Boost Peak Current Limit: -5"}));
    EXPECT_EQ(env_->Ctl(kFirst), "4.50A");
    EXPECT_EQ(env_->Ctl(kSecond), "3.00A");
}

struct RefusedCase {
    float amperes;
    const char* name;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class BatteryRefusedTest : public BatteryControlTest,
                           public ::testing::WithParamInterface<RefusedCase> {};

// Each control is tried and warned about on its own, and both keep the 4.50A they started with. No
// limit is clamped to the nearest item: 5.5 doesn't become 5.00A.
TEST_P(BatteryRefusedTest, LimitWithoutAnItemWarnsForEachControl) {
    BatteryThrottleControl& control = Start();
    control.SetCurrentLimit(GetParam().amperes);
    EXPECT_EQ(env_->Logged(kTag),
              Strings({"5 SetCurrentLimit: Failed to set value for Boost Peak Current Limit: -22",
                       "5 SetCurrentLimit: Failed to set value for R Boost Peak Current Limit: "
                       "-22"}));
    EXPECT_EQ(env_->Ctl(kFirst), "4.50A");
    EXPECT_EQ(env_->Ctl(kSecond), "4.50A");
}

// NaN compares unequal to zero, so it gets past the check for a zero limit and fails at the item.
// 4.52 keeps its two decimals and falls between 4.50A and 4.55A. 3.0e38f is finite but has 39
// digits before the point, so it tries the longest texts.
INSTANTIATE_TEST_SUITE_P(
        Limits, BatteryRefusedTest,
        ::testing::Values(RefusedCase{NAN, "nan"}, RefusedCase{-NAN, "minus_nan"},
                          RefusedCase{-1.0f, "negative"}, RefusedCase{0.5f, "below_range"},
                          RefusedCase{5.5f, "above_range"}, RefusedCase{4.52f, "between_items"},
                          RefusedCase{INFINITY, "infinity"}, RefusedCase{3.0e38f, "huge"}),
        [](const ::testing::TestParamInfo<RefusedCase>& info) {
            return std::string(info.param.name);
        });

TEST_F(BatteryControlTest, MissingMixerEndsBothOperationsSilently) {
    BatteryThrottleControl& control = Start();
    // Taken away after the object was registered, so the control has to ask for the mixer in each
    // operation. Setting then does nothing and reading gives 0.
    env_->host().SetMixerAvailable(false);
    control.SetCurrentLimit(2.0f);
    EXPECT_EQ(control.GetCurrentLimit(), 0.0f);
    EXPECT_EQ(env_->Effects(true), Strings());
    EXPECT_EQ(env_->Logged(), Strings());
    EXPECT_EQ(env_->Ctl(kFirst), "4.50A");
}

TEST_F(BatteryControlTest, GetReadsTheFirstAmplifiersItem) {
    BatteryThrottleControl& control = Start();
    // Different items on the two controls show which one is read: the answer is the first
    // amplifier's 5.00, and the second control isn't read at all.
    ASSERT_EQ(env_->card().SetControl(kFirst, {"5.00A"}), 0);
    ASSERT_EQ(env_->card().SetControl(kSecond, {"1.00A"}), 0);
    EXPECT_EQ(control.GetCurrentLimit(), 5.0f);
    EXPECT_EQ(env_->Logged(kTag), Strings({"3 GetCurrentLimit: current limit value 5.00"}));
    EXPECT_EQ(env_->Effects(true), Strings({"get Boost Peak Current Limit"}));
}

TEST_F(BatteryControlTest, GetFollowsSet) {
    BatteryThrottleControl& control = Start();
    // The value read back is the item chosen and not the limit passed in, so 3.999 returns as 4.0.
    const struct {
        float set;
        float got;
    } cases[] = {
            {3.999f, 4.0f},
            {1.35f, 1.35f},
            {1.0f, 1.0f},  // item 0: a valid index, not a failed read
            {5.0f, 5.0f},  // the last item
    };
    for (const auto& c : cases) {
        control.SetCurrentLimit(c.set);
        EXPECT_FLOAT_EQ(control.GetCurrentLimit(), c.got) << c.set;
    }
    EXPECT_EQ(env_->CountSince("GetCurrentLimit: Failed to get ctl value"), 0);
}

// A missing control counts as a card without that amplifier and gives 0 without a word, unlike the
// failed read in the next test, which warns.
TEST_F(BatteryControlTest, GetWithoutTheControlIsZeroAndSilent) {
    EnvOptions options;
    options.removed = {kFirst};
    BatteryThrottleControl& control = Start(options);
    EXPECT_EQ(control.GetCurrentLimit(), 0.0f);
    EXPECT_EQ(env_->Logged(), Strings());
    // Setting still reaches the other amplifier.
    control.SetCurrentLimit(2.0f);
    EXPECT_EQ(env_->Effects(), Strings({"set R Boost Peak Current Limit=2.00A"}));
}

TEST_F(BatteryControlTest, GetWithAFailedReadWarnsAndIsZero) {
    BatteryThrottleControl& control = Start();
    // The control exists here but can't be read. The result is 0 as well, so a caller can't tell
    // this from a missing control without the log.
    env_->card().SetFail(kFirst, sim::Card::Op::Read, EIO);
    EXPECT_EQ(control.GetCurrentLimit(), 0.0f);
    EXPECT_EQ(env_->Logged(kTag), Strings({"5 GetCurrentLimit: Failed to get ctl value"}));
}

TEST_F(BatteryControlTest, GetParsesTheLeadingNumberOfTheItem) {
    EnvOptions options;
    options.removed = {kFirst};
    // Items that don't follow the usual pattern. Leading space is skipped and the unit isn't
    // needed, so " 2.50A" gives 2.5 and "3.25" gives 3.25; "max" and "A1.00" don't start with a
    // number and give 0.
    options.enums = {{kFirst, {"max", " 2.50A", "3.25", "A1.00"}}};
    BatteryThrottleControl& control = Start(options);
    const struct {
        const char* index;
        float amperes;
    } cases[] = {{"0", 0.0f}, {"1", 2.5f}, {"2", 3.25f}, {"3", 0.0f}};
    for (const auto& c : cases) {
        // Selects the item by its index given as text, where other tests pass the item's name.
        ASSERT_EQ(env_->card().SetControl(kFirst, {c.index}), 0);
        EXPECT_EQ(control.GetCurrentLimit(), c.amperes) << "item " << c.index;
    }
}

// The card's side: every amplifier's limit control, and the extra amplifier's after `card
// e-boost`, offers the currents from 1.00A to 5.00A in steps of 0.05A as "%.02fA" prints them.
TEST(BatteryCardItemsTest, LimitControlsCoverOneToFiveAmperesInTwentiethSteps) {
    sim::CardLayout layout;
    layout.amps = 4;
    std::shared_ptr<sim::Card> card = sim::Card::Create(kCard, layout);
    EXPECT_FALSE(card->HasControl("E Boost Peak Current Limit"));
    card->AddEBoost();
    for (const std::string& name : kAllLimits) {
        std::optional<sim::CtlValue> value = card->GetControl(name);
        ASSERT_TRUE(value) << name;
        EXPECT_EQ(value->type, sim::CtlType::Enum) << name;
        // 81 items: step 0 gives 1.00A, step 70 gives 4.50A and step 80 gives 5.00A.
        for (int step = 0; step <= 80; step++) {
            char item[16];
            snprintf(item, sizeof(item), "%.02fA", 1.0 + step * 0.05);
            EXPECT_NE(std::find(value->items.begin(), value->items.end(), item), value->items.end())
                    << name << " lacks " << item;
        }
        for (const std::string& item : value->items) {
            float amperes = 0;
            char unit = 0;
            // A result of 2 means that both the number and the character after it were read.
            EXPECT_EQ(sscanf(item.c_str(), "%f%c", &amperes, &unit), 2) << item;
            EXPECT_EQ(unit, 'A') << item;
            char printed[16];
            // Printing the parsed number again must give the same text. An item such as "2.5A"
            // would parse but print as "2.50A", and a limit of 2.5 could then not find it.
            snprintf(printed, sizeof(printed), "%.02fA", static_cast<double>(amperes));
            EXPECT_EQ(item, printed);
        }
    }
    // No ExtEnv owns this card, so the test removes it itself and leaves the card number free for
    // the next one.
    sim::Card::Unregister(kCard);
}

}  // namespace
}  // namespace ext_test

EXT_TEST_NO_VPTR_CHECK_END
