// The reconstructed run: what the module did, per start, as its own log lines tell it. Two
// readers fill it: the device-log reader (a phone's logcat, bugreport or zip) and the trace reader
// (a simulated run). The summary, the verdict, the JSON document, the timeline and the replay are
// written against this model only, so a phone's log and a simulated run read the same way.
//
// Times are milliseconds on the source's own clock: for a device log, since 1970-01-01 00:00 of
// the wall clock the log shows (the year is 1970 when the layout has none); for a trace, the
// trace's t_ms. Indices into Run::records tie every reconstructed item to the line it came from.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bugreport_header.h"
#include "log_text.h"

namespace evidence {

// One record of the module as its log shows it (a multi-line message joined with '\n').
struct ModuleRecord {
    // The members are laid out by size, without padding between them, and the texts are held
    // once for all records that share them (LogText): a replayed start holds hundreds of
    // thousands of records, and a module's log repeats a few hundred texts.
    double t_ms = 0;
    uint64_t source_line = 0;  // 1-based line of the source where the record starts; 0 for a trace
    LogText stamp;             // the time as the source prints it ("12-23 12:34:31.062")
    LogText tag;
    LogText message;
    // logd's chatty said the phone logged this line `repeats` more times right after it (a
    // count beyond 2^32 - 1 is held as that: the replay restores kMostRestored copies at most).
    uint32_t repeats = 0;
    int pid = 0;
    int tid = 0;
    int16_t format = -1;  // index in the module's format table (ModuleFormats()), -1: none
    // False when the line's layout prints no thread id (-v time, brief, process): tid is then the
    // pid, as the layout shows it.
    bool tid_known = true;
    char prio = '?';  // V D I W E F
    // A copy the replay makes of a line chatty dropped: the phone logged it, the log did not keep
    // it, so a comparison with the log leaves it out.
    bool restored = false;
};

// The firmware's verdict on one speaker's calibration, from CAL_SET_STATUS.
enum class CalVerdict {
    kApplied,  // status 2: the record was accepted
    kDefault,  // status 1: the firmware ignored the record and runs on its defaults
    kInvalid,  // any other status
};

struct CalibrationRecord {
    int amp = -1;
    std::string position;  // "Left/Top", ...
    std::string amp_type;  // as the log names it ("cs35l41")
    uint32_t cal_r = 0;
    double cal_r_ohm = 0;  // as the module logged it (%f)
    uint32_t cal_status = 0;
    uint32_t cal_checksum = 0;
    uint32_t cal_ambient = 0;
    uint32_t amp_pcm_gain = 0;
    uint32_t digital_pcm_gain = 0;
    size_t record = 0;  // index in Run::records

    // The record as the calibration file holds it: six little-endian 32-bit words.
    std::array<uint8_t, 24> Bytes() const;
    // The resistance in ohms as the module converts the code (single precision).
    double Ohms() const;
};

struct SpeakerCheck {
    std::string position;
    int amp = -1;  // from the position name
    CalVerdict verdict = CalVerdict::kInvalid;
    uint32_t status = 0;  // CAL_SET_STATUS (2, 1 or the logged invalid value)
    size_t record = 0;
};

// One firmware-load attempt (or, with the firmware found running, the attach to it).
struct Attempt {
    double t_ms = 0;
    std::optional<int> firmware_ret;            // "cs35l41_load_protection_firmware: ret: N"
    std::vector<std::string> missing_controls;  // lookups that failed during this attempt
    std::vector<SpeakerCheck> checks;           // the calibration check's per-speaker lines
    std::optional<int> check_ret;               // "cs35l41_apply_calibration_data: ret: N"
    std::optional<int> result;  // the attempt's result when the log shows it (0 success)
    size_t first_record = 0;
    size_t last_record = 0;
};

struct BringUp {
    bool seen = false;   // some line of the calibration thread was read
    int tid = 0;         // the calibration thread
    double t_begin = 0;  // first line of the calibration thread
    double t_end = 0;    // its closing line, or its last line when cut
    // "running" (skip_load_firmware 1), "loaded" (through the paths), or "" when the log does not
    // tell (the bring-up was cut before its closing line).
    std::string firmware;
    bool cal_file_missing = false;  // "Failed to open file path: ..."
    std::string cal_file_error;     // the file's problem as logged, when it was rejected
    std::vector<CalibrationRecord> records;
    std::vector<Attempt> attempts;
    // The closing line "cs35l41_apply_calibration_thread: ret: R, state: S, speaker_number: N,
    // skip_load_firmware: K"; absent when the log cut the bring-up.
    bool ended = false;
    int ret = 0;
    int state = 0;
    int speaker_number = 0;  // -1 when the line shows a count the module cannot have
    bool skip_load_firmware = false;
    size_t end_record = 0;

    // The last CAL_SET_STATUS check logged for this speaker, if any.
    const SpeakerCheck* LastCheck(int amp) const;
};

// One speaker's values in one health pass. Raw words are as the log shows them.
struct SpeakerHealth {
    int amp = -1;
    std::string position;
    bool disabled = false;                 // "amp is disabled or doesn't exist"
    std::optional<uint32_t> impedance;     // 1/100000 ohm, as "impedance: N" logs it
    std::optional<uint32_t> temp_word;     // "Max temp: 0xW ==> T C"
    std::optional<double> temperature_c;   // T
    std::optional<uint32_t> exc_word;      // "Max exc: 0xW ==> E mm"
    std::optional<double> excursion_mm;    // E
    std::optional<uint32_t> heartbeat;     // "dsp heartbeat = 0xH"
    std::map<std::string, uint32_t> cspl;  // CSPL_STATE / CSPL_ERRORNO / CSPL_COMMAND after a stop

    std::optional<double> ImpedanceOhm() const;  // impedance / 100000
};

struct HealthPass {
    int number = 0;  // 1-based within its start
    int tid = 0;
    double t_begin = 0;
    double t_end = 0;
    std::vector<SpeakerHealth> speakers;  // by amp index, as many as the pass showed
    int idle_polls = 0;                   // "retry_count" lines: the logger was not ready
    bool idle_polls_at_least = false;     // some of them only as chatty's count
    // The log lost the pass's lines (chatty expired them) and only its surroundings show it ran.
    bool unknown = false;
    std::vector<std::string> read_errors;
    size_t first_record = 0;
    size_t last_record = 0;

    SpeakerHealth* Speaker(int amp, const std::string& position);
    const SpeakerHealth* Find(int amp) const;
};

// An event callback as its log line shows it.
struct Event {
    double t_ms = 0;
    int tid = 0;
    // "common" (the playback-step line: backend start/stop/remove, phone mode), "rotation",
    // "usecase" (ultrasound pre-active / post-deactive)
    std::string kind;
    int id = 0;     // common event id; for a use case 14 pre-active, 17 post-deactive
    int value = 0;  // the device (common), the rotation in degrees, the ultrasound flag before
    std::optional<int> ret;
    std::optional<int> state_before;  // the state the module was in, when the log tells it
    std::optional<int> state_after;
    std::string text;  // the use case's name, rotation "enabled 0|1"
    size_t record = 0;
};

struct AcousticShockEpisode {
    double t_begin = 0;  // "amcs start"
    double t_end = 0;    // "amcs stop", or the last line seen when the log ends first
    bool ended = false;
    int close_readings = 0;  // "p value is close!" during the episode
    int far_readings = 0;
    // A log whose clock went back between start and stop (a time change, two captures merged)
    // tells no length: the episode's duration is then unknown, not negative.
    bool ClockWentBack() const { return t_end < t_begin; }
    double DurationMs() const { return ClockWentBack() ? 0 : t_end - t_begin; }
};

struct ProximityReading {
    double t_ms = 0;
    bool close = false;
    size_t record = 0;
};

struct CurrentLimitRead {
    double t_ms = 0;
    std::optional<double> amps;  // absent when the read failed
    size_t record = 0;
};

struct PowerRead {
    double t_ms = 0;
    std::string control;  // the amplifier's output-power control
    uint32_t raw = 0;
    std::optional<double> watts;  // "ConvertRawToPower: raw -> W"
    size_t record = 0;
};

struct Services {
    bool acoustic_shock_started = false;
    bool dual_speaker_control = false;  // the last UpdateState line enabled it
    std::vector<AcousticShockEpisode> episodes;
    std::vector<ProximityReading> proximity;
    std::vector<CurrentLimitRead> current_limits;
    std::vector<PowerRead> power_reads;
    std::vector<std::string> failures;  // service lines at W/E (set failures, missing controls)
};

// Error lines grouped by the format that logged them (or by their text when no format matches).
struct ErrorGroup {
    std::string kind;  // the format string, or the message with its numbers replaced by '#'
    char prio = 'E';
    int count = 0;
    std::string first_message;
    size_t first_record = 0;
    bool at_least = false;  // chatty compressed some of them: more may have been logged
};

// A control the module could not find, or found only after retries.
struct ControlProblem {
    std::string name;
    int retry_count = -1;  // the lookup's retry_mixer_count, -1 when the line has none
    bool found_later = false;
    std::string step;  // "lookup", "load" ("Failed to get X mixer contorls"), "service"
    size_t record = 0;
};

// A route path, PCM or mixer failure, as its line shows it.
struct Failure {
    std::string what;    // "route", "pcm", "mixer", "control-write", "control-read"
    std::string target;  // the path, the PCM device, the control
    std::string message;
    size_t record = 0;
};

// Counts of lines that chatty stands for are held up to 2^63-1 and added without wrapping, one
// rule for every output (the JSON's integers, the summary's sums): a line may claim any count.
constexpr uint64_t kMaxLineCount = static_cast<uint64_t>(INT64_MAX);
inline uint64_t AddLineCounts(uint64_t a, uint64_t b) {
    a = a < kMaxLineCount ? a : kMaxLineCount;
    b = b < kMaxLineCount ? b : kMaxLineCount;
    return a > kMaxLineCount - b ? kMaxLineCount : a + b;
}

// Lines of the start's process that logd's chatty dropped: one of its "identical N lines" or
// "expire N lines" lines.
struct LogGap {
    bool identical = false;
    uint64_t count = 0;
    double t_ms = 0;
    std::string stamp;  // the chatty line's time as the log prints it
    int tid = 0;
    uint64_t source_line = 0;
    size_t before_record = 0;  // the gap lies just before Run::records[before_record]
};

struct ModuleStart {
    int number = 0;  // 1-based in the run
    int pid = 0;
    double t_first = 0;
    double t_last = 0;
    // The start's beginning is in the log (its init lines or the first line of bring-up); false
    // when the log begins in the middle of it.
    bool begins_in_log = false;
    bool deinit_seen = false;            // the tear-down lines
    std::vector<std::string> arguments;  // init's argument lines ("Enable Rotation", ...)
    std::string amp_type;                // "cs35l41" unless an argument line or a record says so
    BringUp bring_up;
    std::vector<HealthPass> passes;
    std::vector<Event> events;
    Services services;
    std::vector<ErrorGroup> errors;
    std::vector<ControlProblem> controls;
    std::vector<Failure> failures;
    std::optional<int> monitor_exit_ret;  // "cs35l41_monitor_thread: ret: R, state: 4"
    int last_state = -1;                  // the last state the log showed
    std::vector<LogGap> gaps;             // what chatty dropped of this start's process
    uint64_t suppressed_lines = 0;        // their counts added up
    // Chatty expired lines of this start where no pass can be told to have run or not.
    bool passes_may_be_missing = false;
    size_t first_record = 0;  // range in Run::records, end exclusive
    size_t end_record = 0;

    // Complete: the beginning and the end of bring-up are both in the log.
    bool Complete() const { return begins_in_log && bring_up.ended; }
    // Cut: the log does not hold the whole bring-up.
    bool Cut() const { return !Complete(); }
    // Speakers the start knows of: the final line's count, else the most it saw anywhere.
    int SpeakerCount() const;
};

// The module's dump, parsed (spkhost dump-read).
struct DumpSpeaker {
    int amp = -1;
    std::string position;
    std::string mode;  // "DSP(protection)" or "ASP(bypass)"
    std::optional<CalibrationRecord> record;
    std::string cal_verdict;  // the verdict line as printed
    std::optional<uint32_t> cal_set_status;
    std::optional<double> impedance_ohm;
    std::optional<double> temperature_c;
    std::optional<double> excursion_mm;
    std::optional<uint32_t> heartbeat;
};

struct DumpReport {
    bool found = false;
    bool no_cal_file = false;  // "NO speaker.cal FILE"
    std::vector<DumpSpeaker> speakers;
    std::vector<std::pair<std::string, std::string>> flags;  // "Enable Channel Balance Rotation"...
    std::vector<std::string> acoustic_shock;                 // the lines under "Acoustic Shock"
    uint64_t first_line = 0;
    uint64_t last_line = 0;

    DumpSpeaker* Speaker(int amp);
};

// What the reader saw of its input, for the report and for the exit code.
struct SourceInfo {
    std::string name;                  // the file name, "-" or "zip:entry"
    std::string kind;                  // "logcat", "bugreport", "bugreport zip", "trace", "dump"
    std::vector<std::string> layouts;  // "threadtime", "time", "brief" (+ " year", " uid", ...)
    uint64_t bytes = 0;
    uint64_t lines = 0;
    uint64_t log_lines = 0;     // lines that parsed as logcat lines
    uint64_t module_lines = 0;  // of which the module's
    uint64_t invalid_utf8_lines = 0;
    uint64_t cut_lines = 0;  // lines longer than the reader keeps (64 KiB): only their start read
    std::string refused_layout;   // why the lines' layout cannot be read, when none could be
    uint64_t chatty_lines = 0;    // logd's "identical" and "expire" lines, of any process
    BugreportHeader header = {};  // the phone's identity, when the input is a bugreport
};

struct Run {
    std::vector<SourceInfo> sources;
    std::vector<ModuleRecord> records;  // the module's own, in source order
    uint64_t records_read = 0;          // all of them, also those a lean read let go
    std::vector<ModuleStart> starts;
    std::vector<DumpReport> dumps;

    const ModuleStart* LastComplete() const;
};

}  // namespace evidence
