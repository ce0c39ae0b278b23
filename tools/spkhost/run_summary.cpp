/*
 * Turns a reconstructed run, or one parsed dump, into plain text. For a run, RunDigests condenses
 * the starts first; SummaryStream then writes the head when constructed and one block per Start
 * call, passing text through TerminalText into the sink. The static helpers only append to a
 * string, so Start decides when text leaves memory. VerdictInputs carries speaker values from one
 * start to the next, which makes the verdict of a start depend on the digests before it.
 * DigestVerdicts runs the same judging code but keeps the structured verdicts and drops the text,
 * so both agree.
 */
#include "run_summary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <functional>

#include "evidence/model_builder.h"
#include "evidence/terminal_text.h"
#include "verdict.h"

namespace spkhost {
namespace {

using evidence::ModuleStart;

// The format must hold exactly one conversion that takes a double. Output beyond 63 characters is
// cut by snprintf, not overrun: "%f" of 1e300 would lose its tail.
std::string Fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), format, v);
    return buf;
}

// No zero padding: 255 gives 0xff. The longest result, 0xffffffff, takes 11 bytes with its
// terminator, so 16 are enough.
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%x", v);
    return buf;
}

// The record's time as the log showed it, else the model's milliseconds.
std::string At(const evidence::Run& run, size_t record) {
    if (record < run.records.size() && !run.records[record].stamp.empty()) {
        return run.records[record].stamp;
    }
    // A record without a stamp falls back to model time, and an index past the last record gives
    // "?" instead of reading out of range.
    if (record < run.records.size()) return Fmt("%.3f ms", run.records[record].t_ms);
    return "?";
}

// The switch has no default label, so a compiler that checks enum switches can point out an
// enumerator added later; the "?" below covers a value outside the listed ones.
const char* VerdictName(evidence::CalVerdict v) {
    switch (v) {
        case evidence::CalVerdict::kApplied:
            return "applied";
        case evidence::CalVerdict::kDefault:
            return "default calibration";
        case evidence::CalVerdict::kInvalid:
            return "invalid";
    }
    return "?";
}

// A zero is a real value and prints as "0"; only an unset optional reads "not logged".
std::string Opt(const std::optional<int>& v) {
    return v ? std::to_string(*v) : std::string("not logged");
}

// Appends the calibration and amplifier setup of one start. A start with no bring-up in the log
// gets one line and nothing else; one whose bring-up has no closing line still lists its records
// and attempts, but no ret, state or speaker number, since those are printed only once it ended.
void BringUpText(const evidence::Run& run, const ModuleStart& s, std::string* out) {
    const evidence::BringUp& b = s.bring_up;
    if (!b.seen) {
        *out += "bring-up: not in the log\n";
        return;
    }
    *out += "bring-up (tid " + std::to_string(b.tid) + "): firmware " +
            (b.firmware.empty() ? std::string("unknown") : b.firmware) + ", " +
            std::to_string(b.attempts.size()) + " attempt(s)";
    if (b.ended) {
        *out += ", ret " + std::to_string(b.ret) + ", state " + std::to_string(b.state) +
                ", speaker_number " +
                (b.speaker_number >= 0 ? std::to_string(b.speaker_number) : "unknown") +
                ", skip_load_firmware " + std::to_string(b.skip_load_firmware ? 1 : 0) + "\n";
    } else {
        *out += ", cut: the log holds no closing line\n";
    }
    // Missing and rejected exclude each other: a missing file prints its error under "missing"
    // even if the text is empty, while a present file gets a line only if an error was recorded.
    if (b.cal_file_missing)
        *out += "    calibration file missing: " + b.cal_file_error + "\n";
    else if (!b.cal_file_error.empty())
        *out += "    calibration file rejected: " + b.cal_file_error + "\n";
    for (const evidence::CalibrationRecord& r : b.records) {
        *out += "    record " + std::to_string(r.amp) + " (" + r.position + "): cal_r " +
                Hex(r.cal_r) + " (" + Fmt("%f", r.cal_r_ohm) + " ohm), cal_status " +
                Hex(r.cal_status) + ", cal_checksum " + Hex(r.cal_checksum) + ", cal_ambient " +
                Hex(r.cal_ambient) + ", amp_pcm_gain " + Hex(r.amp_pcm_gain) +
                ", digital_pcm_gain " + Hex(r.digital_pcm_gain) + "\n";
    }
    // Attempts count from 1 in the text, so attempts[0] prints as "attempt 1".
    for (size_t i = 0; i < b.attempts.size(); ++i) {
        const evidence::Attempt& a = b.attempts[i];
        *out += "    attempt " + std::to_string(i + 1) + " at " + At(run, a.first_record) +
                ": firmware ret " + Opt(a.firmware_ret);
        for (const std::string& m : a.missing_controls) *out += ", missing \"" + m + "\"";
        for (const evidence::SpeakerCheck& c : a.checks) {
            *out += ", " + c.position + " " + VerdictName(c.verdict) + " (" +
                    std::to_string(c.status) + ")";
        }
        // The check's return is left out when it was not logged, whereas the firmware return and
        // the result are printed in either case, as "not logged" if unset.
        if (a.check_ret) *out += ", check ret " + std::to_string(*a.check_ret);
        *out += ", result " + Opt(a.result) + "\n";
    }
}

// A start of thousands of passes or events is megabytes of text: `flush` (when given) takes what
// is written so far now and then, so that it is not held whole.
constexpr size_t kFlushLines = 512;

// Appends one line per health pass, unknown passes included. `flush` is expected to empty the
// string behind `out`; this function only goes on appending to it, so it works the same whether or
// not the text was taken.
void PassText(const evidence::Run& run, const ModuleStart& s, std::string* out,
              const std::function<void()>& flush = nullptr) {
    *out += "health passes: " + std::to_string(s.passes.size()) +
            (s.passes_may_be_missing ? " (passes may be missing: chatty expired lines of this "
                                       "start)"
                                     : "") +
            "\n";
    size_t written = 0;
    for (const evidence::HealthPass& p : s.passes) {
        // Runs before the line of the current pass is begun, so each piece handed on ends at a
        // line end. With the string empty on entry, the first piece holds the heading and 511
        // passes, later ones 512. Without a flush the counter stays at 0.
        if (flush && ++written % kFlushLines == 0) flush();
        if (p.unknown) {
            // An unknown pass is not looked up by record; its time comes from t_begin. If an
            // expired gap of this start has exactly the same time and a stamp, that stamp replaces
            // the milliseconds so the line matches the log's own clock. The comparison of doubles
            // is exact, with no tolerance, and the last match wins.
            std::string at = Fmt("%.3f ms", p.t_begin);
            for (const evidence::LogGap& g : s.gaps) {
                if (!g.identical && g.t_ms == p.t_begin && !g.stamp.empty()) at = g.stamp;
            }
            *out += "    pass " + std::to_string(p.number) + " at " + at +
                    ": values unknown (the log lost its lines to chatty)\n";
            continue;
        }
        *out += "    pass " + std::to_string(p.number) + " at " + At(run, p.first_record) + ":";
        // Each speaker prints only the fields it has. The temperature and excursion branches also
        // dereference temp_word and exc_word, so the model must set each raw word along with its
        // converted value.
        for (const evidence::SpeakerHealth& h : p.speakers) {
            *out += " [" + std::to_string(h.amp) + "]";
            if (h.disabled) *out += " disabled";
            if (h.ImpedanceOhm()) *out += " " + Fmt("%.6f", *h.ImpedanceOhm()) + " ohm";
            if (h.temperature_c)
                *out += " " + Fmt("%f", *h.temperature_c) + " C (" + Hex(*h.temp_word) + ")";
            if (h.excursion_mm)
                *out += " " + Fmt("%f", *h.excursion_mm) + " mm (" + Hex(*h.exc_word) + ")";
            if (h.heartbeat) *out += " heartbeat " + std::to_string(*h.heartbeat);
            for (const auto& [word, value] : h.cspl) *out += " " + word + " " + Hex(value);
        }
        if (p.idle_polls) {
            *out += std::string(" (logger not ready ") +
                    (p.idle_polls_at_least ? "at least " : "") + std::to_string(p.idle_polls) +
                    "x)";
        }
        *out += "\n";
    }
}

// What logd's chatty took from the start's process: the log is incomplete, and the counts it
// compressed are lower bounds.
void SuppressedText(const ModuleStart& s, std::string* out) {
    if (s.gaps.empty()) return;
    uint64_t identical = 0;
    uint64_t expired = 0;
    for (const evidence::LogGap& g : s.gaps) {
        // The reference picks which of the two totals this gap goes to: an identical gap of 5
        // lines and an expired one of 20 end as "5 identical, 20 expired". The overall number
        // printed below is the model's suppressed_lines, not the sum of these two.
        uint64_t& sum = g.identical ? identical : expired;
        sum = evidence::AddLineCounts(sum, g.count);
    }
    *out += "log incomplete: " + std::to_string(s.suppressed_lines) +
            " lines suppressed by logd in this start (chatty: " + std::to_string(identical) +
            " identical, " + std::to_string(expired) + " expired); counts marked \"at least\" " +
            "include what it compressed\n";
}

// Used on both sides of a state change, where the short "?" keeps "? -> 1" readable; Opt would
// print "not logged".
std::string State(const std::optional<int>& s) {
    return s ? std::to_string(*s) : std::string("?");
}

void EventText(const evidence::Run& run, const ModuleStart& s, std::string* out,
               const std::function<void()>& flush = nullptr) {
    *out += "events: " + std::to_string(s.events.size()) + "\n";
    size_t written = 0;
    for (const evidence::Event& e : s.events) {
        if (flush && ++written % kFlushLines == 0) flush();
        *out += "    " + At(run, e.record) + " tid " + std::to_string(e.tid) + " ";
        // Only "common" and "rotation" are matched by name; an event of another kind is printed as
        // a usecase, so a new kind needs its own branch here. Within the usecase form, id 14 reads
        // as pre-active and any other id as post-deactive.
        if (e.kind == "common") {
            *out += "common " + std::to_string(e.id) + " device " + std::to_string(e.value) +
                    ": ret " + Opt(e.ret) + ", state " + State(e.state_before) + " -> " +
                    State(e.state_after);
        } else if (e.kind == "rotation") {
            *out += "rotation " + std::to_string(e.value) + " (" + e.text + ")";
        } else {
            *out += "usecase " + e.text + (e.id == 14 ? " pre-active" : " post-deactive") +
                    " (active " + std::to_string(e.value) + ")";
        }
        *out += "\n";
    }
}

// Appends nothing, not even the heading, unless the start has a service entry to show. Proximity
// readings do not open the section by themselves; their count appears only within the acoustic
// shock line.
void ServiceText(const ModuleStart& s, std::string* out) {
    const evidence::Services& sv = s.services;
    if (!sv.acoustic_shock_started && sv.episodes.empty() && sv.current_limits.empty() &&
        sv.power_reads.empty() && sv.failures.empty()) {
        return;
    }
    *out += "services:\n";
    if (sv.acoustic_shock_started || !sv.episodes.empty()) {
        double total = 0;
        for (const auto& e : sv.episodes) total += e.DurationMs();
        *out += "    acoustic shock: " + std::to_string(sv.episodes.size()) + " episode(s), " +
                Fmt("%.0f", total) + " ms muted in all, " + std::to_string(sv.proximity.size()) +
                " proximity reading(s)\n";
        for (size_t i = 0; i < sv.episodes.size(); ++i) {
            const auto& e = sv.episodes[i];
            *out += "        episode " + std::to_string(i + 1) + ": " +
                    (e.ClockWentBack() ? std::string("length unknown (the log's clock went back)")
                                       : Fmt("%.0f", e.DurationMs()) + " ms") +
                    (e.ended ? "" : " (no end in the log)") + "\n";
        }
    }
    // A limit read without a value is still listed, as "failed", so the number of lines equals the
    // number of reads.
    for (const auto& c : sv.current_limits) {
        *out += "    current limit read: " +
                (c.amps ? Fmt("%.2f", *c.amps) + " A" : std::string("failed")) + "\n";
    }
    if (!sv.power_reads.empty()) {
        *out += "    power reads: " + std::to_string(sv.power_reads.size()) + "\n";
        // The raw word is printed for each read; the converted value follows only where the model
        // has one.
        for (const auto& p : sv.power_reads) {
            *out += "        " + p.control + " " + Hex(p.raw) +
                    (p.watts ? " -> " + Fmt("%f", *p.watts) : std::string()) + "\n";
        }
    }
    for (const std::string& f : sv.failures) *out += "    failure: " + f + "\n";
}

// The controls and failures headings appear only when they have entries, but the errors line is
// written even at "0 kind(s)", so a clean start is told apart from one not examined. The number
// there counts groups; each group's own count follows on its line.
void ProblemText(const ModuleStart& s, std::string* out) {
    if (!s.controls.empty()) {
        *out += "controls:\n";
        // A negative retry_count means there is none to show; 0 is a value and is printed.
        for (const auto& c : s.controls) {
            *out += "    " + c.step + " \"" + c.name + "\"" +
                    (c.retry_count >= 0 ? " retry_mixer_count " + std::to_string(c.retry_count)
                                        : std::string()) +
                    "\n";
        }
    }
    if (!s.failures.empty()) {
        *out += "failures:\n";
        for (const auto& f : s.failures)
            *out += "    " + f.what + " " + f.target + ": " + f.message + "\n";
    }
    *out += "errors: " + std::to_string(s.errors.size()) + " kind(s)\n";
    for (const auto& g : s.errors) {
        *out += std::string("    ") + (g.at_least ? "at least " : "") + std::to_string(g.count) +
                " x " + g.prio + " " + g.kind + "\n";
    }
}

}  // namespace

// Finds each speaker's fallback calibration by walking from the last start to the first and
// keeping the first value met. With starts logging 7.1, nothing and 7.3 ohm, the fallback is 7.3,
// also for the middle start, although that record comes after it. The digests are kept by pointer,
// so they must be non-null, outlive this object and not change.
VerdictInputs::VerdictInputs(const std::vector<evidence::StartDigest>* digests)
    : digests_(digests) {
    for (auto it = digests->rbegin(); it != digests->rend(); ++it) {
        for (size_t amp = 0; amp < latest_cal_.size(); ++amp) {
            if (!latest_cal_[amp]) latest_cal_[amp] = it->cal_ohm[amp];
        }
    }
}

// Brings published_ to the state after digests[index]. Rising calls fold in only the new digests
// and a repeated index does nothing. Going back needs a fresh start, because overwritten values
// cannot be undone: after index 5, through_ is 6, so asking for index 2 clears everything and
// folds in 0 to 2 again.
void VerdictInputs::Through(size_t index) {
    if (through_ > index + 1) {
        published_ = {};
        through_ = 0;
    }
    const std::vector<evidence::StartDigest>& d = *digests_;
    for (; through_ < d.size() && through_ <= index; ++through_) {
        for (size_t amp = 0; amp < published_.size(); ++amp) {
            const evidence::StartDigest::Values& from = d[through_].last[amp];
            evidence::StartDigest::Values& v = published_[amp];
            // Each field is carried separately and only a present value overwrites. If start 0
            // published impedance 7.2 and heartbeat 10, and start 1 only heartbeat 12, start 1 is
            // judged on 7.2 and 12.
            if (from.impedance) v.impedance = from.impedance;
            if (from.temperature) v.temperature = from.temperature;
            if (from.excursion) v.excursion = from.excursion;
            if (from.heartbeat) v.heartbeat = from.heartbeat;
        }
    }
}

void VerdictInputs::Text(size_t index, double deviation, std::string* out,
                         std::vector<evidence::SpeakerVerdict>* verdicts) {
    const std::vector<evidence::StartDigest>& all = *digests_;
    // An index past the digests adds neither text nor verdicts.
    if (index >= all.size()) return;
    const evidence::StartDigest& s = all[index];
    Through(index);
    // The per-speaker arrays hold four entries, so a larger count is cut to 4 to keep the indexing
    // in range; a count of zero or less skips the loop.
    int speakers = std::min(s.speakers, 4);
    for (int amp = 0; amp < speakers; ++amp) {
        // The calibrated resistance: this start's record, else the latest one the log holds.
        std::optional<double> cal = s.cal_ohm[static_cast<size_t>(amp)];
        if (!cal) cal = latest_cal_[static_cast<size_t>(amp)];
        const std::optional<uint32_t>& check = s.check_status[static_cast<size_t>(amp)];
        const evidence::StartDigest::Values& v = published_[static_cast<size_t>(amp)];
        const std::optional<double>&impedance = v.impedance, &temperature = v.temperature,
              &excursion = v.excursion;
        const std::optional<long long>& heartbeat = v.heartbeat;
        auto field = [](const std::optional<double>& v) {
            return v ? Fmt("%.6f", *v) : std::string("-");
        };
        *out += "speaker " + std::to_string(amp) + " (" + evidence::PositionName(amp) + "): " +
                (cal ? "calibration " + Fmt("%.6f", *cal) + " ohm"
                     : std::string("no calibration record")) +
                ", CAL_SET_STATUS " + (check ? std::to_string(*check) : std::string("-")) +
                "\n    impedance " + field(impedance) + " ohm, temperature " + field(temperature) +
                " C, excursion " + field(excursion) + " mm, heartbeat " +
                (heartbeat ? std::to_string(*heartbeat) : std::string("-")) + "\n";
        // Absent values go to JudgeSpeaker as unset optionals, not as zeros, so it can tell "no
        // reading" from a reading of 0.
        SpeakerReading reading;
        reading.amp = amp;
        reading.position = evidence::PositionName(amp);
        reading.calibrated_ohm = cal;
        reading.impedance_ohm = impedance;
        reading.heartbeat = heartbeat;
        Verdict verdict = JudgeSpeaker(reading, deviation);
        *out += "    verdict for speaker " + std::to_string(amp) + ": " + verdict.text + "\n";
        // The stored verdict carries 0 for a missing calibration, so a reader of it must not take
        // 0 as a measured resistance. Whether an impedance was there is kept as a flag, not as the
        // value.
        if (verdicts != nullptr) {
            verdicts->push_back(
                    {amp, verdict.flagged, verdict.text, cal.value_or(0), impedance.has_value()});
        }
    }
}

// Keeps one digest per start in the same order, so a start's index in run.starts is also its
// digest's index; the verdict code relies on this.
std::vector<evidence::StartDigest> RunDigests(const evidence::Run& run) {
    std::vector<evidence::StartDigest> digests;
    for (size_t i = 0; i < run.starts.size(); ++i) digests.push_back(evidence::DigestOf(run, i));
    return digests;
}

std::vector<std::vector<evidence::SpeakerVerdict>> DigestVerdicts(
        const std::vector<evidence::StartDigest>& digests, double deviation_percent) {
    std::vector<std::vector<evidence::SpeakerVerdict>> all;
    VerdictInputs in(&digests);
    for (size_t i = 0; i < digests.size(); ++i) {
        std::string text;
        // Added before judging, so a start with no speakers still has an empty entry and the
        // result stays aligned with the digests.
        all.emplace_back();
        in.Text(i, deviation_percent, &text, &all.back());
    }
    return all;
}

std::vector<std::vector<evidence::SpeakerVerdict>> RunVerdicts(const evidence::Run& run,
                                                               double deviation_percent) {
    return DigestVerdicts(RunDigests(run), deviation_percent);
}

std::string RunSummaryText(const evidence::Run& run, double deviation_percent) {
    evidence::TextSink sink;
    WriteRunSummary(run, deviation_percent, &sink);
    return sink.Take();
}

// Writes the head at once, so construct this before anything else of the summary goes to the sink.
// The sources are read only here, while the digests and the sink are kept as pointers and used
// again by each Start.
SummaryStream::SummaryStream(const std::vector<evidence::SourceInfo>& sources,
                             const std::vector<evidence::StartDigest>* digests,
                             double deviation_percent, evidence::TextSink* sink)
    : verdicts_(digests), deviation_(deviation_percent), sink_(sink) {
    std::string out;
    for (const evidence::SourceInfo& src : sources) {
        out += "source " + src.name + ": " + src.kind + ", " + std::to_string(src.lines) +
               " lines, " + std::to_string(src.log_lines) + " log lines, " +
               std::to_string(src.module_lines) + " of the module";
        // Bracketed details and the notes on bad or cut lines appear only when there is something
        // to tell; a source without them ends after its module line count.
        if (!src.layouts.empty()) {
            out += " (";
            for (size_t i = 0; i < src.layouts.size(); ++i) out += (i ? ", " : "") + src.layouts[i];
            out += ")";
        }
        if (src.invalid_utf8_lines) {
            out += ", " + std::to_string(src.invalid_utf8_lines) + " lines not UTF-8";
        }
        if (src.cut_lines) {
            out += ", " + std::to_string(src.cut_lines) + " line" +
                   (src.cut_lines == 1 ? "" : "s") + " longer than 64 KiB cut there";
        }
        out += "\n";
    }
    out += "module starts: " + std::to_string(digests->size()) + "\n";
    sink_->Put(evidence::TerminalText(out));
}

// Writes one start's whole block. end_record is one past the last record, so a start over records
// 10 to 24 has end_record 25 and shows the time of 24; the test for 0 keeps the unsigned
// subtraction from wrapping. `index` must be the place of `s` in the digests, or the verdicts will
// be those of another start.
void SummaryStream::Start(const evidence::Run& run, const ModuleStart& s, size_t index) {
    std::string out;
    out += "---- module start " + std::to_string(s.number) + ": pid " + std::to_string(s.pid) +
           ", " + At(run, s.first_record) + " .. " +
           At(run, s.end_record > 0 ? s.end_record - 1 : 0) + ", " +
           (s.Complete()      ? "complete"
            : s.begins_in_log ? "cut (bring-up unfinished)"
                              : "cut (began before the log)") +
           (s.deinit_seen ? ", deinit seen" : "") + " ----\n";
    SuppressedText(s, &out);
    for (const std::string& a : s.arguments) out += "init: " + a + "\n";
    BringUpText(run, s, &out);
    // Each part as soon as it is written: a start of many passes is megabytes of text.
    auto put = [&]() {
        sink_->Put(evidence::TerminalText(out));
        // Swapping with an empty string gives the buffer back, which clear() need not do. The
        // helpers hold a pointer to `out` itself, so they can go on appending after this.
        std::string().swap(out);
    };
    put();
    PassText(run, s, &out, put);
    put();
    EventText(run, s, &out, put);
    put();
    ServiceText(s, &out);
    ProblemText(s, &out);
    // Comes last so that the verdict closes the block; it reads the digests and not the start, so
    // flushing the earlier parts takes nothing from it.
    verdicts_.Text(index, deviation_, &out);
    sink_->Put(evidence::TerminalText(out));
}

// The digests are built in full before the first line is written, since the fallback calibration
// may come from the last start. They are declared ahead of the stream because it keeps a pointer
// to them.
void WriteRunSummary(const evidence::Run& run, double deviation_percent, evidence::TextSink* sink) {
    std::vector<evidence::StartDigest> digests = RunDigests(run);
    SummaryStream stream(run.sources, &digests, deviation_percent, sink);
    for (size_t i = 0; i < run.starts.size(); ++i) stream.Start(run, run.starts[i], i);
}

// Independent of the run code: a dump has no starts, so nothing is carried over or judged here,
// and cal_verdict is printed as the dump's parser left it.
std::string DumpSummaryText(const evidence::DumpReport& d) {
    std::string out = "dump at lines " + std::to_string(d.first_line) + ".." +
                      std::to_string(d.last_line) + "\n";
    if (d.no_cal_file) out += "NO speaker.cal FILE\n";
    for (const evidence::DumpSpeaker& s : d.speakers) {
        out += "speaker " + std::to_string(s.amp) + " (" + s.position +
               "): " + (s.mode.empty() ? "-" : s.mode);
        if (s.record) {
            out += ", cal_r " + Hex(s.record->cal_r) + " (" + Fmt("%f", s.record->cal_r_ohm) +
                   " ohm)";
        }
        if (!s.cal_verdict.empty()) out += ", " + s.cal_verdict;
        out += "\n";
        // An impedance or a heartbeat is what brings up the values line; the other fields then
        // show "-" where unset. Temperature or excursion alone does not produce it.
        if (s.impedance_ohm || s.heartbeat) {
            out += "    impedance " + (s.impedance_ohm ? Fmt("%f", *s.impedance_ohm) : "-") +
                   ", temperature " + (s.temperature_c ? Fmt("%f", *s.temperature_c) : "-") +
                   " C, excursion " + (s.excursion_mm ? Fmt("%f", *s.excursion_mm) : "-") +
                   " mm, heartbeat " + (s.heartbeat ? std::to_string(*s.heartbeat) : "-") + "\n";
        }
    }
    for (const auto& [name, value] : d.flags) out += "flag: " + name + " = " + value + "\n";
    for (const std::string& l : d.acoustic_shock) out += "acoustic shock: " + l + "\n";
    return evidence::TerminalText(out);
}

}  // namespace spkhost
