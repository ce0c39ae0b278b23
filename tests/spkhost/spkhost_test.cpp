// spkhost as its users meet it: the binary is run on small scenarios and its exit code and output
// are checked.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/test_util.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

// The builds whose spkhost cannot run the simulated clock: ThreadSanitizer's own interception of
// the calls the world stands in front of stays in charge there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCanSimulate = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang names ThreadSanitizer through __has_feature, not through the macro tested first, so it is
// asked separately. The question sits in a nested #if because a compiler without __has_feature
// could not parse the call in the same condition.
constexpr bool kCanSimulate = false;
#else
constexpr bool kCanSimulate = true;
#endif
#else
constexpr bool kCanSimulate = true;
#endif

struct RunResult {
    // Stays -1 until a run fills it in. The tests compare with 0, 1 and 2, so a result that was
    // never filled in cannot pass for a real one.
    int exit_code = -1;
    std::string output;  // standard output and error together
};

// Joins args to the binary's path with one space and no quoting, so a caller can pass several
// words in one string, and a path inside args must hold no spaces. The standard input test puts a
// `<` redirection in args and so counts on a shell reading the command.
RunResult RunSpkhost(const std::string& args) {
    spk::CommandResult result = spk::RunCommand(std::string(SPKHOST_PATH) + " " + args);
    RunResult run;
    run.exit_code = result.exit_code;
    run.output = result.output;
    return run;
}

// Gives each test a fresh directory of its own. Scenarios, traces, timelines and calibration roots
// go below it, so tests running at the same time do not meet and one removal clears them all.
class SpkhostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/spkhost.XXXXXX";
        // mkdtemp creates the directory and writes its final name over the X's in place, so it
        // needs a writable buffer. dir_ is taken from pattern only afterwards, when it holds the
        // real name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Returns the full path, which the tests also need to match the "FILE:LINE:" start of
    // messages. The stream is a temporary that ends with its statement, so the text is flushed and
    // closed before spkhost opens the file. Writing the same name again replaces the text, which
    // the loops over cases rely on.
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string dir_;
};

TEST_F(SpkhostTest, UnknownOptionPrintsUsageAndExits2) {
    RunResult run = RunSpkhost("--no-such-option");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.output.find("unknown option \"--no-such-option\""), std::string::npos);
    EXPECT_NE(run.output.find("usage: spkhost"), std::string::npos) << run.output;
}

TEST_F(SpkhostTest, OptionsAreTakenAfterTheScenarioToo) {
    // The check tells whether --amps 1 was really taken: a card with one amp has no "R" controls,
    // while ChecksCompareAsDocumented reads one from a card set up without the option.
    std::string scn = Write("one.scn", "expect no-ctl \"R AMP PCM Gain\"\n");
    RunResult run = RunSpkhost(scn + " --amps 1 -v");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("expects: 1 held, 0 failed"), std::string::npos) << run.output;
}

// A scenario line that must be refused, and a part of the message that must be printed for it.
struct SyntaxCase {
    const char* line;
    const char* problem;
};

// Each bad line is line 3, after a dump that must not run: the whole file is parsed first.
TEST_F(SpkhostTest, SyntaxErrorsNameFileAndLineBeforeAnythingRuns) {
    const SyntaxCase cases[] = {
            {"no-such-command 1", "unknown command \"no-such-command\""},
            {"card nonsense", "unknown command \"card nonsense\""},
            {"sleep ten", "sleep: expected a number, found \"ten\""},
            {"backend-start", "backend-start: missing a number"},
            {"deinit now", "deinit: unexpected \"now\""},
            {"expect log \"unterminated", "unterminated quote"},
            {"expect log X TAG \"text\"", "is no log priority"},
            {"card amps 2", "card amps must come before the card is set up (line 1 needs it)"},
            {"card amps 5", "card amps takes 1 to 4"},
            {"expect metric 1 2 3", "expect metric: missing a word"},
            {"card fail \"CTL\" sometimes 5", "expected \"read\" or \"write\""},
            {"expect order log then", "an empty step at the end"},
            {"expect order log msg then then pcm.start", "expected KEY=VALUE or then"},
            {"wait-ready &",
             "& runs a host call (init, deinit, dump, an event or a service) on a "
             "thread of its own, not \"wait-ready\""},
            {"card set \"AMP PCM Gain\" 12 &", "not \"card set\""},
            {"&", "& without a command"},
            {"dump fast", "dump: expected \"slow\", found \"fast\""},
            {"dump slow -1 &", "-1 is out of range for a count"},
            {"join now", "join: unexpected \"now\""},
    };
    for (const SyntaxCase& c : cases) {
        std::string scn = Write("bad.scn", std::string("dump\n# a comment\n") + c.line + "\n");
        RunResult run = RunSpkhost(scn);
        EXPECT_EQ(run.exit_code, 2) << c.line << "\n" << run.output;
        EXPECT_NE(run.output.find(scn + ":3: "), std::string::npos) << c.line << "\n" << run.output;
        EXPECT_NE(run.output.find(c.problem), std::string::npos) << c.line << "\n" << run.output;
        EXPECT_EQ(run.output.find("---- dump"), std::string::npos) << c.line << "\n" << run.output;
    }
}

TEST_F(SpkhostTest, CardSetOnAMissingControlIsAnError) {
    std::string scn = Write("set.scn",
                            "card set \"AMP PCM Gain\" 12\n"
                            "card set \"No Such Control\" 1\n"
                            "expect ctl \"AMP PCM Gain\" 12\n");
    RunResult run = RunSpkhost(scn);
    // Exit code 2 stands for a scenario that could not be carried out. A check that ran and did
    // not hold gives 1, as in the failed expectation test below.
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find(scn + ":2: error: card set: the card has no control "
                                    "\"No Such Control\""),
              std::string::npos)
            << run.output;
    // The scenario stops there: the check after it does not run.
    EXPECT_EQ(run.output.find("expects: 1 held"), std::string::npos) << run.output;
}

TEST_F(SpkhostTest, RouteConfigurationThatCannotBeLoadedExits2) {
    std::string scn = Write("routes.scn", "host apply \"speaker\"\n");
    // The path element is still open when the mixer element closes, so the XML is malformed. The
    // other case is a file that does not exist; both must end the same way and name the file.
    std::string broken = Write("broken.xml", "<mixer>\n  <path name=\"x\">\n</mixer>\n");
    const std::string cases[] = {dir_ + "/missing.xml", broken};
    for (const std::string& paths : cases) {
        RunResult run = RunSpkhost(scn + " --paths " + paths);
        EXPECT_EQ(run.exit_code, 2) << paths << "\n" << run.output;
        EXPECT_NE(run.output.find("the route configuration " + paths), std::string::npos)
                << run.output;
        // No summary means the run ended before the scenario was played, rather than playing it
        // without routes.
        EXPECT_EQ(run.output.find("---- summary"), std::string::npos) << run.output;
    }
}

TEST_F(SpkhostTest, FoundationRoutesScenarioHolds) {
    RunResult run =
            RunSpkhost(std::string(SPK_SOURCE_DIR) + "/tests/scenarios/foundation_routes.scn");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
}

TEST_F(SpkhostTest, FailedExpectationNamesLineExpectedAndFoundAndGoesOn) {
    std::string scn = Write("fail.scn",
                            "host apply \"speaker\"\n"
                            "expect ctl \"AMP PCM Gain\" 11\n"
                            "expect result 0\n");
    RunResult run = RunSpkhost(scn);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find(scn + ":2: FAILED expect ctl \"AMP PCM Gain\" 11"), std::string::npos)
            << run.output;
    EXPECT_NE(run.output.find("expected: \"AMP PCM Gain\" = 11"), std::string::npos);
    EXPECT_NE(run.output.find("found:    \"AMP PCM Gain\" = 16"), std::string::npos);
    EXPECT_NE(run.output.find("expects: 1 held, 1 failed"), std::string::npos) << run.output;
}

TEST_F(SpkhostTest, TraceHasACommandEventPerLineInOrder) {
    std::string scn = Write("trace.scn",
                            "mark\n"
                            "\n"
                            "host apply \"speaker\"  # a comment\n");
    std::string trace = dir_ + "/run.jsonl";
    RunResult run = RunSpkhost(scn + " --trace " + trace);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    std::ifstream in(trace);
    std::string line;
    std::vector<std::string> commands;
    int route_applies = 0;
    while (std::getline(in, line)) {
        // rfind with position 0 tries only the start of the string, so this is a prefix test: each
        // line of the trace must open with its sequence number.
        ASSERT_EQ(line.rfind("{\"seq\":", 0), 0u) << line;
        if (line.find("\"ev\":\"cmd\"") != std::string::npos) commands.push_back(line);
        if (line.find("\"ev\":\"route.apply\"") != std::string::npos) route_applies++;
    }
    // Fatal, because the checks below index commands[0] and commands[1].
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_NE(commands[0].find("\"line\":1,\"text\":\"mark\""), std::string::npos) << commands[0];
    // The closing quote straight after the command shows that the comment and the spaces before it
    // are not part of the text. The command's own quotes arrive escaped, as JSON needs.
    EXPECT_NE(commands[1].find("\"line\":3,\"text\":\"host apply \\\"speaker\\\"\""),
              std::string::npos)
            << commands[1];
    // One path applied gives one event, however many controls the path sets.
    EXPECT_EQ(route_applies, 1);
}

// A trailing `&` runs a host call on a host thread of its own and the scenario goes on at once:
// the slow dump waits for its reader until the join, while the checks before the join run and see
// the scenario's own last result. The join takes the calls' results in the order they started.
TEST_F(SpkhostTest, OverlappingCallsRunOnTheirOwnThreadsUntilTheJoin) {
    std::string scn = Write("overlap.scn",
                            "card amps 2\n"
                            "init \"SpeakerNum=2\"\n"
                            "wait-ready\n"
                            "current-limit 4.5\n"
                            "dump slow &\n"
                            "current-limit? &\n"
                            "expect result empty\n"
                            "expect count dump 0\n"
                            "join\n"
                            "expect result 4.5\n"
                            "expect dump \"\\n Left/Top speaker amp : DSP(protection)\"\n"
                            "dump slow 10\n"
                            "expect dump \"\\n NO speaker.cal FILE\\n\"\n"
                            "deinit\n");
    std::string trace = dir_ + "/run.jsonl";
    RunResult run = RunSpkhost(scn + " --trace " + trace);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // Five expect lines plus wait-ready, which counts as a check too, make the six.
    EXPECT_NE(run.output.find("expects: 6 held, 0 failed"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("line 6: current-limit? & -> 4.5"), std::string::npos) << run.output;

    // Per line: the thread of its `cmd` event, whether it was marked overlapping, and the thread
    // of its `cmd.end`; and where the dumps and the join came.
    std::map<int, int> cmd_tid, end_tid;
    std::map<int, bool> overlap;
    std::vector<std::string> order;  // "cmd LINE", "dump LINE-of-the-call's-thread"
    // Groups: 1 the thread, 2 the event, 3 the line, 4 the overlap mark if present. [^"]* stops at
    // the first quote, so a command with quotes in its text still matches but its mark is not
    // seen; a line whose mark is checked must have no quotes. The pattern contains `)"`, which
    // would end a plain raw string, hence the `re` delimiter.
    std::regex cmd_re(
            R"re("tid":(\d+),"ev":"(cmd|cmd\.end)","line":(\d+),"text":"[^"]*"(,"overlap":true)?)re");
    std::regex dump_re(R"re("tid":(\d+),"ev":"dump")re");
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, cmd_re)) {
            int tid = std::stoi(m[1]), at = std::stoi(m[3]);
            if (m[2] == "cmd") {
                cmd_tid[at] = tid;
                overlap[at] = m[4].matched;
                order.push_back("cmd " + std::to_string(at));
            } else {
                end_tid[at] = tid;
            }
        } else if (std::regex_search(line, m, dump_re)) {
            int tid = std::stoi(m[1]);
            // A dump event does not name its line, so it is traced back through its thread to the
            // line that started it. This works because each dump here runs on a thread that serves
            // one line; a dump on the scenario's thread would add an entry for each line that
            // thread had run so far.
            for (const auto& [at, t] : cmd_tid) {
                if (t == tid) order.push_back("dump " + std::to_string(at));
            }
        }
    }
    const int scenario_tid = cmd_tid[1];
    for (int at : {5, 6, 12}) {
        SCOPED_TRACE(at);
        EXPECT_NE(cmd_tid[at], scenario_tid);
        EXPECT_EQ(end_tid[at], cmd_tid[at]);
    }
    EXPECT_NE(cmd_tid[5], cmd_tid[6]);
    EXPECT_TRUE(overlap[5]);
    EXPECT_TRUE(overlap[6]);
    EXPECT_FALSE(overlap[12]);
    EXPECT_EQ(cmd_tid[9], scenario_tid);
    EXPECT_TRUE(end_tid.count(9) == 0 && end_tid.count(2) == 0) << "cmd.end only for calls";
    const std::vector<std::string> expected = {
            "cmd 1", "cmd 2",  "cmd 3",  "cmd 4",  "cmd 5",  "cmd 6",   "cmd 7",  "cmd 8",
            "cmd 9", "dump 5", "cmd 10", "cmd 11", "cmd 12", "dump 12", "cmd 13", "cmd 14"};
    EXPECT_EQ(order, expected);
}

TEST_F(SpkhostTest, ASlowDumpsRoomMustLeaveThePipeFull) {
    // A slow dump has to block on a nearly full pipe, and the number is the room left in it.
    // 1048576 is far above the 64 KiB a Linux pipe holds by default, so nothing would be left to
    // block on and the command is refused.
    std::string scn = Write("room.scn", "card amps 1\ndump slow 1048576\n");
    RunResult run = RunSpkhost(scn);
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find(scn + ":2: error: dump slow: the pipe holds "), std::string::npos)
            << run.output;
    EXPECT_NE(run.output.find("a room of 1048576 leaves it empty"), std::string::npos)
            << run.output;
}

TEST_F(SpkhostTest, CalibrationFileIsPlacedUnderTheRoot) {
    std::string root = dir_ + "/root";
    std::string cal = std::string(SPK_SOURCE_DIR) + "/data/speaker_2amp.cal";
    std::string scn = Write("cal.scn", "mark\n");
    RunResult run = RunSpkhost(scn + " --root " + root + " --cal " + cal);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    std::string placed = root + "/mnt/vendor/persist/audio/speaker.cal";
    // file_size throws if the file is missing, so this line also fails the test when nothing was
    // placed.
    EXPECT_EQ(std::filesystem::file_size(placed), std::filesystem::file_size(cal));
    // A root the user named stays; so does the file in it.
    EXPECT_TRUE(std::filesystem::exists(placed));
    EXPECT_EQ(run.output.find("no calibration file"), std::string::npos) << run.output;

    // The file is still there from the first run and --cal is given again, so its absence after
    // this run is the work of `host calfile none`. The root must be the same one for this to show
    // anything.
    std::string removed = Write("none.scn", "host calfile none\n");
    run = RunSpkhost(removed + " --root " + root + " --cal " + cal);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(placed));
    EXPECT_NE(run.output.find("no calibration file"), std::string::npos) << run.output;
}

TEST_F(SpkhostTest, CardSetWithAValueTheControlRefusesIsAnError) {
    std::string scn = Write("value.scn", "card set \"AMP PCM Gain\" 21\n");
    RunResult run = RunSpkhost(scn);
    // The control exists and the command is well formed; it is the value that the control turns
    // down. This ends the run with 2, like a missing control, instead of counting as a failed
    // check.
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find(scn + ":1: error: card set: \"AMP PCM Gain\" does not take 21"),
              std::string::npos)
            << run.output;
}

TEST_F(SpkhostTest, ScenarioFromStandardInputWithTimeline) {
    std::string timeline = dir_ + "/run.json";
    std::string scn =
            Write("stdin.scn", "host apply \"speaker\"\nexpect ctl \"AMP PCM Gain\" 16\n");
    // The `-` in place of a scenario name makes spkhost read standard input, which the redirection
    // connects to the file.
    RunResult run = RunSpkhost("- --timeline " + timeline + " < " + scn);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("expects: 1 held, 0 failed"), std::string::npos) << run.output;
    std::ifstream in(timeline);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // the declaration of a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("traceEvents"), std::string::npos) << text.substr(0, 200);
}

// The gain goes from its initial 10 to 3 when the line is logged. It is then set to 4 by hand and
// the same line is logged again: the 4 that remains shows that a trigger without a number fires on
// the first match and not on later ones.
TEST_F(SpkhostTest, TriggerRunsItsCardCommandWhenTheLineIsLogged) {
    // The route layer logs an error for a path it does not know; the trigger fires on that line.
    std::string scn = Write("trigger.scn",
                            "on-log \"unable to find path 'nothing'\" card set \"AMP PCM Gain\" 3\n"
                            "expect ctl \"AMP PCM Gain\" 10\n"
                            "host apply \"nothing\"\n"
                            "expect ctl \"AMP PCM Gain\" 3\n"
                            "card set \"AMP PCM Gain\" 4\n"
                            "host apply \"nothing\"\n"
                            "expect ctl \"AMP PCM Gain\" 4\n");
    RunResult run = RunSpkhost(scn);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("expects: 3 held, 0 failed"), std::string::npos) << run.output;
}

TEST_F(SpkhostTest, TriggerByPrefixOnTheNthLine) {
    // The number 3 asks for the third matching line. Applying "a" and "b" logs two lines that
    // share the prefix and differ after it, so the gain is still 10; "c" brings the third and sets
    // 5.
    std::string scn = Write("nth.scn",
                            "on-log prefix \"unable to find path \" 3 card set \"AMP PCM Gain\" 5\n"
                            "host apply \"a\"\n"
                            "host apply \"b\"\n"
                            "expect ctl \"AMP PCM Gain\" 10\n"
                            "host apply \"c\"\n"
                            "expect ctl \"AMP PCM Gain\" 5\n");
    RunResult run = RunSpkhost(scn);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("expects: 2 held, 0 failed"), std::string::npos) << run.output;
}

TEST_F(SpkhostTest, TriggerTakesCardSetUpCommandsOnly) {
    // deinit is a valid command by itself, so what is refused here is its place after on-log. The
    // line "x" need not be logged for the error to appear.
    std::string scn = Write("trigger.scn", "on-log \"x\" deinit\n");
    RunResult run = RunSpkhost(scn);
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find(scn + ":1: on-log runs card set-up commands only"), std::string::npos)
            << run.output;
}

// A check and whether it must hold in the state that the test sets up. A false entry must fail as
// a check, with exit code 1, and not as an error in the scenario.
struct CheckCase {
    const char* check;
    bool holds;
};

// Checks against a known state: firmware running, after the "speaker" path and an unknown path.
TEST_F(SpkhostTest, ChecksCompareAsDocumented) {
    // The last host call is the unknown path, so the result is -1, and -1.0 equals it as a number.
    // That call leaves a route.apply event but no applied route, so the count is 2 while "route
    // applied" fails for it. Each step of an order needs a later event than the step before: one
    // apply of "speaker" cannot serve two steps. wait-log holds for a line logged before the wait
    // began.
    const CheckCase cases[] = {
            {"expect ctl \"R ASP RX1 Slot\" 0x1", true},
            {"expect ctl \"ASP TX1 Source\" Zero", true},
            {"expect ctl \"ASP TX1 Source\" 0", true},
            {"expect ctl \"ASP TX1 Source\" VMON", false},
            {"expect ctl \"DSP1 Protection cd CAL_SET_STATUS\" 00000000", true},
            {"expect ctl \"DSP1 Protection cd CAL_SET_STATUS\" 0x0", true},
            {"expect ctl \"DSP1 Protection cd CAL_SET_STATUS\" 00000001", false},
            {"expect ctl \"DSP1 Protection cd CAL_SET_STATUS\" 1", false},
            {"expect ctl \"No Such Control\" 1", false},
            {"expect no-ctl \"No Such Control\"", true},
            {"expect route applied \"speaker\"", true},
            {"expect route applied \"nothing\"", false},
            {"expect route reset \"speaker\"", false},
            {"expect no-route applied \"nothing\"", false},
            {"expect no-route reset \"speaker\"", true},
            {"expect count route.apply 2", true},
            {"expect count route.apply >=1 path=speaker ret=0", true},
            {"expect count route.apply <=0 path=nothing", false},
            {"expect order route.apply path=speaker then route.apply path=nothing", true},
            {"expect order route.apply path=nothing then route.apply path=speaker", false},
            {"expect order route.apply then log tag=audio_route", true},
            {"expect order route.apply path=speaker then route.apply path=speaker", false},
            {"expect result -1", true},
            {"expect result -1.0", true},
            {"expect result 0", false},
            {"expect log E audio_route \"unable to find path 'nothing'\"", true},
            {"expect log W \"unable to find path 'nothing'\"", false},
            {"expect log other_tag \"unable to find path 'nothing'\"", false},
            {"expect no-log \"unable to find path 'nothing'\"", false},
            {"expect no-log \"unable to find path 'speaker'\"", true},
            {"expect prop persist.vendor.spkhost.unset \"\"", true},
            {"expect no-metric", true},
            {"expect dump \"anything\"", false},
            {"wait-ready 1", false},
            {"wait-idle", true},
            {"wait-pass 1", false},
            {"wait-log \"unable to find path 'nothing'\" 1", true},
            {"wait-log \"unable to find path 'elsewhere'\" 1", false},
    };
    for (const CheckCase& c : cases) {
        std::string scn = Write("check.scn", std::string("card firmware booted\n"
                                                         "mark\n"
                                                         "host apply \"speaker\"\n"
                                                         "host apply \"nothing\"\n") +
                                                     c.check + "\n");
        RunResult run = RunSpkhost(scn);
        EXPECT_EQ(run.exit_code, c.holds ? 0 : 1) << c.check << "\n" << run.output;
        if (!c.holds) {
            // The message repeats the check word for word, so the table's text serves as the
            // expected text too.
            EXPECT_NE(run.output.find(scn + ":5: FAILED " + c.check), std::string::npos)
                    << c.check << "\n"
                    << run.output;
        }
    }
}

TEST_F(SpkhostTest, HeaderOptionsApplyAndTheCommandLineWins) {
    // The header's relative path is found under the repository root although the run is
    // elsewhere; its --amps 1 loses to the command line's --amps 2.
    std::string scn = Write("header.scn",
                            "#! spkhost: --amps 1 --cal data/speaker_2amp.cal\n"
                            "expect ctl \"R AMP PCM Gain\" 10\n");
    RunResult run = RunSpkhost(scn + " --amps 2");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The command line gives no --cal, so this figure comes from the file named in the header:
    // overriding one header option leaves the others in force.
    EXPECT_NE(run.output.find("speaker 1 (Right/Bottom): calibration 7.4"), std::string::npos)
            << run.output;

    // Without --amps on the command line the header's 1 applies. The card then has no "R" control,
    // and the check that held above fails with exit code 1.
    run = RunSpkhost(scn);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("no control \"R AMP PCM Gain\" on the card"), std::string::npos)
            << run.output;
}

// The words after the binary's name, the exit code they must give and a part of what must be
// printed.
struct SubcommandCase {
    const char* args;
    int exit_code;
    const char* output;
};

// The subcommands are reached by name, with the words after it.
TEST_F(SpkhostTest, SubcommandsAreDispatchedByName) {
    const std::string data = std::string(SPK_SOURCE_DIR) + "/data/";
    const SubcommandCase cases[] = {
            {"timeline", 2, "usage: spkhost timeline"},
            {"cal", 2, "cal"},
            {"check-paths", 2, "check-paths"},
    };
    for (const SubcommandCase& c : cases) {
        RunResult run = RunSpkhost(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.output), std::string::npos) << c.args << "\n" << run.output;
        // An unknown option also exits with 2, so the exit code alone would not show that the name
        // was recognised.
        EXPECT_EQ(run.output.find("unknown option"), std::string::npos) << run.output;
    }
    // With the words they need, the same subcommands succeed, which shows that the arguments after
    // the name reach them.
    RunResult run = RunSpkhost("cal show " + data + "speaker_2amp.cal");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    run = RunSpkhost("check-paths " + data + "mixer_paths.xml");
    EXPECT_EQ(run.exit_code, 0) << run.output;
}

// Log lines in logcat's threadtime layout; DEBUG lines only with -v.
TEST_F(SpkhostTest, LogLinesInThreadtimeLayoutDebugWithVerbose) {
    std::string scn = Write("log.scn",
                            "#! spkhost: --amps 2 --args SpeakerNum=2\n"
                            "init\n"
                            "wait-ready\n");
    // The fields are date, time with milliseconds, process id, thread id, priority and tag.
    // `(^|\n)` lets the match begin at the first line of the output or at any later one. The run
    // names no calibration file, so init has a known error to log, with the path as the module
    // knows it.
    const std::regex error_line(
            "(^|\n)[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} +[0-9]+ +[0-9]+ E "
            "audio_hw_35l41: cs35l41_get_speaker_cal_data_from_file_path: Failed to open file "
            "path: /mnt/vendor/persist/audio/speaker.cal, errno: No such file or directory\n");
    const std::regex debug_line("(^|\n)[0-9-]+ [0-9:.]+ +[0-9]+ +[0-9]+ D [^:]+: ");
    RunResult quiet = RunSpkhost(scn);
    // Logging an error does not fail a run; only checks and scenario errors change the exit code.
    EXPECT_EQ(quiet.exit_code, 0) << quiet.output;
    EXPECT_TRUE(std::regex_search(quiet.output, error_line)) << quiet.output;
    EXPECT_FALSE(std::regex_search(quiet.output, debug_line)) << quiet.output;
    RunResult verbose = RunSpkhost(scn + " -v");
    EXPECT_EQ(verbose.exit_code, 0) << verbose.output;
    EXPECT_TRUE(std::regex_search(verbose.output, error_line)) << verbose.output;
    EXPECT_TRUE(std::regex_search(verbose.output, debug_line)) << verbose.output;
}

// The clock a run uses is the command line's choice, and --world-stats tells which one ran: the
// simulated clock where the build can run it (a sleep of ten minutes then costs no real time),
// the real clock when asked for or where the build cannot simulate (said on standard error).
TEST_F(SpkhostTest, ClockChoiceAndTheWorldsFigures) {
    // Holds no sleep, so it can be run on the real clock. The long scenario further down would
    // take ten real minutes there.
    std::string quick = Write("quick.scn",
                              "#! spkhost: --amps 1 --args SpeakerNum=1\n"
                              "init\n"
                              "wait-ready\n"
                              "deinit\n");
    RunResult real = RunSpkhost(quick + " --clock real --world-stats");
    EXPECT_EQ(real.exit_code, 0) << real.output;
    EXPECT_NE(real.output.find("spkhost: world: clock real, schedule none, threads "),
              std::string::npos)
            << real.output;
    // The real clock was asked for here, so the notice about falling back to it must not appear.
    EXPECT_EQ(real.output.find("cannot run the simulated clock"), std::string::npos) << real.output;

    std::string long_sleep = Write("sleep.scn",
                                   "#! spkhost: --amps 1 --args SpeakerNum=1\n"
                                   "init\n"
                                   "wait-ready\n"
                                   "sleep 600000\n"
                                   "deinit\n");
    RunResult seeded = RunSpkhost(long_sleep + " --schedule 9 --world-stats");
    // A build that cannot simulate treats two requests differently. --schedule needs the simulated
    // clock and is refused with 2, while --clock simulated falls back to the real clock, says so
    // and exits with 0.
    if (!kCanSimulate) {
        EXPECT_EQ(seeded.exit_code, 2) << seeded.output;
        EXPECT_NE(seeded.output.find("this build cannot run the simulated clock"),
                  std::string::npos)
                << seeded.output;
        RunResult fallback = RunSpkhost(quick + " --clock simulated --world-stats");
        EXPECT_EQ(fallback.exit_code, 0) << fallback.output;
        EXPECT_NE(fallback.output.find("spkhost: this build cannot run the simulated clock: "
                                       "running on the real clock\n"),
                  std::string::npos)
                << fallback.output;
        EXPECT_NE(fallback.output.find("spkhost: world: clock real"), std::string::npos)
                << fallback.output;
        return;
    }
    EXPECT_EQ(seeded.exit_code, 0) << seeded.output;
    std::smatch figures;
    const std::regex stats(
            "spkhost: world: clock simulated, schedule 9, threads ([0-9]+), switches ([0-9]+), "
            "([0-9]+) ms\n");
    // Fatal, because the figures are read from the match below. The match points into
    // seeded.output, so that string must stay alive and unchanged until then.
    ASSERT_TRUE(std::regex_search(seeded.output, figures, stats)) << seeded.output;
    // The calibration thread and the host's own threads beside the scenario's.
    EXPECT_GT(std::stoll(figures[1]), 1) << seeded.output;
    EXPECT_GT(std::stoll(figures[2]), 0) << seeded.output;
    // The time reported is the simulated one, so it must cover at least the 600000 ms of the
    // sleep.
    EXPECT_GE(std::stoll(figures[3]), 600000) << seeded.output;
    // With neither --clock nor --schedule given, a build that can simulate does so by default,
    // with no schedule.
    RunResult plain = RunSpkhost(long_sleep + " --world-stats");
    EXPECT_EQ(plain.exit_code, 0) << plain.output;
    EXPECT_NE(plain.output.find("spkhost: world: clock simulated, schedule none, "),
              std::string::npos)
            << plain.output;
}

TEST_F(SpkhostTest, ModuleThatCannotBeUsedExits2) {
    std::string scn = Write("module.scn", "mark\n");
    RunResult run = RunSpkhost(scn + " --module " + dir_ + "/missing.so");
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find("cannot load " + dir_ + "/missing.so"), std::string::npos)
            << run.output;
    // A library that is no module: no descriptor to find.
    const std::string not_a_module = SPK_NOT_A_MODULE_PATH;
    // Checked first so that a library that was not built shows up as such, and not as a load
    // error, which is the case tested above.
    ASSERT_TRUE(std::filesystem::exists(not_a_module)) << not_a_module;
    run = RunSpkhost(scn + " --module " + not_a_module);
    EXPECT_EQ(run.exit_code, 2) << run.output;
    // This library does load; what fails is the search for the descriptor, so the message names
    // the missing symbol instead of saying "cannot load".
    EXPECT_NE(run.output.find("has no HAL_PLATFORM_EXT_AUD_MODULE"), std::string::npos)
            << run.output;
}

}  // namespace
