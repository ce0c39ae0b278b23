// The simulated host's event services: registration, delivery on a host thread with the
// callback's result, refusals, and frees that wait for a callback in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/host_rig.h"
#include "sim/card.h"
#include "sim/host.h"
#include "sim/trace.h"
#include "support/test_util.h"

namespace {

// What the callbacks saw, for the test thread to check.
struct Seen {
    // Guards the fields below whenever a callback may be running on another thread. Tests read
    // them without it once the delivery has returned, as the callback has finished by then.
    std::mutex mu;
    // Signals in both directions: the callback announces entered, and the test announces release.
    std::condition_variable changed;
    int calls = 0;
    int32_t event = 0;
    bool null_payload = false;
    int32_t value = 0;
    int32_t usecase_id = 0;
    std::string usecase_name;
    std::thread::id thread;
    // Set by the first CommonCallback of a test. It tells the test thread that a callback is
    // really in flight.
    bool entered = false;
    bool release = true;  // false: the first callback blocks until set
};
// The callbacks are registered with a null context argument and reach the current test's Seen
// through this pointer.
Seen* g_seen = nullptr;

// Records what it was given and answers 100 + event, so event 7 gives 107, which cannot be
// mistaken for a plain 0 or a negative errno. The first call can be held inside the callback
// through release; later calls return at once.
int CommonCallback(int32_t event, void* payload) {
    std::unique_lock<std::mutex> lock(g_seen->mu);
    g_seen->calls++;
    g_seen->event = event;
    g_seen->null_payload = payload == nullptr;
    g_seen->value = payload != nullptr ? *static_cast<int32_t*>(payload) : 0;
    g_seen->thread = std::this_thread::get_id();
    // Without this early return, a second delivery made while the first is held would block too,
    // and FreeWaitsForACallbackInFlight could not probe the other event thread.
    if (g_seen->calls > 1) return 100 + event;
    g_seen->entered = true;
    g_seen->changed.notify_all();
    // Waiting gives up mu, so the test and a second callback can take it meanwhile. With release
    // left at true the condition already holds and the call goes straight through.
    g_seen->changed.wait(lock, [] { return g_seen->release; });
    return 100 + event;
}

// Answers -event, so its results differ from CommonCallback's 100 + event. A missing record is
// noted as id -1, a missing name as an empty string. The name is copied into a string, so the test
// does not depend on how long the record lives.
int UsecaseCallback(int32_t event, struct audio_usecase* usecase) {
    std::lock_guard<std::mutex> lock(g_seen->mu);
    g_seen->calls++;
    g_seen->event = event;
    g_seen->usecase_id = usecase != nullptr ? usecase->id : -1;
    g_seen->usecase_name = usecase != nullptr && usecase->name != nullptr ? usecase->name : "";
    g_seen->thread = std::this_thread::get_id();
    return -event;
}

class HostEventsTest : public host_test::HostRig {
  protected:
    void SetUp() override {
        HostRig::SetUp();
        // The framework builds a new fixture for each test, so seen_ starts from its defaults
        // every time.
        g_seen = &seen_;
    }
    void TearDown() override {
        // The host goes first and the pointer after it, because a callback still running on a host
        // thread would dereference g_seen.
        HostRig::TearDown();
        g_seen = nullptr;
    }
    // Registers CommonCallback for these ids at priority 6 and returns the handle, which is null
    // when the registration was refused. The result code is passed on when ret is given; the free
    // is left to the caller.
    event_client* AllocateCommon(std::vector<int32_t> events, int* ret = nullptr) {
        event_client* client = nullptr;
        int r = event_allocate_common_event_client(host_->adev(), &client, events.data(),
                                                   static_cast<uint32_t>(events.size()), 6,
                                                   CommonCallback, nullptr);
        if (ret != nullptr) *ret = r;
        return client;
    }

    Seen seen_;
};

TEST_F(HostEventsTest, CommonEventRunsOnAHostThreadAndGivesBackTheResult) {
    event_client* client = AllocateCommon({2, 7});
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(host_->DeliverCommon(7, 3), 107);
    EXPECT_EQ(seen_.calls, 1);
    EXPECT_EQ(seen_.event, 7);
    EXPECT_FALSE(seen_.null_payload);
    EXPECT_EQ(seen_.value, 3);
    // The callback ran on another thread, yet DeliverCommon gave back its result, so the delivery
    // waits for the callback to end.
    EXPECT_NE(seen_.thread, std::this_thread::get_id());

    // No value means a null payload, which differs from a payload of 0. null_payload keeps the two
    // apart, since value is 0 in both cases.
    EXPECT_EQ(host_->DeliverCommon(2, std::nullopt), 102);
    EXPECT_TRUE(seen_.null_payload);
    EXPECT_EQ(event_free_common_event_client(host_->adev(), &client), 0);
}

TEST_F(HostEventsTest, UnregisteredIdIsNotDelivered) {
    event_client* client = AllocateCommon({2});
    size_t mark = sim::trace::Count();
    EXPECT_EQ(host_->DeliverCommon(8, 1), -ENOENT);
    EXPECT_EQ(seen_.calls, 0);
    // A refused delivery leaves no event in the trace, so counting "host.event" counts deliveries
    // that found a client.
    for (const auto& e : sim::trace::Snapshot(mark)) EXPECT_NE(e.ev, "host.event");
    event_free_common_event_client(host_->adev(), &client);
    // Id 2 was registered until the free above. Afterwards it is refused in the same way as id 8,
    // which never was.
    EXPECT_EQ(host_->DeliverCommon(2, 1), -ENOENT);
}

TEST_F(HostEventsTest, EventIsTracedBeforeTheCallback) {
    event_client* client = AllocateCommon({12});
    size_t mark = sim::trace::Count();
    host_->DeliverCommon(12, 1);
    host_->DeliverCommon(12, std::nullopt);
    std::vector<sim::trace::Event> events;
    for (auto& e : sim::trace::Snapshot(mark)) {
        if (e.ev == "host.event") events.push_back(e);
    }
    ASSERT_EQ(events.size(), 2u);
    // The comparison starts at the "kind" field, so whatever comes earlier in the JSON line does
    // not affect it.
    EXPECT_EQ(events[0].ToJson().substr(events[0].ToJson().find("\"kind\"")),
              "\"kind\":\"common\",\"id\":12,\"value\":1}");
    // A null payload is traced as the word null and not as a number, so it stays distinct from a
    // delivered 0.
    EXPECT_EQ(events[1].Str("value"), "null");
    event_free_common_event_client(host_->adev(), &client);
}

TEST_F(HostEventsTest, UsecaseEventCarriesTheUsecaseRecord) {
    const int32_t usecases[] = {UC_ULTRASOUND};
    const int32_t events[] = {USECASE_EVENT_PRE_ACTIVE, USECASE_EVENT_POST_DEACTIVE};
    event_client* client = nullptr;
    ASSERT_EQ(event_allocate_usecase_event_client(host_->adev(), &client, usecases, 1, events, 2, 6,
                                                  UsecaseCallback, nullptr),
              0);
    // No use case is named here, and the record that arrives is the ultrasound one, as checked
    // below. The result is UsecaseCallback's negated event id.
    EXPECT_EQ(host_->DeliverUsecase(USECASE_EVENT_PRE_ACTIVE), -USECASE_EVENT_PRE_ACTIVE);
    EXPECT_EQ(seen_.usecase_id, UC_ULTRASOUND);
    EXPECT_EQ(seen_.usecase_name, "audio-ultrasound");
    EXPECT_NE(seen_.thread, std::this_thread::get_id());
    // Another use case, or a common event of the same id, does not reach it.
    EXPECT_EQ(host_->DeliverUsecase(USECASE_EVENT_PRE_ACTIVE, UC_DEEP_BUFFER_PLAYBACK), -ENOENT);
    EXPECT_EQ(host_->DeliverCommon(USECASE_EVENT_PRE_ACTIVE, 1), -ENOENT);
    // Still the one call from the first delivery: neither refused delivery reached the callback.
    EXPECT_EQ(seen_.calls, 1);
    EXPECT_EQ(event_free_usecase_event_client(host_->adev(), &client), 0);
}

TEST_F(HostEventsTest, RegistrationIsRecorded) {
    event_client* client = AllocateCommon({12, 1, 2});
    std::vector<sim::EventRegistration> regs = host_->event_registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_TRUE(regs[0].common);
    // The ids are kept in the order given, 12 before 1 and 2, and not sorted.
    EXPECT_EQ(regs[0].events, (std::vector<int32_t>{12, 1, 2}));
    EXPECT_EQ(regs[0].priority, 6);
    EXPECT_EQ(host_->registered_event_clients(), 1);
    event_free_common_event_client(host_->adev(), &client);
    EXPECT_EQ(host_->registered_event_clients(), 0);
    // Counts completed frees, separately from the number of clients still registered, which is
    // back to 0.
    EXPECT_EQ(host_->event_client_frees(), 1);
}

TEST_F(HostEventsTest, RefusedRegistrationGivesTheResultCountTimes) {
    // The count of 2 covers the next two registrations: both return -5 with a null handle, and the
    // third succeeds without the fault being cleared.
    host_->SetEventClientFail(sim::Host::ClientKind::Common, -5, 2);
    int ret = 0;
    EXPECT_EQ(AllocateCommon({1}, &ret), nullptr);
    EXPECT_EQ(ret, -5);
    EXPECT_EQ(AllocateCommon({1}, &ret), nullptr);
    EXPECT_EQ(ret, -5);
    event_client* client = AllocateCommon({1}, &ret);
    EXPECT_EQ(ret, 0);
    ASSERT_NE(client, nullptr);
    // The two refused attempts are not recorded, so the list holds just the registration that
    // succeeded.
    EXPECT_EQ(host_->event_registrations().size(), 1u);
    event_free_common_event_client(host_->adev(), &client);
}

TEST_F(HostEventsTest, RefusalOfOneKindLeavesTheOther) {
    // A positive 7 shows that the configured result is handed back as it is, without being turned
    // into a negative errno.
    host_->SetEventClientFail(sim::Host::ClientKind::Usecase, 7);
    const int32_t usecases[] = {UC_ULTRASOUND};
    const int32_t events[] = {USECASE_EVENT_PRE_ACTIVE};
    // Starts non-null on purpose. The null check after the refusal would prove nothing if the
    // handle had been null all along.
    event_client* uc = reinterpret_cast<event_client*>(1);
    EXPECT_EQ(event_allocate_usecase_event_client(host_->adev(), &uc, usecases, 1, events, 1, 6,
                                                  UsecaseCallback, nullptr),
              7);
    EXPECT_EQ(uc, nullptr);
    int ret = -1;
    event_client* common = AllocateCommon({1}, &ret);
    EXPECT_EQ(ret, 0);
    event_free_common_event_client(host_->adev(), &common);
    // A result of 0 switches the fault off, and the same registration that was refused above now
    // succeeds.
    host_->SetEventClientFail(sim::Host::ClientKind::Usecase, 0);
    EXPECT_EQ(event_allocate_usecase_event_client(host_->adev(), &uc, usecases, 1, events, 1, 6,
                                                  UsecaseCallback, nullptr),
              0);
    event_free_usecase_event_client(host_->adev(), &uc);
}

TEST_F(HostEventsTest, BadArgumentsAreRejected) {
    const int32_t events[] = {1};
    event_client* client = nullptr;
    // Each of the three calls spoils one argument and keeps the others valid: the device, then the
    // place for the handle, then the callback.
    EXPECT_EQ(event_allocate_common_event_client(nullptr, &client, events, 1, 6, CommonCallback,
                                                 nullptr),
              -EINVAL);
    EXPECT_EQ(event_allocate_common_event_client(host_->adev(), nullptr, events, 1, 6,
                                                 CommonCallback, nullptr),
              -EINVAL);
    EXPECT_EQ(event_allocate_common_event_client(host_->adev(), &client, events, 1, 6, nullptr,
                                                 nullptr),
              -EINVAL);
    // client is still null here because none of the registrations above succeeded, so this passes
    // a null handle. The next call passes no handle at all.
    EXPECT_EQ(event_free_common_event_client(host_->adev(), &client), -EINVAL);
    EXPECT_EQ(event_free_common_event_client(host_->adev(), nullptr), -EINVAL);
    client = AllocateCommon({1});
    // A common client freed as a use-case client stays registered.
    EXPECT_EQ(event_free_usecase_event_client(host_->adev(), &client), -EINVAL);
    EXPECT_NE(client, nullptr);
    // Succeeds only because the free of the wrong kind above left the client registered.
    EXPECT_EQ(event_free_common_event_client(host_->adev(), &client), 0);
}

TEST_F(HostEventsTest, FreeWaitsForACallbackInFlight) {
    // Two threads are needed: the held callback occupies thread 0, and thread 1 stays available
    // for probing whether the client can still be reached.
    host_->SetEventThreads(2);
    event_client* client = AllocateCommon({2});
    event_client* const held = client;
    // Set before the delivering thread exists, so no lock is needed yet.
    seen_.release = false;
    std::thread deliverer([&] { host_->DeliverCommonOn(0, 2, 1); });
    {
        std::unique_lock<std::mutex> lock(seen_.mu);
        // Waits until the callback is inside. If the free came first it could finish with nothing
        // in flight, and the test would show nothing.
        seen_.changed.wait(lock, [&] { return seen_.entered; });
    }
    std::atomic<bool> freed{false};
    // Runs on its own thread because the free blocks until the callback is released, and the
    // releasing is done by the test thread.
    std::thread freer([&] {
        EXPECT_EQ(event_free_common_event_client(host_->adev(), &client), 0);
        freed = true;
    });
    // Until the free has begun, deliveries on the other event thread still reach the client;
    // once it has, no new callback starts, but the free has not returned: the first callback is
    // still running.
    ASSERT_TRUE(spk::WaitUntil([&] { return host_->DeliverCommonOn(1, 2, 1) == -ENOENT; }));
    // Taken once deliveries are refused. The probes that still got through before the free began
    // were counted too, so the number varies from run to run and has to be remembered.
    int calls = 0;
    {
        std::lock_guard<std::mutex> lock(seen_.mu);
        // Does not depend on timing: the callback cannot end until release is set below, so a free
        // that waits for it cannot have returned. The client also stays counted as registered
        // until then.
        EXPECT_FALSE(freed.load());
        EXPECT_EQ(host_->registered_event_clients(), 1);
        calls = seen_.calls;
        // Changed under mu, so the callback cannot check the old value and then miss the
        // notification that follows.
        seen_.release = true;
    }
    seen_.changed.notify_all();
    freer.join();
    deliverer.join();
    EXPECT_TRUE(freed.load());
    EXPECT_EQ(client, held);
    EXPECT_EQ(host_->registered_event_clients(), 0);
    EXPECT_EQ(host_->DeliverCommonOn(1, 2, 1), -ENOENT);
    // Same count as before the release: neither the end of the free nor the last delivery started
    // another callback.
    EXPECT_EQ(seen_.calls, calls);
}

// A free, failed or not, leaves the caller's handle as it is; a failed one gives its result
// COUNT times and unregisters the client all the same, so nothing calls back into it.
TEST_F(HostEventsTest, FreeLeavesTheHandleAndAFailedFreeStillUnregisters) {
    const int32_t usecases[] = {UC_ULTRASOUND};
    const int32_t events[] = {USECASE_EVENT_PRE_ACTIVE};
    for (bool common : {false, true}) {
        SCOPED_TRACE(common ? "common" : "usecase");
        const auto kind = common ? sim::Host::ClientKind::Common : sim::Host::ClientKind::Usecase;
        // Registers one client of the kind under test. Both kinds use the same event number; for
        // the common client it is just an id.
        auto allocate = [&] {
            event_client* client = nullptr;
            int ret = common ? event_allocate_common_event_client(host_->adev(), &client, events, 1,
                                                                  6, CommonCallback, nullptr)
                             : event_allocate_usecase_event_client(host_->adev(), &client, usecases,
                                                                   1, events, 1, 6, UsecaseCallback,
                                                                   nullptr);
            EXPECT_EQ(ret, 0);
            return client;
        };
        auto free = [&](event_client** client) {
            return common ? event_free_common_event_client(host_->adev(), client)
                          : event_free_usecase_event_client(host_->adev(), client);
        };
        auto deliver = [&] {
            return common ? host_->DeliverCommon(USECASE_EVENT_PRE_ACTIVE, 1)
                          : host_->DeliverUsecase(USECASE_EVENT_PRE_ACTIVE);
        };
        // The host lives through both rounds, so the count is taken relative to this. It is 0 at
        // the start of the use-case round and 1 at the start of the common one.
        const int frees = host_->event_client_frees();
        host_->SetEventClientFreeFail(kind, -5, 1);
        event_client* client = allocate();
        ASSERT_NE(client, nullptr);
        event_client* const first = client;
        EXPECT_EQ(free(&client), -5);
        EXPECT_EQ(client, first);
        EXPECT_EQ(host_->registered_event_clients(), 0);
        EXPECT_EQ(deliver(), -ENOENT);
        // The failed free is not counted, although the client is gone and its event is refused.
        EXPECT_EQ(host_->event_client_frees(), frees);

        // The fault fired its one time: the next free succeeds, and leaves the handle too.
        client = allocate();
        event_client* const second = client;
        // The handle comes from a new registration, because the failed free had already
        // unregistered the first client.
        EXPECT_EQ(free(&client), 0);
        EXPECT_EQ(client, second);
        EXPECT_EQ(host_->registered_event_clients(), 0);
        EXPECT_EQ(host_->event_client_frees(), frees + 1);
    }
}

// A free fault of one kind leaves the other kind's frees alone; off clears it.
TEST_F(HostEventsTest, AFreeFaultOfOneKindLeavesTheOther) {
    host_->SetEventClientFreeFail(sim::Host::ClientKind::Usecase, -7);
    event_client* client = AllocateCommon({1});
    EXPECT_EQ(event_free_common_event_client(host_->adev(), &client), 0);
    host_->SetEventClientFreeFail(sim::Host::ClientKind::Common, -7);
    // Set and then cleared before any free, so the next common free must succeed. The use-case
    // fault stays set throughout.
    host_->SetEventClientFreeFail(sim::Host::ClientKind::Common, 0);
    client = AllocateCommon({1});
    EXPECT_EQ(event_free_common_event_client(host_->adev(), &client), 0);
    // Both common frees completed: one with the use-case fault set, one after the common fault was
    // cleared.
    EXPECT_EQ(host_->event_client_frees(), 2);
}

}  // namespace
