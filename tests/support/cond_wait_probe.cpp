/*
 * Counts the threads blocked on one chosen condition variable by standing between the callers and
 * the pthread calls. WatchCondition picks the condition; a wrapped wait then runs Enter, the real
 * function and Leave, and WatchedConditionState copies out the record. A wait on another condition
 * goes through uncounted. The watched address, its clock and the record are shared under one lock,
 * which is taken for short steps only.
 */
#include "support/cond_wait_probe.h"

namespace {

// Guards everything below; never held across a real wait.
pthread_mutex_t g_probe_lock = PTHREAD_MUTEX_INITIALIZER;
// Only compared by address, never dereferenced; null means that nothing is watched.
const pthread_cond_t* g_watched = nullptr;
// The clock of the watched condition, from the attribute it was initialized with.
clockid_t g_clock = CLOCK_REALTIME;
spk::CondWaitState g_state;

class ProbeLock {
  public:
    ProbeLock() { pthread_mutex_lock(&g_probe_lock); }
    ~ProbeLock() { pthread_mutex_unlock(&g_probe_lock); }
    ProbeLock(const ProbeLock&) = delete;
    ProbeLock& operator=(const ProbeLock&) = delete;
};

// Counts the caller as a waiter when cond is the watched one; the result says whether it did.
bool Enter(const pthread_cond_t* cond, const struct timespec* deadline, clockid_t clock) {
    ProbeLock lock;
    if (cond == nullptr || cond != g_watched) return false;
    ++g_state.waiters;
    if (deadline != nullptr) {
        g_state.timed = true;
        g_state.deadline = *deadline;
        g_state.clock = clock;
    }
    return true;
}

// Takes Enter's own result, so that a wait that was not counted is not taken off the count.
void Leave(bool counted) {
    if (!counted) return;
    ProbeLock lock;
    --g_state.waiters;
}

}  // namespace

extern "C" {
int __real_pthread_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attr);
int __real_pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex);
int __real_pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                  const struct timespec* deadline);
int __real_pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                  const struct timespec* deadline);

int __wrap_pthread_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attr) {
    clockid_t clock = CLOCK_REALTIME;
    if (attr != nullptr && pthread_condattr_getclock(attr, &clock) != 0) clock = CLOCK_REALTIME;
    {
        ProbeLock lock;
        // Initializing the watched condition again starts a new record, with no waiters and no
        // remembered deadline.
        if (cond != nullptr && cond == g_watched) {
            g_clock = clock;
            g_state = spk::CondWaitState();
        }
    }
    return __real_pthread_cond_init(cond, attr);
}

int __wrap_pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    bool counted = Enter(cond, nullptr, CLOCK_REALTIME);
    int ret = __real_pthread_cond_wait(cond, mutex);
    Leave(counted);
    return ret;
}

int __wrap_pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                  const struct timespec* deadline) {
    // The caller passes no clock here: the deadline is on the clock the condition was initialized
    // with, so the recorded one is used. The lock is dropped before Enter, which takes it itself;
    // this mutex is not recursive.
    clockid_t clock;
    {
        ProbeLock lock;
        clock = g_clock;
    }
    bool counted = Enter(cond, deadline, clock);
    int ret = __real_pthread_cond_timedwait(cond, mutex, deadline);
    Leave(counted);
    return ret;
}

int __wrap_pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                  const struct timespec* deadline) {
    // Here the caller names the clock, and it applies whatever clock the condition was initialized
    // with.
    bool counted = Enter(cond, deadline, clock);
    int ret = __real_pthread_cond_clockwait(cond, mutex, clock, deadline);
    Leave(counted);
    return ret;
}
}

namespace spk {

void WatchCondition(const pthread_cond_t* cond) {
    ProbeLock lock;
    g_watched = cond;
    // The default clock, which holds until the wrapped init sees this condition with another one.
    g_clock = CLOCK_REALTIME;
    g_state = CondWaitState();
}

CondWaitState WatchedConditionState() {
    ProbeLock lock;
    return g_state;
}

}  // namespace spk
