#include "scheduler.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "real_calls.h"

namespace sim {
namespace world {
namespace {

thread_local Thread* t_self = nullptr;

uint64_t Random(World& w) {
    // splitmix64: the same numbers from a seed on every machine and C++ library.
    uint64_t z = (w.rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// With a seed the world schedules by priority, as probabilistic concurrency testing does: each
// thread gets a random priority when it is made, the highest that can run goes next, and at
// give-way points the seed picks the running thread is demoted below every other. How often
// that happens is the seed's too, from once in 8 points to once in 16,384: rare demotions give
// the orders where one thread runs far ahead (a release before bring-up took its lock), frequent
// ones the orders where threads alternate at every lock (a dump overtaken by deinit between two
// of its reads). A uniform pick at every point would almost never give the first kind.
constexpr int kDemoteOddsSteps = 12;  // odds 2^3 .. 2^14
// Give-way points a thread may pass without blocking before the others get their turn.
constexpr uint64_t kFairShare = 10000;

size_t HighestRunnable(const World& w) {
    size_t best = 0;
    for (size_t i = 1; i < w.runnable.size(); ++i) {
        if (w.runnable[i]->priority > w.runnable[best]->priority) best = i;
    }
    return best;
}

bool HasDeadline(const Thread* t) {
    return t->deadline >= 0 &&
           (t->wait == Wait::kMutex || t->wait == Wait::kCond || t->wait == Wait::kSleep);
}

enum class TimeStep { kPassed, kNoDeadline, kTooFar };

// Moves time to the earliest deadline and wakes every thread whose deadline has come, in the
// order their waits began. A long jump is too far only while some thread waits for another
// without a deadline (a join, a lock, a plain condition wait): a thread that just sleeps long
// is no hang.
TimeStep LetTimePass(World& w) {
    int64_t earliest = -1;
    for (Thread* t : w.threads) {
        if (HasDeadline(t) && (earliest < 0 || t->deadline < earliest)) earliest = t->deadline;
    }
    if (earliest < 0) return TimeStep::kNoDeadline;
    if (earliest - w.now_ns > w.options.hang_after_ms * 1000000) {
        for (Thread* t : w.threads) {
            const bool waits_for_another =
                    t->wait == Wait::kJoin ||
                    ((t->wait == Wait::kMutex || t->wait == Wait::kCond) && t->deadline < 0);
            if (waits_for_another) return TimeStep::kTooFar;
        }
    }
    if (earliest > w.now_ns) w.now_ns = earliest;
    std::vector<Thread*> due;
    for (Thread* t : w.threads) {
        if (HasDeadline(t) && t->deadline <= w.now_ns) due.push_back(t);
    }
    std::sort(due.begin(), due.end(), [](const Thread* a, const Thread* b) {
        return a->deadline != b->deadline ? a->deadline < b->deadline : a->wait_seq < b->wait_seq;
    });
    for (Thread* t : due) {
        t->timed_out = true;
        Wake(w, t);
    }
    return TimeStep::kPassed;
}

// The next thread to hold the baton; null when the world must idle until a thread comes back
// from outside.
Thread* PickNext(World& w) {
    for (;;) {
        if (!w.runnable.empty()) {
            const size_t i = w.options.seeded ? HighestRunnable(w) : 0;
            Thread* next = w.runnable[i];
            w.runnable.erase(w.runnable.begin() + static_cast<std::ptrdiff_t>(i));
            return next;
        }
        if (!w.returned.empty()) {
            for (Thread* t : w.returned) {
                t->wait = Wait::kRunnable;
                w.runnable.push_back(t);
            }
            w.returned.clear();
            continue;
        }
        const TimeStep step = LetTimePass(w);
        if (step == TimeStep::kPassed) continue;
        // A thread blocked outside the world may still come back and end the wait: the world
        // idles for it instead of calling the wait a hang.
        for (Thread* t : w.threads) {
            if (t->wait == Wait::kOutside) return nullptr;
        }
        if (step == TimeStep::kTooFar) {
            Hang(w, "the next deadline is further than the hang limit and nothing else can run");
        }
        Hang(w, "every thread waits and none has a deadline");
    }
}

void SwitchTo(World& w, Thread* self, Thread* next, bool wait_for_baton) {
    w.current = next;
    if (next) {
        next->wait = Wait::kRunning;
        next->points_since_switch = 0;
    }
    if (next == self) return;
    if (next) {
        ++w.switches;
        sem_post(&next->baton);
    }
    if (!wait_for_baton) return;
    Real().mutex_unlock(&w.lock);
    while (sem_wait(&self->baton) != 0) {
    }
    Real().mutex_lock(&w.lock);
}

const char* WaitText(Wait wait) {
    switch (wait) {
        case Wait::kRunning:
            return "runs";
        case Wait::kRunnable:
            return "can run";
        case Wait::kMutex:
            return "waits for a mutex";
        case Wait::kCond:
            return "waits on a condition";
        case Wait::kSleep:
            return "sleeps";
        case Wait::kJoin:
            return "joins a thread";
        case Wait::kOutside:
            return "blocks outside the world";
        case Wait::kReturned:
            return "came back from outside";
        case Wait::kFinished:
            return "has ended";
    }
    return "?";
}

// The code a call came from: its function and offset (or its library and offset). Without the
// offsets, which differ between builds and architectures, for notes a run's output keeps.
std::string Site(const void* site, bool offsets = true) {
    if (!site) return std::string();
    Dl_info info;
    char text[512];
    if (!offsets && dladdr(site, &info)) {
        const char* base = info.dli_fname ? strrchr(info.dli_fname, '/') : nullptr;
        snprintf(text, sizeof(text), " from %s",
                 info.dli_sname ? info.dli_sname
                                : (base ? base + 1 : (info.dli_fname ? info.dli_fname : "?")));
        return text;
    }
    if (dladdr(site, &info) && info.dli_sname) {
        snprintf(text, sizeof(text), " from %s+0x%lx", info.dli_sname,
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(site) -
                                            reinterpret_cast<uintptr_t>(info.dli_saddr)));
    } else if (dladdr(site, &info) && info.dli_fname) {
        const char* base = strrchr(info.dli_fname, '/');
        snprintf(text, sizeof(text), " from %s+0x%lx", base ? base + 1 : info.dli_fname,
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(site) -
                                            reinterpret_cast<uintptr_t>(info.dli_fbase)));
    } else {
        snprintf(text, sizeof(text), " from %p", site);
    }
    return text;
}

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// What the process printed so far reaches its reader before the process ends, unless another
// thread holds the stream (it may be the one stuck writing to it).
void FlushStreams() {
    for (FILE* f : {stdout, stderr}) {
        if (ftrylockfile(f) == 0) {
            fflush_unlocked(f);
            funlockfile(f);
        }
    }
}

}  // namespace

World& TheWorld() {
    static World* world = new World();  // never destroyed: threads may use it during exit
    return *world;
}

Thread* Self() {
    return t_self;
}

void SetSelf(Thread* thread) {
    t_self = thread;
}

void Wake(World& w, Thread* thread) {
    thread->wait = Wait::kRunnable;
    thread->object = nullptr;
    thread->deadline = -1;
    w.runnable.push_back(thread);
}

void Block(World& w, Thread* self) {
    self->wait_seq = ++w.seq;
    self->timed_out = false;
    SwitchTo(w, self, PickNext(w), true);
}

void PlanChangePoints(World& w) {
    w.demote_odds = 8ull << (Random(w) % kDemoteOddsSteps);
}

uint64_t NewPriority(World& w) {
    return (1ull << 62) + (Random(w) >> 2);
}

void MaybeYield(World& w, Thread* self) {
    if (!w.options.seeded) {
        // A thread that never blocks (a test's polling loop) would keep the others from running,
        // and time from passing, for ever: after a fair share of give-way points it gives way as
        // a yield does.
        if (++self->points_since_switch < kFairShare) return;
        self->points_since_switch = 0;
        YieldNow(w, self);
        return;
    }
    ++w.points;
    if (Random(w) % w.demote_odds == 0) self->priority = --w.lowest_priority;
    if (w.runnable.empty()) return;
    const size_t pick = HighestRunnable(w);
    if (w.runnable[pick]->priority <= self->priority) return;
    Thread* next = w.runnable[pick];
    w.runnable.erase(w.runnable.begin() + static_cast<std::ptrdiff_t>(pick));
    self->wait = Wait::kRunnable;
    w.runnable.push_back(self);
    SwitchTo(w, self, next, true);
}

void YieldNow(World& w, Thread* self) {
    if (!w.runnable.empty() || !w.returned.empty()) {
        self->wait = Wait::kRunnable;
        w.runnable.push_back(self);
        SwitchTo(w, self, PickNext(w), true);
        return;
    }
    // Nothing else can run now: a thread that gives way waits for the next thing to happen.
    int64_t earliest = -1;
    for (Thread* t : w.threads) {
        if (HasDeadline(t) && (earliest < 0 || t->deadline < earliest)) earliest = t->deadline;
    }
    if (earliest < 0) return;
    self->wait = Wait::kSleep;
    self->deadline = earliest;
    self->call = "sched_yield";
    Block(w, self);
}

void Finish(World& w, Thread* self) {
    self->wait = Wait::kFinished;
    self->call = "";
    for (Thread* t : w.threads) {
        if (t->wait == Wait::kJoin && t->object == self) Wake(w, t);
    }
    SwitchTo(w, self, PickNext(w), false);
}

void ComeBack(Thread* self) {
    World& w = TheWorld();
    Real().mutex_lock(&w.lock);
    if (!w.current) {
        self->wait = Wait::kRunning;
        w.current = self;
        Real().mutex_unlock(&w.lock);
        return;
    }
    self->wait = Wait::kReturned;
    w.returned.push_back(self);
    Real().mutex_unlock(&w.lock);
    while (sem_wait(&self->baton) != 0) {
    }
}

void LeaveBehind(World& w, Thread* stuck, const std::string& where) {
    std::string note = "simulated world: thread " + std::to_string(stuck->number) + " '" +
                       stuck->name + "' blocks outside the world (" + where + ", after " +
                       (stuck->call[0] ? stuck->call : "its start") + Site(stuck->site, false) +
                       "); the world goes on without it\n";
    WriteAll(2, note);
    stuck->wait = Wait::kOutside;
    stuck->outside_polls = 0;
    SwitchTo(w, stuck, PickNext(w), false);
}

bool StillDestroyed(const MutexInfo& info, const void* mutex) {
    return info.destroyed && memcmp(info.image, mutex, sizeof(info.image)) == 0;
}

bool StillDestroyed(const CondInfo& info, const void* cond) {
    return info.destroyed && memcmp(info.image, cond, sizeof(info.image)) == 0;
}

int64_t ClockNs(const World& w, clockid_t clock) {
    switch (clock) {
        case CLOCK_REALTIME:
        case CLOCK_REALTIME_COARSE:
        case CLOCK_TAI:
        case CLOCK_REALTIME_ALARM:
            return w.now_ns + w.realtime_offset;
        case CLOCK_MONOTONIC:
        case CLOCK_MONOTONIC_RAW:
        case CLOCK_MONOTONIC_COARSE:
        case CLOCK_BOOTTIME:
        case CLOCK_BOOTTIME_ALARM:
            return w.now_ns;
        default:
            return -1;  // a CPU-time clock: not the world's to simulate
    }
}

int64_t DeadlineOn(const World& w, clockid_t clock, const struct timespec* abs) {
    int64_t ns = static_cast<int64_t>(abs->tv_sec) * 1000000000 + abs->tv_nsec;
    if (ClockNs(w, clock) != w.now_ns) ns -= w.realtime_offset;
    return ns < 0 ? 0 : ns;
}

std::string DescribeLocked(const World& w) {
    std::string text;
    char line[256];
    for (const Thread* t : w.threads) {
        snprintf(line, sizeof(line), "thread %d '%s' %s", t->number, t->name.c_str(),
                 WaitText(t->wait));
        text += line;
        if (t->deadline >= 0 && HasDeadline(t)) {
            snprintf(line, sizeof(line), " until +%.3f s",
                     static_cast<double>(t->deadline - w.now_ns) / 1e9);
            text += line;
        }
        if (t->wait == Wait::kJoin && t->object) {
            text += " (thread " + std::to_string(static_cast<const Thread*>(t->object)->number) +
                    ")";
        }
        if (t->wait != Wait::kFinished && t->call[0]) {
            text += std::string(" in ") + t->call + Site(t->site);
        }
        text += "\n";
    }
    return text;
}

void Hang(World& w, const char* why) {
    char head[256];
    snprintf(head, sizeof(head), "simulated world: hang at %.3f s of simulated time: %s\n",
             static_cast<double>(w.now_ns) / 1e9, why);
    FlushStreams();
    WriteAll(2, head + DescribeLocked(w));
    _exit(kHangExitCode);
}

}  // namespace world
}  // namespace sim
