// The proximity sensor service: registration by client id and readings delivered on the
// service's own thread. Deregistration never waits for a running callback: the acoustic shock
// controller deregisters while holding the lock that its callback takes.
#include <utility>

#include "host_impl.h"
#include "sim/trace.h"

namespace sim {
namespace {

void TraceRegister(bool set, int client_id, int ret) {
    trace::Emit("host.register")
            .Str("service", "proximity")
            .Bool("set", set)
            .Int("client", client_id)
            .Int("ret", ret)
            .Emit();
}

}  // namespace

void Host::SetProximityRegisterFail(int ret, int count) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->proximity_register_fail.Set(ret, count);
}

void Host::SetProximityDeregisterFail(int ret, int count) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->proximity_deregister_fail.Set(ret, count);
}

void Host::SetProximityHold(std::function<void(int client_id)> hold) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->proximity_hold = std::move(hold);
}

bool Host::proximity_registered() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return !impl_->proximity_clients.empty();
}

int Host::proximity_client() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->proximity_client;
}

int Host::Proximity(int value) {
    return impl_->proximity_thread->Run([this, value] {
        // Each client is looked up again right before its call, so that a client deregistered
        // meanwhile is not called.
        std::vector<int> ids;
        {
            std::lock_guard<std::mutex> lock(impl_->mu);
            for (const auto& entry : impl_->proximity_clients) ids.push_back(entry.first);
        }
        int result = -ENOENT;
        for (int id : ids) {
            ProximityClient client;
            std::function<void(int)> hold;
            {
                std::lock_guard<std::mutex> lock(impl_->mu);
                auto it = impl_->proximity_clients.find(id);
                if (it == impl_->proximity_clients.end()) continue;
                client = it->second;
                hold = impl_->proximity_hold;
            }
            // A real service has the same window: the client may go between the two steps.
            if (hold) hold(id);
            result = client.callback(value, client.context);
        }
        return result;
    });
}

}  // namespace sim

extern "C" {

int sensor_registerProximitySensorCallback(struct audio_device* adev, int client_id,
                                           ProximitySensorCallback callback, void* context) {
    sim::Host* host = sim::HostFor(adev);
    if (host == nullptr || callback == nullptr) return -EINVAL;
    sim::Host::Impl* impl = host->impl();
    int ret = 0;
    {
        std::lock_guard<std::mutex> lock(impl->mu);
        ret = impl->proximity_register_fail.Fire();
        if (ret == 0) {
            impl->proximity_clients[client_id] = sim::ProximityClient{callback, context};
            impl->proximity_client = client_id;
        }
    }
    sim::TraceRegister(true, client_id, ret);
    return ret;
}

int sensor_deregisterProximitySensorCallback(struct audio_device* adev, int client_id) {
    sim::Host* host = sim::HostFor(adev);
    if (host == nullptr) return -EINVAL;
    sim::Host::Impl* impl = host->impl();
    int ret = 0;
    {
        std::lock_guard<std::mutex> lock(impl->mu);
        ret = impl->proximity_deregister_fail.Fire();
        if (impl->proximity_clients.erase(client_id) == 0 && ret == 0) ret = -ENOENT;
        if (impl->proximity_clients.empty()) impl->proximity_client = -1;
    }
    sim::TraceRegister(false, client_id, ret);
    return ret;
}

}  // extern "C"
