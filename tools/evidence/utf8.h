// The one UTF-8 check of the readers and writers: strict, as JSON parsers and browsers are (no
// overlong forms, no surrogates, nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <string_view>

namespace evidence {

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none (an overlong form, a
// surrogate, a value beyond U+10FFFF, a stray or missing continuation byte).
size_t Utf8Length(std::string_view text, size_t i);

// True when the whole text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace evidence
