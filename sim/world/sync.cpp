/*
 * Runs the mutex, condition, thread and sleep calls of the world's threads, so that a wait gives
 * up the baton instead of blocking in the C library. Calls that take a Thread* expect the lock as
 * Enter left it and release it themselves before they return; the two inits and WorldSetName come
 * without Enter and lock for themselves. The real mutex is still locked and unlocked alongside its
 * MutexInfo, which keeps out threads outside the world too. Conditions are simulated entirely: a
 * waiter is found by its wait and object fields. A thread's record passes from WorldCreate through
 * Trampoline to WorldJoin, which frees it.
 */
#include "sync.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "real_calls.h"

namespace sim {
namespace world {
namespace {

// Wakes every thread that waits for the mutex, in the order their waits began: they try again
// when they run, and the first to run takes it.
void WakeMutexWaiters(World& w, const void* m) {
    std::vector<Thread*> waiters;
    for (Thread* t : w.threads) {
        if (t->wait == Wait::kMutex && t->object == m) waiters.push_back(t);
    }
    // w.threads is not ordered by wait, so the list is sorted: waits numbered 7, 3 and 5 are woken
    // as 3, 5, 7.
    std::sort(waiters.begin(), waiters.end(),
              [](const Thread* a, const Thread* b) { return a->wait_seq < b->wait_seq; });
    for (Thread* t : waiters) Wake(w, t);
}

// A mutex not seen before, such as one set up by a static initializer, gets a default entry here:
// normal type, no owner, depth 0. The reference outlives later insertions into the map, but what
// it says may change whenever the lock is released.
MutexInfo& MutexOf(World& w, pthread_mutex_t* m, const char* call) {
    MutexInfo& info = w.mutexes[m];
    if (StillDestroyed(info, m)) {
        Leave(w);
        std::string format = std::string(call) + " called on a destroyed mutex (%p)";
        AndroidAbort(format.c_str(), m);
    }
    // The memory holds a mutex again (cleared, or a new object at the same place).
    if (info.destroyed) info = MutexInfo();
    return info;
}

CondInfo& CondOf(World& w, pthread_cond_t* c, const char* call) {
    CondInfo& info = w.conds[c];
    if (StillDestroyed(info, c)) {
        Leave(w);
        std::string format = std::string(call) + " called on a destroyed condition variable (%p)";
        AndroidAbort(format.c_str(), c);
    }
    // This also puts the clock back to CLOCK_REALTIME, the default for a condition made without
    // attributes.
    if (info.destroyed) info = CondInfo();
    return info;
}

// Takes the mutex for self, waiting in the world while another world thread holds it. With the
// world's lock held; returns with it held.
int Acquire(World& w, Thread* self, pthread_mutex_t* m, int64_t deadline, bool try_only,
            const char* call) {
    // Being woken does not hand over the mutex: another thread may have taken it first, so each
    // pass tries from the start.
    for (;;) {
        // Only a try, because blocking here would keep both the baton and the world's lock from
        // the thread that has to unlock.
        int ret = Real().mutex_trylock(m);
        MutexInfo& info = MutexOf(w, m, call);
        if (ret == 0) {
            info.owner = self;
            // A recursive mutex its owner locks again also succeeds in the try, so the depth goes
            // from 1 to 2 here.
            ++info.count;
            return 0;
        }
        if (ret != EBUSY) return ret;
        if (info.owner == self) {
            if (try_only) return EBUSY;
            if (info.type == PTHREAD_MUTEX_ERRORCHECK) return EDEADLK;
            Hang(w, "a thread locks a mutex it already holds");
        }
        if (try_only) return EBUSY;
        if (!info.owner) {
            // Held by a thread outside the world, which needs no baton to let it go.
            Real().mutex_unlock(&w.lock);
            ret = Real().mutex_lock(m);
            Real().mutex_lock(&w.lock);
            if (ret != 0) return ret;
            // Looked up afresh, since other threads could change the entry while the lock was
            // free.
            MutexInfo& held = MutexOf(w, m, call);
            held.owner = self;
            ++held.count;
            return 0;
        }
        // These fields must be set before Block: WakeMutexWaiters finds the thread by its wait and
        // object.
        self->wait = Wait::kMutex;
        self->object = m;
        self->deadline = deadline;
        Block(w, self);
        if (self->timed_out) return ETIMEDOUT;
    }
}

// Lets the mutex go entirely (a condition wait), keeping its depth for the re-acquire.
int ReleaseAll(World& w, pthread_mutex_t* m, MutexInfo& info) {
    int depth = info.count;
    info.owner = nullptr;
    info.count = 0;
    // A recursive mutex needs one real unlock per level: at depth 3, another thread's try fails
    // until the third.
    for (int i = 0; i < depth; ++i) Real().mutex_unlock(m);
    WakeMutexWaiters(w, m);
    return depth;
}

// What a new thread needs to start, on the heap because it must outlive WorldCreate's frame.
// Trampoline frees it, or WorldCreate does when no thread was made.
struct StartArgs {
    Thread* thread;
    void* (*fn)(void*);
    void* arg;
};

void* Trampoline(void* p) {
    StartArgs args = *static_cast<StartArgs*>(p);
    delete static_cast<StartArgs*>(p);
    World& w = TheWorld();
    Thread* self = args.thread;
    SetSelf(self);
    Real().mutex_lock(&w.lock);
    // Written under the lock because the watchdog reads it there; it skips a thread whose id is
    // still 0.
    self->os_tid = static_cast<int>(syscall(SYS_gettid));
    Real().mutex_unlock(&w.lock);
    // The caller's function must not start before the scheduler hands over the baton. A signal can
    // interrupt sem_wait, hence the loop.
    while (sem_wait(&self->baton) != 0) {
    }
    void* result = args.fn(args.arg);
    // Enter brings back a thread that the world left behind while it was blocked outside.
    if (Enter(w, "the thread's end", nullptr)) {
        Finish(w, self);
        // What the thread still runs on its way out (its thread_local destructors) is not the
        // world's, and its record goes once it is joined.
        SetSelf(nullptr);
        Leave(w);
    }
    return result;
}

// Detached threads are passed over: the C library may give their handle to a newer thread once
// they end.
Thread* FindThread(World& w, pthread_t handle) {
    for (Thread* t : w.threads) {
        if (pthread_equal(t->handle, handle) && !t->detached) return t;
    }
    return nullptr;
}

bool IsGone(const World& w, pthread_t handle) {
    for (pthread_t g : w.gone) {
        if (pthread_equal(g, handle)) return true;
    }
    return false;
}

// Without this, a new thread with a reused handle would be taken for the joined one as soon as it
// is detached and FindThread stops matching it.
void ForgetGone(World& w, pthread_t handle) {
    for (size_t i = 0; i < w.gone.size(); ++i) {
        if (pthread_equal(w.gone[i], handle)) {
            w.gone.erase(w.gone.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// A joined thread leaves the world's records: a long run of threads (10,000 init and deinit
// cycles) costs no more than a short one.
void Forget(World& w, Thread* t) {
    for (size_t i = 0; i < w.threads.size(); ++i) {
        if (w.threads[i] == t) {
            w.threads.erase(w.threads.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    w.gone.push_back(t->handle);
    sem_destroy(&t->baton);
    delete t;
}

}  // namespace

Thread* Enter(World& w, const char* call, const void* site) {
    if (!w.active) return nullptr;
    Thread* self = Self();
    if (!self) return nullptr;
    Real().mutex_lock(&w.lock);
    // The first look at active was without the lock, so it is repeated here. A finished thread's
    // calls go to the C library.
    if (!w.active || self->wait == Wait::kFinished) {
        Real().mutex_unlock(&w.lock);
        return nullptr;
    }
    if (self->wait == Wait::kOutside) {
        // ComeBack must be called without the lock, and returns once the thread is admitted again.
        Real().mutex_unlock(&w.lock);
        ComeBack(self);
        Real().mutex_lock(&w.lock);
    }
    self->call = call;
    self->site = site;
    return self;
}

// Releases the lock only; who holds the baton does not change.
void Leave(World& w) {
    Real().mutex_unlock(&w.lock);
}

int WorldMutexInit(pthread_mutex_t* m, const pthread_mutexattr_t* attr) {
    int ret = Real().mutex_init(m, attr);
    World& w = TheWorld();
    if (!w.active || ret != 0) return ret;
    int type = PTHREAD_MUTEX_NORMAL;
    if (attr) pthread_mutexattr_gettype(attr, &type);
    Real().mutex_lock(&w.lock);
    MutexInfo& info = w.mutexes[m];
    // Replaces whatever an earlier mutex at this address left behind, its destroyed mark included.
    info = MutexInfo();
    info.type = type;
    Real().mutex_unlock(&w.lock);
    return ret;
}

int WorldMutexDestroy(World& w, Thread* self, pthread_mutex_t* m) {
    (void)self;
    MutexInfo& info = MutexOf(w, m, "pthread_mutex_destroy");
    if (info.owner) {
        Leave(w);
        AndroidAbort("pthread_mutex_destroy called on a locked mutex (%p)", m);
    }
    int ret = Real().mutex_destroy(m);
    info = MutexInfo();
    info.destroyed = true;
    // Copied after the real destroy, since StillDestroyed compares against the bytes that call
    // leaves.
    memcpy(info.image, m, sizeof(info.image));
    Leave(w);
    return ret;
}

int WorldMutexLock(World& w, Thread* self, pthread_mutex_t* m, int64_t deadline, bool try_only,
                   const char* call) {
    // Checks for a destroyed mutex before giving way. The result is dropped because Acquire looks
    // the entry up again after others may have run.
    MutexOf(w, m, call);
    MaybeYield(w, self);
    int ret = Acquire(w, self, m, deadline, try_only, call);
    Leave(w);
    return ret;
}

int WorldMutexUnlock(World& w, Thread* self, pthread_mutex_t* m) {
    MutexInfo& info = MutexOf(w, m, "pthread_mutex_unlock");
    if (info.owner != self) {
        Leave(w);
        AndroidAbort("pthread_mutex_unlock called from a thread that does not own the mutex (%p)",
                     m);
    }
    // The real mutex goes first, so that a woken waiter's try can succeed.
    int ret = Real().mutex_unlock(m);
    // An inner unlock of a recursive mutex, from 2 to 1, keeps the owner and wakes nobody.
    if (--info.count <= 0) {
        info.count = 0;
        info.owner = nullptr;
        WakeMutexWaiters(w, m);
    }
    MaybeYield(w, self);
    Leave(w);
    return ret;
}

int WorldCondInit(pthread_cond_t* c, const pthread_condattr_t* attr) {
    int ret = Real().cond_init(c, attr);
    World& w = TheWorld();
    if (!w.active || ret != 0) return ret;
    clockid_t clock = CLOCK_REALTIME;
    if (attr) pthread_condattr_getclock(attr, &clock);
    Real().mutex_lock(&w.lock);
    CondInfo& info = w.conds[c];
    info = CondInfo();
    // Kept for WorldCondWait, which measures deadlines on it when the caller names no clock.
    info.clock = clock;
    Real().mutex_unlock(&w.lock);
    return ret;
}

int WorldCondDestroy(World& w, Thread* self, pthread_cond_t* c) {
    (void)self;
    CondInfo& info = CondOf(w, c, "pthread_cond_destroy");
    int ret = Real().cond_destroy(c);
    info = CondInfo();
    info.destroyed = true;
    memcpy(info.image, c, sizeof(info.image));
    Leave(w);
    return ret;
}

int WorldCondWait(World& w, Thread* self, pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock,
                  const struct timespec* abs, const char* call) {
    CondInfo& cond = CondOf(w, c, call);
    const clockid_t on = clock == static_cast<clockid_t>(-1) ? cond.clock : clock;
    MutexInfo& mutex = MutexOf(w, m, call);
    if (mutex.owner != self) {
        Leave(w);
        return EPERM;
    }
    // The world's lock stays held from here until Block, so no WorldCondWake can fall between
    // letting the mutex go and starting to wait.
    const int depth = ReleaseAll(w, m, mutex);
    self->wait = Wait::kCond;
    self->object = c;
    self->deadline = abs ? DeadlineOn(w, on, abs) : -1;
    Block(w, self);
    // Saved now, because Acquire may block and use the same field for its own wait.
    const bool timed_out = self->timed_out;
    // Without a deadline, since a timed-out wait must also return holding the mutex.
    int ret = Acquire(w, self, m, -1, false, call);
    if (ret == 0) w.mutexes[m].count = depth;
    Leave(w);
    if (ret != 0) return ret;
    return timed_out ? ETIMEDOUT : 0;
}

int WorldCondWake(World& w, Thread* self, pthread_cond_t* c, bool all, const char* call) {
    CondOf(w, c, call);
    std::vector<Thread*> waiters;
    for (Thread* t : w.threads) {
        if (t->wait == Wait::kCond && t->object == c) waiters.push_back(t);
    }
    std::sort(waiters.begin(), waiters.end(),
              [](const Thread* a, const Thread* b) { return a->wait_seq < b->wait_seq; });
    // A signal stops after the longest waiter, a broadcast goes through them all. With no waiters
    // nothing is remembered for a later wait.
    for (Thread* t : waiters) {
        Wake(w, t);
        if (!all) break;
    }
    MaybeYield(w, self);
    Leave(w);
    return 0;
}

int WorldCreate(World& w, Thread* self, pthread_t* out, const pthread_attr_t* attr,
                void* (*fn)(void*), void* arg) {
    Thread* t = new Thread();
    t->number = ++w.threads_made;
    t->name = "thread " + std::to_string(t->number);
    t->priority = NewPriority(w);
    sem_init(&t->baton, 0, 0);
    StartArgs* args = new StartArgs{t, fn, arg};
    // Nothing else in the world runs meanwhile: this thread keeps the baton.
    Real().mutex_unlock(&w.lock);
    int ret = Real().create(out, attr, Trampoline, args);
    Real().mutex_lock(&w.lock);
    // Trampoline never ran, so its arguments and the record are freed here. The number stays used:
    // if thread 5 fails, the next is 6.
    if (ret != 0) {
        delete args;
        sem_destroy(&t->baton);
        delete t;
        Leave(w);
        return ret;
    }
    t->handle = *out;
    ForgetGone(w, t->handle);
    t->wait = Wait::kRunnable;
    // The record joins the lists only now, with its handle known, so a failed creation leaves
    // nothing to undo in them.
    w.threads.push_back(t);
    w.runnable.push_back(t);
    MaybeYield(w, self);
    Leave(w);
    return 0;
}

int WorldJoin(World& w, Thread* self, pthread_t thread, void** result) {
    Thread* target = FindThread(w, thread);
    if (!target) {
        if (IsGone(w, thread)) {
            Leave(w);
            AndroidAbort("invalid pthread_t %p passed to pthread_join",
                         reinterpret_cast<const void*>(thread));
        }
        // Not a thread of the world.
        Leave(w);
        return Real().join(thread, result);
    }
    if (target == self) {
        Leave(w);
        return EDEADLK;
    }
    // A target that has already finished needs no wait in the world.
    if (target->wait != Wait::kFinished) {
        self->wait = Wait::kJoin;
        self->object = target;
        self->deadline = -1;
        Block(w, self);
    }
    // The thread has left the world's code; the C library's join waits for it to leave its own,
    // after which nothing of it reads its record.
    Real().mutex_unlock(&w.lock);
    int ret = Real().join(thread, result);
    Real().mutex_lock(&w.lock);
    // Frees the target's record, so nothing may use it after this.
    Forget(w, target);
    Leave(w);
    return ret;
}

int WorldDetach(World& w, Thread* self, pthread_t thread) {
    (void)self;
    Thread* target = FindThread(w, thread);
    if (!target && IsGone(w, thread)) {
        Leave(w);
        AndroidAbort("invalid pthread_t %p passed to pthread_detach",
                     reinterpret_cast<const void*>(thread));
    }
    // From now on FindThread passes it over, and a later join goes to the C library.
    if (target) target->detached = true;
    Leave(w);
    return Real().detach(thread);
}

void WorldSetName(pthread_t thread, const char* name) {
    World& w = TheWorld();
    if (!w.active || !name) return;
    Real().mutex_lock(&w.lock);
    Thread* t = FindThread(w, thread);
    // FindThread does not return detached threads, so one that names itself is found through Self.
    if (!t && Self() && pthread_equal(thread, pthread_self())) t = Self();
    if (t) t->name = name;
    Real().mutex_unlock(&w.lock);
}

void WorldThreadExit(World& w, Thread* self) {
    if (self->wait != Wait::kFinished) Finish(w, self);
    // Calls made while the thread winds down, such as from destructors, then go to the C library.
    SetSelf(nullptr);
    Leave(w);
}

void WorldSleepUntil(World& w, Thread* self, int64_t deadline) {
    // A deadline equal to the present counts as reached: at 1000, a sleep until 1000 only yields,
    // while one until 1001 blocks.
    if (deadline <= w.now_ns) {
        YieldNow(w, self);
    } else {
        self->wait = Wait::kSleep;
        self->object = nullptr;
        self->deadline = deadline;
        Block(w, self);
    }
    Leave(w);
}

}  // namespace world
}  // namespace sim
