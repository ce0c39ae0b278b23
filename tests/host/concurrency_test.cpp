// The host under concurrent use: deliveries on several event threads at once, a free from inside
// a callback, and readings racing a deregistration. Run under TSan as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/host_rig.h"
#include "sim/card.h"
#include "sim/host.h"
#include "sim/trace.h"

namespace {

// Shared by CountingCallback and ProximityCallback. Atomic because the callbacks can run on
// several host threads while the test thread reads it.
std::atomic<int> g_calls{0};

// The result depends on both the event and the payload, so a sender can tell its own delivery from
// another's: event 2 with payload 5 gives 7. A null payload adds 0.
int CountingCallback(int32_t event, void* payload) {
    g_calls++;
    return event + (payload != nullptr ? *static_cast<int32_t*>(payload) : 0);
}

// What a callback needs to free its own client. free_result starts at 1, so a 0 afterwards shows
// that the free ran and succeeded.
struct SelfFreeing {
    audio_device* adev = nullptr;
    event_client* client = nullptr;
    int free_result = 1;
};
// Points at a local of the one test that uses it, so it is set before the client is registered and
// cleared before that local goes away.
SelfFreeing* g_self = nullptr;

// Frees the client whose callback is running, then returns 5, so the test can see that the result
// still reaches the deliverer after the client is gone.
int FreeingCallback(int32_t, void*) {
    g_self->free_result = event_free_common_event_client(g_self->adev, &g_self->client);
    return 5;
}

int ProximityCallback(int p_value, void*) {
    g_calls++;
    return p_value;
}

class HostConcurrencyTest : public host_test::HostRig {
  protected:
    void SetUp() override {
        HostRig::SetUp();
        // The counter is a global and outlives each fixture, so a count from an earlier test would
        // otherwise carry over.
        g_calls = 0;
    }
};

TEST_F(HostConcurrencyTest, SeveralEventThreadsDeliverConcurrently) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    host_->SetEventThreads(kThreads);
    EXPECT_EQ(host_->event_threads(), kThreads);
    const int32_t events[] = {2, 4};
    event_client* client = nullptr;
    ASSERT_EQ(event_allocate_common_event_client(host_->adev(), &client, events, 2, 6,
                                                 CountingCallback, nullptr),
              0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and stays valid until the joins below.
        senders.emplace_back([&, t] {
            for (int n = 0; n < kPerThread; ++n) {
                // Each sender keeps to its own event thread and sends distinct payloads, so a
                // payload or result crossing between threads breaks 2 + n and is counted in wrong.
                if (host_->DeliverCommonOn(t, 2, n) != 2 + n) wrong++;
            }
        });
    }
    for (auto& s : senders) s.join();
    EXPECT_EQ(wrong.load(), 0);
    // 4 threads of 200 deliveries make 800 calls, and the trace must hold 800 events as well: none
    // lost, none doubled.
    EXPECT_EQ(g_calls.load(), kThreads * kPerThread);
    int traced = 0;
    for (auto& e : sim::trace::Snapshot()) traced += e.ev == "host.event";
    EXPECT_EQ(traced, kThreads * kPerThread);
    EXPECT_EQ(event_free_common_event_client(host_->adev(), &client), 0);
}

TEST_F(HostConcurrencyTest, RoundRobinUsesEveryThread) {
    host_->SetEventThreads(3);
    const int32_t events[] = {1};
    event_client* client = nullptr;
    ASSERT_EQ(event_allocate_common_event_client(host_->adev(), &client, events, 1, 6,
                                                 CountingCallback, nullptr),
              0);
    size_t mark = sim::trace::Count();
    // Event 1 with payload 0 makes CountingCallback return 1. The thread is left to the host here,
    // unlike DeliverCommonOn, which names it.
    for (int n = 0; n < 6; ++n) EXPECT_EQ(host_->DeliverCommon(1, 0), 1);
    std::vector<int> tids;
    for (auto& e : sim::trace::Snapshot(mark)) {
        if (e.ev == "host.event") tids.push_back(e.tid);
    }
    ASSERT_EQ(tids.size(), 6u);
    // The first three thread ids differ pairwise and the next three repeat them in order, which is
    // a cycle of exactly three threads.
    EXPECT_NE(tids[0], tids[1]);
    EXPECT_NE(tids[1], tids[2]);
    EXPECT_NE(tids[0], tids[2]);
    EXPECT_EQ(tids[0], tids[3]);
    EXPECT_EQ(tids[1], tids[4]);
    EXPECT_EQ(tids[2], tids[5]);
    event_free_common_event_client(host_->adev(), &client);
}

TEST_F(HostConcurrencyTest, FreeFromInsideTheCallbackDoesNotWaitForItself) {
    SelfFreeing self;
    self.adev = host_->adev();
    g_self = &self;
    const int32_t events[] = {3};
    ASSERT_EQ(event_allocate_common_event_client(host_->adev(), &self.client, events, 1, 6,
                                                 FreeingCallback, nullptr),
              0);
    // Copy of the handle taken before delivery, to compare with what the free leaves in
    // self.client.
    event_client* const held = self.client;
    // A free normally waits for a callback in flight. If it did so here it would wait for its own
    // caller, and this delivery would never return.
    EXPECT_EQ(host_->DeliverCommon(3, 1), 5);
    EXPECT_EQ(self.free_result, 0);
    EXPECT_EQ(self.client, held);  // the free leaves the caller's handle as it is
    EXPECT_EQ(host_->registered_event_clients(), 0);
    EXPECT_EQ(host_->DeliverCommon(3, 1), -ENOENT);
    g_self = nullptr;
}

TEST_F(HostConcurrencyTest, ReadingsRacingRegistrationsNeverReachAnUnregisteredClient) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            int r = host_->Proximity(1);
            // Both answers are right during the race: 1 when the callback was registered at that
            // moment, -ENOENT when it was not.
            EXPECT_TRUE(r == 1 || r == -ENOENT) << r;
        }
    });
    for (int n = 0; n < 200; ++n) {
        ASSERT_EQ(sensor_registerProximitySensorCallback(host_->adev(), 6010, ProximityCallback,
                                                         nullptr),
                  0);
        ASSERT_EQ(sensor_deregisterProximitySensorCallback(host_->adev(), 6010), 0);
    }
    stop = true;
    reader.join();
    // Read after the reader has joined, so nothing else can raise the count and the comparison
    // below is exact.
    int before = g_calls.load();
    EXPECT_EQ(host_->Proximity(1), -ENOENT);
    EXPECT_EQ(g_calls.load(), before);
}

TEST_F(HostConcurrencyTest, RecordsAreSafeToReadWhileWritten) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            (void)host_->metric_calls();
            (void)host_->amcs_reports();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&] {
            // Each writer has its own record. Its contents do not matter, because the test looks
            // at how many calls were recorded.
            uint32_t record[9] = {};
            for (int n = 0; n < 100; ++n) {
                host_->notifier()(host_->adev(), 4, record, sizeof(record), 0, 0, 0, 0);
            }
        });
    }
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();
    // 3 writers of 100 calls each give 300 records, so no append was lost to another writer or to
    // the reader.
    EXPECT_EQ(host_->metric_calls().size(), 300u);
}

}  // namespace
