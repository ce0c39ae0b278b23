/*
 * Counts sleeps and heap requests, then forwards each call to the real function with its arguments
 * unchanged. The linker sends calls for the wrapped names to the __wrap_ functions, and the
 * __real_ names lead back to the originals. The wrappers share four atomic counters, which a
 * caller clears with ResetCounts before the work to be measured and reads with Counts after it.
 */
#include "wraps.h"

#include <stdint.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

// operator new's mangled names spell size_t's type: unsigned long ("m") where it has 64 bits,
// unsigned int ("j") on 32-bit ARM. CMakeLists.txt wraps the same names (SPK_SIZE_MANGLE).
#if SIZE_MAX > UINT32_MAX
#define SPK_NEW_SIZE "m"
#else
#define SPK_NEW_SIZE "j"
#endif

extern "C" {
int __real_usleep(useconds_t usec);
void* __real_malloc(size_t size);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t size);
void __real_free(void* p);
// The asm label ties a readable C++ name to the linker's symbol, here __real__Znwm where size_t
// has 64 bits.
void* real_new(size_t size) __asm__("__real__Znw" SPK_NEW_SIZE);
void* real_new_array(size_t size) __asm__("__real__Zna" SPK_NEW_SIZE);
void* real_new_nothrow(size_t size, const std::nothrow_t&) noexcept
        __asm__("__real__Znw" SPK_NEW_SIZE "RKSt9nothrow_t");
void* real_new_array_nothrow(size_t size, const std::nothrow_t&) noexcept
        __asm__("__real__Zna" SPK_NEW_SIZE "RKSt9nothrow_t");
void* wrap_new(size_t size) __asm__("__wrap__Znw" SPK_NEW_SIZE);
void* wrap_new_array(size_t size) __asm__("__wrap__Zna" SPK_NEW_SIZE);
void* wrap_new_nothrow(size_t size, const std::nothrow_t& tag) noexcept
        __asm__("__wrap__Znw" SPK_NEW_SIZE "RKSt9nothrow_t");
void* wrap_new_array_nothrow(size_t size, const std::nothrow_t& tag) noexcept
        __asm__("__wrap__Zna" SPK_NEW_SIZE "RKSt9nothrow_t");
}

namespace {
std::atomic<uint64_t> g_sleeps{0};
std::atomic<uint64_t> g_slept_us{0};
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_bytes{0};

// Runs inside every counted allocation, so it must not allocate itself or it would recurse.
// Relaxed order is enough because no other data depends on these counters.
void CountAllocation(size_t bytes) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(bytes, std::memory_order_relaxed);
}
}  // namespace

extern "C" {

int __wrap_usleep(useconds_t usec) {
    g_sleeps.fetch_add(1, std::memory_order_relaxed);
    // Adds the time asked for, not the time really slept.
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
    // Only a null pointer counts as a new allocation: resizing an existing block from 64 to 128
    // bytes changes neither counter.
    if (p == nullptr) {
        CountAllocation(size);
    }
    return __real_realloc(p, size);
}

// Frees are not subtracted, so the byte count is a running total, not the memory in use.
void __wrap_free(void* p) {
    __real_free(p);
}

// operator new and new[], plain and nothrow, by their mangled names.
void* wrap_new(size_t size) {
    CountAllocation(size);
    return real_new(size);
}
void* wrap_new_array(size_t size) {
    CountAllocation(size);
    return real_new_array(size);
}
void* wrap_new_nothrow(size_t size, const std::nothrow_t& tag) noexcept {
    // Counted before the attempt, so a request that returns null is included.
    CountAllocation(size);
    return real_new_nothrow(size, tag);
}
void* wrap_new_array_nothrow(size_t size, const std::nothrow_t& tag) noexcept {
    CountAllocation(size);
    return real_new_array_nothrow(size, tag);
}

}  // extern "C"

namespace spkbench {

// Four separate loads: while other threads allocate, the fields may belong to slightly different
// moments.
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
