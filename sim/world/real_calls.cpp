#include "real_calls.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

namespace sim {
namespace world {
namespace {

RealCalls g_real;
std::atomic<bool> g_loaded{false};

// The definition the world stands in front of: a sanitizer's interception of the call when the
// program has one (AddressSanitizer's thread creation must see every thread start), else the
// next definition after the program's, normally the C library's. On x86-64 glibc keeps an older
// pthread_cond_* beside the current one, and a lookup without a version can find the old one:
// the condition calls are asked for by the current version first.
void* Next(const char* name, const char* version = nullptr) {
    char intercepted[96];
    snprintf(intercepted, sizeof(intercepted), "__interceptor_%s", name);
    void* found = dlsym(RTLD_DEFAULT, intercepted);
    if (!found && version) found = dlvsym(RTLD_NEXT, name, version);
    if (!found) found = dlsym(RTLD_NEXT, name);
    if (!found) {
        // Nothing can work without the C library's own call: say which one and stop.
        static const char kText[] = "sim/world: the C library's call is not found: ";
        (void)!write(2, kText, sizeof(kText) - 1);
        size_t n = 0;
        while (name[n]) ++n;
        (void)!write(2, name, n);
        (void)!write(2, "\n", 1);
        _exit(127);
    }
    return found;
}

template <typename F>
void Load(F* slot, const char* name, const char* version = nullptr) {
    *slot = reinterpret_cast<F>(Next(name, version));
}

void LoadAll() {
#if defined(__x86_64__)
    const char* cond_version = "GLIBC_2.3.2";
#else
    const char* cond_version = nullptr;
#endif
    Load(&g_real.mutex_init, "pthread_mutex_init");
    Load(&g_real.mutex_destroy, "pthread_mutex_destroy");
    Load(&g_real.mutex_lock, "pthread_mutex_lock");
    Load(&g_real.mutex_trylock, "pthread_mutex_trylock");
    Load(&g_real.mutex_timedlock, "pthread_mutex_timedlock");
    Load(&g_real.mutex_unlock, "pthread_mutex_unlock");
    Load(&g_real.cond_init, "pthread_cond_init", cond_version);
    Load(&g_real.cond_destroy, "pthread_cond_destroy", cond_version);
    Load(&g_real.cond_wait, "pthread_cond_wait", cond_version);
    Load(&g_real.cond_timedwait, "pthread_cond_timedwait", cond_version);
    Load(&g_real.cond_clockwait, "pthread_cond_clockwait");
    Load(&g_real.cond_signal, "pthread_cond_signal", cond_version);
    Load(&g_real.cond_broadcast, "pthread_cond_broadcast", cond_version);
    Load(&g_real.create, "pthread_create");
    Load(&g_real.join, "pthread_join");
    Load(&g_real.detach, "pthread_detach");
    Load(&g_real.exit, "pthread_exit");
    Load(&g_real.setname, "pthread_setname_np");
    Load(&g_real.nanosleep, "nanosleep");
    Load(&g_real.clock_nanosleep, "clock_nanosleep");
    Load(&g_real.usleep, "usleep");
    Load(&g_real.sleep, "sleep");
    Load(&g_real.sched_yield, "sched_yield");
    Load(&g_real.clock_gettime, "clock_gettime");
    Load(&g_real.gettimeofday, "gettimeofday");
    Load(&g_real.time, "time");
}

}  // namespace

const RealCalls& Real() {
    if (!g_loaded.load(std::memory_order_acquire)) {
        LoadAll();
        g_loaded.store(true, std::memory_order_release);
    }
    return g_real;
}

}  // namespace world
}  // namespace sim
