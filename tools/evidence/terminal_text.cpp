/*
 * Copies text while replacing bytes a terminal could act on with visible escapes, going character
 * by character so that valid UTF-8 passes unchanged.
 */
#include "terminal_text.h"

#include <cstdint>
#include <cstdio>

#include "utf8.h"

namespace evidence {

std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](const char* form, unsigned value) {
        // The longest form, a backslash, "u" and four digits, takes 7 bytes with its terminator.
        char buf[8];
        std::snprintf(buf, sizeof(buf), form, value);
        out += buf;
    };
    for (size_t i = 0; i < text.size();) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
                escape("\\x%02x", c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        size_t n = Utf8Length(text, i);
        // Only the one bad byte is escaped, and decoding resumes at the next, so valid text after
        // it survives.
        if (n == 0) {
            escape("\\x%02x", c);
            ++i;
            continue;
        }
        // U+0080 ... U+009F, the C1 controls, are 0xC2 0x80 ... 0xC2 0x9F.
        uint8_t next = static_cast<uint8_t>(text[i + 1]);
        if (n == 2 && c == 0xC2 && next <= 0x9F) {
            escape("\\u%04x", next);
        } else {
            out.append(text.data() + i, n);
        }
        i += n;
    }
    return out;
}

}  // namespace evidence
