// The replay's set-up: the card and host as the start's log shows them (firmware, calibration
// file and statuses, faults, missing controls), and for a later start of the same process what
// the start before set that this one's log does not show again.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "controls/controls.h"
#include "replay_text.h"
#include "replay_writer_parts.h"

namespace evidence {
namespace replay {

// Undoes the faults and host changes the start before set up, so that none of them reaches
// into this start unless its own log shows it again.
std::string Writer::Clear(const Writer& before) const {
    const ReplayFacts& b = before.f_;
    std::string s;
    for (const auto& [path, c] : b.route_failures) {
        s += "host route-fail " + ScenarioWord(path) + " off\n";
    }
    for (const auto& [what, c] : b.pcm_faults) {
        s += "card pcm " + what.substr(0, what.find(' ')) + " off\n";
    }
    for (const auto& [name, c] : b.write_failures) {
        s += "card fail " + ScenarioWord(name) + " write off\n";
    }
    for (const auto& [name, c] : b.read_failures) {
        s += "card fail " + ScenarioWord(name) + " read off\n";
    }
    for (const std::string& name : b.missing_order) {
        s += "card late " + ScenarioWord(name) + " 0\n";
    }
    if (b.mixer_open_failures > 0) s += "card mixer-open-fail off\n";
    if (b.uc_event_fail) s += "host event-client-fail usecase off\n";
    if (b.common_event_fail) s += "host event-client-fail common off\n";
    if (b.uc_free_fail > 0) s += "host event-client-free-fail usecase off\n";
    if (b.common_free_fail > 0) s += "host event-client-free-fail common off\n";
    if (b.route_null && !f_.route_null) s += "host route on\n";
    if (b.mixer_null && !f_.mixer_null) s += "host mixer on\n";
    // The start before set the host's telephony where its log showed it: this one's host follows
    // the rule again until its own log says otherwise.
    if (b.telephony_set) s += "host telephony auto\n";
    if (b.throttle_refused && !f_.throttle_refused) s += "host throttle accept\n";
    if (b.thermal_refused && !f_.thermal_refused) s += "host thermal accept\n";
    for (const auto& [uc, value] : b.usecase_changes) {
        if (f_.usecase_changes.count(uc) == 0) {
            // Back to the host's own device: "none" would take the use case away altogether.
            std::string device = uc == kDeepBuffer  ? std::to_string(kDeepBufferDevice)
                                 : uc == kCaptureVi ? std::to_string(kCaptureViDevice)
                                                    : "none";
            s += "host usecase " + std::to_string(uc) + " " + device + "\n";
        }
    }
    return s;
}

// `before`: the start this one follows in the same process (the card is set up already, with
// `card_amps` amplifiers).
std::string Writer::SetUp(size_t card_amps, const Writer* before) {
    std::string s;
    std::string type = f_.amp_type == "cs35l43" ? "cs35l43" : "cs35l41";
    if (before == nullptr) {
        s += "card amps " + std::to_string(speakers_) + "\n";
        s += "card type " + type + "\n";
    } else {
        speakers_ = std::min(speakers_, static_cast<int>(card_amps));
    }
    bool running = f_.skip_load_firmware.value_or(false);
    if (!f_.skip_load_firmware && !f_.firmware_load_lines && f_.beginning_seen &&
        type == "cs35l41" && BringUpReachedTheDsp()) {
        // The firmware load logs its result at WARN; a bring-up that went on to the firmware's
        // calibration controls without it found the firmware running.
        Note("bring-up's closing line is not in the log: the firmware was running, since bring-up "
             "reached its controls without loading it");
        running = true;
    }
    bool booted_unreadable = false;
    bool one_unbooted = false;
    if (!running && type == "cs35l41" && LoadFoundTheFirmwareRunning(&booted_unreadable)) {
        if (booted_unreadable) {
            Note("bring-up could not read DSP Booted: the firmware was running, since its "
                 "controls were found at once after the load");
        } else {
            // Bring-up loads the firmware when one amplifier's DSP reads as not booted; which one
            // read so is not logged.
            Note("the firmware was running, since its controls were found at once after the "
                 "load, and bring-up loaded it for one amplifier whose DSP had not booted: the "
                 "last one");
            one_unbooted = true;
        }
        running = true;
    }
    if (running) {
        s += "card firmware booted\n";
        if (one_unbooted) {
            s += "card set " + ScenarioWord(ModuleControl(speakers_ - 1, CTL_DSP_BOOTED)) + " 0\n";
        }
    } else {
        if (!f_.skip_load_firmware && !f_.firmware_load_lines && type == "cs35l41") {
            Note("whether the firmware was running is not in the log: it is started through "
                 "the paths");
        }
        s += "card firmware off\n";
    }
    s += CalFile(before);
    for (const auto& [uc, value] : f_.usecase_changes) {
        s += "host usecase " + std::to_string(uc) + " " + value + "\n";
    }
    if (f_.route_null) s += "host route none\n";
    if (f_.throttle_refused) s += "host throttle refuse\n";
    if (f_.thermal_refused) s += "host thermal refuse\n";
    if (f_.bypass_at_bringup) {
        // Which input was in bypass is not logged: bring-up switches every input to the DSP and
        // back to bypass alike.
        Note("bring-up skipped its rotation step without a line: an input was in bypass, the "
             "first");
        s += "card set " + ScenarioWord(ModuleControl(0, CTL_PCM_SOURCE)) + " 0\n";
    }
    if (f_.amp_mode_failures > 0) {
        // Only an input found in bypass makes bring-up write the mode; which inputs were is not
        // logged. Each failing input fails twice: to the DSP and back.
        Note("bring-up switched the inputs from bypass: every input starts in bypass");
        for (int a = 0; a < speakers_; ++a) {
            s += "card set " + ScenarioWord(ModuleControl(a, CTL_PCM_SOURCE)) + " 0\n";
        }
        // An input left in bypass never confirms its calibration: the inputs whose check
        // settled were switched, so the failing ones are those that did not, first.
        std::vector<int> order;
        for (int pass = 0; pass < 2; ++pass) {
            for (int a = 0; a < speakers_; ++a) {
                bool settled = false;
                auto st = f_.cal_statuses.find(a);
                for (size_t k = 0; st != f_.cal_statuses.end() && k < st->second.size(); ++k) {
                    settled = settled || st->second[k].first == 1 || st->second[k].first == 2;
                }
                if (settled == (pass == 1)) order.push_back(a);
            }
        }
        int failing = std::max(1, f_.amp_mode_failures / 2);
        for (int k = 0; k < failing && k < static_cast<int>(order.size()); ++k) {
            s += "card fail " + ScenarioWord(ModuleControl(order[k], CTL_PCM_SOURCE)) + " write " +
                 std::to_string(f_.amp_mode_errno) + "\n";
        }
    }
    for (const std::string& change : f_.setup_extra) s += change + "\n";
    if (f_.mixer_null) s += "host mixer none\n";
    if (f_.uc_event_fail) {
        s += "host event-client-fail usecase " + std::to_string(*f_.uc_event_fail) + " 1\n";
    }
    if (f_.common_event_fail) {
        s += "host event-client-fail common " + std::to_string(*f_.common_event_fail) + " 1\n";
    }
    if (f_.uc_free_fail > 0 || f_.common_free_fail > 0) {
        Note("a failed event-client free does not log its result: -5 is injected");
    }
    if (f_.uc_free_fail > 0) {
        s += "host event-client-free-fail usecase -5 " + std::to_string(f_.uc_free_fail) + "\n";
    }
    if (f_.common_free_fail > 0) {
        s += "host event-client-free-fail common -5 " + std::to_string(f_.common_free_fail) + "\n";
    }
    for (const auto& [path, c] : f_.route_failures) {
        s += "host route-fail " + ScenarioWord(path) + " " + std::to_string(c.value) + " " +
             std::to_string(c.count) + "\n";
        if (c.value == -1) {
            Note("the result of a failed route path is not logged: -1 (an unknown path) is "
                 "injected for " +
                 path);
        }
    }
    for (const auto& [what, c] : f_.pcm_faults) {
        s += "card pcm " + what + " " + std::to_string(c.count) + "\n";
    }
    for (const auto& [name, c] : f_.write_failures) {
        s += "card fail " + ScenarioWord(name) + " write " + std::to_string(std::abs(c.value)) +
             " " + std::to_string(c.count) + "\n";
    }
    for (const auto& [name, c] : f_.read_failures) {
        s += "card fail " + ScenarioWord(name) + " read " + std::to_string(std::abs(c.value)) +
             " " + std::to_string(c.count) + "\n";
    }
    if (f_.top_speaker_gain) {
        s += "card set \"Digital PCM Volume\" " + std::to_string(*f_.top_speaker_gain) + "\n";
    }
    s += MissingControls();
    s += CalStatuses();
    if (f_.mixer_open_failures > 0) {
        s += "card mixer-open-fail " + std::to_string(f_.mixer_open_failures) + "\n";
    }
    return s + "\n";
}

bool Writer::BringUpReachedTheDsp() const {
    if (!f_.cal_statuses.empty()) return true;
    for (size_t i = first_; i < end_; ++i) {
        if (Rec(i).tid == f_.bringup_tid &&
            Rec(i).message.find("DSP1 Protection cd CAL_") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A bring-up that cannot read DSP Booted loads the firmware whatever its state. A firmware that
// was off boots on that load and its controls are not there yet, so the first lookup after the
// load fails; one that was running has them: the lookup passes them and goes on.
bool Writer::LoadFoundTheFirmwareRunning(bool* booted_unreadable) const {
    bool unreadable = false;
    bool loaded = false;
    *booted_unreadable = false;
    for (size_t i = first_; i < end_; ++i) {
        const ModuleRecord& r = Rec(i);
        if (r.tid != f_.bringup_tid) continue;
        const std::string& m = r.message;
        if (m == "Failed to get DSP Booted mixer contorls") {
            unreadable = true;
        } else if (m == "cs35l41_load_protection_firmware: ret: 0") {
            loaded = true;
            *booted_unreadable = unreadable;
        } else if (loaded && m.rfind("cs35l41_load_controls: Failed to get ctl from ", 0) == 0) {
            return m.find("DSP1 ") == std::string::npos;
        } else if (loaded && m.rfind("cs35l41_apply_calibration_data: ", 0) == 0 &&
                   m.find(" speaker amp --> ") != std::string::npos) {
            return true;
        } else if (loaded && m.rfind("cs35l41_apply_calibration_thread: ret: ", 0) == 0) {
            return false;
        }
    }
    return false;
}

// A later start decides its calibration file afresh: one the start before placed goes unless
// this start places its own.
std::string Writer::CalFile(const Writer* before) {
    std::string s = OwnCalFile();
    if (before != nullptr && before->placed_file_ && !placed_file_) {
        s = "host calfile none\n" + s;
    }
    return s;
}

std::string Writer::OwnCalFile() {
    std::string s;
    if (f_.cal_open_failed) {
        // What stood at the path, as the open's error tells it.
        if (f_.cal_open_error == "Is a directory") {
            s += "host calfile dir\n";
        } else if (f_.cal_open_error == "Invalid argument") {
            s += "# The open was refused as not a regular file: a FIFO stands at the path.\n";
            s += "host calfile fifo\n";
        } else {
            if (f_.cal_open_error != "No such file or directory") {
                Note("the calibration file could not be opened (" + f_.cal_open_error +
                     "): the replay has no file there");
            }
            s += "# The calibration file could not be opened on the phone: none is placed.\n";
        }
        return s;
    }
    out_.has_cal_file = true;
    std::vector<uint8_t>& bytes = out_.cal_file;
    if (f_.cal_bad_size) {
        bytes.assign(*f_.cal_bad_size, 0);
        Note("the calibration file's size (" + std::to_string(*f_.cal_bad_size) +
             " bytes) is logged, not its contents: zeros");
    } else if (f_.cal_short_read) {
        bytes.assign(*f_.cal_short_read, 0);
        Note("the calibration file held " + std::to_string(*f_.cal_short_read) +
             " bytes, fewer than the speakers need; its contents are not logged: zeros");
    } else if (!f_.cal_records.empty() || f_.cal_zero_record || f_.cal_cut_record) {
        int records = speakers_;
        bool complete = true;
        bool zeros = false;
        for (int a = 0; a < records; ++a) {
            auto found = f_.cal_records.find(a);
            std::array<uint8_t, 24> r{};
            if (found != f_.cal_records.end()) {
                r = found->second.Bytes();
            } else if (f_.cal_cut_record && f_.cal_cut_record->amp == a && CutRecord(&r)) {
                complete = false;
            } else if (!f_.cal_zero_record && StandInRecord(a, &r)) {
                complete = false;
            } else if (f_.cal_zero_record && *f_.cal_zero_record == a) {
                // CAL_R 0 is what the log shows; the record's other words are not logged.
                complete = false;
            } else {
                complete = false;
                zeros = true;
            }
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        if (f_.cal_zero_record) {
            Note("speaker " + std::to_string(*f_.cal_zero_record) +
                 "'s record has CAL_R 0; its other words and the records after it are not "
                 "logged: zeros");
        } else if (zeros) {
            Note("some calibration records are not in the log: zeros stand for them");
        }
        out_.cal_file_complete = complete && !f_.cal_zero_record;
    } else if (f_.bringup_seen && f_.beginning_seen) {
        // The records are logged while the file is read; a bring-up without them had none.
        out_.has_cal_file = false;
        s += "# The bring-up shows no calibration record: no file is placed.\n";
        return s;
    } else {
        out_.has_cal_file = false;
        s += "# The log does not show the calibration file: none is placed.\n";
        Note("the calibration file is not in the log: the replay runs without one");
        return s;
    }
    s += "host calfile " + ScenarioWord(options_.cal_file_word) + "\n";
    placed_file_ = true;
    return s;
}

// A record the log does not show at all (read before the log began) that bring-up read and went
// past: zeros would make bring-up stop at it, so another speaker's record, made one the card
// accepts, stands for it.
bool Writer::StandInRecord(int amp, std::array<uint8_t, 24>* bytes) {
    auto statuses = f_.cal_statuses.find(amp);
    // Bring-up reads the records in order and stops at one with CAL_R 0: a later record in the
    // log, or a check that passed, says this one had a CAL_R.
    bool applied = statuses != f_.cal_statuses.end() &&
                   std::any_of(statuses->second.begin(), statuses->second.end(),
                               [](const auto& read) { return read.first == 2; });
    bool later = f_.cal_records.upper_bound(amp) != f_.cal_records.end() ||
                 (f_.cal_cut_record && f_.cal_cut_record->amp > amp);
    if (!applied && !later) return false;
    std::string whose;
    CalibrationRecord c = TemplateRecord(&whose);
    c.cal_checksum = c.cal_r + c.cal_status;
    Note("speaker " + std::to_string(amp) +
         "'s record is not in the log, though bring-up read it: " + whose + " stands for it");
    *bytes = c.Bytes();
    return true;
}

// A record whose dump the log holds only part of (it began before the log, or the log ends
// inside it): the words its lines show; the others from another speaker's whole record, and a
// CAL_R whose line is not there the one the card accepts with the status and checksum (the
// check's verdict for that speaker may be in the log, the resistance is not). False when too
// little of it is there: zeros then stand for it.
bool Writer::CutRecord(std::array<uint8_t, 24>* bytes) {
    CalibrationRecord c = *f_.cal_cut_record;
    unsigned fields = f_.cal_cut_fields;
    const unsigned kCalR = 2u, kStatus = 4u, kChecksum = 8u, kAmbient = 16u, kAmpGain = 32u,
                   kDigitalGain = 64u;
    const CalibrationRecord* other =
            f_.cal_records.empty() ? nullptr : &f_.cal_records.begin()->second;
    if (other == nullptr && (fields & (kAmbient | kAmpGain | kDigitalGain)) != 0 &&
        !(fields & (kCalR | kStatus | kChecksum))) {
        // Only the record's last words are in the log, and no other record is: the words it
        // does not show are the stand-in's, which the card accepts.
        std::string whose;
        CalibrationRecord t = TemplateRecord(&whose);
        c.cal_r = t.cal_r;
        c.cal_status = t.cal_status;
        c.cal_checksum = t.cal_r + t.cal_status;
        if (!(fields & kAmbient)) c.cal_ambient = t.cal_ambient;
        if (!(fields & kAmpGain)) c.amp_pcm_gain = t.amp_pcm_gain;
        if (!(fields & kDigitalGain)) c.digital_pcm_gain = t.digital_pcm_gain;
        Note("speaker " + std::to_string(c.amp) +
             "'s record is only partly in the log: the words its lines show are used, the others "
             "are " +
             whose + "'s");
        *bytes = c.Bytes();
        return true;
    }
    if (other != nullptr) {
        if (!(fields & kStatus)) c.cal_status = other->cal_status;
        if (!(fields & kAmbient)) c.cal_ambient = other->cal_ambient;
        if (!(fields & kAmpGain)) c.amp_pcm_gain = other->amp_pcm_gain;
        if (!(fields & kDigitalGain)) c.digital_pcm_gain = other->digital_pcm_gain;
        fields |= kStatus;
    }
    if (!(fields & kStatus)) return false;
    std::string how = "the words its lines show are used";
    if (!(fields & kCalR)) {
        if (fields & kChecksum) {
            if (c.cal_checksum <= c.cal_status) return false;
            c.cal_r = c.cal_checksum - c.cal_status;
            how = "its CAL_R is taken as its checksum less its status (" + Hex(c.cal_r) +
                  "), what the simulated card accepts";
        } else if (other != nullptr) {
            c.cal_r = other->cal_r;
            c.cal_checksum = c.cal_r + c.cal_status;
            how = "speaker " + std::to_string(other->amp) + "'s CAL_R stands for its own";
        } else {
            return false;
        }
    } else if (!(fields & kChecksum)) {
        c.cal_checksum = c.cal_r + c.cal_status;
        how = "its checksum is the one the simulated card accepts";
    }
    if (other != nullptr && (f_.cal_cut_fields & (kAmbient | kAmpGain | kDigitalGain)) !=
                                    (kAmbient | kAmpGain | kDigitalGain)) {
        how += "; the words it does not show are speaker " + std::to_string(other->amp) + "'s";
    }
    Note("speaker " + std::to_string(c.amp) + "'s record is only partly in the log: " + how);
    *bytes = c.Bytes();
    return true;
}

// The record that stands for one the log does not show: the first whole record in the log, or,
// when there is none, a record the card accepts (7.2 ohm, status 1, the project's own sample
// file's first record).
CalibrationRecord Writer::TemplateRecord(std::string* whose) const {
    if (!f_.cal_records.empty()) {
        const CalibrationRecord& other = f_.cal_records.begin()->second;
        *whose = "speaker " + std::to_string(other.amp) + "'s record";
        return other;
    }
    CalibrationRecord c;
    c.cal_r = 0x2756;
    c.cal_status = 1;
    c.cal_checksum = c.cal_r + c.cal_status;
    c.cal_ambient = 0x19;
    c.amp_pcm_gain = 0xa;
    c.digital_pcm_gain = 0x331;
    *whose = "a record of 7.2 ohm with status 1 (no whole record is in the log)";
    return c;
}

std::string Writer::MissingControls() {
    std::string s;
    for (const std::string& name : f_.missing_order) {
        const auto& seen = f_.missing[name];
        int last_retry = seen.back().second;
        s += "card late " + ScenarioWord(name) + " " + std::to_string(kForever) + "\n";
        if (last_retry >= 3) continue;
        // The lookup retried after its last failure and logged no other: it found the control
        // on the next mixer.
        std::string text = "cs35l41_load_controls: Failed to get ctl from " + name +
                           ", retry_mixer_count:" + std::to_string(last_retry);
        int nth = 0;
        for (size_t i = first_; i <= seen.back().first; ++i) nth += Rec(i).message == text;
        s += "on-log " + ScenarioWord(text) + " " + std::to_string(nth) + " card late " +
             ScenarioWord(name) + " 0\n";
    }
    return s;
}

// Each speaker's CAL_SET_STATUS reads as runs of one value: the first run (after the zeros of
// a check still settling, which the card's poll delay gives) set before init, each later one
// the moment the line before its first read is logged.
std::string Writer::CalStatuses() {
    std::string s;
    for (const auto& [amp, reads] : f_.cal_statuses) {
        bool missing = std::any_of(reads.begin(), reads.end(),
                                   [](const auto& r) { return r.first == kMissingControlWord; });
        if (missing) continue;
        std::vector<std::pair<uint32_t, size_t>> runs;  // value, first read
        std::vector<size_t> lengths;
        for (const auto& r : reads) {
            if (runs.empty() || runs.back().first != r.first) {
                runs.push_back(r);
                lengths.push_back(0);
            }
            lengths.back()++;
        }
        size_t k = 0;
        s += "card cal-status " + std::to_string(amp) + " ";
        if (runs.size() > 1 && runs[0].first == 0) {
            s += std::to_string(runs[1].first) + " " + std::to_string(lengths[0]) + "\n";
            k = 2;
        } else {
            s += std::to_string(runs[0].first) + "\n";
            k = 1;
        }
        for (; k < runs.size(); ++k) {
            s += OnLogAt(
                    runs[k].second, first_,
                    "card cal-status " + std::to_string(amp) + " " + std::to_string(runs[k].first));
        }
    }
    return s;
}

}  // namespace replay
}  // namespace evidence
