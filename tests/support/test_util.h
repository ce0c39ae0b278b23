// Small helpers for tests that do not need the module fixture (support/module_test.h).
#pragma once

#include <functional>
#include <string>

namespace spk {

struct CommandResult {
    int exit_code = -1;  // -1 when the command could not run or did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs command through the shell, its standard error joined to its output.
CommandResult RunCommand(const std::string& command);

// SPK_SOURCE_DIR "/data/mixer_paths.xml", the default route configuration.
std::string DefaultPathsXml();

// Polls cond every millisecond or so until it holds (true) or timeout_ms passed (false). The
// timeout only bounds a hang; never assert on the time taken.
bool WaitUntil(const std::function<bool()>& cond, int timeout_ms = 10000);

// For a loop that spins beside the module's threads (a dump or a reader run over and over): on
// the simulated clock a thread runs until it blocks, so a loop that never blocks would hold the
// run, and the clock, for ever; this sleeps a millisecond of simulated time, in which the others
// go on. On the real clock, where threads are preempted, it does nothing: the loop spins as hard
// as ever, for the sanitizers to watch.
void GiveWay();

// Whether a thread waits: for a lock, on a condition, in a sleep or a join, or blocked in the
// kernel (a pipe, a FIFO). tid is what sim::world::ThreadId() gave on that thread. On the
// simulated clock the world tells (a thread it has merely not scheduled yet can run, and does not
// count); on the real clock the kernel's state of the thread does.
bool ThreadWaits(int tid);
// Whether every thread of the process other than the caller waits (as ThreadWaits) or has ended.
bool OtherThreadsWait();

// A temporary directory, removed with its contents on destruction (or Reset).
class TempDir {
  public:
    TempDir() = default;
    ~TempDir() { Reset(); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Creates a fresh directory under /tmp (removing an earlier one); its path, "" on failure.
    const std::string& Create();
    void Reset();
    const std::string& path() const { return path_; }
    // Writes bytes to path_/relative, creating the directories on the way; false on failure.
    bool WriteFile(const std::string& relative, const std::string& bytes) const;

  private:
    std::string path_;
};

}  // namespace spk
