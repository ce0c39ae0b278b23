/*
 * Answers questions about this process's threads from the one-letter state in the kernel's
 * per-thread stat file. Each call reads /proc afresh and keeps nothing, so an answer is a snapshot
 * that may be stale once it returns.
 */
#include "sim/process_threads.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace sim {
namespace {

// The state letter of /proc/self/task/TID/stat (after the parenthesised name, which may hold
// blanks), or 0 when the thread is gone.
char ThreadState(const std::string& tid) {
    std::ifstream in("/proc/self/task/" + tid + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    // The name may itself hold a parenthesis: in "12 (a) b) S 1" the last one ends it, and the
    // letter stands two characters on.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return 0;
    return stat[close + 2];
}

}  // namespace

bool ThreadAlive(int tid) {
    char state = ThreadState(std::to_string(tid));
    return state != 0 && state != 'Z' && state != 'X';
}

bool ThreadBlocked(int tid) {
    char state = ThreadState(std::to_string(tid));
    return state == 'S' || state == 'D';
}

bool OtherThreadsAsleep() {
    std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return true;
    bool asleep = true;
    while (struct dirent* entry = readdir(dir)) {
        std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        // A thread that ended since the listing reads as 0 and so does not count as awake.
        if (ThreadState(tid) == 'R') {
            asleep = false;
            break;
        }
    }
    closedir(dir);
    return asleep;
}

}  // namespace sim
