// Writing the calibration records: each field reaches its control as a big-endian word, in
// control order per amplifier, and failures are logged per control without stopping the rest.
#include <gtest/gtest.h>

#include <android/log.h>
#include <string.h>

#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/running_firmware_test.h"
#include "controls/controls.h"
#include "core/amp_handle.h"

namespace {

// Places records in a file or directly in cal_data, loads the mixer controls, runs the module's
// write step, and checks the traced writes, the control contents and the log. Loading has to come
// before writing, since the write step uses the loaded controls and reports each one it finds
// null. Marks are taken just before the write step, so setup activity does not count as its
// result.
const char kFn[] = "cs35l41_set_calibration_data_from_file";

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

class CalWriteTest : public spk::RunningFirmwareTest {
  protected:
    void Start(int amps) {
        StartRunning(amps);
        // Cleared after the start, so each record a test does not fill goes out as zeros.
        memset(cal_data, 0, sizeof(cal_data));
    }
    // "name=value" of each array write since the trace index, in order.
    std::vector<std::string> Writes(size_t since) const {
        std::vector<std::string> out;
        for (const sim::trace::Event& e : EventsSince("ctl.set", since))
            out.push_back(e.Str("name") + "=" + e.Str("value"));
        return out;
    }
};

TEST_F(CalWriteTest, FileBytesReachTheControlsAsBigEndianWords) {
    Start(2);
    // Record 0's cal_r is stored as 44 33 22 11; the rest are plain small words.
    std::string file = std::string("\x44\x33\x22\x11", 4) + Le32(2) + Le32(0x11223346) +
                       Le32(0x19) + Le32(0xa) + Le32(0x331);
    file += Le32(0x2000) + Le32(1) + Le32(0x2001) + Le32(0x20) + Le32(0xa) + Le32(0x331);
    PlaceCalBytes(file);
    cs35l41_get_speaker_cal_data_from_file_path();
    ASSERT_FALSE(g_handle.cal_file_missing);
    ASSERT_EQ(0, cs35l41_load_controls(kCard, 2, 0, 9));
    size_t mark = Mark();
    cs35l41_set_calibration_data_from_file();
    // The file bytes 44 33 22 11 are the word 0x11223344, which the control receives with its
    // highest byte first. Four of the six fields are written per amplifier; the two gains are not
    // among them.
    const std::vector<std::string> expected = {
            "DSP1 Protection cd CAL_R=11223344",
            "DSP1 Protection cd CAL_STATUS=00000002",
            "DSP1 Protection cd CAL_CHECKSUM=11223346",
            "DSP1 Protection cd CAL_AMBIENT=00000019",
            "R DSP1 Protection cd CAL_R=00002000",
            "R DSP1 Protection cd CAL_STATUS=00000001",
            "R DSP1 Protection cd CAL_CHECKSUM=00002001",
            "R DSP1 Protection cd CAL_AMBIENT=00000020",
    };
    EXPECT_EQ(expected, Writes(mark));
    EXPECT_EQ("11223344", CtlText("DSP1 Protection cd CAL_R"));
    EXPECT_EQ("00000020", CtlText("R DSP1 Protection cd CAL_AMBIENT"));
    for (const sim::trace::Event& e : EventsSince("ctl.set", mark)) {
        EXPECT_EQ("array", e.Str("via"));
        EXPECT_EQ(0, e.Int("ret"));
    }
}

TEST_F(CalWriteTest, WithoutAUsableFileTheAmplifiersReceiveZeros) {
    Start(2);
    NoCalFile();
    cs35l41_get_speaker_cal_data_from_file_path();
    ASSERT_TRUE(g_handle.cal_file_missing);
    // The controls start with a value other than zero, so the zeros found later prove that they
    // were written.
    for (const char* name : {"DSP1 Protection cd CAL_R", "R DSP1 Protection cd CAL_AMBIENT"})
        ASSERT_EQ(0, card().SetControl(name, {"deadbeef"}));
    ASSERT_EQ(0, cs35l41_load_controls(kCard, 2, 0, 9));
    size_t mark = Mark();
    cs35l41_set_calibration_data_from_file();
    EXPECT_EQ(8u, Writes(mark).size());
    EXPECT_EQ("00000000", CtlText("DSP1 Protection cd CAL_R"));
    EXPECT_EQ("00000000", CtlText("R DSP1 Protection cd CAL_AMBIENT"));
}

TEST_F(CalWriteTest, AFailedWriteIsLoggedWithTheWordAsSentAndTheOthersGoOn) {
    Start(2);
    cal_data[1] = {0x2000, 1, 0x2001, 0x20, 0xa, 0x331};
    card().SetFail("R DSP1 Protection cd CAL_STATUS", sim::Card::Op::Write, 5);
    ASSERT_EQ(0, cs35l41_load_controls(kCard, 2, 0, 9));
    size_t mark = Mark();
    size_t log_mark = LogMark();
    cs35l41_set_calibration_data_from_file();
    // The logged number is the word after its bytes were swapped for sending: status 1 goes out as
    // 00 00 00 01, which read as a little-endian word is 0x1000000. The injected error 5 comes
    // back as -5.
    EXPECT_EQ(std::vector<std::string>{std::string(kFn) +
                                       ": ret: -5, failed to set value 1000000(hex) to R DSP1 "
                                       "Protection cd CAL_STATUS"},
              LogMessages("audio_hw_35l41", log_mark));
    // Two amplifiers with four controls each; the failed write is traced too, so the count stays
    // at 8.
    EXPECT_EQ(8u, Writes(mark).size());
    EXPECT_EQ("00002001", CtlText("R DSP1 Protection cd CAL_CHECKSUM"));
    EXPECT_EQ("00000020", CtlText("R DSP1 Protection cd CAL_AMBIENT"));
}

TEST_F(CalWriteTest, ControlsNotLoadedAreReportedPerControlAndAmplifier) {
    Start(2);
    size_t mark = Mark();
    size_t log_mark = LogMark();
    cs35l41_set_calibration_data_from_file();
    std::vector<std::string> expected;
    // The message gives the control's index but not the amplifier, so the same four lines are
    // expected twice.
    for (int amp = 0; amp < 2; amp++)
        for (int ctl = 0; ctl < 4; ctl++)
            expected.push_back(std::string(kFn) + ": cs35l41_controls[" + std::to_string(ctl) +
                               "] is NULL");
    EXPECT_EQ(expected, LogMessages("audio_hw_35l41", log_mark));
    EXPECT_TRUE(Writes(mark).empty());
    for (const sim::LogLine& l : log().Lines(log_mark)) EXPECT_EQ(ANDROID_LOG_ERROR, l.prio);
}

TEST_F(CalWriteTest, AMissingControlIsLoggedByItsTableName) {
    Start(2);
    // Once the three lookup retries of the process are spent, a missing control stays null.
    retry_mixer_count = 3;
    ASSERT_EQ(0, card().RemoveControl("R DSP1 Protection cd CAL_R"));
    ASSERT_EQ(0, cs35l41_load_controls(kCard, 2, 0, 9));
    cal_data[1] = {0x2000, 1, 0x2001, 0x20, 0xa, 0x331};
    size_t log_mark = LogMark();
    cs35l41_set_calibration_data_from_file();
    // With no control to ask for its full name, the log falls back to CAL_R without the
    // amplifier's prefix. The cal_r 0x2000 is sent as 00 00 20 00 and so logged as 200000.
    EXPECT_EQ(1, CountLog(std::string(kFn) + ": ret: -22, failed to set value 200000(hex) to CAL_R",
                          ANDROID_LOG_ERROR, "audio_hw_35l41", log_mark));
    // The control after the missing one still gets its value, so one null entry does not end the
    // loop.
    EXPECT_EQ("00000001", CtlText("R DSP1 Protection cd CAL_STATUS"));
}

}  // namespace
