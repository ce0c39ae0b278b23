// Rewrites spkhost's console output the way a phone gives it: the module's lines kept under a
// phone's pid, spkhost's own lines (commands, results, summary) dropped, another process's lines
// interleaved (among them a tag that starts like the module's), and, on request, wrapped in a
// bugreport text or a bugreport zip. The round-trip tests and the replay's tests use it.
#pragma once

#include <string>

namespace evidence {

struct PhoneLogOptions {
    int pid = 0;                // the HAL's pid in the rewritten log; 0 keeps spkhost's
    bool foreign_lines = true;  // interleave another process's lines
    int foreign_every = 3;      // one foreign line after every N module lines
    bool lookalike_tag = true;  // among them lines of "audio_hw_35l41_ext", which is not ours
};

// The console's logcat lines, rewritten; every other line dropped.
std::string ConsoleToPhoneLog(const std::string& console, const PhoneLogOptions& options);

// A bugreport text: the dumpstate header, the log in a SYSTEM LOG section between other sections.
std::string WrapInBugreport(const std::string& log);

// A bugreport zip (main_entry.txt, version.txt, the text, an FS/ entry); false with *error.
bool WriteBugreportZip(const std::string& path, const std::string& bugreport_text,
                       std::string* error);

}  // namespace evidence
