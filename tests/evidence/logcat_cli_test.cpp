// spkhost logcat and dump-read from the command line: what they print and their exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "evidence/phone_log.h"
#include "support/test_util.h"

namespace {

// Runs the built spkhost binary as a child process on small inputs written to a temporary folder,
// then checks its exit code, phrases of its output and the files it wrote. The logs are built from
// one bring-up that ends in a health pass: tests use it whole, cut off its pass, swap its numbers
// or process ids, or bury it in other text. The phrases are matched as substrings, so wording
// around them may change freely. The last tests turn to the files a command writes: outputs that
// clash with an input or with each other, and writes that fail. An edit to this log moves
// expectations throughout.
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

// Joins the arguments unquoted into one command line. The callers rely on a shell reading it: they
// pass redirections such as `- < file` and quote an argument that begins with a blank.
spk::CommandResult Spkhost(const std::string& args) {
    return spk::RunCommand(std::string(SPKHOST_PATH) + " " + args);
}

// Changes the first match and leaves later ones alone. When `from` is absent the text comes back
// as it was, so a reworded kBringUp must keep the phrases the callers replace, or their case runs
// on the unedited log.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// One input file and what logcat makes of it. The name is the file's name in the temporary folder
// and also part of some expected messages, so the two must be changed together; `output` is a
// phrase to be found anywhere in the output.
struct ExitCase {
    const char* name;
    std::string content;
    int exit_code;
    const char* output;
};

// The codes keep three outcomes apart: 0 when module lines were found, 1 when the file is a log
// without a line of the module, 2 when it cannot be read as a log. A script can thus tell a wrong
// file from a quiet phone.
TEST(LogcatCli, ExitCodesTellNoLogFromNoModuleLine) {
    // The cases that expect 0 carry the whole bring-up, so a bad field or an overlong line must
    // not cost the rest of the log. The long line has 70000 characters against a limit of 65536,
    // and comes last, after the lines that count as a module start.
    const ExitCase cases[] = {
            {"text.txt", "not a log\nat all\n", 2, "holds no log: expected logcat lines"},
            {"other.txt", "12-23 10:00:00.000     1     2 I Zygote: hello\n", 1,
             "other.txt: no line of the module"},
            {"module.txt", kBringUp, 0, "module starts: 1"},
            // A count the module cannot have is shown as unknown, and sizes nothing.
            {"count.txt", Replaced(kBringUp, "speaker_number: 1", "speaker_number: 2000000000"), 0,
             "speaker_number unknown"},
            // A line the reader cuts at 64 KiB is counted in the source's line.
            {"long.txt", std::string(kBringUp) + std::string(70000, 'x') + "\n", 0,
             "1 line longer than 64 KiB cut there"},
            {"thread.txt", "W(  700:  703) cs35l41_load_protection_firmware: ret: 0\n", 2,
             "thread.txt cannot be read: its lines are in -v thread, which prints no tag"},
            {"tag.txt", "W/audio_hw_35l41: cs35l41_load_protection_firmware: ret: 0\n", 2,
             "tag.txt cannot be read: its lines are in -v tag, which prints no pid"},
    };
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    for (const ExitCase& c : cases) {
        // An ASSERT ends the whole test, which suits a file that could not be written; the EXPECTs
        // below let the remaining cases run and name the one that failed.
        ASSERT_TRUE(dir.WriteFile(c.name, c.content));
        spk::CommandResult r = Spkhost("logcat " + dir.path() + "/" + c.name);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << c.name << "\n" << r.output;
    }
    // A zip through a pipe: named as such, since only a file is read in place.
    std::string error;
    // The same archive is used three ways below: refused on standard input by logcat and by
    // replay, and read by path with exit code 0. The last shows that the refusal concerns the way
    // the zip comes in and not its content.
    ASSERT_TRUE(evidence::WriteBugreportZip(dir.path() + "/br.zip",
                                            evidence::WrapInBugreport(kBringUp), &error));
    spk::CommandResult piped = Spkhost("logcat - < " + dir.path() + "/br.zip");
    EXPECT_EQ(piped.exit_code, 2);
    EXPECT_NE(piped.output.find("a zip on standard input cannot be read in place"),
              std::string::npos)
            << piped.output;
    EXPECT_EQ(Spkhost("logcat " + dir.path() + "/br.zip").exit_code, 0);
    // replay must refuse it as logcat does, with its own command name in front of the message.
    piped = Spkhost("replay - < " + dir.path() + "/br.zip");
    EXPECT_EQ(piped.exit_code, 2);
    EXPECT_NE(piped.output.find("spkhost replay: a zip on standard input cannot be read in place"),
              std::string::npos)
            << piped.output;
    // A missing file argument, an unknown option and a path that does not exist share exit code 2
    // with unreadable input, so that 1 keeps its one meaning.
    EXPECT_EQ(Spkhost("logcat").exit_code, 2);
    EXPECT_EQ(Spkhost("logcat --bogus x").exit_code, 2);
    EXPECT_EQ(Spkhost("logcat /nonexistent/file").exit_code, 2);
}

// The log's bring-up with one health pass of Left/Top per impedance given (1/100000 ohm), each
// with its maxima step's heartbeat line when `bdlog`.
std::string WithPasses(const std::vector<int>& impedances, bool bdlog) {
    // Takes the bring-up without its tail by length alone. kFirstPass must therefore stay the
    // exact end of kBringUp; if the two differ in length from that tail, the cut falls inside a
    // line or leaves part of the old pass in.
    std::string log(kBringUp, std::strlen(kBringUp) - std::strlen(kFirstPass));
    // The bring-up lines end at 10:00:00.003, so passes begin at second 1 and move on one second
    // each. The stamp's seconds field is two digits, which leaves room for 59 passes before the
    // time stops being valid.
    int second = 1;
    for (int impedance : impedances) {
        char pass[320];
        std::snprintf(pass, sizeof(pass),
                      "12-23 10:00:%02d.000   700   704 D audio_hw_35l41: "
                      "cs35l41_rtlogger_data_analysis: Left/Top impedance: %d\n",
                      second, impedance);
        // The line has to be appended before the buffer is used again for the heartbeat line,
        // which is formatted in either case and added only with `bdlog`.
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

// The impedances are the log's integers, so 864000 stands for 8.64 ohm. The verdict is matched
// from its beginning, right after the speaker's number, and may stop short of the full sentence.
struct VerdictCase {
    std::vector<int> impedances;  // one pass each, against the record's 7.199882 ohm
    const char* verdict;
    bool bdlog = true;  // false: passes without maxima lines (each one still a pass of its own)
};

TEST(LogcatCli, TheVerdictFlagsADeviationOfEitherSignInTheLastPass) {
    // The percentage is the pass's impedance over the calibration, less one. 828706 is 8.28706
    // ohm, and 8.28706 / 7.199882 = 1.151, so +15.1% is flagged; 612710 is 6.1271 ohm, a ratio of
    // 0.851, so -14.9% is still ok. A change of the default bound or of the calibration value in
    // kBringUp means new numbers for these cases.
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
        // The same file name is written anew for each case, so a run sees just its own passes.
        ASSERT_TRUE(dir.WriteFile("log.txt", WithPasses(c.impedances, c.bdlog)));
        spk::CommandResult r = Spkhost("logcat " + dir.path() + "/log.txt");
        EXPECT_NE(r.output.find(std::string("verdict for speaker 0: ") + c.verdict),
                  std::string::npos)
                << c.verdict << "\n"
                << r.output;
        // The newline closes the number: without it an expected count of 1 would also match 10 or
        // 12. In the case without heartbeat lines the count must still be 2, one for each
        // impedance line.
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
    // The calibration line is checked here with the default bound; the default's verdict on this
    // same 8.64 ohm is covered by the test above.
    EXPECT_NE(r.output.find("speaker 0 (Left/Top): calibration 7.199882 ohm, CAL_SET_STATUS 2"),
              std::string::npos)
            << r.output;
    // With a bound of 25 the same +20.0% turns from FLAG to ok, while the printed deviation stays
    // as it was. The log comes on standard input this time, which plain text may do where a zip
    // may not.
    r = Spkhost("logcat --deviation 25 - < " + dir.path() + "/log.txt");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("verdict for speaker 0: ok: impedance 8.640000 ohm is +20.0%"),
              std::string::npos)
            << r.output;
}

// The health properties persist: a start without a pass shows the values an earlier start
// published, and a start's verdict never takes a later start's values.
TEST(LogcatCli, AStartWithoutAPassShowsTheValuesPublishedBefore) {
    // The second start is the bring-up cut before its first line stamped 10:00:01.000, which drops
    // both lines of the health pass and leaves a start with no values of its own.
    std::string second = kBringUp;
    second = second.substr(0, second.find("12-23 10:00:01.000"));
    for (size_t at = second.find("   700   703 "); at != std::string::npos;
         at = second.find("   700   703 ", at)) {
        // Both strings are 13 characters long, so the text keeps its length and the search can go
        // on from the same place: the new text does not match the pattern again.
        second.replace(at, 13, "   800   803 ");
    }
    // The third start reports 7.2 ohm, close to the calibration, so its verdict is ok where the
    // first start's is FLAG. Whichever value start 2 shows therefore tells which start it was
    // taken from.
    std::string later = Replaced(kBringUp, "impedance: 864000", "impedance: 720000");
    for (size_t at = later.find("   700 "); at != std::string::npos;
         at = later.find("   700 ", at)) {
        later.replace(at, 7, "   900 ");
    }
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    // The three starts run under process ids 700, 800 and 900 but repeat the same stamps. Start
    // 2's lines are stamped earlier than the pass whose value it shows, so what came before is
    // decided by the place in the file.
    ASSERT_TRUE(dir.WriteFile("log.txt", std::string(kBringUp) + second + later));
    spk::CommandResult r = Spkhost("logcat " + dir.path() + "/log.txt");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    size_t start2 = r.output.find("---- module start 2");
    size_t start3 = r.output.find("---- module start 3");
    // Both headings must be found before the slice is taken, since substr throws when its start is
    // npos.
    ASSERT_NE(start2, std::string::npos) << r.output;
    ASSERT_NE(start3, std::string::npos) << r.output;
    // The slice holds start 2 alone. Starts 1 and 3 print verdicts for speaker 0 too, and a search
    // of the whole output could match one of theirs.
    std::string two = r.output.substr(start2, start3 - start2);
    EXPECT_NE(two.find("health passes: 0"), std::string::npos) << two;
    EXPECT_NE(two.find("verdict for speaker 0: FLAG: impedance 8.640000 ohm is +20.0%"),
              std::string::npos)
            << two;
    // Searching from the third heading keeps the verdicts of the first two starts out of the
    // match.
    EXPECT_NE(r.output.find("verdict for speaker 0: ok: impedance 7.200000 ohm", start3),
              std::string::npos)
            << r.output.substr(start3);
}

TEST(LogcatCli, JsonAndTimelineAreWritten) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile("log.txt", kBringUp));
    spk::CommandResult r = Spkhost("logcat --json --timeline " + dir.path() + "/tl.json " +
                                   dir.path() + "/log.txt");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The JSON is the first thing printed: no heading or progress text may come before it, or a
    // program reading the output would fail to parse it.
    EXPECT_EQ(r.output.front(), '{');
    // The calibration record as stored: the log's hexadecimal fields in the order it prints them,
    // each in four bytes with the low byte first. So cal_r 2756 becomes 56270000 and
    // digital_pcm_gain 331 becomes 31030000.
    EXPECT_NE(r.output.find("\"bytes\":\"562700000100000057270000190000000a00000031030000\""),
              std::string::npos)
            << r.output;
    // The closing line's ret and state are two fields (0 and 1 here), each under its own name.
    EXPECT_NE(r.output.find("\"ret\":0,\"state\":1,\"speaker_number\":1"), std::string::npos);
    // The Python code sits in double quotes for the shell and so uses single quotes itself. Times
    // are in microseconds: the last line is one second after the first, hence a maximum of
    // 1000000. A file that does not parse or lacks an event name makes Python raise or exit 1, and
    // either fails the check.
    spk::CommandResult check = spk::RunCommand(
            "python3 -c \"import json,sys; d=json.load(open('" + dir.path() +
            "/tl.json')); n=[e['name'] for e in d['traceEvents']]; "
            // Times count from the log's first line: none before it, the first at 0.
            "t=[e['ts'] for e in d['traceEvents'] if 'ts' in e]; "
            "sys.exit(0 if 'start 1 bring-up' in n and 'health pass 1' in n and min(t) == 0 "
            "and max(t) == 1000000 else 1)\"");
    EXPECT_EQ(check.exit_code, 0) << check.output;

    // Bytes that are no UTF-8 in strict reading (a surrogate, an overlong form, a value beyond
    // U+10FFFF) in the module's lines and in the amplifier's name: every JSON output still parses.
    std::string odd = std::string(kBringUp) +
                      "12-23 10:00:02.000   700   701 E audio_hw_35l41: odd \xED\xA0\x80 "
                      "\xE0\x80\x80 \xF4\x90\x80\x80\n";
    ASSERT_TRUE(dir.WriteFile("odd.txt", odd));
    // The redirection sends the JSON to a file, because the check below needs its raw bytes as
    // spkhost wrote them.
    r = Spkhost("logcat --json --records --timeline " + dir.path() + "/odd-tl.json " + dir.path() +
                "/odd.txt > " + dir.path() + "/odd.json");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const char* file : {"/odd.json", "/odd-tl.json"}) {
        // Naming the encoding makes Python decode strictly whatever the locale is, so one
        // malformed byte sequence copied through from the log fails the load.
        check = spk::RunCommand("python3 -c \"import json; json.load(open('" + dir.path() + file +
                                "', encoding='utf-8'))\"");
        EXPECT_EQ(check.exit_code, 0) << file << "\n" << check.output;
    }
}

// The stamps carry no year, so the New Year case ends on a smaller date than it began, and 02-29
// exists in leap years alone. Both spans are 20 ms up to midnight and 21 ms after it, 41 ms
// together.
TEST(LogcatCli, AnEpisodeAcrossNewYearOrTheLeapDayLastsWhatItLasted) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    for (const char* across :
         {"12-31 23:59:59.980|01-01 00:00:00.021", "02-29 23:59:59.980|03-01 00:00:00.021"}) {
        // The pair is split by position: a stamp is 18 characters, the bar is at index 18 and the
        // second stamp starts at 19.
        std::string times = across;
        std::string log = std::string(kBringUp) + times.substr(0, 18) +
                          "   700   705 D audio_hw_acoustic_shock: UpdateTopSpeakerSetting: amcs "
                          "start\n" +
                          times.substr(19) +
                          "   700   705 D audio_hw_acoustic_shock: UpdateState: amcs stop\n";
        ASSERT_TRUE(dir.WriteFile("episode.txt", log));
        spk::CommandResult r = Spkhost("logcat --json " + dir.path() + "/episode.txt");
        EXPECT_NE(r.output.find("\"duration_ms\":41"), std::string::npos) << across << "\n"
                                                                          << r.output;
        r = Spkhost("logcat " + dir.path() + "/episode.txt");
        EXPECT_NE(r.output.find("episode 1: 41 ms"), std::string::npos) << across << "\n"
                                                                        << r.output;
    }
}

TEST(LogcatCli, AProgressBarOnlyOnATerminalAndOnlyForLargeFiles) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    std::string big;
    // Fills at least 6 MiB with lines of another process. The module's lines are added after them,
    // so finding the module start shows that the file was read to its end.
    while (big.size() < (6u << 20)) {
        big += "12-23 10:00:00.000  1000  1001 I ActivityManager: a line of another process\n";
    }
    ASSERT_TRUE(dir.WriteFile("big.txt", big + kBringUp));
    ASSERT_TRUE(dir.WriteFile("small.txt", kBringUp));
    // script(1) gives the command a terminal; its standard output goes to a file.
    auto on_tty = [&](const char* file) {
        // The redirection is inside the quoted command, so it applies to spkhost and not to
        // script: the report goes to out.txt and what is captured is the text spkhost sends to the
        // terminal by another way. The -e option hands the command's exit code through, and the
        // typescript itself is dropped into /dev/null.
        return spk::RunCommand("script -qec \"" SPKHOST_PATH " logcat " + dir.path() + "/" + file +
                               " > " + dir.path() + "/out.txt\" /dev/null");
    };
    spk::CommandResult r = on_tty("big.txt");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("] 100%"), std::string::npos) << r.output;
    // Any percent sign counts here, which works because the report, whose verdict contains +20.0%,
    // has gone to out.txt.
    EXPECT_EQ(on_tty("small.txt").output.find("%"), std::string::npos);
    spk::CommandResult piped = Spkhost("logcat " + dir.path() + "/big.txt");
    // This output does include the report and its +20.0%, so the search is for the bar's own
    // closing text and not for a bare percent sign.
    EXPECT_EQ(piped.output.find("] 100%"), std::string::npos);
    EXPECT_NE(piped.output.find("module starts: 1"), std::string::npos);
}

// A zip whose entry cannot be read says which entry and why; one that inflates far beyond
// any bugreport stops at the byte bound (on a terminal with its progress bar up to there).
TEST(LogcatCli, AZipEntryThatCannotBeReadOrNeverEndsSaysWhich) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    const std::string d = dir.path();
    std::string big = kBringUp;
    // 12 MiB of newlines shrink to a small archive yet inflate to more than 12.5 million bytes,
    // past both bounds set below and within the default one.
    big += std::string(12u << 20, '\n');
    ASSERT_TRUE(dir.WriteFile("bugreport-bomb.txt", big));
    ASSERT_TRUE(dir.WriteFile("bugreport-secret.txt", kBringUp));
    std::string noise;
    // The changing numbers keep the text from compressing to almost nothing, so the archive is
    // long and its middle lies well inside the compressed data. About 131 thousand lines reach 2
    // MiB; the product then stands near 1.04 billion and still fits an int.
    for (int i = 0; noise.size() < (2u << 20); ++i) noise += std::to_string(i * 7919) + " noise\n";
    ASSERT_TRUE(dir.WriteFile("bugreport-bad.txt", std::string(kBringUp) + noise));
    // Changing into the folder first stores the entries under their bare names, which the expected
    // messages repeat after the archive's path. The commands are chained with &&, so a failure of
    // any of them, or a system without zip, stops the test at the check that follows.
    std::string cmd = "cd " + d +
                      " && zip -q bomb.zip bugreport-bomb.txt && zip -q -P secret secret.zip "
                      "bugreport-secret.txt && zip -q bad.zip bugreport-bad.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Damage the compressed bytes in the middle of the entry.
    {
        std::ifstream in(d + "/bad.zip", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 1000u);
        // The archive's headers are at its start and its directory at its end, so 64 bytes from
        // the middle belong to the entry's data. XOR with a value other than zero changes every
        // byte it touches; the archive still opens and the fault shows up while the entry is being
        // read.
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5a;
        ASSERT_TRUE(dir.WriteFile("bad.zip", bytes));
    }
    struct Case {
        std::string args;
        std::string message;
    };
    // Two messages end at an open parenthesis, so the reason that follows may differ between
    // library versions. The rejected byte counts name an archive that reads well, which leaves the
    // option as the one cause of exit code 2.
    const Case cases[] = {
            {"--max-bytes 4000000 " + d + "/bomb.zip",
             d + "/bomb.zip:bugreport-bomb.txt: stopped after 4000000 bytes of decompressed text"},
            {d + "/secret.zip", "cannot open the entry bugreport-secret.txt ("},
            {d + "/bad.zip", d + "/bad.zip:bugreport-bad.txt: the entry is damaged ("},
            {"--max-bytes -5 " + d + "/bomb.zip", "--max-bytes takes a positive byte count"},
            // strtoull would take a blank, a sign and a minus (as 2^64 - 5).
            {"--max-bytes ' -5' " + d + "/bomb.zip", "--max-bytes takes a positive byte count"},
            {"--max-bytes +5 " + d + "/bomb.zip", "--max-bytes takes a positive byte count"},
    };
    for (const Case& c : cases) {
        spk::CommandResult r = Spkhost("logcat " + c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
    // Within the default bound the same zip reads whole.
    EXPECT_EQ(Spkhost("logcat " + d + "/bomb.zip").exit_code, 0);
    // The bound of 8000000 lies below the 12.5 million bytes of the entry, so reading ends part of
    // the way through. The report's output goes to a file, hence both the percentage and the
    // reason for stopping must have reached the terminal.
    spk::CommandResult tty =
            spk::RunCommand("script -qec \"" SPKHOST_PATH " logcat --max-bytes 8000000 " + d +
                            "/bomb.zip > " + d + "/out.txt\" /dev/null");
    EXPECT_NE(tty.output.find("%"), std::string::npos) << tty.output;
    EXPECT_NE(tty.output.find("stopped after 8000000 bytes"), std::string::npos) << tty.output;
}

// The dump is tried in four settings: alone, cut short with other lines behind it, inside a
// bugreport zip, and absent.
TEST(DumpReadCli, TheDumpAloneOrInsideDumpsys) {
    // The two speakers differ on purpose: speaker 0 has a calibration block and health data, while
    // speaker 1 has just its mode and must still get a line. Indentation is part of the format, so
    // it must be kept when lines are edited.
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
    // A dump cut short after the service's lines: what follows is not the dump's.
    std::string cut = dump;
    // Ends the dump right after the acoustic shock block, with its State line kept, so that value
    // must survive the cut.
    cut = cut.substr(0, cut.find("\n  Battery Control")) + "\n";
    for (int i = 0; i < 50; ++i)
        cut += "12-23 10:00:00.000  1  2 I other: line " + std::to_string(i) + "\n";
    // These lines are indented like the dump's own but stand behind 50 log lines. A reader that
    // went by indentation alone would take them for a part of the dump.
    cut += "    deeper text after the dump\n   and more\n";
    ASSERT_TRUE(dir.WriteFile("cut.txt", cut));
    spk::CommandResult c = Spkhost("dump-read " + dir.path() + "/cut.txt");
    EXPECT_EQ(c.exit_code, 0) << c.output;
    EXPECT_NE(c.output.find("acoustic shock: State = 2"), std::string::npos) << c.output;
    EXPECT_EQ(c.output.find("line 0"), std::string::npos) << c.output;
    EXPECT_EQ(c.output.find("deeper text"), std::string::npos) << c.output;
    EXPECT_EQ(c.output.find("and more"), std::string::npos) << c.output;
    r = Spkhost("dump-read --json " + dir.path() + "/dump.txt");
    EXPECT_NE(r.output.find("\"cal_set_status\":1"), std::string::npos) << r.output;
    // The same dump inside a bugreport zip's dumpsys output.
    std::string error;
    // The dump follows a bugreport wrapped around an empty log, so it has to be found in the
    // middle of the entry's text, with no module line before it to help.
    ASSERT_TRUE(evidence::WriteBugreportZip(dir.path() + "/br.zip",
                                            evidence::WrapInBugreport("") + dump, &error))
            << error;
    r = Spkhost("dump-read " + dir.path() + "/br.zip");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("speaker 1 (Right/Bottom): ASP(bypass)"), std::string::npos)
            << r.output;
    ASSERT_TRUE(dir.WriteFile("none.txt", "nothing here\n"));
    // A readable file without a dump gives 1, as a log without module lines does for logcat.
    EXPECT_EQ(Spkhost("dump-read " + dir.path() + "/none.txt").exit_code, 1);
}

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened gives
// an empty string, so an input that has vanished fails its comparison just as a changed one does.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One command line that must be refused. The two parts of `names` are searched for separately, so
// their order in the message is free.
struct ClashCase {
    const char* args;   // {D} stands for the folder, which holds phone.log, run.scn and a link
    const char* names;  // both files the refusal must name, "|"-separated
};

// Searches from the beginning after every replacement, which ends because the folder's path does
// not itself contain the placeholder.
std::string Expand(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("{D}")) != std::string::npos;) text.replace(at, 3, dir);
    return text;
}

TEST(OutputFiles, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
    // Some clashes involve a name the user never typed. The calibration file takes its name from
    // -o with the ending .cal, so `-o x.cal` collides with itself, and --check adds .console, so
    // `-o r` writes to r.console, here the log being replayed. Others reach one file by two names,
    // through a symbolic link, a hard link, `sub/..` or standard input, where comparing the paths
    // as text would see no clash.
    const ClashCase cases[] = {
            {"replay {D}/phone.log -o {D}/phone.log", "-o {D}/phone.log|the log {D}/phone.log"},
            {"replay {D}/phone.log --cal-out {D}/phone.log",
             "--cal-out {D}/phone.log|the log {D}/phone.log"},
            {"replay {D}/phone.log -o {D}/x.cal", "the calibration file {D}/x.cal|-o {D}/x.cal"},
            {"replay {D}/phone.log -o {D}/s.scn --cal-out {D}/s.scn",
             "--cal-out {D}/s.scn|-o {D}/s.scn"},
            {"replay {D}/phone.log -o {D}/link.log", "-o {D}/link.log|the log {D}/phone.log"},
            {"replay {D}/phone.log -o {D}/sub/../phone.log",
             "-o {D}/sub/../phone.log|the log {D}/phone.log"},
            {"replay {D}/r.console -o {D}/r --check",
             "--check's console {D}/r.console|the log {D}/r.console"},
            {"logcat {D}/phone.log --report {D}/phone.log",
             "--report {D}/phone.log|the log {D}/phone.log"},
            {"logcat {D}/phone.log --timeline {D}/link.log",
             "--timeline {D}/link.log|the log {D}/phone.log"},
            {"logcat {D}/phone.log --timeline {D}/out.json --report {D}/./out.json",
             "--report {D}/./out.json|--timeline {D}/out.json"},
            {"--trace {D}/run.scn {D}/run.scn", "--trace {D}/run.scn|the scenario {D}/run.scn"},
            {"--report {D}/phone.log --cal {D}/phone.log {D}/run.scn",
             "--report {D}/phone.log|--cal {D}/phone.log"},
            {"--timeline {D}/t.json --trace {D}/t.json {D}/run.scn",
             "--trace {D}/t.json|--timeline {D}/t.json"},
            {"timeline {D}/run.scn {D}/link2.scn",
             "the output {D}/link2.scn|the trace {D}/run.scn"},
            // The log on standard input is the file the shell opened.
            {"replay - -o {D}/phone.log < {D}/phone.log",
             "-o {D}/phone.log|the log on standard input"},
            {"logcat - --report {D}/phone.log < {D}/phone.log",
             "--report {D}/phone.log|the log on standard input"},
            {"logcat - --timeline {D}/link.log < {D}/phone.log",
             "--timeline {D}/link.log|the log on standard input"},
            {"- --trace {D}/run.scn < {D}/run.scn", "--trace {D}/run.scn|the scenario on standard"},
            // A dangling link (dang -> c.cal) is the file that writing through it creates.
            {"replay {D}/phone.log -o {D}/dang --cal-out {D}/c.cal",
             "--cal-out {D}/c.cal|-o {D}/dang"},
            {"logcat {D}/phone.log --report {D}/dang --timeline {D}/c.cal",
             "--report {D}/dang|--timeline {D}/c.cal"},
            {"logcat {D}/phone.log --report {D}/sub/../dang --timeline {D}/sub/../c.cal",
             "--report {D}/sub/../dang|--timeline {D}/sub/../c.cal"},
            // "-" as an output would be a file of that name beside the summary on the terminal.
            {"logcat {D}/phone.log --report -", "--report -: standard output|give the output a"},
            {"logcat {D}/phone.log --timeline -", "--timeline -: standard output|a file name"},
    };
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    const std::string d = dir.path();
    const std::string scenario = "card amps 1\ninit SpeakerNum=1\nwait-ready\ndeinit\n";
    // The folder is rebuilt for every case, so that a command that did overwrite something cannot
    // spoil the cases after it.
    for (const ClashCase& c : cases) {
        ASSERT_TRUE(dir.WriteFile("phone.log", kBringUp));
        ASSERT_TRUE(dir.WriteFile("run.scn", scenario));
        ASSERT_TRUE(dir.WriteFile("r.console", kBringUp));
        // The file is there for its folder: `sub/..` can be resolved only when `sub` exists.
        ASSERT_TRUE(dir.WriteFile("sub/keep", ""));
        // symlink and link fail on a name that is taken, so the last round's links go first.
        // Results are not checked, since in the first round there is nothing to remove. c.cal has
        // to go as well, or `dang` would point at a real file.
        unlink((d + "/link.log").c_str());
        unlink((d + "/link2.scn").c_str());
        unlink((d + "/dang").c_str());
        unlink((d + "/c.cal").c_str());
        ASSERT_EQ(symlink((d + "/phone.log").c_str(), (d + "/link.log").c_str()), 0);
        ASSERT_EQ(symlink("c.cal", (d + "/dang").c_str()), 0);
        // A hard link has no target to follow: it shares just the device and inode numbers with
        // run.scn, which makes it the case that resolving paths cannot settle.
        ASSERT_EQ(link((d + "/run.scn").c_str(), (d + "/link2.scn").c_str()), 0);
        spk::CommandResult r = Spkhost(Expand(c.args, d));
        EXPECT_EQ(r.exit_code, 2) << c.args << "\n" << r.output;
        std::string names = Expand(c.names, d);
        size_t bar = names.find('|');
        for (const std::string& name : {names.substr(0, bar), names.substr(bar + 1)}) {
            EXPECT_NE(r.output.find(name), std::string::npos) << c.args << "\n" << r.output;
        }
        // Exit code 2 alone would not show that the refusal came in time. The inputs must also
        // hold their old bytes, as opening one for output would already have emptied it.
        EXPECT_EQ(ReadText(d + "/phone.log"), kBringUp) << c.args;
        EXPECT_EQ(ReadText(d + "/run.scn"), scenario) << c.args;
        EXPECT_EQ(ReadText(d + "/r.console"), kBringUp) << c.args;
        struct stat st;
        // lstat looks at the name itself without following links. A c.cal that exists now would
        // have been created by writing through `dang` or by its own option before the clash was
        // noticed.
        EXPECT_NE(lstat((d + "/c.cal").c_str(), &st), 0) << c.args;
        EXPECT_NE(lstat((d + "/-").c_str(), &st), 0) << c.args;
    }
}

TEST(OutputFiles, TheChecksConsoleHasANameOfItsOwn) {
    // -o phone beside phone.log: the console of --check once went to phone.log.
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    const std::string d = dir.path();
    ASSERT_TRUE(dir.WriteFile("phone.log", kBringUp));
    // The output has no ending here, so a console named by adding .log would be the input itself.
    // It goes to phone.console instead, and the log must keep its bytes.
    spk::CommandResult r = Spkhost("replay " + d + "/phone.log -o " + d + "/phone --check");
    EXPECT_NE(r.output.find("module lines reproduced"), std::string::npos) << r.output;
    EXPECT_EQ(ReadText(d + "/phone.log"), kBringUp);
    // The console file names the scenario it belongs to, by the path given with -o.
    EXPECT_NE(ReadText(d + "/phone.console").find("## " + d + "/phone:"), std::string::npos);
}

TEST(OutputFiles, AFailedWriteSaysWhy) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    const std::string d = dir.path();
    ASSERT_TRUE(dir.WriteFile("phone.log", kBringUp));
    // The cases fail at different moments. A missing folder fails when the file is opened, while
    // /dev/full opens well and refuses the data, so errors of the write itself must be noticed
    // too. For `-o no/r.scn` the message names r.cal, since the calibration file beside the
    // scenario is the first to fail.
    struct {
        std::string args, message;
    } cases[] = {
            {"logcat " + d + "/phone.log --timeline " + d + "/no/t.json",
             "cannot write " + d + "/no/t.json: No such file or directory"},
            {"replay " + d + "/phone.log -o " + d + "/no/r.scn",
             "cannot write " + d + "/no/r.cal: No such file or directory"},
            {"replay " + d + "/phone.log -o " + d + "/r.scn --cal-out /dev/full",
             "cannot write /dev/full: No space left on device"},
            {"--trace " + d + "/no/t.jsonl " SPK_SOURCE_DIR "/tests/scenarios/core_lifecycle.scn",
             "cannot write the trace to " + d + "/no/t.jsonl: No such file or directory"},
    };
    for (const auto& c : cases) {
        spk::CommandResult r = Spkhost(c.args);
        // A result that could not be saved is a failure of the command even though its input was
        // read well, and the system's reason has to be in the message.
        EXPECT_EQ(r.exit_code, 2) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
}

}  // namespace
