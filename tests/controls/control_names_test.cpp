// The card's full name of every control of every amplifier, composed by the module.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "sim/card.h"

namespace {

// Checks composed control names in two ways: a sweep compares the module's text with the simulated
// card's, and a list of literals pins exact names, shortened ones included. Both go through
// Compose, which turns a negative result into text such as <-22>, so that names and refusals
// compare as plain strings. The refusal test calls the module directly because it needs its own
// buffer sizes and a null buffer. The comparator test stands apart and checks that values sort as
// unsigned numbers.
std::string Compose(uint32_t index, uint32_t amp, uint32_t type) {
    char buf[CS35L41_CTL_NAME_LEN];
    int n = cs35l41_compose_control_name(index, amp, type, buf, sizeof(buf));
    if (n < 0) return "<" + std::to_string(n) + ">";
    EXPECT_EQ(static_cast<size_t>(n), strlen(buf));
    return buf;
}

// Relies on the amplifier controls having contiguous indices, both ends included. An index outside
// the range is expected to be a DSP control.
bool IsAmpControl(uint32_t index) {
    return index >= CTL_MAIN_AMP_ENABLE_SWITCH && index <= CTL_HIBERNATE_FORCE_WAKE;
}

// Gives cd for amplifier controls too, where it means nothing, so the sweep asks for it only after
// IsAmpControl has said no.
const char* AlgorithmId(uint32_t index) {
    return index == CTL_HALO_HEARTBEAT || index == CTL_ENABLE_FULL_US_BYPASS ? "400a4" : "cd";
}

// The simulated card names its controls with its own code: the module must agree with it for
// every index, amplifier and type.
TEST(ControlNames, EveryIndexAmpAndTypeMatchesTheCard) {
    for (uint32_t type = 0; type < AMP_TYPE_COUNT; type++) {
        for (uint32_t index = 0; index < CONTROL_COUNT; index++) {
            for (uint32_t amp = 0; amp < MAX_SPEAKERS; amp++) {
                SCOPED_TRACE("type " + std::to_string(type) + " index " + std::to_string(index) +
                             " amp " + std::to_string(amp));
                std::string name = cs35l41_control_names[index];
                std::string expected;
                if (IsAmpControl(index)) {
                    expected = sim::AmpControlName(static_cast<int>(amp), name);
                } else if (type == AMP_TYPE_CS35L41) {
                    expected = sim::DspControlName(static_cast<int>(amp), AlgorithmId(index), name);
                } else {
                    expected = "<-22>";  // the CS35L43 has no DSP controls
                }
                EXPECT_EQ(Compose(index, amp, type), expected);
                // The prefix "DSP1 Protection 400a4 " has 22 characters and ENABLE_FULL_US_BYPASS
                // has 21, which makes exactly 43. With an amplifier prefix in front, that name no
                // longer fits whole.
                EXPECT_LE(Compose(index, amp, type).size(), 43u);
            }
        }
    }
}

struct NameCase {
    uint32_t index;
    uint32_t amp;
    const char* expected;
};

// A cut removes characters from the start of the control's own name and keeps the prefixes. "R "
// adds two characters to a name of 43, so EN goes; "L2 " and "R2 " add three, so ENA goes.
// BDLOG_OVER_TEMP_COUNT on amplifier 3 comes to exactly 43 and stays whole.
TEST(ControlNames, KnownNamesIncludingTheCutOnes) {
    const NameCase cases[] = {
            {CTL_CAL_R, 0, "DSP1 Protection cd CAL_R"},
            {CTL_PCM_SOURCE, 0, "PCM Source"},
            {CTL_PCM_SOURCE, 1, "R PCM Source"},
            {CTL_HIBERNATE_FORCE_WAKE, 3, "R2 Hibernate Force Wake"},
            {CTL_BDLOG_OVER_TEMP_COUNT, 3, "R2 DSP1 Protection cd BDLOG_OVER_TEMP_COUNT"},
            {CTL_HALO_HEARTBEAT, 2, "L2 DSP1 Protection 400a4 HALO_HEARTBEAT"},
            {CTL_ENABLE_FULL_US_BYPASS, 0, "DSP1 Protection 400a4 ENABLE_FULL_US_BYPASS"},
            {CTL_ENABLE_FULL_US_BYPASS, 1, "R DSP1 Protection 400a4 ABLE_FULL_US_BYPASS"},
            {CTL_ENABLE_FULL_US_BYPASS, 2, "L2 DSP1 Protection 400a4 BLE_FULL_US_BYPASS"},
            {CTL_ENABLE_FULL_US_BYPASS, 3, "R2 DSP1 Protection 400a4 BLE_FULL_US_BYPASS"},
            {CTL_CH_BAL, 1, "R DSP1 Protection cd CH_BAL"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(Compose(c.index, c.amp, AMP_TYPE_CS35L41), c.expected);
    }
}

TEST(ControlNames, BadIndicesAndShortBuffersAreRefused) {
    char buf[CS35L41_CTL_NAME_LEN];
    EXPECT_EQ(cs35l41_compose_control_name(CONTROL_COUNT, 0, 0, buf, sizeof(buf)), -EINVAL);
    EXPECT_EQ(cs35l41_compose_control_name(0, MAX_SPEAKERS, 0, buf, sizeof(buf)), -EINVAL);
    EXPECT_EQ(cs35l41_compose_control_name(0, 0, 0, nullptr, sizeof(buf)), -EINVAL);
    // A buffer too small for a whole name gives no cut name.
    EXPECT_EQ(cs35l41_compose_control_name(CTL_CAL_R, 0, 0, buf, 20), -EINVAL);
    // "R PCM Source" has 12 characters and would need 13 bytes with its terminator.
    EXPECT_EQ(cs35l41_compose_control_name(CTL_PCM_SOURCE, 1, 0, buf, 5), -EINVAL);
}

// The large values catch a comparison by subtraction or as signed numbers: 1 minus 0xFFFFFFFF
// wraps to 2, which has the wrong sign, and 0x80000000 is negative as a signed value although it
// is the larger one here.
TEST(Comparator, AscendingUnsignedOrder) {
    struct Case {
        uint32_t a, b;
        int expected;
    } cases[] = {{1, 2, -1},
                 {2, 1, 1},
                 {7, 7, 0},
                 {0xFFFFFFFFu, 1, 1},
                 {1, 0xFFFFFFFFu, -1},
                 {0x80000000u, 0x7FFFFFFFu, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(sort_compare_function(&c.a, &c.b), c.expected) << c.a << " vs " << c.b;
    }
    uint32_t values[] = {0xFFFFFFFFu, 300, 1, 0x80000000u, 0};
    qsort(values, 5, sizeof(values[0]), sort_compare_function);
    const uint32_t sorted[] = {0, 1, 300, 0x80000000u, 0xFFFFFFFFu};
    for (int i = 0; i < 5; i++) EXPECT_EQ(values[i], sorted[i]);
}

}  // namespace
