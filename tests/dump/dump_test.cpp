// The diagnostic dump's exact text.
#include <stdint.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ostream>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "dump/dump_rig.h"
#include "extensions/extensions.h"
#include "module/module.h"
#include "monitor/health_rig.h"
#include "sim/card.h"
#include "support/module_test.h"

namespace {

using dump_test::DumpText;

// The third field, cal_checksum, is the first two added up: 0x2800 + 1 = 0x2801. The other
// calibration files here keep to the same sum. The two records differ in every field but the
// status, so a block printed from the wrong amplifier's record cannot match.
const std::vector<SpeakerCalData> kRecords = {
        {0x2800, 1, 0x2801, 0x20, 0x10, 0x300},
        {0x2900, 1, 0x2901, 0x21, 0x11, 0x301},
};

// These lines open every full report for two amplifiers. Neither ends in a newline, because each
// later piece brings its own leading one.
const char kModes[] =
        "\n Left/Top speaker amp : DSP(protection)"
        "\n Right/Bottom speaker amp : DSP(protection)";

// Long runs of blanks are part of the format: exactly 22 of them.
const std::string kBlanks(22, ' ');

// Builds one amplifier's expected block from its record. The ohm text is passed in as a literal
// instead of being computed, so the module's conversion is checked against a fixed figure: 0x2800
// must read 7.321429. The status line comes last, so that a test can swap it without touching the
// rest.
std::string CalibrationBlock(uint32_t amp, const char* position, const SpeakerCalData& r,
                             const char* ohms, const std::string& status_line) {
    // A 32-bit value takes at most eight hex digits and a terminator, so 16 bytes are enough for
    // each.
    char hex[8][16];
    // The order here is the order of printing: hex[0] to hex[6] are used by position below, so a
    // new field has to be added in both places.
    const uint32_t words[] = {amp,           r.cal_r,        r.cal_status,      r.cal_checksum,
                              r.cal_ambient, r.amp_pcm_gain, r.digital_pcm_gain};
    for (int i = 0; i < 7; ++i) snprintf(hex[i], sizeof(hex[i]), "%x", words[i]);
    return "\n Dump calibration data ***(Hex)***:" + kBlanks + "\n amp_index: '" + hex[0] +
           "' = '" + position + " cs35l41 amp'" + kBlanks + "\n cal_r: '" + hex[1] + "'(" + ohms +
           " ohm) \n cal_status: '" + hex[2] + "'" + kBlanks + "\n cal_checksum: '" + hex[3] +
           "' \n cal_ambient: '" + hex[4] + "'" + kBlanks + "\n amp_pcm_gain: '" + hex[5] +
           "' \n digital_pcm_gain: '" + hex[6] + "'" + status_line;
}

// Two speakers before any health pass has stored a value. The text ends with one newline; the
// blank line that closes the report is added by the caller.
const char kZeroHealth[] =
        "\n Dump Last Speaker Health Data:\n"
        "  Speaker index 0\n"
        "    Impedance = 0.000000\n"
        "    Temperature = 0.000000 C\n"
        "    Excursion = 0.000000 mm\n"
        "    Heartbeat = 0\n"
        "  Speaker index 1\n"
        "    Impedance = 0.000000\n"
        "    Temperature = 0.000000 C\n"
        "    Excursion = 0.000000 mm\n"
        "    Heartbeat = 0\n";

class Dump : public spk::ModuleTest {
  protected:
    // The rig and the calibration file have to be in place before Init, and WaitReady is needed
    // because a successful Init does not yet mean that bring-up is over. A failed ASSERT here
    // leaves just this helper, so the calling test still runs on.
    void BringUp(const char* args = "SpeakerNum=2") {
        MakeRig({.amps = 2});
        PlaceCalFile(kRecords);
        ASSERT_EQ(Init(args), 0);
        ASSERT_TRUE(WaitReady());
    }
};

// Compares the whole text for equality, so any added, missing or reordered line fails. With
// SpeakerNum as the sole argument, rotation and acoustic shock show Disable, while battery control
// and the power monitor show Enable.
TEST_F(Dump, WholeReportBeforeAnyPass) {
    BringUp();
    const std::string ok = "\n Apply calibration successfully: '2'";
    std::string expected = std::string(kModes) +
                           CalibrationBlock(0, "Left/Top", kRecords[0], "7.321429", ok) +
                           CalibrationBlock(1, "Right/Bottom", kRecords[1], "7.504464", ok) +
                           "\n Dump Flag:\n"
                           "\n  Enable Channel Balance Rotation = Disable\n"
                           "\n  Acoustic Shock = Disable\n"
                           "\n  Battery Control = Enable\n"
                           "\n  Power Monitor = Enable\n" +
                           kZeroHealth + "\n";
    EXPECT_EQ(DumpText(), expected);
}

// A process out of descriptors cannot give the dump its buffer: the report is written straight to
// the host's fd then, whole, and the log says why.
TEST_F(Dump, WithoutABufferTheReportGoesStraightToTheFd) {
    BringUp();
    // Taken while descriptors are still available, as the reference that the unbuffered report has
    // to equal.
    const std::string report = DumpText();
    int fds[2];
    // Nobody reads while the dump writes, since both happen on this thread, so the whole report
    // must fit in the socket's buffer or the write would block for good.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Every descriptor below the lowest free one is taken: a limit there refuses any new one.
    int lowest_free = dup(fds[0]);
    ASSERT_GE(lowest_free, 0);
    // Frees the number again; the dup served just to learn it.
    close(lowest_free);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    // The soft limit is one above the highest number allowed: with 12 as the lowest free
    // descriptor, a limit of 12 leaves 0 to 11, all in use. Descriptors already open keep working,
    // fds[0] among them. The hard limit stays as it was, so the old value can be restored.
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // An EXPECT, not an ASSERT: a failure must not skip the restore on the next line, or the rest
    // of the process would run without new descriptors.
    EXPECT_EQ(cs35l41_amp_dump(fds[0]), 0);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // Ends the stream, so the read loop gets 0 after the last byte instead of waiting.
    shutdown(fds[0], SHUT_WR);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[1], buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(text, report);
    EXPECT_EQ(log().CountOf("cs35l41_amp_dump: no buffer for the dump, writing it directly", 6), 1);
}

TEST_F(Dump, Cs35l43WritesOnlyItsNotice) {
    MakeRig({.amps = 2, .type = sim::AmpType::CS35L43});
    PlaceCalFile(kRecords);
    ASSERT_EQ(Init("SpeakerNum=2,AmpName=cs35l43"), 0);
    ASSERT_TRUE(WaitReady());
    // Marked after bring-up, which may read controls itself, so the zero count below covers the
    // dump alone.
    size_t mark = Mark();
    EXPECT_EQ(DumpText(), "Not support amp cs35l43 in hidl\n\n");
    EXPECT_EQ(CountEvents("ctl.get", mark), 0);
}

// Without the file the report stops at the notice: no calibration blocks, no flags and no health
// data follow, just the closing newline.
TEST_F(Dump, NoCalibrationFileEndsAfterTheModes) {
    MakeRig({.amps = 2});
    NoCalFile();
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    ASSERT_TRUE(WaitReady());
    EXPECT_EQ(DumpText(), std::string(kModes) + "\n NO speaker.cal FILE" + "\n");
}

TEST_F(Dump, BypassedAndMissingInputs) {
    MakeCard({.amps = 3});
    MakeHost();
    // Amplifier 2's input control is never visible to the module's mixer.
    card().SetLate(sim::AmpControlName(2, "PCM Source"), 1000);
    NoCalFile();
    ASSERT_EQ(Init("SpeakerNum=3"), 0);
    ASSERT_TRUE(WaitReady());
    // Changed once the module is ready, so the ASP(bypass) line shows the control's value at the
    // time of the dump. Amplifier 2, whose control cannot be found, is still listed as
    // DSP(protection).
    ASSERT_EQ(card().SetControl("R PCM Source", {"0"}), 0);
    EXPECT_EQ(DumpText(),
              "\n Left/Top speaker amp : DSP(protection)"
              "\n Right/Bottom speaker amp : ASP(bypass)"
              "\n Left Bottom speaker amp : DSP(protection)"
              "\n NO speaker.cal FILE\n");
}

// The right amplifier's control is missing, yet even the left one's line is absent: the lookup
// fails before any mode is printed, and just the closing newline remains.
TEST_F(Dump, UnloadableInputControlEndsTheReportAtOnce) {
    MakeRig({.amps = 2});
    ASSERT_EQ(card().RemoveControl("R PCM Source"), 0);
    // The state a running module would have, without its threads: the dump is the first to look
    // the control up, with every lookup retry still to come.
    g_handle.adev = host().adev();
    g_handle.speaker_number = 2;
    g_handle.amp_type = AMP_TYPE_CS35L41;
    amp_store(&cs35l41_running, true);
    EXPECT_EQ(DumpText(), "\n");
    // The text is matched as the module logs it, spelling included.
    EXPECT_EQ(CountLog("Failed to get PCM Source mixer contorls", 6, "audio_hw_35l41"), 1);
    amp_store(&cs35l41_running, false);
    // Init never ran, so the controls and mixer that the dump opened are released by hand. The
    // device pointer is cleared after that, because g_handle is global and would outlive this
    // test's host.
    cs35l41_release_controls_and_mixer();
    g_handle.adev = nullptr;
}

struct StatusCase {
    const char* what;
    uint32_t forced;
    const char* line;
};

// Names the case in test listings.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.what;
}

const StatusCase kStatusCases[] = {
        {"default data", 1, "\n Use default calibration data: '1'"},
        {"applied", 2, "\n Apply calibration successfully: '2'"},
        {"never checked", 0, "\n Invalid CAL_SET_STATUS: '0'"},
        {"unknown", 7, "\n Invalid CAL_SET_STATUS: '7'"},
};

class DumpStatus : public Dump, public ::testing::WithParamInterface<StatusCase> {};

// The status is forced on amplifier 1 after bring-up, so calibration itself runs undisturbed.
// Searching for that amplifier's whole block ties the line to it; a status line printed under
// amplifier 0 would not match.
TEST_P(DumpStatus, LineOfEachCalSetStatus) {
    const StatusCase& c = GetParam();
    BringUp();
    card().SetCalStatus(1, c.forced);
    std::string text = DumpText();
    std::string block = CalibrationBlock(1, "Right/Bottom", kRecords[1], "7.504464", c.line);
    EXPECT_NE(text.find(block), std::string::npos) << c.what << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Table, DumpStatus, ::testing::ValuesIn(kStatusCases));

TEST_F(Dump, MissingStatusHandleShowsItsError) {
    MakeRig({.amps = 2});
    card().SetLate(sim::DspControlName(1, "cd", "CAL_SET_STATUS"), 1000);
    PlaceCalFile(kRecords);
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    ASSERT_TRUE(WaitReady());
    // 0xffffffea is -22, -EINVAL, printed as an unsigned 32-bit hex number. The gain of 301 is in
    // the second record alone, so the match is amplifier 1's block.
    EXPECT_NE(DumpText().find("\n digital_pcm_gain: '301'\n Invalid CAL_SET_STATUS: 'ffffffea'"),
              std::string::npos);
}

// These codes are printed unscaled, 0xFFFFFD as 16777213, whereas an ordinary cal_r such as 0x2800
// is converted to ohms.
TEST_F(Dump, MarkerResistanceCodesShowAsNumbers) {
    MakeRig({.amps = 2});
    PlaceCalFile({{0x00FFFFFD, 1, 0x00FFFFFE, 0, 0, 0}, {0x00FFFFFE, 1, 0x00FFFFFF, 0, 0, 0}});
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    ASSERT_TRUE(WaitReady());
    std::string text = DumpText();
    EXPECT_NE(text.find("\n cal_r: 'fffffd'(16777213.000000 ohm) "), std::string::npos) << text;
    EXPECT_NE(text.find("\n cal_r: 'fffffe'(16777214.000000 ohm) "), std::string::npos) << text;
}

struct ServiceCase {
    const char* what;
    bool throttle_refused;   // the host refuses the battery control
    bool monitor_withdrawn;  // the power monitor is withdrawn (its handle null)
    const char* flags;       // the two services' lines
};

void PrintTo(const ServiceCase& c, std::ostream* os) {
    *os << c.what;
}

// Each service's line tells its own state: one refused while the other runs is one of each.
const ServiceCase kServiceCases[] = {
        {"both off", true, true, "\n  Battery Control = Disable\n\n  Power Monitor = Disable\n"},
        {"throttle refused", true, false,
         "\n  Battery Control = Disable\n\n  Power Monitor = Enable\n"},
        {"power monitor withdrawn", false, true,
         "\n  Battery Control = Enable\n\n  Power Monitor = Disable\n"},
};

class DumpServices : public Dump, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(DumpServices, ServicesThatDidNotStartShowDisable) {
    const ServiceCase& c = GetParam();
    MakeRig({.amps = 2});
    // Has to precede Init, since the battery control is requested during bring-up.
    host().SetThrottleRefuse(c.throttle_refused);
    PlaceCalFile(kRecords);
    ASSERT_EQ(Init("SpeakerNum=2,Rotation"), 0);
    ASSERT_TRUE(WaitReady());
    EXPECT_EQ(g_handle.battery_control == nullptr, c.throttle_refused);
    // The power monitor starts whenever there is a device; withdrawn, its handle is null.
    if (c.monitor_withdrawn) PowerMonitorDeinitialize(&g_handle.power_monitor, host().adev());
    ASSERT_EQ(g_handle.power_monitor == nullptr, c.monitor_withdrawn);
    std::string text = DumpText();
    // The match runs from the flag header to the health header, so no extra line can slip in
    // between the services.
    EXPECT_NE(text.find("\n Dump Flag:\n"
                        "\n  Enable Channel Balance Rotation = Enable\n"
                        "\n  Acoustic Shock = Disable\n" +
                        std::string(c.flags) + "\n Dump Last Speaker Health Data:\n"),
              std::string::npos)
            << text;
}

INSTANTIATE_TEST_SUITE_P(Table, DumpServices, ::testing::ValuesIn(kServiceCases));

TEST_F(Dump, AcousticShockAppendsItsOwnReport) {
    BringUp("SpeakerNum=2,AcousticShockProtection");
    ASSERT_NE(g_handle.acoustic_shock, nullptr);
    // The service's own lines, as it writes them alone.
    FILE* own = tmpfile();
    ASSERT_NE(own, nullptr);
    // Writes through the descriptor, past the stream's own buffer, and moves the file offset to
    // the end; the rewind below is what lets fgetc see the text from its start.
    AcousticShockDump(g_handle.acoustic_shock, fileno(own));
    std::string service;
    rewind(own);
    for (int ch; (ch = fgetc(own)) != EOF;) service += static_cast<char>(ch);
    fclose(own);

    std::string text = DumpText();
    EXPECT_NE(text.find("\n  Acoustic Shock = Enable\n" + service + "\n  Battery Control = "),
              std::string::npos)
            << text;
}

class DumpHealth : public health_test::HealthRig {};

// The dump prints what the last pass stored, so card values must be set before RunPass to show up.
// By the expected figures, temperature is the first word over 16384 (0x00190000 gives 100) and
// excursion the second over 524288 (0x00010000 gives 0.125).
TEST_F(DumpHealth, LastPassValues) {
    BringUp(2);
    card().SetRtlogWords(0, 0x00005000, 0, 0);
    // Not scaled like an ordinary reading: this code comes out as an impedance of exactly 1,
    // unlike the same code in a calibration record, which is shown as a number.
    card().SetRtlogWords(1, 0xFFFFFE, 0, 0);
    card().SetBdlog(0, 0x00190000, 0x00080000);
    card().SetBdlog(1, 0x000A0000, 0x00010000);
    // The heartbeat is printed as a signed 32-bit number, so the top bit alone reads -2147483648.
    card().SetHeartbeat(0, 0x80000000);
    card().SetHeartbeat(1, 12);
    RunPass();
    std::string text = DumpText();
    EXPECT_NE(text.find("\n Dump Last Speaker Health Data:\n"
                        "  Speaker index 0\n"
                        "    Impedance = 14.642850\n"
                        "    Temperature = 100.000000 C\n"
                        "    Excursion = 1.000000 mm\n"
                        "    Heartbeat = -2147483648\n"
                        "  Speaker index 1\n"
                        "    Impedance = 1.000000\n"
                        "    Temperature = 40.000000 C\n"
                        "    Excursion = 0.125000 mm\n"
                        "    Heartbeat = 12\n"
                        "\n"),
              std::string::npos)
            << text;

    // The stored units are divided in single precision, as the properties show them: in double
    // this temperature would read 40.017760.
    card().SetBdlog(1, 0x000A0123, 0x00010000);
    // A second pass is needed for the new temperature word to reach the report; the impedance
    // stays at 1 because its word was left alone.
    RunPass();
    text = DumpText();
    EXPECT_NE(text.find("  Speaker index 1\n"
                        "    Impedance = 1.000000\n"
                        "    Temperature = 40.017761 C\n"),
              std::string::npos)
            << text;
}

}  // namespace
