/*
 * Builds the HTML page for a run and hands it to a TextSink piece by piece. WriteHtmlReport puts
 * the head and the sources table, then the overview table with one row per module start, then one
 * section per start, in the same order. Small helpers return HTML fragments as strings; the large
 * tables come from the report_parts functions and go straight to the sink. Verdicts are matched to
 * starts by index, and a start without an entry is passed on as a null pointer, which the verdict
 * helpers accept. The other entry points wrap the sink version to give a string or a file.
 */
#include "html_report.h"

#include <cstdio>
#include <fstream>

#include "html_text.h"
#include "report_parts.h"

namespace evidence {
namespace {

// Small and inline: the page is attached to bugs and opened anywhere, offline.
constexpr char kStyle[] = R"(
body { font-family: system-ui, -apple-system, "Segoe UI", sans-serif; color: #1d1d24;
  background: #fff; margin: 24px auto; max-width: 1320px; padding: 0 16px; line-height: 1.4; }
h1 { font-size: 24px; margin: 0 0 4px; }
h2 { font-size: 20px; margin: 32px 0 8px; padding-bottom: 4px; border-bottom: 2px solid #3b5b8c; }
h3 { font-size: 15px; margin: 18px 0 6px; color: #333; }
p.subtitle { color: #555; margin: 0 0 16px; }
table { border-collapse: collapse; font-size: 13px; margin: 4px 0 8px; }
th, td { border: 1px solid #d4d4dc; padding: 3px 8px; text-align: left; vertical-align: top; }
th { background: #eef1f6; font-weight: 600; }
tr.bad td { background: #fdecea; }
td code, li code { font-size: 12px; word-break: break-word; }
.note { color: #8a5a00; background: #fff6e0; border-left: 4px solid #e0a800; padding: 4px 10px; }
ul.verdicts { list-style: none; padding: 0; margin: 6px 0; }
li.verdict { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 13px;
  padding: 4px 10px; margin: 3px 0; border-left: 5px solid #2e8b57; background: #eef8f1; }
li.verdict.flag { border-left-color: #c0392b; background: #fdecea; }
li.verdict.unmeasured { border-left-color: #999; background: #f3f3f5; }
.plots { display: flex; flex-wrap: wrap; gap: 12px; }
figure.speaker-plot { margin: 0; border: 1px solid #d4d4dc; border-radius: 6px; padding: 6px;
  background: #fff; }
figure.speaker-plot figcaption { font-weight: 600; font-size: 14px; margin: 2px 4px 4px; }
svg.plot { display: block; max-width: 100%; height: auto; }
dl.facts { display: grid; grid-template-columns: max-content auto; gap: 2px 16px;
  font-size: 14px; margin: 6px 0; }
dl.facts dt { color: #555; }
dl.facts dd { margin: 0; }
p.more { color: #555; font-size: 13px; }
.line { color: #777; font-size: 12px; }
)";

// Both arguments go into the page as they are, so a caller passing text from the log must escape
// it first.
std::string Fact(const std::string& name, const std::string& html) {
    return "<dt>" + name + "</dt><dd>" + html + "</dd>";
}

// Two known values become phrases, any other non-empty value is shown escaped, and an empty one
// means the log did not say.
std::string Firmware(const BringUp& b) {
    if (b.firmware == "running") return "found running";
    if (b.firmware == "loaded") return "loaded through the route paths";
    if (!b.firmware.empty()) return HtmlEscape(b.firmware);
    return "not told by the log";
}

// The order decides what is shown when several hold: a missing file hides an error, and an error
// hides the record count.
std::string CalibrationFile(const BringUp& b) {
    if (b.cal_file_missing) return "missing";
    if (!b.cal_file_error.empty()) return "rejected: " + HtmlEscape(b.cal_file_error);
    if (b.records.empty()) return "no record in the log";
    return std::to_string(b.records.size()) + " record" + (b.records.size() == 1 ? "" : "s");
}

// A null pointer, meaning no verdicts for this start, counts as none flagged.
int FlaggedCount(const std::vector<SpeakerVerdict>* verdicts) {
    int flagged = 0;
    if (verdicts == nullptr) return 0;
    for (const SpeakerVerdict& v : *verdicts) flagged += v.flagged ? 1 : 0;
    return flagged;
}

// Sums up a start in one phrase, the most serious finding first. With four speakers, one flagged
// and one unmeasured, it gives "1 of 4 speakers flagged" and leaves the unmeasured one out; with
// none flagged it gives "1 of 4 speakers not measured". The result holds only fixed words and
// counts, so callers insert it unescaped.
std::string VerdictSummary(const std::vector<SpeakerVerdict>* verdicts) {
    if (verdicts == nullptr || verdicts->empty()) return "no verdict";
    int flagged = FlaggedCount(verdicts);
    size_t unmeasured = 0;
    for (const SpeakerVerdict& v : *verdicts) unmeasured += v.measured ? 0 : 1;
    std::string total = std::to_string(verdicts->size());
    if (flagged > 0) return std::to_string(flagged) + " of " + total + " speakers flagged";
    // Nothing flagged is not "ok" when nothing was measured.
    if (unmeasured == verdicts->size()) return "no speaker measured";
    if (unmeasured > 0)
        return std::to_string(unmeasured) + " of " + total + " speakers not measured";
    return "every speaker ok";
}

std::string StartFacts(const Run& run, const ModuleStart& s) {
    const BringUp& b = s.bring_up;
    std::string out = "<dl class=\"facts\">";
    out += Fact("pid", std::to_string(s.pid));
    out += Fact("from", ReportTime(run, s.first_record, s.t_first));
    out += Fact("amplifier type", s.amp_type.empty() ? "-" : HtmlEscape(s.amp_type));
    if (!s.arguments.empty()) {
        std::string args;
        // Each argument is escaped before joining, so the separators added here stay plain.
        for (const std::string& a : s.arguments) args += (args.empty() ? "" : ", ") + HtmlEscape(a);
        out += Fact("arguments", args);
    }
    out += Fact("firmware", Firmware(b));
    out += Fact("calibration file", CalibrationFile(b));
    out += Fact("bring-up attempts", std::to_string(b.attempts.size()));
    // The return code, state and speaker number are shown only once the end of bring-up was seen;
    // before that they would look like real results. A negative speaker_number is printed as
    // "unknown".
    if (b.ended) {
        out += Fact("bring-up end",
                    "ret " + std::to_string(b.ret) + ", state " + std::to_string(b.state) +
                            ", speaker_number " +
                            (b.speaker_number >= 0 ? std::to_string(b.speaker_number)
                                                   : std::string("unknown")) +
                            ", skip_load_firmware " + (b.skip_load_firmware ? "1" : "0"));
    } else {
        out += Fact("bring-up end", "not in the log");
    }
    out += Fact("health passes", std::to_string(s.passes.size()));
    out += Fact("events", std::to_string(s.events.size()));
    // Groups count kinds of error and each carries its own number of lines: two groups of 3 and 5
    // lines read "8 in 2 kinds".
    int error_lines = 0;
    for (const ErrorGroup& g : s.errors) error_lines += g.count;
    out += Fact("error lines", s.errors.empty()
                                       ? std::string("none")
                                       : std::to_string(error_lines) + " in " +
                                                 std::to_string(s.errors.size()) +
                                                 (s.errors.size() == 1 ? " kind" : " kinds"));
    // The return code is optional; without one the row is left out, so that no value is made up
    // for it.
    if (s.monitor_exit_ret) {
        out += Fact("monitor thread end", "ret " + std::to_string(*s.monitor_exit_ret));
    }
    out += Fact("tear-down", s.deinit_seen ? "seen" : "not in the log");
    out += "</dl>";
    return out;
}

// Collects the warnings on how complete the log is for this start. The conditions are independent,
// so several notes can appear together, and the string is empty when none applies.
std::string Notes(const ModuleStart& s) {
    std::string out;
    if (!s.begins_in_log) {
        out += "<p class=\"note\">The log begins in the middle of this start: what came before "
               "its first line is not known.</p>";
    }
    if (!s.bring_up.ended) {
        out += "<p class=\"note\">The log holds no end of bring-up for this start.</p>";
    }
    if (!s.gaps.empty()) {
        out += "<p class=\"note\">The log is incomplete: " + std::to_string(s.suppressed_lines) +
               " lines suppressed by logd in this start (its chatty lines); counts marked "
               "\"at least\" include what it compressed.</p>";
    }
    if (s.passes_may_be_missing) {
        out += "<p class=\"note\">Health passes may be missing: chatty expired lines of this "
               "start where the log cannot tell whether a pass ran.</p>";
    }
    return out;
}

// Returns nothing at all without verdicts, so no heading stands over an empty list. The threshold
// goes through FormatNumber, which prints 15.0 as "15".
std::string Verdicts(const std::vector<SpeakerVerdict>* verdicts, double deviation) {
    if (verdicts == nullptr || verdicts->empty()) return "";
    std::string out = "<h3>Verdict <small>(impedance against calibration, threshold " +
                      FormatNumber(deviation) + "%)</small></h3><ul class=\"verdicts\">";
    for (const SpeakerVerdict& v : *verdicts) {
        // Flagged is tested first, so a flagged speaker looks flagged even if it is also marked
        // unmeasured. "ok" has no rule of its own in kStyle and keeps the green of li.verdict.
        const char* css = v.flagged ? "flag" : v.measured ? "ok" : "unmeasured";
        out += std::string("<li class=\"verdict ") + css + "\">" + "verdict for speaker " +
               std::to_string(v.amp) + ": " + HtmlEscape(v.text) + "</li>";
    }
    out += "</ul>";
    return out;
}

// One start's section, written to the sink part by part: the tables of a start with tens of
// thousands of passes are megabytes each.
void StartSection(const ReportInput& input, size_t index, TextSink* sink) {
    // Needs a non-null run and an index inside run->starts; WriteHtmlReport checks the run and its
    // loop keeps the index in range.
    const Run& run = *input.run;
    const ModuleStart& s = run.starts[index];
    // The verdict list may be shorter than the list of starts; a start past its end gets a null
    // pointer instead of an out-of-range read.
    const std::vector<SpeakerVerdict>* verdicts =
            index < input.verdicts.size() ? &input.verdicts[index] : nullptr;
    // The id is the position counted from 1, which the links in the overview table rely on. The
    // heading prefers the start's own number when that is positive, so the two can differ; change
    // the id here and in Overview together.
    std::string id = "start-" + std::to_string(index + 1);
    std::string out = "<section class=\"start\" id=\"" + id + "\">";
    out += "<h2>Module start " + std::to_string(s.number > 0 ? s.number : int(index + 1)) +
           " <small>(" + VerdictSummary(verdicts) + ")</small></h2>";
    out += Notes(s);
    out += StartFacts(run, s);
    out += Verdicts(verdicts, input.deviation_percent);
    int speakers = s.SpeakerCount();
    if (speakers > 0) {
        out += "<h3>Speakers</h3><div class=\"plots\">";
        for (int amp = 0; amp < speakers; amp++) {
            // Stays 0 when no verdict names this amp, which tells the plot that the verdicts gave
            // no reference value. If several verdicts name it, the last one counts.
            double calibrated = 0;
            if (verdicts != nullptr) {
                for (const SpeakerVerdict& v : *verdicts) {
                    if (v.amp == amp) calibrated = v.calibrated_ohm;
                }
            }
            out += SpeakerPlot(s, amp, calibrated, input.deviation_percent);
        }
        out += "</div>";
    }
    // Handed over before the tables are built, so this text and the tables are never joined into
    // one large string. The section opened here is closed by the last Put below, and whatever is
    // put between them lands inside it.
    sink->Put(out);
    sink->Put(RecordsTable(run, s));
    sink->Put(AttemptsTable(run, s));
    sink->Put(PassesTable(run, s));
    sink->Put(EventsTable(run, s));
    sink->Put(ServicesTable(run, s));
    sink->Put(ErrorsTable(run, s));
    if (s.errors.empty())
        sink->Put("<h3>Errors</h3><p>No error or warning line of the module.</p>");
    sink->Put("</section>\n");
}

// Lists where the run was read from. Layout names are joined with commas, a source without any
// shows "-", and the note on cut lines appears only when there were some.
std::string SourcesTable(const Run& run) {
    if (run.sources.empty()) return "";
    std::string out =
            "<table class=\"sources\"><thead><tr><th>source</th><th>kind</th>"
            "<th>layouts</th><th>lines</th><th>module lines</th></tr></thead><tbody>";
    for (const SourceInfo& src : run.sources) {
        std::string layouts;
        for (const std::string& l : src.layouts)
            layouts += (layouts.empty() ? "" : ", ") + HtmlEscape(l);
        out += "<tr><td>" + HtmlEscape(src.name) + "</td><td>" + HtmlEscape(src.kind) +
               "</td><td>" + (layouts.empty() ? "-" : layouts) + "</td><td>" +
               std::to_string(src.lines) + "</td><td>" + std::to_string(src.module_lines) +
               (src.cut_lines ? " (" + std::to_string(src.cut_lines) + " lines cut at 64 KiB)"
                              : "") +
               "</td></tr>";
    }
    out += "</tbody></table>";
    return out;
}

void Overview(const ReportInput& input, TextSink* sink) {
    const Run& run = *input.run;
    sink->Put(
            "<table class=\"overview\"><thead><tr><th>start</th><th>pid</th>"
            "<th>from</th><th>bring-up</th><th>passes</th><th>events</th>"
            "<th>verdict</th></tr></thead><tbody>");
    for (size_t i = 0; i < run.starts.size(); i++) {
        const ModuleStart& s = run.starts[i];
        // The same lookup by index as in StartSection, so a row and its section show the same
        // summary.
        const std::vector<SpeakerVerdict>* verdicts =
                i < input.verdicts.size() ? &input.verdicts[i] : nullptr;
        std::string bring_up = s.bring_up.ended
                                       ? "ret " + std::to_string(s.bring_up.ret) + ", state " +
                                                 std::to_string(s.bring_up.state)
                                       : "not ended in the log";
        // A row is marked for a flagged speaker or for a bring-up that ended with a non-zero
        // return code. A bring-up that never ended in the log is not marked, because its ret tells
        // nothing.
        bool bad = FlaggedCount(verdicts) > 0 || (s.bring_up.ended && s.bring_up.ret != 0);
        // The link target must match the id that StartSection gives: the first start, at index 0,
        // is "#start-1".
        sink->Put(std::string("<tr") + (bad ? " class=\"bad\"" : "") + "><td><a href=\"#start-" +
                  std::to_string(i + 1) + "\">" + std::to_string(i + 1) + "</a></td><td>" +
                  std::to_string(s.pid) + "</td><td>" + ReportTime(run, s.first_record, s.t_first) +
                  "</td><td>" + bring_up + "</td><td>" + std::to_string(s.passes.size()) +
                  "</td><td>" + std::to_string(s.events.size()) + "</td><td>" +
                  VerdictSummary(verdicts) + "</td></tr>");
    }
    sink->Put("</tbody></table>");
}

}  // namespace

void WriteHtmlReport(const ReportInput& input, TextSink* sink) {
    // The title comes from the caller and is escaped in both places where it is used below.
    std::string title = input.title.empty() ? "speaker amplifier run" : input.title;
    std::string out =
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>" +
            HtmlEscape(title) + "</title><style>" + kStyle + "</style></head><body>\n";
    out += "<h1>" + HtmlEscape(title) + "</h1>";
    // The null test has to come first, since the second half reads through the pointer. This
    // branch writes a complete page of its own and returns; a run without starts still lists its
    // sources, which shows what was read.
    if (input.run == nullptr || input.run->starts.empty()) {
        out += "<p class=\"subtitle\">No module start in this run.</p>";
        if (input.run != nullptr) out += SourcesTable(*input.run);
        out += "</body></html>\n";
        sink->Put(out);
        return;
    }
    const Run& run = *input.run;
    // The larger of the two counts is shown, so the figure is never below the number of records
    // the run holds: 500 read with 100 kept gives 500, and 0 read with 12 kept gives 12.
    out += "<p class=\"subtitle\">" + std::to_string(run.starts.size()) + " module start" +
           (run.starts.size() == 1 ? "" : "s") + ", " +
           std::to_string(std::max<uint64_t>(run.records_read, run.records.size())) +
           " messages of the module.</p>";
    out += SourcesTable(run);
    // The head goes out first; everything after it is appended to the sink in page order, and the
    // closing tags come last.
    sink->Put(out);
    Overview(input, sink);
    for (size_t i = 0; i < run.starts.size(); i++) StartSection(input, i, sink);
    sink->Put("</body></html>\n");
}

// Holds the whole page in memory; with a sink of their own, callers can take it in pieces.
std::string HtmlReport(const ReportInput& input) {
    TextSink sink;
    WriteHtmlReport(input, &sink);
    return sink.Take();
}

// The error pointer must not be null here, as both failure paths write through it.
bool WriteHtmlReport(const ReportInput& input, const std::string& path, std::string* error) {
    // Opening with trunc empties an existing file at once, so a write that fails later does not
    // leave the old report in place. Binary mode keeps the newlines as they were built.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        *error = "cannot write the report to " + path;
        return false;
    }
    out << HtmlReport(input);
    // Pushes the buffered bytes out before the state is tested; otherwise a full disk might show
    // up only when the stream closes, after true had been returned.
    out.flush();
    if (!out) {
        *error = "cannot write the report to " + path;
        return false;
    }
    return true;
}

}  // namespace evidence
