/*
 * Condenses a start into a small StartDigest, and uses such digests to give a later read its sizes
 * through SizesOf. StartOrder is separate: it passes finished starts on in number order, holding
 * back those that arrive early.
 */
#include "start_digest.h"

#include <algorithm>

namespace evidence {

StartDigest DigestOf(const Run& run, size_t start) {
    const ModuleStart& s = run.starts[start];
    StartDigest d;
    d.number = s.number;
    d.pid = s.pid;
    d.t_first = s.t_first;
    d.t_last = s.t_last;
    d.t_min = s.t_first;
    size_t end = std::min(s.end_record, run.records.size());
    for (size_t i = s.first_record; i < end; ++i) d.t_min = std::min(d.t_min, run.records[i].t_ms);
    if (s.first_record < run.records.size()) d.first_stamp = run.records[s.first_record].stamp;
    d.complete = s.Complete();
    d.begins_in_log = s.begins_in_log;
    d.deinit_seen = s.deinit_seen;
    d.bring_up_ended = s.bring_up.ended;
    d.bring_up_ret = s.bring_up.ret;
    d.bring_up_state = s.bring_up.state;
    d.passes = s.passes.size();
    d.events = s.events.size();
    d.error_kinds = s.errors.size();
    // The clipped end can lie before first_record, and the unsigned subtraction would then wrap;
    // such a start has 0 lines.
    d.lines = end > s.first_record ? end - s.first_record : 0;
    d.held = d.lines;
    d.speakers = s.SpeakerCount();
    for (const CalibrationRecord& r : s.bring_up.records) {
        // The first record of a speaker wins, and numbers outside 0 to 3 are ignored to stay
        // within the array.
        if (r.amp >= 0 && r.amp < 4 && !d.cal_ohm[static_cast<size_t>(r.amp)]) {
            d.cal_ohm[static_cast<size_t>(r.amp)] = r.Ohms();
        }
    }
    for (int amp = 0; amp < 4; ++amp) {
        const SpeakerCheck* c = s.bring_up.LastCheck(amp);
        if (c) d.check_status[static_cast<size_t>(amp)] = c->status;
    }
    // Later passes overwrite only the values they have. If pass 1 gives 8.1 ohm and pass 2 only a
    // temperature, the impedance stays 8.1.
    for (const HealthPass& p : s.passes) {
        for (size_t amp = 0; amp < d.last.size(); ++amp) {
            const SpeakerHealth* h = p.Find(static_cast<int>(amp));
            if (!h) continue;
            StartDigest::Values& v = d.last[amp];
            if (h->ImpedanceOhm()) v.impedance = h->ImpedanceOhm();
            if (h->temperature_c) v.temperature = h->temperature_c;
            if (h->excursion_mm) v.excursion = h->excursion_mm;
            if (h->heartbeat) v.heartbeat = *h->heartbeat;
        }
    }
    return d;
}

ModelBuilder::SizesFn SizesOf(const std::vector<StartDigest>* digests) {
    return [digests](int number) {
        ModelBuilder::StartSizes sizes;
        size_t index = static_cast<size_t>(number - 1);
        if (number < 1 || index >= digests->size()) return sizes;
        const StartDigest& d = (*digests)[index];
        sizes.passes = d.passes;
        sizes.events = d.events;
        sizes.records = d.held;
        return sizes;
    };
}

void StartOrder::Push(Run& part) {
    int number = part.starts.empty() ? next_ : part.starts.front().number;
    // If 2 arrives before 1, it is moved into held_, leaving the caller's part moved from. When 1
    // comes, it is passed on, then the loop below releases 2 and stops at the first gap.
    if (number != next_) {
        held_[number] = std::move(part);
        return;
    }
    fn_(part);
    next_++;
    for (auto it = held_.begin(); it != held_.end() && it->first == next_;) {
        fn_(it->second);
        next_++;
        it = held_.erase(it);
    }
}

}  // namespace evidence
