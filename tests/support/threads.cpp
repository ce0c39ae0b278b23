#include "support/threads.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace spk {
namespace {

// The state letter of /proc/self/task/TID/stat (after the parenthesised name, which may hold
// blanks), or 0 when the thread is gone.
char ThreadState(const std::string& tid) {
    std::ifstream in("/proc/self/task/" + tid + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return 0;
    return stat[close + 2];
}

}  // namespace

bool OtherThreadsAsleep() {
    const std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return false;
    bool asleep = true;
    while (struct dirent* entry = readdir(dir)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        if (ThreadState(tid) == 'R') {
            asleep = false;
            break;
        }
    }
    closedir(dir);
    return asleep;
}

}  // namespace spk
