// Soak: 10,000 init/deinit cycles in one process on a card whose firmware runs (no lookup retries),
// with and without a calibration file. Open descriptors and threads must come back exactly to
// where they were, and the heap in use to within a small tolerance that no steady leak of even a
// few bytes a cycle could stay under.
#include <malloc.h>

#include <string>

#include <gtest/gtest.h>

#include "reliability/reliability_rig.h"
#include "sim/trace.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SOAK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_SANITIZED 1
#endif
#ifdef SOAK_SANITIZED
#include <sanitizer/allocator_interface.h>
#endif

namespace {

constexpr int kCycles = 10000;
// The host keeps a record of every registration; it is made anew every so often, at the baseline
// and at the end, so that its records are not counted as the module's.
constexpr int kHostRenewal = 1000;
// Cycles before the baseline, run as the measured ones are: first-use allocations of the libraries
// (liblog, the locale, the route layer) and the log capture's buffer reach their size in them.
constexpr int kWarmUp = kHostRenewal;
constexpr long kHeapToleranceBytes = 64 * 1024;

long HeapInUse() {
#ifdef SOAK_SANITIZED
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long>(mallinfo2().uordblks);
#endif
}

struct Resources {
    int fds;
    int threads;
    long heap;
};

class Soak : public reliability::LifecycleRig, public ::testing::WithParamInterface<bool> {
  protected:
    Resources Take() {
        return {reliability::OpenFdCount(), reliability::ThreadCount(), HeapInUse()};
    }

    // A fresh host, and the log emptied: neither is the module's memory.
    void Renew() {
        MakeHost();
        log().Clear();
    }

    // count cycles (a multiple of kHostRenewal), the log emptied every 100 and the host renewed
    // every kHostRenewal, the last time at the end.
    void Cycles(int count) {
        for (int n = 0; n < count; n++) {
            ASSERT_EQ(Init("SpeakerNum=2"), 0) << "cycle " << n;
            ASSERT_EQ(Deinit(), 0) << "cycle " << n;
            if (n % 100 == 99) log().Clear();
            if (n % kHostRenewal == kHostRenewal - 1) Renew();
        }
    }
};

TEST_P(Soak, InitDeinitCyclesReturnEveryResource) {
    sim::CardLayout layout;
    layout.amps = 2;
    layout.firmware_booted = true;
    MakeCard(layout);
    if (GetParam()) {
        PlaceCalFile(reliability::GoodCalRecords());
    } else {
        NoCalFile();
    }
    sim::trace::SetEnabled(false);
    Renew();
    ASSERT_NO_FATAL_FAILURE(Cycles(kWarmUp));
    const Resources before = Take();
    ASSERT_NO_FATAL_FAILURE(Cycles(kCycles));
    const Resources after = Take();
    sim::trace::SetEnabled(true);

    printf("%d cycles: fds %d -> %d, threads %d -> %d, heap %ld -> %ld bytes\n", kCycles,
           before.fds, after.fds, before.threads, after.threads, before.heap, after.heap);
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_LE(after.heap - before.heap, kHeapToleranceBytes)
            << "heap in use grew from " << before.heap << " to " << after.heap << " bytes";
    EXPECT_EQ(host().registered_event_clients(), 0);
    EXPECT_EQ(card().running_playbacks(), 0);
}

INSTANTIATE_TEST_SUITE_P(CalFile, Soak, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "good_file" : "no_file";
                         });

}  // namespace
