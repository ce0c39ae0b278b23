// Starting the world, what it tells about itself, the watchdog for threads stuck outside it, and
// Android's aborts.
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <android/log.h>

#include "real_calls.h"
#include "scheduler.h"
#include "sim/world.h"

namespace sim {
namespace world {
namespace {

// The simulated process and its first thread; later threads count up from it.
constexpr int kProcessId = 4100;
// The simulated clock starts at 1,000 s since boot, on 2026-07-01 10:00:00 UTC.
constexpr int64_t kBootNs = 1000ll * 1000000000;
constexpr int64_t kStartEpochNs = 1782900000ll * 1000000000;
constexpr int64_t kWatchdogPollMs = 10;

int KernelTid() {
    return static_cast<int>(syscall(SYS_gettid));
}

// The thread's state letter in /proc ('R' running or runnable, 'S' or 'D' blocked in the
// kernel), or 0 when it cannot be read.
char TaskState(int tid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%d/stat", tid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    const char* close_paren = strrchr(buf, ')');  // the name may hold spaces and parentheses
    if (!close_paren || close_paren[1] != ' ') return 0;
    return close_paren[2];
}

// Where the kernel has the thread wait, by the kernel function's name.
std::string KernelWait(int tid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%d/wchan", tid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    std::string where = "in a blocking call";
    if (fd < 0) return where;
    char buf[128];
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n > 0) {
        buf[n] = 0;
        if (strcmp(buf, "0") != 0) where = std::string("in the kernel's ") + buf;
    }
    return where;
}

void* Watchdog(void*) {
    World& w = TheWorld();
    uint64_t seen_switches = 0;
    Thread* seen = nullptr;
    for (;;) {
        struct timespec pause = {0, kWatchdogPollMs * 1000000};
        Real().nanosleep(&pause, nullptr);
        Real().mutex_lock(&w.lock);
        // Only the current thread's record is read: another may have been joined and freed.
        Thread* t = w.current;
        if (t != seen || w.switches != seen_switches) {
            if (t) t->outside_polls = 0;
            seen = t;
            seen_switches = w.switches;
        }
        if (t && t->os_tid > 0) {
            const char state = TaskState(t->os_tid);
            if (state == 'S' || state == 'D') {
                if (++t->outside_polls * kWatchdogPollMs >= w.options.outside_after_ms) {
                    LeaveBehind(w, t, KernelWait(t->os_tid));
                    seen = nullptr;
                }
            } else {
                t->outside_polls = 0;
            }
        }
        Real().mutex_unlock(&w.lock);
    }
    return nullptr;
}

void BeforeFork() {
    Real().mutex_lock(&TheWorld().lock);
}
void AfterForkParent() {
    Real().mutex_unlock(&TheWorld().lock);
}
// The child has only the forking thread: it leaves the world (it usually runs another program).
void AfterForkChild() {
    World& w = TheWorld();
    w.active = false;
    SetSelf(nullptr);
    Real().mutex_unlock(&w.lock);
}

}  // namespace

void StartWatchdog() {
    pthread_t watchdog;
    if (Real().create(&watchdog, nullptr, Watchdog, nullptr) == 0) Real().detach(watchdog);
}

void AndroidAbort(const char* format, const void* object) {
    char message[256];
    snprintf(message, sizeof(message), format, object);
    std::string text = std::string("FORTIFY: ") + message;
    __android_log_write(ANDROID_LOG_FATAL, "libc", text.c_str());
    Thread* self = Self();
    std::string where = "simulated world: Android's C library aborts here";
    if (self) where += " (thread " + std::to_string(self->number) + " '" + self->name + "')";
    where += ":\n";
    fflush(stdout);
    (void)!write(2, text.data(), text.size());
    (void)!write(2, "\n", 1);
    (void)!write(2, where.data(), where.size());
    void* frames[64];
    int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, 2);
    abort();
}

bool Start(const Options& options) {
    World& w = TheWorld();
    // The C library's calls are looked up now, on either clock: LeakSanitizer's check at exit
    // calls sched_yield with its allocator locked, where a first lookup's malloc would hang.
    Real();
    if (options.clock == Clock::kReal) return true;
    if (w.active) return true;
    setenv("TZ", "UTC", 1);
    tzset();
    Real().mutex_lock(&w.lock);
    // A child of fork left its parent's world: it starts its own, with none of the parent's
    // threads, waits or objects.
    w.threads.clear();
    w.gone.clear();
    w.threads_made = 1;
    w.runnable.clear();
    w.returned.clear();
    w.mutexes.clear();
    w.conds.clear();
    w.switches = 0;
    w.seq = 0;
    w.points = 0;
    w.lowest_priority = 1ull << 62;
    w.options = options;
    w.rng = options.seed;
    if (options.seeded) PlanChangePoints(w);
    w.now_ns = kBootNs;
    w.realtime_offset = kStartEpochNs - kBootNs;
    Thread* first = new Thread();
    first->number = 1;
    first->os_tid = KernelTid();
    first->handle = pthread_self();
    first->name = "main";
    sem_init(&first->baton, 0, 0);
    first->wait = Wait::kRunning;
    first->priority = NewPriority(w);
    w.threads.push_back(first);
    w.current = first;
    SetSelf(first);
    static bool fork_handlers = false;
    if (!fork_handlers) pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild);
    fork_handlers = true;
    w.active = true;
    Real().mutex_unlock(&w.lock);
    StartWatchdog();
    return true;
}

bool Simulated() {
    return TheWorld().active;
}

bool CanSimulate() {
    return true;
}

int ProcessId() {
    return TheWorld().active ? kProcessId : static_cast<int>(getpid());
}

int ThreadId() {
    Thread* self = Self();
    if (TheWorld().active && self) return kProcessId + self->number - 1;
    return KernelTid();
}

int64_t MonotonicNs() {
    World& w = TheWorld();
    if (w.active) {
        Real().mutex_lock(&w.lock);
        int64_t now = w.now_ns;
        Real().mutex_unlock(&w.lock);
        return now;
    }
    struct timespec ts;
    Real().clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string Describe() {
    World& w = TheWorld();
    if (!w.active) return std::string();
    Real().mutex_lock(&w.lock);
    std::string text = DescribeLocked(w);
    Real().mutex_unlock(&w.lock);
    return text;
}

uint64_t Switches() {
    World& w = TheWorld();
    Real().mutex_lock(&w.lock);
    uint64_t n = w.switches;
    Real().mutex_unlock(&w.lock);
    return n;
}

}  // namespace world
}  // namespace sim
