/*
 * Turns a run of module starts into one HTML page, built from string fragments and pushed to a
 * TextSink. ReportStream does the main work: its constructor writes the head, the sources and the
 * overview table from the digests, Start writes one section for each start chosen to be shown in
 * full, and Finish closes the page, so the calls must come in that order. When only some starts
 * are shown, sections of failing starts go straight to the sink and the rest wait in a temporary
 * file until Finish copies them. WriteHtmlReport to a sink drives this stream over a run held in
 * memory, and HtmlReport and the path overload wrap that call. The helpers that build fragments
 * put log text through HtmlEscape themselves, because the sink writes what it is given.
 */
#include "html_report.h"

#include <algorithm>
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

// Both arguments go into the markup as they are, so a caller passing text from the log must escape
// it first.
std::string Fact(const std::string& name, const std::string& html) {
    return "<dt>" + name + "</dt><dd>" + html + "</dd>";
}

// The two known values become fixed phrases; another non-empty value comes from the run and is
// shown escaped, and an empty one means the log did not say.
std::string Firmware(const BringUp& b) {
    if (b.firmware == "running") return "found running";
    if (b.firmware == "loaded") return "loaded through the route paths";
    if (!b.firmware.empty()) return HtmlEscape(b.firmware);
    return "not told by the log";
}

// The order of the tests decides which fact wins: a missing file hides an error text, and an error
// text hides records that were read. One record gives "1 record", two give "2 records".
std::string CalibrationFile(const BringUp& b) {
    if (b.cal_file_missing) return "missing";
    if (!b.cal_file_error.empty()) return "rejected: " + HtmlEscape(b.cal_file_error);
    if (b.records.empty()) return "no record in the log";
    return std::to_string(b.records.size()) + " record" + (b.records.size() == 1 ? "" : "s");
}

// A null list counts as 0 flagged, so a start without verdicts never fails on their account.
int FlaggedCount(const std::vector<SpeakerVerdict>* verdicts) {
    int flagged = 0;
    if (verdicts == nullptr) return 0;
    for (const SpeakerVerdict& v : *verdicts) flagged += v.flagged ? 1 : 0;
    return flagged;
}

// Flagged speakers take precedence over unmeasured ones. Of two speakers, one flagged and one
// unmeasured gives "1 of 2 speakers flagged"; none flagged and one unmeasured gives "1 of 2
// speakers not measured". The overview also compares this text to group starts, so a change of
// wording here changes no grouping only while different outcomes keep different texts.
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

// Builds the definition list at the top of a section. Rows for arguments and for the monitor
// thread's end appear only when the start has them; the other rows are always there and spell out
// a missing value.
std::string StartFacts(const Run& run, const ModuleStart& s) {
    const BringUp& b = s.bring_up;
    std::string out = "<dl class=\"facts\">";
    out += Fact("pid", std::to_string(s.pid));
    out += Fact("from", ReportTime(run, s.first_record, s.t_first));
    out += Fact("amplifier type", s.amp_type.empty() ? "-" : HtmlEscape(s.amp_type));
    if (!s.arguments.empty()) {
        std::string args;
        for (const std::string& a : s.arguments) args += (args.empty() ? "" : ", ") + HtmlEscape(a);
        out += Fact("arguments", args);
    }
    out += Fact("firmware", Firmware(b));
    out += Fact("calibration file", CalibrationFile(b));
    out += Fact("bring-up attempts", std::to_string(b.attempts.size()));
    // The result fields are shown only once bring-up has ended; before that their values would
    // read like a real result. A negative speaker_number stands for unknown.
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
    int error_lines = 0;
    // Each group carries its own line count, so the total is the sum and the number of kinds is
    // the number of groups: groups of 3 and 1 lines give "4 in 2 kinds".
    for (const ErrorGroup& g : s.errors) error_lines += g.count;
    out += Fact("error lines", s.errors.empty()
                                       ? std::string("none")
                                       : std::to_string(error_lines) + " in " +
                                                 std::to_string(s.errors.size()) +
                                                 (s.errors.size() == 1 ? " kind" : " kinds"));
    // Tests whether a value is present, not whether it is non-zero, so an exit with ret 0 still
    // gets its row.
    if (s.monitor_exit_ret) {
        out += Fact("monitor thread end", "ret " + std::to_string(*s.monitor_exit_ret));
    }
    out += Fact("tear-down", s.deinit_seen ? "seen" : "not in the log");
    out += "</dl>";
    return out;
}

// The caveats are independent of each other: a start can carry several, and the result is empty
// when none applies.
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

// Gives nothing at all, not even the heading, when there is no verdict. The threshold is only
// printed here; the flags were already decided by the caller.
std::string Verdicts(const std::vector<SpeakerVerdict>* verdicts, double deviation) {
    if (verdicts == nullptr || verdicts->empty()) return "";
    std::string out = "<h3>Verdict <small>(impedance against calibration, threshold " +
                      FormatNumber(deviation) + "%)</small></h3><ul class=\"verdicts\">";
    for (const SpeakerVerdict& v : *verdicts) {
        // A flag wins over a missing measurement. "ok" has no style rule of its own and keeps the
        // green of the base li.verdict rule, which the other two classes override.
        const char* css = v.flagged ? "flag" : v.measured ? "ok" : "unmeasured";
        out += std::string("<li class=\"verdict ") + css + "\">" + "verdict for speaker " +
               std::to_string(v.amp) + ": " + HtmlEscape(v.text) + "</li>";
    }
    out += "</ul>";
    return out;
}

// One start's section, written to the sink part by part: the tables of a start with tens of
// thousands of passes are megabytes each.
// `index`: the start's place in the whole run (its anchor); `verdicts` may be null.
void StartSection(const Run& run, const ModuleStart& s, size_t index,
                  const std::vector<SpeakerVerdict>* verdicts, double deviation, TextSink* sink) {
    // The anchor is built from the index in the whole run, as are the links in OverviewRow, so the
    // two must change together. The heading below prefers the start's own number and may differ
    // from the anchor.
    std::string id = "start-" + std::to_string(index + 1);
    std::string out = "<section class=\"start\" id=\"" + id + "\">";
    out += "<h2>Module start " + std::to_string(s.number > 0 ? s.number : int(index + 1)) +
           " <small>(" + VerdictSummary(verdicts) + ")</small></h2>";
    out += Notes(s);
    out += StartFacts(run, s);
    out += Verdicts(verdicts, deviation);
    int speakers = s.SpeakerCount();
    if (speakers > 0) {
        out += "<h3>Speakers</h3><div class=\"plots\">";
        for (int amp = 0; amp < speakers; amp++) {
            // Stays 0 when this amp has no verdict or its verdict had no reference. If an amp were
            // listed twice, the last entry would count.
            double calibrated = 0;
            if (verdicts != nullptr) {
                for (const SpeakerVerdict& v : *verdicts) {
                    if (v.amp == amp) calibrated = v.calibrated_ohm;
                }
            }
            // Each plot as it is drawn: one of tens of thousands of passes is a megabyte.
            sink->Put(out);
            // Replaces the text just handed to the sink, so at most one plot is held here. The
            // first Put carries the heading and facts, and the last plot leaves with the closing
            // div after the loop.
            out = SpeakerPlot(s, amp, calibrated, deviation);
        }
        out += "</div>";
    }
    sink->Put(out);
    sink->Put(RecordsTable(run, s));
    sink->Put(AttemptsTable(run, s));
    sink->Put(PassesTable(run, s));
    sink->Put(EventsTable(run, s));
    sink->Put(ServicesTable(run, s));
    sink->Put(ErrorsTable(run, s));
    // An explicit sentence tells the reader that the start had no such lines, rather than leaving
    // the section without a word about errors.
    if (s.errors.empty())
        sink->Put("<h3>Errors</h3><p>No error or warning line of the module.</p>");
    sink->Put("</section>\n");
}

// Uses nothing of the run but its sources, which lets ReportStream pass a Run with only that field
// filled.
std::string SourcesTable(const Run& run) {
    if (run.sources.empty()) return "";
    std::string out =
            "<table class=\"sources\"><thead><tr><th>source</th><th>kind</th>"
            "<th>layouts</th><th>lines</th><th>module lines</th></tr></thead><tbody>";
    for (const SourceInfo& src : run.sources) {
        std::string layouts;
        for (const std::string& l : src.layouts)
            layouts += (layouts.empty() ? "" : ", ") + HtmlEscape(l);
        // The count of cut lines is added to the last cell only when it is not zero.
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

// When the start's first line was logged, as ReportTime gives it.
std::string DigestTime(const StartDigest& d) {
    // A digest carries no records, so when it has no stamp text the time is formatted from t_first
    // against an empty Run. Being static, that Run is built once and not for each row.
    static const Run kNoRecords;
    return d.first_stamp.empty() ? ReportTime(kNoRecords, 0, d.t_first) : HtmlEscape(d.first_stamp);
}

// One row for a start shown in full; its link leads to the section that Start writes later under
// the same index.
std::string OverviewRow(const StartDigest& d, size_t i,
                        const std::vector<SpeakerVerdict>* verdicts) {
    std::string bring_up = d.bring_up_ended ? "ret " + std::to_string(d.bring_up_ret) + ", state " +
                                                      std::to_string(d.bring_up_state)
                                            : "not ended in the log";
    // The same condition as in ReportFailing. Keep them equal, or the row colour would disagree
    // with the choice of starts that lead the page. A bring-up that has not ended does not count
    // as failed.
    bool bad = FlaggedCount(verdicts) > 0 || (d.bring_up_ended && d.bring_up_ret != 0);
    return std::string("<tr") + (bad ? " class=\"bad\"" : "") + "><td><a href=\"#start-" +
           std::to_string(i + 1) + "\">" + std::to_string(i + 1) + "</a></td><td>" +
           std::to_string(d.pid) + "</td><td>" + DigestTime(d) + "</td><td>" + bring_up +
           "</td><td>" + std::to_string(d.passes) + "</td><td>" + std::to_string(d.events) +
           "</td><td>" + VerdictSummary(verdicts) + "</td></tr>";
}

// Seven columns: OverviewRow and the summary rows in the ReportStream constructor must each give
// seven cells. The constructor also writes the closing tags.
const char kOverviewHead[] =
        "<table class=\"overview\"><thead><tr><th>start</th><th>pid</th>"
        "<th>from</th><th>bring-up</th><th>passes</th><th>events</th>"
        "<th>verdict</th></tr></thead><tbody>";

}  // namespace

// Decides which starts get a full section first and which rows are marked bad. A null verdict list
// leaves only the bring-up result to judge by.
bool ReportFailing(const StartDigest& d, const std::vector<SpeakerVerdict>* verdicts) {
    return FlaggedCount(verdicts) > 0 || (d.bring_up_ended && d.bring_up_ret != 0);
}

// A null run and a run without starts both get a complete short page here, without a ReportStream;
// the sources are listed only if there is a run to take them from.
void WriteHtmlReport(const ReportInput& input, TextSink* sink) {
    if (input.run == nullptr || input.run->starts.empty()) {
        std::string title = input.title.empty() ? "speaker amplifier run" : input.title;
        std::string out =
                "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                "<title>" +
                HtmlEscape(title) + "</title><style>" + kStyle + "</style></head><body>\n";
        out += "<h1>" + HtmlEscape(title) + "</h1>";
        out += "<p class=\"subtitle\">No module start in this run.</p>";
        if (input.run != nullptr) out += SourcesTable(*input.run);
        out += "</body></html>\n";
        sink->Put(out);
        return;
    }
    const Run& run = *input.run;
    std::vector<StartDigest> digests;
    // Every digest is needed before the stream is made, since its constructor writes the whole
    // overview. The vector is declared before the stream and so outlives it.
    for (size_t i = 0; i < run.starts.size(); ++i) digests.push_back(DigestOf(run, i));
    // The larger of the two record counts is shown: a run holding 12 records with a records_read
    // of 0 is reported as 12 messages. Passing the number of starts as the limit makes every start
    // fit, so no section is spooled or summarised.
    ReportStream stream(input.title, run.sources,
                        std::max<uint64_t>(run.records_read, run.records.size()), &digests,
                        &input.verdicts, input.deviation_percent, sink, run.starts.size());
    for (size_t i = 0; i < run.starts.size(); i++) stream.Start(run, run.starts[i], i);
    stream.Finish();
}

// Writes all of the page above the sections. The digests are read only here, while the verdicts
// pointer is kept because Start needs it again for each section.
ReportStream::ReportStream(const std::string& title, const std::vector<SourceInfo>& sources,
                           uint64_t records_read, const std::vector<StartDigest>* digests,
                           const std::vector<std::vector<SpeakerVerdict>>* verdicts,
                           double deviation_percent, TextSink* sink, size_t most_full)
    : verdicts_(verdicts), deviation_(deviation_percent), sink_(sink) {
    const std::vector<StartDigest>& d = *digests;
    std::string shown_title = title.empty() ? "speaker amplifier run" : title;
    std::string out =
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>" +
            HtmlEscape(shown_title) + "</title><style>" + kStyle + "</style></head><body>\n";
    out += "<h1>" + HtmlEscape(shown_title) + "</h1>";
    if (d.empty()) {
        Run head;
        head.sources = sources;
        sink_->Put(out + "<p class=\"subtitle\">No module start in this run.</p>" +
                   SourcesTable(head));
        // full_ stays empty on this path, so Start ignores every index, and Finish still has to be
        // called to close the page.
        return;
    }
    out += "<p class=\"subtitle\">" + std::to_string(d.size()) + " module start" +
           (d.size() == 1 ? "" : "s") + ", " + std::to_string(records_read) +
           " messages of the module.</p>";
    Run head;
    head.sources = sources;
    out += SourcesTable(head);
    // The starts shown in full: all of them when they fit, else the failing ones first, then
    // the last, then from the first on.
    full_.assign(d.size(), false);
    // Filled by rising index, so both lists are sorted; Start relies on that for its binary search
    // in lead_.
    std::vector<size_t> failing, rest;
    for (size_t i = 0; i < d.size(); ++i) {
        (ReportFailing(d[i], Verdicts(i)) ? failing : rest).push_back(i);
    }
    // With everything shown, order_ is simply 0, 1, 2 and so on, and the overview follows the log.
    if (d.size() <= most_full) {
        full_.assign(d.size(), true);
        order_.resize(d.size());
        for (size_t i = 0; i < d.size(); ++i) order_[i] = i;
    } else {
        // Candidates by priority. With 5 starts, a limit of 3 and only index 1 failing, the list
        // is 1, 4, 0, 2, 3, 4, and the starts chosen are 1, 4 and 0. If the failing starts alone
        // reach the limit, the last start gets no place of its own.
        std::vector<size_t> wanted = failing;
        if (!d.empty()) wanted.push_back(d.size() - 1);
        wanted.insert(wanted.end(), rest.begin(), rest.end());
        for (size_t i : wanted) {
            if (order_.size() == most_full) break;
            // The last start is also in failing or rest, so it occurs twice in the list; skipping
            // a start already chosen keeps it from using up two places.
            if (full_[i]) continue;
            full_[i] = true;
            order_.push_back(i);
        }
        // Counts the failing starts that found a place, which can be fewer than all: with 150
        // failing and a limit of 100 the note says 100 of the 150.
        size_t failing_shown = 0;
        for (size_t i : failing) failing_shown += full_[i] ? 1 : 0;
        out += "<p class=\"note\">This log holds " + std::to_string(d.size()) +
               " module starts: a page of every one would be too large for a browser. It shows " +
               std::to_string(order_.size()) + " in full, " +
               (failing.empty() ? std::string("none of them failing (no speaker flagged, no "
                                              "bring-up failed)")
                                : std::to_string(failing_shown) + " of the " +
                                          std::to_string(failing.size()) +
                                          " failing ones (a speaker flagged or a bring-up "
                                          "failed) first") +
               "; the overview summarises the others. <code>spkhost logcat</code> prints every "
               "start.</p>";
    }
    sink_->Put(out);
    sink_->Put(kOverviewHead);
    // Follows the order of choice, not the log's order: when the limit applies, failing starts
    // head the table.
    for (size_t i : order_) sink_->Put(OverviewRow(d[i], i, Verdicts(i)));
    // The others, a row for each run of consecutive starts with the same outcome.
    for (size_t i = 0; i < d.size();) {
        // A start shown in full already has its row, and it also ends a run of summarised ones, so
        // a range in the table never spans it.
        if (full_[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        size_t passes = 0, events = 0;
        // The outcome is the text of two cells joined by their markup: the bring-up result and the
        // verdict summary. The bring-up state is not part of it, so starts that differ only in
        // state share a row.
        std::string outcome = (d[i].bring_up_ended ? "ret " + std::to_string(d[i].bring_up_ret)
                                                   : std::string("not ended in the log")) +
                              "</td><td>" + VerdictSummary(Verdicts(i));
        // The first round compares start i with itself and matches, so j ends at least one past i
        // and the outer loop moves on.
        for (; j < d.size() && !full_[j]; ++j) {
            std::string o = (d[j].bring_up_ended ? "ret " + std::to_string(d[j].bring_up_ret)
                                                 : std::string("not ended in the log")) +
                            "</td><td>" + VerdictSummary(Verdicts(j));
            if (o != outcome) break;
            passes += d[j].passes;
            events += d[j].events;
        }
        // The first start can speak for the group: an equal outcome means the same ret text and
        // the same flagged count, which is what ReportFailing looks at.
        bool bad = ReportFailing(d[i], Verdicts(i));
        // j is the index after the group, which equals the number of its last start counted from
        // 1: i = 4 and j = 7 give "5 to 7" and "3 starts". The second cell holds that number of
        // starts where single rows have the pid, and the time is that of the first start.
        sink_->Put(std::string("<tr") + (bad ? " class=\"bad\"" : "") + "><td>" +
                   std::to_string(i + 1) + (j - i > 1 ? " to " + std::to_string(j) : "") +
                   "</td><td>" + std::to_string(j - i) + " start" + (j - i > 1 ? "s" : "") +
                   "</td><td>" + DigestTime(d[i]) + "</td><td>" +
                   outcome.substr(0, outcome.find("</td>")) + "</td><td>" + std::to_string(passes) +
                   "</td><td>" + std::to_string(events) + "</td><td>" +
                   VerdictSummary(Verdicts(i)) + " (summarised)</td></tr>");
        i = j;
    }
    sink_->Put("</tbody></table>");
    // Sections come in the log's order; with only some shown, the failing ones lead and the
    // others wait in a file until the failing ones are written.
    lead_ = failing;
    // Must agree with the choice made above: when all starts are shown, sections are written
    // directly in the order they are given.
    reorder_ = d.size() > most_full;
}

ReportStream::~ReportStream() {
    // Covers a stream dropped before Finish; after Finish the pointer is null, so the file is not
    // closed twice. Closing a tmpfile also removes it.
    if (spool_ != nullptr) std::fclose(spool_);
}

// The verdict list may be shorter than the list of starts; an index past its end gives null, which
// the helpers show as no verdict. The pointer refers to the caller's vector.
const std::vector<SpeakerVerdict>* ReportStream::Verdicts(size_t index) const {
    return index < verdicts_->size() ? &(*verdicts_)[index] : nullptr;
}

void ReportStream::Start(const Run& run, const ModuleStart& s, size_t index) {
    // A start without a full section is dropped silently, so a caller may pass every start of the
    // run. Nothing guards against the same index twice, which would write its section twice.
    if (index >= full_.size() || !full_[index]) return;
    // lead_ may also hold failing starts that found no place, but those have already returned
    // above.
    bool leads = std::binary_search(lead_.begin(), lead_.end(), index);
    if (!reorder_ || leads) {
        StartSection(run, s, index, Verdicts(index), deviation_, sink_);
        return;
    }
    // Made at the first section that has to wait and then shared by the later ones, which are
    // appended in the order of the calls.
    if (spool_ == nullptr) spool_ = std::tmpfile();
    if (spool_ == nullptr) {
        // No room for a file: the section goes in its place.
        StartSection(run, s, index, Verdicts(index), deviation_, sink_);
        return;
    }
    // This sink lives for one section only and writes to the shared file; a short write is
    // reported to it as false.
    TextSink spool([this](const char* data, size_t size) {
        return std::fwrite(data, 1, size, spool_) == size;
    });
    StartSection(run, s, index, Verdicts(index), deviation_, &spool);
    // The text must be in the file before this local sink goes away, and before the next section
    // is appended through a new one.
    spool.Flush();
}

void ReportStream::Finish() {
    if (spool_ != nullptr) {
        // Goes back to the beginning and also makes the change from writing to reading valid,
        // which a C stream requires for a file open for both.
        std::rewind(spool_);
        // Copies in pieces of 65536 bytes, so the waiting sections, which can be many megabytes,
        // are not loaded whole.
        char buffer[1 << 16];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), spool_)) > 0) sink_->Put(buffer, n);
        std::fclose(spool_);
        spool_ = nullptr;
    }
    // Needed on every path, including the one without starts, because the constructor leaves body
    // and html open.
    sink_->Put("</body></html>\n");
}

// A sink made without a callback gathers the text, and Take hands it over, so the whole page is in
// memory at once.
std::string HtmlReport(const ReportInput& input) {
    TextSink sink;
    WriteHtmlReport(input, &sink);
    return sink.Take();
}

// Builds the page as one string before writing it. Binary mode keeps line ends as they are on
// platforms that would translate them.
bool WriteHtmlReport(const ReportInput& input, const std::string& path, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        *error = "cannot write the report to " + path;
        return false;
    }
    out << HtmlReport(input);
    // The stream buffers, so an error such as a full disk may show only once the data is pushed
    // out; the check below has to come after this.
    out.flush();
    if (!out) {
        *error = "cannot write the report to " + path;
        return false;
    }
    return true;
}

}  // namespace evidence
