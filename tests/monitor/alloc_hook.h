// Replacement global allocation functions for one test executable (include from exactly one of
// its files). They count the allocations requested by code in the executable's own text, which
// holds the module's objects, on one watched thread, and can fail those of a given size.
// Allocations made inside the shared platform libraries and the simulated card are not counted.
// Sanitizer runtimes bring their own allocation functions, which cannot be replaced: there the
// hook is absent (kAvailable is false) and the tests that need it skip.
#pragma once

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ALLOC_HOOK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ALLOC_HOOK_SANITIZED 1
#endif

#ifndef ALLOC_HOOK_SANITIZED
extern "C" void* __libc_malloc(size_t size);
#endif

extern "C" char __executable_start[];
extern "C" char etext[];

namespace alloc_hook {

#ifdef ALLOC_HOOK_SANITIZED
constexpr bool kAvailable = false;
#else
constexpr bool kAvailable = true;
#endif

struct State {
    std::atomic<bool> counting{false};
    std::atomic<pthread_t> watched{};
    std::atomic<bool> watch_any{false};
    std::atomic<int> count{0};
    std::atomic<int> count_of_size{0};
    std::atomic<size_t> counted_size{0};
    std::atomic<size_t> fail_size{0};  // 0: no failure armed
    std::atomic<int> failed{0};
};

inline State& state() {
    static State s;
    return s;
}

// Counts the allocations of the watched thread (or of every thread) from now on.
inline void Watch(pthread_t thread) {
    state().watched = thread;
    state().watch_any = false;
}
inline void WatchAnyThread() {
    state().watch_any = true;
}
inline void Start(size_t size_of_interest) {
    state().count = 0;
    state().count_of_size = 0;
    state().counted_size = size_of_interest;
    state().counting = true;
}
inline void Stop() {
    state().counting = false;
}
inline int Count() {
    return state().count;
}
inline int CountOfSize() {
    return state().count_of_size;
}
// Non-throwing module allocations of exactly `size` bytes fail (any thread) until disarmed with 0.
inline void FailSize(size_t size) {
    state().fail_size = size;
}
inline int Failed() {
    return state().failed;
}

inline bool FromExecutable(const void* caller) {
    const char* p = static_cast<const char*>(caller);
    return p >= __executable_start && p < etext;
}

// Null when the allocation is to fail: only the non-throwing forms (the module's) ever fail.
inline void* Allocate(size_t size, const void* caller, bool may_fail) {
    State& s = state();
    bool ours = FromExecutable(caller);
    if (may_fail && ours && s.fail_size != 0 && size == s.fail_size) {
        ++s.failed;
        return nullptr;
    }
    if (ours && s.counting && (s.watch_any || pthread_equal(s.watched, pthread_self()))) {
        ++s.count;
        if (size == s.counted_size) ++s.count_of_size;
    }
#ifdef ALLOC_HOOK_SANITIZED
    (void)may_fail;
    return nullptr;  // never called: the replacements below are not built
#else
    return __libc_malloc(size ? size : 1);
#endif
}

}  // namespace alloc_hook

#ifndef ALLOC_HOOK_SANITIZED
// The C allocator too: module code that used malloc in a pass would be counted like a new.
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);

namespace alloc_hook {
// Counts a C allocation like a new (never fails it).
inline void CountC(size_t size, const void* caller) {
    State& s = state();
    if (FromExecutable(caller) && s.counting &&
        (s.watch_any || pthread_equal(s.watched, pthread_self()))) {
        ++s.count;
        if (size == s.counted_size) ++s.count_of_size;
    }
}
}  // namespace alloc_hook

extern "C" __attribute__((noinline)) void* malloc(size_t size) {
    alloc_hook::CountC(size, __builtin_return_address(0));
    return __libc_malloc(size);
}
extern "C" __attribute__((noinline)) void* calloc(size_t count, size_t size) {
    alloc_hook::CountC(count * size, __builtin_return_address(0));
    return __libc_calloc(count, size);
}
extern "C" __attribute__((noinline)) void* realloc(void* p, size_t size) {
    alloc_hook::CountC(size, __builtin_return_address(0));
    return __libc_realloc(p, size);
}

__attribute__((noinline)) void* operator new(size_t size) {
    void* p = alloc_hook::Allocate(size, __builtin_return_address(0), false);
    return p;
}
__attribute__((noinline)) void* operator new[](size_t size) {
    void* p = alloc_hook::Allocate(size, __builtin_return_address(0), false);
    return p;
}
__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return alloc_hook::Allocate(size, __builtin_return_address(0), true);
}
__attribute__((noinline)) void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return alloc_hook::Allocate(size, __builtin_return_address(0), true);
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    free(p);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept {
    free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept {
    free(p);
}
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept {
    free(p);
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
    free(p);
}
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept {
    free(p);
}

// The aligned forms, so that no sanitizer runtime's own set is linked beside these.
__attribute__((noinline)) void* operator new(size_t size, std::align_val_t align) {
    return aligned_alloc(static_cast<size_t>(align), (size + static_cast<size_t>(align) - 1) &
                                                             ~(static_cast<size_t>(align) - 1));
}
__attribute__((noinline)) void* operator new[](size_t size, std::align_val_t align) {
    return operator new(size, align);
}
__attribute__((noinline)) void* operator new(size_t size, std::align_val_t align,
                                             const std::nothrow_t&) noexcept {
    return operator new(size, align);
}
__attribute__((noinline)) void* operator new[](size_t size, std::align_val_t align,
                                               const std::nothrow_t&) noexcept {
    return operator new(size, align);
}
__attribute__((noinline)) void operator delete(void* p, std::align_val_t) noexcept {
    free(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::align_val_t) noexcept {
    free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t, std::align_val_t) noexcept {
    free(p);
}
__attribute__((noinline)) void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::align_val_t,
                                               const std::nothrow_t&) noexcept {
    free(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::align_val_t,
                                                 const std::nothrow_t&) noexcept {
    free(p);
}
#endif  // ALLOC_HOOK_SANITIZED
