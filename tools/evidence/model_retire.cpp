// Streaming the model: a start that can get no further line leaves the run as a run of its own,
// so that a log of thousands of starts is read in the memory of the few still open.
#include <algorithm>
#include <iterator>

#include "model_builder.h"

namespace evidence {
namespace {

// Every record index the start holds, through `move`.
template <typename F>
void EachIndex(ModuleStart& s, F move) {
    move(&s.first_record);
    move(&s.end_record);
    BringUp& b = s.bring_up;
    move(&b.end_record);
    for (CalibrationRecord& r : b.records) move(&r.record);
    for (Attempt& a : b.attempts) {
        move(&a.first_record);
        move(&a.last_record);
        for (SpeakerCheck& c : a.checks) move(&c.record);
    }
    for (HealthPass& p : s.passes) {
        move(&p.first_record);
        move(&p.last_record);
    }
    for (Event& e : s.events) move(&e.record);
    for (ProximityReading& p : s.services.proximity) move(&p.record);
    for (CurrentLimitRead& c : s.services.current_limits) move(&c.record);
    for (PowerRead& p : s.services.power_reads) move(&p.record);
    for (ErrorGroup& e : s.errors) move(&e.first_record);
    for (ControlProblem& c : s.controls) move(&c.record);
    for (Failure& f : s.failures) move(&f.record);
    for (LogGap& g : s.gaps) move(&g.before_record);
}

// Moved down by `base` (an index below it is none of the start's: 0).
void ShiftStart(ModuleStart& s, size_t base) {
    EachIndex(s, [base](size_t* index) { *index = *index >= base ? *index - base : 0; });
}

}  // namespace

void MapRecordIndices(ModuleStart* start, const std::function<size_t(size_t)>& to) {
    EachIndex(*start, [&to](size_t* index) { *index = to(*index); });
}

void ModelBuilder::RetireDone() {
    bool any = !superseded_.empty();
    for (size_t k : superseded_) RetireStart(k);
    superseded_.clear();
    // Quiet processes are looked for now and then: a handful are open at a time.
    if (run_->records_read % 256 == 0) {
        for (auto it = open_.begin(); it != open_.end();) {
            Open& open = it->second;
            uint64_t quiet = run_->records_read - open.last_read;
            if (quiet < kOpenQuiet && !(open.closed && quiet >= kClosedQuiet)) {
                ++it;
                continue;
            }
            if (open.pass_open >= 0) ClosePass(open, run_->starts[open.start]);
            RetireStart(open.start);
            it = open_.erase(it);
            any = true;
        }
    }
    if (any) Compact();
}

void ModelBuilder::RetireStart(size_t index) {
    if (retired_.size() < run_->starts.size()) retired_.resize(run_->starts.size(), false);
    if (retired_[index]) return;
    retired_[index] = true;
    ModuleStart& s = run_->starts[index];
    if (!s.gaps.empty()) ExpiredPasses(s, run_->records);
    std::vector<ModuleRecord>& records = run_->records;
    size_t first = std::min(s.first_record, records.size());
    size_t end = std::min(std::max(s.end_record, first), records.size());
    // The stretch's records are moved when no start still open begins inside it, else copied.
    bool shared = false;
    for (size_t k = 0; k < run_->starts.size() && !shared; ++k) {
        shared = k != index && !(k < retired_.size() && retired_[k]) &&
                 run_->starts[k].first_record < end;
    }
    Run part;
    // No other start is held and the stretch is every record: the records themselves change
    // hands, so that a start of hundreds of thousands of lines is not held twice.
    size_t open_starts = 0;  // besides this one, marked retired above
    for (size_t k = 0; k < run_->starts.size(); ++k) {
        open_starts += !(k < retired_.size() && retired_[k]);
    }
    if (!shared && first == 0 && end == records.size() && open_starts == 0) {
        part.records.swap(records);
    } else if (shared) {
        part.records.assign(records.begin() + static_cast<long>(first),
                            records.begin() + static_cast<long>(end));
    } else {
        part.records.assign(std::make_move_iterator(records.begin() + static_cast<long>(first)),
                            std::make_move_iterator(records.begin() + static_cast<long>(end)));
    }
    part.records_read = part.records.size();
    part.starts.push_back(std::move(s));
    ShiftStart(part.starts.back(), first);
    retire_(part);
}

void ModelBuilder::Compact() {
    std::vector<ModuleStart>& starts = run_->starts;
    retired_.resize(starts.size(), false);
    std::vector<size_t> moved_to(starts.size(), 0);
    size_t kept = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        if (retired_[k]) continue;
        moved_to[k] = kept;
        if (kept != k) starts[kept] = std::move(starts[k]);
        kept++;
    }
    starts.resize(kept);
    for (auto& [pid, open] : open_) {
        (void)pid;
        open.start = moved_to[open.start];
    }
    retired_.assign(starts.size(), false);
    // The records before the earliest start left are no start's now. They go once they are half
    // of what is held, so that each is moved a bounded number of times.
    std::vector<ModuleRecord>& records = run_->records;
    size_t low = records.size();
    for (const ModuleStart& s : starts) low = std::min(low, s.first_record);
    if (low == 0 || low < records.size() / 2) return;
    records.erase(records.begin(), records.begin() + static_cast<long>(low));
    for (ModuleStart& s : starts) ShiftStart(s, low);
}

}  // namespace evidence
