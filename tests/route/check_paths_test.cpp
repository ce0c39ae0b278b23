// spkhost check-paths, run as users run it: the table, and the exit code for a complete, an
// incomplete and an unreadable configuration.

#include <fstream>
#include <sstream>

#include "route/route_fixture.h"
#include "support/test_util.h"

namespace route_test {
namespace {

// Runs the check-paths command through spk::RunCommand and judges it only by its exit code and
// printed text. A test builds an argument string, with file paths quoted, passes it to CheckPaths
// and searches the output by whole line or by substring. Exit code 0 is expected for our
// configuration on each layout tried, 1 for a configuration that lacks module paths, and 2 for a
// cut-off or unopenable file or for bad arguments.
struct ToolRun {
    int exit_code = -1;
    std::string output;  // standard output and error together
};

ToolRun CheckPaths(const std::string& args) {
    spk::CommandResult result = spk::RunCommand(std::string(SPKHOST_PATH) + " check-paths " + args);
    ToolRun run;
    run.exit_code = result.exit_code;
    run.output = result.output;
    return run;
}

std::string Quoted(const std::string& path) {
    // Single quotes keep a path with blanks one shell argument; the path must hold no single quote
    // itself.
    return "'" + path + "'";
}

// A line matches when it equals the wanted text or goes on with two blanks and a parenthesis, so a
// trailing note such as "(card lacks ...)" is tolerated. A longer path name that merely begins
// with the wanted one does not match.
bool HasLine(const std::string& output, const std::string& line) {
    std::istringstream lines(output);
    std::string text;
    while (std::getline(lines, text)) {
        if (text == line || text.rfind(line + "  (", 0) == 0) return true;
    }
    return false;
}

struct LayoutCase {
    const char* amps;
    const char* type;
};

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter of
// a failing case.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.amps << " x " << c.type;
}

class CheckPathsLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CheckPathsLayoutTest, OurConfigurationHasEveryPath) {
    ToolRun run = CheckPaths(Quoted(ModulePathsXml()) + " --amps " + GetParam().amps + " --type " +
                             GetParam().type);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const std::string& path : ModulePaths()) {
        EXPECT_TRUE(HasLine(run.output, "  present  " + path)) << path << "\n" << run.output;
    }
    // The 10 is the size of ModulePaths() written out; a path added there has to change this text
    // and the one in ListsTheModulePathsAsMissing.
    EXPECT_TRUE(HasLine(run.output, "10 of 10 module paths present")) << run.output;
    // Only a card of four amplifiers has every control the paths set.
    bool lacks = run.output.find("card lacks") != std::string::npos;
    // Checks both directions at once: with "3" the right side is true and the note must appear,
    // with "4" it is false and the note must be absent.
    EXPECT_EQ(lacks, std::string(GetParam().amps) != "4") << run.output;
}

INSTANTIATE_TEST_SUITE_P(Layouts, CheckPathsLayoutTest,
                         ::testing::Values(LayoutCase{"1", "cs35l41"}, LayoutCase{"2", "cs35l41"},
                                           LayoutCase{"3", "cs35l41"}, LayoutCase{"4", "cs35l41"},
                                           LayoutCase{"1", "cs35l43"}, LayoutCase{"2", "cs35l43"},
                                           LayoutCase{"3", "cs35l43"}, LayoutCase{"4", "cs35l43"}));

TEST(CheckPathsTest, ThreeAmplifiersNameTheAbsentAmplifiersControls) {
    ToolRun run = CheckPaths(Quoted(ModulePathsXml()) + " --amps 3");
    EXPECT_EQ(run.exit_code, 0);
    // Amplifiers are named "", "R ", "L2 ", "R2 " in that order, so on a card of three it is the
    // "R2 " one that is absent.
    EXPECT_TRUE(HasLine(run.output,
                        "  present  cs35l41-load-protection-firmware-end  (card lacks "
                        "\"R2 DSP1 Preload Switch\")"))
            << run.output;
    EXPECT_TRUE(HasLine(run.output, "  present  deep-buffer-playbackP")) << run.output;
}

class CheckPathsRealTest : public ::testing::TestWithParam<const char*> {};

// The reference platforms know nothing of our amplifiers; only "speaker" is a common name.
TEST_P(CheckPathsRealTest, ListsTheModulePathsAsMissing) {
    std::string path = RealConfig(GetParam());
    if (!FileExists(path)) GTEST_SKIP() << "no " << path;
    ToolRun run = CheckPaths(Quoted(path));
    EXPECT_EQ(run.exit_code, 1) << run.output;
    for (const std::string& name : ModulePaths()) {
        if (name == "speaker") continue;
        EXPECT_TRUE(HasLine(run.output, "  missing  " + name)) << name << "\n" << run.output;
    }
    // The one path counted as present is "speaker", which the loop passes over; the loop itself
    // covers the other nine.
    EXPECT_TRUE(HasLine(run.output, "1 of 10 module paths present")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Files, CheckPathsRealTest,
                         ::testing::Values("qcom-kona-mixer_paths.xml",
                                           "qcom-sdm710-tasha-mixer_paths.xml"));

class CheckPathsFileTest : public RouteTest {};

TEST_F(CheckPathsFileTest, TruncatedCopyExitsTwoNamingTheLine) {
    std::ifstream in(ModulePathsXml());
    std::ostringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();
    // Cut inside the element that starts line 20.
    size_t at = 0;
    for (int line = 1; line < 20; ++line) at = text.find('\n', at) + 1;
    std::string truncated = WriteFile(text.substr(0, at + 12));
    ToolRun run = CheckPaths(Quoted(truncated));
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find(truncated + ":20:"), std::string::npos) << run.output;
}

struct UsageCase {
    const char* args;
    const char* says;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << "check-paths " << c.args;
}

class CheckPathsUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CheckPathsUsageTest, ExitsTwo) {
    ToolRun run = CheckPaths(GetParam().args);
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find(GetParam().says), std::string::npos) << run.output;
}

// The tests never create x.xml, so the option messages have to appear whether or not that file can
// be opened. "--amps 0" lies just below the accepted range.
INSTANTIATE_TEST_SUITE_P(Args, CheckPathsUsageTest,
                         ::testing::Values(UsageCase{"", "FILE missing"},
                                           UsageCase{"x.xml --amps 0", "--amps takes 1 to 4"},
                                           UsageCase{"x.xml --amps", "--amps needs a value"},
                                           UsageCase{"x.xml --type cs99", "unknown amplifier"},
                                           UsageCase{"x.xml --quiet", "unknown option"},
                                           UsageCase{"/nonexistent/x.xml", "cannot open"}));

}  // namespace
}  // namespace route_test
