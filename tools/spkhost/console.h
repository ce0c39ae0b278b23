// spkhost's standard output: every thread (the module's, the host's, the scenario's) prints
// through these so that lines never interleave.
#pragma once

#include <string>

#include "sim/host.h"

namespace spkhost {

// Prints text (a newline is added when missing) under the output lock.
void PrintLine(const std::string& text);
// Same, on standard error.
void PrintError(const std::string& text);

// A log line in logcat's threadtime layout: "MM-DD HH:MM:SS.mmm  PID  TID P TAG: message", at the
// line's own time (or now when it has none). A message with line breaks gives several lines, each
// with the full prefix, as on a phone.
std::string ThreadtimeLine(const sim::LogLine& line);

// The letter logcat shows for an Android priority ('D', 'I', 'W', 'E', or '?' for others).
char PriorityLetter(int prio);

}  // namespace spkhost
