/*
 * Prepares text and numbers for the HTML report. HtmlEscape walks the input once and copies it
 * character by character, swapping markup characters for references and unusable bytes for U+FFFD.
 * FormatNumber prints a double in fixed notation and trims it. Neither keeps any state between
 * calls.
 */
#include "html_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "utf8.h"

namespace evidence {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        switch (c) {
            case '&':
                out += "&amp;";
                i++;
                continue;
            case '<':
                out += "&lt;";
                i++;
                continue;
            case '>':
                out += "&gt;";
                i++;
                continue;
            case '"':
                out += "&quot;";
                i++;
                continue;
            case '\'':
                out += "&#39;";
                i++;
                continue;
            default:
                break;
        }
        uint8_t u = static_cast<uint8_t>(c);
        if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7F) {
            out += kReplacement;
            i++;
            continue;
        }
        // A length of 0 means no valid sequence starts here. Just one byte is replaced, so valid
        // text right after it is still found.
        size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += kReplacement;
            i++;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string FormatNumber(double value, int significant) {
    if (!std::isfinite(value)) return "-";
    if (significant < 1) significant = 1;
    if (value == 0) return "0";
    char text[64];
    // Fixed notation with as many decimals as the significant digits leave, then the trailing
    // zeros trimmed: "%g" would switch to an exponent for 1e6 and above.
    int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    // For 7.4 and six digits the magnitude is 0, so five decimals give "7.40000", trimmed to
    // "7.4". For 1234567.8 the result is -1, raised to 0, and "1234568" is printed.
    int decimals = significant - 1 - magnitude;
    if (decimals < 0) decimals = 0;
    if (decimals > 12) decimals = 12;
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    std::string out = text;
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    // A tiny negative value can round to zero and keep its sign.
    if (out == "-0") out = "0";
    return out;
}

}  // namespace evidence
