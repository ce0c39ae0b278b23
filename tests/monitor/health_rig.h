// A brought-up module on a simulated card, with helpers to run health passes and read what they
// reported. Shared by the monitor's test files.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include <cutils/properties.h>

#include "core/amp_handle.h"
#include "host/audio_hal.h"
#include "monitor/metrics.h"
#include "support/module_test.h"

namespace health_test {

// One report as the host's notifier received it.
struct Report {
    uint32_t kind;
    uint32_t amp;
    uint32_t value;
    bool operator==(const Report& o) const {
        return kind == o.kind && amp == o.amp && value == o.value;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << "{kind " << r.kind << ", amp " << r.amp << ", value " << r.value << "}";
}

inline std::string HealthProperty(const char* metric) {
    char value[PROPERTY_VALUE_MAX] = {0};
    property_get((std::string(HEALTH_PROPERTY_PREFIX) + metric).c_str(), value, "<unset>");
    return value;
}

// True when the monitor thread is in its wait on g_handle.cond: a signal now reaches it.
inline bool MonitorWaiting() {
    return spk::MonitorInWait();
}

// The wait of the thread in its timed wait on g_handle.cond: whether its deadline is on the
// monotonic clock, and the deadline itself. False when no thread waits there.
inline bool MonitorWaitDeadline(bool* monotonic, struct timespec* deadline_out) {
    return spk::MonitorWaitDeadline(monotonic, deadline_out);
}

class HealthRig : public spk::ModuleTest {
  protected:
    // Card of `amps` CS35L41 amplifiers, plausible calibration records, init and bring-up.
    void BringUp(int amps, const std::string& extra_args = "") {
        MakeRig({.amps = amps});
        std::vector<SpeakerCalData> records;
        for (int i = 0; i < amps; ++i) {
            uint32_t cal_r = 0x2800 + 0x100 * i;
            records.push_back({cal_r, 1, cal_r + 1, 0x20, 0x10, 0x300});
        }
        PlaceCalFile(records);
        std::string args = "SpeakerNum=" + std::to_string(amps) + extra_args;
        ASSERT_EQ(Init(args.c_str()), 0);
        ASSERT_TRUE(WaitReady());
        ASSERT_TRUE(WaitMonitorIdle());
    }

    // A playback backend start (device 1), as the host delivers it.
    void StartPlayback() { ASSERT_EQ(host().DeliverCommon(COMMON_EVENT_BACKEND_START, 1), 0); }

    // Starts playback and waits until the pass it wakes has published. The trace index at the
    // start is returned through *mark when given.
    void RunPass(size_t* mark = nullptr) {
        size_t at = Mark();
        size_t reports = host().metric_calls().size();
        if (mark) *mark = at;
        reports_before_ = reports;
        ASSERT_TRUE(WaitMonitorIdle());
        StartPlayback();
        ASSERT_TRUE(WaitPass(at));
    }

    // Reports made since the last RunPass started.
    std::vector<Report> PassReports() const { return ReportsSince(reports_before_); }

    std::vector<Report> ReportsSince(size_t from) const {
        std::vector<Report> out;
        std::vector<sim::MetricCall> calls = host().metric_calls();
        for (size_t i = from; i < calls.size(); ++i) {
            std::vector<uint32_t> w = calls[i].Words();
            if (w.size() == 9) out.push_back({w[4], w[7], w[8]});
        }
        return out;
    }

    // Trace events of that kind since mark whose "name" field is name.
    int CountNamed(const std::string& ev, const std::string& name, size_t mark) const {
        int n = 0;
        for (const sim::trace::Event& e : EventsSince(ev, mark)) n += e.Str("name") == name;
        return n;
    }

    // Health passes published since mark (one heartbeats property per pass).
    int PassesSince(size_t mark) const {
        return CountNamed("prop.set", HEALTH_PROPERTY_PREFIX "heartbeats", mark);
    }

    // Waits until the monitor thread sleeps in its wait (a start sent before that is lost).
    bool WaitMonitorIdle() { return spk::WaitUntil(MonitorWaiting); }

    // Trace events of that kind since mark whose name contains part.
    int CountNameContains(const std::string& ev, const std::string& part, size_t mark) const {
        int n = 0;
        for (const sim::trace::Event& e : EventsSince(ev, mark)) {
            n += e.Str("name").find(part) != std::string::npos;
        }
        return n;
    }

    size_t reports_before_ = 0;
};

}  // namespace health_test
