// The card's catalogue, names and set-up access.
#include <gtest/gtest.h>

#include <algorithm>

#include "card/card_env.h"
#include "sim/card.h"

namespace {

// Builds simulated cards and checks them straight through the sim::Card interface, with no mixer
// in between. The name tests need no card; the fixture tests create theirs under one shared
// number, and creating again under that number takes over the registry entry. Values are compared
// through ToString, so an expected text pins both the stored value and its formatting. TearDown
// drops the registry entry, so a later test does not find the card of an earlier one.
constexpr unsigned int kCard = 7;

class CardBasics : public ::testing::Test {
  protected:
    // The firmware is stopped unless a test asks for it, the opposite of MakeCard's own default,
    // so DSP controls are absent from a card made with the defaults here.
    std::shared_ptr<sim::Card> Make(int amps, sim::AmpType type = sim::AmpType::CS35L41,
                                    bool booted = false) {
        return card_test::MakeCard(kCard, amps, type, booted);
    }
    // Unregistering ends the lookup by number; a shared_ptr that a test still holds keeps its card
    // alive until it goes out of scope.
    void TearDown() override { sim::Card::Unregister(kCard); }
};

TEST(CardNames, ComposedNamesKeepTheTailWithinFortyThreeCharacters) {
    struct Case {
        int amp;
        const char* alg;
        const char* name;
        const char* expected;
    };
    // When a name is too long, characters go from the front of its last part, while the prefix and
    // the algorithm stay whole. "DSP1 Protection 400a4 " has 22 characters and
    // ENABLE_FULL_US_BYPASS 21, which is exactly 43. The prefix "R " makes 45, so "EN" goes; "L2 "
    // makes 46, so "ENA" goes. The long cd name with "R2 " also comes to 43 and stays uncut.
    const Case cases[] = {
            {0, "cd", "CAL_R", "DSP1 Protection cd CAL_R"},
            {3, "cd", "BDLOG_OVER_TEMP_COUNT", "R2 DSP1 Protection cd BDLOG_OVER_TEMP_COUNT"},
            {0, "400a4", "ENABLE_FULL_US_BYPASS", "DSP1 Protection 400a4 ENABLE_FULL_US_BYPASS"},
            {1, "400a4", "ENABLE_FULL_US_BYPASS", "R DSP1 Protection 400a4 ABLE_FULL_US_BYPASS"},
            {2, "400a4", "ENABLE_FULL_US_BYPASS", "L2 DSP1 Protection 400a4 BLE_FULL_US_BYPASS"},
            {3, "400a4", "ENABLE_FULL_US_BYPASS", "R2 DSP1 Protection 400a4 BLE_FULL_US_BYPASS"},
            {2, "400a4", "HALO_HEARTBEAT", "L2 DSP1 Protection 400a4 HALO_HEARTBEAT"},
    };
    for (const Case& c : cases) {
        std::string name = sim::DspControlName(c.amp, c.alg, c.name);
        EXPECT_EQ(name, c.expected);
        // An ALSA control name field has 44 bytes including the terminating zero, which leaves 43
        // characters.
        EXPECT_LE(name.size(), 43u);
    }
    EXPECT_EQ(sim::AmpControlName(0, "PCM Source"), "PCM Source");
    EXPECT_EQ(sim::AmpControlName(1, "PCM Source"), "R PCM Source");
    EXPECT_EQ(sim::AmpControlName(2, "PCM Source"), "L2 PCM Source");
    EXPECT_EQ(sim::AmpControlName(3, "PCM Source"), "R2 PCM Source");
}

TEST(CardNames, AmpTypeNamesParseBack) {
    sim::AmpType type = sim::AmpType::CS35L41;
    // The starting value differs from the parsed one, so the next check shows that the parser
    // really wrote its output.
    ASSERT_TRUE(sim::ParseAmpType("cs35l43", &type));
    EXPECT_EQ(type, sim::AmpType::CS35L43);
    EXPECT_STREQ(sim::AmpTypeName(type), "cs35l43");
    EXPECT_FALSE(sim::ParseAmpType("cs35l42", &type));
}

TEST_F(CardBasics, EveryAmplifierHasItsOwnControlsWithDefaults) {
    for (int amps = 1; amps <= 4; ++amps) {
        // Each pass replaces the previous card under the same number, so the controls counted here
        // belong to the new layout alone.
        auto card = Make(amps);
        // Looks at all four possible amplifiers, so a card of two must have the controls of 0 and
        // 1 and lack those of 2 and 3.
        for (int amp = 0; amp < 4; ++amp) {
            bool present = amp < amps;
            EXPECT_EQ(card->HasControl(sim::AmpControlName(amp, "PCM Source")), present) << amp;
            EXPECT_EQ(card->HasControl(sim::AmpControlName(amp, "Boost Peak Current Limit")),
                      present);
        }
        EXPECT_EQ(card->GetControl(sim::AmpControlName(amps - 1, "Main AMP Enable Switch"))
                          ->ToString(),
                  "1");
    }
}

TEST_F(CardBasics, DefaultValuesOfTheCatalogue) {
    auto card = Make(2);
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
            {"DSP Booted", "0"},
            {"R PCM Source", "1"},
            {"Hibernate Force Wake", "0"},
            {"DSP1 Preload Switch", "0"},
            {"R DSP1 Firmware", "Calibration"},
            {"Boost Peak Current Limit", "4.50A"},
            {"R Digital PCM Volume", "817"},
            {"PCM Soft Ramp", "Off"},
            {"AMP PCM Gain", "10"},
            {"ASP TX2 Source", "Zero"},
            {"ASP RX1 Slot", "0"},
            {"R ASP RX2 Slot", "1"},
            {"KiV Speaker Mixer ASP Mode", "0"},
            {"KiV DL Deep Buffer Switch", "0"},
            {"KiV UL Speaker VI Switch", "0"},
            {"KiV Ultrasound Switch", "0"},
    };
    for (const Case& c : cases) {
        auto value = card->GetControl(c.name);
        // Stops the test before the dereference below, since an unknown name gives an empty
        // optional.
        ASSERT_TRUE(value.has_value()) << c.name;
        EXPECT_EQ(value->ToString(), c.text) << c.name;
    }
    // This control is not part of the basic catalogue; it exists once AddEBoost has been called,
    // with the same default as the ordinary limit.
    EXPECT_FALSE(card->HasControl("E Boost Peak Current Limit"));
    card->AddEBoost();
    EXPECT_EQ(card->GetControl("E Boost Peak Current Limit")->ToString(), "4.50A");
}

TEST_F(CardBasics, CurrentLimitItemsRunFromOneToFiveAmperesInTwentieths) {
    auto card = Make(1);
    auto value = card->GetControl("Boost Peak Current Limit");
    ASSERT_TRUE(value.has_value());
    // The range includes both ends: (5.00 - 1.00) / 0.05 + 1 = 81 items, so item i stands for 1.00
    // + 0.05 * i and the default 4.50A is item 70. The size must hold before the indexing below.
    ASSERT_EQ(value->items.size(), 81u);
    EXPECT_EQ(value->items.front(), "1.00A");
    EXPECT_EQ(value->items[1], "1.05A");
    EXPECT_EQ(value->items[3], "1.15A");
    EXPECT_EQ(value->items.back(), "5.00A");
}

TEST_F(CardBasics, DspControlsExistOnlyForABootedCs35l41) {
    struct Case {
        sim::AmpType type;
        bool booted;
        bool dsp_present;
    };
    // A booted CS35L43 reports "DSP Booted" as 1 and still has no DSP controls, so the boot flag
    // alone does not tell whether they exist.
    const Case cases[] = {{sim::AmpType::CS35L41, false, false},
                          {sim::AmpType::CS35L41, true, true},
                          {sim::AmpType::CS35L43, true, false}};
    for (const Case& c : cases) {
        auto card = Make(4, c.type, c.booted);
        EXPECT_EQ(card->HasControl("R2 DSP1 Protection cd BDLOG_OVER_TEMP_COUNT"), c.dsp_present);
        EXPECT_EQ(card->HasControl("L2 DSP1 Protection 400a4 BLE_FULL_US_BYPASS"), c.dsp_present);
        EXPECT_EQ(card->GetControl("R2 DSP Booted")->ToString(), c.booted ? "1" : "0");
    }
}

TEST_F(CardBasics, FillerControlsComeBeforeTheAmplifiers) {
    sim::CardLayout layout;
    layout.amps = 1;
    layout.extra_controls = 3;
    auto card = sim::Card::Create(kCard, layout);
    auto names = card->ControlNames();
    // Three fillers and at least one amplifier control, which makes the indexes up to 3 valid.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "Filler Control 00000");
    EXPECT_EQ(names[2], "Filler Control 00002");
    EXPECT_EQ(names[3], "Main AMP Enable Switch");
}

TEST_F(CardBasics, SetControlParsesEachTypeAndRejectsMisfits) {
    auto card = Make(2, sim::AmpType::CS35L41, true);
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int ret;
        const char* text;
    };
    // The rows run in order on one card, so a rejected write must show the text left by the last
    // accepted one: 1001 is refused and 500 stays. An enum takes an item's name or its index,
    // hence "1" gives "0.5ms". A byte control takes fewer bytes than it holds, but five bytes for
    // a control of four are refused.
    const Case cases[] = {
            {"R Digital PCM Volume", {"500"}, 0, "500"},
            {"R Digital PCM Volume", {"1001"}, -EINVAL, "500"},
            {"Hibernate Force Wake", {"2"}, -EINVAL, "0"},
            {"Main AMP Enable Switch", {"0"}, 0, "0"},
            {"PCM Soft Ramp", {"2ms"}, 0, "2ms"},
            {"PCM Soft Ramp", {"1"}, 0, "0.5ms"},
            {"PCM Soft Ramp", {"3ms"}, -EINVAL, "0.5ms"},
            {"DSP1 Protection cd CH_BAL", {"00400000"}, 0, "00400000"},
            {"DSP1 Protection cd CH_BAL", {"0040"}, 0, "00400000"},
            {"DSP1 Protection cd CH_BAL", {"zz"}, -EINVAL, "00400000"},
            {"DSP1 Protection cd CH_BAL", {"0000000000"}, -EINVAL, "00400000"},
            {"KiV Speaker Mixer ASP Mode", {"2"}, 0, "2"},
            {"KiV Speaker Mixer ASP Mode", {"255"}, 0, "255"},
            {"KiV Speaker Mixer ASP Mode", {"256"}, -EINVAL, "255"},
            {"KiV Speaker Mixer ASP Mode", {"-1"}, -EINVAL, "255"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(card->SetControl(c.name, c.words), c.ret) << c.name << " " << c.words[0];
        EXPECT_EQ(card->GetControl(c.name)->ToString(), c.text) << c.name;
    }
    EXPECT_EQ(card->SetControl("No Such Control", {"1"}), -ENOENT);
    EXPECT_FALSE(card->GetControl("No Such Control").has_value());
}

TEST_F(CardBasics, RegistryFindsByNumberAndForgets) {
    auto card = Make(1);
    EXPECT_EQ(sim::Card::Find(kCard), card);
    EXPECT_EQ(sim::Card::Find(kCard + 1), nullptr);
    // The old card stays valid through `card`, but the number now leads to the new one.
    auto replacement = Make(2);
    EXPECT_EQ(sim::Card::Find(kCard), replacement);
    sim::Card::Unregister(kCard);
    EXPECT_EQ(sim::Card::Find(kCard), nullptr);
    // Losing its registry entry does not change the card itself.
    EXPECT_EQ(replacement->number(), kCard);
}

TEST_F(CardBasics, AddedControlsAreZeroedAndUnique) {
    auto card = Make(1);
    // For a byte control the count is its length in bytes, so three bytes read as six hex digits.
    EXPECT_EQ(card->AddControl("Test Bytes", sim::CtlType::Bytes, 3), 0);
    EXPECT_EQ(card->GetControl("Test Bytes")->ToString(), "000000");
    // The name alone decides whether a control is a duplicate; asking for another type does not
    // help.
    EXPECT_EQ(card->AddControl("Test Bytes", sim::CtlType::Int, 1), -EEXIST);
    EXPECT_EQ(card->AddControl("Test Enum", sim::CtlType::Enum, 1, {"A", "B"}), 0);
    EXPECT_EQ(card->GetControl("Test Enum")->ToString(), "A");
    EXPECT_EQ(card->AddControl("Test Ints", sim::CtlType::Int, 2), 0);
    // Integers may be negative or hexadecimal, one word for each value; ToString joins them in
    // decimal with a space.
    EXPECT_EQ(card->SetControl("Test Ints", {"-5", "0x10"}), 0);
    EXPECT_EQ(card->GetControl("Test Ints")->ToString(), "-5 16");
    auto names = card->ControlNames();
    // New controls go to the end of the list, and the refused duplicate left no entry behind.
    EXPECT_EQ(names.back(), "Test Ints");
}

}  // namespace
