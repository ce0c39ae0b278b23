// Rotation on a simulated card: which rotation paths are reset and applied, which CH_BAL words
// each amplifier receives, how the left/right swap is decided, and what is refused.
#include <gtest/gtest.h>

#include <android/log.h>

#include <string>
#include <vector>

#include "calibration/running_firmware_test.h"
#include "controls/controls.h"
#include "core/amp_handle.h"
#include "features/features.h"

namespace {

// Turns a simulated device and reads the outcome from the event trace, the control values,
// g_handle and the log. A typical test starts the firmware, takes a mark, rotates and looks at
// what came after the mark. cs35l41_set_rotation compares the new angle with g_handle.rotation,
// which the fixture updates after the call, so each step depends on the one before. On the way it
// settles g_handle.lr_swap from the audio mode, the force flag and the mixer's ASP mode, and that
// flag selects the table the CH_BAL words come from.
const char kFn[] = "cs35l41_set_rotation";
const char kSwapFn[] = "cs35l41_check_lr_swap_in_waves";
const char kAspMode[] = "KiV Speaker Mixer ASP Mode";

// Tests that run several cases on fresh firmware pair Start with ReleaseRunning in each round, so
// that no state passes from one case to the next.
class RotationTest : public spk::RunningFirmwareTest {
  protected:
    // Rotation enabled on a running firmware, as bring-up leaves it.
    void Start(int amps, sim::AmpType type = sim::AmpType::CS35L41) {
        StartRunning(amps, type);
        g_handle.rotation_enabled = true;
        // No angle equals -1, so the first rotation is not taken for a repeat and has no old path
        // to reset.
        g_handle.rotation = -1;
        g_handle.force_lr_swap = false;
        g_handle.lr_swap = false;
        // Mode 0 is outside a call. A call mode left here would keep the swap off whatever the ASP
        // mode says.
        amp_store(&g_handle.audio_mode, 0);
        // Bring-up has the mixer open by now.
        ASSERT_EQ(0, cs35l41_load_controls(kCard, static_cast<uint32_t>(amps), 7, 8));
        if (type == sim::AmpType::CS35L43) return;  // no DSP controls
        // Neither table contains this word, so a 00000000 read back later proves that a zero was
        // written and not that the control was left alone.
        for (int a = 0; a < amps; a++) ASSERT_EQ(0, card().SetControl(ChBal(a), {"deadbeef"}));
    }

    // Moves to the rotation as the event handler does: the call, then the stored value.
    void Rotate(int32_t degrees) {
        cs35l41_set_rotation(g_handle.adev, g_handle.speaker_number, degrees);
        // Stored even when the call refused the angle; the test with 45 degrees builds on this.
        g_handle.rotation = degrees;
    }

    // Takes an index from 0 to 3 and does not check it.
    static std::string ChBal(int amp) {
        static const char* const names[] = {
                "DSP1 Protection cd CH_BAL", "R DSP1 Protection cd CH_BAL",
                "L2 DSP1 Protection cd CH_BAL", "R2 DSP1 Protection cd CH_BAL"};
        return names[amp];
    }

    std::vector<std::string> ChBalValues(int amps) const {
        std::vector<std::string> out;
        for (int a = 0; a < amps; a++) out.push_back(CtlText(ChBal(a)));
        return out;
    }

    // Route changes and CH_BAL writes since the index, in order.
    std::vector<std::string> Effects(size_t since) const {
        std::vector<std::string> out;
        // Other events, such as lookups and writes to other controls, are left out, so that tests
        // can compare the whole list, order included.
        for (const sim::trace::Event& e : sim::trace::Snapshot(since)) {
            if (e.ev == "route.apply") out.push_back("apply " + e.Str("path"));
            if (e.ev == "route.reset") out.push_back("reset " + e.Str("path"));
            if (e.ev == "ctl.set" && e.Str("name").find("CH_BAL") != std::string::npos)
                out.push_back(e.Str("name") + "=" + e.Str("value"));
        }
        return out;
    }

    // Counts lookups of the control and not reads of its value, so 0 means the swap decision did
    // not get as far as asking the mixer for it.
    int AspModeLookups(size_t since) const {
        int n = 0;
        for (const sim::trace::Event& e : EventsSince("ctl.lookup", since))
            if (e.Str("name") == kAspMode) n++;
        return n;
    }
};

TEST_F(RotationTest, TheFirstRotationResetsNoPath) {
    Start(2);
    size_t mark = Mark();
    Rotate(0);
    // With two amplifiers the words are zero, yet they are still written, and before the new path
    // is applied.
    const std::vector<std::string> expected = {"DSP1 Protection cd CH_BAL=00000000",
                                               "R DSP1 Protection cd CH_BAL=00000000",
                                               "apply cs35l41-rotation-0"};
    EXPECT_EQ(expected, Effects(mark));
}

TEST_F(RotationTest, TheSameRotationTwiceTouchesNothing) {
    Start(4);
    Rotate(90);
    size_t mark = Mark();
    size_t log_mark = LogMark();
    Rotate(90);
    EXPECT_TRUE(Effects(mark).empty());
    // This is the entire log under the tag, so the call ended at the comparison of the old and the
    // new angle.
    EXPECT_EQ(std::vector<std::string>{"90 == 90"}, LogMessages("audio_hw_35l41", log_mark));
    EXPECT_EQ(1, CountLog("90 == 90", ANDROID_LOG_DEBUG, "audio_hw_35l41", log_mark));
}

TEST_F(RotationTest, NinetyAfterZeroOnFourAmplifiersBalancesEveryChannel) {
    Start(4);
    Rotate(0);
    size_t mark = Mark();
    size_t log_mark = LogMark();
    Rotate(90);
    // The order matters here: the old path is reset first, then each amplifier gets its word, and
    // the new path is applied last.
    const std::vector<std::string> expected = {"reset cs35l41-rotation-0",
                                               "DSP1 Protection cd CH_BAL=00400000",
                                               "R DSP1 Protection cd CH_BAL=00400000",
                                               "L2 DSP1 Protection cd CH_BAL=00400000",
                                               "R2 DSP1 Protection cd CH_BAL=00400000",
                                               "apply cs35l41-rotation-90"};
    EXPECT_EQ(expected, Effects(mark));
    std::vector<std::string> applied;
    for (const std::string& m : LogMessages("audio_hw_35l41", log_mark))
        if (m.rfind("apply ch_bal", 0) == 0) applied.push_back(m);
    // The first index, 2, is the row for 90 degrees. The log prints 4000 where the control reads
    // back 00400000, so the two texts can't be compared directly.
    const std::vector<std::string> lines = {
            "apply ch_bal value[2][0] = 4000", "apply ch_bal value[2][1] = 4000",
            "apply ch_bal value[2][2] = 4000", "apply ch_bal value[2][3] = 4000"};
    EXPECT_EQ(lines, applied);
    EXPECT_EQ(1, CountLog(std::string(kSwapFn) + ": value = 0", ANDROID_LOG_DEBUG, "", log_mark));
}

TEST_F(RotationTest, EachRotationOnFourAmplifiersWritesItsRowOfTheSelectedTable) {
    struct Case {
        int32_t degrees;
        int asp_mode;
        std::vector<std::string> words;
    };
    const std::string on = "00400000", off = "00000000";
    // Modes 0 and 1 give the same words for 270 and 0 degrees. Modes 2 and 255 are therefore tried
    // with 90 or 180, where the tables differ.
    const Case cases[] = {
            {270, 0, {off, off, off, off}},
            {0, 0, {off, on, on, off}},
            {90, 0, {on, on, on, on}},
            {180, 0, {on, off, off, on}},
            {270, 1, {off, off, off, off}},
            {0, 1, {off, on, on, off}},
            {90, 1, {off, off, off, off}},
            {180, 1, {off, on, on, off}},
            // Only 1 means swapped: any other mode the mixer holds selects the plain table.
            {90, 2, {on, on, on, on}},
            {180, 2, {on, off, off, on}},
            {90, 255, {on, on, on, on}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.degrees) + " with ASP mode " + std::to_string(c.asp_mode));
        // Puts the stored rotation back to -1, so that no case is skipped as a repeat or resets a
        // path left by the case before.
        Start(4);
        ASSERT_EQ(0, card().SetControl(kAspMode, {std::to_string(c.asp_mode)}));
        Rotate(c.degrees);
        EXPECT_EQ(c.asp_mode == 1, g_handle.lr_swap);
        EXPECT_EQ(c.words, ChBalValues(4));
        ReleaseRunning();
    }
}

TEST_F(RotationTest, TwoAmplifiersGetZerosForEveryRotationAndNoBalanceLines) {
    Start(2);
    // Mode 1 selects the swapped table, which makes no difference to the words of two amplifiers.
    ASSERT_EQ(0, card().SetControl(kAspMode, {"1"}));
    size_t log_mark = LogMark();
    // The angle whose path is in force, or -1 before the first step, when there is nothing to
    // reset.
    int32_t previous = -1;
    // 270 has the table's index 0: leaving it must still reset its path.
    for (int32_t degrees : {0, 90, 180, 270, 0}) {
        size_t mark = Mark();
        Rotate(degrees);
        EXPECT_EQ((std::vector<std::string>{"00000000", "00000000"}), ChBalValues(2));
        std::vector<std::string> effects = Effects(mark);
        ASSERT_FALSE(effects.empty());
        if (previous >= 0) {
            EXPECT_EQ("reset cs35l41-rotation-" + std::to_string(previous), effects.front());
        }
        previous = degrees;
        EXPECT_EQ("apply cs35l41-rotation-" + std::to_string(degrees), effects.back());
        // Puts the marker back, so that the zeros seen in the next round must come from that
        // round's writes.
        for (int a = 0; a < 2; a++) ASSERT_EQ(0, card().SetControl(ChBal(a), {"deadbeef"}));
    }
    // Searching with rfind from position 0 matches at the start of the message only, so a result
    // of 0 would mean a balance line was logged.
    for (const std::string& m : LogMessages("audio_hw_35l41", log_mark))
        EXPECT_NE(0u, m.rfind("apply ch_bal", 0)) << m;
}

TEST_F(RotationTest, AnInvalidRotationResetsTheOldPathAndAppliesNothing) {
    Start(4);
    Rotate(90);
    size_t mark = Mark();
    size_t log_mark = LogMark();
    Rotate(45);
    // The old path is reset before the new angle is looked up. After 45 degrees no rotation path
    // is applied, and the CH_BAL words stay as 90 degrees left them.
    EXPECT_EQ(std::vector<std::string>{"reset cs35l41-rotation-90"}, Effects(mark));
    EXPECT_EQ(1, CountLog(std::string(kFn) + ": invalid rotation value 45", ANDROID_LOG_ERROR,
                          "audio_hw_35l41", log_mark));
    // The handler still stored 45: the next valid rotation has no old path to reset.
    mark = Mark();
    Rotate(180);
    std::vector<std::string> effects = Effects(mark);
    ASSERT_FALSE(effects.empty());
    // The first effect is a write and not a reset, because the stored 45 has no path.
    EXPECT_EQ("DSP1 Protection cd CH_BAL=00400000", effects.front());
    EXPECT_EQ("apply cs35l41-rotation-180", effects.back());
}

TEST_F(RotationTest, ForceLrSwapIgnoresTheAspModeWithoutReadingIt) {
    Start(4);
    // The old flag and the ASP mode both speak for a swap here, so the false found afterwards can
    // only come from the force flag.
    g_handle.force_lr_swap = true;
    g_handle.lr_swap = true;
    ASSERT_EQ(0, card().SetControl(kAspMode, {"1"}));
    size_t mark = Mark();
    size_t log_mark = LogMark();
    Rotate(180);
    EXPECT_FALSE(g_handle.lr_swap);
    EXPECT_EQ(0, AspModeLookups(mark));
    EXPECT_EQ(1, CountLog(std::string(kSwapFn) + ": force lr swap is enabled", ANDROID_LOG_DEBUG,
                          "audio_hw_35l41", log_mark));
    // The plain table's row for 180 degrees; the swapped table would give the opposite word for
    // each amplifier.
    EXPECT_EQ((std::vector<std::string>{"00400000", "00000000", "00000000", "00400000"}),
              ChBalValues(4));
}

TEST_F(RotationTest, WithoutAMixerTheSwapIsKeptForcedOrNot) {
    for (bool force : {false, true}) {
        SCOPED_TRACE(force);
        Start(4);
        // Gives the later rotation an old path to reset, which shows that the path changes still
        // happen when the swap can't be decided.
        Rotate(0);
        g_handle.force_lr_swap = force;
        g_handle.lr_swap = true;
        // Mode 0 would clear the swap if it were read, so a swap that stays true shows that it was
        // not.
        ASSERT_EQ(0, card().SetControl(kAspMode, {"0"}));
        // A failed lookup leaves the mixer closed until the next load opens it again.
        cs35l41_release_controls_and_mixer();
        size_t mark = Mark();
        size_t log_mark = LogMark();
        Rotate(90);
        EXPECT_TRUE(g_handle.lr_swap);
        EXPECT_EQ(0, AspModeLookups(mark));
        EXPECT_EQ(1, CountLog(std::string(kSwapFn) + ": kiv audio route is NULL", ANDROID_LOG_ERROR,
                              "audio_hw_35l41", log_mark));
        // The missing mixer is noticed before the force flag is looked at, so even with force set
        // this line is not logged and the swap is not cleared.
        EXPECT_EQ(0, CountLog(std::string(kSwapFn) + ": force lr swap is enabled",
                              ANDROID_LOG_DEBUG, "audio_hw_35l41", log_mark));
        // The swapped table's row for 90 degrees: all zeros.
        EXPECT_EQ((std::vector<std::string>(4, "00000000")), ChBalValues(4));
        const std::vector<std::string> effects = Effects(mark);
        ASSERT_FALSE(effects.empty());
        EXPECT_EQ("reset cs35l41-rotation-0", effects.front());
        EXPECT_EQ("apply cs35l41-rotation-90", effects.back());
        ReleaseRunning();
    }
}

TEST_F(RotationTest, ACallNeverSwaps) {
    for (int32_t mode : {AUDIO_MODE_IN_CALL, AUDIO_MODE_IN_COMMUNICATION}) {
        SCOPED_TRACE(mode);
        Start(4);
        // Outside a call, mode 1 would swap the channels.
        ASSERT_EQ(0, card().SetControl(kAspMode, {"1"}));
        amp_store(&g_handle.audio_mode, mode);
        size_t log_mark = LogMark();
        Rotate(90);
        EXPECT_FALSE(g_handle.lr_swap);
        // The value is read and logged as 1 all the same; the call mode overrules it afterwards.
        EXPECT_EQ(1,
                  CountLog(std::string(kSwapFn) + ": value = 1", ANDROID_LOG_DEBUG, "", log_mark));
        // At 90 degrees the tables are opposites, all on against all zeros, so these words confirm
        // that the plain one was used.
        EXPECT_EQ((std::vector<std::string>(4, "00400000")), ChBalValues(4));
        ReleaseRunning();
    }
}

TEST_F(RotationTest, AMissingAspModeControlKeepsTheLastSwap) {
    Start(4);
    ASSERT_EQ(0, card().RemoveControl(kAspMode));
    // A mixer opened before the removal still lists the control (its reads then fail); the next
    // mixer opened no longer has it.
    cs35l41_release_controls_and_mixer();
    ASSERT_EQ(0, cs35l41_load_controls(kCard, 4, 7, 8));
    // Start leaves this false, so true has to be set by hand for a kept value to be told from a
    // fresh decision.
    g_handle.lr_swap = true;
    size_t log_mark = LogMark();
    Rotate(90);
    EXPECT_TRUE(g_handle.lr_swap);
    EXPECT_EQ((std::vector<std::string>(4, "00000000")), ChBalValues(4));
    // The value line is logged once the mode has been read. Its absence shows that the decision
    // stopped at the lookup.
    for (const std::string& m : LogMessages("audio_hw_35l41", log_mark))
        EXPECT_EQ(std::string::npos, m.find("value =")) << m;
}

TEST_F(RotationTest, NothingHappensWhereRotationDoesNotApply) {
    struct Case {
        const char* what;
        sim::AmpType type;
        bool enabled;
        bool firmware;
        bool route;
        // The complete log expected under the tag; an empty list means that the call returns
        // silently.
        std::vector<std::string> log;
    };
    // Each case breaks one condition and leaves the other three as they are for a working
    // rotation, so the cause of the refusal is clear.
    const Case cases[] = {
            {"CS35L43", sim::AmpType::CS35L43, true, true, true, {}},
            {"feature off", sim::AmpType::CS35L41, false, true, true, {}},
            {"firmware not loaded",
             sim::AmpType::CS35L41,
             true,
             false,
             true,
             {"firmware not loaded"}},
            {"no route",
             sim::AmpType::CS35L41,
             true,
             true,
             false,
             {std::string(kFn) + ": kiv audio route is NULL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(4, c.type);
        g_handle.rotation_enabled = c.enabled;
        amp_store(&g_handle.firmware_loaded, c.firmware);
        host().SetRouteAvailable(c.route);
        size_t mark = Mark();
        size_t log_mark = LogMark();
        Rotate(90);
        EXPECT_TRUE(Effects(mark).empty());
        // The refusal comes before the swap decision, so the mixer is not asked for the ASP mode
        // either.
        EXPECT_EQ(0, AspModeLookups(mark));
        EXPECT_EQ(c.log, LogMessages("audio_hw_35l41", log_mark));
        ReleaseRunning();
    }
}

TEST_F(RotationTest, FailuresAreLoggedAndTheRestGoesOn) {
    Start(4);
    Rotate(0);
    // Error 5 on the second amplifier's control comes back as -5 in the log line below.
    card().SetFail(ChBal(1), sim::Card::Op::Write, 5);
    // The results set for the two paths are positive, so any non-zero value, and not just a
    // negative one, has to count as a failure.
    host().SetRouteFail("cs35l41-rotation-0", 3);
    host().SetRouteFail("cs35l41-rotation-90", 4);
    size_t log_mark = LogMark();
    Rotate(90);
    EXPECT_EQ(1, CountLog(std::string(kFn) + ", failed to reset cs35l41-rotation-0 path",
                          ANDROID_LOG_ERROR, "audio_hw_35l41", log_mark));
    EXPECT_EQ(1, CountLog(std::string(kFn) + ": ret: -5, failed to set value 4000(hex) to CH_BAL",
                          ANDROID_LOG_ERROR, "audio_hw_35l41", log_mark));
    EXPECT_EQ(1, CountLog(std::string(kFn) + ", failed to apply cs35l41-rotation-90 path",
                          ANDROID_LOG_ERROR, "audio_hw_35l41", log_mark));
    // The fourth amplifier comes after the failing one, so its word shows that the loop went on.
    EXPECT_EQ("00400000", CtlText(ChBal(3)));
}

TEST_F(RotationTest, AChBalThatCannotBeLoadedStopsBeforeAnyPathChange) {
    Start(4);
    Rotate(0);
    retry_mixer_count = 0;
    cs35l41_release_controls_and_mixer();
    // Removed before the mixer is opened again, so that the lookup does not find it.
    ASSERT_EQ(0, card().RemoveControl(ChBal(2)));
    ASSERT_EQ(0, cs35l41_load_controls(kCard, 4, 7, 8));
    size_t mark = Mark();
    size_t log_mark = LogMark();
    Rotate(90);
    EXPECT_EQ(1, CountLog("Failed to get CH_BAL mixer contorls", ANDROID_LOG_ERROR,
                          "audio_hw_35l41", log_mark));
    // The CH_BAL controls are loaded before the old path is reset. One that is missing therefore
    // leaves the path for 0 degrees in force and the other amplifiers' words unwritten.
    EXPECT_TRUE(Effects(mark).empty());
}

}  // namespace
