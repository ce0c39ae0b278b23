// logd's chatty lines: when a process logs more than its share, logd keeps the log's size by
// dropping its lines and says so in a line of its own under the tag "chatty", logged with the pid
// and tid of the lines it stands for:
//   uid=1041(audioserver) /vendor/bin/hw/android.hardware.audio.service identical 8 lines
//   uid=1041(audioserver) HwBinder:845_2 expire 16 lines
// "identical N lines" stands for N copies of the line just before it (logd keeps the first and the
// last of a run of equal lines); "expire N lines" for N lines of any kind that the buffer pruned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace evidence {

struct ChattyLine {
    bool identical = false;  // "identical N lines"; else "expire N lines"
    uint64_t count = 0;
    std::string uid;      // "1041(audioserver)" as printed
    std::string process;  // the process or thread name logd gives, "" when none
};

// Parses the message of a line tagged "chatty"; false when it is not one of logd's two forms.
bool ParseChattyLine(std::string_view tag, std::string_view message, ChattyLine* out);

// True when a chatty line names the audio HAL's process by its uid or its name: used when the
// line's own pid is not one the module logged from (a log merged from two captures).
bool NamesAudioHal(const ChattyLine& line);

// What the reader hands the model for one chatty line.
struct Suppression {
    int pid = 0;
    int tid = 0;
    double t_ms = 0;
    std::string stamp;
    uint64_t source_line = 0;
    ChattyLine line;
    // "identical" only: the line logd repeated is the module's record just read (same pid and
    // tid, nothing else between them).
    bool repeats_last_record = false;
};

}  // namespace evidence
