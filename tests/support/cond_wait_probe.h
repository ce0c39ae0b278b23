// Tells a test whether a thread waits on one condition variable, without reading the C library's
// private layout of pthread_cond_t (which changed in a glibc security update and differs between
// architectures). The test executables are linked with pthread_cond_init and the pthread_cond_*wait
// calls wrapped (see tests/CMakeLists.txt): each wait on the watched condition is counted from
// the caller's last step before the real wait until the real wait returns. Both steps run with
// the wait's mutex held, so a reader that holds the same mutex and sees a waiter knows the waiter
// is inside the real wait, queued, its mutex released: a signal sent now reaches it.
#pragma once

#include <pthread.h>
#include <time.h>

namespace spk {

// Starts watching cond (forgetting what was seen of an earlier one). Call it before the code under
// test initializes the condition, so that its clock is seen too.
void WatchCondition(const pthread_cond_t* cond);

struct CondWaitState {
    int waiters = 0;  // threads inside a wait on the watched condition
    // The latest of those waits that had a deadline: its absolute time and the clock it is on.
    bool timed = false;
    struct timespec deadline = {};
    clockid_t clock = CLOCK_REALTIME;
};

// What the wraps have seen of the watched condition. Read it with the wait's mutex held (see
// above); the count is exact then.
CondWaitState WatchedConditionState();

}  // namespace spk
