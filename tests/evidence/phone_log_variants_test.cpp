// Phone logs as phones write them, made from the project's own runs: logd's chatty lines in place
// of lines it dropped, two HAL processes in one log, and layouts without thread ids. Each reads
// into the right summary, --json and report, and each start replays to the last line the log
// kept.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "evidence/phone_log.h"
#include "support/phone_log_variants.h"
#include "support/test_util.h"

namespace {

constexpr int kPid = 4321;

// Two speakers whose logger is never ready: each of the pass's five cycles logs the same
// "retry_count" line for both, ten equal lines in a row that chatty keeps two of.
const char kNeverReady[] =
        "#! spkhost: --amps 2 --cal data/speaker_2amp.cal\n"
        "init \"SpeakerNum=2\"\n"
        "wait-ready\n"
        "card rtlog-state 0 never\n"
        "card rtlog-state 1 never\n"
        "backend-start 1\n"
        "wait-pass\n"
        "backend-stop 1\n"
        "deinit\n";

class PhoneLogs : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.Create().empty()); }

    // The console of spkhost -v on a scenario (a repository file, or a text), as a phone's log.
    std::string PhoneLog(const std::string& scenario, int pid, bool foreign_lines) {
        std::string path = scenario;
        if (scenario.find('\n') != std::string::npos) {
            EXPECT_TRUE(dir_.WriteFile("scenario.scn", scenario));
            path = dir_.path() + "/scenario.scn";
        }
        spk::CommandResult sim =
                spk::RunCommand("cd " SPK_SOURCE_DIR " && " SPKHOST_PATH " -v " + path);
        EXPECT_EQ(sim.exit_code, 0) << sim.output;
        evidence::PhoneLogOptions options;
        options.pid = pid;
        options.foreign_lines = foreign_lines;
        return evidence::ConsoleToPhoneLog(sim.output, options);
    }

    std::string Write(const std::string& name, const std::string& log) {
        EXPECT_TRUE(dir_.WriteFile(name, log));
        return dir_.path() + "/" + name;
    }

    spk::CommandResult Logcat(const std::string& log, const std::string& options = "") {
        return spk::RunCommand(SPKHOST_PATH " logcat " + log + " " + options);
    }

    std::string Report(const std::string& log) {
        std::string page = dir_.path() + "/report.html";
        spk::CommandResult r = Logcat(log, "--report " + page);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::ifstream in(page);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // replay --check of one start; the scenario is kept in *scenario when given.
    spk::CommandResult Replay(const std::string& log, int start, std::string* scenario = nullptr) {
        std::string base = dir_.path() + "/start" + std::to_string(start);
        spk::CommandResult r = spk::RunCommand(SPKHOST_PATH " replay " + log + " --start " +
                                               std::to_string(start) + " --check -o " + base +
                                               ".scn --cal-out " + base + ".cal");
        // The replay's own run, for a failure's message: its checks and spkhost's lines.
        if (r.exit_code != 0) {
            std::ifstream console(base + ".scn.log");
            std::string line;
            while (std::getline(console, line)) {
                if (line.empty() || std::isdigit(static_cast<unsigned char>(line[0]))) continue;
                r.output += "| " + line + "\n";
            }
        }
        if (scenario) {
            std::ifstream in(base + ".scn");
            std::ostringstream text;
            text << in.rdbuf();
            *scenario = text.str();
        }
        return r;
    }

    // "N of N module lines reproduced", with N given.
    static std::string Whole(size_t n) {
        return ": " + std::to_string(n) + " of " + std::to_string(n) +
               " module lines reproduced (100.0%)";
    }

    spk::TempDir dir_;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST_F(PhoneLogs, ChattysIdenticalLinesCountAsLinesThePhoneLoggedAndTheLogLost) {
    std::string kept = PhoneLog(kNeverReady, kPid, false);
    std::string chatty = spk::ChattyIdentical(kept);
    ASSERT_EQ(Count(chatty, "identical 8 lines"), 1u) << chatty;
    std::string log = Write("phone.txt", chatty);

    spk::CommandResult r = Logcat(log);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("log incomplete: 8 lines suppressed by logd in this start"),
              std::string::npos)
            << r.output;
    EXPECT_NE(r.output.find("(logger not ready at least 10x)"), std::string::npos) << r.output;
    // The same log without chatty: the count is exact and nothing is said to be missing.
    spk::CommandResult whole = Logcat(Write("whole.txt", kept));
    EXPECT_NE(whole.output.find("(logger not ready 10x)"), std::string::npos) << whole.output;
    EXPECT_EQ(whole.output.find("suppressed"), std::string::npos);

    spk::CommandResult json = Logcat(log, "--json");
    EXPECT_NE(json.output.find("\"idle_polls\":10,\"idle_polls_at_least\":true"), std::string::npos)
            << json.output;
    EXPECT_NE(json.output.find("\"log_incomplete\":true,\"suppressed_lines\":8"),
              std::string::npos);
    EXPECT_NE(json.output.find("\"chatty\":\"identical\",\"lines\":8"), std::string::npos);
    EXPECT_NE(json.output.find("\"chatty_lines\":1"), std::string::npos);

    std::string page = Report(log);
    EXPECT_NE(page.find("8 lines suppressed by logd in this start"), std::string::npos);
    EXPECT_NE(page.find("at least 10 logger polls"), std::string::npos);

    // Both speakers never got ready (ten lines, five each), and the log's lines are all there.
    std::string scenario;
    spk::CommandResult replay = Replay(log, 1, &scenario);
    EXPECT_EQ(replay.exit_code, 0) << replay.output;
    EXPECT_NE(replay.output.find(" of the lines the log kept; the log is incomplete: 8 lines "
                                 "suppressed by logd in this start"),
              std::string::npos)
            << replay.output;
    EXPECT_NE(scenario.find("card rtlog-state 0 never"), std::string::npos) << scenario;
    EXPECT_NE(scenario.find("card rtlog-state 1 never"), std::string::npos) << scenario;
}

TEST_F(PhoneLogs, APassWhoseLinesChattyExpiredIsAPassWithUnknownValues) {
    std::string demo = PhoneLog("data/demo.scn", kPid, true);
    // Pass 2's lines, from its first logger line to its last maxima line, on the monitor thread.
    std::vector<size_t> rt = spk::LinesStartingWith(demo, kPid, "cs35l41_rtlogger_data_analysis:");
    std::vector<size_t> bd = spk::LinesStartingWith(demo, kPid, "cs35l41_bdlogger_data_analysis:");
    ASSERT_EQ(rt.size(), 8u);
    std::string expired = spk::ChattyExpire(demo, rt[4], bd.back());
    ASSERT_EQ(Count(expired, "expire 16 lines"), 1u) << expired;
    std::string log = Write("phone.txt", expired);

    spk::CommandResult r = Logcat(log);
    EXPECT_NE(r.output.find("log incomplete: 16 lines suppressed by logd in this start"),
              std::string::npos)
            << r.output;
    EXPECT_NE(r.output.find("health passes: 2\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("    pass 2 at "), std::string::npos);
    EXPECT_NE(r.output.find(": values unknown (the log lost its lines to chatty)"),
              std::string::npos);
    EXPECT_EQ(r.output.find("passes may be missing"), std::string::npos);

    spk::CommandResult json = Logcat(log, "--json");
    EXPECT_EQ(Count(json.output, "\"values_unknown\":true"), 1u) << json.output;
    EXPECT_EQ(Count(json.output, "\"values_unknown\":false"), 1u);
    EXPECT_NE(json.output.find("\"chatty\":\"expire\",\"lines\":16"), std::string::npos);
    EXPECT_NE(json.output.find("\"passes_may_be_missing\":false"), std::string::npos);
    std::string page = Report(log);
    EXPECT_NE(page.find("values unknown: the log lost its lines to chatty"), std::string::npos);

    spk::CommandResult replay = Replay(log, 1);
    EXPECT_EQ(replay.exit_code, 0) << replay.output;
    EXPECT_NE(replay.output.find(Whole(222) + " of the lines the log kept"), std::string::npos)
            << replay.output;
}

TEST_F(PhoneLogs, ExpiredLinesWithoutTheEventThatWokeThePassSayPassesMayBeMissing) {
    std::string demo = PhoneLog("data/demo.scn", kPid, false);
    std::vector<size_t> rt = spk::LinesStartingWith(demo, kPid, "cs35l41_rtlogger_data_analysis:");
    std::vector<size_t> bd = spk::LinesStartingWith(demo, kPid, "cs35l41_bdlogger_data_analysis:");
    std::vector<size_t> wake = spk::LinesStartingWith(
            demo, kPid, "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 5");
    ASSERT_EQ(rt.size(), 8u);
    ASSERT_EQ(wake.size(), 1u);
    ASSERT_LT(wake[0], rt[4]);
    // The monitor's lines first (later in the log), then the host's line that woke it.
    std::string expired =
            spk::ChattyExpire(spk::ChattyExpire(demo, rt[4], bd.back()), wake[0], wake[0]);
    std::string log = Write("phone.txt", expired);
    spk::CommandResult r = Logcat(log);
    EXPECT_NE(r.output.find("log incomplete: 17 lines suppressed by logd in this start"),
              std::string::npos)
            << r.output;
    EXPECT_NE(r.output.find("health passes: 1 (passes may be missing: chatty expired lines of "
                            "this start)"),
              std::string::npos)
            << r.output;
    EXPECT_EQ(r.output.find("values unknown"), std::string::npos);
    spk::CommandResult json = Logcat(log, "--json");
    EXPECT_NE(json.output.find("\"passes_may_be_missing\":true"), std::string::npos);
    EXPECT_NE(Report(log).find("Health passes may be missing"), std::string::npos);
}

TEST_F(PhoneLogs, TwoHalProcessesEachReplayOnlyTheirOwnLines) {
    std::string a = PhoneLog("data/demo.scn", kPid, true);
    std::string b = PhoneLog("data/demo.scn", 5678, false);
    // The new process starts while the old one still logs its last 120 lines.
    std::string log = Write("phone.txt", spk::MergeProcesses(a, b, 120));
    spk::CommandResult r = Logcat(log);
    EXPECT_NE(r.output.find("module starts: 2\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("module start 1: pid 4321"), std::string::npos);
    EXPECT_NE(r.output.find("module start 2: pid 5678"), std::string::npos);
    for (int start = 1; start <= 2; ++start) {
        std::string scenario;
        spk::CommandResult replay = Replay(log, start, &scenario);
        EXPECT_EQ(replay.exit_code, 0) << replay.output;
        // Each start's own 238 lines of the module, no more: the other process's stay out.
        EXPECT_NE(replay.output.find(Whole(238)), std::string::npos)
                << "start " << start << ": " << replay.output;
        EXPECT_NE(scenario.find(", 238 lines of the module)"), std::string::npos) << scenario;
        EXPECT_EQ(scenario.find("not replayed"), std::string::npos) << scenario;
    }
}

struct LayoutCase {
    const char* name;
    const char* scenario;
    bool brief;    // -v brief, else -v time
    size_t lines;  // the module's lines of its start
    int passes;
    int events;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// The demo, and a playback stopped while the monitor thread looks up its controls (lines that
// the thread's own controls tell apart from the host's call right after them).
const LayoutCase kLayoutCases[] = {
        {"demo_time", "data/demo.scn", false, 238, 2, 10},
        {"demo_brief", "data/demo.scn", true, 238, 2, 10},
        {"stop_during_pass_time", "tests/scenarios/monitor_stop_during_pass.scn", false, 99, 1, 2},
};

class LayoutsWithoutThreadIds : public PhoneLogs,
                                public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutsWithoutThreadIds, EachLineIsReplayedOnTheThreadThatLogsIt) {
    const LayoutCase& c = GetParam();
    std::string phone = PhoneLog(c.scenario, kPid, true);
    std::string log = Write("phone.txt", spk::WithoutThreadIds(phone, c.brief));
    spk::CommandResult r = Logcat(log);
    EXPECT_NE(r.output.find(c.brief ? "(brief)" : "(time)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("module starts: 1\n"), std::string::npos);
    EXPECT_NE(r.output.find("health passes: " + std::to_string(c.passes) + "\n"), std::string::npos)
            << r.output;
    EXPECT_NE(r.output.find("events: " + std::to_string(c.events) + "\n"), std::string::npos);
    std::string scenario;
    spk::CommandResult replay = Replay(log, 1, &scenario);
    EXPECT_EQ(replay.exit_code, 0) << replay.output;
    EXPECT_NE(replay.output.find(Whole(c.lines)), std::string::npos) << replay.output;
    EXPECT_NE(replay.output.find("the log has no thread ids: each line placed on its thread by "
                                 "what it is (0 line(s) no line told)"),
              std::string::npos);
    EXPECT_EQ(scenario.find("not replayed"), std::string::npos) << scenario;
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutsWithoutThreadIds, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
