// Every JSON document the evidence tools write is read by a strict parser: the numbers a log may
// hold that JSON cannot (the -inf of a silent amplifier's power, a NaN temperature or resistance)
// come out as null, never bare.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "evidence/phone_log.h"
#include "support/strict_json.h"
#include "support/test_util.h"

namespace {

// Runs the host tool as a child process on small inputs and hands what it prints or writes to the
// strict parser. The first test checks that parser against fixed texts, since the verdicts of the
// others rest on it. The log tests build a text, from a template or from a simulated run, and pass
// it to one helper that writes it to a temporary directory, runs the log commands on it and parses
// each result. The last two tests do the same for a simulated run's own files and for a service
// dump. A temporary directory must be created before anything is written under its path.
spk::CommandResult Spkhost(const std::string& args) {
    return spk::RunCommand(std::string(SPKHOST_PATH) + " " + args);
}

// A file that cannot be opened gives an empty string, which IsStrictJson refuses, so a document
// that was never written fails the test instead of passing unseen.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The two string cases near the end hold raw bytes: a real tab, which JSON allows only when
// escaped, and 0xff, which cannot occur in UTF-8.
TEST(StrictJson, RefusesWhatJsonHasNot) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
            {"{\"a\":[1,-0.5,2e-3,true,false,null,\"x\\u00e9\\n\"]}\n", true},
            {"  []  ", true},
            {"{\"watts\":-inf}", false},
            {"{\"t\":nan}", false},
            {"{\"t\":NaN}", false},
            {"[Infinity]", false},
            {"[1,]", false},
            {"{\"a\":1,}", false},
            {"[01]", false},
            {"[1.]", false},
            {"[\"tab\there\"]", false},
            {"[\"\xff\"]", false},
            {"[1] [2]", false},
            {"{'a':1}", false},
            {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(spk::IsStrictJson(c.text), c.ok) << c.text;
    // A blank line between two documents is accepted, but a single bad line fails the whole text.
    EXPECT_TRUE(spk::IsStrictJsonLines("{\"a\":1}\n\n[2]\n"));
    EXPECT_FALSE(spk::IsStrictJsonLines("{\"a\":1}\n{\"b\":nan}\n"));
}

// One amplifier's bring-up, one logger pass and one power reading. OHMS, TEMP and WATTS are
// placeholders that Log fills in; the raw values beside them stay fixed, so only the printed
// figure varies between cases.
const char kBringUp[] =
        "12-23 10:00:00.000   700   703 W audio_hw_35l41: cs35l41_dump_calibration_data: Dump "
        "calibration data ***(Hex)***:            \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  amp_index: '0' = 'Left/Top cs35l41 "
        "amp'            \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  cal_r: '2756'(OHMS ohm) \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  cal_status: '1'            \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  cal_checksum: '2757' \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  cal_ambient: '19' \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  amp_pcm_gain: 'a'            \n"
        "12-23 10:00:00.000   700   703 W audio_hw_35l41:  digital_pcm_gain: '331'\n"
        "12-23 10:00:00.001   700   703 W audio_hw_35l41: cs35l41_load_protection_firmware: ret: "
        "0\n"
        "12-23 10:00:00.003   700   703 W audio_hw_35l41: cs35l41_apply_calibration_thread: ret: "
        "0, state: 1, speaker_number: 1, skip_load_firmware: 0\n"
        "12-23 10:00:01.000   700   704 D audio_hw_35l41: cs35l41_rtlogger_data_analysis: Left/Top "
        "impedance: 864000\n"
        "12-23 10:00:01.000   700   704 D audio_hw_35l41: cs35l41_bdlogger_data_analysis: Left/Top "
        "Max temp: 0xa0000 ==> TEMP C\n"
        "12-23 10:00:01.000   700   704 D audio_hw_35l41: cs35l41_bdlogger_data_analysis: Left/Top "
        "dsp heartbeat = 0x3e8\n"
        "12-23 10:00:02.000   700   710 I audio_hw_cs35l41_power_monitor: GetSpeakerPower: DSP1 "
        "Protection cd SPK_OUTPUT_POWER value = 0\n"
        "12-23 10:00:02.000   700   710 I audio_hw_cs35l41_power_monitor: ConvertRawToPower: 0 -> "
        "WATTS\n";

// Each placeholder must occur in the template: if find came back with npos, replace would throw.
// The search is case-sensitive, so TEMP passes over "Max temp". With "nan" for ohms, the
// resistance line reads cal_r: '2756'(nan ohm).
std::string Log(const std::string& ohms, const std::string& temp, const std::string& watts) {
    std::string log = kBringUp;
    log.replace(log.find("OHMS"), 4, ohms);
    log.replace(log.find("TEMP"), 4, temp);
    log.replace(log.find("WATTS"), 5, watts);
    return log;
}

// The --json (with and without --records) and --timeline documents of a log, each strictly read.
void ExpectStrictOutputs(const spk::TempDir& dir, const std::string& log, const char* label) {
    // A failed ASSERT leaves only this helper; the calling test goes on to its next case.
    ASSERT_TRUE(dir.WriteFile("log.txt", log));
    const std::string d = dir.path();
    for (const char* records : {"", " --records"}) {
        // Standard error is dropped in the shell because the output is parsed whole, and one stray
        // message would make it invalid.
        spk::CommandResult r =
                Spkhost("logcat --json" + std::string(records) + " " + d + "/log.txt 2>/dev/null");
        EXPECT_EQ(r.exit_code, 0) << label;
        std::string why;
        EXPECT_TRUE(spk::IsStrictJson(r.output, &why)) << label << records << ": " << why << "\n"
                                                       << r.output;
    }
    spk::CommandResult r = Spkhost("logcat --timeline " + d + "/tl.json " + d + "/log.txt");
    // The exit code is checked as well as the file, since tl.json has the same name in every case
    // and one left by an earlier case could still parse.
    EXPECT_EQ(r.exit_code, 0) << label << r.output;
    std::string why;
    EXPECT_TRUE(spk::IsStrictJson(ReadText(d + "/tl.json"), &why)) << label << ": " << why;
}

TEST(JsonOutputs, NumbersJsonCannotHoldAreNull) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    const struct {
        const char *ohms, *temp, *watts;
    } cases[] = {
            {"7.199882", "40.000000", "44.121244"},  // every number finite
            {"7.199882", "40.000000", "-inf"},       // the power of a silent amplifier
            {"7.199882", "nan", "inf"},
            {"nan", "-nan", "nan"},
    };
    for (const auto& c : cases) {
        std::string label = std::string(c.ohms) + "/" + c.temp + "/" + c.watts;
        ExpectStrictOutputs(dir, Log(c.ohms, c.temp, c.watts), label.c_str());
    }
    // A strict parse would also pass if the fields were left out, so this part looks for each one
    // by name with null as its value.
    ASSERT_TRUE(dir.WriteFile("log.txt", Log("nan", "nan", "-inf")));
    spk::CommandResult r = Spkhost("logcat --json " + dir.path() + "/log.txt");
    EXPECT_NE(r.output.find("\"watts\":null"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"temperature_c\":null"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"cal_r_ohm\":null"), std::string::npos) << r.output;
}

TEST(JsonOutputs, TheSpeakerPowerScenariosLogReadsStrictly) {
    // The scenario's path is relative, so the command first changes to the source root.
    spk::CommandResult sim = spk::RunCommand("cd " SPK_SOURCE_DIR " && " SPKHOST_PATH
                                             " -v tests/scenarios/services_speaker_power.scn");
    ASSERT_EQ(sim.exit_code, 0) << sim.output;
    // Makes sure the run really logged an infinite power; without it the strict reading below
    // could pass without meeting the case it is for.
    ASSERT_NE(sim.output.find("ConvertRawToPower: 0 -> -inf"), std::string::npos);
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    evidence::PhoneLogOptions options;
    options.pid = 845;
    ExpectStrictOutputs(dir, evidence::ConsoleToPhoneLog(sim.output, options), "speaker power");
}

// The simulated run's own JSON: the trace (JSON Lines) and its timeline, of the scenario whose
// power reads give -inf.
TEST(JsonOutputs, TheSimulatedRunsTraceAndTimelineReadStrictly) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    const std::string d = dir.path();
    spk::CommandResult sim = spk::RunCommand("cd " SPK_SOURCE_DIR " && " SPKHOST_PATH " --trace " +
                                             d + "/trace.jsonl --timeline " + d +
                                             "/tl.json tests/scenarios/services_speaker_power.scn");
    ASSERT_EQ(sim.exit_code, 0) << sim.output;
    std::string why;
    // The trace holds one document per line, so it needs the line-wise check; read as a single
    // document it would be refused, as "[1] [2]" is above.
    EXPECT_TRUE(spk::IsStrictJsonLines(ReadText(d + "/trace.jsonl"), &why)) << why;
    EXPECT_TRUE(spk::IsStrictJson(ReadText(d + "/tl.json"), &why)) << why;
    // Builds the timeline a second time, now from the saved trace, under another name so that both
    // ways of writing it are checked.
    spk::CommandResult again = Spkhost("timeline " + d + "/trace.jsonl " + d + "/tl2.json");
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_TRUE(spk::IsStrictJson(ReadText(d + "/tl2.json"), &why)) << why;
}

TEST(JsonOutputs, ADumpsNaNIsNull) {
    const std::string dump =
            "DUMP OF SERVICE android.hardware.audio:\n"
            " Left/Top speaker amp : DSP(protection)\n"
            " Dump Last Speaker Health Data:\n"
            "  Speaker index 0\n"
            "    Impedance = nan\n"
            "    Temperature = -inf C\n"
            "    Excursion = 0.125000 mm\n"
            "    Heartbeat = 0\n";
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile("dump.txt", dump));
    spk::CommandResult r = Spkhost("dump-read --json " + dir.path() + "/dump.txt");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string why;
    EXPECT_TRUE(spk::IsStrictJson(r.output, &why)) << why << "\n" << r.output;
    // The finite value beside the two non-finite ones must survive as a number, which also shows
    // that the health data was read at all. The search matches a prefix, so trailing zeros would
    // pass too.
    EXPECT_NE(r.output.find("\"excursion_mm\":0.125"), std::string::npos) << r.output;
}

}  // namespace
