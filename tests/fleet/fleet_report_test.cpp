// The fleet page, in headless Chromium as the per-file page is: one histogram per amplifier
// position, the devices that fail most each with the command that opens its own report, faults
// by class; a device name and a control name from a log that hold markup reach the page as
// text, and nothing in it runs or is fetched. Skipped only when no Chromium is found (PATH, or
// the SPK_CHROMIUM setting naming one).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "fleet_db_dump.h"
#include "support/test_util.h"

namespace {

using fleet_test::QueryOne;
using fleet_test::Quote;

// Puts markup into one bugreport of a generated fleet, carries the fleet through ingest and
// report, and checks the page in two forms: the file's own text, and the DOM that Chromium prints
// after loading it. Numbers on the page are compared with queries on the database it was made
// from. The order in SetUp matters: the bugreport is rewritten before the ingest reads it, and the
// report needs the finished database.
const std::string kSpkhost = SPKHOST_PATH;

// Gives an empty string when the file cannot be opened, so a missing page shows up as text that is
// not found.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first match in PATH order wins, and an empty result means that there is none. Empty entries,
// as in "/bin::/usr/bin", are skipped and not taken for the current folder.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path == nullptr ? "" : path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Counts matches that do not overlap, since the search resumes after the whole needle: "aa" occurs
// twice in "aaaa". The needle must not be empty, or the search would never move forward.
int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        n++;
    }
    return n;
}

// The tests look for the escaped forms of these two strings letter by letter, and for the absence
// of "<img" and "<script". A change here has to be made there as well.
const char kHostileDevice[] = "<img src=x onerror=alert(1)>";
const char kHostileControl[] = "<script>alert(2)</script>";

class FleetReport : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Create().empty());
        fleet_ = dir_.path() + "/fleet";
        // The one damaged file is why the ingest below is expected to exit with 1, and it gives
        // the page a failed file to list.
        spk::CommandResult make = spk::RunCommand(kSpkhost + " fleet make " + Quote(fleet_) +
                                                  " 16 --seed 11 --lines 200 --damaged 1");
        ASSERT_EQ(make.exit_code, 0) << make.output;
        // One bugreport text of the set, made hostile: its serial holds markup, and a control
        // the module could not find has a name that is a script.
        std::string victim;
        for (const auto& e : std::filesystem::recursive_directory_iterator(fleet_)) {
            std::string p = e.path().string();
            // Any text bugreport will do, so the first one found is kept. A path that holds
            // "/bugreport-" is longer than four characters, so the substr after it cannot start
            // before the beginning.
            if (victim.empty() && p.find("/bugreport-") != std::string::npos &&
                p.substr(p.size() - 4) == ".txt") {
                victim = p;
            }
        }
        ASSERT_FALSE(victim.empty());
        std::string text = ReadFile(victim);
        size_t serial = text.find("[ro.serialno]: [");
        ASSERT_NE(serial, std::string::npos);
        // The searched text "[ro.serialno]: [" is 16 characters long, so the markup lands just
        // inside the bracket, in front of the real serial, and becomes part of it.
        text.insert(serial + 16, kHostileDevice);
        size_t fw = text.find("cs35l41_load_protection_firmware: ret: 0\n");
        ASSERT_NE(fw, std::string::npos);
        // The start of the log line that holds the match. If no newline comes before it, rfind
        // gives npos, and adding 1 wraps to 0, the start of the text.
        size_t line = text.rfind('\n', fw) + 1;
        std::string prefix = text.substr(line, text.find("audio_hw_35l41: ", line) - line);
        prefix[prefix.find(" W ") + 1] = 'W';
        // The matched text is 41 characters with its newline, so the new line goes in directly
        // after that one. It borrows that line's prefix, everything before the tag, and so reads
        // as the next message of the same log.
        text.insert(fw + 41,
                    prefix + "audio_hw_35l41: cs35l41_load_controls: Failed to get ctl from " +
                            kHostileControl + ", retry_mixer_count:3\n");
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // written before the ingest opens it.
        std::ofstream(victim, std::ios::binary | std::ios::trunc) << text;
        db_ = dir_.path() + "/f.sqlite";
        spk::CommandResult ingest = spk::RunCommand(kSpkhost + " fleet ingest " + Quote(fleet_) +
                                                    " --db " + Quote(db_));
        ASSERT_EQ(ingest.exit_code, 1) << ingest.output;
        page_ = dir_.path() + "/fleet.html";
        spk::CommandResult report = spk::RunCommand(kSpkhost + " fleet report --db " + Quote(db_) +
                                                    " -o " + Quote(page_));
        ASSERT_EQ(report.exit_code, 0) << report.output;
    }
    spk::TempDir dir_;
    std::string fleet_, db_, page_;
};

TEST_F(FleetReport, ThePageHoldsTheFleetAndEscapesTheLogsText) {
    std::string html = ReadFile(page_);
    // Self-contained: no script, nothing fetched.
    EXPECT_EQ(Count(html, "<script"), 0);
    EXPECT_EQ(Count(html, "<img"), 0);
    EXPECT_EQ(Count(html, "src=\""), 0);
    EXPECT_EQ(Count(html, "href=\""), 0);
    // That no raw tag occurs would also be true of a page that left the names out. Finding the
    // escaped text shows that they are there.
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos);
    // Counted as the database counts.
    EXPECT_NE(
            html.find("<td class=\"n\">" + QueryOne(db_, "SELECT count(*) FROM starts") + "</td>"),
            std::string::npos);
    EXPECT_EQ(Count(html, "<tr class=\"fault\">"),
              std::stoi(QueryOne(db_, "SELECT count(DISTINCT class) FROM faults")));
    EXPECT_NE(html.find("<td>lookup_budget_spent</td>"), std::string::npos);
    EXPECT_NE(html.find("<table id=\"failed-files\">"), std::string::npos);
}

TEST_F(FleetReport, ChromiumRendersHistogramsWorstDevicesAndFaults) {
    std::string chromium;
    const char* setting = std::getenv("SPK_CHROMIUM");
    // An empty setting counts as none. One that names something not executable fails the test and
    // does not skip it, so a mistyped path is noticed.
    if (setting != nullptr && *setting != '\0') {
        chromium = setting;
        ASSERT_EQ(access(chromium.c_str(), X_OK), 0) << "SPK_CHROMIUM names " << chromium;
    } else {
        for (const char* name : {"chromium", "chromium-browser"}) {
            if (chromium.empty()) chromium = OnPath(name);
        }
    }
    if (chromium.empty()) GTEST_SKIP() << "no chromium on PATH and SPK_CHROMIUM is not set";
    // The timeout turns a hung browser into a non-zero status. A profile in the temporary folder
    // keeps the run apart from any other Chromium, and --no-sandbox is added only for root, under
    // which Chromium refuses to start with its sandbox. Its messages go to a file, which leaves
    // the DOM alone on standard output.
    std::string command =
            "timeout 60 " + Quote(chromium) +
            " --headless --disable-gpu --disable-quic --no-first-run"
            " --disable-background-networking --disable-component-update --disable-sync"
            " --user-data-dir=" +
            Quote(dir_.path() + "/profile") + (geteuid() == 0 ? " --no-sandbox" : "") +
            " --dump-dom " + Quote("file://" + page_) + " 2>" + Quote(dir_.path() + "/err");
    spk::CommandResult dom = spk::RunCommand("(" + command + ")");
    ASSERT_EQ(dom.exit_code, 0) << ReadFile(dir_.path() + "/err");
    const std::string& html = dom.output;
    ASSERT_NE(html.find("</html>"), std::string::npos) << html.substr(0, 300);
    // One histogram per position the fleet's speakers have, each with its bars.
    int positions = std::stoi(QueryOne(db_,
                                       "SELECT count(DISTINCT amp) FROM speakers WHERE "
                                       "deviation_pct IS NOT NULL"));
    EXPECT_EQ(positions, 4);
    EXPECT_EQ(Count(html, "<svg class=\"histogram\""), positions);
    for (const char* p : {"Left/Top", "Right/Bottom", "Left Bottom", "Right Bottom"}) {
        size_t at = html.find(std::string("<svg class=\"histogram\" data-position=\"") + p);
        ASSERT_NE(at, std::string::npos) << p;
        // Cut at this histogram's closing tag, so the bars counted below are not those of the next
        // position.
        std::string one = html.substr(at, html.find("</svg>", at) - at);
        EXPECT_GT(Count(one, "<rect class=\"bin\""), 0) << p;
        int in_bars = 0;
        std::regex bar("data-count=\"([0-9]+)\"");
        for (std::sregex_iterator it(one.begin(), one.end(), bar), end; it != end; ++it) {
            in_bars += std::stoi((*it)[1]);
        }
        // The bars have to account for every speaker with a deviation: counts of 3, 5 and 2 need
        // 10 rows in the database. A value too far out for the scale must therefore still fall in
        // some bar.
        EXPECT_EQ(std::to_string(in_bars),
                  QueryOne(db_, std::string("SELECT count(*) FROM speakers WHERE position = '") +
                                        p + "' AND deviation_pct IS NOT NULL"))
                << p;
    }
    // The worst devices, the hostile one among them, each with its own report's command.
    int devices = Count(html, "<tr class=\"device\">");
    EXPECT_GT(devices, 0);
    EXPECT_LE(devices, 20);
    // One command for each device row, no more and no fewer.
    EXPECT_EQ(Count(html, "<code>spkhost logcat '"), devices);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    // Chromium writes a '<' inside text as "&lt;" when it prints the DOM, so a raw "<img" here
    // would be a real element and not the name shown as text.
    EXPECT_EQ(Count(html, "<img"), 0) << "the device name became markup";
    EXPECT_EQ(Count(html, "<script"), 0) << "the control name became markup";
    EXPECT_GT(Count(html, "<tr class=\"fault\">"), 1);
}

}  // namespace
