// The frame of the model builder: each record goes to its process's open start (a new one when
// the line says a new start began), then to the areas it tells about, each in its own file:
// bring-up (model_bringup.cpp), health passes (model_health.cpp), events and services
// (model_events.cpp), errors and failures (model_problems.cpp). The match cache and the record pool
// are model_store.cpp.
#include "model_builder.h"

#include <algorithm>

#include "model_lines.h"

namespace evidence {
namespace {

// The place in this array is the amplifier index used across the model, so the order is part of
// the data: "Left Bottom" is amplifier 2. The texts must equal the log's spelling exactly, as
// PositionIndex compares whole strings.
const char* const kPositions[] = {"Left/Top", "Right/Bottom", "Left Bottom", "Right Bottom"};

}  // namespace

using namespace model;  // the builder's own vocabulary (model_lines.h)

// Gives 0 to 3, or -1 for text that is no known position, the empty string included. Callers take
// -1 as "speaker unknown" and must not index with it.
int PositionIndex(const std::string& position) {
    for (int i = 0; i < 4; ++i) {
        if (position == kPositions[i]) return i;
    }
    return -1;
}

// The inverse of PositionIndex; an index outside 0 to 3, such as its -1, gives "?".
const char* PositionName(int amp) {
    return amp >= 0 && amp < 4 ? kPositions[amp] : "?";
}

ModuleStart& ModelBuilder::NewStart(const ModuleRecord& r, Fmt id) {
    // A start of another pid that is still open stays open: two HAL processes can overlap.
    ModuleStart s;
    s.number = ++starts_made_;  // not the vector's size: retired starts leave it
    s.pid = r.pid;
    s.t_first = r.t_ms;
    s.t_last = r.t_ms;
    s.amp_type = "cs35l41";
    s.first_record = next_index_;
    s.end_record = s.first_record;
    (void)id;
    if (sizes_) {
        StartSizes sizes = sizes_(s.number);
        s.passes.reserve(sizes.passes);
        s.events.reserve(sizes.events);
        // Room for the records grows by doubling still when many starts are held at once.
        // In place, the records are all there already.
        std::vector<ModuleRecord>& records = run_->records;
        size_t want = records.size() + sizes.records;
        if (!in_place_ && want > records.capacity()) {
            records.reserve(std::max(want, 2 * records.capacity()));
        }
    }
    run_->starts.push_back(std::move(s));
    Open open;
    open.start = run_->starts.size() - 1;
    open_[r.pid] = open;
    return run_->starts.back();
}

ModelBuilder::Open& ModelBuilder::StartFor(const ModuleRecord& r, Fmt id) {
    auto it = open_.find(r.pid);
    if (it == open_.end()) {
        NewStart(r, id);
        return open_[r.pid];
    }
    Open& open = it->second;
    ModuleStart& s = run_->starts[open.start];
    bool fresh = false;
    if (open.closed && !IsTearDownLine(id) &&
        (open.released || IsInitLine(id) || IsBringUpLine(id))) {
        fresh = true;
    }
    bool started = s.bring_up.seen || !s.events.empty() || !s.passes.empty();
    if (IsInitLine(id) && started) fresh = true;
    if (IsBringUpLine(id) && s.bring_up.ended) fresh = true;
    if (fresh) {
        if (open.pass_open >= 0) ClosePass(open, s);
        if (retire_) superseded_.push_back(open.start);
        NewStart(r, id);
        return open_[r.pid];
    }
    return open;
}

void ModelBuilder::Add(ModuleRecord&& record, const FormatMatch& match) {
    record.format = match.format;
    run_->records_read++;
    Fmt id =
            match.format >= 0 ? ModuleFormats()[static_cast<size_t>(match.format)].id : Fmt::kOther;

    next_index_ = in_place_ ? held_ : run_->records.size();
    Open& open = StartFor(record, id);
    ModuleStart& s = run_->starts[open.start];
    keep_whole_ = whole_until_ready_ && !s.bring_up.ended;
    size_t index = Keep(std::move(record), s);
    const ModuleRecord& r = run_->records[index];
    size_t error_groups = s.errors.size();
    const Fields f(match);
    if (s.first_record == index) s.begins_in_log = IsInitLine(id) || BeginsBringUp(id, f);
    s.t_last = r.t_ms;
    s.end_record = index + 1;

    switch (id) {
        case Fmt::kArgAmpName:
            s.amp_type = f["amp_type"];
            s.arguments.push_back(r.message);
            break;
        case Fmt::kArgRotation:
        case Fmt::kArgForceLrSwap:
        case Fmt::kArgInvalidAmpName:
        case Fmt::kArgBadSpeakerNumber:
            s.arguments.push_back(r.message);
            break;
        case Fmt::kShockCreated:
            s.services.acoustic_shock_started = true;
            break;
        case Fmt::kInitUcEventFail:
        case Fmt::kInitCommEventFail:
        case Fmt::kInitTooManyAmps:
        case Fmt::kInitThreadFail:
            open.closed = true;
            break;
        case Fmt::kMonitorExit:
            s.monitor_exit_ret = static_cast<int>(Dec(f["ret"]));
            s.last_state = static_cast<int>(Dec(f["state"]));
            s.deinit_seen = true;
            open.closed = true;
            if (open.pass_open >= 0) ClosePass(open, s);
            break;
        case Fmt::kReleaseCompleted:
            s.deinit_seen = true;
            open.closed = true;
            open.released = true;
            break;
        default:
            break;
    }
    // A part of the log in a layout without thread ids: a failed lookup while an attempt is open
    // is bring-up's, what it looks up after a firmware load.
    bool untold_lookup = !r.tid_known && id == Fmt::kControlLookupFail && open.attempt_open >= 0;
    if (IsBringUpLine(id) || (!s.bring_up.seen && BeginsBringUp(id, f)) ||
        (s.bring_up.seen && !s.bring_up.ended && (r.tid == s.bring_up.tid || untold_lookup))) {
        Bringup(open, s, r, id, index, f);
    }
    Health(open, s, r, id, index, f);
    Events(s, r, id, index, f);
    Service(open, s, r, id, index, f);
    Problems(open, s, r, id, index, f);
    last_pid_ = r.pid;
    open.last_read = run_->records_read;
    if (on_record_) on_record_(r, s);
    LetGo(id, s, open, index, error_groups);
    if (retire_) RetireDone();
}

void ModelBuilder::Finish() {
    for (auto& [pid, open] : open_) {
        (void)pid;
        ModuleStart& s = run_->starts[open.start];
        if (open.pass_open >= 0) ClosePass(open, s);
        if (open.episode_open >= 0) open.episode_open = -1;
    }
    if (retire_) {
        // Every start left is done now, handed over in their numbers' order.
        open_.clear();
        superseded_.clear();
        for (size_t k = 0; k < run_->starts.size(); ++k) {
            if (!(k < retired_.size() && retired_[k])) RetireStart(k);
        }
        Compact();
        return;
    }
    for (ModuleStart& s : run_->starts) {
        if (!s.gaps.empty()) ExpiredPasses(s, run_->records);
    }
}

}  // namespace evidence
