#include "model_builder.h"

#include <cctype>
#include <cstdlib>

namespace evidence {
namespace {

const char* const kPositions[] = {"Left/Top", "Right/Bottom", "Left Bottom", "Right Bottom"};

long Dec(const std::string& s) {
    return std::strtol(s.c_str(), nullptr, 10);
}
uint32_t Hex(const std::string& s) {
    return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
}
// The closing line's speaker count when it is one the module can have (0 to 4), else -1
// (unknown): the field is printed with %u, so a corrupted log can show any 32-bit value.
int SpeakerNumber(const std::string& s) {
    char* end = nullptr;
    long long n = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str() || n < 0 || n > 4) return -1;
    return static_cast<int>(n);
}
double Real(const std::string& s) {
    return std::strtod(s.c_str(), nullptr);
}

// Init's own lines: they come before the calibration thread exists.
bool IsInitLine(Fmt id) {
    switch (id) {
        case Fmt::kArgAmpFound:
        case Fmt::kArgAmpName:
        case Fmt::kArgInvalidAmpName:
        case Fmt::kArgRotation:
        case Fmt::kArgForceLrSwap:
        case Fmt::kArgBadSpeakerNumber:
        case Fmt::kInitUcEventFail:
        case Fmt::kInitCommEventFail:
        case Fmt::kInitTooManyAmps:
        case Fmt::kShockCreated:
            return true;
        default:
            return false;
    }
}

// Lines only the calibration thread logs.
bool IsBringUpLine(Fmt id) {
    switch (id) {
        case Fmt::kCalFileOpenFail:
        case Fmt::kCalFileSize:
        case Fmt::kCalFileSeekEnd:
        case Fmt::kCalFileSeekBegin:
        case Fmt::kCalFileRead:
        case Fmt::kCalFileZeroCalR:
        case Fmt::kCalRecordDump:
        case Fmt::kCalWriteFail:
        case Fmt::kCalWriteNullCtl:
        case Fmt::kFirmwarePathFail:
        case Fmt::kFirmwareRet:
        case Fmt::kFirmwareRouteNull:
        case Fmt::kCalStatusDefault:
        case Fmt::kCalStatusApplied:
        case Fmt::kCalStatusInvalid:
        case Fmt::kCalPcmOpenFail:
        case Fmt::kCalPcmStartFail:
        case Fmt::kCalPcmStopFail:
        case Fmt::kCalPathApplyFail:
        case Fmt::kCalPathResetFail:
        case Fmt::kCalNoUsecase:
        case Fmt::kCalBadPcmDevice:
        case Fmt::kCalRouteNull:
        case Fmt::kCalRet:
        case Fmt::kPcmRxClosed:
        case Fmt::kAmpModeFail:
        case Fmt::kBringUpEnd:
            return true;
        default:
            return false;
    }
}

// The lines a bring-up logs first, whatever the log level: its beginning is in the log.
bool BeginsBringUp(Fmt id, const std::vector<std::string>& f) {
    switch (id) {
        case Fmt::kControlName:
            return !f.empty() && (f[0] == "DSP Booted" || f[0] == "PCM Source");
        case Fmt::kControlLoadFail:
            return !f.empty() && (f[0] == "DSP Booted" || f[0] == "PCM Source");
        case Fmt::kCalFileOpenFail:
        case Fmt::kCalFileSize:
        case Fmt::kCalFileSeekEnd:
        case Fmt::kCalFileSeekBegin:
        case Fmt::kCalFileRead:
            return true;
        case Fmt::kCalRecordDump:
            return !f.empty() && Hex(f[0]) == 0;
        default:
            return false;
    }
}

// Lines of the tear-down: after them, any other line belongs to a new start.
bool IsTearDownLine(Fmt id) {
    switch (id) {
        case Fmt::kMonitorExit:
        case Fmt::kControlFree:
        case Fmt::kReleaseCompleted:
        case Fmt::kReleaseFail:
        case Fmt::kEventFreeFail:
        case Fmt::kShockDestroyed:
            return true;
        default:
            return false;
    }
}

bool IsWarningFailure(Fmt id) {
    switch (id) {
        case Fmt::kControlLookupFail:
        case Fmt::kShockSetFail:
        case Fmt::kShockRampFail:
        case Fmt::kShockControlMissing:
        case Fmt::kBatteryInitFail:
        case Fmt::kBatteryNoDevice:
        case Fmt::kBatterySetFail:
        case Fmt::kBatteryGetFail:
        case Fmt::kPowerNoDevice:
        case Fmt::kPowerInitFail:
        case Fmt::kVi:
            return true;
        default:
            return false;
    }
}

// The kind an unknown error line is grouped under: its text with numbers replaced.
std::string Shape(const std::string& message) {
    std::string out;
    bool in_number = false;
    for (char c : message) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (!in_number) out += '#';
            in_number = true;
            continue;
        }
        in_number = false;
        out += c;
    }
    return out;
}

std::string ExpandedFormat(int index) {
    const ModuleFormat& f = ModuleFormats()[static_cast<size_t>(index)];
    std::string text = f.format;
    if (f.step != nullptr && text.compare(0, 2, "%s") == 0) text = f.step + text.substr(2);
    return text;
}

}  // namespace

int PositionIndex(const std::string& position) {
    for (int i = 0; i < 4; ++i) {
        if (position == kPositions[i]) return i;
    }
    return -1;
}

const char* PositionName(int amp) {
    return amp >= 0 && amp < 4 ? kPositions[amp] : "?";
}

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
        slot.values = ValuesOf(slot.match);
    }
    AddMatched(std::move(record), slot.match, slot.values);
}

// Lines that are only counted or folded into a pass's values: once read, the model refers to
// them only as the last line so far of their start (or pass), so a lean read lets them go.
// Empties a string and gives back its heap buffer, if it has one (a swap costs more than the
// short tag it would free).
static void Release(std::string* s) {
    static const size_t in_place = std::string().capacity();
    if (s->capacity() > in_place) {
        std::string().swap(*s);
    } else {
        s->clear();
    }
}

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
    run_->starts.push_back(s);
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
    if (open.closed && !IsTearDownLine(id)) fresh = true;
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

std::vector<std::string> ModelBuilder::ValuesOf(const FormatMatch& match) {
    std::vector<std::string> v = match.fields;
    if (match.format >= 0 && ModuleFormats()[static_cast<size_t>(match.format)].step != nullptr &&
        !v.empty()) {
        v.erase(v.begin());
    }
    return v;
}

void ModelBuilder::Add(ModuleRecord&& record, const FormatMatch& match) {
    AddMatched(std::move(record), match, ValuesOf(match));
}

void ModelBuilder::AddMatched(ModuleRecord&& record, const FormatMatch& match,
                              const std::vector<std::string>& v) {
    record.format = match.format;
    run_->records_read++;
    Fmt id =
            match.format >= 0 ? ModuleFormats()[static_cast<size_t>(match.format)].id : Fmt::kOther;

    next_index_ = run_->records.size();
    Open& open = StartFor(record, id);
    ModuleStart& s = run_->starts[open.start];
    // A lean read writes a line over the last one when that one was folded and is still its
    // start's last line: memory then holds what the outputs show, not every line.
    if (lean_ && last_folded_ && s.first_record < next_index_ &&
        s.end_record == run_->records.size()) {
        run_->records.back() = std::move(record);
        record.message.swap(held_message_);  // the let-go line's text buffer, for the next one
    } else {
        run_->records.push_back(std::move(record));
    }
    size_t index = run_->records.size() - 1;
    const ModuleRecord& r = run_->records.back();
    size_t error_groups = s.errors.size();
    if (s.first_record == index) s.begins_in_log = IsInitLine(id) || BeginsBringUp(id, v);
    s.t_last = r.t_ms;
    s.end_record = index + 1;

    switch (id) {
        case Fmt::kArgAmpName:
            if (!v.empty()) s.amp_type = v[0];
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
            if (v.size() >= 2) {
                s.monitor_exit_ret = static_cast<int>(Dec(v[0]));
                s.last_state = static_cast<int>(Dec(v[1]));
            }
            s.deinit_seen = true;
            open.closed = true;
            if (open.pass_open >= 0) ClosePass(open, s);
            break;
        case Fmt::kReleaseCompleted:
            s.deinit_seen = true;
            open.closed = true;
            break;
        default:
            break;
    }
    if (IsBringUpLine(id) || (!s.bring_up.seen && BeginsBringUp(id, v)) ||
        (s.bring_up.seen && !s.bring_up.ended && r.tid == s.bring_up.tid)) {
        Bringup(open, s, r, id, index, v);
    }
    Health(open, s, r, id, index, v);
    Events(s, r, id, index, v);
    Service(open, s, r, id, index, v);
    Problems(s, r, id, index, v);
    last_pid_ = r.pid;
    // Folded: a counted line that opened nothing (no start, no pass, no error kind).
    last_folded_ = IsFoldedLine(id) && s.first_record != index && s.errors.size() == error_groups;
    if (last_folded_ && open.pass_open >= 0) {
        last_folded_ = s.passes[static_cast<size_t>(open.pass_open)].first_record != index;
    }
    open.last_read = run_->records_read;
    if (on_record_) on_record_(run_->records.back(), s);
    // What the lean outputs read of a kept record is where and when it was logged; its text
    // now lives in the model (the fields, the error's first message, the argument lines).
    if (lean_) {
        ModuleRecord& kept = run_->records.back();
        if (last_folded_) kept.message.swap(held_message_);  // may be written over next
        Release(&kept.message);
        Release(&kept.tag);
    }
    if (retire_) RetireDone();
}

Attempt& ModelBuilder::CurrentAttempt(Open& open, ModuleStart& s, const ModuleRecord& r,
                                      size_t index) {
    if (open.attempt_open < 0) {
        Attempt a;
        a.t_ms = r.t_ms;
        a.first_record = index;
        s.bring_up.attempts.push_back(a);
        open.attempt_open = static_cast<int>(s.bring_up.attempts.size()) - 1;
    }
    Attempt& a = s.bring_up.attempts[static_cast<size_t>(open.attempt_open)];
    a.last_record = index;
    return a;
}

void ModelBuilder::Bringup(Open& open, ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                           const std::vector<std::string>& v) {
    BringUp& b = s.bring_up;
    if (!b.seen) {
        b.seen = true;
        b.tid = r.tid;
        b.t_begin = r.t_ms;
    }
    b.t_end = r.t_ms;
    switch (id) {
        case Fmt::kCalFileOpenFail:
            b.cal_file_missing = true;
            b.cal_file_error = r.message;
            break;
        case Fmt::kCalFileSize:
        case Fmt::kCalFileSeekEnd:
        case Fmt::kCalFileSeekBegin:
        case Fmt::kCalFileRead:
        case Fmt::kCalFileZeroCalR:
            b.cal_file_error = r.message;
            break;
        case Fmt::kCalRecordDump:
            if (v.size() >= 9) {
                CalibrationRecord c;
                // An index the module cannot have (it drives at most four amplifiers) is
                // unknown: a log's number never sizes anything.
                uint32_t amp = Hex(v[0]);
                c.amp = amp < 4 ? static_cast<int>(amp) : -1;
                c.position = v[1];
                c.amp_type = "cs35l41";
                c.cal_r = Hex(v[2]);
                c.cal_r_ohm = Real(v[3]);
                c.cal_status = Hex(v[4]);
                c.cal_checksum = Hex(v[5]);
                c.cal_ambient = Hex(v[6]);
                c.amp_pcm_gain = Hex(v[7]);
                c.digital_pcm_gain = Hex(v[8]);
                c.record = index;
                b.records.push_back(c);
            }
            break;
        case Fmt::kFirmwarePathFail:
        case Fmt::kFirmwareRouteNull: {
            // A new attempt begins with its firmware load; the previous one ended before it.
            Attempt* prev = open.attempt_open >= 0
                                    ? &b.attempts[static_cast<size_t>(open.attempt_open)]
                                    : nullptr;
            if (prev && (prev->firmware_ret || prev->check_ret)) open.attempt_open = -1;
            CurrentAttempt(open, s, r, index);
            break;
        }
        case Fmt::kFirmwareRet: {
            Attempt* prev = open.attempt_open >= 0
                                    ? &b.attempts[static_cast<size_t>(open.attempt_open)]
                                    : nullptr;
            if (prev && (prev->firmware_ret || prev->check_ret)) open.attempt_open = -1;
            Attempt& a = CurrentAttempt(open, s, r, index);
            if (!v.empty()) a.firmware_ret = static_cast<int>(Dec(v[0]));
            if (a.firmware_ret && *a.firmware_ret != 0) a.result = a.firmware_ret;
            break;
        }
        case Fmt::kCalStatusApplied:
        case Fmt::kCalStatusDefault:
        case Fmt::kCalStatusInvalid: {
            Attempt& a = CurrentAttempt(open, s, r, index);
            SpeakerCheck c;
            c.position = v.empty() ? "" : v[0];
            c.amp = PositionIndex(c.position);
            c.record = index;
            if (id == Fmt::kCalStatusApplied) {
                c.verdict = CalVerdict::kApplied;
                c.status = 2;
            } else if (id == Fmt::kCalStatusDefault) {
                c.verdict = CalVerdict::kDefault;
                c.status = 1;
            } else {
                c.verdict = CalVerdict::kInvalid;
                c.status = v.size() > 1
                                   ? static_cast<uint32_t>(std::strtoul(v[1].c_str(), nullptr, 10))
                                   : 0;
            }
            a.checks.push_back(c);
            break;
        }
        case Fmt::kCalRet: {
            Attempt& a = CurrentAttempt(open, s, r, index);
            if (!v.empty()) a.check_ret = static_cast<int>(Dec(v[0]));
            a.result = a.check_ret;
            open.attempt_open = -1;
            break;
        }
        case Fmt::kControlLookupFail:
            if (open.attempt_open >= 0 && !v.empty()) {
                Attempt& a = CurrentAttempt(open, s, r, index);
                a.missing_controls.push_back(v[0]);
            }
            break;
        case Fmt::kBringUpEnd:
            if (v.size() >= 4) {
                b.ended = true;
                b.ret = static_cast<int>(Dec(v[0]));
                b.state = static_cast<int>(Dec(v[1]));
                b.speaker_number = SpeakerNumber(v[2]);
                b.skip_load_firmware = Dec(v[3]) != 0;
                b.firmware = b.skip_load_firmware ? "running" : "loaded";
                b.end_record = index;
                s.last_state = b.state;
                if (open.attempt_open >= 0) {
                    Attempt& a = b.attempts[static_cast<size_t>(open.attempt_open)];
                    if (!a.result && b.ret != 0) a.result = b.ret;
                    open.attempt_open = -1;
                }
            }
            break;
        default:
            break;
    }
    if (!b.ended && b.firmware.empty() && !b.attempts.empty()) b.firmware = "loaded";
}

void ModelBuilder::ClosePass(Open& open, ModuleStart& s) {
    open.pass_open = -1;
    open.pass_had_bdlog = false;
    (void)s;
}

void ModelBuilder::Health(Open& open, ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                          const std::vector<std::string>& v) {
    bool rt = id == Fmt::kRtlogRetry || id == Fmt::kRtlogReadFail || id == Fmt::kImpedance;
    bool bd = id == Fmt::kMaxTemp || id == Fmt::kMaxExc || id == Fmt::kHeartbeat ||
              id == Fmt::kCsplWord;
    if (id == Fmt::kAmpDisabled && !v.empty()) {
        rt = v[0] == "cs35l41_rtlogger_data_analysis";
        bd = v[0] == "cs35l41_bdlogger_data_analysis";
    }
    if (!rt && !bd) return;
    // The position is the first field after the step for the per-speaker lines.
    std::string position;
    if (id == Fmt::kAmpDisabled) {
        position = v.size() > 1 ? v[1] : "";
    } else if (id == Fmt::kImpedance || bd) {
        position = v.empty() ? "" : v[0];
    }
    int amp = PositionIndex(position);
    HealthPass* pass =
            open.pass_open >= 0 ? &s.passes[static_cast<size_t>(open.pass_open)] : nullptr;
    bool fresh = pass == nullptr || pass->tid != r.tid;
    // The logger step comes before the maxima: a logger line after maxima is the next pass, and
    // so is a speaker's second value of the same kind.
    if (pass && rt && open.pass_had_bdlog) fresh = true;
    if (pass && amp >= 0) {
        const SpeakerHealth* h = pass->Find(amp);
        if (h) {
            if (id == Fmt::kImpedance && (h->impedance || open.pass_had_bdlog)) fresh = true;
            if (id == Fmt::kMaxTemp && h->temp_word) fresh = true;
            if (id == Fmt::kMaxExc && h->exc_word) fresh = true;
            if (id == Fmt::kHeartbeat && h->heartbeat) fresh = true;
        }
    }
    if (fresh) {
        HealthPass p;
        p.number = static_cast<int>(s.passes.size()) + 1;
        p.tid = r.tid;
        p.t_begin = r.t_ms;
        p.first_record = index;
        s.passes.push_back(p);
        open.pass_open = static_cast<int>(s.passes.size()) - 1;
        open.pass_had_bdlog = false;
        pass = &s.passes.back();
    }
    pass->t_end = r.t_ms;
    pass->last_record = index;
    if (bd) open.pass_had_bdlog = true;
    SpeakerHealth* h = amp >= 0 ? pass->Speaker(amp, position) : nullptr;
    switch (id) {
        case Fmt::kRtlogRetry:
            pass->idle_polls++;
            break;
        case Fmt::kRtlogReadFail:
            pass->read_errors.push_back(r.message);
            break;
        case Fmt::kImpedance:
            if (h && v.size() > 1) h->impedance = static_cast<uint32_t>(Dec(v[1]));
            break;
        case Fmt::kMaxTemp:
            if (h && v.size() > 2) {
                h->temp_word = Hex(v[1]);
                h->temperature_c = Real(v[2]);
            }
            break;
        case Fmt::kMaxExc:
            if (h && v.size() > 2) {
                h->exc_word = Hex(v[1]);
                h->excursion_mm = Real(v[2]);
            }
            break;
        case Fmt::kHeartbeat:
            if (h && v.size() > 1) h->heartbeat = Hex(v[1]);
            break;
        case Fmt::kCsplWord:
            if (h && v.size() > 1) {
                const std::string& fmt =
                        ModuleFormats()[static_cast<size_t>(r.format)].format;  // names the word
                size_t at = fmt.find("CSPL_");
                std::string word = fmt.substr(at, fmt.find(' ', at) - at);
                h->cspl[word] = Hex(v[1]);
            }
            break;
        case Fmt::kAmpDisabled:
            if (h) h->disabled = true;
            break;
        default:
            break;
    }
}

void ModelBuilder::Events(ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                          const std::vector<std::string>& v) {
    Event e;
    e.t_ms = r.t_ms;
    e.tid = r.tid;
    e.record = index;
    if (s.last_state >= 0) e.state_before = s.last_state;
    if (id == Fmt::kCommonEvent && v.size() >= 4) {
        e.kind = "common";
        e.ret = static_cast<int>(Dec(v[0]));
        e.id = static_cast<int>(Dec(v[1]));
        e.state_after = static_cast<int>(Dec(v[2]));
        e.value = static_cast<int>(Dec(v[3]));
        s.last_state = *e.state_after;
    } else if (id == Fmt::kRotationUpdate && v.size() >= 2) {
        e.kind = "rotation";
        e.id = 8;
        e.value = static_cast<int>(Dec(v[0]));
        e.text = "enabled " + v[1];
        e.state_after = e.state_before;
    } else if ((id == Fmt::kUsecasePreActive || id == Fmt::kUsecasePostDeactive) && v.size() >= 2) {
        e.kind = "usecase";
        e.id = id == Fmt::kUsecasePreActive ? 14 : 17;
        e.text = v[0];
        e.value = static_cast<int>(Dec(v[1]));
        e.state_after = e.state_before;
    } else {
        return;
    }
    s.events.push_back(e);
}

void ModelBuilder::Service(Open& open, ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                           const std::vector<std::string>& v) {
    Services& sv = s.services;
    switch (id) {
        case Fmt::kShockDualOn:
            sv.dual_speaker_control = true;
            break;
        case Fmt::kShockDualOff:
            sv.dual_speaker_control = false;
            break;
        case Fmt::kShockAmcsStart: {
            AcousticShockEpisode e;
            e.t_begin = r.t_ms;
            e.t_end = r.t_ms;
            e.close_readings = 1;  // the reading that started it comes just before
            sv.episodes.push_back(e);
            open.episode_open = static_cast<int>(sv.episodes.size()) - 1;
            break;
        }
        case Fmt::kShockAmcsStop:
            if (open.episode_open >= 0) {
                AcousticShockEpisode& e = sv.episodes[static_cast<size_t>(open.episode_open)];
                e.t_end = r.t_ms;
                e.ended = true;
                open.episode_open = -1;
            }
            break;
        case Fmt::kShockClose:
        case Fmt::kShockFar: {
            ProximityReading p;
            p.t_ms = r.t_ms;
            p.close = id == Fmt::kShockClose;
            p.record = index;
            sv.proximity.push_back(p);
            if (open.episode_open >= 0) {
                AcousticShockEpisode& e = sv.episodes[static_cast<size_t>(open.episode_open)];
                e.t_end = r.t_ms;
                (p.close ? e.close_readings : e.far_readings)++;
            }
            break;
        }
        case Fmt::kCurrentLimit: {
            CurrentLimitRead c;
            c.t_ms = r.t_ms;
            if (v.size() > 1) c.amps = Real(v[1]);
            c.record = index;
            sv.current_limits.push_back(c);
            break;
        }
        case Fmt::kBatteryGetFail: {
            CurrentLimitRead c;
            c.t_ms = r.t_ms;
            c.record = index;
            sv.current_limits.push_back(c);
            break;
        }
        case Fmt::kPowerRaw:
            if (v.size() >= 3) {
                PowerRead p;
                p.t_ms = r.t_ms;
                p.control = v[1];
                p.raw = Hex(v[2]);
                p.record = index;
                sv.power_reads.push_back(p);
            }
            break;
        case Fmt::kPowerConverted:
            if (v.size() >= 3) {
                uint32_t raw = Hex(v[1]);
                for (auto p = sv.power_reads.rbegin(); p != sv.power_reads.rend(); ++p) {
                    if (p->raw == raw && !p->watts) {
                        p->watts = Real(v[2]);
                        break;
                    }
                }
            }
            break;
        case Fmt::kShockSetFail:
        case Fmt::kShockRampFail:
        case Fmt::kShockControlMissing:
        case Fmt::kBatteryInitFail:
        case Fmt::kBatteryNoDevice:
        case Fmt::kBatterySetFail:
        case Fmt::kPowerNoDevice:
        case Fmt::kPowerBadSpeakers:
        case Fmt::kPowerBadDevice:
        case Fmt::kPowerBadMixer:
        case Fmt::kPowerNullControl:
        case Fmt::kPowerInitFail:
            sv.failures.push_back(r.tag + ": " + r.message);
            break;
        default:
            break;
    }
}

void ModelBuilder::Problems(ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                            const std::vector<std::string>& v) {
    bool error = r.prio == 'E' || r.prio == 'F' || (r.prio == 'W' && IsWarningFailure(id));
    if (error) {
        std::string kind = r.format >= 0 ? ExpandedFormat(r.format) : Shape(r.message);
        ErrorGroup* group = nullptr;
        for (ErrorGroup& g : s.errors) {
            if (g.kind == kind) group = &g;
        }
        if (group == nullptr) {
            ErrorGroup g;
            g.kind = kind;
            g.prio = r.prio;
            g.first_message = r.message;
            g.first_record = index;
            s.errors.push_back(g);
            group = &s.errors.back();
        }
        group->count++;
    }
    auto control = [&](const std::string& name, int retry, const char* step) {
        ControlProblem c;
        c.name = name;
        c.retry_count = retry;
        c.step = step;
        c.record = index;
        s.controls.push_back(c);
    };
    auto failure = [&](const char* what, const std::string& target) {
        Failure f;
        f.what = what;
        f.target = target;
        f.message = r.message;
        f.record = index;
        s.failures.push_back(f);
    };
    switch (id) {
        case Fmt::kControlLookupFail:
            if (v.size() >= 2) control(v[0], static_cast<int>(Dec(v[1])), "lookup");
            break;
        case Fmt::kControlLoadFail:
            if (!v.empty()) control(v[0], -1, "load");
            break;
        case Fmt::kShockControlMissing:
            if (v.size() >= 2) control(v[1], -1, "service");
            break;
        case Fmt::kFirmwarePathFail:
        case Fmt::kCalPathApplyFail:
        case Fmt::kCalPathResetFail:
        case Fmt::kUsConfigApplyFail:
        case Fmt::kUsConfigResetFail:
        case Fmt::kRotationApplyFail:
        case Fmt::kRotationResetFail:
        case Fmt::kViApplyFail:
        case Fmt::kViResetFail:
            failure("route", v.empty() ? "" : v.back());
            break;
        case Fmt::kCalPcmOpenFail:
        case Fmt::kViPcmOpenFail:
            failure("pcm", v.empty() ? "" : v.back());
            break;
        case Fmt::kCalPcmStartFail:
        case Fmt::kViPcmStartFail:
            failure("pcm", v.empty() ? "" : v[0]);
            break;
        case Fmt::kCalPcmStopFail:
            failure("pcm", "");
            break;
        case Fmt::kControlsMixerNull:
        case Fmt::kPowerBadMixer:
            failure("mixer", "");
            break;
        case Fmt::kCalWriteFail:
        case Fmt::kRotationWriteFail:
        case Fmt::kUsBypassWriteFail:
            failure("control-write", v.empty() ? "" : v.back());
            break;
        case Fmt::kHibernateSetFail:
            failure("control-write", v.empty() ? "" : v[0]);
            break;
        case Fmt::kShockSetFail:
        case Fmt::kBatterySetFail:
            failure("control-write", v.size() > 1 ? v[1] : "");
            break;
        case Fmt::kAmpModeFail:
            failure("control-write", "PCM Source");
            break;
        case Fmt::kControlReadFail:
        case Fmt::kRtlogReadFail:
            failure("control-read", v.empty() ? "" : v.back());
            break;
        default:
            break;
    }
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
