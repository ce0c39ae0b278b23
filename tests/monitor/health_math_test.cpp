// The health pass's pure computations: impedance samples from the logger's words, the kept
// sample of a sorted row, and the unit conversions of the maxima.
#include <stdint.h>

#include <gtest/gtest.h>
#include <ostream>

#include "monitor/health_math.h"
#include "monitor/monitor.h"

namespace {

struct SampleCase {
    const char* what;
    uint32_t w1, w3, w5;
    uint32_t sample;
};

// Names the case in test listings.
void PrintTo(const SampleCase& c, std::ostream* os) {
    *os << c.what;
}

const SampleCase kSampleCases[] = {
        {"measured 14.64285 ohm", 0x00005000, 0, 0, 1464285},
        {"code FE is one ohm", 0xFFFFFE, 0, 0, 100000},
        {"code FD, both words low", 0xFFFFFD, 0, 0, 100000},
        {"code FD, W5 gives 101", 0xFFFFFD, 0, 0x0000CEDA, 300000},
        {"code FD, W5 exactly 100 is not above", 0xFFFFFD, 0, 0x0000CCCD, 100000},
        {"code FD, W3 gives 100", 0xFFFFFD, 0x0000CCCD, 0, 10000000},
        {"code FD, W3 gives 99", 0xFFFFFD, 0x0000CCCC, 0, 100000},
        {"code FD, W5 wins over W3", 0xFFFFFD, 0x0000CCCD, 0x0000CEDA, 300000},
        {"just above 80 ohm", 111900, 0, 0, 10000000},
        {"largest word", 0xFFFFFFFF, 0, 0, 10000000},
        {"zero word", 0, 0, 0, 0},
        {"W3 and W5 ignored when measured", 0x00005000, 0xFFFFFFFF, 0xFFFFFFFF, 1464285},
        // Double precision would give 85654: the firmware's readers expect the float result.
        {"W1 1198 scaled in single precision", 1198, 0, 0, 85655},
};

class ImpedanceSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(ImpedanceSample, FromLoggerWords) {
    const SampleCase& c = GetParam();
    EXPECT_EQ(cs35l41_impedance_sample(c.w1, c.w3, c.w5), c.sample) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, ImpedanceSample, ::testing::ValuesIn(kSampleCases));

struct PickCase {
    const char* what;
    uint32_t sorted[5];
    uint32_t kept;
};

// Names the case in test listings.
void PrintTo(const PickCase& c, std::ostream* os) {
    *os << c.what;
}

const PickCase kPickCases[] = {
        {"middle below the code", {100000, 1464285, 10000000, 10000000, 10000000}, 1464285},
        {"all the 100-ohm code", {10000000, 10000000, 10000000, 10000000, 10000000}, 10000000},
        {"two below the code", {1, 2, 10000000, 10000000, 10000000}, 2},
        {"one below the code", {7, 10000000, 10000000, 10000000, 10000000}, 7},
        {"plain middle", {1, 2, 3, 4, 5}, 3},
        {"never measured", {0, 0, 0, 0, 0}, 0},
};

class PickImpedance : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickImpedance, MiddleSamplePassingOverTheCode) {
    const PickCase& c = GetParam();
    EXPECT_EQ(cs35l41_pick_impedance(c.sorted), c.kept) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, PickImpedance, ::testing::ValuesIn(kPickCases));

struct MaximumCase {
    uint32_t raw;
    bool temperature;
    uint32_t units;
};

// Names the case in test listings.
void PrintTo(const MaximumCase& c, std::ostream* os) {
    *os << std::hex << "0x" << c.raw << (c.temperature ? " temperature" : " excursion");
}

const MaximumCase kMaximumCases[] = {
        {0x00190000, true, 10000000},    // 100 C
        {0x000A0000, true, 4000000},     // 40 C
        {0, true, 0},                    //
        {5603, true, 34198},             // 0.341980 C in single precision (double: 34197)
        {0xFFFFFFFF, true, 0xFFFFFFFF},  // far beyond 32 bits of 1/100000 C: saturates
        {0x00080000, false, 100000},     // 1 mm
        {0x00010000, false, 12500},      // 0.125 mm, the card's default
        {0xFFFFFFFF, false, 819200000},  // 8192 mm still fits
};

class MaximumUnits : public ::testing::TestWithParam<MaximumCase> {};

TEST_P(MaximumUnits, RawWordToStoredUnits) {
    const MaximumCase& c = GetParam();
    float real = c.temperature ? cs35l41_temperature_celsius(c.raw) : cs35l41_excursion_mm(c.raw);
    EXPECT_EQ(cs35l41_to_health_units(real), c.units) << std::hex << c.raw;
}

INSTANTIATE_TEST_SUITE_P(Table, MaximumUnits, ::testing::ValuesIn(kMaximumCases));

TEST(HealthUnits, TruncatesTowardZeroAndClampsBelow) {
    EXPECT_EQ(cs35l41_to_health_units(0.0000099f), 0u);
    EXPECT_EQ(cs35l41_to_health_units(1.0f), 100000u);
    EXPECT_EQ(cs35l41_to_health_units(-3.0f), 0u);
}

}  // namespace
