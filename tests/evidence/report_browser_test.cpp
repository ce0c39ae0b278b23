// The demo's HTML report in a real browser: headless Chromium loads the page spkhost wrote, the
// DOM it rendered holds one plot per speaker and the same verdict lines as the console, and its
// screenshot shows the plots drawn. Skipped only when no Chromium is found (PATH, or the
// SPK_CHROMIUM setting naming one).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "png_image.h"
#include "support/test_util.h"

namespace {

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// An executable named `name` in a directory of PATH, or "".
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

// The "verdict for speaker N: ..." lines of a text, in order, without their indentation.
std::vector<std::string> VerdictLines(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> lines;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        lines.push_back((*it)[1]);
    }
    return lines;
}

class ReportBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* setting = std::getenv("SPK_CHROMIUM");
        if (setting != nullptr && *setting != '\0') {
            chromium_ = setting;
            // A setting that names no browser is a mistake to report, not a reason to skip.
            ASSERT_EQ(access(chromium_.c_str(), X_OK), 0)
                    << "SPK_CHROMIUM names " << chromium_ << ", which is not an executable";
        } else {
            for (const char* name : {"chromium", "chromium-browser"}) {
                if (chromium_.empty()) chromium_ = OnPath(name);
            }
        }
        if (chromium_.empty()) GTEST_SKIP() << "no chromium on PATH and SPK_CHROMIUM is not set";
        ASSERT_FALSE(dir_.Create().empty());
    }

    // Chromium on the page with the given output option; its standard output. A fresh profile
    // each time, nothing fetched in the background; the sandbox cannot run as root.
    spk::CommandResult Chromium(const std::string& page, const std::string& output,
                                const std::string& profile) {
        std::string command =
                "timeout 60 " + Quote(chromium_) +
                " --headless --disable-gpu --disable-quic --no-first-run"
                " --disable-background-networking --disable-component-update --disable-sync"
                " --user-data-dir=" +
                Quote(dir_.path() + "/" + profile) + (geteuid() == 0 ? " --no-sandbox" : "") + " " +
                output + " " + Quote("file://" + page);
        // Chromium's own messages go to a file: standard output is the DOM.
        return spk::RunCommand("(" + command + " 2>" + Quote(dir_.path() + "/" + profile + ".err") +
                               ")");
    }

    std::string chromium_;
    spk::TempDir dir_;
};

TEST_F(ReportBrowserTest, DemoReportRendersPlotsAndVerdicts) {
    const std::string page = dir_.path() + "/demo.html";
    spk::CommandResult run =
            spk::RunCommand(std::string(SPKHOST_PATH) + " --report " + Quote(page));
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::regex console_verdict("\n    (verdict for speaker [0-9]: [^\n]*)");
    std::vector<std::string> expected = VerdictLines(run.output, console_verdict);
    ASSERT_EQ(expected.size(), 4u) << run.output;  // the demo's four speakers

    spk::CommandResult dom = Chromium(page, "--dump-dom", "dom");
    ASSERT_EQ(dom.exit_code, 0) << ReadFile(dir_.path() + "/dom.err");
    const std::string& html = dom.output;
    ASSERT_NE(html.find("</html>"), std::string::npos) << html.substr(0, 400);
    EXPECT_EQ(Count(html, "<figure class=\"speaker-plot\""), 4);
    for (int amp = 0; amp < 4; amp++) {
        size_t figure = html.find("<figure class=\"speaker-plot\" data-amp=\"" +
                                  std::to_string(amp) + "\">");
        ASSERT_NE(figure, std::string::npos) << "speaker " << amp;
        std::string one = html.substr(figure, html.find("</figure>", figure) - figure);
        EXPECT_EQ(Count(one, "<svg class=\"plot\""), 1) << "speaker " << amp;
        EXPECT_EQ(Count(one, "<g class=\"panel "), 3) << "speaker " << amp;
        EXPECT_EQ(Count(one, "<line class=\"reference\""), 1) << "speaker " << amp;
        // The demo has two playback starts: two passes, two points in each panel.
        EXPECT_EQ(Count(one, "<circle class=\"point\""), 3 * 2) << "speaker " << amp;
    }
    const std::regex dom_verdict(
            "<li class=\"verdict (?:ok|flag|unmeasured)\">(verdict for speaker [^<]*)</li>");
    EXPECT_EQ(VerdictLines(html, dom_verdict), expected);

    const std::string shot = dir_.path() + "/demo.png";
    spk::CommandResult screenshot =
            Chromium(page, "--screenshot=" + Quote(shot) + " --window-size=1200,1600", "shot");
    ASSERT_EQ(screenshot.exit_code, 0) << ReadFile(dir_.path() + "/shot.err");
    png_image::Image image;
    std::string error;
    ASSERT_TRUE(png_image::Decode(shot, &image, &error)) << error;
    EXPECT_EQ(image.width, 1200u);
    EXPECT_EQ(image.height, 1600u);
    std::map<uint32_t, size_t> colours;
    for (uint32_t p : image.pixels) colours[p]++;
    size_t most = 0;
    for (const auto& c : colours) most = std::max(most, c.second);
    EXPECT_GT(colours.size(), 1u) << "a blank screenshot";
    // Text, tables and plots cover a good part of the page, not a stray pixel or two.
    EXPECT_GT(image.pixels.size() - most, image.pixels.size() / 50);
    // The plots were drawn: the impedance series' blue and the reference line's orange.
    auto near = [&](uint32_t want) {
        size_t n = 0;
        for (const auto& c : colours) {
            int dr = static_cast<int>((c.first >> 16) & 0xff) -
                     static_cast<int>((want >> 16) & 0xff);
            int dg = static_cast<int>((c.first >> 8) & 0xff) - static_cast<int>((want >> 8) & 0xff);
            int db = static_cast<int>(c.first & 0xff) - static_cast<int>(want & 0xff);
            if (std::abs(dr) <= 6 && std::abs(dg) <= 6 && std::abs(db) <= 6) n += c.second;
        }
        return n;
    };
    EXPECT_GT(near(0x1f6fb2), 50u) << "no impedance series in the screenshot";
    EXPECT_GT(near(0xd9822b), 50u) << "no calibration reference line in the screenshot";
}

}  // namespace
