#include "run_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "run_json.h"

namespace evidence {
namespace {

class Writer {
  public:
    explicit Writer(double origin_ms) : origin_(origin_ms) {}

    long long Us(double t_ms) const {
        return static_cast<long long>((t_ms - origin_) * 1000.0 + 0.5);
    }

    void Meta(int pid, int tid, const char* what, const std::string& name) {
        Push("{\"ph\":\"M\",\"name\":\"" + std::string(what) +
             "\",\"ts\":0,\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) +
             ",\"args\":{\"name\":" + JsonString(name) + "}}");
    }
    void Slice(int pid, int tid, double begin, double end, const std::string& name,
               const std::string& args = "{}") {
        long long ts = Us(begin);
        long long dur = std::max<long long>(Us(end) - ts, 1);
        Push("{\"ph\":\"X\",\"name\":" + JsonString(name) + ",\"ts\":" + std::to_string(ts) +
             ",\"dur\":" + std::to_string(dur) + ",\"pid\":" + std::to_string(pid) +
             ",\"tid\":" + std::to_string(tid) + ",\"args\":" + args + "}");
    }
    void Instant(int pid, int tid, double t, const std::string& name, const std::string& args) {
        Push("{\"ph\":\"i\",\"s\":\"t\",\"name\":" + JsonString(name) +
             ",\"ts\":" + std::to_string(Us(t)) + ",\"pid\":" + std::to_string(pid) +
             ",\"tid\":" + std::to_string(tid) + ",\"args\":" + args + "}");
    }
    void Counter(int pid, int tid, double t, const std::string& name, double value) {
        // JSON has no infinity or NaN: such a value is no counter sample, as in the simulated
        // run's timeline.
        if (!std::isfinite(value)) return;
        char num[64];
        std::snprintf(num, sizeof(num), "%.6f", value);
        Push("{\"ph\":\"C\",\"name\":" + JsonString(name) + ",\"ts\":" + std::to_string(Us(t)) +
             ",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) +
             ",\"args\":{\"value\":" + num + "}}");
    }
    std::string Done() const {
        std::string json = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
        for (size_t i = 0; i < out_.size(); ++i) {
            json += out_[i];
            json += i + 1 < out_.size() ? ",\n" : "\n";
        }
        return json + "]}\n";
    }

  private:
    void Push(std::string s) { out_.push_back(std::move(s)); }
    double origin_;
    std::vector<std::string> out_;
};

}  // namespace

std::string RunTimelineJson(const Run& run) {
    double origin = run.records.empty() ? 0 : run.records.front().t_ms;
    for (const ModuleRecord& r : run.records) origin = std::min(origin, r.t_ms);
    Writer w(origin);
    std::set<int> pids;
    for (const ModuleStart& s : run.starts) {
        if (pids.insert(s.pid).second) {
            w.Meta(s.pid, 0, "process_name", "audio HAL pid " + std::to_string(s.pid));
        }
        std::map<int, std::string> names;
        for (size_t i = s.first_record; i < s.end_record && i < run.records.size(); ++i) {
            names.emplace(run.records[i].tid, "tid " + std::to_string(run.records[i].tid));
        }
        const BringUp& b = s.bring_up;
        if (b.seen) names[b.tid] = "cs35l41 calibration";
        for (const HealthPass& p : s.passes) names[p.tid] = "cs35l41 monitor";
        for (const ProximityReading& p : s.services.proximity) {
            if (p.record < run.records.size()) {
                int tid = run.records[p.record].tid;
                if (names[tid].compare(0, 4, "tid ") == 0) names[tid] = "proximity";
            }
        }
        for (const auto& [tid, name] : names) w.Meta(s.pid, tid, "thread_name", name);

        std::string label = "start " + std::to_string(s.number) + " ";
        if (b.seen) {
            w.Slice(s.pid, b.tid, b.t_begin, b.t_end,
                    label + (b.ended ? "bring-up" : "bring-up (cut)"),
                    "{\"ret\":" + (b.ended ? std::to_string(b.ret) : std::string("null")) +
                            ",\"firmware\":" + JsonString(b.firmware) + "}");
            for (size_t i = 0; i < b.attempts.size(); ++i) {
                const Attempt& a = b.attempts[i];
                double end = a.last_record < run.records.size() ? run.records[a.last_record].t_ms
                                                                : a.t_ms;
                w.Slice(s.pid, b.tid, a.t_ms, end,
                        "firmware-load attempt " + std::to_string(i + 1));
                if (!a.checks.empty() && a.check_ret) {
                    double first = run.records[a.checks.front().record].t_ms;
                    w.Slice(s.pid, b.tid, first, end, "calibration check",
                            "{\"ret\":" + std::to_string(*a.check_ret) + "}");
                }
            }
        }
        for (const HealthPass& p : s.passes) {
            w.Slice(s.pid, p.tid, p.t_begin, p.t_end, "health pass " + std::to_string(p.number));
            for (const SpeakerHealth& h : p.speakers) {
                std::string amp = "amp" + std::to_string(h.amp);
                if (h.ImpedanceOhm())
                    w.Counter(s.pid, p.tid, p.t_end, amp + " impedance (ohm)", *h.ImpedanceOhm());
                if (h.temperature_c)
                    w.Counter(s.pid, p.tid, p.t_end, amp + " temperature (C)", *h.temperature_c);
                if (h.excursion_mm)
                    w.Counter(s.pid, p.tid, p.t_end, amp + " excursion (mm)", *h.excursion_mm);
            }
        }
        for (const Event& e : s.events) {
            w.Slice(s.pid, e.tid, e.t_ms, e.t_ms, e.kind + " event " + std::to_string(e.id),
                    "{\"value\":" + std::to_string(e.value) + "}");
        }
        for (const AcousticShockEpisode& e : s.services.episodes) {
            int tid = 0;
            for (const ProximityReading& p : s.services.proximity) {
                if (p.t_ms >= e.t_begin && p.record < run.records.size()) {
                    tid = run.records[p.record].tid;
                    break;
                }
            }
            w.Slice(s.pid, tid, e.t_begin, e.ClockWentBack() ? e.t_begin : e.t_end,
                    "acoustic shock episode");
        }
        for (size_t i = s.first_record; i < s.end_record && i < run.records.size(); ++i) {
            const ModuleRecord& r = run.records[i];
            std::string msg = r.message.substr(0, r.message.find('\n'));
            if (msg.size() > 80) msg = msg.substr(0, 77) + "...";
            w.Instant(r.pid, r.tid, r.t_ms, r.tag + ": " + msg,
                      "{\"prio\":\"" + std::string(1, r.prio) +
                              "\",\"line\":" + std::to_string(r.source_line) + "}");
        }
    }
    return w.Done();
}

}  // namespace evidence
