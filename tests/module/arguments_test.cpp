// Init's argument string: every key, prefix matching, empty tokens, bad values and their logs.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/amp_handle.h"
#include "support/module_test.h"

namespace {

// Feeds argument strings to the module's Init and checks the result in g_handle and in the log.
// The table kCases covers strings that Init accepts, including those with bad values, which are
// logged and leave the setting as it was. Separate tests cover the caller's string staying intact
// and amplifier counts that make Init fail. Every successful Init is paired with a Deinit, since
// g_handle outlives the single case.
constexpr int kInfo = 4;
constexpr int kError = 6;

// One argument string with the state and log lines it must produce. The expected state is
// complete, so a case also proves that the settings it does not mention keep their defaults.
struct ArgCase {
    const char* name;
    const char* args;  // null: no argument string
    int init_result;
    uint32_t speaker_number;
    uint32_t amp_type;
    bool rotation;
    bool acoustic_shock;
    bool force_lr_swap;
    // Lines of the parse, INFO and ERROR, in order (the parse logs nothing else at these levels).
    std::vector<std::string> parse_lines;
};

// Makes GoogleTest report a failing case by its name.
void PrintTo(const ArgCase& c, std::ostream* os) {
    *os << c.name;
}

// Expected for zero, negative and non-numeric counts alike; the parse goes on and Init still
// returns 0.
const char kParseError[] = "parse_arguments: cannot parse speaker number";

// Unset values default to 2 speakers and amp type 0. Keys match at the start of a token, so
// "RotationOff" enables rotation while " Rotation" does not. Amp names must match whole and in
// lower case: "cs35l4" is refused, and the index 1 from the earlier cs35l43 stays. For a repeated
// key the last valid value wins: 1 then 4 gives 4, but 3 then 0 gives 3.
const ArgCase kCases[] = {
        {"null", nullptr, 0, 2, 0, false, false, false, {}},
        {"empty", "", 0, 2, 0, false, false, false, {}},
        {"four_cs35l43_rotation",
         "SpeakerNum=4,AmpName=cs35l43,Rotation",
         0,
         4,
         1,
         true,
         false,
         false,
         {"Found", "Cirrus amp name = cs35l43, index = 1", "Enable Rotation"}},
        {"every_key",
         "SpeakerNum=3,AcousticShockProtection,ForceLRSwap,AmpName=cs35l41",
         0,
         3,
         0,
         false,
         true,
         true,
         {"Enable Force LR Swap in cirrus amp", "Found", "Cirrus amp name = cs35l41, index = 0"}},
        {"speaker_zero", "SpeakerNum=0", 0, 2, 0, false, false, false, {kParseError}},
        {"speaker_not_a_number", "SpeakerNum=x", 0, 2, 0, false, false, false, {kParseError}},
        {"later_bad_value_keeps_earlier",
         "SpeakerNum=3,SpeakerNum=0",
         0,
         3,
         0,
         false,
         false,
         false,
         {kParseError}},
        {"later_value_overrides", "SpeakerNum=1,SpeakerNum=4", 0, 4, 0, false, false, false, {}},
        {"leading_digits", "SpeakerNum=3abc", 0, 3, 0, false, false, false, {}},
        {"negative", "SpeakerNum=-2", 0, 2, 0, false, false, false, {kParseError}},
        {"upper_case_name",
         "AmpName=CS35L43",
         0,
         2,
         0,
         false,
         false,
         false,
         {"Invalid amp name, CS35L43"}},
        {"empty_name", "AmpName=", 0, 2, 0, false, false, false, {"Invalid amp name, "}},
        {"bad_name_keeps_earlier",
         "AmpName=cs35l43,AmpName=cs35l4",
         0,
         2,
         1,
         false,
         false,
         false,
         {"Found", "Cirrus amp name = cs35l43, index = 1", "Invalid amp name, cs35l4"}},
        {"prefix_match", "RotationOff", 0, 2, 0, true, false, false, {"Enable Rotation"}},
        {"leading_blank_matches_nothing", " Rotation", 0, 2, 0, false, false, false, {}},
        {"empty_tokens", ",,Rotation,", 0, 2, 0, true, false, false, {"Enable Rotation"}},
        {"unknown_tokens_ignored", "Volume=3,speakernum=4", 0, 2, 0, false, false, false, {}},
};

// compare() clamps the length to the text, so a text shorter than the prefix is just unequal.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The lines the parse itself writes; other threads may log meanwhile.
bool IsParseLine(const std::string& msg) {
    // A new message in the parse has to be added here, or the table cannot see it.
    return msg == "Found" || msg == "Enable Rotation" ||
           msg == "Enable Force LR Swap in cirrus amp" || msg == kParseError ||
           StartsWith(msg, "Cirrus amp name = ") || StartsWith(msg, "Invalid amp name, ");
}

// The core's own start: a running firmware and no calibration file keep bring-up short.
class ArgumentsTest : public spk::ModuleTest {
  protected:
    // The rig has two amplifiers even for cases that ask for 3 or 4: the count in g_handle comes
    // from the argument string, not from the card.
    void SetUp() override {
        spk::ModuleTest::SetUp();
        MakeRig({.amps = 2, .firmware_booted = true});
        NoCalFile();
    }
};

class Arguments : public ArgumentsTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(Arguments, ParsedIntoTheState) {
    const ArgCase& c = GetParam();
    // Set before Init so that lines logged during SetUp are not collected.
    size_t mark = LogMark();
    ASSERT_EQ(Init(c.args), c.init_result);
    std::vector<std::string> lines;
    for (const sim::LogLine& line : log().Lines(mark)) {
        // Tag and priority alone are not enough, because the module logs more than the parse
        // during Init; the text check picks out the parse's lines.
        if (line.tag == "audio_hw_35l41" && (line.prio == kInfo || line.prio == kError) &&
            IsParseLine(line.msg)) {
            lines.push_back(line.msg);
        }
    }
    EXPECT_EQ(g_handle.speaker_number, c.speaker_number);
    EXPECT_EQ(g_handle.amp_type, c.amp_type);
    EXPECT_EQ(g_handle.rotation_enabled, c.rotation);
    EXPECT_EQ(g_handle.acoustic_shock_enabled, c.acoustic_shock);
    EXPECT_EQ(g_handle.force_lr_swap, c.force_lr_swap);
    EXPECT_EQ(lines, c.parse_lines);
    EXPECT_EQ(Deinit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Arguments, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ArgCase>& info) {
                             return std::string(info.param.name);
                         });

// The host's string is parsed in a copy: it is left exactly as it was.
TEST_F(ArgumentsTest, HostStringNotModified) {
    // A writable array with several separators, one of them doubled. Splitting it in place would
    // put terminators over the commas, and the comparison below would then see only
    // "SpeakerNum=3".
    char args[] = "SpeakerNum=3,,Rotation,AmpName=cs35l41";
    const std::string before = args;
    ASSERT_EQ(Init(args), 0);
    EXPECT_EQ(std::string(args), before);
    EXPECT_EQ(g_handle.speaker_number, 3u);
    EXPECT_EQ(Deinit(), 0);
}

struct TooManyCase {
    const char* args;
    const char* message;
};

// Five or more amplifiers, including counts that do not fit an int, are refused after release.
TEST_F(ArgumentsTest, TooManySpeakersRefused) {
    // The last two counts exceed the largest int, 2147483647, the first of them by just one; both
    // are reported as that limit and do not wrap to a negative or small number.
    const TooManyCase cases[] = {
            {"SpeakerNum=5", "cs35l41_amp_init: Do not support 5 cs35l41 amp"},
            {"SpeakerNum=2147483648", "cs35l41_amp_init: Do not support 2147483647 cs35l41 amp"},
            {"SpeakerNum=99999999999999999999999",
             "cs35l41_amp_init: Do not support 2147483647 cs35l41 amp"},
    };
    for (const TooManyCase& c : cases) {
        SCOPED_TRACE(c.args);
        size_t mark = LogMark();
        EXPECT_EQ(Init(c.args), -22);
        EXPECT_EQ(CountLog(c.message, kError, "", mark), 1);
        // A refused Init must leave no event client registered with the host.
        EXPECT_EQ(host().registered_event_clients(), 0);
    }
    // Four is the highest count accepted, and it works right after three refusals, so a failed
    // Init does not block the next one.
    ASSERT_EQ(Init("SpeakerNum=4"), 0);
    EXPECT_EQ(g_handle.speaker_number, 4u);
    EXPECT_EQ(Deinit(), 0);
}

}  // namespace
