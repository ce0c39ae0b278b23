// The model builder's storage: the cache of recent matches, and the pool of records a lean read
// writes over. Neither knows what a line means; model_builder.cpp and the area files do.
#include "model_builder.h"

#include "model_lines.h"

namespace evidence {

namespace {

// Lines that are only counted or folded into a pass's values: once read, the model refers to
// them only as the last line so far of their start (or pass), so a lean read lets them go.
bool IsFoldedLine(Fmt id) {
    switch (id) {
        case Fmt::kOther:
        case Fmt::kControlName:
        case Fmt::kRtlogRetry:
        case Fmt::kImpedance:
        case Fmt::kMaxTemp:
        case Fmt::kMaxExc:
        case Fmt::kHeartbeat:
        case Fmt::kCsplWord:
        case Fmt::kAmpDisabled:
            return true;
        default:
            return false;
    }
}

}  // namespace

void ModelBuilder::Add(ModuleRecord&& record) {
    // A module-heavy log repeats a few messages (the logger's polls, the control lookups): the
    // match of a message seen lately is looked up instead of done again. Matching depends on
    // the tag, the priority and the text only.
    if (record.message.size() > kMatchCacheLongest) {
        FormatMatch match;
        if (!MatchModuleFormat(record.tag, record.prio, record.message, &match)) {
            match = FormatMatch();
        }
        Add(std::move(record), match);
        return;
    }
    // The slot is chosen by the message's length and its last bytes, where the repeated
    // messages differ (a count, a control's name); the slot's key is then compared whole.
    const std::string& m = record.message;
    size_t h = m.size();
    for (size_t i = m.size() > 8 ? m.size() - 8 : 0; i < m.size(); ++i) {
        h = h * 131 + static_cast<unsigned char>(m[i]);
    }
    CachedMatch& slot =
            match_cache_[(h + static_cast<unsigned char>(record.prio)) % match_cache_.size()];
    if (!slot.valid || slot.prio != record.prio || slot.message != record.message ||
        slot.tag != record.tag) {
        slot.valid = true;
        slot.prio = record.prio;
        slot.message = record.message;
        slot.tag = record.tag;
        slot.match = FormatMatch();
        if (!MatchModuleFormat(record.tag, record.prio, record.message, &slot.match)) {
            slot.match = FormatMatch();
        }
    }
    Add(std::move(record), slot.match);
}

size_t ModelBuilder::Keep(ModuleRecord&& record, const ModuleStart& s) {
    if (!stamps_) record.stamp.clear();
    if (in_place_) {
        if (held_ == run_->records.size()) {
            run_->records.push_back(std::move(record));
        } else if (&run_->records[held_] != &record) {
            run_->records[held_] = std::move(record);
        }
        return held_++;
    }
    // A lean read writes a line over the last one when that one was folded and is still its
    // start's last line: memory then holds what the outputs show, not every line.
    if (lean_ && last_folded_ && s.first_record < next_index_ &&
        s.end_record == run_->records.size()) {
        run_->records.back() = std::move(record);
    } else {
        run_->records.push_back(std::move(record));
    }
    return run_->records.size() - 1;
}

void ModelBuilder::LetGo(Fmt id, const ModuleStart& s, const Open& open, size_t index,
                         size_t error_groups) {
    if (keep_whole_) {
        last_folded_ = false;
        return;
    }
    // Folded: a counted line that opened nothing (no start, no pass, no error kind).
    last_folded_ = IsFoldedLine(id) && s.first_record != index && s.errors.size() == error_groups;
    if (last_folded_ && open.pass_open >= 0) {
        last_folded_ = s.passes[static_cast<size_t>(open.pass_open)].first_record != index;
    }
    // What the lean outputs read of a kept record is where and when it was logged; its text
    // now lives in the model (the fields, the error's first message, the argument lines).
    if (lean_) {
        ModuleRecord& kept = run_->records.back();
        kept.message.clear();
        kept.tag.clear();
    }
}

}  // namespace evidence
