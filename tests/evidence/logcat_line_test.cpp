// Every logcat layout a user captures, and lines that are not logcat lines.
#include "evidence/logcat_line.h"

#include <gtest/gtest.h>

namespace {

// One line of log text and the fields the parser must read from it. The text goes in as the sole
// input; the other members are compared with the parsed result one by one.
struct Case {
    const char* line;
    // The base layout's name, then a word for each modifier the line shows, in a fixed order: a
    // line with a year, a uid and six fraction digits expects "threadtime year uid usec". A time
    // zone such as +0100 adds no word.
    const char* layout;
    // Where a line prints a pid but no thread id, tid is expected to repeat the pid: "W/tag(
    // 4129)" gives 4129 for both. A uid goes into neither: "( 1041: 4129)" also gives 4129 twice.
    int pid, tid;
    char prio;
    const char* tag;
    // Empty both for a line that ends after its tag and for a long header, whose text follows on
    // later lines.
    const char* message;
};

TEST(LogcatLine, EveryLayoutGivesItsFields) {
    const Case cases[] = {
            {"12-23 12:34:31.062  4129  4132 W audio_hw_35l41: x: ret: 0", "threadtime", 4129, 4132,
             'W', "audio_hw_35l41", "x: ret: 0"},
            {"01-02 03:04:05.678   123   456 D UsbUI   : short tag", "threadtime", 123, 456, 'D',
             "UsbUI", "short tag"},
            {"2026-12-23 12:34:31.062  4129  4132 I tag: m", "threadtime year", 4129, 4132, 'I',
             "tag", "m"},
            {"12-23 12:34:31.062  1041  4129  4132 I tag: m", "threadtime uid", 4129, 4132, 'I',
             "tag", "m"},
            {"12-23 12:34:31.062 audioserver  4129  4132 I tag: m", "threadtime uid", 4129, 4132,
             'I', "tag", "m"},
            {"12-23 12:34:31.062123  4129  4132 E tag: m", "threadtime usec", 4129, 4132, 'E',
             "tag", "m"},
            {"2026-12-23 12:34:31.062123  1041  4129  4132 E tag: m: n", "threadtime year uid usec",
             4129, 4132, 'E', "tag", "m: n"},
            {"12-23 12:34:31.062 +0100  4129  4132 I tag: m", "threadtime", 4129, 4132, 'I', "tag",
             "m"},
            {"1766493271.062  4129  4132 I tag: m", "threadtime epoch", 4129, 4132, 'I', "tag",
             "m"},
            // A clock never set: the epoch is small, but padded to an epoch's 19 places.
            {"                  0.000  4129  4132 I tag: m", "threadtime epoch", 4129, 4132, 'I',
             "tag", "m"},
            {"12-23 12:34:31.062 W/audio_hw_35l41( 4129): x: ret: 0", "time", 4129, 4129, 'W',
             "audio_hw_35l41", "x: ret: 0"},
            {"W/audio_hw_35l41( 4129): x: ret: 0", "brief", 4129, 4129, 'W', "audio_hw_35l41",
             "x: ret: 0"},
            {"12-23 12:34:31.062  4129  4132 I tag: ", "threadtime", 4129, 4132, 'I', "tag", ""},
            // Every other layout and modifier `logcat -v` prints, as its format strings give them.
            {"12-23 12:34:31.062345678  4129  4132 W tag: m", "threadtime nsec", 4129, 4132, 'W',
             "tag", "m"},
            {"12-23 12:34:31.062  1041:  4129  4132 W tag: m", "threadtime uid", 4129, 4132, 'W',
             "tag", "m"},
            {"  1766493271.062345678  4129  4132 W tag: m", "threadtime epoch nsec", 4129, 4132,
             'W', "tag", "m"},
            {"    37.062  4129  4132 W tag: m", "threadtime monotonic", 4129, 4132, 'W', "tag",
             "m"},
            {"\x1b[38;5;208m12-23 12:34:31.062  4129  4132 W tag: m\x1b[0m", "threadtime color",
             4129, 4132, 'W', "tag", "m"},
            {"\x1b[38;5;231mW/tag     ( 4129): m\x1b[0m", "brief color", 4129, 4129, 'W', "tag",
             "m"},
            {"W/tag     ( 1041: 4129): m", "brief uid", 4129, 4129, 'W', "tag", "m"},
            {"W( 4129) x: ret: 0  (audio_hw_35l41)", "process", 4129, 4129, 'W', "audio_hw_35l41",
             "x: ret: 0"},
            {"W( 1041: 4129) m  (tag)", "process uid", 4129, 4129, 'W', "tag", "m"},
            {"    37.062345 W/tag     ( 4129): m", "time monotonic usec", 4129, 4129, 'W', "tag",
             "m"},
            {"2026-12-23 12:34:31.062 +0100 W/tag( 4129): m", "time year", 4129, 4129, 'W', "tag",
             "m"},
            // -v long: the header line; the message is on the lines after it.
            {"[ 12-23 12:34:31.062  4129: 4132 W/audio_hw_35l41 ]", "long", 4129, 4132, 'W',
             "audio_hw_35l41", ""},
            {"[ 2026-12-23 12:34:31.062123  1041: 4129: 4132 W/tag ]", "long year uid usec", 4129,
             4132, 'W', "tag", ""},
            {"[  1766493271.062  4129: 4132 W/tag ]", "long epoch", 4129, 4132, 'W', "tag", ""},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a field the parser leaves unset can't pass on the value
        // of the row before.
        evidence::LogcatLine l;
        // A failed parse leaves no fields worth comparing, so this ends the test at that row; the
        // checks below let the remaining rows run.
        ASSERT_TRUE(evidence::ParseLogcatLine(c.line, &l)) << c.line;
        // A line that parses must not also be reported as a refused layout.
        EXPECT_EQ(evidence::RefusedLayout(c.line), nullptr) << c.line;
        EXPECT_EQ(evidence::LayoutName(l), c.layout) << c.line;
        EXPECT_EQ(l.pid, c.pid) << c.line;
        EXPECT_EQ(l.tid, c.tid) << c.line;
        EXPECT_EQ(l.prio, c.prio) << c.line;
        // Padding is not part of the tag: "UsbUI   :" and "tag     (" give "UsbUI" and "tag". In
        // the process layout the tag comes from the parentheses at the end of the line.
        EXPECT_EQ(l.tag, c.tag) << c.line;
        // Only the separator after the tag is removed, so "tag: m: n" keeps "m: n". The closing
        // colour sequence must not remain in the message.
        EXPECT_EQ(l.message, c.message) << c.line;
    }
}

// The layouts that do not say whose line it is: refused, with the reason.
TEST(LogcatLine, LayoutsWithoutATagOrAPidAreRefusedWithTheReason) {
    const struct {
        const char* line;
        // Part of the expected reason, or null where the parser refuses the line but no reason is
        // due.
        const char* reason;
    } cases[] = {
            {"W( 4129: 4132) x: ret: 0", "-v thread, which prints no tag"},
            {"\x1b[38;5;208mW( 1041: 4129: 4132) x\x1b[0m", "-v thread, which prints no tag"},
            {"W/audio_hw_35l41: x: ret: 0", "-v tag, which prints no pid"},
            {"x: ret: 0", nullptr},  // -v raw: only "holds no log"
    };
    for (const auto& c : cases) {
        evidence::LogcatLine l;
        EXPECT_FALSE(evidence::ParseLogcatLine(c.line, &l)) << c.line;
        // The reason is found from the text alone, so it can be asked for after the parse has
        // failed.
        const char* why = evidence::RefusedLayout(c.line);
        if (c.reason == nullptr) {
            EXPECT_EQ(why, nullptr) << c.line;
        } else {
            // Must stop here on null, because the next check builds a std::string from the
            // pointer.
            ASSERT_NE(why, nullptr) << c.line;
            // Matches a part of the reason, so the wording around it can change without breaking
            // the test.
            EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
        }
    }
}

// Compares differences, since dates, epoch seconds and monotonic seconds count from different
// origins. Two pairs cross a whole second: from 271.980 to 272.021 is 1000 + 21 - 980 = 41 ms.
TEST(LogcatLine, EveryFractionAndEpochCountsTheSameMilliseconds) {
    // 41 ms apart, in each way of writing the time.
    const struct {
        const char* a;
        const char* b;
    } pairs[] = {
            {"12-23 12:34:31.062  1  2 I t: m", "12-23 12:34:31.103  1  2 I t: m"},
            {"12-23 12:34:31.062000  1  2 I t: m", "12-23 12:34:31.103000  1  2 I t: m"},
            {"12-23 12:34:31.062000000  1  2 I t: m", "12-23 12:34:31.103000000  1  2 I t: m"},
            {"1766493271.062  1  2 I t: m", "1766493271.103  1  2 I t: m"},
            {"1766493271.980  1  2 I t: m", "1766493272.021  1  2 I t: m"},
            {"  1766493271.062000000  1  2 I t: m", "  1766493271.103000000  1  2 I t: m"},
            {"    59.980123  1  2 I t: m", "    60.021123  1  2 I t: m"},
    };
    for (const auto& p : pairs) {
        evidence::LogcatLine a, b;
        ASSERT_TRUE(evidence::ParseLogcatLine(p.a, &a)) << p.a;
        ASSERT_TRUE(evidence::ParseLogcatLine(p.b, &b)) << p.b;
        // Epoch milliseconds near 1.77e12 are about 0.00024 apart in a double, so the tolerance
        // allows a few such steps of rounding.
        EXPECT_NEAR(b.t_ms - a.t_ms, 41.0, 1e-3) << p.a;
    }
    evidence::LogcatLine e;
    // The pairs above would still pass if both times were shifted equally; this pins the epoch
    // value itself, 1766493271 * 1000 + 62.
    ASSERT_TRUE(evidence::ParseLogcatLine("1766493271.062  1  2 I t: m", &e));
    EXPECT_NEAR(e.t_ms, 1766493271062.0, 1e-3);
}

TEST(LogcatLine, TimesCountMillisecondsAndYears) {
    evidence::LogcatLine a, b, c;
    // Without a year, the count starts at midnight on 1 January: 1 second and 250 ms give 1250.
    ASSERT_TRUE(evidence::ParseLogcatLine("01-01 00:00:01.250  1  2 I t: m", &a));
    EXPECT_DOUBLE_EQ(a.t_ms, 1250.0);
    // One full day later: 24 * 60 * 60 * 1000 = 86400000, so the day of the month counts from
    // zero.
    ASSERT_TRUE(evidence::ParseLogcatLine("01-02 00:00:00.000  1  2 I t: m", &b));
    EXPECT_DOUBLE_EQ(b.t_ms, 86400000.0);
    // With a year, the count starts at 1970, which has 365 days. The fraction 000500 is 500
    // microseconds, or 0.5 ms, and must not be cut to whole milliseconds.
    ASSERT_TRUE(evidence::ParseLogcatLine("1971-01-01 00:00:00.000500  1  2 I t: m", &c));
    EXPECT_DOUBLE_EQ(c.t_ms, 365.0 * 86400000.0 + 0.5);
}

TEST(LogcatLine, OtherTextIsNotALogLine) {
    // Besides plain text, these include near misses, each wrong in one place: a line that ends
    // after one id, a month of 13, a fraction of two digits and an unknown priority letter.
    const char* lines[] = {
            "",
            "--------- beginning of main",
            "== dumpstate: 2026-12-23 12:00:00",
            "------ SYSTEM LOG (logcat -v threadtime -d *:v) ------",
            " amp_index: '0' = 'Left/Top cs35l41 amp'",
            "## data/demo.scn:6: card amps 4",
            "12-23 12:34:31.062 4129",
            "13-45 12:34:31.062  4129  4132 W tag: month 13",
            "12-23 12:34:31.06  4129  4132 W tag: two fraction digits",
            "12-23 12:34:31.062  4129  4132 X tag: priority X",
    };
    for (const char* line : lines) {
        evidence::LogcatLine l;
        EXPECT_FALSE(evidence::ParseLogcatLine(line, &l)) << line;
    }
    // A separator is not a log line, as the "beginning of main" row shows, so it has its own
    // check, which must accept other buffer names too.
    EXPECT_TRUE(evidence::IsBufferSeparator("--------- beginning of crash"));
}

}  // namespace
