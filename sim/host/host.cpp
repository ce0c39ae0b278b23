// The Host itself: the audio device record with its three lookups, set-up and records.
#include <audio_route/audio_route.h>
#include <audio_route/audio_route_sim.h>
#include <tinyalsa/asoundlib.h>

#include <algorithm>

#include "host_impl.h"
#include "sim/trace.h"

namespace sim {
namespace {

// Builds and tears down the simulated host: an audio_device whose three function pointers lead
// back to the Host, plus the route, mixer, use-case records and threads behind it. Lookups go from
// the device through host_data to the Host's Impl and read it under mu, as do the setters that
// scenarios use to hide things or inject faults. A separate global list, guarded by this mutex,
// holds the live hosts so that code without a device can reach the newest one.
std::mutex g_hosts_mu;
// Callers hold g_hosts_mu. Hosts are appended as they are built, so the newest live one is at the
// back.
std::vector<Host*>& LiveHosts() {
    static std::vector<Host*>* hosts = new std::vector<Host*>();  // outlives static destructors
    return *hosts;
}

// Gives null when the route failed to load or has been switched off with SetRouteAvailable; the
// Host keeps ownership of the route.
audio_route* GetAudioRoute(audio_device* adev) {
    Host* host = Host::FromAdev(adev);
    if (host == nullptr) return nullptr;
    Host::Impl* impl = host->impl();
    std::lock_guard<std::mutex> lock(impl->mu);
    return impl->route_available ? impl->route : nullptr;
}

mixer* GetMixer(audio_device* adev) {
    Host* host = Host::FromAdev(adev);
    if (host == nullptr) return nullptr;
    Host::Impl* impl = host->impl();
    std::lock_guard<std::mutex> lock(impl->mu);
    return impl->mixer_available ? impl->shared_mixer : nullptr;
}

// The pointer stays usable after SetUsecase replaces or removes the id, because usecase_store
// still owns the old record.
audio_usecase* GetUsecase(audio_device* adev, int32_t id) {
    Host* host = Host::FromAdev(adev);
    if (host == nullptr) return nullptr;
    Host::Impl* impl = host->impl();
    std::lock_guard<std::mutex> lock(impl->mu);
    auto it = impl->usecases.find(id);
    return it == impl->usecases.end() ? nullptr : &it->second->usecase;
}

// "FILE:LINE:COLUMN: MESSAGE" from the route layer's account of the failed load.
std::string LoadErrorText(const std::string& paths_xml) {
    audio_route_sim::LoadError error = audio_route_sim::LastLoadError();
    std::string text = error.file.empty() ? paths_xml : error.file;
    // Without a line number the position is left out, giving "FILE: MESSAGE".
    if (error.line > 0) {
        text += ":" + std::to_string(error.line) + ":" + std::to_string(error.column);
    }
    return text + ": " + (error.message.empty() ? "cannot load the route" : error.message);
}

}  // namespace

std::string UsecaseName(int32_t id) {
    switch (id) {
        case UC_DEEP_BUFFER_PLAYBACK:
            return "deep-buffer-playback";
        case UC_ULTRASOUND:
            return "audio-ultrasound";
        case UC_HOSTLESS_UL:
            return "hostless-ul";
        default:
            return "usecase-" + std::to_string(id);
    }
}

// A null device means the newest live host, which may itself be null.
Host* HostFor(audio_device* adev) {
    return adev != nullptr ? Host::FromAdev(adev) : Host::Current();
}

// The record is owned by usecase_store and the returned pointer is borrowed. Once the host is
// shared between threads, callers hold mu, since the store may grow here.
UsecaseRecord* Host::Impl::NewUsecase(int32_t id, int32_t pcm_device) {
    auto record = std::make_unique<UsecaseRecord>();
    record->name = UsecaseName(id);
    record->usecase.id = id;
    record->usecase.pcm_device = pcm_device;
    UsecaseRecord* raw = record.get();
    // Taken only after the record has its final name. The record lives on the heap, so this
    // pointer survives growth of the store.
    raw->usecase.name = raw->name.c_str();
    usecase_store.push_back(std::move(record));
    return raw;
}

// A failed route load does not stop construction: route stays null and route_error holds the text
// for route_ok and route_error to report.
Host::Host(unsigned int card, const std::string& paths_xml) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.self = this;
    impl.card = card;
    impl.adev.card = card;
    impl.adev.get_audio_route = GetAudioRoute;
    impl.adev.get_mixer = GetMixer;
    impl.adev.get_usecase = GetUsecase;
    // FromAdev casts this back, so it must stay the Host pointer itself.
    impl.adev.host_data = this;
    impl.shared_mixer = mixer_open(card);
    if (paths_xml.empty()) {
        impl.route_error = "no route configuration";
    } else {
        impl.route = audio_route_init(card, paths_xml.c_str());
        if (impl.route == nullptr) impl.route_error = LoadErrorText(paths_xml);
    }
    impl.usecases[UC_DEEP_BUFFER_PLAYBACK] = impl.NewUsecase(UC_DEEP_BUFFER_PLAYBACK, 0);
    impl.usecases[UC_HOSTLESS_UL] = impl.NewUsecase(UC_HOSTLESS_UL, 1);
    impl.event_threads.push_back(std::make_unique<HostThread>("host-event-0"));
    impl.proximity_thread = std::make_unique<HostThread>("host-proximity");
    // Listed last, so that Current does not hand out a host whose threads and use cases are still
    // being set up.
    std::lock_guard<std::mutex> lock(g_hosts_mu);
    LiveHosts().push_back(this);
}

// Leaves the live list first, so Current stops returning this host, then ends the threads before
// releasing what their work may use.
Host::~Host() {
    {
        std::lock_guard<std::mutex> lock(g_hosts_mu);
        auto& hosts = LiveHosts();
        hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
    }
    Impl& impl = *impl_;
    impl.event_threads.clear();  // joins, after any delivery in flight
    impl.proximity_thread.reset();
    // Clients the module never freed. The event threads have been joined by now, so no delivery on
    // them still holds one.
    for (event_client* client : impl.clients) delete client;
    impl.clients.clear();
    if (impl.route != nullptr) audio_route_free(impl.route);
    if (impl.shared_mixer != nullptr) mixer_close(impl.shared_mixer);
    // Telephony is reset only when the last host goes; another live host keeps the current mode.
    // Current takes g_hosts_mu itself, so this must stay outside the block above.
    if (Current() == nullptr) SetTelephony(TelephonyMode::Auto);
}

Host* Host::Current() {
    std::lock_guard<std::mutex> lock(g_hosts_mu);
    auto& hosts = LiveHosts();
    return hosts.empty() ? nullptr : hosts.back();
}

// Casts without checking the live list: a non-null adev must come from a Host that still exists.
Host* Host::FromAdev(audio_device* adev) {
    return adev == nullptr ? nullptr : static_cast<Host*>(adev->host_data);
}

audio_device* Host::adev() {
    return &impl_->adev;
}

// Tells whether the load succeeded; SetRouteAvailable does not affect it.
bool Host::route_ok() const {
    return impl_->route != nullptr;
}

std::string Host::route_error() const {
    return impl_->route_error;
}

audio_route* Host::route() const {
    return impl_->route;
}

mixer* Host::shared_mixer() const {
    return impl_->shared_mixer;
}

// Without a device the id is dropped from the map, and GetUsecase then returns null for it.
void Host::SetUsecase(int32_t id, std::optional<int32_t> pcm_device) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (!pcm_device) {
        impl_->usecases.erase(id);
        return;
    }
    // A fresh record, so that a record the module still reads never changes under it.
    impl_->usecases[id] = impl_->NewUsecase(id, *pcm_device);
}

// Sets the fault that Allocate fires for this kind of client: a non-zero result is returned to the
// caller and nothing is registered.
void Host::SetEventClientFail(ClientKind kind, int ret, int count) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    (kind == ClientKind::Usecase ? impl_->usecase_client_fail : impl_->common_client_fail)
            .Set(ret, count);
}

// Read by Free after its wait; the caller sees the error, but the client is unregistered all the
// same.
void Host::SetEventClientFreeFail(ClientKind kind, int ret, int count) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    (kind == ClientKind::Usecase ? impl_->usecase_free_fail : impl_->common_free_fail)
            .Set(ret, count);
}

// Hides the route from the device's lookup only. route, ApplyPath and ResetPath go on using it.
void Host::SetRouteAvailable(bool available) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->route_available = available;
}

void Host::SetMixerAvailable(bool available) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->mixer_available = available;
}

int Host::ApplyPath(const std::string& path) {
    return audio_route_apply_and_update_path(impl_->route, path.c_str());
}

int Host::ResetPath(const std::string& path) {
    return audio_route_reset_and_update_path(impl_->route, path.c_str());
}

// Flag and code change under one lock, so a reader holding mu sees a matching pair.
void Host::SetThrottleRefuse(bool refuse, int ret) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->throttle_refuse = refuse;
    impl_->throttle_refuse_ret = ret;
}

void Host::SetThermalRefuse(bool refuse, int ret) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->thermal_refuse = refuse;
    impl_->thermal_refuse_ret = ret;
}

void Host::SetNotifierAvailable(bool available) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->notifier_available = available;
}

orvane::kiv::audio::BatteryThrottleControl* Host::battery_control() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->battery_control;
}

orvane::kiv::audio::SpeakerPowerWrapper* Host::power_wrapper() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->power_wrapper;
}

// Returns a copy made under the lock, so the caller can walk it while new calls are recorded.
std::vector<MetricCall> Host::metric_calls() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->metric_calls;
}

std::vector<AmcsReport> Host::amcs_reports() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->amcs_reports;
}

// Clients registered right now; the number drops with each completed Free, even one that returns
// an injected error.
int Host::registered_event_clients() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return static_cast<int>(impl_->clients.size());
}

// Successful registrations in order, including those of clients freed since.
std::vector<EventRegistration> Host::event_registrations() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->registrations;
}

int Host::event_client_frees() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->client_frees;
}

}  // namespace sim
