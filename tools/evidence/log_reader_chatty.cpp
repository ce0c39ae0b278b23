// The device-log reader's part for logd's chatty lines (chatty.h): each one goes to the model as
// lines the phone logged and the log lost.
#include "chatty.h"
#include "log_reader.h"

namespace evidence {

bool LogTextReader::Chatty(const LogcatLine& l, uint64_t number) {
    ChattyLine c;
    if (!ParseChattyLine(l.tag, l.message, &c)) return false;
    info_->chatty_lines++;
    // The line it repeats must be in the model first, a multi-line message's last line included.
    Flush();
    Suppression s;
    s.pid = l.pid;
    s.tid = l.tid;
    // On the log's own continuous clock, as the module's lines are (a date without a year).
    s.t_ms = clock_.Time(l);
    s.stamp = std::string(l.stamp);
    s.source_line = number;
    s.line = std::move(c);
    s.repeats_last_record = prev_module_ && prev_pid_ == l.pid && prev_tid_ == l.tid;
    builder_->Suppressed(s);
    return true;
}

}  // namespace evidence
