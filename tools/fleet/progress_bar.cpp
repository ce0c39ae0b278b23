/*
 * Draws a one-line progress display on standard error and redraws it over itself. Update works out
 * the average rate from the bytes done since construction and drops redraws that come too soon.
 * Finish, which the destructor also calls, ends the line once. Both rely on shown_, which is true
 * while a drawn line still lacks its newline.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <cstdio>

namespace fleet {

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

ProgressBar::ProgressBar(uint64_t files, uint64_t bytes, bool enabled)
    : files_(files),
      bytes_(bytes),
      enabled_(enabled),
      begin_(std::chrono::steady_clock::now()),
      last_(begin_) {}

ProgressBar::~ProgressBar() {
    Finish();
}

void ProgressBar::Update(uint64_t files_done, uint64_t bytes_done) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // A few redraws a second are enough to read; more only cost the terminal.
    if (shown_ && files_done < files_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    double seconds = std::chrono::duration<double>(now - begin_).count();
    double rate = seconds > 0 ? static_cast<double>(bytes_done) / seconds : 0;
    double fraction = bytes_ > 0   ? static_cast<double>(bytes_done) / static_cast<double>(bytes_)
                      : files_ > 0 ? static_cast<double>(files_done) / static_cast<double>(files_)
                                   : 1.0;
    // Keeps filled at 24 or less, so the padding width 24 - filled cannot go negative when more
    // bytes are done than the total.
    if (fraction > 1) fraction = 1;
    int filled = static_cast<int>(fraction * 24);
    char left[32] = "-";
    // The size test keeps the unsigned subtraction from wrapping. With 30 MB left at 0.4 MB/s, s
    // is 75 and the text 1:15.
    if (rate > 0 && bytes_ >= bytes_done) {
        auto s = static_cast<long long>(static_cast<double>(bytes_ - bytes_done) / rate);
        std::snprintf(left, sizeof(left), "%lld:%02lld", s / 60, s % 60);
    }
    std::fprintf(stderr,
                 "\rfleet ingest [%.*s%*s] %llu/%llu files, %.1f/%.1f MB, %.1f MB/s, %s left ",
                 filled, "########################", 24 - filled, "",
                 static_cast<unsigned long long>(files_done),
                 static_cast<unsigned long long>(files_), static_cast<double>(bytes_done) / 1e6,
                 static_cast<double>(bytes_) / 1e6, rate / 1e6, left);
    std::fflush(stderr);
}

void ProgressBar::Finish() {
    if (!shown_) return;
    shown_ = false;
    std::fputc('\n', stderr);
}

}  // namespace fleet
