// Phase slices from the module's "atrace.begin"/"atrace.end" markers, per thread.
#include <map>
#include <utility>

#include "timeline_phases.h"

namespace spkhost {
namespace {

using sim::trace::Event;

struct OpenSlice {
    // An index, because a later push_back can move the slices and leave a pointer dangling.
    size_t slice;                       // index in the result
    std::map<std::string, int> counts;  // children seen so far, by name
};

struct ThreadMarkers {
    std::vector<OpenSlice> open;
    std::map<std::string, int> top_counts;  // slices opened with none open, by name
    double last_ms = 0;
};

}  // namespace

bool HasPhaseMarkers(const std::vector<Event>& events) {
    for (const Event& e : events) {
        // An end alone does not count, as PhasesFromMarkers makes no slice from it.
        if (e.ev == "atrace.begin") return true;
    }
    return false;
}

std::vector<PhaseSlice> PhasesFromMarkers(const std::vector<Event>& events) {
    std::vector<PhaseSlice> slices;
    std::map<int, ThreadMarkers> threads;
    for (const Event& e : events) {
        ThreadMarkers& thread = threads[e.tid];
        // Every event counts here, marker or not, and the latest one overwrites the time, so a
        // thread's events must come in time order.
        thread.last_ms = e.t_ms;
        if (e.ev == "atrace.begin") {
            std::string name = e.Str("name");
            // This reference may point into open.back(), so it must be used before the push_back
            // below can move it. The counts go when their parent is popped: a parent with children
            // a, b, a numbers them 1, 1, 2, and the next parent starts at 1 again.
            std::map<std::string, int>& counts =
                    thread.open.empty() ? thread.top_counts : thread.open.back().counts;
            int n = ++counts[name];
            slices.push_back({e.tid, e.t_ms, e.t_ms, name, "{\"n\":" + std::to_string(n) + "}"});
            thread.open.push_back({slices.size() - 1, {}});
        } else if (e.ev == "atrace.end" && !thread.open.empty()) {
            slices[thread.open.back().slice].end_ms = e.t_ms;
            thread.open.pop_back();
        }
    }
    for (auto& [tid, thread] : threads) {
        for (const OpenSlice& open : thread.open) slices[open.slice].end_ms = thread.last_ms;
    }
    return slices;
}

}  // namespace spkhost
