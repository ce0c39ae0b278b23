// The host's calls: init's argument lines, the events, the proximity readings, the services and
// the tear-down.
#include <cstdio>
#include <cstdlib>
#include <set>

#include "replay_scanner.h"
#include "replay_text.h"

namespace evidence {
namespace replay_scan {
namespace {

// The limit the module logs is a number; anything else in its place is not replayed as a word of
// a command.
bool IsAmperes(const std::string& text) {
    // A leading minus is skipped only when something follows it, so "-" alone fails on its first
    // character. "-1.5" passes, "1.2.3" fails at the second point, and "." and the empty string
    // fail for want of a digit.
    size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            digits = true;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

}  // namespace

namespace {

// The output-power control the power service reads for each amplifier.
std::string SpeakerPowerControl(int amp) {
    static const char* const kPrefixes[] = {"", "R ", "L2 ", "R2 "};
    // The mask keeps the index inside the four-entry table whatever number is passed in.
    return std::string(kPrefixes[amp & 3]) + "DSP1 Protection cd SPK_OUTPUT_POWER";
}

}  // namespace

void Scanner::Step(size_t i, std::vector<std::string> commands, bool backend_start) {
    ReplayStep step;
    step.record = i;
    step.tid = run_.records[i].tid;
    // What a call before this one changed for itself alone is undone first, whichever thread
    // this call comes on: the part of a log in a layout without thread ids shows every host
    // call under the pid.
    step.before = std::move(undo_next_);
    undo_next_.clear();
    auto pending = pending_.find(step.tid);
    if (pending != pending_.end()) {
        for (std::string& change : pending->second) step.before.push_back(std::move(change));
        pending_.erase(pending);
    }
    auto undo_after = undo_after_.find(step.tid);
    if (undo_after != undo_after_.end()) {
        for (std::string& u : undo_after->second) undo_next_.push_back(std::move(u));
        undo_after_.erase(undo_after);
    }
    step.commands = std::move(commands);
    if (reopened_tid_ == step.tid) {
        step.commands.insert(step.commands.begin(), "hibernate 1");
        step.comments.push_back(
                "the swap check found the mixer open that a failed lookup had closed: a call "
                "that logs nothing (a hibernate event, 1 assumed) looked a control up before");
        f_.notes.push_back(
                "a rotation found the mixer open that a failed lookup had closed, with no line "
                "between: a hibernate event (1) is assumed before it");
        reopened_tid_ = 0;
    }
    step.backend_start = backend_start;
    f_.steps.push_back(std::move(step));
    Place(i);
}

// The host's telephony feature separates the speakers in a call mode while the speaker backend
// is added, by the simulated host's rule; the acoustic shock service then logs that it controls
// both speakers (a DEBUG line). A log that shows the service's init, ready, and then an event
// after which the rule separates them with no such line had a host that did not (or a service
// that never got ready, which no line would say either): the replay keeps the separation off.
void Scanner::KeepSeparationOff() {
    if (!service_ready_ || f_.telephony_set || !in_call_ || !speaker_backend_) return;
    f_.telephony_set = true;
    ReplayStep& step = f_.steps.back();
    step.before.insert(step.before.begin(), "host telephony off");
    step.comments.push_back(
            "the service did not control both speakers where the host's rule would separate "
            "them: the host's telephony is kept off");
    f_.notes.push_back(
            "the acoustic shock service did not separate the speakers in a call on the speaker "
            "backend, which no line explains: the host's telephony is taken as off (a host "
            "without a shared mixer, whose service never gets ready, logs the same)");
}

// Turns a logged use-case name into the rest of a usecase command, leading space included, so that
// the caller can simply append it. "usecase-26" gives " 26"; an unknown name gives nothing, the
// same as audio-ultrasound.
std::string Scanner::UsecaseArg(const std::string& name) {
    if (name == "audio-ultrasound") return "";
    if (name == "deep-buffer-playback") return " 2";
    if (name == "hostless-ul") return " 26";
    int id = 0;
    if (StartsWith(name, "usecase-") && Number(name.substr(8), &id)) {
        return " " + std::to_string(id);
    }
    return "";
}

void Scanner::Host(size_t i, const ModuleRecord& r) {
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
    if (MatchPattern(m, "cs35l41_amp_init: {} fail to allocate UC event", &f) && Number(f[0], &v)) {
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
    // An init that failed releases what it had made; a second release is the host's deinit.
    if (m == "cs35l41_amp_release_resources: release resources completed" && f_.init_failed) {
        if (init_released_ && f_.deinit_record == SIZE_MAX) f_.deinit_record = i;
        init_released_ = true;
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
                if (device == kSpeakerBackend) speaker_backend_ = true;
                KeepSeparationOff();
                return;
            case 3:
                Step(i, {"backend-remove " + std::to_string(device)});
                if (device == kSpeakerBackend) speaker_backend_ = false;
                return;
            case 4:
                Step(i, {"backend-stop " + std::to_string(device)});
                return;
            case 7:
                in_call_ = device == 2 || device == 3;
                Step(i, {"phone-mode " + std::to_string(device)});
                KeepSeparationOff();
                return;
            default:
                Step(i, {"common " + std::to_string(event) + " " + std::to_string(device)});
                return;
        }
    }
    if (MatchPattern(m, "update rotation {}, enabled {}", &f) && Number(f[0], &v)) {
        Step(i, {"rotation " + std::to_string(v)});
        if (f[1] == "1") rotation_ = v;
        return;
    }
    if (MatchPattern(m, "usecase {} pre active {}", &f)) {
        Step(i, {"usecase pre-active" + UsecaseArg(f[0])});
        us_active_ = true;
        return;
    }
    if (MatchPattern(m, "usecase {} post deactive {}", &f)) {
        Step(i, {"usecase post-deactive" + UsecaseArg(f[0])});
        us_active_ = false;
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
    if (MatchPattern(m, "GetCurrentLimit: current limit value {}", &f) && IsAmperes(f[0])) {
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
    if (m == "GetSpeakerPower: error mixer_control is null") {
        // The line does not name its speaker: it is the one after the last the call read. The
        // service's own mixer lacked that speaker's control when the call looked it up.
        // A call reads each speaker once: past the last speaker, the line is the next call's.
        int speakers = f_.speaker_number && *f_.speaker_number >= 1 ? *f_.speaker_number : 4;
        bool same_call = !f_.steps.empty() && f_.steps.back().commands.back() == "speaker-power?" &&
                         last_power_step_ == f_.steps.size() && last_power_amp_ + 1 < speakers;
        int amp = same_call ? last_power_amp_ + 1 : 0;
        std::string hide = "card remove " + ScenarioWord(SpeakerPowerControl(amp));
        if (same_call) {
            f_.steps.back().before.push_back(hide);
        } else {
            pending_[r.tid].push_back(hide);
            Step(i, {"speaker-power?"});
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
        LimitCall(i, r);
        return;
    }
    if (m == "GetCurrentLimit: Failed to get ctl value") {
        Step(i, {"card fail \"Boost Peak Current Limit\" read 5 1", "current-limit?"});
        f_.steps.back().comments.push_back("a read that failed (its errno is not logged: 5)");
        return;
    }
    if (m == "Failed to get PCM Source mixer contorls") {
        if (dump_last_ != SIZE_MAX && PreviousOnThread(i) == dump_last_) {
            Place(i);  // the end of a dump its lookups began
            return;
        }
        Step(i, {"dump"});
        f_.steps.back().comments.push_back(
                "the dump's own line: the dump itself is not in a device log");
        return;
    }
    if (MatchPattern(m, "{}: mixer control not found: {}", &f)) {
        if (f[0] == "Initialize") service_control_missing_ = true;
        if (!f_.missing.count(f[1])) f_.missing_order.push_back(f[1]);
        f_.missing[f[1]].push_back({i, 3});
        Place(i);
        return;
    }
}

// One call of the battery throttling warns for each limit control that refused the limit, in
// the card's order; the limit asked for is not logged. When every speaker's control refused it
// with -22, the card has no item for it; otherwise only the named controls' writes failed.
void Scanner::LimitCall(size_t i, const ModuleRecord& r) {
    if (limit_call_end_ != SIZE_MAX && i <= limit_call_end_) {
        Place(i);  // a later line of a call already made
        return;
    }
    std::vector<std::pair<std::string, int>> failed;
    std::set<std::string> names;
    for (size_t j = i; j < end_; ++j) {
        const ModuleRecord& o = run_.records[j];
        if (o.tid != r.tid) continue;
        std::vector<std::string> f;
        int v = 0;
        if (o.tag != r.tag ||
            !MatchPattern(o.message, "SetCurrentLimit: Failed to set value for {}: {}", &f) ||
            !Number(f[1], &v) || !names.insert(f[0]).second) {
            break;  // another line, or the same control again: the next call
        }
        failed.push_back({f[0], v});
        limit_call_end_ = j;
    }
    int speakers = f_.speaker_number.value_or(static_cast<int>(failed.size()));
    bool no_item = speakers >= 1;
    for (const auto& [name, v] : failed) no_item = no_item && v == -22;
    for (int a = 0; no_item && a < speakers && a < 4; ++a) {
        static const char* const kPrefixes[] = {"", "R ", "L2 ", "R2 "};
        no_item = names.count(std::string(kPrefixes[a]) + "Boost Peak Current Limit") != 0;
    }
    if (no_item) {
        Step(i, {"current-limit 9.99"});
        f_.steps.back().comments.push_back(
                "a limit the card has no item for (the one asked is not logged)");
        return;
    }
    std::vector<std::string> commands;
    for (const auto& [name, v] : failed) {
        commands.push_back("card fail " + ScenarioWord(name) + " write " + std::to_string(-v) +
                           " 1");
    }
    // The first amplifier's control took the limit when its write did not fail: the next limit
    // read back, before another call's warnings, is that limit.
    std::string limit;
    for (size_t j = limit_call_end_ + 1; j < end_ && !names.count("Boost Peak Current Limit");
         ++j) {
        const ModuleRecord& o = run_.records[j];
        std::vector<std::string> f;
        if (o.tag != r.tag) continue;
        if (MatchPattern(o.message, "GetCurrentLimit: current limit value {}", &f) &&
            IsAmperes(f[0])) {
            limit = f[0];
        }
        if (StartsWith(o.message, "GetCurrentLimit: ") ||
            StartsWith(o.message, "SetCurrentLimit: ")) {
            break;
        }
    }
    commands.push_back("current-limit " + (limit.empty() ? std::string("2") : limit));
    Step(i, commands);
    f_.steps.back().comments.push_back(
            limit.empty() ? "a limit whose write failed on the controls named (the one asked is "
                            "not logged)"
                          : "a limit whose write failed on the controls named: the one read "
                            "back next");
}

std::string Scanner::HexText(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", v);
    return text;
}

}  // namespace replay_scan
}  // namespace evidence
