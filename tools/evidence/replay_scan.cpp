// Reads one module start's records into the replay's facts. Each recognised line marks itself
// placed; the writer names every other line in the scenario as not replayed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "replay_facts.h"
#include "replay_text.h"

namespace evidence {
namespace {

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

// The calibration record dump: one message of eight lines (trailing blanks vary with the source).
bool ParseCalDump(const std::string& message, CalibrationRecord* record) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= message.size()) {
        size_t nl = message.find('\n', at);
        lines.push_back(Trimmed(message.substr(at, nl == std::string::npos ? nl : nl - at)));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    if (lines.size() != 8) return false;
    if (lines[0] != "cs35l41_dump_calibration_data: Dump calibration data ***(Hex)***:") {
        return false;
    }
    std::vector<std::string> f;
    if (!MatchPattern(lines[1], "amp_index: '{}' = '{} cs35l41 amp'", &f)) return false;
    uint32_t amp = 0;
    if (!Hex(f[0], &amp) || amp > 3) return false;
    record->amp = static_cast<int>(amp);
    record->position = f[1];
    if (!MatchPattern(lines[2], "cal_r: '{}'({} ohm)", &f) || !Hex(f[0], &record->cal_r)) {
        return false;
    }
    record->cal_r_ohm = std::atof(f[1].c_str());
    struct Word {
        const char* pattern;
        uint32_t* into;
    } words[] = {{"cal_status: '{}'", &record->cal_status},
                 {"cal_checksum: '{}'", &record->cal_checksum},
                 {"cal_ambient: '{}'", &record->cal_ambient},
                 {"amp_pcm_gain: '{}'", &record->amp_pcm_gain},
                 {"digital_pcm_gain: '{}'", &record->digital_pcm_gain}};
    for (size_t i = 0; i < 5; ++i) {
        if (!MatchPattern(lines[3 + i], words[i].pattern, &f) || !Hex(f[0], words[i].into)) {
            return false;
        }
    }
    return true;
}

class Scanner {
  public:
    Scanner(const Run& run, size_t start) : run_(run), s_(run.starts[start]) {}

    ReplayFacts Scan() {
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
        return std::move(f_);
    }

  private:
    void Place(size_t i) { f_.placed[i - first_] = true; }

    void Count(std::map<std::string, ReplayCount>* into, const std::string& key, int value,
               size_t i) {
        ReplayCount& c = (*into)[key];
        if (c.count == 0) {
            c.value = value;
            c.first_record = i;
        }
        c.count++;
        Place(i);
    }

    // The ret a later line of the same thread gives for a failure that logs none itself.
    int NextRet(size_t i, int fallback) {
        static const char* const kRets[] = {"cs35l41_load_protection_firmware: ret: {}",
                                            "cs35l41_apply_calibration_data: ret: {}"};
        for (size_t j = i + 1; j < end_ && j < i + 8; ++j) {
            const ModuleRecord& r = run_.records[j];
            if (r.tid != run_.records[i].tid) continue;
            std::vector<std::string> f;
            int v = 0;
            for (const char* pattern : kRets) {
                if (MatchPattern(r.message, pattern, &f) && Number(f[0], &v) && v != 0 &&
                    v != -22) {
                    return v;
                }
            }
        }
        return fallback;
    }

    // A change that a line shows the card had: made before the host call the line is part of,
    // the one before it on its thread (or before init, for a line of bring-up).
    void BeforePrevious(size_t i, const std::string& change) {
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
    bool EventLineFollows(size_t i) {
        for (size_t j = i + 1; j < end_; ++j) {
            const ModuleRecord& r = run_.records[j];
            if (r.tid != run_.records[i].tid) continue;
            if (StartsWith(r.message, "control name")) continue;
            return StartsWith(r.message, "cs35l41_amp_common_event: ");
        }
        return false;
    }

    // The same for a line logged before its call's own line (the next one on its thread).
    void BeforeNext(size_t i, const std::string& change) {
        pending_[run_.records[i].tid].push_back(change);
    }

    // Lines any thread may log: lookups, faults that the set-up injects.
    // True when a line of one of `calls` opened the call record i is part of: the nearest such
    // line back on the thread, before any other event's own line.
    bool InCall(size_t i, const std::vector<std::string>& calls) {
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

    // A swap the ASP mode asks for but the channel balance does not show: the module was in a
    // call, and a phone mode 3 (a device the module does not follow, so not logged) put it there.
    bool ChannelBalance(size_t i, const ModuleRecord& r) {
        std::vector<std::string> f;
        int index = 0;
        int amp = 0;
        uint32_t word = 0;
        if (!MatchPattern(r.message, "apply ch_bal value[{}][{}] = {}", &f) ||
            !Number(f[0], &index) || !Number(f[1], &amp) || !Hex(f[2], &word)) {
            return false;
        }
        Place(i);
        // The balance words as the log prints them, without and with the left/right swap.
        static const uint32_t kPlain[4][4] = {{0, 0, 0, 0},
                                              {0, 0x4000, 0x4000, 0},
                                              {0x4000, 0x4000, 0x4000, 0x4000},
                                              {0x4000, 0, 0, 0x4000}};
        static const uint32_t kSwapped[4][4] = {
                {0, 0, 0, 0}, {0, 0x4000, 0x4000, 0}, {0, 0, 0, 0}, {0, 0x4000, 0x4000, 0}};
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
    bool EventByItsError(size_t i, const ModuleRecord& r) {
        if (f_.roles[r.tid] != ThreadRole::kHost) return false;
        const std::string& m = r.message;
        std::vector<std::string> f;
        int v = 0;
        if (MatchPattern(m, "cs35l41_set_rotation: invalid rotation value {}", &f) &&
            Number(f[0], &v) && !InCall(i, {"update rotation {}, enabled {}"})) {
            Step(i, {"rotation " + std::to_string(v)});
            return true;
        }
        uint32_t word = 0;
        if (MatchPattern(m,
                         "cs35l41_enable_us_bypass: ret: {}, failed to set value {}(hex) to "
                         "ENABLE_FULL_US_BYPASS",
                         &f) &&
            Hex(f[1], &word) &&
            !InCall(i, {"usecase {} pre active {}", "usecase {} post deactive {}"})) {
            Step(i, {word != 0 ? "usecase pre-active" : "usecase post-deactive"});
            return true;
        }
        return false;
    }

    bool Common(size_t i, const ModuleRecord& r) {
        const std::string& m = r.message;
        std::vector<std::string> f;
        int v = 0;
        if (EventByItsError(i, r)) return true;
        if (MatchPattern(m, "control name = [{}]", nullptr) ||
            MatchPattern(m, "cs35l41_release_controls_memory: free memory for name: {}, index: {}",
                         nullptr)) {
            Place(i);
            return true;
        }
        if (MatchPattern(m,
                         "cs35l41_load_controls: Failed to get ctl from {}, retry_mixer_count:{}",
                         &f) &&
            Number(f[1], &v)) {
            if (!f_.missing.count(f[0])) f_.missing_order.push_back(f[0]);
            f_.missing[f[0]].push_back({i, v});
            Place(i);
            return true;
        }
        if (m == "cs35l41_load_controls: g_handle.mixer is NULL") {
            f_.mixer_open_failures++;
            Place(i);
            return true;
        }
        if (MatchPattern(m, "{}: kiv audio route is NULL", nullptr)) {
            f_.route_null = true;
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
            const char* kind =
                    f[1].find("hw params") != std::string::npos ? "not-ready" : "open-fail";
            Count(&f_.pcm_faults, std::to_string(v) + " " + kind, 0, i);
            return true;
        }
        if ((MatchPattern(m, "{}: Failed to start pcm RX device: {}, error = {}", &f) ||
             MatchPattern(m, "{}: Failed to start pcm TX device: {}, error = {}", &f)) &&
            Number(f[1], &v)) {
            Count(&f_.pcm_faults, std::to_string(v) + " start-fail", 0, i);
            return true;
        }
        if (MatchPattern(m, "{}: ret: {}, failed to set value {}(hex) to {}", &f) &&
            Number(f[1], &v)) {
            // The calibration writes name the firmware's control by its short name. -22 is what a
            // write through a control that was never found gives: the missing control explains it.
            bool short_name = f[3].find(' ') == std::string::npos;
            if (short_name && v == -22) {
                Place(i);
                return true;
            }
            std::string name = f[3];
            if (short_name) {
                name = "DSP1 Protection cd " + name;
                f_.notes.push_back("a failed write names the control, not its amplifier: " + name +
                                   " (the first amplifier's) is failed");
            }
            Count(&f_.write_failures, name, -v, i);
            return true;
        }
        if (r.tag != "audio_hw_cirrus_battery_control" &&
            MatchPattern(m, "{}: Failed to set value for {}: {}", &f)) {
            // The soft ramp's failure names its item, the others their result.
            if (!Number(f[2], &v)) v = -22;
            std::string name = f[1];
            Count(&f_.write_failures, name, -v, i);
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
        if (MatchPattern(m, "{}: failed to get UC_HOSTLESS_UL", nullptr)) {
            f_.usecase_changes[26] = "none";
            Place(i);
            return true;
        }
        if (MatchPattern(m, "{}: Invalid pcm device: {} for usecase: {}", &f)) {
            int uc = 0;
            if (Number(f[1], &v) && Number(f[2], &uc)) f_.usecase_changes[uc] = std::to_string(v);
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

    void MarkDeinit(size_t i) {
        if (f_.deinit_record == SIZE_MAX && !f_.init_failed) f_.deinit_record = i;
    }

    void BringUp(size_t i, const ModuleRecord& r) {
        const std::string& m = r.message;
        std::vector<std::string> f;
        int v = 0;
        f_.bringup_seen = true;
        CalibrationRecord record;
        if (StartsWith(m, "cs35l41_dump_calibration_data:") && ParseCalDump(m, &record)) {
            record.record = i;
            if (f_.amp_type.empty()) f_.amp_type = "cs35l41";
            f_.cal_records[record.amp] = record;
            Place(i);
            return;
        }
        if (MatchPattern(m, "cs35l41_load_protection_firmware: ret: {}", nullptr)) {
            f_.firmware_load_lines = true;
            Place(i);
            return;
        }
        if (MatchPattern(m, "cs35l41_apply_calibration_data: {} speaker amp --> {}", &f)) {
            int amp = ReplayAmpOfPosition(f[0]);
            uint32_t status = 0;
            if (f[1] == "Apply calibration successfully") {
                status = 2;
            } else if (f[1] == "Use default calibration data") {
                status = 1;
            } else if (!MatchPattern(f[1], "Invalid CAL_SET_STATUS: {}", &f) || !Number(f[0], &v)) {
                return;
            } else {
                status = static_cast<uint32_t>(v);
            }
            if (amp >= 0) f_.cal_statuses[amp].push_back({status, i});
            Place(i);
            return;
        }
        if (MatchPattern(m, "cs35l41_apply_calibration_data: ret: {}", nullptr) ||
            m == "cs35l41_apply_calibration_thread: pcm_rx closed" ||
            m == "Failed to get DSP Booted mixer contorls" ||
            m == "Failed to get PCM Source mixer contorls" ||
            MatchPattern(m, "cs35l41_apply_calibration_data: ret: {}, failed to execute pcm_stop()",
                         nullptr)) {
            Place(i);
            return;
        }
        if (MatchPattern(m, "fail to set amp_mode ret = {}", &f) && Number(f[0], &v)) {
            f_.amp_mode_failures++;
            f_.amp_mode_errno = -v;
            Place(i);
            return;
        }
        if (MatchPattern(
                    m,
                    "cs35l41_apply_calibration_thread: ret: {}, state: {}, speaker_number: {}, "
                    "skip_load_firmware: {}",
                    &f)) {
            f_.bringup_ended = true;
            f_.bringup_end = i;
            if (Number(f[2], &v)) f_.speaker_number = v;
            if (Number(f[3], &v)) f_.skip_load_firmware = v != 0;
            Place(i);
            return;
        }
        if (MatchPattern(m,
                         "cs35l41_get_speaker_cal_data_from_file_path: Failed to open file path: "
                         "{}, errno: {}",
                         &f)) {
            f_.cal_open_failed = true;
            f_.cal_open_error = f[1];
            Place(i);
            return;
        }
        uint32_t size = 0;
        if (MatchPattern(m,
                         "cs35l41_get_speaker_cal_data_from_file_path: file size {} is not "
                         "divided by {}",
                         &f) &&
            Number(f[0], &v)) {
            size = static_cast<uint32_t>(v);
            f_.cal_bad_size = size;
            Place(i);
            return;
        }
        if (MatchPattern(Trimmed(m),
                         "cs35l41_get_speaker_cal_data_from_file_path: Failed to read: {}, read "
                         "size: {}, file error: {}",
                         &f) &&
            Number(f[1], &v)) {
            f_.cal_short_read = static_cast<uint32_t>(v);
            Place(i);
            return;
        }
        if (MatchPattern(Trimmed(m),
                         "cs35l41_get_speaker_cal_data_from_file_path: amp_index: {}, cal_r = {} "
                         "(hex)",
                         &f) &&
            Number(f[0], &v)) {
            f_.cal_zero_record = v;
            Place(i);
            return;
        }
    }

    // A health pass: its lines from the first lookup or logger line to the last maxima line.
    ReplayPass& OpenPass(size_t i, bool analysis_line) {
        if (pass_open_ && pass_has_bd_ && analysis_line) ClosePass();
        if (!pass_open_) {
            pass_ = ReplayPass();
            pass_.first = i;
            pass_open_ = true;
            pass_has_bd_ = false;
        }
        pass_.last = i;
        return pass_;
    }

    void ClosePass() {
        if (!pass_open_) return;
        pass_open_ = false;
        if (pass_.analysed) f_.passes.push_back(pass_);
    }

    void Monitor(size_t i, const ModuleRecord& r) {
        const std::string& m = r.message;
        std::vector<std::string> f;
        int v = 0;
        uint32_t w = 0;
        if (MatchPattern(m, "cs35l41_monitor_thread: ret: {}, state: {}", nullptr)) {
            ClosePass();
            MarkDeinit(i);
            Place(i);
            return;
        }
        if (m == "Failed to get PCM Source mixer contorls") {
            Place(i);
            return;
        }
        bool rt = StartsWith(m, "cs35l41_rtlogger_data_analysis: ");
        bool bd = StartsWith(m, "cs35l41_bdlogger_data_analysis: ");
        bool debug = StartsWith(m, "cs35l41_dump_debug_info: ");
        if (!rt && !bd && !debug) return;
        if (rt && pass_open_ && pass_has_bd_) ClosePass();
        ReplayPass& p = OpenPass(i, rt);
        p.analysed = true;
        if (bd) pass_has_bd_ = true;
        Place(i);
        if (MatchPattern(m, "{}: {} amp is disabled or doesn't exist", &f)) {
            int amp = ReplayAmpOfPosition(f[1]);
            if (amp < 0) return;
            ReplayAmpPass& a = p.amps[amp];
            if (!a.disabled_seen) {
                a.disabled_seen = true;
                a.first_disabled = i;
            }
            if (rt) a.rt_disabled++;
            if (bd) a.bd_disabled = true;
            return;
        }
        if (MatchPattern(m, "cs35l41_rtlogger_data_analysis: retry_count: {}", &f)) {
            if (f[0] == "3") p.retry_lines++;
            return;
        }
        if (MatchPattern(m, "cs35l41_rtlogger_data_analysis: {} impedance: {}", &f) &&
            Number(f[1], &v)) {
            int amp = ReplayAmpOfPosition(f[0]);
            if (amp >= 0) p.amps[amp].impedance = static_cast<uint32_t>(v);
            return;
        }
        if (MatchPattern(m,
                         "cs35l41_rtlogger_data_analysis: ret: {}, count: {}, failed to get "
                         "values from {}",
                         &f) &&
            Number(f[0], &v)) {
            auto& rf = p.read_failures[f[2]];
            rf.first = -v;
            rf.second++;
            return;
        }
        if (MatchPattern(m, "cs35l41_bdlogger_data_analysis: {} Max temp: 0x{} ==> {} C", &f) &&
            Hex(f[1], &w)) {
            int amp = ReplayAmpOfPosition(f[0]);
            if (amp >= 0) p.amps[amp].temp_word = w;
            return;
        }
        if (MatchPattern(m, "cs35l41_bdlogger_data_analysis: {} Max exc: 0x{} ==> {} mm", &f) &&
            Hex(f[1], &w)) {
            int amp = ReplayAmpOfPosition(f[0]);
            if (amp >= 0) p.amps[amp].exc_word = w;
            return;
        }
        if (MatchPattern(m, "cs35l41_bdlogger_data_analysis: {} dsp heartbeat = 0x{}", &f) &&
            Hex(f[1], &w)) {
            int amp = ReplayAmpOfPosition(f[0]);
            if (amp >= 0) p.amps[amp].heartbeat = w;
            return;
        }
        if (MatchPattern(m, "cs35l41_dump_debug_info: {} {} = {}", &f) && Hex(f[2], &w)) {
            int amp = ReplayAmpOfPosition(f[0]);
            if (amp >= 0) {
                p.amps[amp].cspl[f[1]] = w;
                // A CSPL dump follows a stopped heartbeat, logged or not.
                if (!p.amps[amp].heartbeat) p.amps[amp].heartbeat = 0;
            }
            return;
        }
    }

    void Step(size_t i, std::vector<std::string> commands, bool backend_start = false) {
        ReplayStep step;
        step.record = i;
        step.tid = run_.records[i].tid;
        auto pending = pending_.find(step.tid);
        if (pending != pending_.end()) {
            step.before = std::move(pending->second);
            pending_.erase(pending);
        }
        step.commands = std::move(commands);
        step.backend_start = backend_start;
        f_.steps.push_back(std::move(step));
        Place(i);
    }

    static std::string UsecaseArg(const std::string& name) {
        if (name == "audio-ultrasound") return "";
        if (name == "deep-buffer-playback") return " 2";
        if (name == "hostless-ul") return " 26";
        int id = 0;
        if (StartsWith(name, "usecase-") && Number(name.substr(8), &id)) {
            return " " + std::to_string(id);
        }
        return "";
    }

    void Host(size_t i, const ModuleRecord& r) {
        const std::string& m = r.message;
        std::vector<std::string> f;
        int v = 0;
        // init's argument lines
        if (m == "Enable Rotation") {
            f_.arguments.push_back("Rotation");
            f_.rotation = true;
            f_.init_lines_seen = true;
            Place(i);
            return;
        }
        if (m == "Enable Force LR Swap in cirrus amp") {
            f_.arguments.push_back("ForceLRSwap");
            f_.init_lines_seen = true;
            Place(i);
            return;
        }
        if (m == "Found") {
            f_.init_lines_seen = true;
            Place(i);
            return;
        }
        if (MatchPattern(m, "Cirrus amp name = {}, index = {}", &f)) {
            f_.arguments.push_back("AmpName=" + f[0]);
            f_.amp_type = f[0];
            f_.init_lines_seen = true;
            Place(i);
            return;
        }
        if (MatchPattern(m, "Invalid amp name, {}", &f)) {
            f_.arguments.push_back("AmpName=" + f[0]);
            f_.init_lines_seen = true;
            Place(i);
            return;
        }
        if (m == "parse_arguments: cannot parse speaker number") {
            f_.arguments.push_back("SpeakerNum=0");
            f_.init_lines_seen = true;
            Place(i);
            return;
        }
        if (MatchPattern(m, "cs35l41_amp_init: Do not support {} cs35l41 amp", &f) &&
            Number(f[0], &v)) {
            f_.speaker_number = v;
            f_.init_failed = true;
            Place(i);
            return;
        }
        if (MatchPattern(m, "cs35l41_amp_init: {} fail to allocate UC event", &f) &&
            Number(f[0], &v)) {
            f_.uc_event_fail = v;
            f_.init_failed = true;
            Place(i);
            return;
        }
        if (MatchPattern(m, "cs35l41_amp_init: {} fail to allocate comm event", &f) &&
            Number(f[0], &v)) {
            f_.common_event_fail = v;
            f_.init_failed = true;
            Place(i);
            return;
        }
        if (m == "cs35l41_amp_release_resources: Failed to free usecase event" ||
            m == "cs35l41_amp_release_resources: Failed to free common event") {
            bool usecase = m.find("usecase") != std::string::npos;
            (usecase ? f_.uc_free_fail : f_.common_free_fail)++;
            MarkDeinit(i);
            Place(i);
            return;
        }
        if (m == "cs35l41_amp_release_resources: release resources completed" ||
            StartsWith(m, "cs35l41_amp_release_resources: ") ||
            m == "cs35l41_amp_deinit: Failed to free usecase event" ||
            m == "cs35l41_amp_deinit: Failed to free common event") {
            MarkDeinit(i);
            Place(i);
            return;
        }
        // events
        if (MatchPattern(m, "cs35l41_amp_common_event: ret: {}, event: {}, state: {}, device: {}",
                         &f)) {
            int event = 0;
            int device = 0;
            if (!Number(f[1], &event) || !Number(f[3], &device)) return;
            switch (event) {
                case 2:
                    Step(i, {"backend-start " + std::to_string(device)}, true);
                    return;
                case 3:
                    Step(i, {"backend-remove " + std::to_string(device)});
                    return;
                case 4:
                    Step(i, {"backend-stop " + std::to_string(device)});
                    return;
                case 7:
                    in_call_ = device == 2 || device == 3;
                    Step(i, {"phone-mode " + std::to_string(device)});
                    return;
                default:
                    Step(i, {"common " + std::to_string(event) + " " + std::to_string(device)});
                    return;
            }
        }
        if (MatchPattern(m, "update rotation {}, enabled {}", &f) && Number(f[0], &v)) {
            Step(i, {"rotation " + std::to_string(v)});
            return;
        }
        if (MatchPattern(m, "usecase {} pre active {}", &f)) {
            Step(i, {"usecase pre-active" + UsecaseArg(f[0])});
            return;
        }
        if (MatchPattern(m, "usecase {} post deactive {}", &f)) {
            Step(i, {"usecase post-deactive" + UsecaseArg(f[0])});
            return;
        }
        if (MatchPattern(m, "invalid event {}", &f) && Number(f[0], &v)) {
            Step(i, {"usecase " + std::to_string(v)});
            return;
        }
        if (m == "cs35l41_amp_common_event: cfg is NULL") {
            Step(i, {"common 2 null"});
            f_.steps.back().comments.push_back(
                    "the event's id is not logged with a null payload: 2 (a backend start) "
                    "is assumed");
            return;
        }
        if (m == "cs35l41_set_hibernate: skip for cs35l43" ||
            m == "Failed to get Hibernate Force Wake mixer contorls" ||
            m == "cs35l41_set_hibernate: failed to set Hibernate Force Wake") {
            Step(i, {"hibernate 1"});
            f_.steps.back().comments.push_back(
                    "a hibernate event: its value is not logged, 1 is assumed");
            if (m == "cs35l41_set_hibernate: failed to set Hibernate Force Wake") {
                Count(&f_.write_failures, "Hibernate Force Wake", 5, i);
            }
            return;
        }
        // services
        if (m == "UpdateTopSpeakerSetting: p value is close!") {
            Step(i, {"proximity 0"});
            return;
        }
        if (m == "UpdateTopSpeakerSetting: p value is far!") {
            Step(i, {"proximity 5"});
            return;
        }
        if (MatchPattern(m, "GetCurrentLimit: current limit value {}", &f)) {
            Step(i, {"current-limit " + f[0], "current-limit?"});
            f_.steps.back().comments.push_back(
                    "setting a current limit logs nothing: the limit read back is set first");
            return;
        }
        if (MatchPattern(m, "GetSpeakerPower: {} value = {}", &f)) {
            uint32_t raw = 0;
            if (!Hex(f[1], &raw)) return;
            int amp = ReplayAmpOfControl(f[0]);
            std::string set = "card power " + std::to_string(amp) + " " + HexText(raw);
            // One call reads every speaker in order: a line for speaker 0 (or the first line after
            // another command) starts a new call.
            if (!f_.steps.empty() && f_.steps.back().commands.back() == "speaker-power?" &&
                amp > last_power_amp_ && last_power_step_ == f_.steps.size()) {
                auto& cmds = f_.steps.back().commands;
                cmds.insert(cmds.end() - 1, set);
            } else {
                Step(i, {set, "speaker-power?"});
                last_power_step_ = f_.steps.size();
            }
            last_power_amp_ = amp;
            Place(i);
            return;
        }
        if (m == "Invalid mixer") {
            // The power service opens a mixer of its own for each request until one opens.
            Step(i, {"card mixer-open-fail 1", "speaker-power?"});
            return;
        }
        if (m == "BatteryControlInitialize: unable to initialize battery control") {
            f_.throttle_refused = true;
            Place(i);
            return;
        }
        if (m == "PowerMonitorInitialize: unable to initialize cs35l41 power monitor") {
            f_.thermal_refused = true;
            Place(i);
            return;
        }
        if (r.tag == "audio_hw_cirrus_battery_control" &&
            MatchPattern(m, "SetCurrentLimit: Failed to set value for {}: {}", &f) &&
            Number(f[1], &v)) {
            // The limit asked for is not logged. -22 is a limit without an item on the card; any
            // other result is the control's write failing.
            if (v == -22) {
                Step(i, {"current-limit 9.99"});
                f_.steps.back().comments.push_back(
                        "a limit the card has no item for (the one asked is not logged)");
            } else {
                Step(i, {"card fail " + ScenarioWord(f[0]) + " write " + std::to_string(-v) + " 1",
                         "current-limit 2"});
                f_.steps.back().comments.push_back(
                        "a limit whose write failed (the one asked is not logged)");
            }
            return;
        }
        if (m == "GetCurrentLimit: Failed to get ctl value") {
            Step(i, {"card fail \"Boost Peak Current Limit\" read 5 1", "current-limit?"});
            f_.steps.back().comments.push_back("a read that failed (its errno is not logged: 5)");
            return;
        }
        if (m == "Failed to get PCM Source mixer contorls") {
            Step(i, {"dump"});
            f_.steps.back().comments.push_back(
                    "the dump's own line: the dump itself is not in a device log");
            return;
        }
        if (MatchPattern(m, "{}: mixer control not found: {}", &f)) {
            if (!f_.missing.count(f[1])) f_.missing_order.push_back(f[1]);
            f_.missing[f[1]].push_back({i, 3});
            Place(i);
            return;
        }
    }

    static std::string HexText(uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%x", v);
        return text;
    }

    const Run& run_;
    const ModuleStart& s_;
    size_t first_ = 0;
    size_t end_ = 0;
    ReplayFacts f_;
    ReplayPass pass_;
    bool pass_open_ = false;
    bool pass_has_bd_ = false;
    int last_power_amp_ = -1;
    int asp_mode_ = 0;
    bool in_call_ = false;  // the phone modes the log shows
    std::map<int, std::vector<std::string>> pending_;
    size_t last_power_step_ = 0;
};

}  // namespace

ReplayFacts ScanStart(const Run& run, size_t start) {
    return Scanner(run, start).Scan();
}

}  // namespace evidence
