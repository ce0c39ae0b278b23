// The ingest's progress on a terminal: files and bytes done of the total, the rate and the time
// left, rewritten in place on standard error. Silent when standard error is no terminal, so that
// a log or a pipe gets only the closing line.
#pragma once

#include <chrono>
#include <cstdint>

namespace fleet {

class ProgressBar {
  public:
    ProgressBar(uint64_t files, uint64_t bytes, bool enabled);
    ~ProgressBar();
    void Update(uint64_t files_done, uint64_t bytes_done);
    void Finish();

  private:
    uint64_t files_, bytes_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point begin_, last_;
};

// True when standard error is a terminal.
bool StderrIsTerminal();

}  // namespace fleet
