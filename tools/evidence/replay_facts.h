// What the replay reads out of one module start before it writes a scenario: the facts that shape
// the simulated card and host, the health passes with their values, and the host's calls in order.
// Each fact keeps the index of the record it came from, so that a line nothing explains can be
// named in the scenario.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "replay_threads.h"
#include "run_model.h"
#include "shared_map.h"

namespace evidence {

// The host's use cases that the module reads, and the PCM device each has on the simulated host
// until a scenario changes it.
constexpr int kDeepBuffer = 2;
constexpr int kDeepBufferDevice = 0;
constexpr int kCaptureVi = 26;
constexpr int kCaptureViDevice = 1;

// One speaker's values in one pass, as the monitor thread logged them.
struct ReplayAmpPass {
    std::optional<uint32_t> impedance;  // 1/100000 ohm
    std::optional<uint32_t> temp_word;
    std::optional<uint32_t> exc_word;
    std::optional<uint32_t> heartbeat;
    SharedMap<std::string, uint32_t> cspl;  // CSPL_STATE ... after a stopped heartbeat
    int rt_disabled = 0;                    // cycles the logger step found it off
    bool bd_disabled = false;
    bool disabled_seen = false;
    size_t first_disabled = 0;  // record of its first "disabled" line

    friend bool operator==(const ReplayAmpPass& a, const ReplayAmpPass& b) {
        return a.impedance == b.impedance && a.temp_word == b.temp_word &&
               a.exc_word == b.exc_word && a.heartbeat == b.heartbeat && a.cspl == b.cspl &&
               a.rt_disabled == b.rt_disabled && a.bd_disabled == b.bd_disabled &&
               a.first_disabled == b.first_disabled && a.disabled_seen == b.disabled_seen;
    }
};

struct ReplayPass {
    size_t first = 0;  // records (indices into Run::records)
    size_t last = 0;
    bool analysed = false;  // the logger or maxima step ran (a pass that published its values)
    // Per speaker. A pass that logged the same values as the one before shares them.
    SharedMap<int, ReplayAmpPass> amps;
    int retry_lines = 0;  // "retry_count: 3" lines: a logger that never got ready
    SharedMap<std::string, std::pair<int, int>> read_failures;  // control -> (errno, count)
    size_t trigger = SIZE_MAX;                                  // the backend start that woke it
};

// A host call the scenario makes, at the record that shows it.
struct ReplayStep {
    size_t record = 0;
    std::vector<std::string> commands;  // one or more scenario lines
    std::vector<std::string> comments;  // written above them
    std::vector<std::string> before;    // card or host changes made just before
    int tid = 0;
    bool backend_start = false;  // may wake the monitor thread
    bool deinit = false;
};

struct ReplayCount {
    int count = 0;
    int value = 0;  // the errno or result to inject
    size_t first_record = 0;
};

struct ReplayFacts {
    std::map<int, ThreadRole> roles;
    int bringup_tid = 0;
    int monitor_tid = 0;

    // init
    std::vector<std::string> arguments;  // in the order their lines came
    bool rotation = false;
    bool acoustic_shock = false;
    bool init_failed = false;
    std::optional<int> speaker_number;  // the bring-up's closing line, or a refused count
    std::string amp_type;               // "cs35l41" / "cs35l43"
    bool init_lines_seen = false;
    bool beginning_seen = false;           // init's lines or bring-up's first ones are in the log
    std::optional<int> uc_event_fail;      // host event-client-fail usecase RET
    std::optional<int> common_event_fail;  // host event-client-fail common RET
    int uc_free_fail = 0;                  // "Failed to free usecase event" at tear-down
    int common_free_fail = 0;

    // bring-up
    bool bringup_seen = false;
    bool bringup_ended = false;
    size_t bringup_end = SIZE_MAX;  // record of the closing line
    std::optional<bool> skip_load_firmware;
    bool firmware_load_lines = false;
    std::map<int, CalibrationRecord> cal_records;
    bool cal_open_failed = false;
    std::string cal_open_error;              // strerror's text
    std::optional<uint32_t> cal_bad_size;    // "file size N is not divided by 24"
    std::optional<uint32_t> cal_short_read;  // "read size: N"
    std::optional<int> cal_zero_record;      // "amp_index: N, cal_r = 0"
    // The tail of a record dump whose first lines came before the log began: its fields as far
    // as they are in the log (cal_cut_fields says which: 1 amp_index, 2 cal_r, 4 cal_status, 8
    // cal_checksum, 16 cal_ambient, 32 amp_pcm_gain, 64 digital_pcm_gain). Its amplifier, when
    // its own line is cut too, is the one before the first whole record.
    std::optional<CalibrationRecord> cal_cut_record;
    unsigned cal_cut_fields = 0;
    // Every CAL_SET_STATUS read, per amp: (status, record).
    std::map<int, std::vector<std::pair<uint32_t, size_t>>> cal_statuses;
    int amp_mode_failures = 0;  // "fail to set amp_mode": the inputs were in bypass
    // Bring-up skipped its rotation step with no line of its own: it had switched an input from
    // bypass, and switches it back instead.
    bool bypass_at_bringup = false;
    int amp_mode_errno = 5;

    // controls: every failed lookup, per control, in order: (record, retry_mixer_count)
    std::map<std::string, std::vector<std::pair<size_t, int>>> missing;
    std::vector<std::string> missing_order;

    // faults
    std::map<std::string, ReplayCount> route_failures;  // path
    std::map<std::string, ReplayCount> pcm_faults;      // "DEV open-fail" ...
    std::map<std::string, ReplayCount> write_failures;  // control
    std::map<std::string, ReplayCount> read_failures;   // control (outside the passes)
    int mixer_open_failures = 0;
    bool route_null = false;
    bool mixer_null = false;
    bool telephony_set = false;  // the scenario sets the host's telephony ("host telephony on|off")
    bool throttle_refused = false;
    bool thermal_refused = false;
    std::vector<std::string> setup_extra;  // card changes before init (values read at bring-up)
    std::optional<int> top_speaker_gain;   // "Digital PCM Volume" before the first mute
    std::map<int, std::string> usecase_changes;  // id -> "none" or a device

    // Deques: a start of 24,000 passes has tens of thousands of each, which a vector grown by
    // doubling would hold up to twice over.
    std::deque<ReplayPass> passes;
    std::deque<ReplayStep> steps;
    size_t deinit_record = SIZE_MAX;

    std::vector<bool> placed;  // per record of the start: something explains it
    std::vector<std::string> notes;
};

// Reads the facts of run.starts[start].
ReplayFacts ScanStart(const Run& run, size_t start);

}  // namespace evidence
