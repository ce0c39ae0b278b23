// The simulated proximity service: readings on its own thread with the callback's result,
// refusals, and a deregistration that never waits for a running callback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/host_rig.h"
#include "sim/card.h"
#include "sim/host.h"
#include "sim/trace.h"
#include "support/test_util.h"

namespace {

// Registers one client with the host's proximity service and feeds it readings through
// Proximity(), which runs the client's callback on another thread and returns what the callback
// returned. Controller is the state the two threads share: seen_mu guards its bookkeeping, while
// `lock` is there for a test to hold so that the callback blocks. The simpler tests check results,
// traces and injected refusals. The last two stop a reading part-way, deregister the client
// meanwhile, then let the reading finish.
constexpr int kClient = 6010;

// Stands in for the acoustic shock controller: its callback takes the controller's lock, and
// the test deregisters while holding that lock.
struct Controller {
    // Taken by the callback after it has set `waiting`; a test that holds it keeps the reading
    // unfinished.
    std::mutex lock;
    // Guards the fields below. Where both mutexes are held together, `lock` is taken first.
    std::mutex seen_mu;
    std::condition_variable seen_changed;
    bool waiting = false;  // a callback is about to take `lock`
    int readings = 0;
    int last = 0;
    std::thread::id thread;
};

// Returns twice the reading, so a result that came from here differs from the reading itself
// except at 0: 5 gives 10, -3 gives -6.
int Callback(int p_value, void* context) {
    auto* c = static_cast<Controller*>(context);
    {
        // This scope must end before `lock` is requested. If seen_mu stayed held while the
        // callback blocked, a test waiting on seen_changed could not get seen_mu back and both
        // threads would hang.
        std::lock_guard<std::mutex> seen(c->seen_mu);
        c->waiting = true;
        c->thread = std::this_thread::get_id();
    }
    c->seen_changed.notify_all();
    std::lock_guard<std::mutex> lock(c->lock);
    std::lock_guard<std::mutex> seen(c->seen_mu);
    c->readings++;
    c->last = p_value;
    return p_value * 2;
}

class HostProximityTest : public host_test::HostRig {
  protected:
    Controller controller_;
};

TEST_F(HostProximityTest, ReadingRunsOnTheServiceThreadWithTheContext) {
    EXPECT_EQ(host_->Proximity(1), -ENOENT);
    ASSERT_EQ(
            sensor_registerProximitySensorCallback(host_->adev(), kClient, Callback, &controller_),
            0);
    EXPECT_TRUE(host_->proximity_registered());
    EXPECT_EQ(host_->proximity_client(), kClient);
    EXPECT_EQ(host_->Proximity(0), 0);
    // A negative result from the callback is passed on like any other: -3 doubled is -6.
    EXPECT_EQ(host_->Proximity(-3), -6);
    EXPECT_EQ(host_->Proximity(5), 10);
    EXPECT_EQ(controller_.readings, 3);
    EXPECT_EQ(controller_.last, 5);
    EXPECT_NE(controller_.thread, std::this_thread::get_id());
    EXPECT_EQ(sensor_deregisterProximitySensorCallback(host_->adev(), kClient), 0);
    EXPECT_FALSE(host_->proximity_registered());
    EXPECT_EQ(host_->Proximity(1), -ENOENT);
    EXPECT_EQ(controller_.readings, 3);
}

TEST_F(HostProximityTest, RegistrationsAreTraced) {
    // Marks the trace position so that earlier events do not count towards the two expected below.
    size_t mark = sim::trace::Count();
    sensor_registerProximitySensorCallback(host_->adev(), kClient, Callback, &controller_);
    sensor_deregisterProximitySensorCallback(host_->adev(), kClient);
    auto events = Events("host.register", mark);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Str("service"), "proximity");
    EXPECT_EQ(events[0].Str("set"), "true");
    EXPECT_EQ(events[1].Str("service"), "proximity");
    EXPECT_EQ(events[1].Str("set"), "false");
}

TEST_F(HostProximityTest, RefusedRegistrationRegistersNothing) {
    // The second argument limits the fault to one registration: the first attempt gets -19, the
    // next one succeeds.
    host_->SetProximityRegisterFail(-19, 1);
    EXPECT_EQ(
            sensor_registerProximitySensorCallback(host_->adev(), kClient, Callback, &controller_),
            -19);
    EXPECT_FALSE(host_->proximity_registered());
    EXPECT_EQ(host_->Proximity(0), -ENOENT);
    EXPECT_EQ(
            sensor_registerProximitySensorCallback(host_->adev(), kClient, Callback, &controller_),
            0);
    EXPECT_EQ(host_->Proximity(0), 0);
}

TEST_F(HostProximityTest, RefusedDeregistrationStillStopsTheReadings) {
    sensor_registerProximitySensorCallback(host_->adev(), kClient, Callback, &controller_);
    // The caller sees -16, yet the client is dropped all the same: the next reading finds nobody
    // and the callback's count stays 0.
    host_->SetProximityDeregisterFail(-16);
    EXPECT_EQ(sensor_deregisterProximitySensorCallback(host_->adev(), kClient), -16);
    EXPECT_EQ(host_->Proximity(0), -ENOENT);
    EXPECT_EQ(controller_.readings, 0);
}

TEST_F(HostProximityTest, DeregisteringAnUnknownClientFails) {
    EXPECT_EQ(sensor_deregisterProximitySensorCallback(host_->adev(), kClient), -ENOENT);
    EXPECT_EQ(sensor_registerProximitySensorCallback(host_->adev(), kClient, nullptr, nullptr),
              -EINVAL);
}

TEST_F(HostProximityTest, DeregistrationDoesNotWaitForABlockedCallback) {
    sensor_registerProximitySensorCallback(host_->adev(), kClient, Callback, &controller_);
    // Must be held before the reader starts, or the callback could finish before the
    // deregistration is tried.
    std::unique_lock<std::mutex> held(controller_.lock);
    int result = 0;
    std::thread reader([&] { result = host_->Proximity(4); });
    {
        std::unique_lock<std::mutex> seen(controller_.seen_mu);
        // Once `waiting` is set the callback is at, or just short of, the lock held here, so it
        // cannot complete until held.unlock(). The checks that follow are EXPECTs because leaving
        // the test with `reader` still joinable would terminate the process.
        controller_.seen_changed.wait(seen, [&] { return controller_.waiting; });
    }
    // The callback is blocked on the lock this thread holds; deregistration must return anyway.
    EXPECT_EQ(sensor_deregisterProximitySensorCallback(host_->adev(), kClient), 0);
    held.unlock();
    // `result` is written by the reader, so it may be read only after the join; 4 doubled gives 8.
    reader.join();
    // The reading that was already running ends normally; none starts afterwards.
    EXPECT_EQ(result, 8);
    EXPECT_EQ(controller_.readings, 1);
    EXPECT_EQ(host_->Proximity(0), -ENOENT);
    EXPECT_EQ(controller_.readings, 1);
}

// A hold between choosing the client and calling it, released after the client deregistered:
// the service still calls the client it chose, as a real one may.
TEST_F(HostProximityTest, AHeldReadingCallsTheClientItChoseEvenAfterDeregistration) {
    sensor_registerProximitySensorCallback(host_->adev(), kClient, Callback, &controller_);
    std::mutex mu;
    std::condition_variable changed;
    int held_for = 0;
    bool release = false;
    // Captures this test's locals by reference, so it has to be taken out of the host, which
    // outlives them, before the test ends.
    host_->SetProximityHold([&](int client_id) {
        std::unique_lock<std::mutex> lock(mu);
        held_for = client_id;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    int result = 0;
    std::thread reader([&] { result = host_->Proximity(3); });
    {
        std::unique_lock<std::mutex> lock(mu);
        // Zero means "not reached yet", which works because kClient is not zero.
        changed.wait(lock, [&] { return held_for != 0; });
    }
    EXPECT_EQ(held_for, kClient);
    // Still 0: the client has been chosen but its callback has not been called.
    EXPECT_EQ(controller_.readings, 0);
    EXPECT_EQ(sensor_deregisterProximitySensorCallback(host_->adev(), kClient), 0);
    {
        // Changed under the mutex so that the hold cannot test `release`, miss the notification
        // and then sleep for good.
        std::lock_guard<std::mutex> lock(mu);
        release = true;
    }
    changed.notify_all();
    reader.join();
    EXPECT_EQ(result, 6);
    EXPECT_EQ(controller_.readings, 1);
    host_->SetProximityHold(nullptr);
    EXPECT_EQ(host_->Proximity(0), -ENOENT);
}

}  // namespace
