// The replay's reading of one module start (replay_facts.h), split by the thread whose lines it
// reads: this class is private to the replay_scan*.cpp files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "replay_facts.h"

namespace evidence {
namespace replay_scan {

bool Number(const std::string& text, int* value);
bool Hex(const std::string& text, uint32_t* value);
std::string Trimmed(const std::string& text);

class Scanner {
  public:
    Scanner(const Run& run, size_t start) : run_(run), s_(run.starts[start]) {}

    ReplayFacts Scan();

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

    // A line of a calibration dump cut at the log's beginning (ReplayFacts::cal_cut_record).
    bool CutDumpLine(const std::string& message);

    // The ret a later line of the same thread gives for a failure that logs none itself.
    int NextRet(size_t i, int fallback);

    // A change that a line shows the card had: made before the host call the line is part of,
    // the one before it on its thread (or before init, for a line of bring-up).
    void BeforePrevious(size_t i, const std::string& change);

    // The next line of record i's thread is an event's own line (the call i was part of).
    bool EventLineFollows(size_t i);

    // The same for a line logged before its call's own line (the next one on its thread).
    void BeforeNext(size_t i, const std::string& change);

    // A change for that call alone: made before it, undone before the next host call.
    void ForNextCall(size_t i, const std::string& change, const std::string& undo);

    // True when a line of one of `calls` opened the call record i is part of: the nearest such
    // line back on the thread, before any other event's own line.
    bool InCall(size_t i, const std::vector<std::string>& calls);

    // A swap the ASP mode asks for but the channel balance does not show: the module was in a
    // call, and a phone mode 3 (a device the module does not follow, so not logged) put it there.
    bool ChannelBalance(size_t i, const ModuleRecord& r);

    // The balance line i is part of a call the log shows otherwise (a rotation, a use case).
    bool InRotatingCall(size_t i);

    // The rotation a call's failed channel-balance writes (from record i on) show.
    int RotationOfTheWrites(size_t i);

    // Whether the next ultrasound start after the rotation call at record i found the module at
    // the ultrasound's own rotation (it then turns nothing); nullopt when the log cannot tell.
    // `balance_spent`: the channel-balance control stays missing, so every turn logs.
    std::optional<bool> UltrasoundStartFinds270(size_t i, bool balance_spent);
    bool CallsOwnBalanceLine(const ModuleRecord& r, int tid, bool* own) const;

    // The rotation the next ultrasound end after the rotation call at record i restores, as its
    // four speakers' failed balance writes show it; nullopt when the log cannot tell.
    std::optional<int> RotationTheUltrasoundEndRestores(size_t i);

    // The first amplifier's balance control stays hidden for the whole start in the replay.
    bool BalanceHiddenForGood() const;

    // Events whose own line is DEBUG show in a log without DEBUG lines only by their errors.
    bool EventByItsError(size_t i, const ModuleRecord& r);

    // The record before i on i's thread; SIZE_MAX when none.
    size_t PreviousOnThread(size_t i) const;

    // A host thread's lookup of a PCM Source control: the dump's own line (a new dump's first).
    void DumpLookup(size_t i, const ModuleRecord& r);
    void HibernateLookup(size_t i, const ModuleRecord& r);

    // The calibration check plays on the deep-buffer use case's device, which the host sets: a
    // failure there names the device, so the host must give the use case that one.
    void CalibrationDevice(const std::string& function, int device) {
        if (function != "cs35l41_apply_calibration_data" || device == kDeepBufferDevice) return;
        if (f_.usecase_changes.count(kDeepBuffer) == 0) {
            f_.usecase_changes[kDeepBuffer] = std::to_string(device);
        }
    }

    // Lines any thread may log: lookups, faults that the set-up injects. True when placed.
    bool Common(size_t i, const ModuleRecord& r);

    // The amplifiers' type when init's lines that name it are not in the log.
    void AmpTypeFromTheWrites();
    void BypassFromTheMissingRotation();
    void BypassFromTheMonitorsSilence();

    // A rotation's balance lookup at record i found the mixer open that the lookups closed.
    void ReopenedWithoutALine(size_t i, const std::string& control);

    // The first line of the tear-down (deinit, or the monitor thread's exit).
    void MarkDeinit(size_t i);

    // The lines of each thread role (replay_scan_bringup/_monitor/_host.cpp).
    void BringUp(size_t i, const ModuleRecord& r);

    // A health pass: its lines from the first lookup or logger line to the last maxima line.
    ReplayPass& OpenPass(size_t i, bool analysis_line);

    void ClosePass();

    void Monitor(size_t i, const ModuleRecord& r);

    // A monitor line that begins or extends a pass before Common() reads it; true when placed.
    bool PassEdge(size_t i, const ModuleRecord& r);

    // A host call the scenario makes at record i.
    void Step(size_t i, std::vector<std::string> commands, bool backend_start = false);

    static std::string UsecaseArg(const std::string& name);

    // After an event that makes the host's rule separate the speakers where the log shows the
    // service did not: the host's telephony is forced off before it.
    void KeepSeparationOff();

    void Host(size_t i, const ModuleRecord& r);

    static std::string HexText(uint32_t v);

    // The battery throttling's warnings of one call, from record i on.
    void LimitCall(size_t i, const ModuleRecord& r);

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
    // The host's speaker backend (5) is added, by the log's backend starts and removals.
    static constexpr int kSpeakerBackend = 5;
    bool speaker_backend_ = false;
    // The acoustic shock service's init logged no missing control: it is ready in the replay.
    bool service_ready_ = false;
    bool service_control_missing_ = false;
    std::map<int, std::vector<std::string>> pending_;
    // Changes that hold for one call only: undone before the next host call.
    std::map<int, std::vector<std::string>> undo_after_;
    std::vector<std::string> undo_next_;
    size_t last_power_step_ = 0;
    bool init_released_ = false;                    // a failed init's own release is logged
    size_t dump_last_ = SIZE_MAX;                   // the last line of the dump's lookups
    std::map<std::string, std::string> dsp_names_;  // short name -> the first amp's whole name
    size_t limit_call_end_ = SIZE_MAX;  // the last warning of the current-limit call made
    int dump_amp_ = -1;
    // The last failed write of a firmware word that names only its control, and its amplifier.
    size_t short_write_record_ = SIZE_MAX;
    int short_write_amp_ = 0;
    // The module's mixer is closed: a failed lookup with retries left closed it (the module
    // retries a lookup kLookupRetries times in a process).
    static constexpr int kLookupRetries = 3;
    bool mixer_closed_ = false;
    size_t mixer_closed_record_ = SIZE_MAX;  // the lookup that closed it last
    // A host thread whose next call found the closed mixer open, with no line to say why.
    int reopened_tid_ = 0;
    int rotation_ = 0;        // the rotation the module keeps, as the log's rotation events set it
    bool us_active_ = false;  // the ultrasound use case runs, as the log's use case events say
};

}  // namespace replay_scan
}  // namespace evidence
