// The world's versions of the C library's waits: each is called by the definition in front of the
// C library with the caller's return address, and returns what the C library's call returns.
// `Self` null (a thread outside the world, or the real clock) is decided by the callers.
#ifndef SPK_SIM_WORLD_SYNC_H
#define SPK_SIM_WORLD_SYNC_H

#include <pthread.h>
#include <time.h>

#include "scheduler.h"

namespace sim {
namespace world {

// The calling thread's record, with World::lock held, when the call is the world's to run;
// null (lock not held) when it goes to the C library.
Thread* Enter(World& w, const char* call, const void* site);
void Leave(World& w);

int WorldMutexInit(pthread_mutex_t* m, const pthread_mutexattr_t* attr);
int WorldMutexDestroy(World& w, Thread* self, pthread_mutex_t* m);
// deadline: simulated monotonic ns, or -1 for none. try_only: trylock.
int WorldMutexLock(World& w, Thread* self, pthread_mutex_t* m, int64_t deadline, bool try_only,
                   const char* call);
int WorldMutexUnlock(World& w, Thread* self, pthread_mutex_t* m);

int WorldCondInit(pthread_cond_t* c, const pthread_condattr_t* attr);
int WorldCondDestroy(World& w, Thread* self, pthread_cond_t* c);
// abs: an absolute time on `clock`, or null for no deadline; clock -1: the condition's own.
int WorldCondWait(World& w, Thread* self, pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock,
                  const struct timespec* abs, const char* call);
int WorldCondWake(World& w, Thread* self, pthread_cond_t* c, bool all, const char* call);

int WorldCreate(World& w, Thread* self, pthread_t* out, const pthread_attr_t* attr,
                void* (*fn)(void*), void* arg);
int WorldJoin(World& w, Thread* self, pthread_t thread, void** result);
int WorldDetach(World& w, Thread* self, pthread_t thread);
void WorldSetName(pthread_t thread, const char* name);
// The calling thread leaves the world for good (pthread_exit).
void WorldThreadExit(World& w, Thread* self);

// Sleeps until a simulated monotonic deadline.
void WorldSleepUntil(World& w, Thread* self, int64_t deadline);

}  // namespace world
}  // namespace sim

#endif  // SPK_SIM_WORLD_SYNC_H
