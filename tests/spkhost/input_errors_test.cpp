// spkhost's inputs are files users pass around: each bad one ends the run with exit 2 and a
// message naming it (FILE:LINE where it has lines), without hanging, misreading or doing what a
// scenario's header is not allowed to ask for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_util.h"

namespace {

// "@" in a case stands for the test's directory.
std::string Expand(const std::string& text, const std::string& dir) {
    std::string out;
    for (char c : text) {
        if (c == '@') {
            out += dir;
        } else {
            out += c;
        }
    }
    return out;
}

class SpkhostInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_.Create();
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
        ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/dir"));
    }

    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }

    // A run that blocks on a FIFO is cut short, so that it fails instead of stalling the suite.
    spk::CommandResult Spkhost(const std::string& args) {
        return spk::RunCommand("timeout 60 " + std::string(SPKHOST_PATH) + " " +
                               Expand(args, dir_));
    }

    spk::TempDir temp_;
    std::string dir_;
};

struct BadInput {
    const char* what;
    const char* scenario;  // written to @/s.scn when not null
    const char* args;
    const char* message;
    const char* not_written = nullptr;  // a file the run must not create
};

TEST_F(SpkhostInputTest, BadInputsExit2NamingTheInput) {
    const BadInput cases[] = {
            {"a header loading another module", "#! spkhost: --module @/evil.so\nmark\n", "@/s.scn",
             "@/s.scn:1: the #! spkhost: line may not set --module"},
            {"a header writing a trace, on its second line",
             "#! spkhost: --amps 2\n#! spkhost: --trace @/out.jsonl\nmark\n", "@/s.scn",
             "@/s.scn:2: the #! spkhost: line may not set --trace", "@/out.jsonl"},
            {"a header writing a timeline, inline value",
             "mark\n#! spkhost: --timeline=@/out.json\n", "@/s.scn",
             "@/s.scn:2: the #! spkhost: line may not set --timeline", "@/out.json"},
            {"a header choosing the root", "#! spkhost: --root @/root\nmark\n", "@/s.scn",
             "@/s.scn:1: the #! spkhost: line may not set --root", "@/root"},
            {"a header writing the HTML report", "#! spkhost: --report @/r.html\nmark\n", "@/s.scn",
             "@/s.scn:1: the #! spkhost: line may not set --report", "@/r.html"},
            {"a header writing the report, inline value after an allowed option",
             "#! spkhost: --amps 1 --report=@/r.html\nmark\n", "@/s.scn",
             "@/s.scn:1: the #! spkhost: line may not set --report", "@/r.html"},
            {"a header naming an option spkhost may add later", "#! spkhost: --output @/o\n",
             "@/s.scn", "@/s.scn:1: the #! spkhost: line may not set --output", "@/o"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.scenario != nullptr) Write("s.scn", Expand(c.scenario, dir_));
        spk::CommandResult run = Spkhost(c.args);
        EXPECT_EQ(run.exit_code, 2) << run.output;
        EXPECT_NE(run.output.find(Expand(c.message, dir_)), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("---- summary"), std::string::npos) << run.output;
        if (c.not_written != nullptr) {
            EXPECT_FALSE(std::filesystem::exists(Expand(c.not_written, dir_)));
        }
    }
}

// The value of an allowed option is not taken for an option: "--args --module" is init's argument
// string, and the header's own options still apply.
TEST_F(SpkhostInputTest, HeaderValueThatLooksLikeAnOptionIsAValue) {
    Write("s.scn", "#! spkhost: --amps 1 --args --module\nexpect no-ctl \"R AMP PCM Gain\"\n");
    spk::CommandResult run = Spkhost("@/s.scn");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("expects: 1 held, 0 failed"), std::string::npos) << run.output;
}

}  // namespace
