// A failed allocation of a table entry: -ENOMEM, the entries already filled stay, and the next
// load completes the range. The allocation is failed by a replacement calloc, which only the
// plain build can have (the sanitizer runtimes own the allocation functions).
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>

#include <gtest/gtest.h>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "support/module_test.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORE_ALLOC_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORE_ALLOC_SANITIZED 1
#endif

#ifndef CORE_ALLOC_SANITIZED
namespace {

// Table entries are arrays of MAX_SPEAKERS handles; the next `fail_after`-th such allocation on
// the armed thread fails (0: none armed).
std::atomic<int> g_entries_until_failure{0};
std::atomic<pthread_t> g_armed_thread{};

}  // namespace

extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* calloc(size_t count, size_t size) {
    if (count == MAX_SPEAKERS && size == sizeof(void*) && g_entries_until_failure.load() > 0 &&
        pthread_equal(pthread_self(), g_armed_thread.load()) &&
        g_entries_until_failure.fetch_sub(1) == 1) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}
#endif

namespace {

class ControlAlloc : public spk::ModuleTest {};

TEST_F(ControlAlloc, FailedEntryAllocationKeepsTheFilledOnes) {
#ifdef CORE_ALLOC_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime owns calloc";
#else
    MakeRig({.amps = 2, .firmware_booted = true});
    g_handle.speaker_number = 2;
    g_handle.amp_type = AMP_TYPE_CS35L41;
    g_armed_thread = pthread_self();
    g_entries_until_failure = 2;  // the entry of index 6
    EXPECT_EQ(cs35l41_load_controls(kCard, 2, CTL_MAIN_AMP_ENABLE_SWITCH,
                                    CTL_HIBERNATE_FORCE_WAKE + 1),
              -ENOMEM);
    EXPECT_EQ(log().CountOf("cs35l41_load_controls: Failed to alloc memory \n", 6), 1);
    EXPECT_TRUE(cs35l41_controls_entry_loaded(CTL_MAIN_AMP_ENABLE_SWITCH));
    EXPECT_FALSE(cs35l41_controls_entry_loaded(CTL_DSP_BOOTED));
    EXPECT_FALSE(cs35l41_controls_entry_loaded(CTL_PCM_SOURCE));

    size_t trace = Mark();
    EXPECT_EQ(cs35l41_load_controls(kCard, 2, CTL_MAIN_AMP_ENABLE_SWITCH,
                                    CTL_HIBERNATE_FORCE_WAKE + 1),
              0);
    // Index 5 was complete: only 6 to 8 are looked up, two amplifiers each.
    EXPECT_EQ(CountEvents("ctl.lookup", trace), 6);
    EXPECT_EQ(retry_mixer_count, 0);
    cs35l41_release_controls_and_mixer();
#endif
}

}  // namespace
