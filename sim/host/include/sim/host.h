// The simulated host audio HAL: the audio device record, its audio route and shared mixer, use
// cases, the event services (delivering on host threads), the metric notifier, the proximity
// service, the battery-throttle and thermal registrations, TelephonySpeakerSeparation and
// LegacyAudioMetricWrapper. It implements every host function of host/*.h; the functions find
// their Host through the adev they are given (or the current Host for objects built without one).
#pragma once

#include <array>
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
    double t_ms = 0;
};

// Captures every liblog and libbase line of the process (and emits trace "log" events). One
// instance at a time; it also lowers liblog's minimum priority so that DEBUG lines arrive.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> Lines(size_t from = 0) const;
    size_t Count() const;
    // Number of lines whose message equals msg exactly (and, when given, with that tag / prio).
    int CountOf(const std::string& msg, int prio = -1, const std::string& tag = "") const;
    bool Contains(const std::string& msg, int prio = -1, const std::string& tag = "") const;
    void Clear();
    // Optional echo of each line (spkhost prints in logcat's threadtime layout).
    void SetEcho(std::function<void(const LogLine&)> echo);
};

struct MetricCall {
    struct audio_device* adev = nullptr;
    int32_t type = 0;
    uint32_t size = 0;
    std::vector<uint8_t> data;  // copied record
    std::array<int32_t, 4> tail{};
    // The record's 32-bit words.
    std::vector<uint32_t> Words() const;
};

struct AmcsReport {
    int32_t kind = 0, count = 0, duration_ms = 0;
    int flags = 0;
};

enum class TelephonyMode { Auto, On, Off };

class Host {
  public:
    // Card must already exist (sim::Card::Create). paths_xml: route configuration, or "" for none.
    Host(unsigned int card, const std::string& paths_xml);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The most recently constructed live Host (objects built without an adev use it).
    static Host* Current();
    static Host* FromAdev(struct audio_device* adev);

    struct audio_device* adev();
    // False when paths_xml could not be loaded (the route is then null).
    bool route_ok() const;
    std::string route_error() const;

    // --- set-up ---------------------------------------------------------------------------
    // Use case id with its PCM device, or nullopt to remove it. Defaults: 2 -> device 0, 26 -> 1.
    void SetUsecase(int32_t id, std::optional<int32_t> pcm_device);
    enum class ClientKind { Usecase, Common };
    // Registration of that kind fails with ret (0 clears), count times (-1 always).
    void SetEventClientFail(ClientKind kind, int ret, int count = -1);
    void SetRouteAvailable(bool available);  // get_audio_route returns null when false
    void SetMixerAvailable(bool available);  // get_mixer returns null when false
    // Route path fault: apply/reset of that path returns ret (0 clears) count times.
    void SetRouteFail(const std::string& path, int ret, int count = -1);
    // The host's own route changes ("host apply" / "host reset").
    int ApplyPath(const std::string& path);
    int ResetPath(const std::string& path);
    void SetTelephony(TelephonyMode mode);
    void SetThrottleRefuse(bool refuse);
    void SetThermalRefuse(bool refuse);

    // The notifier to give init (records each call), or null after SetNotifierAvailable(false).
    metric_notifier_t notifier();
    void SetNotifierAvailable(bool available);

    // --- events: delivered on the host's event thread; return the callback's result once it
    // has returned. -ENOENT when no client registered that id.
    int DeliverCommon(int32_t event, std::optional<int32_t> value);  // nullopt: null payload
    int DeliverUsecase(int32_t event, int32_t usecase = UC_ULTRASOUND);
    // A proximity reading, on the proximity thread; returns the callback's result, or -ENOENT
    // when no callback is registered.
    int Proximity(int value);

    // --- services the module handed over (null when none) ----------------------------------
    orvane::kiv::audio::BatteryThrottleControl* battery_control();
    orvane::kiv::audio::SpeakerPowerWrapper* power_wrapper();

    // --- records --------------------------------------------------------------------------
    std::vector<MetricCall> metric_calls() const;
    std::vector<AmcsReport> amcs_reports() const;
    int registered_event_clients() const;
    bool proximity_registered() const;
};

}  // namespace sim
