// The simulated host audio HAL: the audio device record, its audio route and shared mixer, use
// cases, the event services (delivering on host threads), the metric notifier, the proximity
// service, the battery-throttle and thermal registrations, TelephonySpeakerSeparation and
// LegacyAudioMetricWrapper. It implements every host function of host/*.h; the functions find
// their Host through the adev they are given (or the current Host for objects built without one).
//
// Threads: every method may be called from any thread. Events and proximity readings run on
// threads of the Host's own (named "host-event-N" and "host-proximity" in the trace), and the
// caller waits until the module's callback has returned. Registrations, frees and the records
// are guarded by one lock of the Host's, which is never held while a module callback runs, so a
// callback may call back into the Host and a deregistration never waits for a module lock.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/audio_hal.h"
#include "host/battery_throttle.h"
#include "host/playback_thermal.h"

namespace sim {

struct LogLine {
    int tid = 0;
    int prio = 0;  // Android priorities: 3 DEBUG, 4 INFO, 5 WARN, 6 ERROR
    std::string tag;
    std::string msg;
    double t_ms = 0;  // wall-clock time, milliseconds since the epoch (for logcat's layout)
};

// Captures every liblog and libbase line of the process (and emits trace "log" events with prio,
// tag, msg). One instance at a time; it also lowers liblog's and libbase's minimum priority so
// that DEBUG lines arrive. The destructor restores the stderr loggers and the minimum priority.
// A libbase message of several lines arrives as one LogLine per line, as libbase splits it.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Copies of the lines from index `from` on, in arrival order.
    std::vector<LogLine> Lines(size_t from = 0) const;
    // Number of lines so far (the next line's index; usable as a mark for Lines/CountOf).
    size_t Count() const;
    // Number of lines whose message equals msg exactly (and, when given, with that tag / prio).
    int CountOf(const std::string& msg, int prio = -1, const std::string& tag = "") const;
    bool Contains(const std::string& msg, int prio = -1, const std::string& tag = "") const;
    // As CountOf, over the lines from index `from` on.
    int CountSince(size_t from, const std::string& msg, int prio = -1,
                   const std::string& tag = "") const;
    // Waits until a line from index `from` on satisfies pred; true when one did, false after
    // timeout_ms. Never use the waited time as a result: it only bounds a hang.
    bool WaitFor(const std::function<bool(const LogLine&)>& pred, int timeout_ms,
                 size_t from = 0) const;
    // Waits for a line whose message equals msg (tag / prio as in CountOf).
    bool WaitForLine(const std::string& msg, int timeout_ms, int prio = -1,
                     const std::string& tag = "", size_t from = 0) const;
    void Clear();
    // A capture that keeps no lines (false) still counts, traces and echoes each one: for a
    // program that reads the lines from the trace, whose run may log millions of them. Lines,
    // CountOf and the waits then see only the lines kept before.
    void SetKeepLines(bool keep);
    // Optional echo of each line, called on the logging thread outside the capture's lock
    // (spkhost prints logcat's threadtime layout). Null removes it.
    void SetEcho(std::function<void(const LogLine&)> echo);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// "I", "D", ... for logcat's layout; "?" for an unknown priority.
const char* LogPrioLetter(int prio);

struct MetricCall {
    struct audio_device* adev = nullptr;
    int32_t type = 0;
    uint32_t size = 0;
    std::vector<uint8_t> data;  // copied record (size bytes; empty when data was null)
    std::array<int32_t, 4> tail{};
    // The record's 32-bit little-endian words (a trailing partial word is dropped).
    std::vector<uint32_t> Words() const;
};

// One LegacyAudioMetricWrapper::ReportMetric call: the record's three words and the flags.
struct AmcsReport {
    int32_t kind = 0, count = 0, duration_ms = 0;
    int flags = 0;
};

enum class TelephonyMode { Auto, On, Off };

// What event_allocate_* was asked for, in call order (successful registrations only).
struct EventRegistration {
    bool common = false;
    std::vector<int32_t> usecases;  // empty for a common client
    std::vector<int32_t> events;
    int32_t priority = 0;
};

class Host {
  public:
    // Card must already exist (sim::Card::Create). paths_xml: route configuration, or "" for none.
    // Opens the host's shared mixer (one mixer open of the card) and loads the route.
    Host(unsigned int card, const std::string& paths_xml);
    // Stops the host threads (waiting for a callback in flight), frees the route and closes the
    // shared mixer. Event clients the module did not free are dropped.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The most recently constructed live Host (objects built without an adev use it), or null.
    static Host* Current();
    // The Host whose adev this is (adev->host_data), or null for a null adev.
    static Host* FromAdev(struct audio_device* adev);

    struct audio_device* adev();
    // False when paths_xml could not be loaded (the route is then null).
    bool route_ok() const;
    // Why: "FILE:LINE:COLUMN: MESSAGE" for a syntax error, "FILE: MESSAGE" otherwise.
    std::string route_error() const;
    // The route and the shared mixer themselves (null when they could not be made), whatever
    // their availability to the module.
    struct audio_route* route() const;
    struct mixer* shared_mixer() const;

    // --- set-up ---------------------------------------------------------------------------
    // Use case id with its PCM device, or nullopt to remove it. Defaults: 2 -> device 0, 26 -> 1.
    // A negative device is kept as it is (the use case exists without a PCM device). Records
    // handed out earlier stay valid (and unchanged) for the Host's life.
    void SetUsecase(int32_t id, std::optional<int32_t> pcm_device);
    enum class ClientKind { Usecase, Common };
    // Registration of that kind fails with ret (0 clears), count times (-1 always).
    void SetEventClientFail(ClientKind kind, int ret, int count = -1);
    // Freeing a client of that kind returns ret (0 clears), count times (-1 always). A failed free
    // still unregisters the client (after waiting for a callback in flight), so that nothing
    // calls back into a caller that lets go of it. No free, failed or not, touches the caller's
    // handle: clearing it is the caller's job.
    void SetEventClientFreeFail(ClientKind kind, int ret, int count = -1);
    void SetRouteAvailable(bool available);  // get_audio_route returns null when false
    void SetMixerAvailable(bool available);  // get_mixer returns null when false
    // Route path fault: apply/reset of that path on the host's route (by the module or by
    // ApplyPath/ResetPath) returns ret without writing (0 clears), count times (-1 always).
    // Ignored without a route.
    void SetRouteFail(const std::string& path, int ret, int count = -1);
    // The host's own route changes ("host apply" / "host reset"): the route layer's result, -1
    // without a route.
    int ApplyPath(const std::string& path);
    int ResetPath(const std::string& path);
    // Forces TelephonySpeakerSeparation::IsEnabled of every object (Auto: the rule again).
    void SetTelephony(TelephonyMode mode);
    TelephonyMode telephony() const;
    // A refused registration returns ret (negative) and the Host keeps nothing. Withdrawals
    // (null) are always accepted.
    void SetThrottleRefuse(bool refuse, int ret = -EPERM);
    void SetThermalRefuse(bool refuse, int ret = -EPERM);
    // Proximity registration / deregistration fail with ret (0 clears), count times (-1 always).
    // A failed registration registers nothing; a failed deregistration still deregisters (the
    // caller gets ret), so that nothing calls back into a client that believes it is gone.
    void SetProximityRegisterFail(int ret, int count = -1);
    void SetProximityDeregisterFail(int ret, int count = -1);
    // Holds each proximity reading on the proximity thread once it has chosen a client and
    // before it calls it: hold(client_id) runs there, without the Host's lock, and the call
    // follows when it returns. Lets a test put a deregistration (or the client's destruction)
    // between the two. Null removes it.
    void SetProximityHold(std::function<void(int client_id)> hold);

    // The notifier to give init (records each call), or null after SetNotifierAvailable(false).
    metric_notifier_t notifier();
    void SetNotifierAvailable(bool available);

    // --- events: delivered on a host event thread; return the callback's result once it
    // has returned. -ENOENT when no client registered that id (and for a usecase event, that
    // use case). When several clients registered the id, each is called in registration order
    // and the last one's result is returned.
    // Number of event threads (at least 1; default 1). Call it while no delivery is in progress.
    void SetEventThreads(int count);
    int event_threads() const;
    // Round-robin over the event threads.
    int DeliverCommon(int32_t event, std::optional<int32_t> value);  // nullopt: null payload
    int DeliverUsecase(int32_t event, int32_t usecase = UC_ULTRASOUND);
    // On event thread `thread` (modulo the number of threads).
    int DeliverCommonOn(int thread, int32_t event, std::optional<int32_t> value);
    int DeliverUsecaseOn(int thread, int32_t event, int32_t usecase = UC_ULTRASOUND);
    // A proximity reading, on the proximity thread; returns the callback's result, or -ENOENT
    // when no callback is registered. A deregistration during the call does not wait for it.
    int Proximity(int value);

    // --- services the module handed over (null when none) ----------------------------------
    orvane::kiv::audio::BatteryThrottleControl* battery_control();
    orvane::kiv::audio::SpeakerPowerWrapper* power_wrapper();

    // --- records --------------------------------------------------------------------------
    std::vector<MetricCall> metric_calls() const;
    std::vector<AmcsReport> amcs_reports() const;
    int registered_event_clients() const;
    std::vector<EventRegistration> event_registrations() const;
    int event_client_frees() const;  // successful frees so far
    bool proximity_registered() const;
    // Client id of the last successful proximity registration, -1 when none is registered.
    int proximity_client() const;

    struct Impl;
    Impl* impl() { return impl_.get(); }

  private:
    std::unique_ptr<Impl> impl_;
};

// TelephonySpeakerSeparation::Dump of the simulated host writes one line:
// "   Telephony speaker separation: enabled|disabled (mode M, backends [B,...], forced
// auto|on|off)\n", the backends in ascending order.
//
// Names the host gives use cases in the records it passes to callbacks: 2 "deep-buffer-playback",
// 10 "audio-ultrasound", 26 "hostless-ul"; any other id "usecase-<id>".
std::string UsecaseName(int32_t id);

}  // namespace sim
