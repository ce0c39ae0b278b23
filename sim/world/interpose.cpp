// The calls the world stands in front of. Each goes to the world when the simulated clock runs
// and the caller is one of its threads, and to the C library otherwise (the real clock, a thread
// outside the world such as the watchdog, a thread past its end).
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "real_calls.h"
#include "sync.h"

using sim::world::Enter;
using sim::world::Real;
using sim::world::TheWorld;
using sim::world::Thread;
using sim::world::World;

namespace {

// A macro, not a function, so that it expands inside the interposed call and gives the address of
// that call's caller, which the world prints in its reports.
#define SITE __builtin_return_address(0)

int64_t ToNs(const struct timespec* ts) {
    return static_cast<int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec;
}

// ns must not be negative, or tv_nsec would be negative too. 1,500,000,000 ns becomes 1 s and
// 500,000,000 ns.
void FromNs(int64_t ns, struct timespec* ts) {
    ts->tv_sec = static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
}

// A relative sleep of ns on the world's clock; false when the call is not the world's.
bool SleepFor(int64_t ns, const char* call, const void* site) {
    World& w = TheWorld();
    Thread* self = Enter(w, call, site);
    if (!self) return false;
    // The deadline counts from the world's time as it stands after Enter. A negative ns, from an
    // absolute deadline already past, becomes a sleep of zero length.
    sim::world::WorldSleepUntil(w, self, w.now_ns + (ns > 0 ? ns : 0));
    return true;
}

// Simulated ns on a clock, or -1 when the world does not simulate it (or is not running).
int64_t WorldClock(clockid_t clock) {
    // Unlike the calls that go through Enter, this does not ask who is calling: a thread outside
    // the world reads simulated time as well.
    World& w = TheWorld();
    if (!w.active) return -1;
    // The lock is taken through Real because a plain pthread_mutex_lock would come back to the
    // definition in this file.
    Real().mutex_lock(&w.lock);
    int64_t ns = sim::world::ClockNs(w, clock);
    Real().mutex_unlock(&w.lock);
    return ns;
}

}  // namespace

extern "C" {

int pthread_mutex_init(pthread_mutex_t* m, const pthread_mutexattr_t* attr) __THROW {
    return sim::world::WorldMutexInit(m, attr);
}

int pthread_mutex_destroy(pthread_mutex_t* m) __THROW {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_mutex_destroy", SITE);
    if (!self) return Real().mutex_destroy(m);
    return sim::world::WorldMutexDestroy(w, self, m);
}

int pthread_mutex_lock(pthread_mutex_t* m) __THROWNL {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_mutex_lock", SITE);
    if (!self) return Real().mutex_lock(m);
    // -1 means no deadline, and the flag tells a lock that may wait from a trylock.
    return sim::world::WorldMutexLock(w, self, m, -1, false, "pthread_mutex_lock");
}

int pthread_mutex_trylock(pthread_mutex_t* m) __THROWNL {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_mutex_trylock", SITE);
    if (!self) return Real().mutex_trylock(m);
    return sim::world::WorldMutexLock(w, self, m, -1, true, "pthread_mutex_trylock");
}

int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* abs) __THROWNL {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_mutex_timedlock", SITE);
    if (!self) return Real().mutex_timedlock(m, abs);
    // The caller's deadline is wall-clock time, while the world counts in now_ns. DeadlineOn takes
    // off the offset between them: with an offset of 1000 s, a deadline of 1005 s becomes 5 s. Its
    // result is never below 0, so it cannot be mistaken for the -1 of a plain lock.
    return sim::world::WorldMutexLock(w, self, m, sim::world::DeadlineOn(w, CLOCK_REALTIME, abs),
                                      false, "pthread_mutex_timedlock");
}

int pthread_mutex_unlock(pthread_mutex_t* m) __THROWNL {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_mutex_unlock", SITE);
    if (!self) return Real().mutex_unlock(m);
    return sim::world::WorldMutexUnlock(w, self, m);
}

int pthread_cond_init(pthread_cond_t* c, const pthread_condattr_t* attr) __THROW {
    return sim::world::WorldCondInit(c, attr);
}

int pthread_cond_destroy(pthread_cond_t* c) __THROW {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_cond_destroy", SITE);
    if (!self) return Real().cond_destroy(c);
    return sim::world::WorldCondDestroy(w, self, c);
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_cond_wait", SITE);
    if (!self) return Real().cond_wait(c, m);
    // This call names no clock, hence -1, and the null time means a wait without a deadline.
    return sim::world::WorldCondWait(w, self, c, m, static_cast<clockid_t>(-1), nullptr,
                                     "pthread_cond_wait");
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* abs) {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_cond_timedwait", SITE);
    if (!self) return Real().cond_timedwait(c, m, abs);
    // By POSIX the clock of this deadline belongs to the condition, set by its attributes, so -1
    // is passed rather than a clock chosen here. pthread_cond_clockwait passes its own.
    return sim::world::WorldCondWait(w, self, c, m, static_cast<clockid_t>(-1), abs,
                                     "pthread_cond_timedwait");
}

int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock,
                           const struct timespec* abs) {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_cond_clockwait", SITE);
    if (!self) return Real().cond_clockwait(c, m, clock, abs);
    return sim::world::WorldCondWait(w, self, c, m, clock, abs, "pthread_cond_clockwait");
}

int pthread_cond_signal(pthread_cond_t* c) __THROWNL {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_cond_signal", SITE);
    if (!self) return Real().cond_signal(c);
    // The flag is false to signal and true to broadcast.
    return sim::world::WorldCondWake(w, self, c, false, "pthread_cond_signal");
}

int pthread_cond_broadcast(pthread_cond_t* c) __THROWNL {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_cond_broadcast", SITE);
    if (!self) return Real().cond_broadcast(c);
    return sim::world::WorldCondWake(w, self, c, true, "pthread_cond_broadcast");
}

int pthread_create(pthread_t* out, const pthread_attr_t* attr, void* (*fn)(void*),
                   void* arg) __THROWNL {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_create", SITE);
    // A thread made from outside the world starts with its own fn, so the world is not told of it.
    if (!self) return Real().create(out, attr, fn, arg);
    return sim::world::WorldCreate(w, self, out, attr, fn, arg);
}

int pthread_join(pthread_t thread, void** result) {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_join", SITE);
    if (!self) return Real().join(thread, result);
    return sim::world::WorldJoin(w, self, thread, result);
}

int pthread_detach(pthread_t thread) __THROW {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_detach", SITE);
    if (!self) return Real().detach(thread);
    return sim::world::WorldDetach(w, self, thread);
}

void pthread_exit(void* result) {
    World& w = TheWorld();
    Thread* self = Enter(w, "pthread_exit", SITE);
    // The world must hear of the end first, because the C library's call does not return. That
    // call still follows for the world's threads, since the real thread has to end too.
    if (self) sim::world::WorldThreadExit(w, self);
    Real().exit(result);
}

int pthread_setname_np(pthread_t thread, const char* name) __THROW {
    // The world keeps its own copy of the name for its reports, and the caller gets the C
    // library's result.
    sim::world::WorldSetName(thread, name);
    return Real().setname(thread, name);
}

int nanosleep(const struct timespec* req, struct timespec* rem) {
    // The range is checked before ToNs reads the request. A null or out-of-range one goes to the
    // real call, which gives the error.
    if (req && req->tv_nsec >= 0 && req->tv_nsec < 1000000000 &&
        SleepFor(ToNs(req), "nanosleep", SITE)) {
        if (rem) FromNs(0, rem);
        return 0;
    }
    return Real().nanosleep(req, rem);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
    if (req && req->tv_nsec >= 0 && req->tv_nsec < 1000000000) {
        // Negative for a clock the world does not simulate, such as a CPU-time clock: the sleep is
        // then a real one.
        const int64_t now = WorldClock(clock);
        if (now >= 0) {
            // An absolute time becomes a distance on the same clock: at 5 s, a deadline of 7 s is
            // a sleep of 2 s, and one of 3 s gives -2 s, which SleepFor treats as none.
            const int64_t ns = (flags & TIMER_ABSTIME) ? ToNs(req) - now : ToNs(req);
            if (SleepFor(ns, "clock_nanosleep", SITE)) {
                // An absolute sleep has no remaining time to report, so rem is left alone.
                if (rem && !(flags & TIMER_ABSTIME)) FromNs(0, rem);
                return 0;
            }
        }
    }
    return Real().clock_nanosleep(clock, flags, req, rem);
}

int usleep(useconds_t us) {
    // Widened before multiplying: 5,000,000 us is 5,000,000,000 ns, more than 32 bits hold.
    if (SleepFor(static_cast<int64_t>(us) * 1000, "usleep", SITE)) return 0;
    return Real().usleep(us);
}

unsigned int sleep(unsigned int seconds) {
    if (SleepFor(static_cast<int64_t>(seconds) * 1000000000, "sleep", SITE)) return 0;
    return Real().sleep(seconds);
}

int sched_yield(void) __THROW {
    World& w = TheWorld();
    // A sanitizer's report may spin on sched_yield while the watchdog holds the world's lock:
    // a yield never waits for that lock.
    if (w.active && Real().mutex_trylock(&w.lock) != 0) return Real().sched_yield();
    // The trylock was only a probe, so the lock is given back before Enter.
    if (w.active) Real().mutex_unlock(&w.lock);
    Thread* self = Enter(w, "sched_yield", SITE);
    if (!self) return Real().sched_yield();
    // With no other thread to run, YieldNow sleeps until the earliest deadline, so a loop that
    // polls with sched_yield lets simulated time move on. It switches threads under the world's
    // lock and holds it again on return, so Leave must follow.
    sim::world::YieldNow(w, self);
    sim::world::Leave(w);
    return 0;
}

int clock_gettime(clockid_t clock, struct timespec* ts) __THROW {
    const int64_t ns = WorldClock(clock);
    if (ns < 0) return Real().clock_gettime(clock, ts);
    FromNs(ns, ts);
    return 0;
}

int gettimeofday(struct timeval* tv, void* tz) __THROW {
    const int64_t ns = WorldClock(CLOCK_REALTIME);
    if (ns < 0) return Real().gettimeofday(tv, tz);
    tv->tv_sec = static_cast<time_t>(ns / 1000000000);
    // The part below a second, cut down to whole microseconds: 1,999 ns gives 1. tz is not written
    // on the simulated clock.
    tv->tv_usec = static_cast<suseconds_t>((ns % 1000000000) / 1000);
    return 0;
}

time_t time(time_t* out) __THROW {
    const int64_t ns = WorldClock(CLOCK_REALTIME);
    if (ns < 0) return Real().time(out);
    const time_t now = static_cast<time_t>(ns / 1000000000);
    // out may be null, since the time is also the return value.
    if (out) *out = now;
    return now;
}

int spk_world_process_id(void) {
    return sim::world::ProcessId();
}

// The trace library's CurrentTid reaches this through a weak declaration, so a changed name here
// would not fail its link but send it to the kernel's ids.
int spk_world_thread_id(void) {
    return sim::world::ThreadId();
}

}  // extern "C"
