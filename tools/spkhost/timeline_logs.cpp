// Phase slices recognised from what the module's threads log and do, for runs without markers.
#include <cstdint>
#include <map>

#include "timeline_phases.h"

namespace spkhost {
namespace {

using sim::trace::Event;
using sim::trace::JsonEscape;

// Reconstructs the module's phases from the side effects its threads leave in the trace.
// FindThreads identifies the calibration and monitor threads by characteristic events; FindBringUp
// and FindPasses then walk only those threads' events and cut them into slices. The strings below
// are matched against log messages, route paths, control names and property names, so a change of
// wording in the module makes the matching slices disappear or end elsewhere.
const char kFirmwareStartPath[] = "cs35l41-load-protection-firmware-start";
const char kCalibrationEnd[] = "cs35l41_apply_calibration_data: ret:";
const char kBringUpEnd[] = "cs35l41_apply_calibration_thread: ret:";
const char kHeartbeatProperty[] = "persist.vendor.app.audio.metric.speaker.heartbeats";
const char kEnableSwitch[] = "Main AMP Enable Switch";

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}
bool EndsWith(const std::string& s, const std::string& suffix) {
    // The length test must come first, since the subtraction would wrap for a string shorter than
    // the suffix.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class LogPhases {
  public:
    explicit LogPhases(const std::vector<Event>& events) : events_(events) {
        for (size_t i = 0; i < events_.size(); ++i) by_tid_[events_[i].tid].push_back(i);
    }

    // FindThreads has to run first because the other two start from the tids it stores. The result
    // is moved out, so an object is good for one call.
    LoggedPhases Find() {
        FindThreads();
        FindBringUp();
        FindPasses();
        return std::move(result_);
    }

  private:
    const Event& At(size_t index) const { return events_[index]; }

    // The scan does not stop at a match, so the last matching thread wins if a run starts the
    // module more than once. Without a match the tid is left as it was, and a tid of 0 makes the
    // later searches return at once.
    void FindThreads() {
        for (const Event& e : events_) {
            if ((e.ev == "log" && StartsWith(e.Str("msg"), "cs35l41_apply_calibration_thread")) ||
                (e.ev == "route.apply" && e.Str("path") == kFirmwareStartPath)) {
                result_.calibration_tid = e.tid;
            }
            if (e.ev == "ctl.set" && EndsWith(e.Str("name"), "RTLOG_ENABLE")) {
                result_.monitor_tid = e.tid;
            }
        }
    }

    void Add(int tid, double start_ms, double end_ms, std::string name, std::string args = "") {
        result_.slices.push_back({tid, start_ms, end_ms, std::move(name), std::move(args)});
    }

    void FindBringUp() {
        const int tid = result_.calibration_tid;
        if (tid == 0) return;
        const std::vector<size_t>& list = by_tid_[tid];
        double start = At(list.front()).t_ms;
        // Fallback for a bring-up that never logged its return: the slice then lasts until the
        // thread's last event.
        double end = At(list.back()).t_ms;
        for (size_t i : list) {
            if (At(i).ev == "log" && StartsWith(At(i).Str("msg"), kBringUpEnd)) {
                end = At(i).t_ms;
                break;
            }
        }
        Add(tid, start, end, "bring-up");

        std::vector<size_t> attempts;
        for (size_t i : list) {
            // Firmware starts after the end of bring-up are not counted as attempts.
            if (At(i).t_ms > end) break;
            if (At(i).ev == "route.apply" && At(i).Str("path") == kFirmwareStartPath) {
                attempts.push_back(i);
            }
        }
        for (size_t a = 0; a < attempts.size(); ++a) {
            size_t from = attempts[a];
            // Attempts are separated by sequence number, which still orders events that share a
            // timestamp. The last attempt has no successor and gets an open upper limit.
            uint64_t next_seq = a + 1 < attempts.size() ? At(attempts[a + 1]).seq : UINT64_MAX;
            double attempt_end = At(from).t_ms;
            // Negative means that the "speaker" route has not been applied in this attempt; only
            // its first application starts the check.
            double check_start = -1;
            for (size_t i : list) {
                const Event& e = At(i);
                if (e.seq < At(from).seq || e.seq >= next_seq || e.t_ms > end) continue;
                attempt_end = e.t_ms;
                if (e.ev == "route.apply" && e.Str("path") == "speaker" && check_start < 0) {
                    check_start = e.t_ms;
                }
                if (e.ev == "log" && StartsWith(e.Str("msg"), kCalibrationEnd)) {
                    if (check_start >= 0) {
                        Add(tid, check_start, e.t_ms, "calibration check",
                            "{\"result\":\"" + JsonEscape(e.Str("msg")) + "\"}");
                    }
                    // The calibration result closes the attempt. With firmware start at 100 ms,
                    // "speaker" at 180 and the result at 250, the attempt is 100 to 250 and the
                    // check 180 to 250. With no result logged, the attempt runs to its last event
                    // before the next attempt or the end of bring-up.
                    break;
                }
            }
            Add(tid, At(from).t_ms, attempt_end, "firmware-load attempt " + std::to_string(a + 1));
        }
    }

    // A pass opens at the first RTLOG_ENABLE write and closes when the heartbeats property is set.
    // Further enable writes in between do not restart it, and a pass still open at the end of the
    // trace gives no slice and no number.
    void FindPasses() {
        const int tid = result_.monitor_tid;
        if (tid == 0) return;
        const std::vector<size_t>& list = by_tid_[tid];
        size_t pass_begin = SIZE_MAX;
        int pass_number = 0;
        for (size_t k = 0; k < list.size(); ++k) {
            const Event& e = At(list[k]);
            if (pass_begin == SIZE_MAX && e.ev == "ctl.set" &&
                EndsWith(e.Str("name"), "RTLOG_ENABLE")) {
                pass_begin = k;
            }
            if (pass_begin != SIZE_MAX && e.ev == "prop.set" &&
                e.Str("name") == kHeartbeatProperty) {
                AddPass(list, pass_begin, k, ++pass_number);
                pass_begin = SIZE_MAX;
            }
        }
    }

    // Begin and end are positions in the thread's list, not in events_, and both belong to the
    // pass.
    void AddPass(const std::vector<size_t>& list, size_t begin, size_t end, int number) {
        const int tid = result_.monitor_tid;
        Add(tid, At(list[begin]).t_ms, At(list[end]).t_ms, "health pass " + std::to_string(number));
        std::vector<size_t> enable_reads;  // positions in list
        for (size_t k = begin; k <= end; ++k) {
            const Event& e = At(list[k]);
            if (e.ev == "ctl.get" && e.Str("name") == kEnableSwitch) enable_reads.push_back(k);
        }
        // Five cycles need six boundaries; with fewer reads only the pass itself is shown, and
        // reads beyond the sixth are ignored.
        if (enable_reads.size() < 6) return;
        for (int cycle = 0; cycle < 5; ++cycle) {
            // A cycle is bounded by the events just before two successive switch reads: reads at
            // positions 4 and 10 give a slice from position 3 to 9. The minus one cannot wrap,
            // because position `begin` is a ctl.set and every read comes after it.
            double start = At(list[enable_reads[cycle] - 1]).t_ms;
            double stop = At(list[enable_reads[cycle + 1] - 1]).t_ms;
            Add(tid, start, stop, "cycle " + std::to_string(cycle));
        }
    }

    // A reference, so the events must stay alive and unchanged while the search runs.
    const std::vector<Event>& events_;
    std::map<int, std::vector<size_t>> by_tid_;
    LoggedPhases result_;
};

}  // namespace

LoggedPhases PhasesFromLogs(const std::vector<Event>& events) {
    return LogPhases(events).Find();
}

}  // namespace spkhost
