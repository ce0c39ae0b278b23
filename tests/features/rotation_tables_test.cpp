// The rotation tables on their own: the row of each rotation, the CH_BAL word per amplifier for
// both tables and every amplifier count, and the path names.
#include <gtest/gtest.h>

#include <string>

#include "features/rotation.h"

namespace {

// Checks lookups that need no card and no mixer. An angle becomes a row index, then the row, the
// amplifier and the table choice become a CH_BAL word; the path name comes from the angle
// directly. The index for an unknown angle, -22, can be passed straight on to the word lookup,
// which answers 0 for it.
TEST(RotationTables, RotationIndexMapsTheFourRightAngles) {
    struct Case {
        int32_t degrees;
        int index;
    };
    // Rows begin at 270 degrees, not at 0, and angles aren't wrapped: -90 is not taken for 270,
    // nor 360 for 0.
    const Case cases[] = {{270, 0},   {0, 1},     {90, 2},   {180, 3}, {45, -22},
                          {-90, -22}, {360, -22}, {-1, -22}, {1, -22}, {INT32_MIN, -22}};
    for (const Case& c : cases)
        EXPECT_EQ(c.index, cs35l41_rotation_index(c.degrees)) << "rotation " << c.degrees;
}

TEST(RotationTables, FourAmplifiersTakeTheirWordFromTheSelectedTable) {
    const uint32_t on = 0x400000;
    struct Case {
        int32_t degrees;
        bool lr_swap;
        uint32_t words[4];
    };
    // The two tables agree for 270 and 0 degrees, so only the rows for 90 and 180 show that
    // lr_swap picked the right one.
    const Case cases[] = {
            {270, false, {0, 0, 0, 0}},    {0, false, {0, on, on, 0}},
            {90, false, {on, on, on, on}}, {180, false, {on, 0, 0, on}},
            {270, true, {0, 0, 0, 0}},     {0, true, {0, on, on, 0}},
            {90, true, {0, 0, 0, 0}},      {180, true, {0, on, on, 0}},
    };
    for (const Case& c : cases) {
        int index = cs35l41_rotation_index(c.degrees);
        for (uint32_t a = 0; a < 4; a++) {
            EXPECT_EQ(c.words[a], cs35l41_ch_bal_value(4, index, a, c.lr_swap))
                    << "rotation " << c.degrees << " swap " << c.lr_swap << " amp " << a;
        }
    }
}

TEST(RotationTables, FewerThanFourAmplifiersAlwaysGetZero) {
    for (uint32_t amps = 1; amps <= 3; amps++)
        for (int index = 0; index < CS35L41_ROTATION_COUNT; index++)
            for (uint32_t a = 0; a < amps; a++)
                for (bool swap : {false, true})
                    EXPECT_EQ(0u, cs35l41_ch_bal_value(amps, index, a, swap))
                            << amps << " amps, row " << index << ", amp " << a;
}

TEST(RotationTables, OutOfRangeRowOrAmplifierGivesZeroInsteadOfReadingPastTheTable) {
    EXPECT_EQ(0u, cs35l41_ch_bal_value(4, -22, 0, false));
    // Rows run from 0 to 3, so 4 is the first index past the end.
    EXPECT_EQ(0u, cs35l41_ch_bal_value(4, 4, 0, false));
    // Row 2 of the plain table is non-zero for all four amplifiers, so this 0 comes from the check
    // on the amplifier.
    EXPECT_EQ(0u, cs35l41_ch_bal_value(4, 2, 4, false));
}

TEST(RotationTables, PathNamesCarryTheDegrees) {
    char path[CS35L41_ROTATION_PATH_LEN];
    for (int32_t degrees : {0, 90, 180, 270}) {
        cs35l41_rotation_path(degrees, path, sizeof(path));
        EXPECT_EQ("cs35l41-rotation-" + std::to_string(degrees), path);
    }
}

}  // namespace
