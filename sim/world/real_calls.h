// The C library's own versions of the calls the world defines in front of it. The world's own
// waits and locks go through these, never through the world's definitions.
#ifndef SPK_SIM_WORLD_REAL_CALLS_H
#define SPK_SIM_WORLD_REAL_CALLS_H

#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace sim {
namespace world {

struct RealCalls {
    int (*mutex_init)(pthread_mutex_t*, const pthread_mutexattr_t*);
    int (*mutex_destroy)(pthread_mutex_t*);
    int (*mutex_lock)(pthread_mutex_t*);
    int (*mutex_trylock)(pthread_mutex_t*);
    int (*mutex_timedlock)(pthread_mutex_t*, const struct timespec*);
    int (*mutex_unlock)(pthread_mutex_t*);
    int (*cond_init)(pthread_cond_t*, const pthread_condattr_t*);
    int (*cond_destroy)(pthread_cond_t*);
    int (*cond_wait)(pthread_cond_t*, pthread_mutex_t*);
    int (*cond_timedwait)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    int (*cond_clockwait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
    int (*cond_signal)(pthread_cond_t*);
    int (*cond_broadcast)(pthread_cond_t*);
    int (*create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    int (*join)(pthread_t, void**);
    int (*detach)(pthread_t);
    void (*exit)(void*) __attribute__((noreturn));
    int (*setname)(pthread_t, const char*);
    int (*nanosleep)(const struct timespec*, struct timespec*);
    int (*clock_nanosleep)(clockid_t, int, const struct timespec*, struct timespec*);
    int (*usleep)(useconds_t);
    unsigned int (*sleep)(unsigned int);
    int (*sched_yield)(void);
    int (*clock_gettime)(clockid_t, struct timespec*);
    int (*gettimeofday)(struct timeval*, void*);
    time_t (*time)(time_t*);
};

// Looked up on first use; safe to call from any thread at any time (the lookups are idempotent).
const RealCalls& Real();

}  // namespace world
}  // namespace sim

#endif  // SPK_SIM_WORLD_REAL_CALLS_H
