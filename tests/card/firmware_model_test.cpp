// The protection firmware as the module sees it: boot through the boot controls, the calibration
// check during a playback, the real-time logger, maxima, heartbeat and output power.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include <tinyalsa/asoundlib.h>

#include "card/card_env.h"
#include "sim/card.h"

namespace {

// Runs the modelled firmware from boot to its outputs, mostly through a mixer held by the fixture
// and now and then through the card object. A test makes a card, whose mixer is opened straight
// afterwards, then writes DSP words and reads the reactions back. Several controls react to being
// read: status and logger reads count towards a delay and heartbeat reads advance a counter, so
// the number and order of reads belong to each expectation. After a firmware restart a mixer
// opened earlier is stale and must be reopened.
constexpr unsigned int kCard = 4;

using card_test::PlaybackConfig;

class FirmwareModel : public ::testing::Test {
  protected:
    void Make(int amps, sim::AmpType type = sim::AmpType::CS35L41, bool booted = true) {
        card_ = card_test::MakeCard(kCard, amps, type, booted);
        // The mixer must be opened after the card exists, because its control list is fixed at
        // that moment.
        Reopen();
    }
    void Reopen() {
        // Closing ends the life of handles taken from the old mixer; fetch them again with Ctl
        // after a call.
        if (mixer_ != nullptr) mixer_close(mixer_);
        mixer_ = mixer_open(kCard);
        ASSERT_NE(mixer_, nullptr);
    }
    // The stream and the mixer are closed while the card is still registered, and each is skipped
    // if the test did not open it.
    void TearDown() override {
        if (pcm_ != nullptr) pcm_close(pcm_);
        if (mixer_ != nullptr) mixer_close(mixer_);
        sim::Card::Unregister(kCard);
    }
    struct mixer_ctl* Ctl(const std::string& name) {
        // Gives null for a control that was not there when the mixer was opened, even if the card
        // has it by now.
        return mixer_get_ctl_by_name(mixer_, name.c_str());
    }
    std::string Dsp(int amp, const char* name, const char* alg = "cd") {
        // Goes through the card's own name builder, so names too long for the limit are shortened
        // here as they are on the card.
        return sim::DspControlName(amp, alg, name);
    }
    int WriteWord(const std::string& name, uint32_t word) {
        return card_test::WriteWord(mixer_, name, word);
    }
    uint32_t ReadWord(const std::string& name, int* ret = nullptr) {
        return card_test::ReadWord(mixer_, name, ret);
    }
    void StartPlayback(unsigned int device = 9) {
        struct pcm_config config = PlaybackConfig();
        // The pointer is kept for TearDown to close. A second call within one test would overwrite
        // it without closing the first stream.
        pcm_ = pcm_open(kCard, device, PCM_OUT | PCM_MONOTONIC, &config);
        ASSERT_TRUE(pcm_is_ready(pcm_));
        ASSERT_EQ(pcm_start(pcm_), 0);
    }
    // The firmware compares cal_r + status with the checksum, so a consistent record is for
    // example 10000, 1, 10001. The three writes are separate, and the record is complete only
    // after the last.
    void WriteRecord(int amp, uint32_t cal_r, uint32_t status, uint32_t checksum) {
        ASSERT_EQ(WriteWord(Dsp(amp, "CAL_R"), cal_r), 0);
        ASSERT_EQ(WriteWord(Dsp(amp, "CAL_STATUS"), status), 0);
        ASSERT_EQ(WriteWord(Dsp(amp, "CAL_CHECKSUM"), checksum), 0);
    }
    // Triggers amp's logger the way the monitor does.
    void Trigger(int amp) {
        // Enabling has to come first: writing 0 to the state starts a capture only while the
        // logger is enabled.
        ASSERT_EQ(WriteWord(Dsp(amp, "RTLOG_ENABLE"), 1), 0);
        ASSERT_EQ(WriteWord(Dsp(amp, "RTLOG_STATE"), 0), 0);
    }

    std::shared_ptr<sim::Card> card_;
    struct mixer* mixer_ = nullptr;
    struct pcm* pcm_ = nullptr;
};

// --- boot -----------------------------------------------------------------------------------

// What the firmware-load paths do: select "Protection" and clear the switch, then set it.
void ApplyLoadPaths(struct mixer* mixer, int amps) {
    // The first pass prepares all amplifiers and the second one boots them. Clearing the switch
    // first means that the later 1 is a change even if the switch was already set.
    for (int amp = 0; amp < amps; ++amp) {
        std::string select = sim::AmpControlName(amp, "DSP1 Firmware");
        std::string preload = sim::AmpControlName(amp, "DSP1 Preload Switch");
        ASSERT_EQ(mixer_ctl_set_enum_by_string(mixer_get_ctl_by_name(mixer, select.c_str()),
                                               "Protection"),
                  0);
        ASSERT_EQ(mixer_ctl_set_value(mixer_get_ctl_by_name(mixer, preload.c_str()), 0, 0), 0);
    }
    for (int amp = 0; amp < amps; ++amp) {
        std::string preload = sim::AmpControlName(amp, "DSP1 Preload Switch");
        ASSERT_EQ(mixer_ctl_set_value(mixer_get_ctl_by_name(mixer, preload.c_str()), 0, 1), 0);
    }
}

TEST_F(FirmwareModel, TheBootControlsStartTheFirmwareAndOnlyLaterMixersSeeItsControls) {
    Make(2, sim::AmpType::CS35L41, false);
    EXPECT_EQ(mixer_ctl_get_value(Ctl("DSP Booted"), 0), 0);
    EXPECT_EQ(Ctl(Dsp(0, "CAL_R")), nullptr);
    // mixer_ is about to be replaced without being closed, so this pointer keeps the old mixer for
    // the close at the end; TearDown closes the new one.
    struct mixer* before = mixer_;
    ApplyLoadPaths(before, 2);
    EXPECT_TRUE(card_->FirmwareBooted());
    // A plain amplifier control shows its new value through the old mixer, as only the list of
    // controls is fixed at open, not their values.
    EXPECT_EQ(mixer_ctl_get_value(Ctl("DSP Booted"), 0), 1);
    EXPECT_EQ(mixer_ctl_get_value(Ctl("R DSP Booted"), 0), 1);
    EXPECT_EQ(Ctl(Dsp(1, "CAL_R")), nullptr);  // the list was read at open
    mixer_ = mixer_open(kCard);
    EXPECT_NE(Ctl(Dsp(1, "CAL_R")), nullptr);
    EXPECT_NE(Ctl(Dsp(1, "ENABLE_FULL_US_BYPASS", "400a4")), nullptr);
    mixer_close(before);
}

TEST_F(FirmwareModel, ThePreloadSwitchBootsOnlyWithProtectionSelected) {
    Make(2, sim::AmpType::CS35L41, false);
    // The switch is on, but the default selection is "Calibration", so nothing boots.
    ASSERT_EQ(mixer_ctl_set_value(Ctl("R DSP1 Preload Switch"), 0, 1), 0);  // "Calibration"
    EXPECT_EQ(card_->GetControl("R DSP Booted")->ToString(), "0");
    // Choosing the firmware afterwards does not boot it either, although the switch still holds 1.
    // The write to the switch is the trigger, so it has to be written once more.
    ASSERT_EQ(mixer_ctl_set_enum_by_string(Ctl("R DSP1 Firmware"), "Protection"), 0);
    EXPECT_EQ(card_->GetControl("R DSP Booted")->ToString(), "0");
    ASSERT_EQ(mixer_ctl_set_value(Ctl("R DSP1 Preload Switch"), 0, 1), 0);
    EXPECT_EQ(card_->GetControl("R DSP Booted")->ToString(), "1");
    EXPECT_EQ(card_->GetControl("DSP Booted")->ToString(), "0");
    // The card as a whole counts as booted only when all its amplifiers are; here amplifier 1 runs
    // and 0 does not. The DSP controls, in contrast, appear for each amplifier by itself.
    EXPECT_FALSE(card_->FirmwareBooted());
    EXPECT_TRUE(card_->HasControl(Dsp(1, "CAL_R")));
    EXPECT_FALSE(card_->HasControl(Dsp(0, "CAL_R")));
}

TEST_F(FirmwareModel, LoadPathsAppliedAgainKeepTheRunningFirmwareAndItsHandles) {
    Make(2, sim::AmpType::CS35L41, false);
    ApplyLoadPaths(mixer_, 2);
    // The first mixer was opened before the boot and does not list CAL_R.
    Reopen();
    struct mixer_ctl* cal_r = Ctl(Dsp(0, "CAL_R"));
    ASSERT_EQ(WriteWord(Dsp(0, "CAL_R"), 0x1234), 0);
    // Clearing and setting the switch again neither stops nor restarts a running firmware. A
    // restart would replace the controls: the handle would answer -ENODEV and the stored word
    // would be lost.
    ApplyLoadPaths(mixer_, 2);  // a retry of the bring-up
    unsigned char bytes[4] = {};
    ASSERT_EQ(mixer_ctl_get_array(cal_r, bytes, 4), 0);
    // The word 0x1234 lies in the bytes as 00 00 12 34, most significant first.
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[3], 0x34);
}

TEST_F(FirmwareModel, StoppingRemovesTheDspControlsAndBootingCreatesFreshOnes) {
    Make(1);
    // A value other than zero, so that the zeros read after the restart prove the control is new.
    ASSERT_EQ(WriteWord(Dsp(0, "CH_BAL"), 0x400000), 0);
    struct mixer_ctl* old_handle = Ctl(Dsp(0, "CH_BAL"));
    card_->SetFirmwareBooted(false);
    EXPECT_FALSE(card_->HasControl(Dsp(0, "CH_BAL")));
    EXPECT_EQ(card_->GetControl("DSP Booted")->ToString(), "0");
    card_->SetFirmwareBooted(true);
    // The card object looks the name up anew and finds the new instance, while the open mixer is
    // still tied to the old one.
    EXPECT_EQ(card_->GetControl(Dsp(0, "CH_BAL"))->ToString(), "00000000");
    int ret = 0;
    ReadWord(Dsp(0, "CH_BAL"), &ret);
    EXPECT_EQ(ret, -ENODEV);  // the old mixer holds the old instance
    unsigned char bytes[4] = {};
    EXPECT_EQ(mixer_ctl_get_array(old_handle, bytes, 4), -ENODEV);
    // This closes the old mixer, so old_handle must not be used from here on.
    Reopen();
    EXPECT_EQ(ReadWord(Dsp(0, "CH_BAL"), &ret), 0u);
    EXPECT_EQ(ret, 0);
}

TEST_F(FirmwareModel, Cs35l43BootsWithoutDspControls) {
    Make(4, sim::AmpType::CS35L43, false);
    ApplyLoadPaths(mixer_, 4);
    EXPECT_TRUE(card_->FirmwareBooted());
    EXPECT_EQ(card_->GetControl("R2 DSP Booted")->ToString(), "1");
    // Searches the whole list and not single names, so a DSP control of any amplifier would be
    // noticed.
    for (const std::string& name : card_->ControlNames()) {
        EXPECT_EQ(name.find("DSP1 Protection"), std::string::npos) << name;
    }
}

TEST_F(FirmwareModel, FourBootedAmplifiersCarryEveryDspControl) {
    Make(4);
    const char* cd[] = {"CAL_R",
                        "CAL_STATUS",
                        "CAL_CHECKSUM",
                        "CAL_AMBIENT",
                        "CAL_SET_STATUS",
                        "RTLOG_VARIABLE",
                        "RTLOG_ENABLE",
                        "RTLOG_COUNT",
                        "RTLOG_STATE",
                        "RTLOG_DATA",
                        "BDLOG_MAX_TEMP",
                        "BDLOG_MAX_EXC",
                        "BDLOG_OVER_TEMP_COUNT",
                        "BDLOG_OVER_EXC_COUNT",
                        "BDLOG_ABNORMAL_MUTE",
                        "CSPL_STATE",
                        "CSPL_ERRORNO",
                        "CSPL_COMMAND",
                        "CH_BAL",
                        "SPK_OUTPUT_POWER"};
    for (int amp = 0; amp < 4; ++amp) {
        // Dsp shortens long names in the same way as the card, so this loop alone would not notice
        // a wrong cut. The literal names further down pin the result.
        for (const char* name : cd) EXPECT_NE(Ctl(Dsp(amp, name)), nullptr) << amp << name;
        EXPECT_NE(Ctl(Dsp(amp, "HALO_HEARTBEAT", "400a4")), nullptr);
        EXPECT_NE(Ctl(Dsp(amp, "ENABLE_FULL_US_BYPASS", "400a4")), nullptr);
    }
    EXPECT_NE(Ctl("R2 DSP1 Protection cd BDLOG_OVER_TEMP_COUNT"), nullptr);
    EXPECT_NE(Ctl("L2 DSP1 Protection 400a4 BLE_FULL_US_BYPASS"), nullptr);
    EXPECT_NE(Ctl("R DSP1 Protection 400a4 ABLE_FULL_US_BYPASS"), nullptr);
}

// --- calibration check -------------------------------------------------------------------------

TEST_F(FirmwareModel, TheCheckNeedsAPlaybackThroughTheDsp) {
    Make(2);
    WriteRecord(0, 10000, 1, 10001);
    WriteRecord(1, 10000, 1, 10001);
    // Source 0 takes amplifier 1 past its DSP, while amplifier 0 keeps the default 1. Both hold
    // the same valid record, so the source is the only difference between them.
    ASSERT_EQ(mixer_ctl_set_value(Ctl("R PCM Source"), 0, 0), 0);
    EXPECT_EQ(ReadWord(Dsp(0, "CAL_SET_STATUS")), 0u);  // no playback yet
    StartPlayback();
    EXPECT_EQ(card_->running_playbacks(), 1);
    // The check runs when the status is read during a playback: 10000 + 1 equals the checksum,
    // which gives 2 for accepted.
    EXPECT_EQ(ReadWord(Dsp(0, "CAL_SET_STATUS")), 2u);
    EXPECT_EQ(ReadWord(Dsp(1, "CAL_SET_STATUS")), 0u);  // bypassing the DSP
    ASSERT_EQ(pcm_stop(pcm_), 0);
    EXPECT_EQ(card_->running_playbacks(), 0);
    // A record of zeros would give 1 during a playback. With the stream stopped no check runs, so
    // the earlier 2 remains.
    WriteRecord(0, 0, 0, 0);
    EXPECT_EQ(ReadWord(Dsp(0, "CAL_SET_STATUS")), 2u);  // keeps its last value
}

TEST_F(FirmwareModel, OnlyAPlausibleRecordIsAccepted) {
    struct Case {
        uint32_t cal_r, status, checksum, expected;
    };
    // Acceptance needs a matching sum and a cal_r other than zero. 0 + 5 = 5 matches and is still
    // refused with 1, as is the record of zeros. 0xFFFFFFFF + 2 wraps to 1 in 32 bits and is
    // accepted.
    const Case cases[] = {
            {10000, 1, 10001, 2}, {10000, 1, 10000, 1},  {0, 0, 0, 1},
            {0, 5, 5, 1},         {0xFFFFFFFF, 2, 1, 2},  // the sum wraps
    };
    Make(1);
    StartPlayback();
    for (const Case& c : cases) {
        // One playback serves all the rows, so each read must judge the record afresh and not
        // repeat the previous verdict.
        WriteRecord(0, c.cal_r, c.status, c.checksum);
        EXPECT_EQ(ReadWord(Dsp(0, "CAL_SET_STATUS")), c.expected) << c.cal_r << " " << c.checksum;
    }
}

TEST_F(FirmwareModel, ACaptureStreamIsNoPlayback) {
    Make(1);
    // The record is valid, so a stream wrongly taken for a playback would turn the status into 2.
    WriteRecord(0, 10000, 1, 10001);
    struct pcm_config config = PlaybackConfig();
    struct pcm* capture = pcm_open(kCard, 3, PCM_IN, &config);
    ASSERT_EQ(pcm_start(capture), 0);
    EXPECT_EQ(card_->running_playbacks(), 0);
    EXPECT_EQ(ReadWord(Dsp(0, "CAL_SET_STATUS")), 0u);
    // Closed by hand, because this stream is not the one kept in pcm_ for TearDown.
    pcm_close(capture);
}

TEST_F(FirmwareModel, AForcedStatusSettlesAfterItsDelay) {
    Make(1);
    WriteRecord(0, 10000, 1, 10001);
    // Forces the status to 1 after two reads, although the valid record would give 2. The first
    // two reads return the old 0 and the third returns 1.
    card_->SetCalStatus(0, 1, 2);
    StartPlayback();
    EXPECT_EQ(ReadWord(Dsp(0, "CAL_SET_STATUS")), 0u);
    EXPECT_EQ(ReadWord(Dsp(0, "CAL_SET_STATUS")), 0u);
    EXPECT_EQ(ReadWord(Dsp(0, "CAL_SET_STATUS")), 1u);
    // Without a forced value the real check decides again, after a delay of one read: the first
    // read still gives 1, the next gives 2.
    card_->SetCalStatus(0, std::nullopt, 1);
    EXPECT_EQ(ReadWord(Dsp(0, "CAL_SET_STATUS")), 1u);
    EXPECT_EQ(ReadWord(Dsp(0, "CAL_SET_STATUS")), 2u);
    card_->SetCalStatus(0, 7, 0);  // at once, also outside a playback
    pcm_stop(pcm_);
    EXPECT_EQ(ReadWord(Dsp(0, "CAL_SET_STATUS")), 7u);
    // The forced value is stored in the control itself, so looking at the card directly shows the
    // same word.
    EXPECT_EQ(card_->GetControl(Dsp(0, "CAL_SET_STATUS"))->ToString(), "00000007");
}

// --- logger ------------------------------------------------------------------------------------

TEST_F(FirmwareModel, ATriggerMakesTheLoggerReadyWithTheImpedanceWords) {
    Make(4);
    // Nothing has been triggered yet, so the ready value further down must come from the trigger.
    EXPECT_EQ(ReadWord(Dsp(2, "RTLOG_STATE")), 0u);
    Trigger(2);
    usleep(2000);  // the capture time
    EXPECT_EQ(ReadWord(Dsp(2, "RTLOG_STATE")), 1u);
    unsigned char data[128] = {};
    ASSERT_EQ(mixer_ctl_get_array(Ctl(Dsp(2, "RTLOG_DATA")), data, 128), 0);
    // The impedance is the second 32-bit word, bytes 4 to 7, most significant first. 10630 is
    // 0x2986, so the last two of these bytes are 0x29 and 0x86.
    uint32_t w1 = uint32_t{data[4]} << 24 | data[5] << 16 | data[6] << 8 | data[7];
    EXPECT_EQ(w1, 10630u);  // 7.60 ohm
    EXPECT_EQ(data[12] | data[13] | data[14] | data[15], 0);
    // The three words go to bytes 4, 12 and 20, with another word between them. No new trigger is
    // needed; the next data read already shows them.
    card_->SetRtlogWords(2, 0x01020304, 0x05060708, 0x090a0b0c);
    // Reading 24 of the 128 bytes is allowed and just reaches the end of the third word.
    ASSERT_EQ(mixer_ctl_get_array(Ctl(Dsp(2, "RTLOG_DATA")), data, 24), 0);
    EXPECT_EQ(data[7], 0x04);
    EXPECT_EQ(data[12], 0x05);
    EXPECT_EQ(data[20], 0x09);
    EXPECT_EQ(data[23], 0x0c);
}

TEST_F(FirmwareModel, DefaultImpedancesByAmplifier) {
    Make(4);
    // By the ratio checked below, 100 ohm to 139863, these words are 7.2, 7.4, 7.6 and 7.8 ohm, a
    // different one for each amplifier so that a mix-up shows.
    const uint32_t expected[4] = {10070, 10350, 10630, 10909};
    for (int amp = 0; amp < 4; ++amp) {
        Trigger(amp);
        unsigned char data[8] = {};
        // The words can be read right after the trigger; the capture time holds back the state,
        // not the data.
        ASSERT_EQ(mixer_ctl_get_array(Ctl(Dsp(amp, "RTLOG_DATA")), data, 8), 0);
        uint32_t w1 = uint32_t{data[4]} << 24 | data[5] << 16 | data[6] << 8 | data[7];
        EXPECT_EQ(w1, expected[amp]) << amp;
    }
    // Amplifier 0 was triggered in the loop, so the new impedance shows in its data without
    // another trigger.
    card_->SetImpedanceOhms(0, 100.0);
    unsigned char data[8] = {};
    ASSERT_EQ(mixer_ctl_get_array(Ctl(Dsp(0, "RTLOG_DATA")), data, 8), 0);
    EXPECT_EQ(uint32_t{data[4]} << 24 | data[5] << 16 | data[6] << 8 | data[7], 139863u);
}

TEST_F(FirmwareModel, WithoutEnableTheStateWriteIsNoTrigger) {
    Make(1);
    // RTLOG_ENABLE still holds its initial 0, so this write just stores a zero: the state does not
    // become ready and the data stay empty.
    ASSERT_EQ(WriteWord(Dsp(0, "RTLOG_STATE"), 0), 0);
    EXPECT_EQ(ReadWord(Dsp(0, "RTLOG_STATE")), 0u);
    unsigned char data[8] = {};
    ASSERT_EQ(mixer_ctl_get_array(Ctl(Dsp(0, "RTLOG_DATA")), data, 8), 0);
    EXPECT_EQ(data[7], 0);
}

TEST_F(FirmwareModel, ReadinessModes) {
    struct Case {
        sim::RtlogReadiness readiness;
        std::vector<uint32_t> reads;
    };
    sim::RtlogReadiness at_once;
    // Takes the time condition away, so that the number of reads alone decides and the test needs
    // no waiting.
    at_once.ready_after_us = 0;
    // Copied from at_once to keep the zero capture time; "3" makes the third read the first to
    // return 1.
    sim::RtlogReadiness after3 = at_once;
    after3.reads_until_ready = 3;
    sim::RtlogReadiness never;
    // Never and Value override the result altogether: the first stays at 0 however often it is
    // read, the second returns its own word at each read.
    never.mode = sim::RtlogReadiness::Mode::Never;
    sim::RtlogReadiness value;
    value.mode = sim::RtlogReadiness::Mode::Value;
    value.value = 5;
    const Case cases[] = {
            {at_once, {1, 1, 1}},
            {after3, {0, 0, 1, 1}},
            {never, {0, 0, 0, 0}},
            {value, {5, 5}},
    };
    Make(1);
    for (const Case& c : cases) {
        // The mode is set before the trigger, so each case begins with a fresh capture and a fresh
        // count of reads.
        card_->SetRtlogReadiness(0, c.readiness);
        Trigger(0);
        for (size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ(ReadWord(Dsp(0, "RTLOG_STATE")), c.reads[i]) << i;
        }
    }
    // A new trigger counts the reads again.
    card_->SetRtlogReadiness(0, after3);
    Trigger(0);
    EXPECT_EQ(ReadWord(Dsp(0, "RTLOG_STATE")), 0u);
    // Comes after one read that was not ready. If that read still counted, the second read from
    // here would return 1; as the count starts over, it is the third.
    Trigger(0);
    EXPECT_EQ(ReadWord(Dsp(0, "RTLOG_STATE")), 0u);
    EXPECT_EQ(ReadWord(Dsp(0, "RTLOG_STATE")), 0u);
    EXPECT_EQ(ReadWord(Dsp(0, "RTLOG_STATE")), 1u);
}

TEST_F(FirmwareModel, TheLoggerIsReadyOnlyOnceItsCaptureTimeHasPassed) {
    Make(1);
    const std::string state = Dsp(0, "RTLOG_STATE");
    sim::RtlogReadiness slow;
    // Ten minutes in microseconds, far longer than the test runs, so the capture cannot finish
    // during the reads below.
    slow.ready_after_us = 600'000'000;
    card_->SetRtlogReadiness(0, slow);
    Trigger(0);
    // However many reads come first, a capture that is still running is not ready.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadWord(state), 0u) << i;

    card_->SetRtlogReadiness(0, sim::RtlogReadiness{});
    Trigger(0);
    usleep(2000);  // the default capture time
    EXPECT_EQ(ReadWord(state), 1u);

    // Both conditions hold: after the capture time, still from the third read on.
    sim::RtlogReadiness third;
    // Keeps the default capture time, unlike after3 in the test above, so both conditions apply
    // here.
    third.reads_until_ready = 3;
    card_->SetRtlogReadiness(0, third);
    Trigger(0);
    usleep(2000);
    // The capture time is over at this point, so the two zeros come from the read count alone.
    EXPECT_EQ(ReadWord(state), 0u);
    EXPECT_EQ(ReadWord(state), 0u);
    EXPECT_EQ(ReadWord(state), 1u);
}

// --- maxima, heartbeat, power
// ---------------------------------------------------------------------

TEST_F(FirmwareModel, MaximaAndPowerReadTheirConfiguredWords) {
    Make(2);
    // Amplifier 1 is read before anything is set, which pins the defaults that the new values must
    // replace.
    EXPECT_EQ(ReadWord(Dsp(1, "BDLOG_MAX_TEMP")), 0x000A0000u);
    EXPECT_EQ(ReadWord(Dsp(1, "BDLOG_MAX_EXC")), 0x00010000u);
    EXPECT_EQ(ReadWord(Dsp(1, "SPK_OUTPUT_POWER")), 0x00800000u);
    card_->SetBdlog(1, 0x00190000, 0x00080000);
    card_->SetPower(1, 0x00123456);
    EXPECT_EQ(ReadWord(Dsp(1, "BDLOG_MAX_TEMP")), 0x00190000u);
    EXPECT_EQ(ReadWord(Dsp(1, "BDLOG_MAX_EXC")), 0x00080000u);
    EXPECT_EQ(ReadWord(Dsp(1, "SPK_OUTPUT_POWER")), 0x00123456u);
    // The setters name one amplifier, so amplifier 0 must still have its default.
    EXPECT_EQ(ReadWord(Dsp(0, "BDLOG_MAX_TEMP")), 0x000A0000u);
    // A write from the mixer replaces the configured word, so a maximum can be reset to zero and
    // stays there until something sets it.
    ASSERT_EQ(WriteWord(Dsp(0, "BDLOG_MAX_TEMP"), 0), 0);
    EXPECT_EQ(ReadWord(Dsp(0, "BDLOG_MAX_TEMP")), 0u);
}

TEST_F(FirmwareModel, TheHeartbeatCountsEachReadUnlessFixed) {
    Make(2);
    const std::string beat = Dsp(1, "HALO_HEARTBEAT", "400a4");
    // 0x3e8 is 1000, the starting value. Looking through the card object leaves the counter alone,
    // so the first mixer read below still returns 1000.
    EXPECT_EQ(card_->GetControl(beat)->ToString(), "000003e8");  // a look does not count
    EXPECT_EQ(ReadWord(beat), 1000u);
    EXPECT_EQ(ReadWord(beat), 1001u);
    EXPECT_EQ(ReadWord(beat), 1002u);
    // Each amplifier has its own counter: three reads of amplifier 1 have not moved this one.
    EXPECT_EQ(ReadWord(Dsp(0, "HALO_HEARTBEAT", "400a4")), 1000u);
    // A fixed value stops the counting, as a firmware that hangs would look: two reads in a row
    // return the same word.
    card_->SetHeartbeat(1, 0u);
    EXPECT_EQ(ReadWord(beat), 0u);
    EXPECT_EQ(ReadWord(beat), 0u);
    card_->SetHeartbeat(1, std::nullopt);
    // The count goes on from where it stopped. The last counted read gave 1002, and the reads of
    // the fixed value did not advance it.
    EXPECT_EQ(ReadWord(beat), 1003u);
}

}  // namespace
