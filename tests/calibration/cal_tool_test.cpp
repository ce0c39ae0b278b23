// spkhost cal show / make: the records printed exactly as the module logs them, files made with
// the checksum the simulated firmware accepts, and every bad input reported with its exit code.
#include <gtest/gtest.h>

#include "support/test_util.h"

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "core/amp_handle.h"
#include "support/module_test.h"

namespace {

// Runs the spkhost program's cal commands and checks their exit code and combined output, taking
// the expected record text from the module's dump function called inside the test. Bytes and Parse
// convert between records and file bytes in opposite directions, so a test can hand show a file it
// built and take apart one that make wrote. The exit codes tested are 0 for success, 1 for a file
// whose content the module would reject, and 2 for a command or path the tool cannot act on. Files
// are written to the fixture's own directory, while the samples are read from the source tree.
struct ToolRun {
    int exit_code = -1;
    std::string out;
};

// Runs "spkhost ARGS" with stdout and stderr together.
ToolRun Spkhost(const std::string& args) {
    spk::CommandResult result = spk::RunCommand(std::string(SPKHOST_PATH) + " " + args);
    ToolRun run;
    run.exit_code = result.exit_code;
    run.out = result.output;
    return run;
}

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    // The cast keeps the low eight bits of the shifted word, so 0x331 is stored as 31 03 00 00.
    for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Goes field by field in file order instead of copying the structs, so the bytes do not depend on
// the host's byte order.
std::string Bytes(const std::vector<SpeakerCalData>& records) {
    std::string out;
    for (const SpeakerCalData& r : records)
        for (uint32_t w : {r.cal_r, r.cal_status, r.cal_checksum, r.cal_ambient, r.amp_pcm_gain,
                           r.digital_pcm_gain})
            out += Le32(w);
    return out;
}

std::vector<SpeakerCalData> Parse(const std::string& bytes) {
    // The division drops a trailing partial record without notice, so callers check the byte size
    // or the number of records themselves.
    std::vector<SpeakerCalData> out(bytes.size() / 24);
    for (size_t i = 0; i < out.size(); i++) {
        // Walks the record as an array, which relies on the six words lying next to each other in
        // file order with cal_r first.
        uint32_t* words = &out[i].cal_r;
        for (size_t w = 0; w < 6; w++) {
            // The bytes are read as unsigned, because a signed char of 0x80 or more would spread
            // its sign bits over the higher bytes of the word.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(&bytes[i * 24 + w * 4]);
            words[w] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        }
    }
    return out;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CalToolTest : public spk::ModuleTest {
  protected:
    void SetUp() override {
        spk::ModuleTest::SetUp();
        ASSERT_FALSE(dir_.Create().empty());
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        // An EXPECT, since the ASSERT macros can only be used in functions that return void.
        EXPECT_TRUE(dir_.WriteFile(name, bytes));
        return dir_.path() + "/" + name;
    }
    // The module's own line for the record.
    std::string ModuleLine(uint32_t amp, const SpeakerCalData& record) {
        size_t from = log().Count();
        cs35l41_dump_calibration_data(amp, &record);
        std::vector<sim::LogLine> lines = log().Lines(from);
        EXPECT_EQ(1u, lines.size());
        // A failed EXPECT does not leave the function, so the empty case needs its own answer
        // before lines[0] is touched.
        return lines.empty() ? "" : lines[0].msg;
    }
    spk::TempDir dir_;
};

TEST_F(CalToolTest, ShowPrintsEachRecordAsTheModuleLogsIt) {
    // Record 0 carries the sum of cal_r and cal_status, 0x2002, and the firmware is expected to
    // answer with its status, 2. In record 1 the sum wraps to 0x2FFF while the stored checksum is
    // 0, and the expected answer is 1.
    const std::vector<SpeakerCalData> records = {
            {0x2000, 2, 0x2002, 0x19, 0xa, 0x331},
            {0x3000, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF},
            {0x00FFFFFD, 1, 2, 3, 4, 5},
            {0x00FFFFFE, 0, 0, 0, 0, 0},
    };
    ToolRun run = Spkhost("cal show " + Write("four.cal", Bytes(records)));
    EXPECT_EQ(0, run.exit_code) << run.out;
    for (uint32_t i = 0; i < records.size(); i++) {
        std::string line = ModuleLine(i, records[i]) + "\n";
        EXPECT_NE(std::string::npos, run.out.find(line)) << "record " << i << ":\n"
                                                         << line << "\nin:\n"
                                                         << run.out;
    }
    // Fixed texts as well, because the comparison above would also pass if the tool and the module
    // were wrong in the same way.
    EXPECT_NE(std::string::npos, run.out.find("(5.857143 ohm)"));
    EXPECT_NE(std::string::npos, run.out.find("(8.785714 ohm)"));
    EXPECT_NE(std::string::npos, run.out.find("(16777213.000000 ohm)"));
    EXPECT_NE(std::string::npos, run.out.find("(16777214.000000 ohm)"));
    EXPECT_NE(std::string::npos,
              run.out.find("record 0: simulated firmware answers CAL_SET_STATUS 2"));
    EXPECT_NE(std::string::npos,
              run.out.find("record 1: simulated firmware answers CAL_SET_STATUS 1"));
}

TEST_F(CalToolTest, BadFilesAreReportedNotMisread) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string options;
        int exit_code;
        std::string text;
        // The module logs no record of the file, so neither may the tool.
        bool module_logs_none = false;
    };
    const std::string two = Bytes({{0x2000, 1, 0x2001, 0, 0, 0}, {0x2100, 1, 0x2101, 0, 0, 0}});
    // Too few records or a cal_r of 0 give exit code 1, while records beyond the amplifier count
    // are only mentioned and leave it at 0. The two records make 48 bytes, so the first 36 are one
    // and a half, and twice the pair plus 24 bytes makes five.
    const std::vector<Case> cases = {
            {"50 bytes", std::string(50, 'x'), "", 1,
             "file size 50 is not divided by 24: not a whole number of 24-byte records"},
            {"a record and a half", two.substr(0, 36), "", 1, "file size 36 is not divided by 24"},
            {"empty", "", "", 1, "no records: the module's read fails (read size 0)"},
            {"two records for four amplifiers", two, "--amps 4", 1,
             "2 of 4 records: the module's read fails (read size 48)", true},
            {"cal_r 0 before a valid record",
             Bytes({{0, 1, 1, 0, 0, 0}, {0x2000, 1, 0x2001, 0, 0, 0}}), "", 1,
             "record 1: not logged by the module (an earlier record is invalid)", true},
            {"two records for one amplifier", two, "--amps 1", 0,
             "record 1: not read by a module with 1 amplifier"},
            {"cal_r 0", Bytes({{0x2000, 1, 0x2001, 0, 0, 0}, {0, 1, 1, 0, 0, 0}}), "", 1,
             "cs35l41_get_speaker_cal_data_from_file_path: amp_index: 1, cal_r = 0 (hex) \n"},
            {"five records", two + two + two.substr(0, 24), "", 0,
             "record 4: not read by a module with 4 amplifiers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRun run = Spkhost("cal show " + Write("bad.cal", c.bytes) + " " + c.options);
        EXPECT_EQ(c.exit_code, run.exit_code) << run.out;
        EXPECT_NE(std::string::npos, run.out.find(c.text)) << run.out;
        // An uneven size rules out any dump by itself; the flag adds whole-record files for which
        // the module logs no record. The case with a zero cal_r in second place leaves it unset,
        // since record 0 is still dumped there.
        if (c.bytes.size() % 24 != 0 || c.module_logs_none) {
            EXPECT_EQ(std::string::npos, run.out.find("Dump calibration data")) << run.out;
        }
    }
}

TEST_F(CalToolTest, UsageErrorsAndUnreadableFilesExitTwo) {
    // The empty x.cal would give 1 for its content, but --amps 5 is refused first with 2. The
    // value 0x100000000 is one more than 32 bits can hold, and amp2 is refused here although the
    // next test uses it with --amps 3.
    const std::vector<std::string> args = {
            "cal",
            "cal frob",
            "cal show",
            "cal show " + dir_.path() + "/missing.cal",
            "cal show " + Write("x.cal", "") + " --amps 5",
            "cal make",
            "cal make " + dir_.path() + "/a.cal bogus=1",
            "cal make " + dir_.path() + "/a.cal cal_r=0x100000000",
            "cal make " + dir_.path() + "/a.cal cal_r=-1",
            "cal make " + dir_.path() + "/a.cal amp2.cal_r=1",
            "cal make " + dir_.path() + "/a.cal ohms=abc",
            "cal make " + dir_.path() + "/a.cal --amps 0",
            "cal make " + dir_.path() + "/no/such/dir/a.cal",
    };
    for (const std::string& a : args) {
        ToolRun run = Spkhost(a);
        EXPECT_EQ(2, run.exit_code) << a << "\n" << run.out;
    }
    // Holds whether the file is absent or empty, as ReadFile returns the same for both.
    EXPECT_TRUE(ReadFile(dir_.path() + "/a.cal").empty()) << "a refused make writes nothing";
}

TEST_F(CalToolTest, MakeWritesTheGivenFieldsWithAnAcceptedChecksum) {
    std::string out = dir_.path() + "/made.cal";
    // A field without a prefix applies to all three records, one with an amp prefix to that record
    // alone, counted from 0.
    ToolRun run = Spkhost("cal make " + out +
                          " --amps 3 cal_status=2 amp1.cal_r=0x3000 amp2.ohms=5.857143"
                          " amp2.cal_checksum=7 digital_pcm_gain=0x400");
    ASSERT_EQ(0, run.exit_code) << run.out;
    std::string bytes = ReadFile(out);
    ASSERT_EQ(72u, bytes.size());
    std::vector<SpeakerCalData> r = Parse(bytes);
    // The ohm formula is turned round here: 7.20 * 8192 / 5.857143 is about 10070.2, stored as
    // 10070 or 0x2756. In the same way 5.857143 ohm becomes 0x2000 for record 2.
    EXPECT_EQ(0x2756u, r[0].cal_r) << "default 7.20 ohm";
    EXPECT_EQ(0x3000u, r[1].cal_r);
    EXPECT_EQ(0x2000u, r[2].cal_r);
    for (const SpeakerCalData& rec : r) {
        EXPECT_EQ(2u, rec.cal_status);
        EXPECT_EQ(0x400u, rec.digital_pcm_gain);
    }
    // Without a given checksum the tool adds cal_r and cal_status: 0x2756 + 2 is 0x2758. Record 2
    // would have got 0x2002 but keeps its 7.
    EXPECT_EQ(0x2758u, r[0].cal_checksum);
    EXPECT_EQ(0x3002u, r[1].cal_checksum);
    EXPECT_EQ(7u, r[2].cal_checksum) << "a given checksum is kept";
    // What make prints is what show prints.
    EXPECT_NE(std::string::npos, run.out.find(ModuleLine(1, r[1])));
}

TEST_F(CalToolTest, TheSampleFilesAreAcceptedByTheModuleAndTheSimulatedFirmware) {
    struct Case {
        const char* file;
        uint32_t amps;
    };
    for (const Case& c : {Case{"speaker_2amp.cal", 2}, Case{"speaker_4amp.cal", 4}}) {
        SCOPED_TRACE(c.file);
        std::string path = std::string(SPK_SOURCE_DIR) + "/data/" + c.file;
        ToolRun run = Spkhost("cal show " + path + " --amps " + std::to_string(c.amps));
        EXPECT_EQ(0, run.exit_code) << run.out;
        std::vector<SpeakerCalData> r = Parse(ReadFile(path));
        // An exact match, so the sample is neither short nor longer than its amplifier count.
        ASSERT_EQ(c.amps, r.size());
        for (const SpeakerCalData& rec : r) {
            EXPECT_NE(0u, rec.cal_r);
            EXPECT_EQ(rec.cal_r + rec.cal_status, rec.cal_checksum);
        }
    }
}

}  // namespace
