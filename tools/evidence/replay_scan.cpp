// Reads one module start's records into the replay's facts. Each recognised line marks itself
// placed; the writer names every other line in the scenario as not replayed. The lines of
// bring-up, of the monitor and of the host's calls are read in replay_scan_*.cpp.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "controls/controls.h"
#include "replay_scanner.h"
#include "replay_text.h"
#include "replay_writer_parts.h"

namespace evidence {
namespace replay_scan {

bool Number(const std::string& text, int* value) {
    long long v = 0;
    if (!ParseLong(text, &v)) return false;
    *value = static_cast<int>(v);
    return true;
}

bool Hex(const std::string& text, uint32_t* value) {
    long long v = 0;
    if (!ParseLong(text, &v, true)) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

std::string Trimmed(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t\r");
    return text.substr(b, e - b + 1);
}

ReplayFacts Scanner::Scan() {
    first_ = s_.first_record;
    end_ = std::min(s_.end_record, run_.records.size());
    f_.placed.assign(end_ > first_ ? end_ - first_ : 0, false);
    f_.roles = ClassifyThreads(run_.records, first_, end_);
    for (const auto& [tid, role] : f_.roles) {
        if (role == ThreadRole::kBringUp && f_.bringup_tid == 0) f_.bringup_tid = tid;
        if (role == ThreadRole::kMonitor && f_.monitor_tid == 0) f_.monitor_tid = tid;
    }
    for (size_t i = first_; i < end_; ++i) {
        const ModuleRecord& r = run_.records[i];
        ThreadRole role = f_.roles[r.tid];
        // Only a module given AcousticShockProtection logs under the service's tags.
        if (StartsWith(r.tag, "audio_hw_acoustic_shock")) f_.acoustic_shock = true;
        if (role == ThreadRole::kMonitor && PassEdge(i, r)) continue;
        if (Common(i, r)) continue;
        if (role == ThreadRole::kBringUp) {
            BringUp(i, r);
        } else if (role == ThreadRole::kMonitor) {
            Monitor(i, r);
        } else {
            Host(i, r);
        }
    }
    ClosePass();
    if (!f_.rotation) {
        // init's "Enable Rotation" is not in the log (cut, or filtered), but a rotation the
        // module followed says it was given.
        std::vector<std::string> f;
        for (size_t i = first_; i < end_; ++i) {
            // Bring-up's last step applies rotation 0 only when rotation was given.
            const ModuleRecord& r = run_.records[i];
            bool bringup_rotation = r.tid == f_.bringup_tid && f_.bringup_tid != 0 &&
                                    StartsWith(r.message, "cs35l41_check_lr_swap_in_waves: ");
            if (bringup_rotation ||
                (MatchPattern(r.message, "update rotation {}, enabled {}", &f) && f[1] == "1")) {
                f_.arguments.push_back("Rotation");
                f_.rotation = true;
                f_.notes.push_back(
                        "init's Rotation argument is not in the log: the rotation "
                        "the module applied says it was given");
                break;
            }
        }
    }
    if (std::find(f_.arguments.begin(), f_.arguments.end(), "ForceLRSwap") == f_.arguments.end()) {
        // Likewise init's ForceLRSwap, from the swap check that reports it.
        for (size_t i = first_; i < end_; ++i) {
            if (run_.records[i].message ==
                "cs35l41_check_lr_swap_in_waves: force lr swap is enabled") {
                f_.arguments.push_back("ForceLRSwap");
                f_.notes.push_back(
                        "init's ForceLRSwap argument is not in the log: the swap "
                        "check that reports it says it was given");
                break;
            }
        }
    }
    AmpTypeFromTheWrites();
    if (f_.cal_cut_record && !(f_.cal_cut_fields & 1u)) {
        // Records are dumped in order: the cut one is the one before the first whole record, or
        // with none after it the last speaker's.
        int first = f_.cal_records.empty() ? f_.speaker_number.value_or(1)
                                           : f_.cal_records.begin()->first;
        f_.cal_cut_record->amp = first - 1;
    }
    if (f_.cal_cut_record &&
        (f_.cal_cut_record->amp < 0 || f_.cal_records.count(f_.cal_cut_record->amp))) {
        f_.cal_cut_record.reset();
    }
    // The start's beginning is in the log when init's own lines are, or the first things
    // bring-up does: the firmware's state (DSP Booted) and the calibration file.
    f_.beginning_seen = f_.init_lines_seen || f_.init_failed || !f_.cal_records.empty() ||
                        f_.cal_open_failed || f_.cal_bad_size || f_.cal_short_read ||
                        f_.cal_zero_record;
    for (size_t i = first_; i < end_ && !f_.beginning_seen; ++i) {
        const ModuleRecord& r = run_.records[i];
        if (r.message == "AcousticShock") f_.beginning_seen = true;
        if (r.tid != f_.bringup_tid) continue;
        f_.beginning_seen = r.message == "control name = [DSP Booted]" ||
                            r.message == "Failed to get DSP Booted mixer contorls";
        break;
    }
    BypassFromTheMissingRotation();
    BypassFromTheMonitorsSilence();
    return std::move(f_);
}

// Without init's own lines, the amplifiers' type shows in bring-up's calibration writes: the
// module names no firmware control of a CS35L43 (its firmware has none), so it never looks one
// up and each write fails with -22; a CS35L41's write fails so only after a failed lookup.
void Scanner::AmpTypeFromTheWrites() {
    for (const std::string& a : f_.arguments) {
        if (StartsWith(a, "AmpName=")) return;
    }
    bool unfound_write = false;
    for (size_t i = first_; i < end_; ++i) {
        const ModuleRecord& r = run_.records[i];
        if ((StartsWith(r.message, "control name = [") ||
             StartsWith(r.message, "cs35l41_load_controls: Failed to get ctl from ")) &&
            r.message.find("DSP1 Protection ") != std::string::npos) {
            return;
        }
        unfound_write = unfound_write ||
                        (r.tid == f_.bringup_tid && f_.bringup_tid != 0 &&
                         MatchPattern(r.message,
                                      "cs35l41_set_calibration_data_from_file: ret: -22, failed to "
                                      "set value {}(hex) to {}",
                                      nullptr));
    }
    if (!unfound_write) return;
    f_.amp_type = "cs35l43";
    f_.arguments.push_back("AmpName=cs35l43");
    f_.notes.push_back(
            "init's lines are not in the log: the amplifiers are taken as CS35L43s, since "
            "bring-up's "
            "calibration writes failed without a lookup of the firmware's controls");
}

// The ret a later line of the same thread gives for a failure that logs none itself.
int Scanner::NextRet(size_t i, int fallback) {
    static const char* const kRets[] = {"cs35l41_load_protection_firmware: ret: {}",
                                        "cs35l41_apply_calibration_data: ret: {}"};
    for (size_t j = i + 1; j < end_ && j < i + 8; ++j) {
        const ModuleRecord& r = run_.records[j];
        if (r.tid != run_.records[i].tid) continue;
        std::vector<std::string> f;
        int v = 0;
        for (const char* pattern : kRets) {
            if (MatchPattern(r.message, pattern, &f) && Number(f[0], &v) && v != 0 && v != -22) {
                return v;
            }
        }
    }
    return fallback;
}

// Bring-up ends with rotation 0 when rotation was given, and every way through that step logs a
// line ("firmware not loaded", the route's absence, the swap check's DEBUG lines), unless
// bring-up had found an input in bypass: it then switches the inputs back instead, which logs
// nothing when the writes succeed. Only a log with DEBUG lines and the whole bring-up can tell.
void Scanner::BypassFromTheMissingRotation() {
    if (!f_.rotation || !f_.beginning_seen || !f_.bringup_ended || f_.amp_mode_failures > 0 ||
        f_.amp_type == "cs35l43" || f_.bringup_tid == 0) {
        return;
    }
    bool debug = false;
    for (size_t i = first_; i < end_ && i <= f_.bringup_end; ++i) {
        const ModuleRecord& r = run_.records[i];
        if (r.prio == 'D') debug = true;
        if (r.tid != f_.bringup_tid) continue;
        const std::string& m = r.message;
        if (m == "firmware not loaded" || StartsWith(m, "cs35l41_set_rotation: ") ||
            StartsWith(m, "cs35l41_check_lr_swap_in_waves: ")) {
            return;
        }
    }
    if (!debug) return;
    f_.bypass_at_bringup = true;
}

// The monitor looks up its pass's controls as soon as a playback start wakes it, unless an input
// is in bypass (the firmware would see no audio): it then waits for the next wake and logs
// nothing. The release at deinit frees every control the module looked up and, with DEBUG lines,
// says so: a start that played and whose release frees none of the monitor's controls had an
// input in bypass by its first playback start. Which input is not logged.
void Scanner::BypassFromTheMonitorsSilence() {
    if (f_.amp_type == "cs35l43" || f_.monitor_tid == 0 || f_.bypass_at_bringup ||
        f_.amp_mode_failures > 0) {
        return;
    }
    bool released = false;  // deinit's release, with its DEBUG lines, is in the log
    bool played = false;
    for (size_t i = first_; i < end_; ++i) {
        const std::string& m = run_.records[i].message;
        std::vector<std::string> f;
        int index = 0;
        if (MatchPattern(m, "cs35l41_release_controls_memory: free memory for name: {}, index: {}",
                         &f) &&
            Number(f[1], &index)) {
            if (index >= CTL_RTLOG_VARIABLE) return;  // a control of the monitor's pass: it ran
        }
        // A failed firmware load frees bring-up's controls too; only deinit's release ends so.
        if (m == "cs35l41_amp_release_resources: release resources completed") released = true;
        if (m == "Failed to get PCM Source mixer contorls" ||
            StartsWith(m, "cs35l41_rtlogger_data_analysis: ") ||
            StartsWith(m, "cs35l41_bdlogger_data_analysis: ")) {
            return;
        }
        if (MatchPattern(m, "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: {}",
                         nullptr)) {
            played = true;
        }
    }
    if (!released || !played) return;
    for (ReplayStep& step : f_.steps) {
        if (!step.backend_start) continue;
        step.before.push_back("card set " + ScenarioWord(replay::ModuleControl(0, CTL_PCM_SOURCE)) +
                              " 0");
        f_.notes.push_back(
                "the monitor looked up none of its controls while the module played: an input was "
                "in bypass by the first playback start, the first");
        return;
    }
}

// A change that a line shows the card had: made before the host call the line is part of,
// the one before it on its thread (or before init, for a line of bring-up).
void Scanner::BeforePrevious(size_t i, const std::string& change) {
    int tid = run_.records[i].tid;
    if (f_.roles[tid] == ThreadRole::kHost) {
        for (auto s = f_.steps.rbegin(); s != f_.steps.rend(); ++s) {
            if (s->tid == tid) {
                s->before.push_back(change);
                return;
            }
        }
    }
    f_.setup_extra.push_back(change);
}

// The next line of record i's thread is an event's own line (the call i was part of).
bool Scanner::EventLineFollows(size_t i) {
    for (size_t j = i + 1; j < end_; ++j) {
        const ModuleRecord& r = run_.records[j];
        if (r.tid != run_.records[i].tid) continue;
        if (StartsWith(r.message, "control name")) continue;
        return StartsWith(r.message, "cs35l41_amp_common_event: ");
    }
    return false;
}

// The same for a line logged before its call's own line (the next one on its thread).
void Scanner::BeforeNext(size_t i, const std::string& change) {
    pending_[run_.records[i].tid].push_back(change);
}

void Scanner::ForNextCall(size_t i, const std::string& change, const std::string& undo) {
    int tid = run_.records[i].tid;
    pending_[tid].push_back(change);
    undo_after_[tid].push_back(undo);
}

// True when a line of one of `calls` opened the call record i is part of: the nearest such
// line back on the thread, before any other event's own line.
bool Scanner::InCall(size_t i, const std::vector<std::string>& calls) {
    static const char* const kOtherCalls[] = {"cs35l41_amp_common_event: ", "usecase ",
                                              "update rotation "};
    for (size_t j = i; j-- > first_;) {
        const ModuleRecord& r = run_.records[j];
        if (r.tid != run_.records[i].tid) continue;
        for (const std::string& c : calls) {
            if (MatchPattern(r.message, c, nullptr)) return true;
        }
        for (const char* o : kOtherCalls) {
            if (StartsWith(r.message, o)) return false;
        }
    }
    return false;
}

namespace {

// Four speakers' balance words as the log prints them, by rotation row (270, 0, 90, 180), without
// and with the left/right swap.
const uint32_t kPlain[4][4] = {{0, 0, 0, 0},
                               {0, 0x4000, 0x4000, 0},
                               {0x4000, 0x4000, 0x4000, 0x4000},
                               {0x4000, 0, 0, 0x4000}};
const uint32_t kSwapped[4][4] = {
        {0, 0, 0, 0}, {0, 0x4000, 0x4000, 0}, {0, 0, 0, 0}, {0, 0x4000, 0x4000, 0}};
const int kRowDegrees[4] = {270, 0, 90, 180};
// The rotation the ultrasound use case turns the amplifiers to while it runs.
constexpr int kUltrasoundRotation = 270;
const char* const kRotationAssumed =
        "a rotation event shows only by its channel balance's failures, whose words tell the "
        "rotation of four speakers only: one that changes the module's rotation (and gives "
        "those words) is assumed";
const char* const kBalanceWrite =
        "cs35l41_set_rotation: ret: {}, failed to set value {}(hex) to CH_BAL";

}  // namespace

// The rotation whose balance words a call's failed writes (from record i on) show: four speakers'
// words tell the row; fewer get zeros whatever the rotation, so one that changes it is taken,
// unless the next ultrasound start tells whether it was the ultrasound's own 270.
int Scanner::RotationOfTheWrites(size_t i) {
    std::vector<uint32_t> words;
    std::vector<std::string> f;
    for (size_t j = i; j < end_; ++j) {
        const ModuleRecord& r = run_.records[j];
        if (r.tid != run_.records[i].tid) continue;
        uint32_t w = 0;
        if (!MatchPattern(r.message, kBalanceWrite, &f) || !Hex(f[1], &w)) break;
        words.push_back(w);
    }
    std::optional<bool> at_270 = UltrasoundStartFinds270(i, true);
    if (words.size() == 4 && f_.speaker_number == 4) {
        const uint32_t(*table)[4] = asp_mode_ == 1 && !in_call_ ? kSwapped : kPlain;
        for (int row = 0; row < 4; ++row) {
            if (kRowDegrees[row] == rotation_) continue;
            if (at_270 && *at_270 != (kRowDegrees[row] == kUltrasoundRotation)) continue;
            if (std::equal(words.begin(), words.end(), table[row])) return kRowDegrees[row];
        }
    }
    if (at_270 == true && rotation_ != kUltrasoundRotation) return kUltrasoundRotation;
    if (std::optional<int> restored = RotationTheUltrasoundEndRestores(i)) return *restored;
    return rotation_ == 90 ? 180 : 90;
}

namespace {

// A line of a call that sets the rotation while the channel-balance control is missing.
bool BalanceLine(const std::string& m) {
    return MatchPattern(m, kBalanceWrite, nullptr) || m == "Failed to get CH_BAL mixer contorls" ||
           StartsWith(m, "apply ch_bal value") || StartsWith(m, "cs35l41_set_rotation: ") ||
           (StartsWith(m, "cs35l41_load_controls: Failed to get ctl from ") &&
            m.find(" CH_BAL, retry_mixer_count:") != std::string::npos);
}

// A line of the ultrasound's bypass switch, which its use case events make before they turn the
// amplifiers: the lookups (the name cut to the module's buffer), the failed load and writes.
bool BypassLine(const std::string& m) {
    return m == "Failed to get ENABLE_FULL_US_BYPASS mixer contorls" ||
           StartsWith(m, "cs35l41_enable_us_bypass: ") ||
           StartsWith(m, "cs35l41_apply_us_config: ") || StartsWith(m, "control name = [") ||
           StartsWith(m, "cs35l41_release_controls_memory: ") ||
           (StartsWith(m, "cs35l41_load_controls: Failed to get ctl from ") &&
            m.find("_FULL_US_BYPASS, retry_mixer_count:") != std::string::npos);
}

}  // namespace

// The replay keeps a control hidden for the whole start when its last failed lookup had no
// retries left: the first amplifier's balance control so.
bool Scanner::BalanceHiddenForGood() const {
    int last = -1;
    std::vector<std::string> f;
    for (size_t j = first_; j < end_; ++j) {
        std::string m = run_.records[j].message;
        int count = 0;
        if (MatchPattern(m,
                         "cs35l41_load_controls: Failed to get ctl from {}, retry_mixer_count:{}",
                         &f) &&
            f[0] == replay::ModuleControl(0, CTL_CH_BAL) && Number(f[1], &count)) {
            last = count;
        }
    }
    return last >= kLookupRetries;
}

// The rotation call's own further balance lines on its thread `tid`, one per speaker: skipped
// while *own holds; the thread's first other line (a call's lookup line begins the next) ends
// them.
bool Scanner::CallsOwnBalanceLine(const ModuleRecord& r, int tid, bool* own) const {
    if (r.tid != tid) return false;
    if (*own && (MatchPattern(r.message, kBalanceWrite, nullptr) ||
                 StartsWith(r.message, "apply ch_bal value"))) {
        return true;
    }
    *own = false;
    return false;
}

// The ultrasound's end turns the amplifiers back to the rotation the module keeps, and with the
// balance control missing its failed writes show that rotation's words: four speakers' words tell
// the row. So the next end after the rotation call at record i, with no other rotation before it,
// tells the rotation the call left; nullopt when the log does not show it or the words fit more
// than one row.
std::optional<int> Scanner::RotationTheUltrasoundEndRestores(size_t i) {
    if (f_.speaker_number != 4) return std::nullopt;
    const int tid = run_.records[i].tid;
    bool us_active = us_active_;
    bool own = true;
    size_t end = SIZE_MAX;
    std::vector<std::string> f;
    for (size_t j = i + 1; j < end_ && end == SIZE_MAX; ++j) {
        const ModuleRecord& r = run_.records[j];
        if (f_.roles[r.tid] != ThreadRole::kHost) continue;
        if (CallsOwnBalanceLine(r, tid, &own)) continue;
        std::string m = r.message;
        // The start's own turn to 270 is logged while the ultrasound runs.
        if (StartsWith(m, "update rotation ") || (BalanceLine(m) && !us_active)) {
            return std::nullopt;
        }
        uint32_t word = 0;
        if (MatchPattern(m, "usecase {} pre active {}", nullptr)) {
            us_active = true;
        } else if (MatchPattern(m, "usecase {} post deactive {}", &f)) {
            if (f[1] == "1") end = j;
            us_active = false;
        } else if (MatchPattern(
                           m,
                           "cs35l41_enable_us_bypass: ret: {}, failed to set value {}(hex) to {}",
                           &f) &&
                   Hex(f[1], &word)) {
            if (word == 0 && us_active) end = j;
            us_active = word != 0;
        } else if (m == "Failed to get ENABLE_FULL_US_BYPASS mixer contorls") {
            if (us_active) end = j;
            us_active = !us_active;
        }
    }
    if (end == SIZE_MAX) return std::nullopt;
    std::vector<uint32_t> words;
    for (size_t k = end + 1; k < end_ && words.size() < 4; ++k) {
        const ModuleRecord& r = run_.records[k];
        if (r.tid != run_.records[end].tid) continue;
        std::string m = r.message;
        uint32_t w = 0;
        if (MatchPattern(m, kBalanceWrite, &f) && Hex(f[1], &w)) {
            words.push_back(w);
            continue;
        }
        if (!words.empty()) break;
        if (StartsWith(m, "apply ch_bal value") || BypassLine(m) ||
            (StartsWith(m, "cs35l41_load_controls: Failed to get ctl from ") &&
             m.find(" CH_BAL, retry_mixer_count:") != std::string::npos)) {
            continue;
        }
        break;
    }
    if (words.size() != 4) return std::nullopt;
    const uint32_t(*table)[4] = asp_mode_ == 1 && !in_call_ ? kSwapped : kPlain;
    std::optional<int> found;
    for (int row = 0; row < 4; ++row) {
        if (kRowDegrees[row] == kUltrasoundRotation) continue;  // the end restores no 270
        if (!std::equal(words.begin(), words.end(), table[row])) continue;
        if (found) return std::nullopt;
        found = kRowDegrees[row];
    }
    return found;
}

// The ultrasound's start turns the amplifiers to 270 unless the module keeps that rotation
// already; that turn logs right after the start's bypass lines its balance failures while the
// control is missing for good (`balance_spent`), or the swap check's "route is NULL" while the
// mixer is closed (a lookup of the start's with retries left closed it). So the next start after
// the rotation call at record i, with no other rotation before it, tells: true when it turned
// nothing where a turn would have logged (the call left 270), false when it turned, nullopt when
// the log cannot tell.
std::optional<bool> Scanner::UltrasoundStartFinds270(size_t i, bool balance_spent) {
    const int tid = run_.records[i].tid;
    bool us_active = us_active_;
    bool own = true;  // the call's own further balance lines
    size_t start = SIZE_MAX;
    std::vector<std::string> f;
    for (size_t j = i + 1; j < end_ && start == SIZE_MAX; ++j) {
        const ModuleRecord& r = run_.records[j];
        if (f_.roles[r.tid] != ThreadRole::kHost) continue;
        if (CallsOwnBalanceLine(r, tid, &own)) continue;
        std::string m = r.message;
        if (StartsWith(m, "update rotation ") || BalanceLine(m)) return std::nullopt;
        uint32_t word = 0;
        bool starts = false;
        if (MatchPattern(m, "usecase {} pre active {}", &f)) {
            starts = f[1] == "0";
        } else if (MatchPattern(m, "usecase {} post deactive {}", nullptr)) {
            us_active = false;
        } else if (MatchPattern(
                           m,
                           "cs35l41_enable_us_bypass: ret: {}, failed to set value {}(hex) to {}",
                           &f) &&
                   Hex(f[1], &word)) {
            starts = word != 0 && !us_active;
            us_active = word != 0;
        } else if (m == "Failed to get ENABLE_FULL_US_BYPASS mixer contorls") {
            starts = !us_active;
            us_active = !us_active;
        }
        if (starts) start = j;
    }
    if (start == SIZE_MAX) return std::nullopt;
    // The start's own lines: its bypass lookups, then its writes of the word 1 (or its failed
    // load, which ends its bypass step); the end's writes of 0, or lookups after the bypass
    // step, are another call.
    bool written =
            StartsWith(run_.records[start].message, "cs35l41_enable_us_bypass: ret: ") ||
            run_.records[start].message == "Failed to get ENABLE_FULL_US_BYPASS mixer contorls";
    bool closed = false;  // the start's last lookup closed the mixer
    bool spent = false;   // the start's lookups show the retries spent
    auto lookup_closes = [&](const std::string& m) {
        int count = 0;
        if (MatchPattern(m,
                         "cs35l41_load_controls: Failed to get ctl from {}, retry_mixer_count:{}",
                         &f) &&
            Number(f[1], &count)) {
            closed = count < kLookupRetries;
            spent = spent || !closed;
        }
    };
    size_t before = PreviousOnThread(start);
    if (before != SIZE_MAX) lookup_closes(run_.records[before].message);
    // A turn would have logged: with the control missing for good (the call's writes say so, or
    // the retries are spent and the replay keeps the control hidden for the whole start), or
    // with the mixer closed.
    auto untold = [&]() -> std::optional<bool> {
        if (balance_spent || closed || (spent && BalanceHiddenForGood())) return true;
        return std::nullopt;
    };
    for (size_t k = start + 1; k < end_; ++k) {
        const ModuleRecord& r = run_.records[k];
        if (r.tid != run_.records[start].tid) continue;
        std::string m = r.message;
        if (BalanceLine(m) || m == "control name = [DSP1 Protection cd CH_BAL]" ||
            m == "cs35l41_check_lr_swap_in_waves: kiv audio route is NULL") {
            return false;
        }
        uint32_t word = 0;
        if (MatchPattern(m, "cs35l41_enable_us_bypass: ret: {}, failed to set value {}(hex) to {}",
                         &f) &&
            Hex(f[1], &word)) {
            if (word == 0) return untold();
            written = true;
            continue;
        }
        bool lookup = StartsWith(m, "control name = [") ||
                      StartsWith(m, "cs35l41_load_controls: Failed to get ctl from ");
        if (lookup && written) return untold();
        if (lookup) lookup_closes(m);
        if (BypassLine(m)) continue;
        return untold();
    }
    // Nothing after the start on its thread: a log that goes on past it on another thread shows
    // that the start had logged all it would.
    for (size_t k = start + 1; k < end_; ++k) {
        if (run_.records[k].tid != run_.records[start].tid) return untold();
    }
    return std::nullopt;
}

// True when the balance line i belongs to a call that logged its own line (a rotation, a use case
// event) or an error that names it (the ultrasound's bypass): the nearest such line back on the
// thread, before any other event's own line and before the balance lines of a call before.
bool Scanner::InRotatingCall(size_t i) {
    static const char* const kCalls[] = {
            "update rotation {}, enabled {}", "usecase {} pre active {}",
            "usecase {} post deactive {}", "Failed to get ENABLE_FULL_US_BYPASS mixer contorls",
            "cs35l41_enable_us_bypass: ret: {}, failed to set value {}(hex) to {}"};
    static const char* const kOtherCalls[] = {"cs35l41_amp_common_event: ", "usecase ",
                                              "update rotation "};
    for (size_t j = PreviousOnThread(i); j != SIZE_MAX; j = PreviousOnThread(j)) {
        const std::string& pm = run_.records[j].message;
        for (const char* c : kCalls) {
            if (!MatchPattern(pm, c, nullptr)) continue;
            // A use case event turns the amplifiers only when the module keeps another rotation
            // than the ultrasound's: at 270 the balance lines after it are a rotation's own.
            return c == kCalls[0] || rotation_ != kUltrasoundRotation;
        }
        if (MatchPattern(pm, kBalanceWrite, nullptr) ||
            pm == "Failed to get CH_BAL mixer contorls") {
            return false;
        }
        for (const char* o : kOtherCalls) {
            if (StartsWith(pm, o)) return false;
        }
    }
    return false;
}

// A swap the ASP mode asks for but the channel balance does not show: the module was in a
// call, and a phone mode 3 (a device the module does not follow, so not logged) put it there.
bool Scanner::ChannelBalance(size_t i, const ModuleRecord& r) {
    std::vector<std::string> f;
    int index = 0;
    int amp = 0;
    uint32_t word = 0;
    if (!MatchPattern(r.message, "apply ch_bal value[{}][{}] = {}", &f) || !Number(f[0], &index) ||
        !Number(f[1], &amp) || !Hex(f[2], &word)) {
        return false;
    }
    Place(i);
    if (index < 0 || index > 3 || amp < 0 || amp > 3) return true;
    if (f_.roles[r.tid] != ThreadRole::kHost || asp_mode_ != 1 || in_call_) return true;
    if (kPlain[index][amp] == kSwapped[index][amp] || word != kPlain[index][amp]) return true;
    BeforePrevious(i, "phone-mode 3");
    for (auto st = f_.steps.rbegin(); st != f_.steps.rend(); ++st) {
        if (st->tid != r.tid) continue;
        st->comments.push_back(
                "the channel balance shows no swap although the ASP mode asks for one: the "
                "module was in a call, which a phone mode 3 (not logged) gives");
        break;
    }
    in_call_ = true;
    return true;
}

// Events whose own line is DEBUG show in a log without DEBUG lines only by their errors.
bool Scanner::EventByItsError(size_t i, const ModuleRecord& r) {
    if (f_.roles[r.tid] != ThreadRole::kHost) return false;
    const std::string& m = r.message;
    std::vector<std::string> f;
    int v = 0;
    if (MatchPattern(m, "cs35l41_set_rotation: invalid rotation value {}", &f) &&
        Number(f[0], &v) && !InCall(i, {"update rotation {}, enabled {}"})) {
        Step(i, {"rotation " + std::to_string(v)});
        return true;
    }
    // A rotation whose channel-balance control stays missing shows by its failed writes alone,
    // one per speaker: the first of a run of them is the call. The words are the same for every
    // rotation on fewer than four speakers, so the rotation is one that changes it.
    // The end of the ultrasound use case restores the rotation too, in its own call.
    // One that cannot load the control at all (its lookup had retries left) shows by that.
    if (m == "Failed to get CH_BAL mixer contorls" && !InRotatingCall(i)) {
        std::optional<bool> at_270 = UltrasoundStartFinds270(i, false);
        std::optional<int> restored = RotationTheUltrasoundEndRestores(i);
        rotation_ = restored                                             ? *restored
                    : at_270 == true && rotation_ != kUltrasoundRotation ? kUltrasoundRotation
                    : rotation_ == 90                                    ? 180
                                                                         : 90;
        Step(i, {"rotation " + std::to_string(rotation_)});
        f_.steps.back().comments.push_back("a rotation event: its value is not logged, " +
                                           std::to_string(rotation_) + " is assumed");
        f_.notes.push_back(kRotationAssumed);
        return true;
    }
    if (MatchPattern(m, kBalanceWrite, nullptr)) {
        // Four speakers' words are logged one by one (DEBUG) between the writes.
        size_t before = PreviousOnThread(i);
        while (before != SIZE_MAX &&
               StartsWith(run_.records[before].message, "apply ch_bal value")) {
            before = PreviousOnThread(before);
        }
        if ((before != SIZE_MAX &&
             MatchPattern(run_.records[before].message, kBalanceWrite, nullptr)) ||
            InRotatingCall(i)) {
            Place(i);
            return true;
        }
        rotation_ = RotationOfTheWrites(i);
        Step(i, {"rotation " + std::to_string(rotation_)});
        f_.steps.back().comments.push_back("a rotation event: its value is not logged, " +
                                           std::to_string(rotation_) + " is assumed");
        f_.notes.push_back(kRotationAssumed);
        return true;
    }
    uint32_t word = 0;
    if (MatchPattern(m,
                     "cs35l41_enable_us_bypass: ret: {}, failed to set value {}(hex) to "
                     "ENABLE_FULL_US_BYPASS",
                     &f) &&
        Hex(f[1], &word) &&
        !InCall(i, {"usecase {} pre active {}", "usecase {} post deactive {}"})) {
        // The switch writes the first two amplifiers: a write of the same word right after
        // another is the same call's.
        size_t before = PreviousOnThread(i);
        std::vector<std::string> g;
        uint32_t previous = 0;
        if (before != SIZE_MAX &&
            MatchPattern(run_.records[before].message,
                         "cs35l41_enable_us_bypass: ret: {}, failed to set value {}(hex) to "
                         "ENABLE_FULL_US_BYPASS",
                         &g) &&
            Hex(g[1], &previous) && (previous != 0) == (word != 0)) {
            return false;
        }
        us_active_ = word != 0;
        Step(i, {word != 0 ? "usecase pre-active" : "usecase post-deactive"});
        return false;  // the failed write itself is still to be injected
    }
    // One that cannot load the bypass control: only a change of the ultrasound's state goes
    // that far, so it is the start when the ultrasound was off and its end when it ran.
    if (m == "Failed to get ENABLE_FULL_US_BYPASS mixer contorls" &&
        !InCall(i, {"usecase {} pre active {}", "usecase {} post deactive {}"})) {
        us_active_ = !us_active_;
        Step(i, {us_active_ ? "usecase pre-active" : "usecase post-deactive"});
        return true;
    }
    // The top speaker's mute and restore fail on their own thread: a proximity reading, close
    // or far (a restore inside an event's call is the end of dual speaker control instead).
    if (MatchPattern(m, "DisableTopSpeaker: Failed to set value for {}: {}", nullptr) &&
        !InCall(i, {"UpdateTopSpeakerSetting: p value is close!"})) {
        Step(i, {"proximity 0"});
        return false;
    }
    if (MatchPattern(m, "EnableTopSpeaker: Failed to set value for {}: {}", nullptr) &&
        !InCall(i, {"UpdateTopSpeakerSetting: p value is far!",
                    "UpdateState: Disable Dual Speakers Control"}) &&
        !EventLineFollows(i)) {
        Step(i, {"proximity 5"});
        return false;
    }
    return false;
}

size_t Scanner::PreviousOnThread(size_t i) const {
    for (size_t j = i; j-- > first_;) {
        if (run_.records[j].tid == run_.records[i].tid) return j;
    }
    return SIZE_MAX;
}

// On a host thread only the dump loads the amplifiers' PCM Source controls: its lookups (and a
// failed one) are the dump's own lines, the dump itself being no part of a device log.
void Scanner::DumpLookup(size_t i, const ModuleRecord& r) {
    if (f_.roles[r.tid] != ThreadRole::kHost) return;
    std::vector<std::string> f;
    if (!MatchPattern(r.message, "control name = [{}]", &f) &&
        !MatchPattern(r.message,
                      "cs35l41_load_controls: Failed to get ctl from {}, retry_mixer_count:{}",
                      &f)) {
        return;
    }
    const std::string& name = f[0];
    static const std::string kSource = "PCM Source";
    if (name.size() < kSource.size() ||
        name.compare(name.size() - kSource.size(), kSource.size(), kSource) != 0) {
        return;
    }
    // One dump looks each amplifier up once, in order; a failed lookup follows its own line.
    int amp = ReplayAmpOfControl(name);
    bool failed = StartsWith(r.message, "cs35l41_load_controls: ");
    bool same = dump_last_ != SIZE_MAX && PreviousOnThread(i) == dump_last_ &&
                (amp > dump_amp_ || (amp == dump_amp_ && failed));
    if (!same) {
        Step(i, {"dump"});
        f_.steps.back().comments.push_back(
                "the dump's own lookups: the dump itself is not in a device log");
    }
    dump_last_ = i;
    dump_amp_ = amp;
}

// A hibernate that succeeds logs nothing of its own: the first one of a start looks its control
// up, and that lookup is the call (a failed one is placed by its error line).
void Scanner::HibernateLookup(size_t i, const ModuleRecord& r) {
    if (f_.roles[r.tid] != ThreadRole::kHost ||
        r.message != "control name = [Hibernate Force Wake]") {
        return;
    }
    for (size_t j = i + 1; j < end_; ++j) {
        const ModuleRecord& next = run_.records[j];
        if (next.tid != r.tid) continue;
        if (next.message == "Failed to get Hibernate Force Wake mixer contorls" ||
            next.message == "cs35l41_set_hibernate: failed to set Hibernate Force Wake") {
            return;
        }
        if (!StartsWith(next.message, "control name = [") &&
            !StartsWith(next.message, "cs35l41_load_controls: ")) {
            break;
        }
    }
    Step(i, {"hibernate 1"});
    f_.steps.back().comments.push_back("a hibernate event: its value is not logged, 1 is assumed");
}

bool Scanner::Common(size_t i, const ModuleRecord& r) {
    const std::string& m = r.message;
    std::vector<std::string> f;
    int v = 0;
    if (EventByItsError(i, r)) return true;
    DumpLookup(i, r);
    HibernateLookup(i, r);
    if (MatchPattern(m, "control name = [{}]", &f) && StartsWith(f[0], "DSP1 Protection ")) {
        // The first amplifier's firmware control under its whole name: a failed write names
        // only the part after the algorithm's id.
        size_t id_end = f[0].find(' ', std::string("DSP1 Protection ").size());
        if (id_end != std::string::npos) dsp_names_[f[0].substr(id_end + 1)] = f[0];
    }
    if (StartsWith(m, "control name = [")) mixer_closed_ = false;
    if (MatchPattern(m, "control name = [{}]", nullptr) ||
        MatchPattern(m, "cs35l41_release_controls_memory: free memory for name: {}, index: {}",
                     nullptr)) {
        Place(i);
        return true;
    }
    if (MatchPattern(m, "cs35l41_load_controls: Failed to get ctl from {}, retry_mixer_count:{}",
                     &f) &&
        Number(f[1], &v)) {
        if (!f_.missing.count(f[0])) f_.missing_order.push_back(f[0]);
        f_.missing[f[0]].push_back({i, v});
        ReopenedWithoutALine(i, f[0]);
        // A lookup with retries left closes the mixer; the next lookup opens it again.
        mixer_closed_ = v < kLookupRetries;
        if (mixer_closed_) mixer_closed_record_ = i;
        Place(i);
        return true;
    }
    if (m == "cs35l41_load_controls: g_handle.mixer is NULL") {
        f_.mixer_open_failures++;
        Place(i);
        return true;
    }
    if (MatchPattern(m, "{}: kiv audio route is NULL", &f)) {
        // The swap check says so of a closed mixer too, which the lookups before it show.
        if (!(mixer_closed_ && f[0] == "cs35l41_check_lr_swap_in_waves")) f_.route_null = true;
        Place(i);
        return true;
    }
    // Route paths: "F, failed to apply P", "F, failed to reset P[ path]", "F, failed to set P".
    if (MatchPattern(m, "{}, failed to {} {}", &f) &&
        f[0].find_first_of(" :") == std::string::npos &&
        (f[1] == "apply" || f[1] == "reset" || f[1] == "set")) {
        std::string path = f[2];
        if (path.size() > 5 && path.compare(path.size() - 5, 5, " path") == 0) {
            path.resize(path.size() - 5);
        }
        int ret = NextRet(i, -1);
        Count(&f_.route_failures, path, ret, i);
        return true;
    }
    if (MatchPattern(m, "{}: {} - Failed to open PCM (card: {}, device: {})", &f) &&
        Number(f[3], &v)) {
        const char* kind = f[1].find("hw params") != std::string::npos ? "not-ready" : "open-fail";
        Count(&f_.pcm_faults, std::to_string(v) + " " + kind, 0, i);
        CalibrationDevice(f[0], v);
        return true;
    }
    if ((MatchPattern(m, "{}: Failed to start pcm RX device: {}, error = {}", &f) ||
         MatchPattern(m, "{}: Failed to start pcm TX device: {}, error = {}", &f)) &&
        Number(f[1], &v)) {
        Count(&f_.pcm_faults, std::to_string(v) + " start-fail", 0, i);
        CalibrationDevice(f[0], v);
        return true;
    }
    if (MatchPattern(m, "{}: ret: {}, failed to set value {}(hex) to {}", &f) && Number(f[1], &v)) {
        // The calibration writes name the firmware's control by its short name. -22 is what a
        // write through a control that was never found gives: the missing control explains it.
        bool short_name = f[3].find(' ') == std::string::npos;
        if (short_name && v == -22) {
            Place(i);
            return true;
        }
        std::string name = f[3];
        if (short_name) {
            // A call writes the amplifiers in order: the failure of the same value right after
            // another's on the thread is the next amplifier's, up to the speakers the call
            // writes (the ultrasound's bypass only the first two).
            size_t before = PreviousOnThread(i);
            std::vector<std::string> g;
            int amp = 0;
            int amps = f_.speaker_number.value_or(1);
            if (name == "ENABLE_FULL_US_BYPASS") amps = std::min(amps, 2);
            if (before != SIZE_MAX && before == short_write_record_ &&
                MatchPattern(run_.records[before].message,
                             "{}: ret: {}, failed to set value {}(hex) to {}", &g) &&
                g[0] == f[0] && g[2] == f[2] && g[3] == f[3] && short_write_amp_ + 1 < amps &&
                !replay::ModuleControl(short_write_amp_ + 1, name).empty()) {
                amp = short_write_amp_ + 1;
            }
            short_write_record_ = i;
            short_write_amp_ = amp;
            auto known = dsp_names_.find(name);
            if (amp > 0) {
                name = replay::ModuleControl(amp, name);
                f_.notes.push_back("a failed write names the control, not its amplifier: " + name +
                                   " (the one after the amplifier whose write failed just "
                                   "before) is failed");
            } else {
                if (known != dsp_names_.end()) {
                    name = known->second;
                } else {
                    // Without the lookup's lines: the firmware's algorithm that holds the control.
                    bool system = name == "ENABLE_FULL_US_BYPASS" || name == "HALO_HEARTBEAT";
                    name = std::string("DSP1 Protection ") + (system ? "400a4 " : "cd ") + name;
                }
                f_.notes.push_back("a failed write names the control, not its amplifier: " + name +
                                   " (the first amplifier's) is failed");
            }
        }
        Count(&f_.write_failures, name, -v, i);
        return true;
    }
    if (r.tag != "audio_hw_cirrus_battery_control" &&
        MatchPattern(m, "{}: Failed to set value for {}: {}", &f)) {
        // The soft ramp's failure names its item, the others their result.
        if (!Number(f[2], &v)) v = -22;
        std::string name = f[1];
        if (f_.roles[r.tid] != ThreadRole::kHost) {
            Count(&f_.write_failures, name, -v, i);
            return true;
        }
        // A host call's failed write fails in that call, not in the first that writes the
        // control: the top speaker's volume is written by every mute and restore.
        std::string change =
                "card fail " + ScenarioWord(name) + " write " + std::to_string(-v) + " 1";
        if (EventLineFollows(i)) {
            BeforeNext(i, change);
        } else {
            BeforePrevious(i, change);
        }
        Place(i);
        return true;
    }
    if (MatchPattern(m, "{}: ret: {}, count: {}, failed to get a value {}(hex) from {}", &f) &&
        Number(f[1], &v)) {
        Count(&f_.read_failures, f[4], -v, i);
        return true;
    }
    if (MatchPattern(m, "{}: failed to get UC_DEEP_BUFFER_PLAYBACK", nullptr)) {
        f_.usecase_changes[2] = "none";
        Place(i);
        return true;
    }
    // The capture use case is read at each playback start on the host's thread: its absence (or
    // a bad device) holds for the call whose line shows it, and the host has it again for the
    // next one unless that one's log says otherwise. 1 is the host's own device for it.
    bool host_thread = f_.roles[r.tid] == ThreadRole::kHost;
    if (MatchPattern(m, "{}: failed to get UC_HOSTLESS_UL", nullptr)) {
        if (host_thread) {
            ForNextCall(i, "host usecase 26 none", "host usecase 26 1");
        } else {
            f_.usecase_changes[26] = "none";
        }
        Place(i);
        return true;
    }
    if (MatchPattern(m, "{}: Invalid pcm device: {} for usecase: {}", &f)) {
        int uc = 0;
        if (Number(f[1], &v) && Number(f[2], &uc)) {
            if (host_thread && uc == 26) {
                ForNextCall(i, "host usecase 26 " + std::to_string(v), "host usecase 26 1");
            } else {
                f_.usecase_changes[uc] = std::to_string(v);
            }
        }
        Place(i);
        return true;
    }
    if (MatchPattern(m, "cs35l41_check_lr_swap_in_waves: value = {}", &f) && Number(f[0], &v)) {
        if (v != asp_mode_) {
            asp_mode_ = v;
            BeforePrevious(i, "card set \"KiV Speaker Mixer ASP Mode\" " + std::to_string(v));
        }
        Place(i);
        return true;
    }
    if (ChannelBalance(i, r)) return true;
    // Dual speaker control follows the host's telephony state, which is not logged: the
    // replay sets it where the log shows it change.
    bool enable = StartsWith(m, "UpdateState: Enable Dual Speakers Control");
    bool disable = m == "UpdateState: Disable Dual Speakers Control";
    if (enable || disable) {
        f_.telephony_set = true;
        std::string change = enable ? "host telephony on" : "host telephony off";
        if (EventLineFollows(i)) {
            BeforeNext(i, change);
        } else {
            // The event that made the change logs nothing of its own (a device the module
            // does not follow, 3): a phone mode change to 3 is what gives it.
            Step(i, {change, "phone-mode 3"});
            f_.steps.back().comments.push_back(
                    "an event the module does not log changed the speaker separation: "
                    "phone mode 3 is assumed");
        }
    }
    // The top speaker's volume as the first mute found it on the card: the card's own value.
    if (MatchPattern(m, "EnableTopSpeaker: Enabled with digital gain {}", &f) && Number(f[0], &v) &&
        !f_.top_speaker_gain) {
        f_.top_speaker_gain = v;
    }
    // Consequences of what the set-up and the commands reproduce.
    static const char* const kConsequences[] = {
            "cs35l41_check_lr_swap_in_waves: ",
            "cs35l41_set_rotation: ",
            "cs35l41_enable_us_bypass: ",
            "cs35l41_speaker_vi: ",
            "cs35l41_apply_us_config: ",
            "Failed to get CH_BAL mixer contorls",
            "Failed to get ENABLE_FULL_US_BYPASS mixer contorls",
            "firmware not loaded",
            "EnableTopSpeaker",
            "InitializeTopSpeaker: ",
            "RegisterSensorCallback",
            "ConvertRawToPower: ",
            "cs35l41_update_to_amcs: ",
            "UpdateTopSpeakerSetting: amcs ",
            "cs35l41_get_mixer_array_value: ",
            "cs35l41_ctl_",
    };
    if (m == "AcousticShock" || m == "Initialize" || m == "~AcousticShock" ||
        StartsWith(m, "UpdateState: ")) {
        f_.acoustic_shock = true;
        // The service's init logs its line after its controls' lookups: without a missing one
        // before it, the replay's service is ready as soon as init ends.
        if (m == "Initialize") service_ready_ = !service_control_missing_;
        if (m == "~AcousticShock") MarkDeinit(i);
        Place(i);
        return true;
    }
    for (const char* c : kConsequences) {
        if (StartsWith(m, c)) {
            Place(i);
            return true;
        }
    }
    if (MatchPattern(m, "{} == {}", nullptr)) {
        Place(i);
        return true;
    }
    return false;
}

// A rotation checks the left/right swap before it loads its channel-balance control, and the
// check says the route is NULL while the module's mixer is closed. A rotation's first balance
// lookup that follows the mixer's closing with no line of the module's in between (the services
// use mixers of their own) and no such line before it found the mixer open: a call that logs
// nothing looked a control up first. A hibernate that succeeds is such a call, and changes the
// least; its value is not logged, 1 is taken.
void Scanner::ReopenedWithoutALine(size_t i, const std::string& control) {
    const ModuleRecord& r = run_.records[i];
    static const std::string kBalance = " CH_BAL";
    if (!mixer_closed_ || mixer_closed_record_ == SIZE_MAX ||
        f_.roles[r.tid] != ThreadRole::kHost || control.size() < kBalance.size() ||
        control.compare(control.size() - kBalance.size(), kBalance.size(), kBalance) != 0) {
        return;
    }
    // The call's first balance lookup, with no swap check's line before it.
    size_t before = PreviousOnThread(i);
    if (before != SIZE_MAX && before > mixer_closed_record_) {
        std::string pm = run_.records[before].message;
        if (pm == "cs35l41_check_lr_swap_in_waves: kiv audio route is NULL" ||
            (StartsWith(pm, "cs35l41_load_controls: Failed to get ctl from ") &&
             pm.find(" CH_BAL, retry_mixer_count:") != std::string::npos)) {
            return;
        }
    }
    for (size_t j = mixer_closed_record_ + 1; j < i; ++j) {
        // The services use mixers of their own (the host's, the power monitor's).
        if (run_.records[j].tag != "audio_hw_35l41") continue;
        std::string m = run_.records[j].message;
        // The events' own lines and the threads' closing lines: the replay makes those calls
        // too, so whatever they looked up it looks up as well.
        if (!MatchPattern(m, "Failed to get {} mixer contorls", nullptr) &&
            !StartsWith(m, "cs35l41_apply_calibration_thread: ret: ") &&
            !StartsWith(m, "cs35l41_amp_common_event: ") &&
            !StartsWith(m, "cs35l41_monitor_thread: ret: ")) {
            return;  // something else ran: it may have opened the mixer itself
        }
    }
    reopened_tid_ = r.tid;
}

void Scanner::MarkDeinit(size_t i) {
    if (f_.deinit_record == SIZE_MAX && !f_.init_failed) f_.deinit_record = i;
}

}  // namespace replay_scan

ReplayFacts ScanStart(const Run& run, size_t start) {
    return replay_scan::Scanner(run, start).Scan();
}

}  // namespace evidence
