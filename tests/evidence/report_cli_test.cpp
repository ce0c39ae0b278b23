// --report on the command line: a simulated run's page and a phone log's page (spkhost logcat)
// carry the same verdict lines as the text each command prints, with the header's threshold and
// a speaker without a measurement shown as such; a report that cannot be written fails the run.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace {

const char kScenario[] = SPK_SOURCE_DIR "/tests/scenarios/verdict_codes.scn";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        n++;
    }
    return n;
}

std::vector<std::string> Matches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

// The verdict lines as the console prints them, and as the page shows them with their class
// turned back into the line's own word.
std::vector<std::string> ConsoleVerdicts(const std::string& out) {
    return Matches(out, std::regex("\n    (verdict for speaker [0-9]: [^\n]*)"));
}
std::vector<std::string> PageVerdicts(const std::string& page) {
    std::vector<std::string> lines;
    std::regex item(
            "<li class=\"verdict (ok|flag|unmeasured)\">(verdict for speaker [0-9]: "
            "([A-Za-z]+):[^<]*)</li>");
    for (std::sregex_iterator it(page.begin(), page.end(), item), end; it != end; ++it) {
        // The class says what the line says.
        EXPECT_EQ((*it)[1] == "flag", (*it)[3] == "FLAG") << (*it)[2];
        EXPECT_EQ((*it)[1] == "unmeasured",
                  std::string((*it)[2]).find("no health pass") != std::string::npos)
                << (*it)[2];
        lines.push_back((*it)[2]);
    }
    return lines;
}

class ReportCliTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.Create().empty()); }
    spk::TempDir dir_;
};

TEST_F(ReportCliTest, SimulatedRunAndItsLogGiveTheSameVerdictsAsTheirText) {
    const std::string page = dir_.path() + "/run.html";
    spk::CommandResult run =
            spk::RunCommand(std::string(SPKHOST_PATH) + " -v --report " + page + " " + kScenario);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    std::vector<std::string> expected = ConsoleVerdicts(run.output);
    ASSERT_EQ(expected.size(), 4u) << run.output;
    std::string html = ReadFile(page);
    EXPECT_EQ(PageVerdicts(html), expected);
    EXPECT_EQ(Count(html, "<figure class=\"speaker-plot\""), 4);
    // The header's --deviation 5 is the threshold the page names and shades.
    EXPECT_NE(html.find("threshold 5%"), std::string::npos);
    EXPECT_EQ(Count(html, "<rect class=\"band\""), 4);
    EXPECT_NE(html.find("within 5% of calibration"), std::string::npos);
    EXPECT_NE(html.find("<h1>spkhost run of " + std::string(kScenario) + "</h1>"),
              std::string::npos);

    // The same run's console, read back as a phone's log (-v: a phone's log holds the DEBUG
    // lines, which carry the health values).
    const std::string console = dir_.path() + "/console.txt";
    std::ofstream(console, std::ios::binary) << run.output;
    const std::string log_page = dir_.path() + "/log.html";
    spk::CommandResult logcat = spk::RunCommand(std::string(SPKHOST_PATH) + " logcat " + console +
                                                " --deviation 5 --report " + log_page);
    ASSERT_EQ(logcat.exit_code, 0) << logcat.output;
    std::string log_html = ReadFile(log_page);
    EXPECT_EQ(PageVerdicts(log_html), ConsoleVerdicts(logcat.output));
    EXPECT_EQ(PageVerdicts(log_html), expected);
    EXPECT_EQ(Count(log_html, "<figure class=\"speaker-plot\""), 4);
    EXPECT_NE(log_html.find("<h1>spkhost logcat of " + console + "</h1>"), std::string::npos);
}

TEST_F(ReportCliTest, UnwritableReportFailsTheRun) {
    const std::string page = dir_.path() + "/missing/r.html";
    spk::CommandResult run =
            spk::RunCommand(std::string(SPKHOST_PATH) + " --report " + page +
                            " " SPK_SOURCE_DIR "/tests/scenarios/core_lifecycle.scn");
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find("spkhost: cannot write the report to " + page +
                              ": No such file or directory"),
              std::string::npos)
            << run.output;

    const std::string console = dir_.path() + "/console.txt";
    std::ofstream(console, std::ios::binary) << run.output;
    spk::CommandResult logcat =
            spk::RunCommand(std::string(SPKHOST_PATH) + " logcat " + console + " --report " + page);
    EXPECT_EQ(logcat.exit_code, 2) << logcat.output;
    EXPECT_NE(logcat.output.find("spkhost logcat: cannot write the report to " + page +
                                 ": No such file or directory"),
              std::string::npos)
            << logcat.output;

    // That log has no health pass: its verdicts are neither flagged nor shown as ok.
    const std::string written = dir_.path() + "/r.html";
    logcat = spk::RunCommand(std::string(SPKHOST_PATH) + " logcat " + console + " --report " +
                             written);
    ASSERT_EQ(logcat.exit_code, 0) << logcat.output;
    std::string html = ReadFile(written);
    EXPECT_EQ(PageVerdicts(html), ConsoleVerdicts(logcat.output));
    EXPECT_EQ(Count(html, "<li class=\"verdict unmeasured\">"), 2);
    EXPECT_NE(html.find("(no speaker measured)"), std::string::npos);
}

}  // namespace
