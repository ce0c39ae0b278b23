// The simulated world: the clock and the scheduler of the module's world (the module, the
// simulated card and host, spkhost's runner, a test's own threads) inside one process.
//
// On the simulated clock the world's threads run one at a time. A thread gives way only where
// it would block: a mutex another thread holds, a condition wait, a sleep, a join (and, so that
// a loop that never blocks cannot starve the others, after 10,000 locks, unlocks and signals in
// one turn). Sleeps, timed
// waits and clock reads run on simulated time, which starts at a fixed date and jumps to the
// next deadline when no thread can run, so a run's log and trace are the same on every machine.
// With a schedule seed, every point where a thread could give way (a lock, an unlock, a signal,
// a thread's creation) lets the seed choose which runnable thread goes next: the seed gives each
// thread a priority and picks the points where the running thread is demoted.
//
// The module keeps its own calls (pthread, usleep, clock_gettime): this library, linked whole
// into a program (spkhost and the test programs, see spk_link_world in CMake), defines them in
// front of the C library and of a sanitizer's interception, for the program and every library
// it loads, and passes them straight through on the real clock. The module never links it.
//
// Where Android's C library aborts, so does the simulated world, with bionic's message and the
// thread's stack: a mutex or condition used after destroy, an unlock by a thread that does not
// own the mutex, destroying a locked mutex, joining a thread that is gone.
//
// A world that can no longer go on (every thread waits and no deadline is near) is a hang: the
// world prints each thread and what it waits for and ends the process with kHangExitCode. A
// thread that blocks outside the world (a pipe, a FIFO, a child process) is noticed, named with
// where it waits, and the world goes on without it until it comes back.
#ifndef SPK_SIM_WORLD_H
#define SPK_SIM_WORLD_H

#include <stdint.h>

#include <string>

namespace sim {
namespace world {

enum class Clock { kReal, kSimulated };

struct Options {
    Clock clock = Clock::kReal;
    // With a seed, each give-way point lets the seed choose the next thread from those that can
    // run (by priorities and demotions the seed draws).
    bool seeded = false;
    uint64_t seed = 0;
    // A wait longer than this, in simulated ms, with nothing else to do, is a hang.
    int64_t hang_after_ms = 600000;
    // How long, in real ms, a thread may block outside the world before the world goes on.
    int64_t outside_after_ms = 300;
};

// The exit code of a process whose simulated world hung.
constexpr int kHangExitCode = 3;

// Starts the world with the calling thread as its first thread. Call it once, before the process
// has made any other thread. False when this build cannot simulate (a TSan build, whose own
// interception of the same calls must stay in charge): the world then stays on the real clock.
bool Start(const Options& options);

// Whether the simulated clock runs.
bool Simulated();
// Whether this build can run the simulated clock at all.
bool CanSimulate();

// The process id and the calling thread's id as logs show them: the simulated world numbers its
// process and its threads in the order they were made (the first thread's id is the process
// id); on the real clock, getpid() and the kernel's thread id.
int ProcessId();
int ThreadId();

// Simulated or real CLOCK_MONOTONIC in ns (what clock_gettime gives in this process).
int64_t MonotonicNs();

// Every thread of the world and what it waits for, one line each (for reports and tests).
std::string Describe();

// How many times the world handed the run from one thread to another.
uint64_t Switches();

}  // namespace world
}  // namespace sim

// The same ids for shared libraries that may run without the world (the trace library): they
// declare these weak and fall back to the kernel's ids when the program has no world.
extern "C" int spk_world_process_id(void);
extern "C" int spk_world_thread_id(void);

#endif  // SPK_SIM_WORLD_H
