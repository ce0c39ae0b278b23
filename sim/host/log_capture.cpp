// LogCapture: liblog's and libbase's loggers replaced by one that keeps every line, traces it
// and can echo it.
#include <android-base/logging.h>
#include <android/log.h>
#include <sys/time.h>

#include <condition_variable>
#include <mutex>

#include "sim/host.h"
#include "sim/trace.h"

namespace sim {

// Replaces the process's liblog and libbase loggers while a capture lives, and routes each line
// they receive through Keep. Keep stamps the line with thread id and time, emits it to the trace,
// then stores or merely counts it in the current capture, wakes waiters and calls the echo.
// Readers use the capture's own mutex, while a global mutex guards the pointer the loggers follow.
// When both are needed, the global one is taken first.
struct LogCapture::Impl {
    mutable std::mutex mu;
    mutable std::condition_variable grown;
    std::vector<LogLine> lines;
    bool keep = true;
    size_t not_kept = 0;  // lines counted and let go while keep was false
    std::function<void(const LogLine&)> echo;
    int previous_priority = ANDROID_LOG_DEFAULT;
    android::base::LogSeverity previous_severity = android::base::INFO;
};

namespace {

std::mutex g_current_mu;
LogCapture::Impl* g_current = nullptr;  // guarded by g_current_mu

// Microseconds survive as the fraction: 5 s and 250500 us give 5250.5.
double NowMs() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

// A negative prio or an empty tag matches everything, while msg must be equal in full, not just
// contained.
bool Matches(const LogLine& line, const std::string& msg, int prio, const std::string& tag) {
    return line.msg == msg && (prio < 0 || line.prio == prio) && (tag.empty() || line.tag == tag);
}

void Keep(int prio, const char* tag, const char* msg) {
    LogLine line;
    line.tid = trace::CurrentTid();
    line.prio = prio;
    line.tag = tag != nullptr ? tag : "";
    line.msg = msg != nullptr ? msg : "";
    line.t_ms = NowMs();
    // Emitted before g_current is looked at and outside both locks, so a line that arrives when no
    // capture is current is still traced.
    trace::Emit("log").Int("prio", line.prio).Str("tag", line.tag).Str("msg", line.msg).Emit();
    // The capture's lock is held while the line is kept and echoed, so that the destructor
    // cannot free the capture under a logging thread; echo must not log.
    std::lock_guard<std::mutex> current(g_current_mu);
    if (g_current == nullptr) return;
    std::function<void(const LogLine&)> echo;
    {
        std::lock_guard<std::mutex> lock(g_current->mu);
        if (g_current->keep) {
            g_current->lines.push_back(line);
        } else {
            g_current->not_kept++;
        }
        // Copied under the capture's mutex and called after its release, so an echo can use the
        // capture's readers, such as Count, without deadlocking.
        echo = g_current->echo;
    }
    g_current->grown.notify_all();
    if (echo) echo(line);
}

void LiblogLogger(const struct __android_logger_data* data, const char* msg) {
    Keep(data->priority, data->tag, msg);
}

// WARNING is 3 in libbase and becomes 5. FATAL, 6, would become 8, Android's SILENT, without the
// clamp to 7.
void LibbaseLogger(android::base::LogId, android::base::LogSeverity severity, const char* tag,
                   const char*, unsigned int, const char* msg) {
    // libbase's severities start at VERBOSE, which is Android priority 2; both fatal kinds are 7.
    int prio = severity >= android::base::FATAL_WITHOUT_ABORT ? ANDROID_LOG_FATAL
                                                              : static_cast<int>(severity) + 2;
    Keep(prio, tag, msg);
}

}  // namespace

const char* LogPrioLetter(int prio) {
    static const char* const kLetters[] = {"?", "?", "V", "D", "I", "W", "E", "F", "S"};
    if (prio < 0 || prio > 8) return "?";
    return kLetters[prio];
}

LogCapture::LogCapture() : impl_(std::make_unique<Impl>()) {
    {
        // The capture becomes current before the loggers go in, so the first line they receive
        // already has somewhere to go.
        std::lock_guard<std::mutex> lock(g_current_mu);
        g_current = impl_.get();
    }
    // libbase's SetLogger also points liblog at libbase; liblog's own logger goes in last so
    // that every line (libbase's LOG included, which goes through liblog) arrives once.
    android::base::SetLogger(LibbaseLogger);
    __android_log_set_logger(LiblogLogger);
    impl_->previous_priority = __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    impl_->previous_severity = android::base::SetMinimumLogSeverity(android::base::DEBUG);
}

LogCapture::~LogCapture() {
    // Keep holds g_current_mu throughout, so taking it last waits for a line in progress, echo
    // included, before impl_ is freed. The loggers go back in the constructor's order because
    // SetLogger redirects liblog too.
    android::base::SetMinimumLogSeverity(impl_->previous_severity);
    __android_log_set_minimum_priority(impl_->previous_priority);
    android::base::SetLogger(android::base::StderrLogger);
    __android_log_set_logger(__android_log_stderr_logger);
    std::lock_guard<std::mutex> lock(g_current_mu);
    // A capture constructed later may have taken over the pointer, and it must stay current.
    if (g_current == impl_.get()) g_current = nullptr;
}

std::vector<LogLine> LogCapture::Lines(size_t from) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (from >= impl_->lines.size()) return {};
    return std::vector<LogLine>(impl_->lines.begin() + static_cast<std::ptrdiff_t>(from),
                                impl_->lines.end());
}

size_t LogCapture::Count() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // With 3 lines kept and 2 let go this gives 5, while Lines returns 3.
    return impl_->lines.size() + impl_->not_kept;
}

int LogCapture::CountSince(size_t from, const std::string& msg, int prio,
                           const std::string& tag) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    int count = 0;
    for (size_t n = from; n < impl_->lines.size(); ++n) {
        if (Matches(impl_->lines[n], msg, prio, tag)) ++count;
    }
    return count;
}

int LogCapture::CountOf(const std::string& msg, int prio, const std::string& tag) const {
    return CountSince(0, msg, prio, tag);
}

bool LogCapture::Contains(const std::string& msg, int prio, const std::string& tag) const {
    return CountOf(msg, prio, tag) > 0;
}

// The predicate is tried before any waiting, so a line already present returns at once, and again
// at the timeout. It runs with the capture's mutex held, so pred must not call this capture's
// methods.
bool LogCapture::WaitFor(const std::function<bool(const LogLine&)>& pred, int timeout_ms,
                         size_t from) const {
    std::unique_lock<std::mutex> lock(impl_->mu);
    // Lives across wake-ups so that no line is tested twice: from 2 with 5 lines tests 2, 3 and 4,
    // and the next wake-up starts at 5.
    size_t checked = from;
    auto found = [&] {
        for (; checked < impl_->lines.size(); ++checked) {
            if (pred(impl_->lines[checked])) return true;
        }
        return false;
    };
    return impl_->grown.wait_for(lock, std::chrono::milliseconds(timeout_ms), found);
}

bool LogCapture::WaitForLine(const std::string& msg, int timeout_ms, int prio,
                             const std::string& tag, size_t from) const {
    return WaitFor([&](const LogLine& line) { return Matches(line, msg, prio, tag); }, timeout_ms,
                   from);
}

// Indices restart at 0, so marks taken from Count earlier no longer apply.
void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->lines.clear();
    impl_->not_kept = 0;
}

void LogCapture::SetKeepLines(bool keep) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->keep = keep;
}

// Takes only the capture's mutex, so an echo already copied by Keep may still be running when this
// returns.
void LogCapture::SetEcho(std::function<void(const LogLine&)> echo) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->echo = std::move(echo);
}

}  // namespace sim
