// Reading and logging the calibration file: every size and content ends in the expected log line,
// cal_data holds what was read (zeros elsewhere) and cal_file_missing tells whether it is usable.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "core/amp_handle.h"
#include "sim/host.h"
#include "support/module_test.h"

namespace {

// Drives the module's file reader over files built byte by byte, then compares the log text, the
// global cal_data and the missing-file flag with hand-written expectations. Record and Records
// build the bytes, the fixture puts them where the module looks, and Read runs the module and
// returns the lines which that call logged. Some tests skip the file and call the size check or
// the dump function directly. cal_data and g_handle outlive a single read, so SetUp and the loops
// that read repeatedly reset what they check; otherwise a leftover could pass for a result.
const char kFn[] = "cs35l41_get_speaker_cal_data_from_file_path";
const char kPath[] = "/mnt/vendor/persist/audio/speaker.cal";

// Splits the word by shifts, so the bytes are little-endian whatever the host's order: 0x2000
// becomes 00 20 00 00.
std::vector<uint8_t> Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The words go out in the file's field order, 24 bytes in all. The default checksum of 0 need not
// match the other fields: the reader takes such records as usable, as the marker test below shows.
std::vector<uint8_t> Record(uint32_t cal_r, uint32_t status = 1, uint32_t checksum = 0,
                            uint32_t ambient = 0x19, uint32_t amp_gain = 0xa,
                            uint32_t digital_gain = 0x331) {
    std::vector<uint8_t> out;
    for (uint32_t w : {cal_r, status, checksum, ambient, amp_gain, digital_gain}) {
        std::vector<uint8_t> b = Le32(w);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::vector<uint8_t> Records(std::initializer_list<uint32_t> cal_rs) {
    std::vector<uint8_t> out;
    for (uint32_t r : cal_rs) {
        // The checksum is cal_r plus the status of 1, so 0x2000 gets 0x2001 and 0xFFFFFFFF wraps
        // to 0.
        std::vector<uint8_t> rec = Record(r, 1, r + 1);
        out.insert(out.end(), rec.begin(), rec.end());
    }
    return out;
}

// The module's WARN line for a record, written out independently of the module's format string.
std::string RecordLine(uint32_t amp, const char* position, const char* cal_r_hex, const char* ohms,
                       const char* status, const char* checksum, const char* ambient,
                       const char* amp_gain, const char* digital_gain) {
    // These blanks come before the line breaks, where they are easily lost in an edit; the
    // comparisons are exact, so a single missing blank fails them.
    const std::string twelve(12, ' ');
    return std::string("cs35l41_dump_calibration_data: Dump calibration data ***(Hex)***:") +
           twelve + "\n amp_index: '" + std::to_string(amp) + "' = '" + position + " cs35l41 amp'" +
           twelve + "\n cal_r: '" + cal_r_hex + "'(" + ohms + " ohm) \n cal_status: '" + status +
           "'" + twelve + "\n cal_checksum: '" + checksum + "' \n cal_ambient: '" + ambient +
           "' \n amp_pcm_gain: '" + amp_gain + "'" + twelve + "\n digital_pcm_gain: '" +
           digital_gain + "'";
}

class CalFileTest : public spk::ModuleTest {
  protected:
    void SetUp() override {
        spk::ModuleTest::SetUp();
        // The tests expect zeros in the records that a read did not fill, which holds only if the
        // array starts out zeroed.
        memset(cal_data, 0, sizeof(cal_data));
        g_handle.cal_file_missing = false;
        g_handle.speaker_number = 2;
    }

    void PlaceFile(const std::vector<uint8_t>& bytes) {
        // Built from a range, the string keeps the zero bytes inside the records instead of ending
        // at the first one.
        PlaceCalBytes(std::string(bytes.begin(), bytes.end()));
    }

    // A FIFO or a directory where the file goes: neither may be opened as the file (a FIFO
    // without a writer would block the open for ever).
    void PlaceNonRegular(bool fifo) {
        // mkfifo and mkdir both fail on a path that exists, so whatever an earlier case left there
        // has to go first.
        NoCalFile();
        const std::string dir = vendor_root() + "/mnt/vendor/persist/audio";
        ASSERT_TRUE(spk::RunCommand("mkdir -p " + dir).exit_code == 0);
        const std::string path = dir + "/speaker.cal";
        ASSERT_EQ(0, fifo ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700));
    }

    // Lines the read logged, as "<prio> <text>".
    std::vector<std::string> Read(uint32_t amps) {
        g_handle.speaker_number = amps;
        // Taken before the call, so that lines from earlier reads stay out of the result; callers
        // check the exact number of lines.
        size_t from = log().Count();
        cs35l41_get_speaker_cal_data_from_file_path();
        std::vector<std::string> out;
        for (const sim::LogLine& l : log().Lines(from)) {
            EXPECT_EQ("audio_hw_35l41", l.tag);
            // With the priority in front, one comparison covers level and text. On Android 5 is
            // WARN, used for a dumped record, and 6 is ERROR.
            out.push_back(std::to_string(l.prio) + " " + l.msg);
        }
        return out;
    }
};

TEST_F(CalFileTest, UnusableFilesEndInOneErrorLineAndMarkTheFileMissing) {
    enum Kind { kNone, kBytes, kFifo, kDirectory };
    struct Case {
        const char* what;
        Kind kind;
        std::vector<uint8_t> bytes;
        uint32_t amps;
        std::string line;
    };
    std::vector<uint8_t> fifty(50, 0x5A);
    const std::string open_failure =
            std::string(kFn) + ": Failed to open file path: " + kPath + ", errno: ";
    // The size check comes before the count of records. 23 bytes are also too few for one
    // amplifier, yet the uneven size is what gets reported, and 97 bytes hold four whole records
    // but are refused for the one byte over. An empty file passes that check, since 0 is a
    // multiple of 24, and fails later as a read of size 0.
    const std::vector<Case> cases = {
            {"no file", kNone, {}, 2, open_failure + "No such file or directory"},
            {"a FIFO", kFifo, {}, 2, open_failure + "Invalid argument"},
            {"a directory", kDirectory, {}, 2, open_failure + "Is a directory"},
            {"0 bytes",
             kBytes,
             {},
             2,
             std::string(kFn) + ": Failed to read: " + kPath + ", read size: 0, file error: 0 \n"},
            {"50 bytes", kBytes, fifty, 2,
             std::string(kFn) + ": file size 50 is not divided by 24"},
            {"2 records, 4 amplifiers", kBytes, Records({0x2000, 0x3000}), 4,
             std::string(kFn) + ": Failed to read: " + kPath + ", read size: 48, file error: 0 \n"},
            {"1 record, 2 amplifiers", kBytes, Records({0x2000}), 2,
             std::string(kFn) + ": Failed to read: " + kPath + ", read size: 24, file error: 0 \n"},
            {"23 bytes", kBytes, std::vector<uint8_t>(23, 0xFF), 1,
             std::string(kFn) + ": file size 23 is not divided by 24"},
            {"97 bytes", kBytes, std::vector<uint8_t>(97, 0xFF), 4,
             std::string(kFn) + ": file size 97 is not divided by 24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kind == kBytes)
            PlaceFile(c.bytes);
        else if (c.kind == kNone)
            NoCalFile();
        else
            PlaceNonRegular(c.kind == kFifo);
        // The case before left the flag set; without this reset the check below would pass even if
        // the read never touched it.
        g_handle.cal_file_missing = false;
        std::vector<std::string> lines = Read(c.amps);
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ("6 " + c.line, lines[0]);
        EXPECT_TRUE(g_handle.cal_file_missing);
    }
}

TEST_F(CalFileTest, AShortReadKeepsTheRecordsReadAndZerosElsewhere) {
    PlaceFile(Records({0x2000, 0x3000}));
    Read(4);
    EXPECT_TRUE(g_handle.cal_file_missing);
    EXPECT_EQ(0x2000u, cal_data[0].cal_r);
    EXPECT_EQ(0x2001u, cal_data[0].cal_checksum);
    EXPECT_EQ(0x3000u, cal_data[1].cal_r);
    // This is the last word of record 1, bytes 44 to 47 of the 48, so the record was filled to its
    // end.
    EXPECT_EQ(0x331u, cal_data[1].digital_pcm_gain);
    const SpeakerCalData zero = {};
    EXPECT_EQ(0, memcmp(&zero, &cal_data[2], sizeof(zero)));
    EXPECT_EQ(0, memcmp(&zero, &cal_data[3], sizeof(zero)));
}

TEST_F(CalFileTest, MoreRecordsThanAmplifiersUsesTheFirstOnes) {
    PlaceFile(Records({0x2000, 0x3000, 0x4000, 0x5000}));
    std::vector<std::string> lines = Read(2);
    // Surplus records are neither logged nor an error. The ohms are cal_r * 5.857143 / 8192:
    // 0x2000 is 8192 and gives 5.857143, and 0x3000 is one and a half times that, 8.785714.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("5 " + RecordLine(0, "Left/Top", "2000", "5.857143", "1", "2001", "19", "a", "331"),
              lines[0]);
    EXPECT_EQ(
            "5 " + RecordLine(1, "Right/Bottom", "3000", "8.785714", "1", "3001", "19", "a", "331"),
            lines[1]);
    EXPECT_FALSE(g_handle.cal_file_missing);
    EXPECT_EQ(0x3000u, cal_data[1].cal_r);
    EXPECT_EQ(0u, cal_data[2].cal_r) << "records beyond speaker_number are not read";
}

TEST_F(CalFileTest, ACalRZeroRecordStopsTheLoggingButKeepsEveryRecordRead) {
    std::vector<uint8_t> bytes = Records({0x2000});
    std::vector<uint8_t> invalid = Record(0, 7, 8, 9, 10, 11);
    bytes.insert(bytes.end(), invalid.begin(), invalid.end());
    std::vector<uint8_t> third = Records({0x4000});
    bytes.insert(bytes.end(), third.begin(), third.end());
    PlaceFile(bytes);
    std::vector<std::string> lines = Read(3);
    // The zero cal_r is noticed while logging, after the whole read. Record 0 gets its dump,
    // record 1 ends the loop with an error, and record 2 gets no line although its cal_r is valid.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("5 " + RecordLine(0, "Left/Top", "2000", "5.857143", "1", "2001", "19", "a", "331"),
              lines[0]);
    EXPECT_EQ(std::string("6 ") + kFn + ": amp_index: 1, cal_r = 0 (hex) \n", lines[1]);
    EXPECT_TRUE(g_handle.cal_file_missing);
    EXPECT_EQ(7u, cal_data[1].cal_status);
    EXPECT_EQ(0x4000u, cal_data[2].cal_r) << "the whole read stays in cal_data";
}

TEST_F(CalFileTest, MarkersAndAllOnesWordsAreLoggedAsTheyAre) {
    // cal_r values 0x00FFFFFD and 0x00FFFFFE are printed as plain integers in the ohm column,
    // 16777213 and 16777214; scaled like other values, the first would be about 11995.4. Neither
    // value makes the file unusable.
    std::vector<uint8_t> bytes =
            Record(0x00FFFFFD, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    std::vector<uint8_t> second = Record(0x00FFFFFE, 0, 0, 0, 0, 0);
    bytes.insert(bytes.end(), second.begin(), second.end());
    PlaceFile(bytes);
    std::vector<std::string> lines = Read(2);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("5 " + RecordLine(0, "Left/Top", "fffffd", "16777213.000000", "ffffffff", "ffffffff",
                                "ffffffff", "ffffffff", "ffffffff"),
              lines[0]);
    EXPECT_EQ("5 " + RecordLine(1, "Right/Bottom", "fffffe", "16777214.000000", "0", "0", "0", "0",
                                "0"),
              lines[1]);
    EXPECT_FALSE(g_handle.cal_file_missing);
}

TEST_F(CalFileTest, FourAmplifiersAreLoggedWithTheirPositions) {
    PlaceFile(Records({0x2000, 0x2000, 0x2000, 0xFFFFFFFF}));
    std::vector<std::string> lines = Read(4);
    ASSERT_EQ(4u, lines.size());
    EXPECT_NE(std::string::npos, lines[2].find("'2' = 'Left Bottom cs35l41 amp'"));
    EXPECT_NE(std::string::npos, lines[3].find("'3' = 'Right Bottom cs35l41 amp'"));
    char ohms[64];
    // Computed with float steps rather than typed in: 4294967295.0f rounds up to 4294967296 and
    // the last factor is 1/8192, which makes 3070829.75.
    snprintf(ohms, sizeof(ohms), "cal_r: 'ffffffff'(%f ohm)",
             static_cast<double>(4294967295.0f * 5.857142925262451f * 0.0001220703125f));
    EXPECT_NE(std::string::npos, lines[3].find(ohms)) << lines[3];
}

TEST_F(CalFileTest, ThePositionQueryFailureReadsAsTheLargestSize) {
    size_t from = log().Count();
    // As an unsigned 32-bit number -1 is 4294967295, which leaves 15 when divided by 24, hence the
    // error. The sizes 0 and 96 divide evenly and log nothing, so one line is expected for the
    // three calls.
    EXPECT_EQ(-22, cs35l41_check_cal_file_size(-1));
    EXPECT_EQ(0, cs35l41_check_cal_file_size(0));
    EXPECT_EQ(0, cs35l41_check_cal_file_size(96));
    std::vector<sim::LogLine> lines = log().Lines(from);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(6, lines[0].prio);
    EXPECT_EQ(std::string(kFn) + ": file size 4294967295 is not divided by 24", lines[0].msg);
}

TEST_F(CalFileTest, TheOhmColumnUsesSinglePrecision) {
    struct Case {
        uint32_t cal_r;
        const char* hex;
        const char* ohms;
    };
    const Case cases[] = {{0x2000, "2000", "5.857143"},
                          {0x3000, "3000", "8.785714"},
                          {0x00FFFFFD, "fffffd", "16777213.000000"},
                          {0x00FFFFFE, "fffffe", "16777214.000000"},
                          {1, "1", "0.000715"}};
    for (const Case& c : cases) {
        // The fields after cal_r all differ, so two swapped columns would change the text. In the
        // last case cal_r 1 gives 5.857143 / 8192, printed as 0.000715.
        SpeakerCalData record = {c.cal_r, 2, 3, 4, 5, 6};
        size_t from = log().Count();
        cs35l41_dump_calibration_data(1, &record);
        std::vector<sim::LogLine> lines = log().Lines(from);
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(5, lines[0].prio);
        EXPECT_EQ(RecordLine(1, "Right/Bottom", c.hex, c.ohms, "2", "3", "4", "5", "6"),
                  lines[0].msg);
    }
}

TEST_F(CalFileTest, AnOutOfBoundIndexIsRefused) {
    SpeakerCalData record = {0x2000, 0, 0, 0, 0, 0};
    size_t from = log().Count();
    // Amplifier indexes run from 0 to 3, so 4 is the first one out of range. The error line takes
    // the place of the dump.
    cs35l41_dump_calibration_data(4, &record);
    std::vector<sim::LogLine> lines = log().Lines(from);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(6, lines[0].prio);
    EXPECT_EQ("cs35l41_dump_calibration_data: out-of-bound index, amp_index: 4", lines[0].msg);
}

TEST_F(CalFileTest, EverySizeEndsInOneOutcomeAndNothingPastFourRecordsIsRead) {
    for (uint32_t amps = 1; amps <= 4; amps++) {
        // Sizes run from 0 to 121, one byte more than five records, so each amplifier count meets
        // short, exact, surplus and uneven files.
        for (size_t size = 0; size <= 5 * 24 + 1; size++) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(amps) + " amps");
            memset(cal_data, 0, sizeof(cal_data));
            g_handle.cal_file_missing = false;
            std::vector<uint8_t> bytes(size);
            // Over these lengths no two bytes are equal and none is 0, which would need i = 165. A
            // misplaced byte therefore shows, an unread one cannot look like a read one, and no
            // record has the cal_r of 0 that stops the logging.
            for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
            PlaceFile(bytes);
            std::vector<std::string> lines = Read(amps);
            size_t records = size / 24;
            if (size % 24 != 0) {
                ASSERT_EQ(1u, lines.size());
                EXPECT_EQ("6 " + std::string(kFn) + ": file size " + std::to_string(size) +
                                  " is not divided by 24",
                          lines[0]);
                EXPECT_TRUE(g_handle.cal_file_missing);
            } else if (records < amps) {
                ASSERT_EQ(1u, lines.size());
                EXPECT_EQ("6 " + std::string(kFn) + ": Failed to read: " + kPath + ", read size: " +
                                  std::to_string(records * 24) + ", file error: 0 \n",
                          lines[0]);
                EXPECT_TRUE(g_handle.cal_file_missing);
            } else {
                EXPECT_EQ(amps, lines.size());
                EXPECT_FALSE(g_handle.cal_file_missing);
            }
            // Whatever was used came from the file, record by record; the rest stays zero.
            size_t used = size % 24 == 0 ? std::min<size_t>(records, amps) : 0;
            // A short read still leaves its whole records: 48 bytes for four amplifiers must fill
            // records 0 and 1 and leave 2 and 3 zero. An uneven size such as 50 must leave all of
            // them zero.
            for (size_t r = 0; r < MAX_SPEAKERS; r++) {
                // Comparing raw bytes relies on the record in memory having the file's layout, six
                // little-endian words without gaps.
                const uint8_t* got = reinterpret_cast<const uint8_t*>(&cal_data[r]);
                for (size_t i = 0; i < 24; i++) {
                    uint8_t want = r < used ? bytes[r * 24 + i] : 0;
                    ASSERT_EQ(want, got[i]) << "record " << r << " byte " << i;
                }
            }
        }
    }
}

}  // namespace
