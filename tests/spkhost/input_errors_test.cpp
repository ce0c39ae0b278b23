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

// The message of a field tool's subcommand (logcat, dump-read, replay): a build without the field
// tools has only the subcommand's refusal, which must still exit 2 and name it.
const char* FieldTool(const char* built, const char* absent) {
    return SPK_FIELD_TOOLS ? built : absent;
}

struct BadInput {
    const char* what;
    const char* scenario;  // written to @/s.scn when not null
    const char* args;
    const char* message;
    const char* not_written = nullptr;  // a file the run must not create
    bool stops_midway = false;  // an error found as the scenario runs, after the card was made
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
            // The clock is the user's choice, made before the scenario is read.
            {"a header choosing the clock", "#! spkhost: --clock real\nmark\n", "@/s.scn",
             "@/s.scn:1: the #! spkhost: line may not set --clock"},
            {"a header choosing a schedule", "#! spkhost: --schedule=4\nmark\n", "@/s.scn",
             "@/s.scn:1: the #! spkhost: line may not set --schedule"},
            {"a header asking for the world's figures", "#! spkhost: --world-stats\nmark\n",
             "@/s.scn", "@/s.scn:1: the #! spkhost: line may not set --world-stats"},
            {"a clock that does not exist", "mark\n", "@/s.scn --clock fast",
             "--clock takes simulated or real, not \"fast\""},
            {"a schedule on the real clock", "mark\n", "--schedule 3 @/s.scn --clock real",
             "--schedule needs the simulated clock (--clock simulated)"},
            {"a negative schedule seed", "mark\n", "@/s.scn --schedule -1",
             "--schedule takes a seed (a number from 0), not \"-1\""},
            {"a schedule seed that is no number", "mark\n", "@/s.scn --schedule=x1",
             "--schedule takes a seed (a number from 0), not \"x1\""},
            {"a replay's check on a clock that does not exist", nullptr,
             "replay @/s.scn --check --clock fast",
             FieldTool("spkhost replay: --clock takes simulated or real, not \"fast\"",
                       "spkhost replay: not built")},
            // Files of the wrong type: a directory reads as empty, a FIFO blocks for ever.
            {"a directory as the scenario", nullptr, "@/dir",
             "cannot read the scenario @/dir: a directory, not a regular file"},
            {"a FIFO as the scenario", nullptr, "@/fifo",
             "cannot read the scenario @/fifo: a FIFO, not a regular file"},
            {"a FIFO as the route configuration", "host apply \"speaker\"\n",
             "@/s.scn --paths @/fifo",
             "@/s.scn:1: error: cannot read the route configuration @/fifo: a FIFO, not a regular "
             "file"},
            {"a FIFO as the route configuration, from the header",
             "#! spkhost: --paths @/fifo\nhost apply \"speaker\"\n", "@/s.scn",
             "cannot read the route configuration @/fifo: a FIFO"},
            {"a directory as the route configuration", "host apply \"speaker\"\n",
             "@/s.scn --paths @/dir", "cannot read the route configuration @/dir: a directory"},
            {"check-paths of a FIFO", nullptr, "check-paths @/fifo",
             "spkhost check-paths: cannot open @/fifo: a FIFO, not a regular file"},
            {"check-paths of a directory", nullptr, "check-paths @/dir --amps 2",
             "spkhost check-paths: cannot open @/dir: a directory"},
            {"timeline of a directory", nullptr, "timeline @/dir @/out.json",
             "spkhost timeline: cannot read @/dir: a directory, not a regular file", "@/out.json"},
            {"timeline of a FIFO", nullptr, "timeline @/fifo @/out.json",
             "spkhost timeline: cannot read @/fifo: a FIFO", "@/out.json"},
            {"cal show of a directory", nullptr, "cal show @/dir",
             "spkhost cal: cannot open @/dir: a directory, not a regular file"},
            {"cal show of a FIFO", nullptr, "cal show @/fifo --amps 2",
             "spkhost cal: cannot open @/fifo: a FIFO, not a regular file"},
            {"logcat of a FIFO", nullptr, "logcat @/fifo",
             FieldTool("@/fifo: a FIFO, not a regular file", "spkhost logcat: not built")},
            {"dump-read of a FIFO", nullptr, "dump-read @/fifo",
             FieldTool("@/fifo: a FIFO, not a regular file", "spkhost dump-read: not built")},
            {"replay of a FIFO", nullptr, "replay @/fifo",
             FieldTool("@/fifo: a FIFO, not a regular file", "spkhost replay: not built")},
            {"logcat of a directory", nullptr, "logcat @/dir",
             FieldTool("@/dir: a directory, not a regular file", "spkhost logcat: not built")},
            // Numbers beyond what their use allows: deadlines that overflow, allocations that
            // abort, words that wrap, indexes the card ignores.
            {"a wait-ready deadline beyond the clock", "init\nwait-ready 9223372036854775807\n",
             "@/s.scn",
             "@/s.scn:2: wait-ready: 9223372036854775807 is out of range for a time in ms (0 to "
             "86400000)"},
            {"a wait-pass deadline beyond the clock", "mark\nwait-pass 0x7fffffffffffffff\n",
             "@/s.scn",
             "@/s.scn:2: wait-pass: 0x7fffffffffffffff is out of range for a time in ms"},
            {"a wait-idle deadline beyond the clock", "wait-idle 9223372036854775000\n", "@/s.scn",
             "@/s.scn:1: wait-idle: 9223372036854775000 is out of range for a time in ms"},
            {"a wait-log deadline beyond the clock", "wait-log \"x\" 86400001\n", "@/s.scn",
             "@/s.scn:1: wait-log: 86400001 is out of range for a time in ms"},
            {"a negative sleep", "sleep -1\n", "@/s.scn",
             "@/s.scn:1: sleep: -1 is out of range for a time in ms"},
            {"a control of four billion values", "card add \"X\" int 4000000000\n", "@/s.scn",
             "@/s.scn:1: card add: card add takes a number of values (1 to 65536) for int"},
            {"an amplifier index beyond four", "card bdlog 4 0 0\n", "@/s.scn",
             "@/s.scn:1: card bdlog: 4 is out of range for an amplifier (0 to 3)"},
            {"an amplifier the card lacks", "card amps 1\ncard power 1 0\n", "@/s.scn",
             "@/s.scn:2: error: card power: the card has 1 amplifier (0 to 0), not amplifier 1",
             nullptr, true},
            {"a DSP word of 33 bits", "card heartbeat 0 0x100000000\n", "@/s.scn",
             "@/s.scn:1: card heartbeat: 0x100000000 is out of range for a 32-bit word"},
            {"an errno beyond the kernel's", "card fail \"PCM Source\" read 5000\n", "@/s.scn",
             "@/s.scn:1: card fail: 5000 is out of range for an errno (-4095 to 4095)"},
            {"a fault count beyond an int", "card mixer-open-fail 2147483648\n", "@/s.scn",
             "@/s.scn:1: card mixer-open-fail: 2147483648 is out of range for a count"},
            {"a negative PCM device", "card pcm -1 open-fail\n", "@/s.scn",
             "@/s.scn:1: card pcm: -1 is out of range for a PCM device"},
            {"an event payload of 33 bits", "common 8 0x1ffffffff\n", "@/s.scn",
             "@/s.scn:1: common: 0x1ffffffff is out of range for a 32-bit word"},
            {"a route fault result beyond an int", "host route-fail \"speaker\" 3000000000\n",
             "@/s.scn",
             "@/s.scn:1: host route-fail: 3000000000 is out of range for a 32-bit number"},
            {"a current beyond a float", "current-limit 1e39\n", "@/s.scn",
             "@/s.scn:1: current-limit: 1e39 is out of range for a current in amperes"},
            {"a negative resistance", "card impedance 0 -2.5\n", "@/s.scn",
             "@/s.scn:1: card impedance: -2.5 is out of range for a resistance in ohms"},
            {"a metric word of 33 bits", "expect metric 0 0 0 0 0 0 0 0 0x100000000\n", "@/s.scn",
             "@/s.scn:1: expect metric: 0x100000000 is out of range for a 32-bit word"},
            {"a deviation threshold beyond a double", "#! spkhost: --deviation 1e999\nmark\n",
             "@/s.scn", "@/s.scn:1: the #! spkhost: line --deviation takes a percentage"},
            {"a trigger occurrence beyond an int", "on-log \"x\" 2147483648 card e-boost\n",
             "@/s.scn", "@/s.scn:1: on-log: the occurrence counts from 1 to 2147483647"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir_ + "/s.scn");
        if (c.scenario != nullptr) Write("s.scn", Expand(c.scenario, dir_));
        spk::CommandResult run = Spkhost(c.args);
        EXPECT_EQ(run.exit_code, 2) << run.output;
        EXPECT_NE(run.output.find(Expand(c.message, dir_)), std::string::npos) << run.output;
        if (!c.stops_midway) {
            EXPECT_EQ(run.output.find("---- summary"), std::string::npos) << run.output;
        }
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

// A number is a 4-byte control's word only when it is one: neither 0x100000002 nor -4294967294
// matches 2, though both have its low 32 bits.
TEST_F(SpkhostInputTest, ExpectCtlTakesOnlyA32BitNumberAsADspWord) {
    Write("s.scn",
          "card add \"Word Control\" bytes 4\n"
          "card set \"Word Control\" 00000002\n"
          "expect ctl \"Word Control\" 2\n"
          "expect ctl \"Word Control\" 0x100000002\n"
          "expect ctl \"Word Control\" -4294967294\n");
    spk::CommandResult run = Spkhost("@/s.scn");
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find(dir_ + "/s.scn:4: FAILED"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(dir_ + "/s.scn:5: FAILED"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("expects: 1 held, 2 failed"), std::string::npos) << run.output;
}

// A saved trace is outside input too: each number it gives is bounded by its use in the timeline.
TEST_F(SpkhostInputTest, TimelineRefusesTraceNumbersItCannotUse) {
    struct Case {
        const char* line;
        const char* problem;
    };
    const Case cases[] = {
            {R"({"seq":1,"t_ms":1e300,"tid":7,"ev":"log"})", "t_ms 1e+300 is out of range"},
            {R"({"seq":1,"t_ms":-5,"tid":7,"ev":"log"})", "t_ms -5 is out of range"},
            {R"({"seq":1,"t_ms":1e999,"tid":7,"ev":"log"})", "bad value for \"t_ms\""},
            {R"({"seq":1,"t_ms":1.5,"tid":99999999999,"ev":"log"})",
             "tid 99999999999 is out of range"},
            {R"({"seq":-1,"t_ms":1.5,"tid":7,"ev":"log"})", "seq -1 is negative"},
            {R"({"seq":99999999999999999999,"t_ms":1.5,"tid":7,"ev":"log"})",
             "bad value for \"seq\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Write("t.jsonl",
              std::string(R"({"seq":0,"t_ms":0.5,"tid":7,"ev":"cmd"})") + "\n" + c.line + "\n");
        std::filesystem::remove(dir_ + "/out.json");
        spk::CommandResult run = Spkhost("timeline @/t.jsonl @/out.json");
        EXPECT_EQ(run.exit_code, 2) << run.output;
        EXPECT_NE(run.output.find(dir_ + "/t.jsonl:2: " + c.problem), std::string::npos)
                << run.output;
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.json"));
    }
}

// Sparse files of 2 GiB and more cost nothing to make; the tool reads only the records the module
// reads, and tells what the module's 32-bit size arithmetic makes of the size. Where long has 32
// bits the module's file calls take no such file: the tool and the module say it is missing.
TEST_F(SpkhostInputTest, CalShowOfAHugeFileTellsWhatTheModuleDoes) {
    struct Case {
        const char* what;
        unsigned long long size;
        int exit_code;
        const char* text;
        bool records_logged;
    };
    const unsigned long long k2GiB = 1ull << 31;
    const unsigned long long k4GiB = 1ull << 32;
    const bool narrow_offsets = sizeof(long) < 8;
    const Case cases[] = {
            // A whole number of records below 4 GiB.
            {"2 GiB and 16 bytes", k2GiB + 16, 0, "89478486 records", true},
            // 2^32 is no whole number of records, but reaches the module as 0, which is.
            {"4 GiB", k4GiB, 0,
             "file size 4294967296 reaches the module's 32-bit size arithmetic as 0, which is "
             "divided by 24: the module reads the records at the start of the file although the "
             "file is no whole number of records",
             true},
            // A whole number of records, which reaches the module as 8, which is not.
            {"4 GiB and 8 bytes", k4GiB + 8, 1,
             "file size 4294967304 reaches the module's 32-bit size arithmetic as 8, which is not "
             "divided by 24; the module treats the file as missing",
             false},
            {"4 GiB and 48 bytes", k4GiB + 48, 0,
             "file size 4294967344 reaches the module's 32-bit size arithmetic as 48, which is "
             "divided by 24: the module reads the records at the start of the file although",
             true},
    };
    // Two valid records (cal_r, cal_status, checksum = cal_r + cal_status, three more words).
    std::string records;
    for (uint32_t cal_r : {0x2000u, 0x2100u}) {
        for (uint32_t w : {cal_r, 1u, cal_r + 1, 0u, 0u, 0u}) {
            for (int b = 0; b < 4; b++) records += static_cast<char>(w >> (8 * b));
        }
    }
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        std::string narrow_text;
        if (narrow_offsets) {
            narrow_text = "file size " + std::to_string(c.size) +
                          " is beyond the module's 32-bit file offsets (at most 2147483647): its "
                          "file calls fail; the module treats the file as missing";
            c = {c.what, c.size, 1, narrow_text.c_str(), false};
        }
        Write("huge.cal", records);
        ASSERT_EQ(truncate((dir_ + "/huge.cal").c_str(), static_cast<off_t>(c.size)), 0);
        spk::CommandResult run = Spkhost("cal show @/huge.cal --amps 2");
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
        EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Dump calibration data") != std::string::npos, c.records_logged)
                << run.output;
        if (c.records_logged) {
            EXPECT_NE(run.output.find("records 2 to "), std::string::npos) << run.output;
        }

        // What the tool says is what the module does with the same file.
        const std::string dir = dir_ + "/root/mnt/vendor/persist/audio";
        std::filesystem::create_directories(dir);
        Write("root/mnt/vendor/persist/audio/speaker.cal", records);
        ASSERT_EQ(truncate((dir + "/speaker.cal").c_str(), static_cast<off_t>(c.size)), 0);
        Write("m.scn", "init \"SpeakerNum=2\"\nwait-ready\ndump\ndeinit\n");
        spk::CommandResult module = Spkhost("@/m.scn --amps 2 --root @/root");
        EXPECT_EQ(module.exit_code, 0) << module.output;
        EXPECT_EQ(module.output.find("Dump calibration data") != std::string::npos,
                  c.records_logged)
                << module.output;
        EXPECT_EQ(module.output.find("NO speaker.cal FILE") == std::string::npos, c.records_logged)
                << module.output;
    }
}

}  // namespace
