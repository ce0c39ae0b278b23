// A strict JSON reader for the tests (RFC 8259): what a browser's JSON.parse or Python's json
// with its extensions off accepts, and nothing else (no NaN, Infinity or bare inf, no control
// bytes in strings, no invalid UTF-8, no trailing commas, one value and only whitespace after it).
#pragma once

#include <string>
#include <string_view>

namespace spk {

// True when `text` is one JSON value, with surrounding whitespace; else false with *why naming
// the first fault and its byte offset.
bool IsStrictJson(std::string_view text, std::string* why = nullptr);

// The same for JSON Lines: every non-empty line one value.
bool IsStrictJsonLines(std::string_view text, std::string* why = nullptr);

}  // namespace spk
