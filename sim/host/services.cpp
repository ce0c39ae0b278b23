// The host services the module hands objects to or reports through: the metric notifier, the
// battery-throttle and thermal registrations and the legacy metric wrapper.
#include <cstring>

#include "host/legacy_audio_metric_wrapper.h"
#include "host_impl.h"
#include "sim/trace.h"

namespace sim {
namespace {

// The notifier handed to init: copies the record (the caller frees it on return) and traces it.
int RecordMetric(audio_device* adev, int32_t type, void* data, uint32_t size, int32_t arg4,
                 int32_t arg5, int32_t arg6, int32_t arg7) {
    MetricCall call;
    call.adev = adev;
    call.type = type;
    call.size = size;
    // A null data pointer leaves call.data empty while call.size still holds the size that was
    // reported.
    if (data != nullptr) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        call.data.assign(bytes, bytes + size);
    }
    call.tail = {arg4, arg5, arg6, arg7};
    std::string words = "[";
    for (uint32_t word : call.Words()) {
        // The string starts as "[", so a length above 1 means a word is already there and needs a
        // comma before the next.
        if (words.size() > 1) words += ",";
        words += std::to_string(word);
    }
    words += "]";
    // Traced before the host lookup, so a call with an unknown adev still leaves its event
    // although it returns -EINVAL and stores nothing.
    trace::Emit("metric").Raw("words", words).Emit();
    Host* host = HostFor(adev);
    if (host == nullptr) return -EINVAL;
    std::lock_guard<std::mutex> lock(host->impl()->mu);
    host->impl()->metric_calls.push_back(std::move(call));
    return 0;
}

void TraceRegister(const char* service, bool set, int ret) {
    trace::Emit("host.register").Str("service", service).Bool("set", set).Int("ret", ret).Emit();
}

}  // namespace

// Reads the bytes as little-endian 32-bit words whatever the machine's byte order: 01 02 00 00
// gives 513. One to three bytes left at the end are dropped, so 10 bytes give two words.
std::vector<uint32_t> MetricCall::Words() const {
    std::vector<uint32_t> words;
    for (size_t at = 0; at + 4 <= data.size(); at += 4) {
        words.push_back(static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
                        static_cast<uint32_t>(data[at + 2]) << 16 |
                        static_cast<uint32_t>(data[at + 3]) << 24);
    }
    return words;
}

metric_notifier_t Host::notifier() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->notifier_available ? RecordMetric : nullptr;
}

}  // namespace sim

// A refusal applies only to a non-null control and keeps the pointer registered before. Null
// clears the registration even while refusals are switched on.
int baacl_setSpeakerDeviceBatteryThrottleControl(
        struct audio_device* adev, orvane::kiv::audio::BatteryThrottleControl* control) {
    sim::Host* host = sim::HostFor(adev);
    if (host == nullptr) return -EINVAL;
    sim::Host::Impl* impl = host->impl();
    int ret = 0;
    {
        // The lock ends with this block, before TraceRegister, so a trace listener runs without
        // impl->mu held.
        std::lock_guard<std::mutex> lock(impl->mu);
        if (control != nullptr && impl->throttle_refuse) {
            ret = impl->throttle_refuse_ret;
        } else {
            impl->battery_control = control;
        }
    }
    sim::TraceRegister("battery", control != nullptr, ret);
    return ret;
}

// Follows the battery registration's rules with its own refusal settings: a refused wrapper leaves
// the old one in place, and null is accepted and clears it.
int playback_thermal_setSpeakerPowerWrapper(struct audio_device* adev,
                                            orvane::kiv::audio::SpeakerPowerWrapper* wrapper) {
    sim::Host* host = sim::HostFor(adev);
    if (host == nullptr) return -EINVAL;
    sim::Host::Impl* impl = host->impl();
    int ret = 0;
    {
        std::lock_guard<std::mutex> lock(impl->mu);
        if (wrapper != nullptr && impl->thermal_refuse) {
            ret = impl->thermal_refuse_ret;
        } else {
            impl->power_wrapper = wrapper;
        }
    }
    sim::TraceRegister("thermal", wrapper != nullptr, ret);
    return ret;
}

namespace orvane::kiv::audio {

LegacyAudioMetricWrapper::LegacyAudioMetricWrapper(struct audio_device* adev) : adev_(adev) {}

LegacyAudioMetricWrapper::~LegacyAudioMetricWrapper() {}

// Takes kind, count and duration_ms from the first three 32-bit integers of the record, which must
// therefore hold at least 12 bytes. The flags are stored with the report but not traced.
int LegacyAudioMetricWrapper::ReportMetric(const void* record, int flags) {
    if (record == nullptr) return -EINVAL;
    sim::AmcsReport report;
    int32_t words[3];
    // Copying with memcpy puts no alignment demand on the caller's untyped record.
    std::memcpy(words, record, sizeof(words));
    report.kind = words[0];
    report.count = words[1];
    report.duration_ms = words[2];
    report.flags = flags;
    sim::trace::Emit("amcs.report")
            .Int("kind", report.kind)
            .Int("count", report.count)
            .Int("duration_ms", report.duration_ms)
            .Emit();
    // As in RecordMetric, the event is already traced when an unknown adev makes the call fail.
    sim::Host* host = sim::HostFor(adev_);
    if (host == nullptr) return -EINVAL;
    std::lock_guard<std::mutex> lock(host->impl()->mu);
    host->impl()->amcs_reports.push_back(report);
    return 0;
}

}  // namespace orvane::kiv::audio
