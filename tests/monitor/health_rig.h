// A brought-up module on a simulated card, with helpers to run health passes and read what they
// reported. Shared by the monitor's test files.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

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

// True when some thread of this process is blocked in a futex wait on g_handle.cond, read from
// /proc: the monitor thread is in its wait, so a signal now reaches it.
inline bool MonitorWaiting() {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(&g_handle.cond);
    const uintptr_t end = begin + sizeof(g_handle.cond);
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return false;
    bool found = false;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string path = std::string("/proc/self/task/") + entry->d_name + "/syscall";
        FILE* f = fopen(path.c_str(), "r");
        if (!f) continue;
        long number = -1;
        unsigned long address = 0;
        int got = fscanf(f, "%ld 0x%lx", &number, &address);
        fclose(f);
        // 202: futex on x86-64; its first argument is the word waited on.
        if (got == 2 && number == 202 && address >= begin && address < end) found = true;
    }
    closedir(dir);
    return found;
}

// The wait of the thread blocked on g_handle.cond, as the kernel sees it: whether its deadline is
// on the monotonic clock, and the deadline itself. False when no thread waits there. The deadline
// is read from the waiter's memory through /proc, which sanitizers do not watch.
inline bool MonitorWaitDeadline(bool* monotonic, struct timespec* deadline_out) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(&g_handle.cond);
    const uintptr_t end = begin + sizeof(g_handle.cond);
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return false;
    bool found = false;
    while (struct dirent* entry = readdir(dir)) {
        if (found || entry->d_name[0] == '.') continue;
        std::string path = std::string("/proc/self/task/") + entry->d_name + "/syscall";
        FILE* f = fopen(path.c_str(), "r");
        if (!f) continue;
        long number = -1;
        unsigned long address = 0, op = 0, value = 0, timeout = 0;
        int got =
                fscanf(f, "%ld 0x%lx 0x%lx 0x%lx 0x%lx", &number, &address, &op, &value, &timeout);
        fclose(f);
        if (got != 5 || number != 202 || address < begin || address >= end || timeout == 0) {
            continue;
        }
        struct timespec deadline = {};
        int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        if (mem < 0) continue;
        ssize_t n = pread(mem, &deadline, sizeof(deadline), static_cast<off_t>(timeout));
        close(mem);
        if (n != static_cast<ssize_t>(sizeof(deadline))) continue;
        *monotonic = (op & 256) == 0;  // FUTEX_CLOCK_REALTIME absent
        *deadline_out = deadline;
        found = true;
    }
    closedir(dir);
    return found;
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
