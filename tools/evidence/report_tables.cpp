// The report's tables: bring-up attempts, calibration records, health passes, events, services
// and errors of one module start.
#include <cstdio>

#include "html_text.h"
#include "report_parts.h"

namespace evidence {
namespace {

// Lower-case digits without padding: 31 becomes 0x1f and 0 becomes 0x0.
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", v);
    return text;
}

// A time on the source's clock without a stamp of its own: a tenth of a millisecond is enough
// to order the run's steps.
std::string Millis(double t_ms) {
    char text[48];
    std::snprintf(text, sizeof(text), "%.1f ms", t_ms);
    return text;
}

// Takes an int, so counts and ids can stand next to strings in a row's list of cells.
std::string Int(int v) {
    return std::to_string(v);
}

// A value the log did not show becomes "-", which keeps it apart from a real 0. Floating-point
// values go through FormatNumber, while integers are printed in full.
template <typename T>
std::string Opt(const std::optional<T>& v) {
    if (!v) return "-";
    if constexpr (std::is_floating_point_v<T>) {
        return FormatNumber(*v);
    } else {
        return std::to_string(*v);
    }
}

// kInvalid leaves the switch and shares the last return with any value outside the enumeration, so
// an unexpected verdict reads as invalid and not as applied.
const char* VerdictName(CalVerdict v) {
    switch (v) {
        case CalVerdict::kApplied:
            return "applied";
        case CalVerdict::kDefault:
            return "default (record ignored)";
        case CalVerdict::kInvalid:
            break;
    }
    return "invalid";
}

// Collects rows of cells (already escaped HTML) and writes a table under its heading, with at
// most kMaxTableRows rows.
class Table {
  public:
    // The heading and column titles are written into the page as they are, which is why a column
    // title may hold tags such as <br><small>.
    Table(std::string css, std::string heading, std::vector<std::string> columns)
        : css_(std::move(css)), heading_(std::move(heading)), columns_(std::move(columns)) {}

    // A row past the limit is counted but its cells are dropped, so a long log costs no more
    // memory here than kMaxTableRows rows. With 1000 events, 400 are kept and total_ reaches 1000.
    void Row(std::vector<std::string> cells, const std::string& row_class = "") {
        total_++;
        if (rows_.size() < kMaxTableRows) rows_.push_back({std::move(cells), row_class});
    }

    std::string Html() const {
        // Without a single row the heading goes too, so an empty section leaves no trace in the
        // page.
        if (total_ == 0) return "";
        std::string out = "<h3>" + heading_ + "</h3><table class=\"" + css_ + "\"><thead><tr>";
        for (const std::string& c : columns_) out += "<th>" + c + "</th>";
        out += "</tr></thead><tbody>";
        for (const auto& row : rows_) {
            out += row.second.empty() ? "<tr>" : "<tr class=\"" + row.second + "\">";
            // Nothing is escaped at this point: cells hold markup such as <br> and &rarr;, so text
            // from the log has to pass HtmlEscape before it reaches Row().
            for (const std::string& cell : row.first) out += "<td>" + cell + "</td>";
            out += "</tr>";
        }
        out += "</tbody></table>";
        // The difference is what Row() dropped: 1000 counted and 400 kept gives 600.
        if (total_ > rows_.size()) {
            out += "<p class=\"more\">" + std::to_string(total_ - rows_.size()) +
                   " more rows are left out of this table.</p>";
        }
        return out;
    }

  private:
    std::string css_;
    std::string heading_;
    std::vector<std::string> columns_;
    std::vector<std::pair<std::vector<std::string>, std::string>> rows_;
    size_t total_ = 0;
};

std::string SourceLine(const Run& run, size_t record) {
    if (record >= run.records.size() || run.records[record].source_line == 0) return "";
    return " <span class=\"line\">(line " + std::to_string(run.records[record].source_line) +
           ")</span>";
}

}  // namespace

// An index beyond the records is allowed and falls back to t_ms, so callers may pass an item that
// has no record. The stamp is text from the source and is escaped here; the result can go into a
// cell directly.
std::string ReportTime(const Run& run, size_t record, double t_ms) {
    if (record < run.records.size() && !run.records[record].stamp.empty()) {
        return HtmlEscape(run.records[record].stamp.view());
    }
    return Millis(t_ms);
}

std::string AttemptsTable(const Run& run, const ModuleStart& start) {
    Table table("attempts", "Bring-up attempts",
                {"#", "time", "firmware load", "missing controls", "calibration check", "check ret",
                 "result"});
    // Attempts are numbered from 1 by their order in the start, as the attempt itself carries no
    // number into the table.
    int n = 0;
    for (const Attempt& a : start.bring_up.attempts) {
        std::string missing;
        for (const std::string& name : a.missing_controls) {
            // The separator is put in front of every name but the first, so the cell has no
            // trailing break and stays empty when no control is missing.
            missing += (missing.empty() ? "" : "<br>") + HtmlEscape(name);
        }
        std::string checks;
        for (const SpeakerCheck& c : a.checks) {
            checks += (checks.empty() ? "" : "<br>") + HtmlEscape(c.position) + ": " +
                      VerdictName(c.verdict) + " (" + std::to_string(c.status) + ")";
        }
        // A return value the log lacks does not count as a failure; one that is present and
        // nonzero in either place marks the row. The firmware load's value is shown in its cell
        // but has no say in the colour.
        bool failed = (a.result && *a.result != 0) || (a.check_ret && *a.check_ret != 0);
        table.Row({Int(++n), ReportTime(run, a.first_record, a.t_ms),
                   a.firmware_ret ? "ret " + std::to_string(*a.firmware_ret) : "-",
                   missing.empty() ? "-" : missing, checks.empty() ? "-" : checks, Opt(a.check_ret),
                   Opt(a.result)},
                  failed ? "bad" : "");
    }
    return table.Html();
}

std::string RecordsTable(const Run& run, const ModuleStart& start) {
    Table table("records", "Calibration records",
                {"speaker", "position", "CAL_R", "ohm", "CAL_STATUS", "CAL_CHECKSUM", "CAL_AMBIENT",
                 "firmware verdict"});
    (void)run;
    for (const CalibrationRecord& r : start.bring_up.records) {
        // A record may have no check in the log. It then reads "not checked" and the row stays
        // unmarked, since nothing shows that the firmware refused it.
        const SpeakerCheck* check = start.bring_up.LastCheck(r.amp);
        std::string verdict = check == nullptr ? "not checked"
                                               : std::string(VerdictName(check->verdict)) +
                                                         " (CAL_SET_STATUS " +
                                                         std::to_string(check->status) + ")";
        char ohms[48];
        // CalibratedOhms supplies the fallback for a zero CAL_R word, the same one the speaker
        // plot uses. Six decimals are fixed here, unlike the shorter numbers of the other tables.
        std::snprintf(ohms, sizeof(ohms), "%.6f", CalibratedOhms(start, r.amp));
        table.Row({Int(r.amp), HtmlEscape(r.position), Hex(r.cal_r), ohms, Hex(r.cal_status),
                   Hex(r.cal_checksum), Hex(r.cal_ambient), verdict},
                  check != nullptr && check->verdict != CalVerdict::kApplied ? "bad" : "");
    }
    return table.Html();
}

std::string PassesTable(const Run& run, const ModuleStart& start) {
    // The number of speakers fixes the columns for the whole table. Each row below has to add
    // exactly that many cells between the time and the notes, or its notes would slide under a
    // speaker.
    int speakers = start.SpeakerCount();
    std::vector<std::string> columns = {"pass", "time"};
    for (int amp = 0; amp < speakers; amp++) {
        columns.push_back("speaker " + std::to_string(amp) +
                          "<br><small>ohm / C / mm / heartbeat</small>");
    }
    columns.push_back("notes");
    Table table("passes", "Health passes", columns);
    for (const HealthPass& p : start.passes) {
        // Such a pass is known to have run but has no readings. Its time comes from t_begin alone,
        // and each speaker gets "?" to set it apart from "-", a speaker the pass does not mention.
        if (p.unknown) {
            std::vector<std::string> row = {Int(p.number), Millis(p.t_begin)};
            for (int amp = 0; amp < speakers; amp++) row.push_back("?");
            row.push_back("values unknown: the log lost its lines to chatty");
            table.Row(row, "");
            continue;
        }
        std::vector<std::string> row = {Int(p.number), ReportTime(run, p.first_record, p.t_begin)};
        bool stopped = false;
        for (int amp = 0; amp < speakers; amp++) {
            const SpeakerHealth* s = p.Find(amp);
            if (s == nullptr) {
                row.push_back("-");
            } else if (s->disabled) {
                row.push_back("disabled");
            } else {
                // Once one speaker shows a heartbeat of 0 the flag stays set for the row. A
                // heartbeat missing from the log is not taken for a stopped one.
                stopped = stopped || (s->heartbeat && *s->heartbeat == 0);
                row.push_back(Opt(s->ImpedanceOhm()) + " / " + Opt(s->temperature_c) + " / " +
                              Opt(s->excursion_mm) + " / " + Opt(s->heartbeat));
            }
        }
        std::string notes;
        if (p.idle_polls > 0) {
            // The count is a lower bound when the log lost some of the polls, so 12 may read "at
            // least 12 logger polls".
            notes += std::string(p.idle_polls_at_least ? "at least " : "") +
                     std::to_string(p.idle_polls) + " logger polls";
        }
        // The break depends on whether notes already holds the poll count or an earlier error, so
        // either may come first.
        for (const std::string& e : p.read_errors) {
            notes += (notes.empty() ? "" : "<br>") + HtmlEscape(e);
        }
        row.push_back(notes.empty() ? "-" : notes);
        table.Row(row, stopped || !p.read_errors.empty() ? "bad" : "");
    }
    return table.Html();
}

std::string EventsTable(const Run& run, const ModuleStart& start) {
    Table table("events", "Events",
                {"time", "thread", "kind", "id", "value", "ret", "state", "text"});
    for (const Event& e : start.events) {
        std::string state = "-";
        // One known side is enough to show the change: a known state 1 after an unknown one reads
        // "- &rarr; 1" in the cell.
        if (e.state_before || e.state_after)
            state = Opt(e.state_before) + " &rarr; " + Opt(e.state_after);
        table.Row({ReportTime(run, e.record, e.t_ms), Int(e.tid), HtmlEscape(e.kind), Int(e.id),
                   Int(e.value), Opt(e.ret), state, e.text.empty() ? "-" : HtmlEscape(e.text)},
                  e.ret && *e.ret != 0 ? "bad" : "");
    }
    return table.Html();
}

std::string ServicesTable(const Run& run, const ModuleStart& start) {
    const Services& s = start.services;
    Table table("services", "Services", {"time", "service", "what"});
    for (const AcousticShockEpisode& e : s.episodes) {
        // The length is asked for only when the clock ran forward, because a difference across a
        // clock that went back says nothing. An episode still open at the log's end says so after
        // its length.
        std::string what =
                (e.ClockWentBack() ? std::string("episode of unknown length (the "
                                                 "log's clock went back)")
                                   : "episode of " + FormatNumber(e.DurationMs()) + " ms") +
                (e.ended ? "" : " (not ended in the log)") + ", " +
                std::to_string(e.close_readings) + " close and " + std::to_string(e.far_readings) +
                " far readings";
        table.Row({Millis(e.t_begin), "acoustic shock", what});
    }
    for (const CurrentLimitRead& c : s.current_limits) {
        // No value means the read failed, and the row is marked; a limit of 0 A would still be
        // shown as a value.
        table.Row({ReportTime(run, c.record, c.t_ms), "current limit",
                   c.amps ? FormatNumber(*c.amps) + " A" : "read failed"},
                  c.amps ? "" : "bad");
    }
    for (const PowerRead& p : s.power_reads) {
        // The raw word is shown in every case, and the watts follow only when a conversion exists.
        table.Row({ReportTime(run, p.record, p.t_ms), "speaker power",
                   HtmlEscape(p.control) + ": raw " + Hex(p.raw) +
                           (p.watts ? " &rarr; " + FormatNumber(*p.watts) + " W" : "")});
    }
    // Failures are plain texts without a time or record, hence the "-" in the time column.
    for (const std::string& f : s.failures) table.Row({"-", "failure", HtmlEscape(f)}, "bad");
    return table.Html();
}

std::string ErrorsTable(const Run& run, const ModuleStart& start) {
    Table table("errors", "Errors", {"kind", "priority", "count", "first line"});
    for (const ErrorGroup& g : start.errors) {
        // For an index outside the records ReportTime would fall back to the 0 passed here and
        // print "0.0 ms", a time that never was. The next line clears it, and the message then
        // stands alone.
        std::string first = ReportTime(run, g.first_record, 0);
        if (g.first_record >= run.records.size()) first.clear();
        first += (first.empty() ? "" : " ") + std::string("<code>") + HtmlEscape(g.first_message) +
                 "</code>" + SourceLine(run, g.first_record);
        // The priority is a single character from the log, made a string so that it can be escaped
        // like the other text.
        table.Row({"<code>" + HtmlEscape(g.kind) + "</code>", HtmlEscape(std::string(1, g.prio)),
                   (g.at_least ? "at least " : "") + Int(g.count), first});
    }
    return table.Html();
}

}  // namespace evidence
