// The text the tools print: a log's bytes never act on the terminal, a dump's text holds every
// flag, counts of lost lines follow one rule in every output, and values a log gets wrong (a
// clock that went back, a number the module never prints) are said to be unknown.
#include <gtest/gtest.h>

#include "evidence/terminal_text.h"
#include "support/strict_json.h"
#include "support/test_util.h"

namespace {

spk::CommandResult Spkhost(const std::string& args) {
    return spk::RunCommand(std::string(SPKHOST_PATH) + " " + args);
}

const char kThreadRet[] =
        "12-23 10:00:00.003   700   703 W audio_hw_35l41: cs35l41_apply_calibration_thread: ret: "
        "0, state: 1, speaker_number: 1, skip_load_firmware: 0\n";

TEST(TerminalText, ControlsAndStrayBytesAreShownNotSent) {
    const struct {
        std::string in, out;
    } cases[] = {
            {"plain\ttext\n", "plain\ttext\n"},
            {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
            {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
            {std::string("a\0b", 3), "a\\x00b"},
            {"del\x7f", "del\\x7f"},
            {"c1 \xc2\x9b csi", "c1 \\u009b csi"},
            {"stray \x9b byte", "stray \\x9b byte"},
            {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
            {"cut \xe2\x82", "cut \\xe2\\x82"},
    };
    for (const auto& c : cases) EXPECT_EQ(evidence::TerminalText(c.in), c.out) << c.in;
}

TEST(TextOutputs, TheSummaryPassesNoEscapeSequence) {
    std::string log = kThreadRet;
    log += "12-23 10:00:01.000   700   701 E audio_hw_35l41: odd \x1b[2J\x1b]0;pwned\x07 \xc2\x9b "
           "\x9b end\n";
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile("log.txt", log));
    spk::CommandResult r = Spkhost("logcat " + dir.path() + "/log.txt");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    for (char bad : {'\x1b', '\x07', '\x9b'}) {
        EXPECT_EQ(r.output.find(bad), std::string::npos) << static_cast<int>(bad) << r.output;
    }
    // The error kind: its text, numbers taken out.
    EXPECT_NE(r.output.find("1 x E odd \\x1b[#J\\x1b]#;pwned\\x07 \\u009b \\x9b end"),
              std::string::npos)
            << r.output;
}

const char kDumpHead[] =
        "DUMP OF SERVICE android.hardware.audio:\n"
        " Left/Top speaker amp : DSP(protection)\n"
        " Right/Bottom speaker amp : DSP(protection)\n";

TEST(TextOutputs, ADumpsTextHoldsEveryFlagPastANul) {
    std::string dump = kDumpHead;
    dump += " Dump Flag:\n\n";
    dump += std::string("  Odd Flag = a\0b\n", 16);
    dump += "\n  Battery Control = Enable\n";
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile("dump.txt", dump));
    spk::CommandResult r = Spkhost("dump-read " + dir.path() + "/dump.txt");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("flag: Odd Flag = a\\x00b\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("flag: Battery Control = Enable"), std::string::npos) << r.output;
}

// A health value the module never prints (%f gives no exponent) is unknown; the other speakers'
// data, and the rest of this one's, stay.
TEST(TextOutputs, AnUnreadableHealthValueLeavesTheRestOfTheDump) {
    std::string dump = kDumpHead;
    dump += " Dump Last Speaker Health Data:\n"
            "  Speaker index 0\n"
            "    Impedance = 1e999\n"
            "    Temperature = 40.000000 C\n"
            "    Excursion = 0.125000 mm\n"
            "    Heartbeat = 7\n"
            "  Speaker index 1\n"
            "    Impedance = 7.400077\n"
            "    Temperature = 41.000000 C\n"
            "    Excursion = 0.250000 mm\n"
            "    Heartbeat = 8\n";
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile("dump.txt", dump));
    spk::CommandResult r = Spkhost("dump-read " + dir.path() + "/dump.txt");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("impedance -, temperature 40.000000 C, excursion 0.125000 mm, "
                            "heartbeat 7"),
              std::string::npos)
            << r.output;
    EXPECT_NE(r.output.find("impedance 7.400077, temperature 41.000000 C, excursion 0.250000 mm, "
                            "heartbeat 8"),
              std::string::npos)
            << r.output;
}

// Counts that chatty claims add up without wrapping, to the same 2^63-1 in the text and in the
// JSON.
TEST(TextOutputs, HugeChattyCountsFollowOneRule) {
    std::string log = kThreadRet;
    for (int i = 0; i < 8; ++i) {
        log += "12-23 10:00:01.000   700   703 I chatty: uid=1041(audioserver) audio.service "
               "identical 9999999999999999999 lines\n";
    }
    log += "12-23 10:00:01.000   700   703 I chatty: uid=1041(audioserver) audio.service expire "
           "5 lines\n";
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile("log.txt", log));
    const std::string max = "9223372036854775807";
    spk::CommandResult r = Spkhost("logcat " + dir.path() + "/log.txt");
    EXPECT_NE(r.output.find("log incomplete: " + max +
                            " lines suppressed by logd in this start "
                            "(chatty: " +
                            max + " identical, 5 expired)"),
              std::string::npos)
            << r.output;
    r = Spkhost("logcat --json " + dir.path() + "/log.txt");
    EXPECT_NE(r.output.find("\"suppressed_lines\":" + max), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"lines\":" + max), std::string::npos) << r.output;
    EXPECT_TRUE(spk::IsStrictJson(r.output));
}

// An acoustic shock episode whose stop line is stamped before its start (a clock set back) has
// no length the log can tell: unknown, not negative, and left out of the muted total.
TEST(TextOutputs, AClockThatWentBackGivesNoNegativeEpisode) {
    std::string log = kThreadRet;
    log += "12-23 10:00:09.000   700   705 D audio_hw_acoustic_shock: UpdateTopSpeakerSetting: "
           "amcs "
           "start\n"
           "12-23 10:00:01.000   700   705 D audio_hw_acoustic_shock: UpdateState: amcs stop\n"
           "12-23 10:00:02.000   700   705 D audio_hw_acoustic_shock: UpdateTopSpeakerSetting: "
           "amcs "
           "start\n"
           "12-23 10:00:02.040   700   705 D audio_hw_acoustic_shock: UpdateState: amcs stop\n";
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile("log.txt", log));
    spk::CommandResult r = Spkhost("logcat " + dir.path() + "/log.txt");
    EXPECT_NE(r.output.find("acoustic shock: 2 episode(s), 40 ms muted in all"), std::string::npos)
            << r.output;
    EXPECT_NE(r.output.find("episode 1: length unknown (the log's clock went back)"),
              std::string::npos)
            << r.output;
    EXPECT_NE(r.output.find("episode 2: 40 ms"), std::string::npos) << r.output;
    r = Spkhost("logcat --json " + dir.path() + "/log.txt");
    EXPECT_NE(r.output.find("\"duration_ms\":null"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"duration_ms\":40"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\"duration_ms\":-"), std::string::npos) << r.output;
    r = Spkhost("logcat --report " + dir.path() + "/page.html " + dir.path() + "/log.txt");
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
