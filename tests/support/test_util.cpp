/*
 * Runs shell commands, polls conditions, tells whether threads wait and keeps scratch directories
 * for tests. The thread questions go to the sim helpers on the real clock; on the simulated one
 * WorldThreads parses the world's description and Waiting judges each thread's activity. In
 * TempDir an empty path_ means that there is no directory, so Create must succeed before WriteFile
 * can.
 */
#include "support/test_util.h"

#include <stdio.h>
#include <sys/wait.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sim/process_threads.h"
#include "sim/world.h"

namespace spk {

CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) result.output.append(buf, n);
    int status = pclose(pipe);
    // Exit status is meaningful only after a normal exit; a shell ended by a signal gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string DefaultPathsXml() {
    return SPK_SOURCE_DIR "/data/mixer_paths.xml";
}

bool WaitUntil(const std::function<bool()>& cond, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Tested before the deadline, so cond runs at least once even with a timeout of 0, and
        // once more after the last sleep.
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace {

// The world's word for what each thread does, by its number, from sim::world::Describe():
// "thread N 'NAME' WHAT...".
std::vector<std::pair<int, std::string>> WorldThreads() {
    std::vector<std::pair<int, std::string>> threads;
    std::istringstream lines(sim::world::Describe());
    std::string line;
    while (std::getline(lines, line)) {
        int number = 0;
        if (sscanf(line.c_str(), "thread %d '", &number) != 1) continue;
        // Searching from the opening quote, "thread 2 'main' joins a thread" yields 2 and "joins a
        // thread".
        const size_t name_end = line.find("' ", line.find('\''));
        if (name_end == std::string::npos) continue;
        threads.emplace_back(number, line.substr(name_end + 2));
    }
    return threads;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// An activity that matches none of these beginnings counts as able to run.
bool Waiting(const std::string& what) {
    return StartsWith(what, "waits") || StartsWith(what, "sleeps") || StartsWith(what, "joins") ||
           StartsWith(what, "blocks outside");
}

}  // namespace

bool ThreadWaits(int tid) {
    if (!sim::world::Simulated()) return sim::ThreadBlocked(tid);
    // The world numbers its threads from 1, the first one's id being the process id.
    const int number = tid - sim::world::ProcessId() + 1;
    for (const auto& [n, what] : WorldThreads()) {
        if (n == number) return Waiting(what);
    }
    // A thread the world does not list is not reported as waiting.
    return false;
}

bool OtherThreadsWait() {
    if (!sim::world::Simulated()) return sim::OtherThreadsAsleep();
    // With process id 100, thread id 102 is the world's thread 3.
    const int self = sim::world::ThreadId() - sim::world::ProcessId() + 1;
    for (const auto& [n, what] : WorldThreads()) {
        if (n != self && !Waiting(what) && !StartsWith(what, "has ended")) return false;
    }
    return true;
}

void GiveWay() {
    if (sim::world::Simulated()) usleep(1000);
}

const std::string& TempDir::Create() {
    Reset();
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/spk-test-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
    return path_;
}

void TempDir::Reset() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which matters because the
    // destructor comes through here. path_ is cleared either way.
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

bool TempDir::WriteFile(const std::string& relative, const std::string& bytes) const {
    if (path_.empty()) return false;
    // relative must not begin with '/': an absolute right-hand path replaces the directory instead
    // of extending it.
    std::filesystem::path full = std::filesystem::path(path_) / relative;
    std::error_code error;
    std::filesystem::create_directories(full.parent_path(), error);
    // create_directories also returns false when the directories already exist, so the error code
    // is what tells a failure.
    if (error) return false;
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace spk
