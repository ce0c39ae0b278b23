// A run's trace is held in memory only as far back as its readers still look: the checks since
// the last mark, wait-ready since init. A scenario of many passes must hold no more events at once
// than one of a few passes, however long it runs, while a check that looks back over the whole run
// still finds what it looks for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "support/test_util.h"

namespace {

struct TraceFigures {
    int exit_code = -1;
    std::string output;
    long long events = -1;
    long long most_held = -1;
};

constexpr char kBringUp[] =
        "card amps 2\n"
        "host calfile data/speaker_2amp.cal\n"
        "init \"SpeakerNum=2\"\n"
        "wait-ready\n";
constexpr char kStopLine[] = "cs35l41_amp_common_event: ret: 0, event: 4, state: 2, device: 1";

std::string Passes(int count, bool marked) {
    std::string text;
    for (int i = 0; i < count; i++) {
        if (marked) text += "mark\n";
        text += "backend-start 1\nwait-pass\n";
        if (marked) {
            text += "expect log W \"cs35l41_amp_common_event: ret: 0, event: 2, state: 3, "
                    "device: 1\"\n";
        }
        text += "backend-stop 1\n";
    }
    return text;
}

class TraceMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
                std::filesystem::temp_directory_path().string() + "/spkhost-trace.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    TraceFigures Run(const std::string& scenario, const std::string& options = "") {
        std::string path = dir_ + "/run.scn";
        std::ofstream(path) << scenario;
        spk::CommandResult result = spk::RunCommand(
                "cd " SPK_SOURCE_DIR " && " SPKHOST_PATH " --trace-stats " + options + " " + path);
        TraceFigures figures;
        figures.exit_code = result.exit_code;
        figures.output = result.output;
        std::smatch m;
        static const std::regex line("spkhost: trace: ([0-9]+) events, at most ([0-9]+) held\n");
        if (std::regex_search(result.output, m, line)) {
            figures.events = std::stoll(m[1]);
            figures.most_held = std::stoll(m[2]);
        }
        return figures;
    }

    std::string dir_;
};

struct LengthCase {
    const char* what;
    std::function<std::string(int passes)> scenario;
    const char* options;
};

// The same scenario with 6 and with 24 passes: the longer run records about three times the
// events and holds no more at once than the shorter one plus less than a pass's worth.
TEST_F(TraceMemory, EventsHeldDoNotGrowWithTheRun) {
    const LengthCase cases[] = {
            {"a mark and a check in every pass",
             [](int n) {
                 return std::string(kBringUp) + Passes(n, true) + "deinit\nexpect log W \"" +
                        kStopLine + "\"\n";
             },
             ""},
            {"no check at all",
             [](int n) { return std::string(kBringUp) + Passes(n, false) + "deinit\n"; }, ""},
            {"a trace file written as the run goes",
             [](int n) { return std::string(kBringUp) + Passes(n, false) + "deinit\n"; },
             "--trace /dev/null"},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.what);
        TraceFigures short_run = Run(c.scenario(6), c.options);
        TraceFigures long_run = Run(c.scenario(24), c.options);
        ASSERT_EQ(short_run.exit_code, 0) << short_run.output;
        ASSERT_EQ(long_run.exit_code, 0) << long_run.output;
        ASSERT_GT(short_run.events, 0) << short_run.output;
        ASSERT_GT(long_run.events, 2 * short_run.events) << long_run.output;
        long long per_pass = (long_run.events - short_run.events) / 18;
        EXPECT_LT(long_run.most_held, short_run.most_held + per_pass)
                << "short run: " << short_run.events << " events, " << short_run.most_held
                << " held; long run: " << long_run.events << " events, " << long_run.most_held
                << " held";
        EXPECT_LT(long_run.most_held, long_run.events / 3);
    }
}

// What a reader still needs stays: a check with no mark before it looks back to the start and
// finds bring-up's last line after many passes, and wait-ready finds it after passes that ran
// before it was asked.
TEST_F(TraceMemory, ChecksSinceTheStartAndSinceInitStillSeeTheirEvents) {
    std::string since_start = std::string(kBringUp) + Passes(20, false) +
                              "expect log W \"cs35l41_apply_calibration_thread: ret: 0, state: 1, "
                              "speaker_number: 2, skip_load_firmware: 0\"\n"
                              "deinit\n";
    TraceFigures run = Run(since_start);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("expects: 22 held, 0 failed"), std::string::npos) << run.output;

    std::string late_ready =
            "card amps 2\nhost calfile data/speaker_2amp.cal\ninit \"SpeakerNum=2\"\n"
            "wait-idle\n" +
            Passes(5, false) + "wait-ready\ndeinit\n";
    run = Run(late_ready);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("expects: 7 held, 0 failed"), std::string::npos) << run.output;
}

}  // namespace
