/*
 * Turns the fleet database into one HTML page, sent piece by piece to a text sink. The sections
 * run in a fixed order, and each puts its SQL through Rows, which makes a short-lived Query and
 * hands every result row to a lambda. Some lambdas emit table cells at once; others gather values
 * first, because the drawing or the column headings need the whole set. Text from the database is
 * HTML-escaped on its way out, by Cell or directly. A failed query leaves its message in the
 * shared error string, and the sections after it are skipped.
 */
#include "fleet_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "evidence/html_text.h"

namespace fleet {
namespace {

using evidence::FormatNumber;
using evidence::HtmlEscape;

const char kStyle[] = R"css(
body { font-family: sans-serif; margin: 24px; color: #222; max-width: 1200px; }
h1 { font-size: 22px; } h2 { font-size: 18px; margin-top: 28px; }
table { border-collapse: collapse; margin: 8px 0; font-size: 13px; }
th, td { border: 1px solid #ccc; padding: 3px 8px; text-align: left; vertical-align: top; }
th { background: #f0f0f0; } td.n { text-align: right; font-variant-numeric: tabular-nums; }
.counts td { font-size: 15px; }
.flag { color: #b3261e; font-weight: bold; }
figure { display: inline-block; margin: 6px 12px 6px 0; }
figcaption { font-size: 13px; }
code { font-size: 12px; background: #f6f6f6; padding: 1px 3px; }
.note { color: #555; font-size: 13px; }
)css";

// A query's rows, one callback per row.
class Query {
  public:
    // A statement that does not prepare, for instance because a table or column is absent, is
    // recorded in *error together with its SQL. The object is still constructed; the failure
    // reaches the caller when Each returns false.
    Query(sqlite3* db, const char* sql, std::string* error) : error_(error) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
            *error_ = std::string(sqlite3_errmsg(db)) + " in: " + sql;
            st_ = nullptr;
        }
        db_ = db;
    }
    // Finalizing a null statement does nothing in SQLite, so a failed prepare needs no special
    // case here.
    ~Query() { sqlite3_finalize(st_); }
    bool Each(const std::function<void(sqlite3_stmt*)>& row) {
        // The constructor has already written the message, so it must not be overwritten here.
        if (st_ == nullptr) return false;
        int rc;
        while ((rc = sqlite3_step(st_)) == SQLITE_ROW) row(st_);
        // The loop ends on anything that is not a row, and only SQLITE_DONE means the result was
        // complete. Rows delivered before an error have already gone through the callback, so a
        // false return may follow partial output.
        if (rc != SQLITE_DONE) {
            *error_ = sqlite3_errmsg(db_);
            return false;
        }
        return true;
    }

  private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
    std::string* error_;
};

// SQL NULL becomes an empty string. The text is fetched before its byte count because fetching may
// convert the column, and the explicit length keeps any zero bytes inside the value.
std::string Text(sqlite3_stmt* st, int col) {
    const unsigned char* t = sqlite3_column_text(st, col);
    return t == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(t),
                                      static_cast<size_t>(sqlite3_column_bytes(st, col)));
}
// SQLite reads NULL as 0 here. The sections rely on that: sum() over no rows gives NULL, and the
// page should show 0.
long long Int(sqlite3_stmt* st, int col) {
    return sqlite3_column_int64(st, col);
}
bool IsNull(sqlite3_stmt* st, int col) {
    return sqlite3_column_type(st, col) == SQLITE_NULL;
}

// The text form escapes its input, so callers pass raw text and never markup. The integer overload
// below needs no escaping.
std::string Cell(const std::string& text, bool number = false) {
    return std::string(number ? "<td class=\"n\">" : "<td>") + HtmlEscape(text) + "</td>";
}
std::string Cell(long long n) {
    return "<td class=\"n\">" + std::to_string(n) + "</td>";
}
// A share of nothing prints as "-", which also avoids the division by zero. For 3 of 12 the value
// handed to the formatter is 25.
std::string Percent(long long part, long long whole) {
    if (whole <= 0) return "-";
    return FormatNumber(100.0 * static_cast<double>(part) / static_cast<double>(whole), 3) + "%";
}

// A command line word for a POSIX shell: single quotes, with the quote itself closed and
// reopened around an escaped one.
std::string ShellWord(const std::string& s) {
    // Inside single quotes a POSIX shell treats no character as special except the closing quote.
    // So it's becomes 'it'\''s', and an empty string becomes '', still one word.
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The histogram of one position's deviations: bins of `width` percent over [-span, span], the
// values beyond gathered in the outermost bins, the verdict's threshold drawn both sides.
std::string Histogram(const std::string& position, const std::vector<double>& values,
                      double threshold) {
    const double span = 30, width = 2.5;
    // 60 / 2.5 gives 24 bins; bin b starts at -30 + 2.5 * b.
    const int bins = static_cast<int>(2 * span / width);
    std::vector<int> count(static_cast<size_t>(bins), 0);
    for (double v : values) {
        // 16.2 gives 46.2 / 2.5 = 18.48, so bin 18, which covers 15 to 17.5. A bin holds its lower
        // edge and not its upper one.
        int b = static_cast<int>(std::floor((v + span) / width));
        // Clamping keeps the index inside the vector and does the gathering at the ends: -42 gives
        // -5 and lands in bin 0, while exactly 30 gives 24 and lands in bin 23.
        b = std::max(0, std::min(bins - 1, b));
        count[static_cast<size_t>(b)]++;
    }
    // At least 1, so that the bar heights below never divide by zero when there are no values.
    int most = std::max(1, *std::max_element(count.begin(), count.end()));
    // The margins leave a plot of 364 by 124 units; the bottom one holds the tick labels and the
    // axis caption.
    const int w = 420, h = 170, left = 44, right = 12, top = 14, bottom = 32;
    const double plot_w = w - left - right, plot_h = h - top - bottom;
    // Maps a percentage to a horizontal position: -30 falls on the left edge at 44, 0 at 226 and
    // 15 at 317.
    auto x_of = [&](double pct) { return left + (pct + span) / (2 * span) * plot_w; };
    std::string svg = "<svg class=\"histogram\" data-position=\"" + HtmlEscape(position) +
                      "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
                      "\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) +
                      "\" role=\"img\" aria-label=\"" +
                      HtmlEscape("deviation from calibration, " + position) + "\">";
    svg += "<rect x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
           FormatNumber(plot_w) + "\" height=\"" + FormatNumber(plot_h) +
           "\" fill=\"#fafafa\" stroke=\"#999\"/>";
    for (int b = 0; b < bins; ++b) {
        int n = count[static_cast<size_t>(b)];
        if (n == 0) continue;
        double lo = -span + b * width;
        // The fullest bin takes the whole plot height and the others scale to it: 5 values against
        // a maximum of 10 give a bar of 62 units. SVG's y grows downwards, so the bar starts at
        // top + plot_h - bar_h.
        double bar_h = plot_h * n / most;
        // The colour is chosen per bin, by its midpoint. With a threshold of 15 the bin from 12.5
        // to 15 has midpoint 13.75 and stays blue, while the one from 15 to 17.5 has 16.25 and
        // turns red. With a threshold inside a bin, the whole bar takes the colour of its middle.
        bool beyond = std::fabs(lo + width / 2) > threshold;
        // The half-unit shift and the width reduced by 1 leave a gap between neighbouring bars:
        // about 15.17 units per bin, 14.17 of them drawn.
        svg += "<rect class=\"bin\" data-count=\"" + std::to_string(n) + "\" x=\"" +
               FormatNumber(x_of(lo) + 0.5) + "\" y=\"" + FormatNumber(top + plot_h - bar_h) +
               "\" width=\"" + FormatNumber(plot_w / bins - 1) + "\" height=\"" +
               FormatNumber(bar_h) + "\" fill=\"" + (beyond ? "#b3261e" : "#1f6fb2") +
               "\"><title>" +
               HtmlEscape(FormatNumber(lo) + "% to " + FormatNumber(lo + width) +
                          "%: " + std::to_string(n)) +
               "</title></rect>";
    }
    for (double t : {-threshold, threshold}) {
        // A threshold of 30 or more would fall on the frame or outside it, so it is left undrawn.
        if (std::fabs(t) >= span) continue;
        svg += "<line class=\"threshold\" x1=\"" + FormatNumber(x_of(t)) + "\" x2=\"" +
               FormatNumber(x_of(t)) + "\" y1=\"" + std::to_string(top) + "\" y2=\"" +
               FormatNumber(top + plot_h) +
               "\" stroke=\"#d9822b\" stroke-width=\"2\" stroke-dasharray=\"5 3\"/>";
    }
    // Steps of 10 are exact in a double, so the loop does reach the last label at +30.
    for (double tick = -span; tick <= span; tick += 10) {
        svg += "<text x=\"" + FormatNumber(x_of(tick)) + "\" y=\"" + std::to_string(h - 16) +
               "\" font-size=\"11\" text-anchor=\"middle\">" + FormatNumber(tick) + "%</text>";
    }
    // The count of the fullest bin stands at the top of the plot as its vertical scale. Each
    // histogram has its own, so bar heights cannot be compared between positions.
    svg += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top + 10) +
           "\" font-size=\"11\" dx=\"4\">" + std::to_string(most) + "</text>";
    svg += "<text x=\"" + FormatNumber(left + plot_w / 2) + "\" y=\"" + std::to_string(h - 2) +
           "\" font-size=\"11\" text-anchor=\"middle\">deviation from calibration (outermost bars: "
           "beyond " +
           FormatNumber(span) + "%)</text>";
    svg += "</svg>";
    return svg;
}

// Holds the page's context for one run. The database, sink and error string are borrowed, and the
// options are kept by reference, so all of them must outlive the object.
class Page {
  public:
    Page(sqlite3* db, const ReportOptions& o, evidence::TextSink* sink, std::string* error)
        : db_(db), o_(o), out_(sink), error_(error) {}

    bool Write() {
        Put("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
            HtmlEscape("Fleet report: " + o_.title) + "</title><style>" + kStyle +
            "</style></head><body>\n<h1>" + HtmlEscape("Fleet report: " + o_.title) + "</h1>\n");
        // The && chain sets the order on the page and stops at the first section that fails. The
        // closing tags are still written afterwards, so the return value, not the end of the page,
        // tells whether the report is complete.
        bool ok = Counts() && ByPosition() && ByBuild() && Histograms() && Drift() && Worst() &&
                  Faults() && Failed();
        Put("</body></html>\n");
        return ok;
    }

  private:
    void Put(const std::string& s) { out_->Put(s); }
    // The statement lives only for this call and is finalized before the section goes on. The
    // callback must copy what it needs from the row, as Text does.
    bool Rows(const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
        Query q(db_, sql, error_);
        return q.Each(row);
    }

    bool Counts() {
        long long devices = 0, files = 0, ok = 0, quiet = 0, failed = 0, starts = 0, speakers = 0,
                  flagged = 0;
        // Aggregates without GROUP BY return one row even from an empty table, so each lambda runs
        // once. A comparison such as status = 'ok' is 1 or 0 in SQLite, so its sum counts the
        // matching rows.
        bool good =
                Rows("SELECT count(*) FROM devices",
                     [&](sqlite3_stmt* s) { devices = Int(s, 0); }) &&
                Rows("SELECT count(*), sum(status = 'ok'), sum(status = 'no-module-lines'), "
                     "sum(status = 'failed') FROM files",
                     [&](sqlite3_stmt* s) {
                         files = Int(s, 0);
                         ok = Int(s, 1);
                         quiet = Int(s, 2);
                         failed = Int(s, 3);
                     }) &&
                Rows("SELECT count(*) FROM starts", [&](sqlite3_stmt* s) { starts = Int(s, 0); }) &&
                Rows("SELECT count(*), sum(verdict = 'flag') FROM speakers", [&](sqlite3_stmt* s) {
                    speakers = Int(s, 0);
                    flagged = Int(s, 1);
                });
        // Nothing has been written yet, so a failed count leaves no half-built section behind.
        if (!good) return false;
        Put("<section id=\"counts\"><table class=\"counts\"><tr><th>devices</th><th>files</th>"
            "<th>with the module's lines</th><th>without</th><th>could not be read</th>"
            "<th>module starts</th><th>speaker verdicts</th><th>flagged</th></tr><tr>" +
            Cell(devices) + Cell(files) + Cell(ok) + Cell(quiet) + Cell(failed) + Cell(starts) +
            Cell(speakers) + Cell(flagged) + "</tr></table>");
        Put("<p class=\"note\">A speaker verdict is one speaker in one module start, by the rule "
            "of <code>spkhost logcat</code>: the published impedance against the speaker's "
            "calibrated resistance, flagged beyond " +
            HtmlEscape(FormatNumber(o_.deviation_percent)) +
            "%, and the firmware's fixed codes and a stopped DSP named.</p></section>\n");
        return true;
    }

    bool ByPosition() {
        Put("<h2>Verdicts by amplifier position</h2><table id=\"by-position\"><tr><th>position"
            "</th><th>ok</th><th>flagged</th><th>no measurement</th><th>flagged share</th></tr>");
        // A NULL verdict makes the comparisons NULL, which sum() skips, so it needs its own test
        // to be counted as no measurement. Sorting by amp keeps the amplifiers in numeric order,
        // not in the order of their names.
        bool ok =
                Rows("SELECT amp, position, sum(verdict = 'ok'), sum(verdict = 'flag'), "
                     "sum(verdict = 'unmeasured' OR verdict IS NULL) FROM speakers "
                     "GROUP BY amp, position ORDER BY amp",
                     [&](sqlite3_stmt* s) {
                         // The share is taken over measured verdicts only: 8 ok, 2 flagged and 5
                         // without measurement give 2 of 10, not 2 of 15.
                         long long good = Int(s, 2), flag = Int(s, 3), none = Int(s, 4);
                         Put("<tr>" + Cell(Text(s, 1)) + Cell(good) + Cell(flag) + Cell(none) +
                             Cell(Percent(flag, good + flag), true) + "</tr>");
                     });
        Put("</table>\n");
        return ok;
    }

    bool ByBuild() {
        Put("<h2>Verdicts by build</h2><table id=\"by-build\"><tr><th>build</th><th>first "
            "captured</th><th>devices</th><th>files</th><th>ok</th><th>flagged</th><th>no "
            "measurement</th><th>flagged share</th></tr>");
        // The join repeats a file for every one of its speaker rows, hence the DISTINCT counts for
        // devices and files; files without speaker rows drop out. SQLite sorts NULL first, so the
        // leading IS NULL term moves builds with no capture time to the end.
        bool ok = Rows(
                "SELECT coalesce(f.build, '(unknown)'), min(f.captured), "
                "count(DISTINCT f.device_id), count(DISTINCT f.file_id), sum(sp.verdict = 'ok'), "
                "sum(sp.verdict = 'flag'), sum(sp.verdict = 'unmeasured' OR sp.verdict IS NULL) "
                "FROM files f JOIN speakers sp ON sp.file_id = f.file_id "
                "GROUP BY f.build ORDER BY min(f.captured) IS NULL, min(f.captured), f.build",
                [&](sqlite3_stmt* s) {
                    long long good = Int(s, 4), flag = Int(s, 5);
                    Put("<tr>" + Cell(Text(s, 0)) + Cell(Text(s, 1)) + Cell(Int(s, 2)) +
                        Cell(Int(s, 3)) + Cell(good) + Cell(flag) + Cell(Int(s, 6)) +
                        Cell(Percent(flag, good + flag), true) + "</tr>");
                });
        Put("</table>\n");
        return ok;
    }

    bool Histograms() {
        // Keyed by amp, so the figures come out in amplifier order although the query asks for
        // none.
        std::map<long long, std::pair<std::string, std::vector<double>>> by_amp;
        bool ok =
                Rows("SELECT amp, position, deviation_pct FROM speakers "
                     "WHERE deviation_pct IS NOT NULL",
                     [&](sqlite3_stmt* s) {
                         auto& slot = by_amp[Int(s, 0)];
                         slot.first = Text(s, 1);
                         slot.second.push_back(sqlite3_column_double(s, 2));
                     });
        if (!ok) return false;
        Put("<h2>Deviation of the impedance from calibration, per position</h2>"
            "<section id=\"histograms\">");
        if (by_amp.empty()) Put("<p>No speaker has a measured impedance and a calibration.</p>");
        for (const auto& [amp, slot] : by_amp) {
            const std::vector<double>& v = slot.second;
            // Counts single values on both sides of zero, and strictly: at a threshold of 15, -16
            // counts and 15 does not. The bar colours work per bin, so this caption holds the
            // exact number.
            long long beyond = std::count_if(v.begin(), v.end(), [&](double d) {
                return std::fabs(d) > o_.deviation_percent;
            });
            Put("<figure class=\"position-histogram\" data-amp=\"" + std::to_string(amp) + "\">" +
                Histogram(slot.first, v, o_.deviation_percent) + "<figcaption>" +
                HtmlEscape(slot.first + ": " + std::to_string(v.size()) + " verdicts, " +
                           std::to_string(beyond) + " beyond " +
                           FormatNumber(o_.deviation_percent) + "%") +
                "</figcaption></figure>");
        }
        Put("</section>\n");
        return true;
    }

    bool Drift() {
        // Per build (in the order the builds were first captured) and position: the mean and
        // the largest deviation, so that a speaker drifting build by build shows as a column
        // that grows.
        std::vector<std::string> builds;
        // Cells are formatted as they are read and looked up by build and amp later, since the
        // columns are known only once every row has been seen.
        std::map<std::pair<std::string, long long>, std::string> cell;
        std::map<long long, std::string> positions;
        bool ok =
                Rows("SELECT coalesce(f.build, '(unknown)') AS b, sp.amp, sp.position, "
                     "avg(sp.deviation_pct), max(sp.deviation_pct), count(*), min(f.captured) "
                     "FROM speakers sp JOIN files f ON f.file_id = sp.file_id "
                     "WHERE sp.deviation_pct IS NOT NULL GROUP BY b, sp.amp "
                     "ORDER BY min(f.captured) IS NULL, min(f.captured), b",
                     [&](sqlite3_stmt* s) {
                         std::string b = Text(s, 0);
                         // Rows arrive per build and position, sorted by earliest capture, so a
                         // build takes its place from its earliest row and later rows must not add
                         // it again. A sorted container would lose that order.
                         if (std::find(builds.begin(), builds.end(), b) == builds.end()) {
                             builds.push_back(b);
                         }
                         positions[Int(s, 1)] = Text(s, 2);
                         cell[{b, Int(s, 1)}] = FormatNumber(sqlite3_column_double(s, 3), 3) +
                                                "% (max " +
                                                FormatNumber(sqlite3_column_double(s, 4), 3) +
                                                "%, " + std::to_string(Int(s, 5)) + ")";
                     });
        if (!ok) return false;
        Put("<h2>Drift of the deviation across builds</h2><p class=\"note\">Mean deviation per "
            "build and position (largest, verdicts), builds in the order they were first "
            "captured.</p><table id=\"drift\"><tr><th>build</th>");
        for (const auto& [amp, name] : positions) Put("<th>" + HtmlEscape(name) + "</th>");
        Put("</tr>");
        for (const std::string& b : builds) {
            Put("<tr>" + Cell(b));
            // Walks the same map as the heading row, so the columns line up. A build with no
            // measured deviation at a position gets "-".
            for (const auto& [amp, name] : positions) {
                auto it = cell.find({b, amp});
                Put(Cell(it == cell.end() ? "-" : it->second, true));
            }
            Put("</tr>");
        }
        Put("</table>\n");
        return true;
    }

    bool Worst() {
        Put("<h2>Devices that fail most</h2><table id=\"worst-devices\"><tr><th>device</th>"
            "<th>model</th><th>files</th><th>starts</th><th>flagged verdicts</th><th>faults</th>"
            "<th>last build</th><th>open its latest flagged report</th></tr>");
        // Speakers and faults are summed per device before they are joined. Joined directly, 3
        // flagged rows and 2 fault rows of one file would pair up into 6 and inflate both totals.
        // The left joins with coalesce keep devices that have just one of the two. The report to
        // open is the flagged file with the highest id, or failing that the faulty one; the device
        // key breaks ties so the order is repeatable.
        std::string sql =
                "WITH per AS (SELECT f.device_id, count(DISTINCT f.file_id) AS files, "
                "sum(f.starts) AS starts FROM files f GROUP BY f.device_id), "
                "flags AS (SELECT f.device_id, count(*) AS flagged, max(f.file_id) AS last_flag "
                "FROM speakers sp JOIN files f ON f.file_id = sp.file_id "
                "WHERE sp.verdict = 'flag' GROUP BY f.device_id), "
                "fault_sum AS (SELECT f.device_id, sum(fa.count) AS faults, max(f.file_id) AS "
                "last_fault FROM faults fa JOIN files f ON f.file_id = fa.file_id "
                "GROUP BY f.device_id) "
                "SELECT d.device_key, d.model, per.files, per.starts, "
                "coalesce(flags.flagged, 0), coalesce(fault_sum.faults, 0), "
                "(SELECT build FROM files WHERE device_id = d.device_id "
                " ORDER BY captured DESC, file_id DESC LIMIT 1), "
                "(SELECT path FROM files WHERE file_id = coalesce(flags.last_flag, "
                " fault_sum.last_fault)) "
                "FROM devices d JOIN per ON per.device_id = d.device_id "
                "LEFT JOIN flags ON flags.device_id = d.device_id "
                "LEFT JOIN fault_sum ON fault_sum.device_id = d.device_id "
                "WHERE coalesce(flags.flagged, 0) + coalesce(fault_sum.faults, 0) > 0 "
                "ORDER BY coalesce(flags.flagged, 0) DESC, coalesce(fault_sum.faults, 0) DESC, "
                "d.device_key LIMIT " +
                std::to_string(o_.worst);
        int shown = 0;
        bool ok = Rows(sql.c_str(), [&](sqlite3_stmt* s) {
            ++shown;
            std::string key = Text(s, 0), path = Text(s, 7);
            std::string name = key;
            // The key can be a file path, so every byte outside a small plain set becomes an
            // underscore and the report name holds no directory: /logs/a b.txt turns into
            // _logs_a_b.txt. The key shown in the table stays as it was.
            for (char& c : name) {
                bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
                if (!plain) c = '_';
            }
            // Quoted for the shell here and escaped for HTML when written. The order matters: the
            // browser undoes the HTML layer, so what a reader copies is the shell's form.
            std::string command = path.empty() ? "-"
                                               : "spkhost logcat " + ShellWord(path) +
                                                         " --report " + ShellWord(name + ".html");
            Put("<tr class=\"device\">" + Cell(key) + Cell(Text(s, 1)) + Cell(Int(s, 2)) +
                Cell(Int(s, 3)) + "<td class=\"n flag\">" + std::to_string(Int(s, 4)) + "</td>" +
                Cell(Int(s, 5)) + Cell(Text(s, 6)) + "<td><code>" + HtmlEscape(command) +
                "</code></td></tr>");
        });
        Put("</table>");
        // Said only when the query succeeded, since a failed one also shows no rows and proves
        // nothing about the devices.
        if (ok && shown == 0) Put("<p>No device has a flagged verdict or a fault.</p>");
        Put("\n");
        return ok;
    }

    bool Faults() {
        Put("<h2>Faults by class</h2><table id=\"faults\"><tr><th>class</th><th>devices</th>"
            "<th>files</th><th>starts</th><th>lines</th><th>most frequent detail</th></tr>");
        // A start is identified by file and start number together, as the number alone may repeat
        // in another file. The colon keeps pairs apart: file 1 start 23 and file 12 start 3 would
        // both read 123 without it. The subquery sums the counts per detail text and takes the
        // largest, the alphabetically first on a tie.
        bool ok =
                Rows("SELECT fa.class, count(DISTINCT f.device_id), count(DISTINCT fa.file_id), "
                     "count(DISTINCT fa.file_id || ':' || fa.start), sum(fa.count), "
                     "(SELECT detail FROM faults g WHERE g.class = fa.class GROUP BY detail "
                     " ORDER BY sum(count) DESC, detail LIMIT 1) "
                     "FROM faults fa JOIN files f ON f.file_id = fa.file_id "
                     "GROUP BY fa.class ORDER BY count(DISTINCT f.device_id) DESC, fa.class",
                     [&](sqlite3_stmt* s) {
                         Put("<tr class=\"fault\">" + Cell(Text(s, 0)) + Cell(Int(s, 1)) +
                             Cell(Int(s, 2)) + Cell(Int(s, 3)) + Cell(Int(s, 4)) +
                             Cell(IsNull(s, 5) ? std::string() : Text(s, 5)) + "</tr>");
                     });
        Put("</table>\n");
        return ok;
    }

    bool Failed() {
        long long total = 0;
        // Counted separately because the list below is capped at 100 rows. With no failed files
        // the whole section is left out, heading included.
        if (!Rows("SELECT count(*) FROM files WHERE status = 'failed'",
                  [&](sqlite3_stmt* s) { total = Int(s, 0); })) {
            return false;
        }
        if (total == 0) return true;
        Put("<h2>Files that could not be read</h2><table id=\"failed-files\"><tr><th>file</th>"
            "<th>reason</th></tr>");
        bool ok =
                Rows("SELECT path, error FROM files WHERE status = 'failed' "
                     "ORDER BY path LIMIT 100",
                     [&](sqlite3_stmt* s) {
                         Put("<tr>" + Cell(Text(s, 0)) + Cell(Text(s, 1)) + "</tr>");
                     });
        Put("</table>");
        // With 250 failures the table lists 100 and this line says 150 more, giving the query that
        // lists them all.
        if (total > 100) {
            Put("<p>and " + std::to_string(total - 100) +
                " more: <code>SELECT path, error FROM files WHERE status = 'failed'</code></p>");
        }
        Put("\n");
        return ok;
    }

    sqlite3* db_;
    const ReportOptions& o_;
    evidence::TextSink* out_;
    std::string* error_;
};

}  // namespace

// Output reaches the sink as the queries run, so on false the sink already holds part of the page.
// The result speaks for the queries alone; a problem in the sink is not reported here.
bool WriteFleetReport(sqlite3* db, const ReportOptions& options, evidence::TextSink* sink,
                      std::string* error) {
    Page page(db, options, sink, error);
    return page.Write();
}

}  // namespace fleet
