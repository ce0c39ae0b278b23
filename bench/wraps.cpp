#include "wraps.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" {
int __real_usleep(useconds_t usec);
void* __real_malloc(size_t size);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t size);
void __real_free(void* p);
void* __real__Znwm(size_t size);
void* __real__Znam(size_t size);
void* __real__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t&) noexcept;
void* __real__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t&) noexcept;
}

namespace {
std::atomic<uint64_t> g_sleeps{0};
std::atomic<uint64_t> g_slept_us{0};
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_bytes{0};

void CountAllocation(size_t bytes) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(bytes, std::memory_order_relaxed);
}
}  // namespace

extern "C" {

int __wrap_usleep(useconds_t usec) {
    g_sleeps.fetch_add(1, std::memory_order_relaxed);
    g_slept_us.fetch_add(usec, std::memory_order_relaxed);
    return __real_usleep(usec);
}

void* __wrap_malloc(size_t size) {
    CountAllocation(size);
    return __real_malloc(size);
}

void* __wrap_calloc(size_t n, size_t size) {
    CountAllocation(n * size);
    return __real_calloc(n, size);
}

void* __wrap_realloc(void* p, size_t size) {
    if (p == nullptr) {
        CountAllocation(size);
    }
    return __real_realloc(p, size);
}

void __wrap_free(void* p) {
    __real_free(p);
}

// operator new and new[], plain and nothrow, by their mangled names.
void* __wrap__Znwm(size_t size) {
    CountAllocation(size);
    return __real__Znwm(size);
}
void* __wrap__Znam(size_t size) {
    CountAllocation(size);
    return __real__Znam(size);
}
void* __wrap__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) noexcept {
    CountAllocation(size);
    return __real__ZnwmRKSt9nothrow_t(size, tag);
}
void* __wrap__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) noexcept {
    CountAllocation(size);
    return __real__ZnamRKSt9nothrow_t(size, tag);
}

}  // extern "C"

namespace spkbench {

WrapCounts Counts() {
    WrapCounts c;
    c.sleeps = g_sleeps.load();
    c.slept_us = g_slept_us.load();
    c.allocations = g_allocations.load();
    c.allocated_bytes = g_bytes.load();
    return c;
}

void ResetCounts() {
    g_sleeps = 0;
    g_slept_us = 0;
    g_allocations = 0;
    g_bytes = 0;
}

}  // namespace spkbench
