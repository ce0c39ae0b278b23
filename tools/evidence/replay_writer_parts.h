// The replay writer's parts (replay_writer.cpp, replay_setup.cpp, replay_passes.cpp,
// replay_walk.cpp): one writer per module start, its set-up of the card and host, the health
// passes' values, and the walk over the host's calls in the log's order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "replay_facts.h"
#include "replay_writer.h"
#include "run_model.h"
#include "scenario_text.h"

namespace evidence {
namespace replay {

constexpr uint32_t kMissingControlWord = 0xffffffeau;  // CAL_SET_STATUS of a missing control
constexpr int kForever = 1000000;                      // mixer opens: more than any run makes
constexpr long long kMaxSleepMs = 86400000;            // the longest `sleep` a scenario takes
constexpr uint32_t kDefaultTempWord = 0x000A0000;
constexpr uint32_t kDefaultExcWord = 0x00010000;
constexpr int kLoggerCycles = 5;

std::string Hex(uint32_t v);     // "0x1f"
std::string Bytes4(uint32_t v);  // "0000001f", a control's four bytes

// The card's name of one of the module's own controls (controls/controls.h ControlIndex) on
// amplifier `amp`, composed as the module composes it; empty for an index the module has none of.
std::string ModuleControl(int amp, int control);
// The same for a table control given by its name ("CSPL_STATE"); empty when the table has none.
std::string ModuleControl(int amp, const std::string& table_name);

// What the scenario has set on one amplifier so far: a pass sets only what changes.
struct AmpState {
    std::optional<std::vector<uint32_t>> rtlog;
    bool never_ready = false;
    uint32_t temp = kDefaultTempWord;
    uint32_t exc = kDefaultExcWord;
    std::optional<uint32_t> heartbeat;  // fixed; counting until the first pass sets it
    bool enabled = true;
    std::map<std::string, uint32_t> cspl;
};

// Where the walk over the start's steps is: what it has written and waited for.
struct Walk {
    size_t comment_next = 0;  // the next record Unplaced looks at
    size_t episode_next = 0;  // the next record Episodes looks at
    bool in_episode = false;  // inside an acoustic shock episode: its gaps are slept
    bool wait_ready_done = false;
    bool deinit_done = false;
    bool release_overlap = false;   // deinit runs beside the host calls after it (`deinit &`)
    double last_time = 0;           // the log's time the scenario has reached
    std::vector<bool> emitted;      // per step: written
    std::vector<bool> waited;       // per pass: waited for
    size_t wait_next = 0;           // passes before it are waited for or never will be
    size_t marked_pass = SIZE_MAX;  // the pass the last `mark` was made for
    // Where the scenario's last `mark` stands among the records (a `wait-log` counts its lines
    // from there): the record of the call it was made before, or the scenario's first record.
    size_t mark_record = 0;
    std::vector<size_t> pass_starts;  // first records of woken passes not yet waited for
};

class Writer {
  public:
    Writer(const Run& run, size_t start, const ReplayOptions& options)
        : run_(run), s_(run.starts[start]), start_(start), options_(options) {}

    ReplayScript Write();

    // A start that follows `before` in the same process and the same scenario: the card, the
    // host and the module's process-lifetime state go on from it, so only what this start's log
    // shows differently is set, and what the start before injected is cleared first.
    ReplayScript WriteAfter(const Writer& before, size_t card_amps);

    // The start's last call was not a deinit, yet another start follows in the process.
    bool EndsOpen() const { return !walk_.deinit_done && !f_.init_failed; }

    // The scenario goes on with the starts after this one up to run.starts[last] (the header
    // then describes all of them).
    void HoldsUpTo(size_t last) { last_start_ = last; }

    size_t Speakers() const { return static_cast<size_t>(speakers_); }

  private:
    const ModuleRecord& Rec(size_t i) const { return run_.records[i]; }

    void Read();

    void Note(const std::string& text);

    // Once the body is written, the steps and passes are not read again (the header, and the
    // start after this one in the same process, read the start's own facts): a start of 24,000
    // passes lets them go before its scenario is put together.
    void LetStepsGo();

    // The scenario's text: `head`, then the body.
    void Put(const std::string& head, ScenarioText&& body);

    int SpeakerCount();

    std::string Header();

    // --- set-up (replay_setup.cpp) ---------------------------------------------------------

    // Undoes the faults and host changes the start before set up, so that none of them reaches
    // into this start unless its own log shows it again.
    std::string Clear(const Writer& before) const;

    // `before`: the start this one follows in the same process (the card is set up already, with
    // `card_amps` amplifiers).
    std::string SetUp(size_t card_amps = 0, const Writer* before = nullptr);

    // A later start decides its calibration file afresh: one the start before placed goes unless
    // this start places its own.
    std::string CalFile(const Writer* before = nullptr);

    std::string OwnCalFile();

    // Bring-up's lines show it reading or writing the firmware's calibration controls.
    bool BringUpReachedTheDsp() const;
    bool LoadFoundTheFirmwareRunning(bool* booted_unreadable) const;
    bool CutRecord(std::array<uint8_t, 24>* bytes);
    bool StandInRecord(int amp, std::array<uint8_t, 24>* bytes);
    // The record that stands for one the log does not show, and whose it is (*whose).
    CalibrationRecord TemplateRecord(std::string* whose) const;

    std::string MissingControls();

    // Each speaker's CAL_SET_STATUS reads as runs of one value: the first run (after the zeros of
    // a check still settling, which the card's poll delay gives) set before init, each later one
    // the moment the line before its first read is logged.
    std::string CalStatuses();

    // --- passes (replay_passes.cpp) --------------------------------------------------------

    void AssignTriggers();

    std::string PassSetUp(const ReplayPass& p);

    // A card change made the moment the line before record `target` on its thread is logged;
    // the trigger counts that line's text from record `from` on (where the scenario sets it).
    std::string OnLogAt(size_t target, size_t from, const std::string& command);

    std::string OnLogBefore(const ReplayPass& p, size_t target, const std::string& command);

    // --- the walk (replay_walk.cpp) --------------------------------------------------------

    std::string InitArgs();

    void Sleep(ScenarioText* body, double t);

    // A command as one line. Every log field in it is a quoted word already; one that is not
    // (a line break or a carriage return the scenario would split on) stays a comment.
    static std::string CommandLine(const std::string& command);

    void Unplaced(ScenarioText* body, size_t upto);

    void Episodes(size_t upto);

    // The wait for the end of pass k. `wait-pass` sees only a pass that publishes after it starts,
    // and a pass the scenario let run (a `wait-log` on its first line, a loaded single core) can
    // have ended by then. When the last mark was made for this very pass, its last line is
    // looked for since that mark instead, which finds it however early it came, and the threads
    // are then let settle as `wait-pass` would. A last line that is not the only one of its text
    // since the mark could be found too early: `wait-pass` then.
    std::string PassEndWait(size_t k);

    bool WaitsBefore(ScenarioText* body, size_t record);

    ScenarioText Body();

    // A pass runs only if the monitor thread wakes while the state is still playing. A host call
    // that the log shows after the pass had begun (a stop, say) waits for the pass's first line,
    // so that on a busy workstation it cannot reach the module before the monitor thread does.
    void PassStartsBefore(ScenarioText* body, size_t record);

    void EmitDeinit(ScenarioText* body);

    // At the end of a log that shows no shut-down: a wait for the last line the log shows of
    // each of the module's own threads that no other wait covers, so that the scenario's end (and
    // spkhost's shut-down) does not come before it.
    std::string LastLineWaits();

    const Run& run_;
    const ModuleStart& s_;
    size_t start_;
    ReplayOptions options_;
    ReplayFacts f_;
    ReplayScript out_;
    size_t first_ = 0;
    size_t end_ = 0;
    int speakers_ = 2;
    std::vector<size_t> triggered_;  // per step: the pass it wakes, or SIZE_MAX
    AmpState state_[4];
    std::vector<std::string> pass_notes_;
    bool placed_file_ = false;  // the set-up places the calibration file
    size_t last_start_ = SIZE_MAX;
    // Bring-up's last line in the log: its closing line, or when that is not in the log the
    // bring-up thread's last line; SIZE_MAX when the log shows no bring-up line.
    size_t bringup_last_ = SIZE_MAX;
    Walk walk_;
};

}  // namespace replay
}  // namespace evidence
