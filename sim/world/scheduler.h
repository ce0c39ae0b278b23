// The scheduler of the simulated world: its threads, the baton that lets one of them run at a
// time, simulated time, and the reports of a world that cannot go on.
//
// Every field here is guarded by World::lock (a C library mutex, taken through RealCalls), except
// where a comment says otherwise. Only the thread that holds the baton (World::current) changes
// a thread's wait; a thread waits for the baton on its own semaphore.
#ifndef SPK_SIM_WORLD_SCHEDULER_H
#define SPK_SIM_WORLD_SCHEDULER_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/world.h"

namespace sim {
namespace world {

enum class Wait {
    kRunning,   // holds the baton
    kRunnable,  // may run, waits for the baton
    kMutex,     // waits for a mutex another thread holds
    kCond,      // waits on a condition variable
    kSleep,     // sleeps until its deadline
    kJoin,      // waits for another thread to end
    kOutside,   // blocked in a call outside the world (a pipe, a child process)
    kReturned,  // came back from outside, waits to be admitted
    kFinished,  // its function has returned
};

struct Thread {
    int number = 0;  // 1 for the thread that started the world, then in order of creation
    int os_tid = 0;
    pthread_t handle{};
    std::string name;
    sem_t baton;

    Wait wait = Wait::kRunnable;
    const void* object = nullptr;  // the mutex, condition or thread waited for
    int64_t deadline = -1;         // simulated monotonic ns; -1: none
    uint64_t wait_seq = 0;         // order in which waits began, for wake-ups in order
    bool timed_out = false;
    const char* call = "";       // the world call it is in, for reports
    const void* site = nullptr;  // the code that made that call

    uint64_t priority = 0;             // with a seed: the highest runnable priority runs
    uint64_t points_since_switch = 0;  // give-way points passed since it got the baton

    bool detached = false;
    int outside_polls = 0;  // watchdog polls that saw it blocked outside
};

struct MutexInfo {
    Thread* owner = nullptr;
    int count = 0;  // recursive depth
    int type = PTHREAD_MUTEX_NORMAL;
    bool destroyed = false;
    unsigned char image[sizeof(pthread_mutex_t)];  // the bytes destroy left, to see a re-use
};

struct CondInfo {
    clockid_t clock = CLOCK_REALTIME;
    bool destroyed = false;
    unsigned char image[sizeof(pthread_cond_t)];
};

struct World {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    bool active = false;  // simulated clock running; read without the lock once started
    Options options;
    uint64_t rng = 0;
    uint64_t lowest_priority = 1ull << 62;  // handed down to a thread a seed demotes
    uint64_t points = 0;                    // give-way points passed
    uint64_t demote_odds = 0;               // a seed demotes the running thread once in so many

    int64_t now_ns = 0;           // simulated CLOCK_MONOTONIC
    int64_t realtime_offset = 0;  // CLOCK_REALTIME - CLOCK_MONOTONIC
    uint64_t switches = 0;
    uint64_t seq = 0;

    Thread* current = nullptr;  // holds the baton; null while the world idles
    int threads_made = 0;
    std::vector<Thread*> threads;  // every thread not yet joined
    // Handles of joined threads, until a new thread gets the same handle: a second join of one
    // of them joins a thread that is gone.
    std::vector<pthread_t> gone;
    std::deque<Thread*> runnable;
    std::deque<Thread*> returned;  // back from outside, admitted when nothing else can run
    std::unordered_map<const void*, MutexInfo> mutexes;
    std::unordered_map<const void*, CondInfo> conds;
};

World& TheWorld();

// The calling thread's record, or null for a thread outside the world (and on the real clock).
Thread* Self();
void SetSelf(Thread* thread);

// A new thread's priority under a seed, and how often the seed demotes the running thread.
uint64_t NewPriority(World& w);
void PlanChangePoints(World& w);

// Scheduling, with World::lock held by the caller (self is the caller's record).
// Blocks self (its wait already set) until another thread or time makes it run again.
void Block(World& w, Thread* self);
// Makes a waiting thread runnable.
void Wake(World& w, Thread* thread);
// A give-way point: with a seed, another runnable thread may run first.
void MaybeYield(World& w, Thread* self);
// Lets the other runnable threads run first; with none, lets time pass to the next deadline.
void YieldNow(World& w, Thread* self);
// Self's function has returned: hands the baton on and never waits for it again.
void Finish(World& w, Thread* self);
// A thread back from outside the world waits to be admitted (called without the lock).
void ComeBack(Thread* self);
// The watchdog's part: names and leaves behind the baton holder stuck outside.
void LeaveBehind(World& w, Thread* stuck, const std::string& where);

// Whether a mutex or condition's bytes still are those its destroy left.
bool StillDestroyed(const MutexInfo& info, const void* mutex);
bool StillDestroyed(const CondInfo& info, const void* cond);

// Simulated time in ns on a clock.
int64_t ClockNs(const World& w, clockid_t clock);
// The monotonic deadline of an absolute time on a clock.
int64_t DeadlineOn(const World& w, clockid_t clock, const struct timespec* abs);

// The world cannot go on: reports every thread and ends the process with kHangExitCode.
[[noreturn]] void Hang(World& w, const char* why);
// Where Android's C library aborts: its message, the thread and its stack, then abort().
[[noreturn]] void AndroidAbort(const char* format, const void* object);

std::string DescribeLocked(const World& w);
void StartWatchdog();

}  // namespace world
}  // namespace sim

#endif  // SPK_SIM_WORLD_SCHEDULER_H
