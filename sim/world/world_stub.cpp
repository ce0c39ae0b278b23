// The world on the real clock only: what a build without the scheduler provides.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "sim/world.h"

namespace sim {
namespace world {

bool Start(const Options& options) {
    return options.clock == Clock::kReal;
}
bool Simulated() {
    return false;
}
bool CanSimulate() {
    return false;
}
int ProcessId() {
    return static_cast<int>(getpid());
}
int ThreadId() {
    return static_cast<int>(syscall(SYS_gettid));
}
int64_t MonotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
std::string Describe() {
    return std::string();
}
uint64_t Switches() {
    return 0;
}

}  // namespace world
}  // namespace sim

extern "C" int spk_world_process_id(void) {
    return sim::world::ProcessId();
}
extern "C" int spk_world_thread_id(void) {
    return sim::world::ThreadId();
}
