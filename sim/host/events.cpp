// The event services: registration of use-case and common event clients, delivery on the host's
// event threads, and frees that wait for a callback in flight.
#include <algorithm>

#include "host_impl.h"
#include "sim/trace.h"

namespace sim {
namespace {

// Registers use-case and common event clients on a host and calls their callbacks from its event
// threads. The C entry points build an EventRegistration and go through Allocate and Free, while
// the Deliver calls pick a thread and run Dispatch on it. Dispatch and Free share the client list,
// each client's freed flag and its in_flight thread ids, all under the host's mu. Callbacks run
// with mu released, so the in_flight ids are what keeps a client alive during a call. A client
// must be freed through the entry point of its own kind.
bool Contains(const std::vector<int32_t>& ids, int32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Clears *client before the other checks, so the caller holds null after any failure. A new client
// joins the end of the list, which makes registration order the order Dispatch calls in.
int Allocate(audio_device* adev, event_client** client, EventRegistration registration,
             usecase_event_callback usecase_callback, common_event_callback common_callback,
             void* user_data) {
    if (client != nullptr) *client = nullptr;
    Host* host = Host::FromAdev(adev);
    if (host == nullptr || client == nullptr) return -EINVAL;
    if (usecase_callback == nullptr && common_callback == nullptr) return -EINVAL;
    Host::Impl* impl = host->impl();
    std::lock_guard<std::mutex> lock(impl->mu);
    CountedFault& fault =
            registration.common ? impl->common_client_fail : impl->usecase_client_fail;
    // Fires only after the arguments have passed, so a call with bad arguments does not use up an
    // injected fault.
    int refused = fault.Fire();
    if (refused != 0) return refused;
    auto* created = new event_client();
    created->host = host;
    // Copied here because the same registration is moved into the host's record below; swapping
    // the two would give the client empty id lists.
    created->registration = registration;
    created->usecase_callback = usecase_callback;
    created->common_callback = common_callback;
    created->user_data = user_data;
    impl->clients.push_back(created);
    // A record of registrations made: Free removes the client but leaves this entry.
    impl->registrations.push_back(std::move(registration));
    *client = created;
    return 0;
}

// Marks the client freed, waits out callbacks on other threads, then unregisters it. Deletion
// happens here, or in Dispatch when the calling thread is itself inside one of the client's
// callbacks.
int Free(audio_device* adev, event_client** client, bool common) {
    if (client == nullptr || *client == nullptr) return -EINVAL;
    Host* host = Host::FromAdev(adev);
    event_client* target = *client;
    // A client of the other kind or of another host is refused before anything changes.
    if (host == nullptr || target->host != host || target->registration.common != common) {
        return -EINVAL;
    }
    Host::Impl* impl = host->impl();
    std::unique_lock<std::mutex> lock(impl->mu);
    auto it = std::find(impl->clients.begin(), impl->clients.end(), target);
    if (it == impl->clients.end()) return -EINVAL;
    // Set before the wait, which releases mu: a Dispatch starting meanwhile skips this client, so
    // no new flights are added and the wait can end.
    target->freed = true;
    // Wait for callbacks running on other threads; one running on this thread (a free from
    // inside a callback) cannot end before we return, so waiting for it would never end.
    const std::thread::id self = std::this_thread::get_id();
    // An empty in_flight passes at once. With {self, other} the wait lasts until the other
    // thread's entry is gone, leaving {self}.
    impl->clients_changed.wait(lock, [&] {
        return std::all_of(target->in_flight.begin(), target->in_flight.end(),
                           [&](std::thread::id id) { return id == self; });
    });
    // Searched again because the list may have grown or shrunk while the wait had mu released,
    // which can invalidate the earlier iterator.
    impl->clients.erase(std::find(impl->clients.begin(), impl->clients.end(), target));
    // A failing free still unregisters, as a failing proximity deregistration does: its caller
    // lets go of the client whatever the result, so nothing may call back into it afterwards.
    const int ret = (common ? impl->common_free_fail : impl->usecase_free_fail).Fire();
    // Counts only frees that report success, although a failing one unregisters the client too.
    if (ret == 0) ++impl->client_frees;
    // Freed from inside its own callback: Dispatch deletes it when that callback returns.
    const bool deferred = !target->in_flight.empty();
    lock.unlock();
    if (!deferred) delete target;
    // After the wait: no callback of this client runs any more from here on, failed or not.
    trace::Emit("host.free").Str("kind", common ? "common" : "usecase").Int("ret", ret).Emit();
    // *client is left as it is: a HAL's free does not reach into its caller's pointer, so
    // clearing it is the caller's own job.
    return ret;
}

// A null pointer gives an empty list whatever the count; an empty events list matches no event.
std::vector<int32_t> Ids(const int32_t* ids, uint32_t count) {
    if (ids == nullptr) return {};
    return std::vector<int32_t>(ids, ids + count);
}

}  // namespace

// Wraps any index onto an existing thread: 5 with 2 threads gives thread 1. The caller holds mu,
// and the list must not be empty because its size is the divisor.
HostThread* Host::Impl::EventThread(int thread) {
    size_t n = event_threads.size();
    return event_threads[static_cast<size_t>(thread) % n].get();
}

// Picks the matching clients under mu, then calls them one by one without it, so a callback may
// itself allocate or free clients. Returns -ENOENT when nobody matches, else the result of the
// last client called.
int Host::Impl::Dispatch(bool common, int32_t event, int32_t usecase, void* payload,
                         const std::string& value_json) {
    std::vector<event_client*> targets;
    audio_usecase* record = nullptr;
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(mu);
        for (event_client* client : clients) {
            const EventRegistration& r = client->registration;
            if (client->freed || r.common != common || !Contains(r.events, event)) continue;
            // Use-case clients must match on both event and use case; common clients have no
            // use-case list to check.
            if (!common && !Contains(r.usecases, usecase)) continue;
            // Entered under the same lock as the freed check: a Free either is seen here or sees
            // this entry and takes it into account.
            client->in_flight.push_back(self);
            targets.push_back(client);
        }
        // Use-case callbacks get a record kept apart from the usecases map, with pcm_device -1. It
        // is made at the first matching delivery and reused for later ones of the same id.
        if (!common && !targets.empty()) {
            UsecaseRecord*& slot = event_usecases[usecase];
            if (slot == nullptr) slot = NewUsecase(usecase, -1);
            record = &slot->usecase;
        }
    }
    if (targets.empty()) return -ENOENT;
    int result = 0;
    for (event_client* client : targets) {
        trace::Emit("host.event")
                .Str("kind", common ? "common" : "usecase")
                .Int("id", event)
                .Raw("value", value_json)
                .Emit();
        result = common ? client->common_callback(event, payload)
                        : client->usecase_callback(event, record);
        bool orphan = false;
        {
            std::lock_guard<std::mutex> lock(mu);
            auto& flights = client->in_flight;
            // Removes one entry only, since a nested delivery on this thread may have added its
            // own.
            flights.erase(std::find(flights.begin(), flights.end(), self));
            // True when a Free from inside the callback has already unregistered the client and
            // left its deletion to this thread. If a Free on another thread is still waiting, the
            // client is still listed and that Free deletes it. Decided under mu, because the
            // client may be gone once the lock is released.
            orphan = client->freed && flights.empty() &&
                     std::find(clients.begin(), clients.end(), client) == clients.end();
        }
        clients_changed.notify_all();
        if (orphan) delete client;
    }
    return result;
}

// Replaces all event threads. Counts below 1 become 1, as choosing a thread divides by their
// number.
void Host::SetEventThreads(int count) {
    if (count < 1) count = 1;
    std::vector<std::unique_ptr<HostThread>> old;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        // Swapping and refilling under one lock keeps other threads from finding the list empty.
        old.swap(impl_->event_threads);
        for (int n = 0; n < count; ++n) {
            impl_->event_threads.push_back(
                    std::make_unique<HostThread>("host-event-" + std::to_string(n)));
        }
        impl_->next_event_thread = 0;
    }
    // Joined outside the lock: a delivery in flight on an old thread still needs it.
    old.clear();
}

int Host::event_threads() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return static_cast<int>(impl_->event_threads.size());
}

// Takes the event threads in turn: with 2 threads, successive deliveries go to 0, 1, 0. The lock
// ends before DeliverCommonOn, which takes mu again.
int Host::DeliverCommon(int32_t event, std::optional<int32_t> value) {
    int thread = 0;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        thread = static_cast<int>(impl_->next_event_thread++ % impl_->event_threads.size());
    }
    return DeliverCommonOn(thread, event, value);
}

// Shares its turn counter with DeliverCommon, so mixed deliveries of both kinds alternate over the
// same threads.
int Host::DeliverUsecase(int32_t event, int32_t usecase) {
    int thread = 0;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        thread = static_cast<int>(impl_->next_event_thread++ % impl_->event_threads.size());
    }
    return DeliverUsecaseOn(thread, event, usecase);
}

int Host::DeliverCommonOn(int thread, int32_t event, std::optional<int32_t> value) {
    HostThread* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        target = impl_->EventThread(thread);
    }
    return target->Run([this, event, value] {
        // The payload points at this local, so a callback may read it only until it returns.
        // Without a value the callback gets a null payload and the trace shows null.
        int32_t word = value.value_or(0);
        return impl_->Dispatch(true, event, 0, value ? &word : nullptr,
                               value ? std::to_string(*value) : "null");
    });
}

int Host::DeliverUsecaseOn(int thread, int32_t event, int32_t usecase) {
    HostThread* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        target = impl_->EventThread(thread);
    }
    return target->Run([this, event, usecase] {
        // No payload here: a use-case callback receives the use-case record that Dispatch looks
        // up.
        return impl_->Dispatch(false, event, usecase, nullptr, std::to_string(usecase));
    });
}

}  // namespace sim

extern "C" {

int event_allocate_usecase_event_client(struct audio_device* adev, struct event_client** client,
                                        const int32_t* usecases, uint32_t usecase_count,
                                        const int32_t* events, uint32_t event_count,
                                        int32_t priority, usecase_event_callback callback,
                                        void* user_data) {
    // Refused before the id arrays are read, with *client cleared just as Allocate does.
    if (callback == nullptr) {
        if (client != nullptr) *client = nullptr;
        return -EINVAL;
    }
    sim::EventRegistration registration;
    registration.common = false;
    registration.usecases = sim::Ids(usecases, usecase_count);
    registration.events = sim::Ids(events, event_count);
    registration.priority = priority;
    return sim::Allocate(adev, client, std::move(registration), callback, nullptr, user_data);
}

int event_allocate_common_event_client(struct audio_device* adev, struct event_client** client,
                                       const int32_t* events, uint32_t event_count,
                                       int32_t priority, common_event_callback callback,
                                       void* user_data) {
    if (callback == nullptr) {
        if (client != nullptr) *client = nullptr;
        return -EINVAL;
    }
    sim::EventRegistration registration;
    registration.common = true;
    // The use-case list stays empty; Dispatch does not consult it for common clients.
    registration.events = sim::Ids(events, event_count);
    registration.priority = priority;
    return sim::Allocate(adev, client, std::move(registration), nullptr, callback, user_data);
}

int event_free_usecase_event_client(struct audio_device* adev, struct event_client** client) {
    return sim::Free(adev, client, false);
}

int event_free_common_event_client(struct audio_device* adev, struct event_client** client) {
    return sim::Free(adev, client, true);
}

}  // extern "C"
