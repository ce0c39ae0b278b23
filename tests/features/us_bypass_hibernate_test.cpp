// The full ultrasound bypass word and hibernate force wake: which amplifiers are written, with
// what, and what a failure leaves.
#include <errno.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controls/controls.h"
#include "features/features.h"
#include "module/module.h"
#include "support/module_test.h"

namespace {

// Priorities as liblog numbers them: 3 is debug and 6 is error. CountLog takes them as a filter,
// so a line with the right text but the wrong priority does not count.
constexpr int kDebug = 3;
constexpr int kError = 6;
const char kTag[] = "audio_hw_35l41";

class Switches : public spk::ModuleTest {
  protected:
    // Returns after the module reports ready, so a trace or log mark taken afterwards covers the
    // tested call and not the bring-up. amps shapes the simulated card while SpeakerNum in args
    // tells the module how many to drive; the tests pass the same number in both.
    void Start(int amps, sim::AmpType type, const std::string& args) {
        MakeRig({.amps = amps, .type = type, .firmware_booted = true});
        NoCalFile();
        ASSERT_EQ(Init(args.c_str()), 0);
        ASSERT_TRUE(WaitReady());
    }
    // Holds g_handle.lock across the call, taking the caller's part. The hibernate tests below
    // call cs35l41_set_hibernate directly without that lock.
    void Bypass(int32_t enable) {
        pthread_mutex_lock(&g_handle.lock);
        cs35l41_enable_us_bypass(g_handle.adev, g_handle.speaker_number, enable);
        pthread_mutex_unlock(&g_handle.lock);
    }
    // Turns each control write since the mark into "name=value" in trace order. Comparing the
    // whole vector then checks target, value and order at once, and also fails on an extra write.
    std::vector<std::string> SetNames(size_t trace) const {
        std::vector<std::string> names;
        for (const sim::trace::Event& e : EventsSince("ctl.set", trace)) {
            names.push_back(e.Str("name") + "=" + e.Str("value"));
        }
        return names;
    }
};

TEST_F(Switches, BypassOnlyOnAmplifiersZeroAndOne) {
    Start(4, sim::AmpType::CS35L41, "SpeakerNum=4");
    size_t trace = Mark();
    Bypass(1);
    EXPECT_EQ(SetNames(trace), (std::vector<std::string>{
                                       "DSP1 Protection 400a4 ENABLE_FULL_US_BYPASS=00000001",
                                       "R DSP1 Protection 400a4 ABLE_FULL_US_BYPASS=00000001",
                               }));
    // Reads the third amplifier's control back: it exists on this card and still holds zeros, so
    // it was left out by choice and not because the control was absent.
    EXPECT_EQ(CtlText("L2 DSP1 Protection 400a4 BLE_FULL_US_BYPASS"), "00000000");
    EXPECT_EQ(CountLog("cs35l41_enable_us_bypass: 1", kDebug, kTag), 1);
}

TEST_F(Switches, BypassWordIsOneForAnyNonZeroEnable) {
    Start(2, sim::AmpType::CS35L41, "SpeakerNum=2");
    const struct {
        int32_t enable;
        const char* word;
    } cases[] = {{5, "00000001"}, {0, "00000000"}, {-1, "00000001"}, {1, "00000001"}};
    // The order matters: 5 sets the word to 00000001, 0 clears it, and -1 must set it again, so
    // the result for -1 cannot be left over from 5.
    for (const auto& c : cases) {
        Bypass(c.enable);
        EXPECT_EQ(CtlText("DSP1 Protection 400a4 ENABLE_FULL_US_BYPASS"), c.word) << c.enable;
        EXPECT_EQ(CtlText("R DSP1 Protection 400a4 ABLE_FULL_US_BYPASS"), c.word) << c.enable;
    }
}

TEST_F(Switches, SingleAmplifierGetsOneWrite) {
    Start(1, sim::AmpType::CS35L41, "SpeakerNum=1");
    size_t trace = Mark();
    Bypass(1);
    EXPECT_EQ(SetNames(trace),
              (std::vector<std::string>{"DSP1 Protection 400a4 ENABLE_FULL_US_BYPASS=00000001"}));
}

TEST_F(Switches, NothingBeforeTheFirmwareIsLoaded) {
    Start(2, sim::AmpType::CS35L41, "SpeakerNum=2");
    // Cleared after a full bring-up, so the amplifiers and their controls are present and this
    // flag alone explains why nothing happens.
    amp_store(&g_handle.firmware_loaded, false);
    size_t trace = Mark();
    size_t log = LogMark();
    Bypass(1);
    EXPECT_EQ(CountEvents("ctl.set", trace), 0);
    // No lookup either: the flag is tested before the control is searched for, not just before the
    // write.
    EXPECT_EQ(CountEvents("ctl.lookup", trace), 0);
    EXPECT_TRUE(LogMessages(kTag, log).empty());
}

TEST_F(Switches, BypassFailureOnAmplifierZeroStillWritesOne) {
    Start(2, sim::AmpType::CS35L41, "SpeakerNum=2");
    // EIO is 5, which gives the "ret: -5" below. The message shows the word as 1000000(hex) while
    // the control reads 00000001; both fit the bytes 00 00 00 01, the first read as a
    // little-endian integer.
    card().SetFail("DSP1 Protection 400a4 ENABLE_FULL_US_BYPASS", sim::Card::Op::Write, EIO);
    Bypass(1);
    EXPECT_EQ(CountLog("cs35l41_enable_us_bypass: ret: -5, failed to set value 1000000(hex) to "
                       "ENABLE_FULL_US_BYPASS",
                       kError, kTag),
              1);
    // The error on amplifier zero does not end the loop. Hibernate behaves the other way and stops
    // at its first failure.
    EXPECT_EQ(CtlText("R DSP1 Protection 400a4 ABLE_FULL_US_BYPASS"), "00000001");
}

TEST_F(Switches, BypassControlThatCannotLoad) {
    Start(2, sim::AmpType::CS35L41, "SpeakerNum=2");
    // Drops the controls loaded so far, so the next bypass call has to open the mixer again and
    // meets the failure set on the following line.
    cs35l41_release_controls_and_mixer();
    card().SetMixerOpenFail(1);
    Bypass(1);
    EXPECT_EQ(CountLog("Failed to get ENABLE_FULL_US_BYPASS mixer contorls", kError, kTag), 1);
}

TEST_F(Switches, HibernateWritesEveryAmplifierInOrder) {
    Start(4, sim::AmpType::CS35L41, "SpeakerNum=4");
    size_t trace = Mark();
    cs35l41_set_hibernate(g_handle.adev, g_handle.speaker_number, 1);
    // All four amplifiers are written, unlike the bypass word, which stops after two on the same
    // card.
    EXPECT_EQ(SetNames(trace),
              (std::vector<std::string>{"Hibernate Force Wake=1", "R Hibernate Force Wake=1",
                                        "L2 Hibernate Force Wake=1", "R2 Hibernate Force Wake=1"}));
}

TEST_F(Switches, HibernateFailureStopsAtTheFailingAmplifier) {
    Start(2, sim::AmpType::CS35L41, "SpeakerNum=2");
    card().SetFail("Hibernate Force Wake", sim::Card::Op::Write, EIO);
    size_t trace = Mark();
    size_t log_mark = LogMark();
    cs35l41_set_hibernate(g_handle.adev, g_handle.speaker_number, 1);
    std::vector<sim::trace::Event> sets = EventsSince("ctl.set", trace);
    // The refused write is traced as well, so the one event is the attempt on amplifier zero.
    // Asserted, because sets[0] is read next.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].Str("name"), "Hibernate Force Wake");
    EXPECT_EQ(CtlText("R Hibernate Force Wake"), "0");
    int errors = 0;
    // Counts error lines under every tag, so a second report of the same failure from another
    // layer would show up here.
    for (const sim::LogLine& line : log().Lines(log_mark)) errors += line.prio == kError;
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(CountLog("cs35l41_set_hibernate: failed to set Hibernate Force Wake", kError, kTag,
                       log_mark),
              1);
}

TEST_F(Switches, HibernateSkipsTheCs35l43) {
    Start(2, sim::AmpType::CS35L43, "SpeakerNum=2,AmpName=cs35l43");
    size_t trace = Mark();
    size_t log = LogMark();
    // Goes through the host's event delivery and not a direct call. The skip still counts as
    // success, hence the 0.
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_HIBERNATE, 1), 0);
    EXPECT_EQ(LogMessages(kTag, log),
              std::vector<std::string>{"cs35l41_set_hibernate: skip for cs35l43"});
    // LogMessages compares text without priority, so the debug level is checked separately.
    EXPECT_EQ(CountLog("cs35l41_set_hibernate: skip for cs35l43", kDebug, kTag, log), 1);
    EXPECT_EQ(CountEvents("ctl.set", trace), 0);
}

// Hibernate does not wait for the firmware.
TEST_F(Switches, HibernateWorksWithoutTheFirmware) {
    Start(2, sim::AmpType::CS35L41, "SpeakerNum=2");
    // The same flag that silences the bypass word in NothingBeforeTheFirmwareIsLoaded.
    amp_store(&g_handle.firmware_loaded, false);
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_HIBERNATE, 1), 0);
    // Since a failed write ends the loop, a 1 on the second amplifier also means that the first
    // write went through.
    EXPECT_EQ(CtlText("R Hibernate Force Wake"), "1");
}

}  // namespace
