// The format table is the module's own text: each entry must stand, literally, in the source file
// it names, so that a changed log line fails here instead of silently blinding the reader.
#include "evidence/module_formats.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

using evidence::Fmt;
using evidence::ModuleFormats;

// The file's string literals, adjacent ones joined as the compiler joins them.
std::set<std::string> Literals(const std::string& path) {
    // Paths are relative to the source root that the build passes in. A file that cannot be opened
    // leaves the text empty and so gives an empty set, which the caller checks for.
    std::ifstream in(std::string(SPK_SOURCE_DIR) + "/" + path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    std::set<std::string> out;
    std::string current;
    // Tells an empty literal from no literal at all, which the length of current cannot do.
    bool have = false;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            // Finds the closing quote. A backslash takes the character after it along, so an
            // escaped quote does not end the literal.
            size_t j = i + 1;
            while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
            // Appends instead of assigning, which joins neighbours: "ret: " followed by "%d"
            // becomes "ret: %d". Escapes are kept as the source spells them, so a backslash and an
            // n stay two characters.
            current += s.substr(i + 1, j - i - 1);
            have = true;
            i = j + 1;
            continue;
        }
        // White space does not end a run of literals, so pieces on successive lines are still
        // joined.
        if (c == ' ' || c == '\n' || c == '\t') {
            ++i;
            continue;
        }
        // Any other character ends the run, and the joined text is stored before the state is
        // reset for the next one.
        if (have) out.insert(current);
        current.clear();
        have = false;
        // Skip comments and character literals so that their quotes do not count.
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            // Stops on the newline itself, which the white space branch then consumes. Without a
            // newline the comment reaches the end of the file and nothing is left to scan.
            i = s.find('\n', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (c == '\'') {
            // Steps over 'x' as three characters and over an escape such as '\n' as four.
            // Otherwise a quote inside a character literal would open a string and turn the rest
            // of the scan inside out.
            i += s[i + 1] == '\\' ? 4 : 3;
            continue;
        }
        ++i;
    }
    // Stores a literal that ends the text, with nothing after it to close its run.
    if (have) out.insert(current);
    return out;
}

TEST(ModuleFormats, EveryEntryIsTheTextItsSourceFileLogs) {
    for (const evidence::ModuleFormat& f : ModuleFormats()) {
        std::set<std::string> literals = Literals(f.file);
        // Separates a wrong path or an unreadable file from a format that has changed, which the
        // next check reports.
        ASSERT_FALSE(literals.empty()) << f.file;
        // The whole joined literal must be equal; a format that is merely part of a longer literal
        // does not count.
        EXPECT_TRUE(literals.count(f.format)) << f.file << ": " << f.format;
        // An entry may have no step. If it has one, the name is looked for anywhere in the file's
        // text, because it need not be a string literal there.
        if (f.step != nullptr) {
            std::ifstream in(std::string(SPK_SOURCE_DIR) + "/" + f.file);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_NE(text.str().find(f.step), std::string::npos) << f.file << ": " << f.step;
        }
    }
}

TEST(ModuleFormats, TagsAreExactNames) {
    // Names that extend a known tag, or are just its beginning, are refused, so matching by prefix
    // in either direction would fail here.
    EXPECT_TRUE(evidence::IsModuleTag("audio_hw_35l41"));
    EXPECT_TRUE(evidence::IsModuleTag("audio_hw_acoustic_shock"));
    EXPECT_FALSE(evidence::IsModuleTag("audio_hw_35l41_ext"));
    EXPECT_FALSE(evidence::IsModuleTag("audio_hw_acoustic_shockwave"));
    EXPECT_FALSE(evidence::IsModuleTag("audio_hw"));
}

struct Case {
    const char* tag;
    char prio;
    const char* message;
    Fmt id;
    // The text of the conversions in the order of the format, not converted to numbers: "0xa0000"
    // gives "a0000", because the prefix belongs to the format, and "-22" keeps its sign.
    std::vector<std::string> fields;
};

TEST(ModuleFormats, LinesMatchTheirEntryAndGiveTheirFields) {
    const Case cases[] = {
            {"audio_hw_35l41",
             'W',
             "cs35l41_load_protection_firmware: ret: 0",
             Fmt::kFirmwareRet,
             {"cs35l41_load_protection_firmware", "0"}},
            {"audio_hw_35l41",
             'W',
             "cs35l41_apply_calibration_data: ret: -22",
             Fmt::kCalRet,
             {"cs35l41_apply_calibration_data", "-22"}},
            {"audio_hw_35l41",
             'W',
             "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 4, "
             "skip_load_firmware: 0",
             Fmt::kBringUpEnd,
             {"cs35l41_apply_calibration_thread", "0", "1", "4", "0"}},
            {"audio_hw_35l41",
             'D',
             "cs35l41_rtlogger_data_analysis: Right Bottom impedance: 779975",
             Fmt::kImpedance,
             {"cs35l41_rtlogger_data_analysis", "Right Bottom", "779975"}},
            {"audio_hw_35l41",
             'D',
             "cs35l41_bdlogger_data_analysis: Left/Top Max temp: 0xa0000 ==> 40.000000 C",
             Fmt::kMaxTemp,
             {"cs35l41_bdlogger_data_analysis", "Left/Top", "a0000", "40.000000"}},
            {"audio_hw_35l41",
             'W',
             "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 1",
             Fmt::kCommonEvent,
             {"cs35l41_amp_common_event", "0", "2", "3", "1"}},
            {"audio_hw_35l41",
             'E',
             "cs35l41_speaker_vi, failed to apply hostless-ulC spk-vi",
             Fmt::kViApplyFail,
             {"cs35l41_speaker_vi", "hostless-ulC spk-vi"}},
            {"audio_hw_cirrus_battery_control",
             'D',
             "GetCurrentLimit: current limit value 3.50",
             Fmt::kCurrentLimit,
             {"GetCurrentLimit", "3.50"}},
            {"audio_hw_35l41",
             'E',
             "cs35l41_amp_init: 0 fail to allocate UC event",
             Fmt::kInitUcEventFail,
             {"cs35l41_amp_init", "0"}},
    };
    for (const Case& c : cases) {
        evidence::FormatMatch m;
        ASSERT_TRUE(evidence::MatchModuleFormat(c.tag, c.prio, c.message, &m)) << c.message;
        // The match holds an index into the table. Comparing the id found there keeps the test
        // valid when entries are reordered.
        EXPECT_EQ(ModuleFormats()[static_cast<size_t>(m.format)].id, c.id) << c.message;
        EXPECT_EQ(m.fields, c.fields) << c.message;
    }
}

TEST(ModuleFormats, NearMissesDoNotMatch) {
    // Shared by the calls below, since just their return values are checked. Each call changes one
    // thing in a line that matches in the test above.
    evidence::FormatMatch m;
    // The wrong priority, the wrong tag, a missing number, a trailing word.
    EXPECT_FALSE(evidence::MatchModuleFormat("audio_hw_35l41", 'E',
                                             "cs35l41_load_protection_firmware: ret: 0", &m));
    EXPECT_FALSE(evidence::MatchModuleFormat("audio_hw_35l41x", 'W',
                                             "cs35l41_load_protection_firmware: ret: 0", &m));
    EXPECT_FALSE(evidence::MatchModuleFormat("audio_hw_35l41", 'W',
                                             "cs35l41_load_protection_firmware: ret: ", &m));
    EXPECT_FALSE(evidence::MatchModuleFormat("audio_hw_35l41", 'W',
                                             "cs35l41_load_protection_firmware: ret: 0 extra", &m));
}

// Adds whole units while they fit, so the result can be shorter than asked: a unit of 17
// characters in 65436 bytes gives 3849 copies, 65433 bytes. The unit must not be empty, or the
// loop would not end.
std::string Repeated(const std::string& unit, size_t bytes) {
    std::string out;
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
}

// Lines as long as the reader keeps (64 KiB) that repeat what a format looks for: each "%s" has
// a place to end after every repetition, and a number a start at every digit. The matcher must
// give the same fields as on a short line, in time linear in the line (a matcher that tried each
// end of each "%s" again for the rest of the format took minutes on one such line).
TEST(ModuleFormats, LongLinesThatRepeatTheLiteralsMatchAsShortOnes) {
    // The 100 bytes taken off below leave room for the text that the cases put before and after
    // the repeated part.
    const size_t kLine = 64 * 1024;
    const std::string colons = Repeated(": ", kLine - 100);
    const std::string digits = Repeated("1", kLine - 100);
    const std::string states = Repeated(": ret: 1, state: ", kLine - 100);
    struct Case {
        std::string format;
        std::string text;
        bool matches;
        std::vector<std::string> fields;
    };
    // These rows fix how an ambiguous line is divided. A "%s" ends at the first place that lets
    // the rest match: in the first row it is empty, and the second "%s" takes all but the outer
    // separators. A number takes its whole run of digits, so "ab111" splits into "ab" and "111".
    const Case cases[] = {
            {"%s: %s: ret: %d",
             colons + "ret: 5",
             true,
             {"", colons.substr(2, colons.size() - 4), "5"}},
            {"%s: %s: ret: %d", colons + "ret: x", false, {}},
            {"%s%d, x", digits + ", y", false, {}},
            {"%s%d, x", "ab" + digits + ", x", true, {"ab", digits}},
            {"%s: ret: %d, state: %d", states + ": ret: 1, state: 2", true, {states, "1", "2"}},
            // The last piece must end the text: its first place does not, a later one does.
            {"%s: ret: %d", "a: ret: 1 b: ret: 2", true, {"a: ret: 1 b", "2"}},
            {"%s: ret: %d",
             Repeated("x: ret: 1 ", kLine - 100) + "y: ret: 2",
             true,
             {Repeated("x: ret: 1 ", kLine - 100) + "y", "2"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> fields;
        bool matched = evidence::MatchFormat(c.format, c.text, &fields);
        EXPECT_EQ(matched, c.matches) << c.format;
        // Fields are compared after a match only; what a failed call leaves in them is not tested.
        if (matched) {
            EXPECT_EQ(fields, c.fields) << c.format;
        }
    }
    // Through the table: the module's tag, a step's name and a tail of repeated separators.
    for (const char* step : {"cs35l41_apply_calibration_data", "cs35l41_amp_common_event",
                             "cs35l41_rtlogger_data_analysis"}) {
        evidence::FormatMatch m;
        EXPECT_FALSE(evidence::MatchModuleFormat("audio_hw_35l41", '?',
                                                 std::string(step) + ": " + colons, &m))
                << step;
    }
    evidence::FormatMatch m;
    ASSERT_TRUE(evidence::MatchModuleFormat(
            "audio_hw_35l41", 'D',
            "cs35l41_rtlogger_data_analysis: " + colons + " impedance: 720000", &m));
    EXPECT_EQ(ModuleFormats()[static_cast<size_t>(m.format)].id, Fmt::kImpedance);
    ASSERT_EQ(m.fields.size(), 3u);
    // The speaker's name is the whole repeated run, with its last space, because the literal
    // before the number occurs just once, at the end.
    EXPECT_EQ(m.fields[1], colons);
    EXPECT_EQ(m.fields[2], "720000");
}

TEST(ModuleFormats, TheCalibrationDumpSpansEightLinesAndItsFirstLineIsKnown) {
    // The trailing spaces are part of the logged text and have to stay for the line to match.
    std::string first =
            "cs35l41_dump_calibration_data: Dump calibration data ***(Hex)***:            ";
    int format = evidence::MatchFirstLine("audio_hw_35l41", 'W', first);
    // Guards the cast below: a negative result would become a huge index.
    ASSERT_GE(format, 0);
    EXPECT_EQ(ModuleFormats()[static_cast<size_t>(format)].id, Fmt::kCalRecordDump);
    EXPECT_EQ(evidence::FormatLineCount(format), 8);
    // The first line plus seven more, joined by newlines, makes the eight lines counted above. The
    // matcher takes them as one message.
    std::string message = first +
                          "\n amp_index: '1' = 'Right/Bottom cs35l41 amp'            \n cal_r: "
                          "'286e'(7.400077 ohm) \n cal_status: '1'            \n cal_checksum: "
                          "'286f' \n cal_ambient: '19' \n amp_pcm_gain: 'a'            \n "
                          "digital_pcm_gain: '331'";
    evidence::FormatMatch m;
    ASSERT_TRUE(evidence::MatchModuleFormat("audio_hw_35l41", 'W', message, &m));
    // Fixed words such as "cs35l41 amp" and "ohm" are matched but not returned. The values stay as
    // logged, so the gain remains "a".
    EXPECT_EQ(m.fields,
              (std::vector<std::string>{"cs35l41_dump_calibration_data", "1", "Right/Bottom",
                                        "286e", "7.400077", "1", "286f", "19", "a", "331"}));
}

}  // namespace
