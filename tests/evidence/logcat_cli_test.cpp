// spkhost logcat and dump-read from the command line: what they print and their exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "evidence/phone_log.h"
#include "support/test_util.h"

namespace {

const char kBringUp[] =
        "12-23 10:00:00.000   700   703 W audio_hw_35l41: cs35l41_dump_calibration_data: Dump "
        "calibration data ***(Hex)***:            \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  amp_index: '0' = 'Left/Top cs35l41 "
        "amp'            \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  cal_r: '2756'(7.199882 ohm) \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  cal_status: '1'            \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  cal_checksum: '2757' \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  cal_ambient: '19' \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  amp_pcm_gain: 'a'            \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  digital_pcm_gain: '331'\n"
        "12-23 10:00:00.001   700   703 W audio_hw_35l41: cs35l41_load_protection_firmware: ret: "
        "0\n"
        "12-23 10:00:00.002   700   703 W audio_hw_35l41: cs35l41_apply_calibration_data: Left/Top "
        "speaker amp --> Apply calibration successfully\n"
        "12-23 10:00:00.002   700   703 W audio_hw_35l41: cs35l41_apply_calibration_data: ret: 0\n"
        "12-23 10:00:00.003   700   703 W audio_hw_35l41: cs35l41_apply_calibration_thread: ret: "
        "0, "
        "state: 1, speaker_number: 1, skip_load_firmware: 0\n"
        "12-23 10:00:01.000   700   704 D audio_hw_35l41: cs35l41_rtlogger_data_analysis: Left/Top "
        "impedance: 864000\n"
        "12-23 10:00:01.000   700   704 D audio_hw_35l41: cs35l41_bdlogger_data_analysis: Left/Top "
        "dsp heartbeat = 0x3e8\n";
// kBringUp's last two lines: its health pass.
const char kFirstPass[] =
        "12-23 10:00:01.000   700   704 D audio_hw_35l41: cs35l41_rtlogger_data_analysis: Left/Top "
        "impedance: 864000\n"
        "12-23 10:00:01.000   700   704 D audio_hw_35l41: cs35l41_bdlogger_data_analysis: Left/Top "
        "dsp heartbeat = 0x3e8\n";

spk::CommandResult Spkhost(const std::string& args) {
    return spk::RunCommand(std::string(SPKHOST_PATH) + " " + args);
}

struct ExitCase {
    const char* name;
    const char* content;
    int exit_code;
    const char* output;
};

TEST(LogcatCli, ExitCodesTellNoLogFromNoModuleLine) {
    const ExitCase cases[] = {
            {"text.txt", "not a log\nat all\n", 2, "holds no log: expected logcat lines"},
            {"other.txt", "12-23 10:00:00.000     1     2 I Zygote: hello\n", 1,
             "no line of the module"},
            {"module.txt", kBringUp, 0, "module starts: 1"},
    };
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    for (const ExitCase& c : cases) {
        ASSERT_TRUE(dir.WriteFile(c.name, c.content));
        spk::CommandResult r = Spkhost("logcat " + dir.path() + "/" + c.name);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << c.name << "\n" << r.output;
    }
    // A zip through a pipe: named as such, since only a file is read in place.
    std::string error;
    ASSERT_TRUE(evidence::WriteBugreportZip(dir.path() + "/br.zip",
                                            evidence::WrapInBugreport(kBringUp), &error));
    spk::CommandResult piped = Spkhost("logcat - < " + dir.path() + "/br.zip");
    EXPECT_EQ(piped.exit_code, 2);
    EXPECT_NE(piped.output.find("a zip on standard input cannot be read in place"),
              std::string::npos)
            << piped.output;
    EXPECT_EQ(Spkhost("logcat " + dir.path() + "/br.zip").exit_code, 0);
    EXPECT_EQ(Spkhost("logcat").exit_code, 2);
    EXPECT_EQ(Spkhost("logcat --bogus x").exit_code, 2);
    EXPECT_EQ(Spkhost("logcat /nonexistent/file").exit_code, 2);
}

// The log's bring-up with one health pass of Left/Top per impedance given (1/100000 ohm), each
// with its maxima step's heartbeat line when `bdlog`.
std::string WithPasses(const std::vector<int>& impedances, bool bdlog) {
    std::string log(kBringUp, std::strlen(kBringUp) - std::strlen(kFirstPass));
    int second = 1;
    for (int impedance : impedances) {
        char pass[320];
        std::snprintf(pass, sizeof(pass),
                      "12-23 10:00:%02d.000   700   704 D audio_hw_35l41: "
                      "cs35l41_rtlogger_data_analysis: Left/Top impedance: %d\n",
                      second, impedance);
        log += pass;
        std::snprintf(pass, sizeof(pass),
                      "12-23 10:00:%02d.000   700   704 D audio_hw_35l41: "
                      "cs35l41_bdlogger_data_analysis: Left/Top dsp heartbeat = 0x3e8\n",
                      second);
        if (bdlog) log += pass;
        second++;
    }
    return log;
}

struct VerdictCase {
    std::vector<int> impedances;  // one pass each, against the record's 7.199882 ohm
    const char* verdict;
    bool bdlog = true;  // false: passes without maxima lines (each one still a pass of its own)
};

TEST(LogcatCli, TheVerdictFlagsADeviationOfEitherSignInTheLastPass) {
    const VerdictCase cases[] = {
            {{864000},
             "FLAG: impedance 8.640000 ohm is +20.0% from calibration 7.199882 ohm "
             "(beyond 15%)"},
            // A falling impedance is as much a fault as a rising one, on both sides of 15%.
            {{575991},
             "FLAG: impedance 5.759910 ohm is -20.0% from calibration 7.199882 ohm "
             "(beyond 15%)"},
            {{828706}, "FLAG: impedance 8.287060 ohm is +15.1%"},
            {{827266}, "ok: impedance 8.272660 ohm is +14.9%"},
            {{611270}, "FLAG: impedance 6.112700 ohm is -15.1%"},
            {{612710}, "ok: impedance 6.127100 ohm is -14.9%"},
            // The speaker as its last pass left it: a drift in pass 2 is flagged, a recovery not.
            {{720000, 885585}, "FLAG: impedance 8.855850 ohm is +23.0%"},
            {{885585, 720000}, "ok: impedance 7.200000 ohm is +0.0%"},
            {{720000, 885585}, "FLAG: impedance 8.855850 ohm is +23.0%", false},
    };
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    for (const VerdictCase& c : cases) {
        ASSERT_TRUE(dir.WriteFile("log.txt", WithPasses(c.impedances, c.bdlog)));
        spk::CommandResult r = Spkhost("logcat " + dir.path() + "/log.txt");
        EXPECT_NE(r.output.find(std::string("verdict for speaker 0: ") + c.verdict),
                  std::string::npos)
                << c.verdict << "\n"
                << r.output;
        EXPECT_NE(r.output.find("health passes: " + std::to_string(c.impedances.size()) + "\n"),
                  std::string::npos);
    }
}

TEST(LogcatCli, TheVerdictFollowsTheDeviationOption) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile("log.txt", kBringUp));
    // 8.64 ohm against 7.199882: +20.0%.
    spk::CommandResult r = Spkhost("logcat " + dir.path() + "/log.txt");
    EXPECT_NE(r.output.find("speaker 0 (Left/Top): calibration 7.199882 ohm, CAL_SET_STATUS 2"),
              std::string::npos)
            << r.output;
    r = Spkhost("logcat --deviation 25 - < " + dir.path() + "/log.txt");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("verdict for speaker 0: ok: impedance 8.640000 ohm is +20.0%"),
              std::string::npos)
            << r.output;
}

TEST(LogcatCli, JsonAndTimelineAreWritten) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile("log.txt", kBringUp));
    spk::CommandResult r = Spkhost("logcat --json --timeline " + dir.path() + "/tl.json " +
                                   dir.path() + "/log.txt");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.front(), '{');
    EXPECT_NE(r.output.find("\"bytes\":\"562700000100000057270000190000000a00000031030000\""),
              std::string::npos)
            << r.output;
    // The closing line's ret and state are two fields (0 and 1 here), each under its own name.
    EXPECT_NE(r.output.find("\"ret\":0,\"state\":1,\"speaker_number\":1"), std::string::npos);
    spk::CommandResult check = spk::RunCommand(
            "python3 -c \"import json,sys; d=json.load(open('" + dir.path() +
            "/tl.json')); n=[e['name'] for e in d['traceEvents']]; "
            // Times count from the log's first line: none before it, the first at 0.
            "t=[e['ts'] for e in d['traceEvents'] if 'ts' in e]; "
            "sys.exit(0 if 'start 1 bring-up' in n and 'health pass 1' in n and min(t) == 0 "
            "and max(t) == 1000000 else 1)\"");
    EXPECT_EQ(check.exit_code, 0) << check.output;
}

TEST(LogcatCli, AProgressBarOnlyOnATerminalAndOnlyForLargeFiles) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    std::string big;
    while (big.size() < (6u << 20)) {
        big += "12-23 10:00:00.000  1000  1001 I ActivityManager: a line of another process\n";
    }
    ASSERT_TRUE(dir.WriteFile("big.txt", big + kBringUp));
    ASSERT_TRUE(dir.WriteFile("small.txt", kBringUp));
    // script(1) gives the command a terminal; its standard output goes to a file.
    auto on_tty = [&](const char* file) {
        return spk::RunCommand("script -qec \"" SPKHOST_PATH " logcat " + dir.path() + "/" + file +
                               " > " + dir.path() + "/out.txt\" /dev/null");
    };
    spk::CommandResult r = on_tty("big.txt");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("] 100%"), std::string::npos) << r.output;
    EXPECT_EQ(on_tty("small.txt").output.find("%"), std::string::npos);
    spk::CommandResult piped = Spkhost("logcat " + dir.path() + "/big.txt");
    EXPECT_EQ(piped.output.find("] 100%"), std::string::npos);
    EXPECT_NE(piped.output.find("module starts: 1"), std::string::npos);
}

TEST(DumpReadCli, TheDumpAloneOrInsideDumpsys) {
    const char dump[] =
            "DUMP OF SERVICE android.hardware.audio:\n"
            "\n"
            " Left/Top speaker amp : DSP(protection)\n"
            " Right/Bottom speaker amp : ASP(bypass)\n"
            " Dump calibration data ***(Hex)***:                      \n"
            " amp_index: '0' = 'Left/Top cs35l41 amp'                      \n"
            " cal_r: '2756'(7.199882 ohm) \n"
            " cal_status: '1'                      \n"
            " cal_checksum: '2757' \n"
            " cal_ambient: '19'                      \n"
            " amp_pcm_gain: 'a' \n"
            " digital_pcm_gain: '331'\n"
            " Use default calibration data: '1'\n"
            " Dump Flag:\n"
            "\n"
            "  Enable Channel Balance Rotation = Disable\n"
            "\n"
            "  Acoustic Shock = Enable\n"
            "   State = 2\n"
            "\n"
            "  Battery Control = Enable\n"
            "\n"
            " Dump Last Speaker Health Data:\n"
            "  Speaker index 0\n"
            "    Impedance = 7.199880\n"
            "    Temperature = 40.000000 C\n"
            "    Excursion = 0.125000 mm\n"
            "    Heartbeat = 0\n"
            "--------- 0.01s was the duration of dumpsys android.hardware.audio\n";
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile("dump.txt", dump));
    spk::CommandResult r = Spkhost("dump-read " + dir.path() + "/dump.txt");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("speaker 0 (Left/Top): DSP(protection), cal_r 0x2756 (7.199882 ohm), "
                            "Use default calibration data: '1'"),
              std::string::npos)
            << r.output;
    EXPECT_NE(r.output.find("speaker 1 (Right/Bottom): ASP(bypass)"), std::string::npos);
    EXPECT_NE(r.output.find("flag: Acoustic Shock = Enable"), std::string::npos);
    EXPECT_NE(r.output.find("acoustic shock: State = 2"), std::string::npos);
    EXPECT_NE(r.output.find("heartbeat 0"), std::string::npos);
    r = Spkhost("dump-read --json " + dir.path() + "/dump.txt");
    EXPECT_NE(r.output.find("\"cal_set_status\":1"), std::string::npos) << r.output;
    // The same dump inside a bugreport zip's dumpsys output.
    std::string error;
    ASSERT_TRUE(evidence::WriteBugreportZip(dir.path() + "/br.zip",
                                            evidence::WrapInBugreport("") + dump, &error))
            << error;
    r = Spkhost("dump-read " + dir.path() + "/br.zip");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("speaker 1 (Right/Bottom): ASP(bypass)"), std::string::npos)
            << r.output;
    ASSERT_TRUE(dir.WriteFile("none.txt", "nothing here\n"));
    EXPECT_EQ(Spkhost("dump-read " + dir.path() + "/none.txt").exit_code, 1);
}

}  // namespace
