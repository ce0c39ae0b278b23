// tinyalsa's mixer semantics over the simulated card: element counts and sizes, argument checks,
// enumerated access, lookups, and the control list fixed at open.
#include <gtest/gtest.h>
#include <stdint.h>

#include <cerrno>
#include <cstring>

#include <tinyalsa/asoundlib.h>

#include "card/card_env.h"
#include "sim/card.h"

namespace {

// The number under which the simulated card is registered and then opened. Tests share it, so each
// one must unregister the card before the next begins.
constexpr unsigned int kCard = 3;

// Holds both ends of the same card: tests act through mixer_ and check the effect on card_, or the
// other way round, so a mistake in one path is not hidden by the same mistake in the other.
class MixerSemantics : public ::testing::Test {
  protected:
    void SetUp() override {
        // The card has to be registered before mixer_open looks for its number.
        card_ = card_test::MakeCard(kCard, 2);
        mixer_ = mixer_open(kCard);
        ASSERT_NE(mixer_, nullptr);
    }
    void TearDown() override {
        // Runs even when SetUp failed; mixer_ may then be null, which mixer_close accepts. The
        // mixer is closed before its card goes away.
        mixer_close(mixer_);
        sim::Card::Unregister(kCard);
    }
    // Gives null for an unknown name. Tests may pass that straight on, as the calls then report an
    // invalid argument.
    struct mixer_ctl* Ctl(const char* name) {
        return mixer_get_ctl_by_name(mixer_, name);
    }

    std::shared_ptr<sim::Card> card_;
    struct mixer* mixer_ = nullptr;
};

TEST_F(MixerSemantics, ControlsReportTheirTypesAndSizes) {
    struct Case {
        const char* name;
        enum mixer_ctl_type type;
        const char* type_text;
        unsigned int num_values;
    };
    const Case cases[] = {
            {"Main AMP Enable Switch", MIXER_CTL_TYPE_BOOL, "BOOL", 1},
            {"R PCM Source", MIXER_CTL_TYPE_INT, "INT", 1},
            {"PCM Soft Ramp", MIXER_CTL_TYPE_ENUM, "ENUM", 1},
            {"DSP1 Protection cd CAL_R", MIXER_CTL_TYPE_BYTE, "BYTE", 4},
            {"R DSP1 Protection cd RTLOG_VARIABLE", MIXER_CTL_TYPE_BYTE, "BYTE", 12},
            {"DSP1 Protection cd RTLOG_DATA", MIXER_CTL_TYPE_BYTE, "BYTE", 128},
    };
    for (const Case& c : cases) {
        struct mixer_ctl* ctl = Ctl(c.name);
        ASSERT_NE(ctl, nullptr) << c.name;
        EXPECT_STREQ(mixer_ctl_get_name(ctl), c.name);
        EXPECT_EQ(mixer_ctl_get_type(ctl), c.type) << c.name;
        EXPECT_STREQ(mixer_ctl_get_type_string(ctl), c.type_text);
        // For BYTE controls this is the length in bytes, the largest count that the array calls
        // accept.
        EXPECT_EQ(mixer_ctl_get_num_values(ctl), c.num_values) << c.name;
    }
    EXPECT_EQ(mixer_ctl_get_range_min(Ctl("Digital PCM Volume")), 0);
    EXPECT_EQ(mixer_ctl_get_range_max(Ctl("Digital PCM Volume")), 1000);
    // The error code comes back in place of the range, because an enumerated control has none.
    EXPECT_EQ(mixer_ctl_get_range_max(Ctl("PCM Soft Ramp")), -EINVAL);
}

TEST_F(MixerSemantics, IntegerElementsAreLongs) {
    // A pattern in every byte of a long, whatever its width (32 bits on 32-bit ARM).
    const long fill = static_cast<long>(UINT64_C(0x5555555555555555));
    long values[2] = {fill, fill};
    ASSERT_EQ(mixer_ctl_get_array(Ctl("Main AMP Enable Switch"), values, 1), 0);
    // Had only an int or a byte been stored, the upper bytes of a 64-bit long would still hold the
    // fill pattern and the value would not be 1.
    EXPECT_EQ(values[0], 1);  // the whole long is written
    // The second slot is a guard: a count of 1 must leave it untouched.
    EXPECT_EQ(values[1], fill);

    const long off[1] = {0};
    ASSERT_EQ(mixer_ctl_set_array(Ctl("R PCM Source"), off, 1), 0);
    EXPECT_EQ(card_->GetControl("R PCM Source")->ToString(), "0");
}

TEST_F(MixerSemantics, ByteElementsAreUnsignedChars) {
    const unsigned char word[4] = {0x00, 0x40, 0x00, 0x00};
    ASSERT_EQ(mixer_ctl_set_array(Ctl("R DSP1 Protection cd CH_BAL"), word, 4), 0);
    // The card prints bytes as hex in array order, without any swapping: 00 40 00 00 becomes
    // "00400000".
    EXPECT_EQ(card_->GetControl("R DSP1 Protection cd CH_BAL")->ToString(), "00400000");
    unsigned char back[4] = {};
    ASSERT_EQ(mixer_ctl_get_array(Ctl("R DSP1 Protection cd CH_BAL"), back, 4), 0);
    EXPECT_EQ(std::memcmp(back, word, 4), 0);
    EXPECT_EQ(mixer_ctl_get_value(Ctl("R DSP1 Protection cd CH_BAL"), 1), 0x40);
    // Changes one byte by index and must keep the others, so 00 40 00 00 becomes 00 40 00 7f.
    ASSERT_EQ(mixer_ctl_set_value(Ctl("R DSP1 Protection cd CH_BAL"), 3, 0x7f), 0);
    EXPECT_EQ(card_->GetControl("R DSP1 Protection cd CH_BAL")->ToString(), "0040007f");
}

TEST_F(MixerSemantics, AShortArrayWriteSendsZerosForTheRest) {
    // Filled with ones first, so that zeros found afterwards must come from the short write and
    // are not left from the initial state.
    ASSERT_EQ(card_->SetControl("DSP1 Protection cd RTLOG_VARIABLE", {"ffffffffffffffffffffffff"}),
              0);
    const unsigned char head[2] = {0x12, 0x34};
    // Two bytes for a control of twelve: the call succeeds, and the other ten are overwritten with
    // zeros instead of keeping their ff.
    ASSERT_EQ(mixer_ctl_set_array(Ctl("DSP1 Protection cd RTLOG_VARIABLE"), head, 2), 0);
    EXPECT_EQ(card_->GetControl("DSP1 Protection cd RTLOG_VARIABLE")->ToString(),
              "123400000000000000000000");
}

TEST_F(MixerSemantics, BadCountsAndArgumentsAreInvalid) {
    long longs[4] = {};
    // Larger than any count used below, so a refusal comes from the control's own size, such as 4
    // for CAL_R, and not from the buffer.
    unsigned char bytes[200] = {};
    struct mixer_ctl* sw = Ctl("Main AMP Enable Switch");
    struct mixer_ctl* cal = Ctl("DSP1 Protection cd CAL_R");
    struct mixer_ctl* ramp = Ctl("PCM Soft Ramp");
    EXPECT_EQ(mixer_ctl_get_array(sw, longs, 2), -EINVAL);
    // Zero is refused as well; it is not treated as a successful read of nothing.
    EXPECT_EQ(mixer_ctl_get_array(sw, longs, 0), -EINVAL);
    EXPECT_EQ(mixer_ctl_get_array(cal, bytes, 5), -EINVAL);
    EXPECT_EQ(mixer_ctl_set_array(cal, bytes, 5), -EINVAL);
    EXPECT_EQ(mixer_ctl_get_array(sw, nullptr, 1), -EINVAL);
    EXPECT_EQ(mixer_ctl_set_array(nullptr, bytes, 1), -EINVAL);
    EXPECT_EQ(mixer_ctl_get_value(nullptr, 0), -EINVAL);
    EXPECT_EQ(mixer_ctl_set_value(nullptr, 0, 1), -EINVAL);
    // Indexes start at 0, so 1 is already past the end of a switch with a single value, as 4 is
    // for the four bytes of CAL_R below.
    EXPECT_EQ(mixer_ctl_get_value(sw, 1), -EINVAL);
    EXPECT_EQ(mixer_ctl_set_value(cal, 4, 1), -EINVAL);
    EXPECT_EQ(mixer_ctl_set_enum_by_string(nullptr, "Off"), -EINVAL);
    EXPECT_EQ(mixer_ctl_set_enum_by_string(ramp, nullptr), -EINVAL);
    EXPECT_EQ(mixer_ctl_set_enum_by_string(sw, "Off"), -EINVAL);
    EXPECT_EQ(mixer_ctl_get_name(nullptr), nullptr);
    EXPECT_EQ(mixer_ctl_get_num_values(nullptr), 0u);
    EXPECT_EQ(mixer_ctl_get_type(nullptr), MIXER_CTL_TYPE_UNKNOWN);
    EXPECT_EQ(mixer_get_ctl_by_name(nullptr, "PCM Source"), nullptr);
    EXPECT_EQ(mixer_get_ctl_by_name(mixer_, nullptr), nullptr);
    // A missing control's value reads as the invalid-argument code.
    EXPECT_EQ(mixer_ctl_get_value(Ctl("No Such Control"), 0), -22);
    mixer_close(nullptr);
}

TEST_F(MixerSemantics, EnumsWorkByValueAndTextButNotByArray) {
    struct mixer_ctl* ramp = Ctl("PCM Soft Ramp");
    long index[1] = {3};
    // The count of 1 matches the control's size, so it is the enumerated type that gets the call
    // refused.
    EXPECT_EQ(mixer_ctl_set_array(ramp, index, 1), -EINVAL);
    EXPECT_EQ(mixer_ctl_get_array(ramp, index, 1), -EINVAL);
    ASSERT_EQ(mixer_ctl_get_num_enums(ramp), 8u);
    EXPECT_STREQ(mixer_ctl_get_enum_string(ramp, 3), "2ms");
    // With eight items the valid indexes are 0 to 7, so 8 has no text here and is refused as a
    // value at the end of the test.
    EXPECT_EQ(mixer_ctl_get_enum_string(ramp, 8), nullptr);
    ASSERT_EQ(mixer_ctl_set_enum_by_string(ramp, "2ms"), 0);
    EXPECT_EQ(mixer_ctl_get_value(ramp, 0), 3);
    EXPECT_EQ(mixer_ctl_set_enum_by_string(ramp, "3ms"), -EINVAL);
    ASSERT_EQ(mixer_ctl_set_value(ramp, 0, 0), 0);
    EXPECT_EQ(card_->GetControl("PCM Soft Ramp")->ToString(), "Off");
    EXPECT_EQ(mixer_ctl_set_value(ramp, 0, 8), -EINVAL);
}

TEST_F(MixerSemantics, BooleansReadAsZeroOrOneAndRangesAreChecked) {
    // A switch takes any non-zero value as on: 5 is accepted and reads back as 1. The control
    // below checks its range instead and refuses 2 and -1.
    ASSERT_EQ(mixer_ctl_set_value(Ctl("Main AMP Enable Switch"), 0, 5), 0);
    EXPECT_EQ(mixer_ctl_get_value(Ctl("Main AMP Enable Switch"), 0), 1);
    EXPECT_EQ(mixer_ctl_set_value(Ctl("Hibernate Force Wake"), 0, 2), -EINVAL);
    EXPECT_EQ(mixer_ctl_set_value(Ctl("Hibernate Force Wake"), 0, -1), -EINVAL);
    EXPECT_EQ(mixer_ctl_set_value(Ctl("Hibernate Force Wake"), 0, 1), 0);
    EXPECT_EQ(mixer_ctl_get_value(Ctl("Hibernate Force Wake"), 0), 1);
}

TEST_F(MixerSemantics, LookupIsExact) {
    EXPECT_NE(Ctl("PCM Source"), nullptr);
    EXPECT_EQ(Ctl("PCM Sourc"), nullptr);
    EXPECT_EQ(Ctl("pcm source"), nullptr);
    EXPECT_EQ(Ctl("PCM Source "), nullptr);
    // ALSA keeps element names in 44 bytes including the final zero, so at most 43 characters.
    // This name has 45 and is not found; the card has it two letters shorter.
    EXPECT_EQ(Ctl("R DSP1 Protection 400a4 ENABLE_FULL_US_BYPASS"), nullptr);
    EXPECT_NE(Ctl("R DSP1 Protection 400a4 ABLE_FULL_US_BYPASS"), nullptr);
    unsigned int count = mixer_get_num_ctls(mixer_);
    ASSERT_EQ(count, card_->ControlNames().size());
    EXPECT_STREQ(mixer_ctl_get_name(mixer_get_ctl(mixer_, 0)), "Main AMP Enable Switch");
    // The index equal to the count is one past the last control.
    EXPECT_EQ(mixer_get_ctl(mixer_, count), nullptr);
    EXPECT_NE(mixer_get_name(mixer_), nullptr);
}

// Stands outside the fixture because it needs its own layout, and therefore closes the mixer and
// unregisters the card itself.
TEST(MixerScale, FillerControlsComeFirstAndLookupsStillFindTheAmplifiers) {
    sim::CardLayout layout;
    layout.amps = 2;
    layout.extra_controls = 2000;
    auto card = sim::Card::Create(kCard, layout);
    struct mixer* mixer = mixer_open(kCard);
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer_get_num_ctls(mixer), card->ControlNames().size());
    // The 2000 fillers take indexes 0 to 1999, so the first amplifier control moves from index 0
    // to 2000.
    EXPECT_STREQ(mixer_ctl_get_name(mixer_get_ctl(mixer, 1999)), "Filler Control 01999");
    EXPECT_STREQ(mixer_ctl_get_name(mixer_get_ctl(mixer, 2000)), "Main AMP Enable Switch");
    struct mixer_ctl* source = mixer_get_ctl_by_name(mixer, "R PCM Source");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(mixer_ctl_get_value(source, 0), 1);
    EXPECT_EQ(mixer_ctl_get_value(mixer_get_ctl_by_name(mixer, "Filler Control 00042"), 0), 0);
    mixer_close(mixer);
    sim::Card::Unregister(kCard);
}

TEST_F(MixerSemantics, AnUnknownCardGivesNoMixer) {
    EXPECT_EQ(mixer_open(kCard + 10), nullptr);
}

TEST_F(MixerSemantics, AControlRemovedAfterTheOpenGivesNoDevice) {
    struct mixer_ctl* cal = Ctl("DSP1 Protection cd CAL_R");
    ASSERT_NE(cal, nullptr);
    // Taking the firmware down removes the DSP's controls while cal is still held, so the handle
    // stays usable but its access finds no element on the card.
    card_->SetFirmwareBooted(false);
    unsigned char bytes[4] = {};
    EXPECT_EQ(mixer_ctl_get_array(cal, bytes, 4), -ENODEV);
    EXPECT_EQ(mixer_ctl_set_array(cal, bytes, 4), -ENODEV);
    EXPECT_EQ(mixer_ctl_get_value(cal, 0), -ENODEV);
    // The name still reads, as it does not depend on the element being present.
    EXPECT_STREQ(mixer_ctl_get_name(cal), "DSP1 Protection cd CAL_R");
    ASSERT_EQ(card_->RemoveControl("R PCM Source"), 0);
    // The lookup still succeeds after the removal, since a null control would give -EINVAL; only
    // the access reports the missing element.
    EXPECT_EQ(mixer_ctl_set_value(Ctl("R PCM Source"), 0, 1), -ENODEV);
}

}  // namespace
