// The simulated host's state, shared by the files that implement its services. Internal to
// sim/host.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_thread.h"
#include "sim/host.h"

// The host's event client record (opaque to the module).
struct event_client {
    sim::Host* host = nullptr;
    sim::EventRegistration registration;
    usecase_event_callback usecase_callback = nullptr;
    common_event_callback common_callback = nullptr;
    void* user_data = nullptr;
    bool freed = false;                      // no new callback starts once set
    std::vector<std::thread::id> in_flight;  // threads running one of its callbacks
};

namespace sim {

// A fault that fires `count` more times (-1: until cleared); ret 0 means no fault.
struct CountedFault {
    int ret = 0;
    int count = 0;
    void Set(int r, int c) {
        ret = r;
        count = r == 0 ? 0 : c;
    }
    // The result to give this time: ret while armed (using one firing), else 0.
    int Fire() {
        if (ret == 0 || count == 0) return 0;
        if (count > 0) --count;
        return ret;
    }
};

struct UsecaseRecord {
    std::string name;
    audio_usecase usecase{};
};

struct ProximityClient {
    ProximitySensorCallback callback = nullptr;
    void* context = nullptr;
};

struct Host::Impl {
    Host* self = nullptr;
    unsigned int card = 0;
    audio_device adev{};
    audio_route* route = nullptr;
    std::string route_error;
    mixer* shared_mixer = nullptr;

    // Guards everything below. Never held while a module callback runs.
    mutable std::mutex mu;
    std::condition_variable clients_changed;  // a callback ended (free waits on it)

    bool route_available = true;
    bool mixer_available = true;
    bool notifier_available = true;
    // get_usecase's table; records are kept alive in `usecase_store` for the Host's life.
    std::map<int32_t, UsecaseRecord*> usecases;
    std::map<int32_t, UsecaseRecord*> event_usecases;  // records passed to usecase callbacks
    std::vector<std::unique_ptr<UsecaseRecord>> usecase_store;

    CountedFault usecase_client_fail;
    CountedFault common_client_fail;
    CountedFault usecase_free_fail;
    CountedFault common_free_fail;
    std::vector<event_client*> clients;  // live clients, registration order
    std::vector<EventRegistration> registrations;
    int client_frees = 0;

    std::vector<std::unique_ptr<HostThread>> event_threads;
    unsigned next_event_thread = 0;
    std::unique_ptr<HostThread> proximity_thread;
    std::map<int, ProximityClient> proximity_clients;
    int proximity_client = -1;
    CountedFault proximity_register_fail;
    CountedFault proximity_deregister_fail;
    std::function<void(int)> proximity_hold;  // called between choosing a client and calling it

    bool throttle_refuse = false;
    int throttle_refuse_ret = -EPERM;
    bool thermal_refuse = false;
    int thermal_refuse_ret = -EPERM;
    orvane::kiv::audio::BatteryThrottleControl* battery_control = nullptr;
    orvane::kiv::audio::SpeakerPowerWrapper* power_wrapper = nullptr;

    std::vector<MetricCall> metric_calls;
    std::vector<AmcsReport> amcs_reports;

    UsecaseRecord* NewUsecase(int32_t id, int32_t pcm_device);  // caller holds mu
    HostThread* EventThread(int thread);                        // caller holds mu
    int Dispatch(bool common, int32_t event, int32_t usecase, void* payload,
                 const std::string& value_json);
};

// The Host for a host function given adev (its host_data), or the current Host for a null adev.
Host* HostFor(struct audio_device* adev);

}  // namespace sim
