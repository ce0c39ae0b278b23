// The runner's reading of the trace as the run goes: in order, once, from the scenario's thread.
// A long run's trace is not held whole for the summary or the trace file at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "evidence/trace_model.h"
#include "runner.h"

namespace spkhost {
namespace {

bool ReadsSinceMark(const Command& command) {
    return command.name.rfind("expect ", 0) == 0 || command.op == Op::WaitLog;
}

}  // namespace

void Runner::StartTraceReading() {
    for (const Command& command : scenario_.commands) {
        if (ReadsSinceMark(command)) last_mark_reader_line_ = command.line;
        if (command.op == Op::WaitReady) last_wait_ready_line_ = command.line;
    }
    read_hold_.Set(0);
    if (last_mark_reader_line_ > 0) mark_hold_.Set(0);
    // The summary reads only the heartbeats of the model: the lines themselves can go.
    beat_builder_.set_lean(true);
    // The timeline and the report read the whole run at its end.
    if (options_.timeline.empty() && options_.report.empty()) sim::trace::SetBounded(true);
}

void Runner::UpdateHolds(int line) {
    if (line > last_mark_reader_line_) mark_hold_.Release();
    if (line > last_wait_ready_line_) init_hold_.Release();
}

void Runner::ReadTrace() {
    std::lock_guard<std::mutex> guard(read_lock_);
    std::vector<sim::trace::Event> events = sim::trace::Snapshot(read_);
    if (events.empty()) return;
    std::string text;
    for (const sim::trace::Event& e : events) {
        if (e.ev == "log") logs_read_++;
        if (e.ev == "prop.set") prop_names_.insert(e.Str("name"));
        if (!options_.trace.empty()) text += e.ToJson() + "\n";
    }
    evidence::AddTraceEvents(events, 1, &beat_builder_, &beat_info_);
    if (!options_.trace.empty() && trace_errno_ == 0) {
        if (!trace_opened_) {
            trace_opened_ = true;
            trace_fd_ =
                    ::open(options_.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (trace_fd_ < 0) trace_errno_ = errno;
        }
        size_t done = 0;
        while (trace_fd_ >= 0 && done < text.size()) {
            ssize_t n = ::write(trace_fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                trace_errno_ = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    read_ += events.size();
    read_hold_.Set(read_);
}

uint64_t Runner::LogLinesThrough(size_t index) {
    std::lock_guard<std::mutex> guard(read_lock_);
    uint64_t lines = logs_read_;
    if (index >= read_) {
        std::vector<sim::trace::Event> events = sim::trace::Snapshot(read_);
        for (size_t i = 0; i < events.size() && read_ + i <= index; i++) {
            if (events[i].ev == "log") lines++;
        }
    } else {
        // Counted back from the reading's place: the events after `index` are held.
        std::vector<sim::trace::Event> events = sim::trace::Snapshot(index + 1);
        for (size_t i = 0; i < events.size() && index + 1 + i < read_; i++) {
            if (events[i].ev == "log") lines--;
        }
    }
    return lines;
}

bool Runner::FinishTraceFile(std::string* error) {
    ReadTrace();
    std::lock_guard<std::mutex> guard(read_lock_);
    if (!trace_opened_ && trace_errno_ == 0) {
        // A run that traced nothing still writes its (empty) trace.
        trace_opened_ = true;
        trace_fd_ = ::open(options_.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (trace_fd_ < 0) trace_errno_ = errno;
    }
    if (trace_fd_ >= 0) {
        if (::close(trace_fd_) != 0 && trace_errno_ == 0) trace_errno_ = errno;
        trace_fd_ = -1;
    }
    if (trace_errno_ == 0) return true;
    *error = "cannot write the trace to " + options_.trace + ": " + std::strerror(trace_errno_);
    return false;
}

}  // namespace spkhost
