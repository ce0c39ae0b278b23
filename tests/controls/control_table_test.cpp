// The control table over the simulated card: lazy lookup, the bounded retry, release and the
// reading of DSP words.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controls/controls.h"
#include "controls/table_checks.h"
#include "core/amp_handle.h"
#include "support/module_test.h"

namespace {

// Drives the control table against a simulated card and judges it by three records: returned
// values, the card's event trace and the log. A test first builds the rig with Use, then fills a
// range of entries with Load, and only then reads or writes through the table, since an entry that
// was not loaded gives an error. Marks taken in the trace or log limit a check to what happened
// after them. The table, the mixer in g_handle and retry_mixer_count are shared state of the
// module, so the fixture releases the table and mixer after each test.
constexpr int kDebug = 3;
constexpr int kWarn = 5;
constexpr int kError = 6;

class ControlTable : public spk::ModuleTest {
  protected:
    // The table is used without init here: only the fields it reads are set.
    void Use(int amps, uint32_t amp_type) {
        // The rig and g_handle must agree on the amplifier type and count: the rig decides which
        // controls exist, while g_handle decides which names the module composes and how many
        // amplifiers it accepts.
        MakeRig({.amps = amps,
                 .type = amp_type == AMP_TYPE_CS35L43 ? sim::AmpType::CS35L43
                                                      : sim::AmpType::CS35L41,
                 .firmware_booted = true});
        g_handle.speaker_number = static_cast<uint32_t>(amps);
        g_handle.amp_type = amp_type;
    }
    // Releases the handles and closes the mixer before the base class takes its part down, so that
    // neither is still held at that point.
    void TearDown() override {
        cs35l41_release_controls_and_mixer();
        spk::ModuleTest::TearDown();
    }

    // The range is half open: end is one past the last index, so a single control is loaded with
    // (index, index + 1).
    int Load(uint32_t first, uint32_t end) {
        return cs35l41_load_controls(kCard, g_handle.speaker_number, first, end);
    }
    // Returns names in the order of the trace, so comparing the whole vector also checks the order
    // of amplifiers and that no extra lookup took place.
    std::vector<std::string> LookedUp(size_t from) const {
        std::vector<std::string> names;
        for (const sim::trace::Event& e : EventsSince("ctl.lookup", from)) {
            names.push_back(e.Str("name"));
        }
        return names;
    }
};

TEST_F(ControlTable, SecondLoadOfARangeMakesNoLookup) {
    Use(2, AMP_TYPE_CS35L41);
    size_t trace = Mark();
    ASSERT_EQ(Load(CTL_PCM_SOURCE, CTL_PCM_SOURCE + 1), 0);
    EXPECT_EQ(LookedUp(trace), (std::vector<std::string>{"PCM Source", "R PCM Source"}));
    EXPECT_EQ(log().CountOf("control name = [R PCM Source]", kDebug), 1);

    trace = Mark();
    // The log is marked as well, because a repeated load of a filled range must be silent: no
    // lookup, no second open and no new message.
    size_t log_mark = log().Count();
    ASSERT_EQ(Load(CTL_PCM_SOURCE, CTL_PCM_SOURCE + 1), 0);
    EXPECT_TRUE(LookedUp(trace).empty());
    EXPECT_TRUE(EventsSince("mixer.open", trace).empty());
    EXPECT_EQ(log().Count(), log_mark);
}

// With first equal to end there is nothing to look up, yet the mixer is still opened, so an empty
// range serves to open it without filling an entry.
TEST_F(ControlTable, EmptyRangeOpensTheMixerOnly) {
    Use(2, AMP_TYPE_CS35L41);
    size_t trace = Mark();
    EXPECT_EQ(Load(CTL_CH_BAL, CTL_CH_BAL), 0);
    EXPECT_EQ(EventsSince("mixer.open", trace).size(), 1u);
    EXPECT_TRUE(LookedUp(trace).empty());
    EXPECT_FALSE(core_test::AnyControlEntryLoaded());
}

TEST_F(ControlTable, RefusesTooManySpeakersAndAMissingMixer) {
    Use(2, AMP_TYPE_CS35L41);
    // The count of opens is taken first to show that the speaker limit is checked before the card
    // is touched.
    uint64_t opens = card().mixer_opens();
    EXPECT_EQ(cs35l41_load_controls(kCard, 5, 0, 1), -22);
    EXPECT_EQ(log().CountOf("cs35l41_load_controls: speaker number: 5 is over limit", kError), 1);
    EXPECT_EQ(card().mixer_opens(), opens);

    // One open is made to fail. The load then reports -22, and the next load opens the mixer anew
    // and succeeds, so a failed open leaves no lasting state behind.
    card().SetMixerOpenFail(1);
    EXPECT_EQ(Load(0, 1), -22);
    EXPECT_EQ(log().CountOf("cs35l41_load_controls: g_handle.mixer is NULL", kError), 1);
    EXPECT_EQ(Load(CTL_PCM_SOURCE, CTL_PCM_SOURCE + 1), 0);
}

// The CS35L43 has no DSP controls: their entries hold null handles, its own controls are found.
TEST_F(ControlTable, Cs35l43LoadsOnlyItsOwnControls) {
    Use(4, AMP_TYPE_CS35L43);
    size_t trace = Mark();
    ASSERT_EQ(Load(CTL_MAIN_AMP_ENABLE_SWITCH, CTL_CSPL_COMMAND + 1), 0);
    std::vector<std::string> names = LookedUp(trace);
    EXPECT_EQ(names.size(), 16u);  // indices 5 to 8 on four amplifiers
    // The search is for DSP1 and not DSP, because "DSP Booted" at index 6 is one of the
    // amplifier's own controls and is rightly looked up.
    for (const std::string& name : names) EXPECT_EQ(name.find("DSP1"), std::string::npos) << name;
    for (uint32_t i = CTL_MAIN_AMP_ENABLE_SWITCH; i <= CTL_CSPL_COMMAND; i++) {
        // A loaded entry means that its array of handles exists, not that the handles are usable:
        // the DSP entries count as loaded here although their handles are null.
        EXPECT_TRUE(cs35l41_controls_entry_loaded(i)) << i;
    }
    // Only the sign matters: a null handle would give -EINVAL, so a result of zero or more proves
    // that the fourth amplifier's control was found.
    EXPECT_EQ(cs35l41_ctl_get_value(CTL_PCM_SOURCE, 3, 0) >= 0, true);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_RTLOG_STATE, 3), static_cast<uint32_t>(-22));
    EXPECT_EQ(log().CountOf("cs35l41_get_mixer_array_value: NULL pointer, ctl_index: 12, "
                            "amp_index: 3",
                            kError),
              1);
}

TEST_F(ControlTable, FourAmpBypassNamesAreCutAtTheStart) {
    Use(4, AMP_TYPE_CS35L41);
    size_t trace = Mark();
    ASSERT_EQ(Load(CTL_ENABLE_FULL_US_BYPASS, CTL_ENABLE_FULL_US_BYPASS + 1), 0);
    EXPECT_EQ(LookedUp(trace), (std::vector<std::string>{
                                       "DSP1 Protection 400a4 ENABLE_FULL_US_BYPASS",
                                       "R DSP1 Protection 400a4 ABLE_FULL_US_BYPASS",
                                       "L2 DSP1 Protection 400a4 BLE_FULL_US_BYPASS",
                                       "R2 DSP1 Protection 400a4 BLE_FULL_US_BYPASS",
                               }));
    for (const sim::trace::Event& e : EventsSince("ctl.lookup", trace)) {
        // The cut names must also exist on the card. A name cut differently by the module would be
        // looked up without success.
        EXPECT_EQ(e.Int("found"), 1) << e.Str("name");
    }
}

// A missing control on a fresh process: three retries, each emptying the table and closing the
// mixer; after them the handle stays null and loading goes on.
TEST_F(ControlTable, RetriesThreeTimesInTheLifeOfTheProcess) {
    Use(2, AMP_TYPE_CS35L41);
    ASSERT_EQ(card().RemoveControl("R DSP1 Protection cd CH_BAL"), 0);
    // Fills an unrelated entry first, so that the loop can show a failed lookup emptying the whole
    // table and not just the range being loaded. It also leaves the mixer open for the first
    // attempt.
    ASSERT_EQ(Load(CTL_PCM_SOURCE, CTL_PCM_SOURCE + 1), 0);
    ASSERT_TRUE(cs35l41_controls_entry_loaded(CTL_PCM_SOURCE));

    const size_t first_attempt = Mark();
    // The message carries the count before it is raised: attempts 0, 1 and 2 log those numbers and
    // leave 1, 2 and 3 behind. This holds only if retry_mixer_count is 0 when the test starts.
    for (int attempt = 0; attempt < 3; attempt++) {
        SCOPED_TRACE(attempt);
        size_t trace = Mark();
        size_t mark = log().Count();
        EXPECT_EQ(Load(CTL_CH_BAL, CTL_CH_BAL + 1), -22);
        EXPECT_EQ(log().CountSince(mark,
                                   "cs35l41_load_controls: Failed to get ctl from R DSP1 "
                                   "Protection cd CH_BAL, retry_mixer_count:" +
                                           std::to_string(attempt),
                                   kWarn),
                  1);
        EXPECT_EQ(retry_mixer_count, attempt + 1);
        // The whole table went, PCM Source included, and the mixer was closed.
        EXPECT_EQ(log().CountSince(mark,
                                   "cs35l41_release_controls_memory: free memory for name: "
                                   "PCM Source, index: 7",
                                   kDebug),
                  attempt == 0 ? 1 : 0);
        // Amplifier 0 has its CH_BAL control, but the handle already found for it is dropped too.
        // PCM Source is freed on attempt 0 only, since nothing loads it again.
        EXPECT_FALSE(core_test::AnyControlEntryLoaded());
        EXPECT_EQ(EventsSince("mixer.close", trace).size(), 1u);
        EXPECT_EQ(g_handle.mixer, nullptr);
    }
    size_t mark = log().Count();
    // With the count at 3 the same missing control is still logged, but the load returns 0, keeps
    // the entry and does not raise the count further.
    EXPECT_EQ(Load(CTL_CH_BAL, CTL_CH_BAL + 1), 0);
    EXPECT_EQ(log().CountSince(mark,
                               "cs35l41_load_controls: Failed to get ctl from R DSP1 "
                               "Protection cd CH_BAL, retry_mixer_count:3",
                               kWarn),
              1);
    EXPECT_EQ(retry_mixer_count, 3);
    EXPECT_TRUE(cs35l41_controls_entry_loaded(CTL_CH_BAL));
    // The entry is now half filled: amplifier 0 reads through its handle, while amplifier 1 has a
    // null one and gives -22.
    EXPECT_NE(cs35l41_get_mixer_array_value(CTL_CH_BAL, 0), static_cast<uint32_t>(-22));
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_CH_BAL, 1), static_cast<uint32_t>(-22));

    // Each failed attempt pauses 100 ms after closing its mixer, so that the next attempt's fresh
    // mixer can see what the firmware created meanwhile: the trace's own times show the pause.
    double closed_at = -1;
    int pauses = 0;
    for (const sim::trace::Event& e : sim::trace::Snapshot(first_attempt)) {
        if (e.ev == "mixer.close") closed_at = e.t_ms;
        if (e.ev != "mixer.open" || closed_at < 0) continue;
        EXPECT_GE(e.t_ms - closed_at, 100.0) << "pause " << pauses;
        // Clearing the time pairs each close with one open, so a later open without a new close
        // would not be measured.
        closed_at = -1;
        pauses++;
    }
    EXPECT_EQ(pauses, 3);
}

// A control that appears only after some mixer opens is found by the retry's fresh mixer.
TEST_F(ControlTable, RetryFindsALateControl) {
    Use(2, AMP_TYPE_CS35L41);
    // The control is absent for one mixer open. The first load therefore fails, closes the mixer
    // and uses up one retry; the second load opens a fresh mixer and finds it.
    card().SetLate("R DSP Booted", 1);
    EXPECT_EQ(Load(CTL_DSP_BOOTED, CTL_DSP_BOOTED + 1), -22);
    EXPECT_EQ(Load(CTL_DSP_BOOTED, CTL_DSP_BOOTED + 1), 0);
    EXPECT_EQ(retry_mixer_count, 1);
    EXPECT_EQ(cs35l41_ctl_get_value(CTL_DSP_BOOTED, 1, 0), 1);
}

// The value is given to the card as hex text, in byte order: 0000012c is the bytes 00 00 01 2c,
// which read as 0x12c, or 300.
struct WordCase {
    const char* name;
    std::vector<std::string> value;
    uint32_t expected;
};

// DSP words are big-endian; a switch reads through a destination of its own element type.
TEST_F(ControlTable, ReadsBigEndianWords) {
    Use(2, AMP_TYPE_CS35L41);
    const WordCase cases[] = {
            {"DSP1 Protection cd CAL_R", {"0000012c"}, 300},
            {"R DSP1 Protection cd CAL_R", {"12345678"}, 0x12345678},
            {"DSP1 Protection cd CAL_STATUS", {"ffffffff"}, 0xFFFFFFFF},
    };
    for (const WordCase& c : cases) ASSERT_EQ(card().SetControl(c.name, c.value), 0) << c.name;
    ASSERT_EQ(card().SetControl("Main AMP Enable Switch", {"1"}), 0);
    ASSERT_EQ(card().SetControl("R Main AMP Enable Switch", {"0"}), 0);
    // Loads indices 0 to 5 in one call, so the DSP words and the switch are read from the same
    // table.
    ASSERT_EQ(Load(CTL_CAL_R, CTL_MAIN_AMP_ENABLE_SWITCH + 1), 0);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_CAL_R, 0), 300u);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_CAL_R, 1), 0x12345678u);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_CAL_STATUS, 0), 0xFFFFFFFFu);
    // The switch supplies a single byte, 01, which becomes the first byte of the big-endian word
    // 01 00 00 00. Callers can test such a word for zero but must not compare it with 1.
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_MAIN_AMP_ENABLE_SWITCH, 0), 0x01000000u);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_MAIN_AMP_ENABLE_SWITCH, 1), 0u);
}

// A control of a single byte yields that byte in the most significant position.
TEST_F(ControlTable, OneByteControlIsTheTopByte) {
    Use(1, AMP_TYPE_CS35L41);
    const std::string name = "DSP1 Protection cd CH_BAL";
    // The control is replaced by one of a single byte before Load, because the handle is looked up
    // there and must refer to the new control.
    ASSERT_EQ(card().RemoveControl(name), 0);
    ASSERT_EQ(card().AddControl(name, sim::CtlType::Bytes, 1), 0);
    ASSERT_EQ(card().SetControl(name, {"ab"}), 0);
    ASSERT_EQ(Load(CTL_CH_BAL, CTL_CH_BAL + 1), 0);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_CH_BAL, 0), 0xAB000000u);
}

// The word reader returns its error in the same unsigned type as its data, so -22 appears as
// 0xFFFFFFEA. The index checks come before the handle check, and the two log different messages,
// which is how the cases are told apart here.
TEST_F(ControlTable, BadIndicesAndMissingHandlesGiveMinus22) {
    Use(2, AMP_TYPE_CS35L41);
    const uint32_t kMinus22 = static_cast<uint32_t>(-22);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_CAL_R, 4), kMinus22);
    EXPECT_EQ(log().CountOf("cs35l41_get_mixer_array_value: out-of-bound index, ctl_index: 0, "
                            "amp_index: 4",
                            kError),
              1);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_CAL_R, 2), kMinus22);  // only two amplifiers
    EXPECT_EQ(log().CountOf("cs35l41_get_mixer_array_value: out-of-bound index, ctl_index: 0, "
                            "amp_index: 2",
                            kError),
              1);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_CAL_R, 0), kMinus22);  // not loaded
    EXPECT_EQ(log().CountOf("cs35l41_get_mixer_array_value: NULL pointer, ctl_index: 0, "
                            "amp_index: 0",
                            kError),
              1);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CONTROL_COUNT, 0), kMinus22);
    // These accessors return a signed int, so a handle that was not loaded shows up as a plain
    // negative error.
    EXPECT_EQ(cs35l41_ctl_get_value(CTL_PCM_SOURCE, 0, 0), -EINVAL);
    EXPECT_EQ(cs35l41_ctl_set_value(CTL_PCM_SOURCE, 0, 0, 1), -EINVAL);
}

TEST_F(ControlTable, ReadErrorGivesZeroAndNamesTheControl) {
    Use(2, AMP_TYPE_CS35L41);
    const std::string name = "R DSP1 Protection cd CSPL_STATE";
    ASSERT_EQ(card().SetControl(name, {"00000005"}), 0);
    ASSERT_EQ(Load(CTL_CSPL_STATE, CTL_CSPL_STATE + 1), 0);
    // EIO is 5, hence "ret: -5" in the log. Unlike a missing handle, a failed read gives 0, so the
    // returned word alone does not distinguish it from a control that holds zero.
    card().SetFail(name, sim::Card::Op::Read, EIO);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_CSPL_STATE, 1), 0u);
    EXPECT_EQ(log().CountOf("cs35l41_get_mixer_array_value: ret: -5, count: 4, failed to get a "
                            "value 0(hex) from " +
                                    name,
                            kError),
              1);
    card().SetFail(name, sim::Card::Op::Read, 0);
    // The same handle works again once the fault is lifted: a read error neither drops the entry
    // nor calls for a new load.
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_CSPL_STATE, 1), 5u);
}

TEST_F(ControlTable, AccessorsReachTheCard) {
    Use(2, AMP_TYPE_CS35L41);
    ASSERT_EQ(Load(CTL_PCM_SOURCE, CTL_HIBERNATE_FORCE_WAKE + 1), 0);
    EXPECT_EQ(cs35l41_ctl_set_value(CTL_HIBERNATE_FORCE_WAKE, 1, 0, 1), 0);
    EXPECT_EQ(card().GetControl("R Hibernate Force Wake")->ToString(), "1");
    EXPECT_EQ(cs35l41_ctl_get_value(CTL_HIBERNATE_FORCE_WAKE, 1, 0), 1);
    char name[CS35L41_CTL_NAME_LEN];
    cs35l41_ctl_get_name(CTL_PCM_SOURCE, 1, name, sizeof(name));
    EXPECT_STREQ(name, "R PCM Source");
    // CAL_R is outside the loaded range. The buffer still holds "R PCM Source" from the call
    // above, so the empty result shows that the accessor writes to it even without a handle.
    cs35l41_ctl_get_name(CTL_CAL_R, 1, name, sizeof(name));
    EXPECT_STREQ(name, "");
    int value = -1;
    EXPECT_EQ(cs35l41_mixer_get_value_by_name("R Hibernate Force Wake", 0, &value), 0);
    EXPECT_EQ(value, 1);
    // Lookup by name goes to the open mixer and does not need a table entry; an unknown name gives
    // -ENOENT, and a closed mixer gives -ENODEV at the end of this test.
    EXPECT_EQ(cs35l41_mixer_get_value_by_name("No Such Control", 0, &value), -ENOENT);

    // Array reads are bounded by both the control's size and the caller's.
    ASSERT_EQ(card().SetControl("R DSP1 Protection cd CAL_R", {"0000012c"}), 0);
    ASSERT_EQ(Load(CTL_CAL_R, CTL_CAL_R + 1), 0);
    // The 0xee filler shows how far the read wrote: the control has 4 bytes, so the last four of
    // the buffer must keep their filler.
    unsigned char bytes[8] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
    unsigned int count = 0;
    EXPECT_EQ(cs35l41_ctl_get_array(CTL_CAL_R, 1, bytes, sizeof(bytes), &count), 0);
    EXPECT_EQ(count, 4u);
    const unsigned char expected[8] = {0x00, 0x00, 0x01, 0x2c, 0xee, 0xee, 0xee, 0xee};
    EXPECT_EQ(0, memcmp(bytes, expected, sizeof(bytes)));
    // Here the caller's limit is the smaller one, so 2 bytes are read and count reports 2, not the
    // control's size of 4.
    EXPECT_EQ(cs35l41_ctl_get_array(CTL_CAL_R, 1, bytes, 2, &count), 0);
    EXPECT_EQ(count, 2u);
    // CH_BAL was not loaded. The count was 2 from the previous call, so 0 shows that it is reset
    // on failure.
    EXPECT_EQ(cs35l41_ctl_get_array(CTL_CH_BAL, 1, bytes, sizeof(bytes), &count), -EINVAL);
    EXPECT_EQ(count, 0u);
    cs35l41_release_controls_and_mixer();
    EXPECT_EQ(cs35l41_mixer_get_value_by_name("R Hibernate Force Wake", 0, &value), -ENODEV);
}

}  // namespace

// A lookup by name tells a missing mixer or control apart from a read that fails, whatever the
// read's error code is.
TEST_F(ControlTable, LookupByNameSeparatesAbsenceFromAFailedRead) {
    Use(2, AMP_TYPE_CS35L41);
    const char kAspMode[] = "KiV Speaker Mixer ASP Mode";
    // The 7 is a marker: when the result is false, the caller's value must stay as it was.
    int value = 7;
    EXPECT_FALSE(cs35l41_mixer_is_open());
    EXPECT_FALSE(cs35l41_mixer_find_value(kAspMode, 0, &value));
    EXPECT_EQ(value, 7);

    ASSERT_EQ(Load(CTL_PCM_SOURCE, CTL_PCM_SOURCE + 1), 0);
    EXPECT_TRUE(cs35l41_mixer_is_open());
    ASSERT_EQ(card().SetControl(kAspMode, {"1"}), 0);
    EXPECT_TRUE(cs35l41_mixer_find_value(kAspMode, 0, &value));
    EXPECT_EQ(value, 1);
    value = 7;
    EXPECT_FALSE(cs35l41_mixer_find_value("No Such Control", 0, &value));
    EXPECT_EQ(value, 7);
    // ENODEV and ENOENT are the codes that cs35l41_mixer_get_value_by_name gives for a missing
    // mixer and a missing control. As read errors they must still count as found, with the
    // negative code placed in value: for EIO the result is true and value is -5.
    for (int err : {ENODEV, ENOENT, EIO}) {
        SCOPED_TRACE(err);
        card().SetFail(kAspMode, sim::Card::Op::Read, err);
        EXPECT_TRUE(cs35l41_mixer_find_value(kAspMode, 0, &value));
        EXPECT_EQ(value, -err);
    }
    card().SetFail(kAspMode, sim::Card::Op::Read, 0);

    // After the release the answer is the same as before the first load, although the card still
    // has the control.
    cs35l41_release_controls_and_mixer();
    EXPECT_FALSE(cs35l41_mixer_is_open());
    value = 7;
    EXPECT_FALSE(cs35l41_mixer_find_value(kAspMode, 0, &value));
    EXPECT_EQ(value, 7);
}
