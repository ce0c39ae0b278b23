// The closing summary and the files written at the end of a run.
#include <cutils/properties.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "console.h"
#include "evidence/trace_model.h"
#include "output_files.h"
#include "run_report.h"
#include "runner.h"
#include "sim/world.h"
#include "timeline.h"
#include "verdict.h"

namespace spkhost {
namespace {

// Turns what a run has left behind into the closing text and into the trace, timeline and report
// files. PrintSummary joins, per amplifier, published properties, the calibration file, a card
// control and heartbeats recovered from the trace, then hands the numbers to JudgeSpeaker. A
// missing value is shown as "-" in the text but reaches the verdict as an empty optional, so it is
// not mistaken for zero. PrintSummary and WriteOutputs each take their own snapshot of the trace,
// so events recorded after that call do not appear in its result.
constexpr char kHealthPrefix[] = "persist.vendor.app.audio.metric.speaker.";
constexpr size_t kCalRecordSize = 24;
// Indexed by amplifier number in PrintSummary, so amplifiers 0 to 3 have an entry; a layout with
// more needs more entries here.
const char* const kPositions[] = {"Left/Top", "Right/Bottom", "Left Bottom", "Right Bottom"};

std::string Property(const std::string& name) {
    // PROPERTY_VALUE_MAX is the buffer size property_get expects, terminator included; a smaller
    // array could be overrun.
    char value[PROPERTY_VALUE_MAX];
    property_get(name.c_str(), value, "");
    return value;
}

// Field `index` of a comma-separated property value, or "-".
std::string Field(const std::string& list, size_t index) {
    // Skips `index` commas, then takes the text up to the next one. For "5.1,,6", index 0 gives
    // "5.1", index 1 is empty and gives "-", index 2 gives "6", and index 3 finds no comma and
    // gives "-".
    size_t start = 0;
    for (size_t i = 0; i < index; i++) {
        start = list.find(',', start);
        if (start == std::string::npos) return "-";
        start++;
    }
    // In the last field find returns npos, and substr cuts the oversized length at the end of the
    // string.
    std::string field = list.substr(start, list.find(',', start) - start);
    return field.empty() ? "-" : field;
}

// The record's resistance in ohms as the module converts it: single precision throughout.
// Null when there is no file or no record for that amplifier.
std::optional<double> CalibrationOhmValue(const std::string& cal_path, int amp) {
    if (cal_path.empty()) return std::nullopt;
    std::ifstream in(cal_path, std::ios::binary);
    // Records are 24 bytes, one per amplifier in order, so amplifier 2 starts at byte 48. A file
    // that did not open or is too short is caught by the read below, not here.
    in.seekg(static_cast<std::streamoff>(amp * kCalRecordSize));
    unsigned char bytes[4];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof(bytes))) return std::nullopt;
    // The code is the record's first four bytes, least significant first: 00 20 00 00 is 8192.
    uint32_t code =
            bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    // The two float multiplications stay separate and in this order so that rounding matches the
    // module's. Code 8192 gives 8192 * 5.857142925 / 8192, printed as 5.857143 ohm.
    float ohms = static_cast<float>(code) * 5.857142925262451f;
    ohms = ohms * 0.0001220703125f;
    return static_cast<double>(ohms);
}

// Keeps two failures apart in the text: no file configured, and a file that yields no record for
// this amplifier.
std::string CalibrationOhms(const std::string& cal_path, int amp) {
    if (cal_path.empty()) return "no calibration file";
    std::optional<double> ohms = CalibrationOhmValue(cal_path, amp);
    if (!ohms) return "no calibration record";
    char text[64];
    std::snprintf(text, sizeof(text), "calibration %.6f ohm", *ohms);
    return text;
}

// Accepts a field only when strtod consumes it whole, so "12x" and the "-" from Field both become
// an empty optional.
std::optional<double> Number(const std::string& field) {
    char* end = nullptr;
    double v = std::strtod(field.c_str(), &end);
    if (field.empty() || field == "-" || *end != '\0') return std::nullopt;
    return v;
}

// The control's bytes are most significant first, the reverse of the calibration file: 00 00 00 02
// reads as 2. A missing control or one shorter than four bytes shows "-".
std::string CalSetStatus(sim::Card& card, int amp) {
    std::optional<sim::CtlValue> value =
            card.GetControl(sim::DspControlName(amp, "cd", "CAL_SET_STATUS"));
    if (!value || value->bytes.size() < 4) return "CAL_SET_STATUS -";
    uint32_t word = (static_cast<uint32_t>(value->bytes[0]) << 24) | (value->bytes[1] << 16) |
                    (value->bytes[2] << 8) | value->bytes[3];
    return "CAL_SET_STATUS " + std::to_string(word);
}

// The heartbeat each amplifier's last health pass read, from the module's own log lines in the
// trace. The published heartbeats text ends before a stopped (0) heartbeat, and the verdict must
// still see that the DSP stopped.
std::map<int, long long> LoggedHeartbeats(const evidence::Run& run) {
    std::map<int, long long> beats;
    for (const evidence::ModuleStart& start : run.starts) {
        for (const evidence::HealthPass& pass : start.passes) {
            for (const evidence::SpeakerHealth& h : pass.speakers) {
                if (h.heartbeat) beats[h.amp] = *h.heartbeat;
            }
        }
    }
    return beats;
}

}  // namespace

void Runner::PrintSummary() {
    std::string out = "---- summary ----\n";
    std::string impedances = Property(std::string(kHealthPrefix) + "impedances");
    std::string temperatures = Property(std::string(kHealthPrefix) + "temperatures");
    std::string excursions = Property(std::string(kHealthPrefix) + "excursions");
    std::string heartbeats = Property(std::string(kHealthPrefix) + "heartbeats");
    // The module's lines went to the model as the run went (run_trace.cpp).
    ReadTrace();
    beat_builder_.Finish();
    std::map<int, long long> logged_beats = LoggedHeartbeats(beat_run_);
    for (int amp = 0; amp < layout_.amps; amp++) {
        size_t i = static_cast<size_t>(amp);
        std::string heartbeat = Field(heartbeats, i);
        if (heartbeat == "-" && logged_beats.count(amp)) {
            heartbeat = std::to_string(logged_beats[amp]);
        }
        out += "speaker " + std::to_string(amp) + " (" + kPositions[amp] +
               "): " + CalibrationOhms(root_->calibration_path(), amp) + ", " +
               CalSetStatus(*card_, amp) + "\n    impedance " + Field(impedances, i) +
               " ohm, temperature " + Field(temperatures, i) + " C, excursion " +
               Field(excursions, i) + " mm, heartbeat " + heartbeat + "\n";
        SpeakerReading reading;
        reading.amp = amp;
        reading.position = kPositions[amp];
        reading.calibrated_ohm = CalibrationOhmValue(root_->calibration_path(), amp);
        reading.impedance_ohm = Number(Field(impedances, i));
        if (std::optional<double> hb = Number(heartbeat)) {
            reading.heartbeat = static_cast<long long>(*hb);
        }
        out += "    verdict for speaker " + std::to_string(amp) + ": " +
               JudgeSpeaker(reading, options_.deviation_percent).text + "\n";
    }
    {
        std::lock_guard<std::mutex> guard(health_lock_);
        out += "health passes: " + std::to_string(health_passes_) + "\n";
    }
    out += prop_names_.empty() ? "properties: none set\n" : "properties:\n";
    for (const std::string& name : prop_names_)
        out += "    " + name + " = " + Property(name) + "\n";
    if (!service_results_.empty()) out += "services:\n";
    for (const std::string& line : service_results_) out += "    " + line + "\n";
    out += "expects: " + std::to_string(held_) + " held, " + std::to_string(failed_) + " failed";
    PrintLine(out);
}

bool Runner::WriteOutputs() {
    if (options_.trace.empty() && options_.timeline.empty() && options_.report.empty()) {
        return true;
    }
    bool written = true;
    if (!options_.trace.empty()) {
        // Written as the run went; this adds the last events and closes it.
        std::string error;
        if (!FinishTraceFile(&error)) {
            PrintError("spkhost: " + error);
            written = false;
        }
    }
    // The timeline and the report kept the recorder from letting any event go.
    std::vector<sim::trace::Event> events;
    if (!options_.timeline.empty() || !options_.report.empty()) events = sim::trace::Snapshot();
    if (!options_.timeline.empty()) {
        std::string error;
        if (!WriteTimeline(events, options_.timeline, &error)) {
            PrintError("spkhost: " + error);
            written = false;
        }
    }
    if (!options_.report.empty()) {
        // The report reads the run as it would read a phone's log: the module's own lines.
        evidence::Run run;
        evidence::ModelBuilder builder(&run);
        evidence::SourceInfo info;
        info.name = scenario_.path;
        evidence::AddTraceEvents(events, sim::world::ProcessId(), &builder, &info);
        builder.Finish();
        run.sources.push_back(info);
        std::string error;
        if (!WriteRunReport(run, "spkhost run of " + scenario_.path, options_.deviation_percent,
                            options_.report, &error)) {
            PrintError("spkhost: " + error);
            written = false;
        }
    }
    return written;
}

}  // namespace spkhost
