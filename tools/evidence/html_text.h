// Text for the HTML report. Everything a log holds is outside input: it is escaped before it goes
// into the page, and bytes that are not UTF-8 are replaced so that the page stays well formed.
#pragma once

#include <string>
#include <string_view>

namespace evidence {

// text with & < > " ' written as character references, every byte sequence that is not UTF-8 and
// every control character other than tab and newline replaced by U+FFFD. Safe in element content
// and in a double- or single-quoted attribute value.
std::string HtmlEscape(std::string_view text);

// A number for a reader, in fixed notation (never an exponent): the fraction rounded to leave
// `significant` significant digits, the integer part kept whole, trailing zeros dropped ("7.4",
// "40", "0.125", "1000000"); "-" for NaN or infinity.
std::string FormatNumber(double value, int significant = 6);

}  // namespace evidence
