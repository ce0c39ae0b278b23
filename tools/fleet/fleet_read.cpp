/*
 * Turns one log file into the rows the database stores for it, in memory only. ReadFleetFile is
 * the way in: it reads the log into a run, gives a failed row set when there is no log to use, and
 * otherwise passes the run to RowsOfRun. That function walks the starts in order, carrying each
 * speaker's last health values from one start to the next, and lets Faults count the faults of
 * each start. At the end the rows are sorted by table.
 */
#include "fleet_read.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include "evidence/log_reader.h"
#include "evidence/model_builder.h"

namespace fleet {
namespace {

using evidence::ModuleStart;

// These words are stored in speakers.cal_verdict. The last return covers a value outside the enum,
// which the switch lets through.
const char* CalVerdictName(evidence::CalVerdict v) {
    switch (v) {
        case evidence::CalVerdict::kApplied:
            return "applied";
        case evidence::CalVerdict::kDefault:
            return "default";
        case evidence::CalVerdict::kInvalid:
            return "invalid";
    }
    return "invalid";
}

// Keeps a missing value apart from a zero: no heartbeat gives NULL, a heartbeat of 0 gives 0.
template <typename T>
Value Opt(const std::optional<T>& v) {
    if (!v) return Value::Null();
    if constexpr (std::is_floating_point_v<T>) {
        return Value::Real(static_cast<double>(*v));
    } else {
        return Value::Int(static_cast<int64_t>(*v));
    }
}

Value TextOrNull(const std::string& s) {
    return s.empty() ? Value::Null() : Value::Text(s);
}

// The firmware's fixed impedance codes are no measurement: they have no deviation.
bool IsFixedCode(double ohm) {
    return ohm == 1.0 || ohm == 3.0 || ohm == 100.0;
}

// The module's health values are persistent properties: a start without a pass still shows the
// values an earlier start of the same log published, as the summary's verdict reads them.
struct Published {
    std::optional<double> impedance, temperature, excursion;
    std::optional<uint32_t> heartbeat;
};

// The retry count at which the lookup has spent the process's budget.
constexpr int kLookupBudget = 3;

// Adds up repeats, since the faults table takes one row for each class and detail of a start. The
// map keeps the rows in a fixed order.
class FaultTally {
  public:
    void Add(const std::string& cls, const std::string& detail, int64_t count = 1) {
        counts_[{cls, detail}] += count;
    }
    void Rows(int start, std::vector<Row>* rows) const {
        for (const auto& [key, count] : counts_) {
            rows->push_back({Table::kFaults,
                             {Value::Int(start), Value::Text(key.first), Value::Text(key.second),
                              Value::Int(count)}});
        }
    }

  private:
    std::map<std::pair<std::string, std::string>, int64_t> counts_;
};

std::string ServiceFaultClass(const std::string& failure) {
    if (failure.compare(0, 31, "audio_hw_cirrus_battery_control") == 0 ||
        failure.compare(0, 35, "audio_hw_cirrus_battery_throttle_api") == 0) {
        return "current_limit_failed";
    }
    if (failure.compare(0, 24, "audio_hw_acoustic_shock") == 0) return "acoustic_shock_failed";
    if (failure.compare(0, 31, "audio_hw_cs35l41_power_monitor") == 0) {
        return "power_monitor_failed";
    }
    return "service_failed";
}

void Faults(const ModuleStart& s, std::vector<Row>* rows) {
    FaultTally t;
    // A control problem gives one fault, late or missing, and a lookup that reached the budget
    // gives a second one for the same name.
    for (const evidence::ControlProblem& c : s.controls) {
        t.Add(c.found_later ? "control_late" : "control_missing", c.name);
        if (c.step == "lookup" && c.retry_count >= kLookupBudget) {
            t.Add("lookup_budget_spent", c.name);
        }
    }
    for (const evidence::Failure& f : s.failures) {
        std::string what = f.what;
        // A what of "gain-set" gives the class "gain_set_failed".
        std::replace(what.begin(), what.end(), '-', '_');
        t.Add(what + "_failed", f.target);
    }
    for (const std::string& f : s.services.failures) t.Add(ServiceFaultClass(f), "");
    const evidence::BringUp& b = s.bring_up;
    for (int amp = 0; amp < 4; ++amp) {
        // Just the check that LastCheck returns is judged, so a speaker without one, or with one
        // that was applied, gives no fault.
        const evidence::SpeakerCheck* c = b.LastCheck(amp);
        if (c == nullptr || c->verdict == evidence::CalVerdict::kApplied) continue;
        t.Add(c->verdict == evidence::CalVerdict::kDefault ? "calibration_default"
                                                           : "calibration_invalid",
              evidence::PositionName(amp));
    }
    for (const evidence::Attempt& a : b.attempts) {
        // Each attempt counts by itself: two loads that return -5 make one row with count 2, while
        // different codes make separate rows.
        if (a.firmware_ret && *a.firmware_ret != 0) {
            t.Add("firmware_load_failed", "ret " + std::to_string(*a.firmware_ret));
        }
    }
    // ret is read only once the bring-up has ended; until then it is no result, and the starts row
    // stores NULL for it too.
    if (b.ended && b.ret != 0) t.Add("bringup_failed", "ret " + std::to_string(b.ret));
    if (!s.Complete()) t.Add("bringup_cut", "");
    for (const evidence::HealthPass& p : s.passes) {
        for (const evidence::SpeakerHealth& h : p.speakers) {
            // A missing heartbeat is not a stopped one. Each reading of 0 counts, so a speaker at
            // 0 in three passes gives one row with count 3.
            if (h.heartbeat && *h.heartbeat == 0) t.Add("heartbeat_stopped", h.position);
        }
        if (!p.read_errors.empty()) {
            // Counts the errors, not the passes: passes with 2 and 3 errors give 5.
            t.Add("health_read_failed", "", static_cast<int64_t>(p.read_errors.size()));
        }
    }
    if (s.suppressed_lines > 0) {
        t.Add("log_incomplete", "", static_cast<int64_t>(s.suppressed_lines));
    }
    t.Rows(s.number, rows);
}

}  // namespace

std::string DeviceKey(const std::string& serial, const std::string& path) {
    // A capture without a serial is its own device: its whole path, since two phones' captures
    // in two folders often share a file name.
    return !serial.empty() ? serial : path;
}

// Expects out->file.path to be set, as the device key falls back on it, and leaves the status to
// the caller.
void RowsOfRun(const evidence::Run& run, const VerdictFn& verdict_fn, FileRows* out) {
    FileInfo& f = out->file;
    for (const evidence::SourceInfo& src : run.sources) {
        // The first source with a value decides each field, so one field may come from one source
        // and the next from another; the line counts are added up over all sources.
        if (f.kind.empty()) f.kind = src.kind;
        f.log_lines += src.log_lines;
        f.module_lines += src.module_lines;
        const evidence::BugreportHeader& h = src.header;
        if (f.serial.empty()) f.serial = h.serial;
        if (f.model.empty()) f.model = h.model;
        if (f.build.empty()) f.build = h.build;
        if (f.fingerprint.empty()) f.fingerprint = h.fingerprint;
        if (f.captured.empty()) f.captured = h.dumpstate_time;
    }
    f.device_key = DeviceKey(f.serial, f.path);
    f.starts = static_cast<int>(run.starts.size());
    std::vector<std::vector<evidence::SpeakerVerdict>> verdicts = verdict_fn(run);
    // Lives across the loop, as a later start may show an earlier one's values. If start 1
    // measures 7.2 ohm and start 2 has no pass, the speakers row of start 2 shows 7.2 with
    // measured_in_start 0.
    std::array<Published, 4> published;
    for (size_t i = 0; i < run.starts.size(); ++i) {
        const ModuleStart& s = run.starts[i];
        Value start = Value::Int(s.number);
        std::string stamp;
        if (s.first_record < run.records.size()) stamp = run.records[s.first_record].stamp;
        const evidence::BringUp& b = s.bring_up;
        out->rows.push_back({Table::kStarts,
                             {start, Value::Int(s.pid), Value::Real(s.t_first), TextOrNull(stamp),
                              Value::Int(s.Complete() ? 1 : 0), Value::Int(s.SpeakerCount()),
                              TextOrNull(s.amp_type), TextOrNull(b.firmware),
                              b.ended ? Value::Int(b.ret) : Value::Null(),
                              Value::Int(static_cast<int64_t>(b.attempts.size())),
                              Value::Int(static_cast<int64_t>(s.passes.size())),
                              Value::Int(static_cast<int64_t>(s.events.size())),
                              Value::Int(s.deinit_seen ? 1 : 0),
                              Value::Int(static_cast<int64_t>(s.suppressed_lines))}});
        // Begins false in each start, unlike published, and tells a fresh impedance from a carried
        // one.
        std::array<bool, 4> measured{};
        for (const evidence::HealthPass& p : s.passes) {
            out->rows.push_back(
                    {Table::kPasses,
                     {start, Value::Int(p.number), Value::Real(p.t_begin), Value::Real(p.t_end),
                      Value::Int(p.unknown ? 1 : 0), Value::Int(p.idle_polls),
                      Value::Int(static_cast<int64_t>(p.read_errors.size()))}});
            for (const evidence::SpeakerHealth& h : p.speakers) {
                out->rows.push_back(
                        {Table::kHealth,
                         {start, Value::Int(p.number), Value::Int(h.amp), Value::Text(h.position),
                          Value::Int(h.disabled ? 1 : 0), Opt(h.ImpedanceOhm()),
                          Opt(h.temperature_c), Opt(h.excursion_mm), Opt(h.heartbeat)}});
                // The health row is written whatever the amp number; the test protects the two
                // arrays of four.
                if (h.amp < 0 || h.amp >= 4) continue;
                Published& v = published[static_cast<size_t>(h.amp)];
                // A value missing from this pass leaves the earlier one in place.
                if (h.ImpedanceOhm()) {
                    v.impedance = h.ImpedanceOhm();
                    measured[static_cast<size_t>(h.amp)] = true;
                }
                if (h.temperature_c) v.temperature = h.temperature_c;
                if (h.excursion_mm) v.excursion = h.excursion_mm;
                if (h.heartbeat) v.heartbeat = h.heartbeat;
            }
        }
        const std::vector<evidence::SpeakerVerdict>* sv =
                i < verdicts.size() ? &verdicts[i] : nullptr;
        // starts.amp_count keeps the full count, but the arrays here hold four speakers.
        int speakers = std::min(s.SpeakerCount(), 4);
        for (int amp = 0; amp < speakers; ++amp) {
            const evidence::SpeakerVerdict* v = nullptr;
            if (sv != nullptr) {
                for (const evidence::SpeakerVerdict& x : *sv) {
                    if (x.amp == amp) v = &x;
                }
            }
            const Published& p = published[static_cast<size_t>(amp)];
            std::optional<double> cal;
            // A calibration of 0 or less counts as absent, which also rules out a division by zero
            // below.
            if (v != nullptr && v->calibrated_ohm > 0) cal = v->calibrated_ohm;
            std::optional<double> deviation;
            if (cal && p.impedance && !IsFixedCode(*p.impedance)) {
                // With 8.0 calibrated and 7.6 measured this gives -5, a signed percentage.
                deviation = 100.0 * (*p.impedance - *cal) / *cal;
            }
            const evidence::SpeakerCheck* check = b.LastCheck(amp);
            // Unmeasured comes before flagged, so a flag on an unmeasured speaker is not stored.
            // The empty string, for no verdict at all, becomes NULL.
            std::string verdict = v == nullptr   ? ""
                                  : !v->measured ? "unmeasured"
                                  : v->flagged   ? "flag"
                                                 : "ok";
            out->rows.push_back(
                    {Table::kSpeakers,
                     {start, Value::Int(amp), Value::Text(evidence::PositionName(amp)), Opt(cal),
                      check ? Value::Int(check->status) : Value::Null(),
                      check ? Value::Text(CalVerdictName(check->verdict)) : Value::Null(),
                      Opt(p.impedance), Opt(deviation), Opt(p.temperature), Opt(p.excursion),
                      Opt(p.heartbeat), Value::Int(measured[static_cast<size_t>(amp)] ? 1 : 0),
                      TextOrNull(verdict), v ? TextOrNull(v->text) : Value::Null()}});
        }
        Faults(s, &out->rows);
        // The errors table allows one row per kind in a start, so the groups must have distinct
        // kinds.
        for (const evidence::ErrorGroup& e : s.errors) {
            out->rows.push_back({Table::kErrors,
                                 {start, Value::Text(e.kind), Value::Text(std::string(1, e.prio)),
                                  Value::Int(e.count), Value::Int(e.at_least ? 1 : 0),
                                  Value::Text(e.first_message)}});
        }
    }
    // The writer inserts a table's rows together; within a table they keep the start's order.
    std::stable_sort(out->rows.begin(), out->rows.end(),
                     [](const Row& a, const Row& b) { return a.table < b.table; });
}

// A failed file is stored too, and its digest then counts as known to KnownHashes and Has. With no
// serial read, its path serves as the device key.
FileRows FailedFile(const std::string& path, const std::string& sha256, uint64_t size,
                    const std::string& error) {
    FileRows rows;
    rows.file.path = path;
    rows.file.sha256 = sha256;
    rows.file.size = size;
    rows.file.status = "failed";
    rows.file.error = error;
    rows.file.device_key = DeviceKey("", path);
    return rows;
}

FileRows ReadFleetFile(const std::string& path, const std::string& sha256, uint64_t size,
                       const VerdictFn& verdicts) {
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    builder.set_lean(true);
    std::string error;
    if (!evidence::ReadDeviceLog(path, &run, &builder, &error)) {
        // The reader names the file; the row holds only the reason.
        if (error.compare(0, path.size() + 2, path + ": ") == 0) {
            // Cuts the path and the two characters after it; an error without that prefix is kept
            // whole.
            error = error.substr(path.size() + 2);
        }
        return FailedFile(path, sha256, size, error);
    }
    builder.Finish();
    uint64_t log_lines = 0;
    std::string refused;
    for (const evidence::SourceInfo& src : run.sources) {
        log_lines += src.log_lines;
        if (refused.empty()) refused = src.refused_layout;
    }
    // A file that was read but gave no log line counts as failed, with the first refused layout as
    // the reason if there was one. A log without module lines is no failure and gets its own
    // status below.
    if (log_lines == 0) {
        return FailedFile(path, sha256, size,
                          !refused.empty() ? "cannot be read: " + refused
                                           : std::string("holds no log (no logcat line, "
                                                         "bugreport text or bugreport zip)"));
    }
    FileRows rows;
    rows.file.path = path;
    rows.file.sha256 = sha256;
    rows.file.size = size;
    RowsOfRun(run, verdicts, &rows);
    rows.file.status = run.records_read == 0 ? "no-module-lines" : "ok";
    return rows;
}

}  // namespace fleet
