// The report's text helpers: escaping of outside input and the numbers it shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "evidence/html_text.h"

namespace {

using evidence::FormatNumber;
using evidence::HtmlEscape;

// The input is a std::string and not a C string because one case holds a NUL byte and needs an
// explicit length.
struct EscapeCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(ReportText, EscapeTable) {
    // The replacement character U+FFFD in UTF-8. It stands in for each bad byte, not for each bad
    // sequence, so a four-byte sequence that is out of range gives four of them.
    const std::string fffd = "\xEF\xBF\xBD";
    const EscapeCase cases[] = {
            {"plain", "impedance: 888009", "impedance: 888009"},
            {"markup", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
            {"ampersand first", "&lt;", "&amp;lt;"},
            {"quotes", "a\"b'c", "a&quot;b&#39;c"},
            {"tab and newline kept", "a\tb\nc", "a\tb\nc"},
            {"control replaced", std::string("a\x01") + "b\x7f", "a" + fffd + "b" + fffd},
            {"nul replaced", std::string("a\0b", 3), "a" + fffd + "b"},
            {"two-byte", "caf\xC3\xA9", "caf\xC3\xA9"},
            {"three-byte", "\xE2\x82\xAC", "\xE2\x82\xAC"},
            {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
            {"stray continuation", "a\x80z", "a" + fffd + "z"},
            {"lone lead byte", "a\xFFz", "a" + fffd + "z"},
            {"overlong slash", "\xC0\xAF", fffd + fffd},
            {"overlong three-byte", "\xE0\x80\xAF", fffd + fffd + fffd},
            {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
            {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
            {"truncated at the end", "x\xE2\x82", "x" + fffd + fffd},
            {"markup after a bad byte", "\xE2<b", fffd + "&lt;b"},
    };
    // In the last case 0xE2 announces two more bytes, but "<" isn't one of them. Only the lead
    // byte may be replaced; taking "<" along with it would lose text, and passing it through would
    // leave live markup.
    for (const EscapeCase& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.out) << c.name;
}

// The second member is the number of significant digits, not of decimals.
struct NumberCase {
    double value;
    int significant;
    const char* out;
};

TEST(ReportText, NumberTable) {
    // Rounding applies to the fraction only: 123456789 keeps its nine digits although six are
    // asked for. Trailing zeros are dropped, small values are written without an exponent,
    // negative zero loses its sign, and values that are not finite become a dash.
    const NumberCase cases[] = {
            {7.4, 6, "7.4"},
            {7.400077, 6, "7.40008"},
            {8.880090, 6, "8.88009"},
            {40, 6, "40"},
            {0.125, 6, "0.125"},
            {0.0001234567, 3, "0.000123"},
            {1000000, 6, "1000000"},
            {123456789, 6, "123456789"},
            {-2.5, 6, "-2.5"},
            {0, 6, "0"},
            {-0.0, 6, "0"},
            {-0.0000001, 2, "-0.0000001"},
            {1234.5678, 9, "1234.5678"},
            {std::numeric_limits<double>::quiet_NaN(), 6, "-"},
            {std::numeric_limits<double>::infinity(), 6, "-"},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(FormatNumber(c.value, c.significant), c.out) << c.value;
    }
}

}  // namespace
