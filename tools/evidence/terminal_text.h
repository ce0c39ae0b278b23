// Text for a terminal: what a log holds goes to the summary, and a log is someone else's bytes.
// An escape sequence in it would clear the screen, retitle the window or hide lines; the HTML and
// JSON outputs escape such bytes, and so does the text.
#pragma once

#include <string>
#include <string_view>

namespace evidence {

// The text with every control character but '\n' and '\t' written as "\xNN" (C0 and DEL) or
// "\u00NN" (the C1 controls, U+0080 to U+009F), and every byte that is not part of well-formed
// UTF-8 as "\xNN", so that a terminal shows it instead of acting on it.
std::string TerminalText(std::string_view text);

}  // namespace evidence
