// The report page from a hand-filled run: one plot per speaker, the verdict lines, the tables and
// their counts, the escaping of every text from the log, and nothing fetched from elsewhere.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "evidence/html_report.h"
#include "evidence/report_parts.h"
#include "report_fixture.h"
#include "support/test_util.h"

namespace {

// The search resumes after the whole match, so overlapping matches count once. The needle must not
// be empty: the position would then never move on and the loop would not end.
int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        n++;
    }
    return n;
}

// The text of the section of start n (1-based).
std::string Section(const std::string& page, int n) {
    // The cut stops at the first closing tag, so it relies on sections not being nested. A missing
    // section gives an empty string, which also satisfies a check for a count of 0; pair such
    // checks with one that needs text to be there.
    size_t begin = page.find("<section class=\"start\" id=\"start-" + std::to_string(n) + "\">");
    if (begin == std::string::npos) return "";
    size_t end = page.find("</section>", begin);
    return page.substr(begin, end - begin);
}

// The rows of the first table of a class within text.
int TableRows(const std::string& text, const std::string& css) {
    // The class must be the table's whole class attribute. A missing table gives -1, so it can't
    // be mistaken for a table with no rows. Header rows stay out because the count runs over tbody
    // alone, and "<tr" without its closing bracket also matches rows that carry a class.
    size_t begin = text.find("<table class=\"" + css + "\">");
    if (begin == std::string::npos) return -1;
    size_t body = text.find("<tbody>", begin);
    size_t end = text.find("</tbody>", body);
    return Count(text.substr(body, end - body), "<tr");
}

// Counts come from the fixture: two speakers with three panels each give 6 panels, but only 2
// reference lines, since temperature and excursion have no calibration to compare with.
TEST(ReportPage, OnePlotPerSpeakerOfEachStart) {
    evidence::Run run = report_fixture::TwoStarts();
    std::string page = evidence::HtmlReport(report_fixture::Input(run));
    std::string first = Section(page, 1), second = Section(page, 2);
    EXPECT_EQ(Count(first, "<figure class=\"speaker-plot\""), 2);
    EXPECT_NE(first.find("data-amp=\"0\""), std::string::npos);
    EXPECT_NE(first.find("data-amp=\"1\""), std::string::npos);
    EXPECT_EQ(Count(first, "<svg class=\"plot\""), 2);
    // Three panels each; the calibrated resistance is the impedance panel's reference line.
    EXPECT_EQ(Count(first, "<g class=\"panel "), 6);
    EXPECT_EQ(Count(first, "<line class=\"reference\""), 2);
    EXPECT_NE(first.find("calibration 7.199882 ohm"), std::string::npos);
    EXPECT_NE(first.find("calibration 7.400077 ohm"), std::string::npos);
    // Three passes: three points per panel of each speaker.
    EXPECT_EQ(Count(first, "<circle class=\"point\""), 2 * 3 * 3);
    // The tooltip carries the converted value: the model's 888009 for speaker 1 in pass 2.
    EXPECT_NE(first.find("pass 2: 8.88009 ohm"), std::string::npos);
    EXPECT_EQ(Count(second, "<figure class=\"speaker-plot\""), 1);
    EXPECT_EQ(Count(second, "<line class=\"reference\""), 0);  // the log cut the records
}

// The band's width comes from the input's deviation_percent, not from the verdict texts, which
// still say 15% here. Each of the two impedance panels has one band whose label occurs twice,
// hence 2 * 2. At 0 percent no band is drawn.
TEST(ReportPage, ImpedancePanelShowsTheVerdictsBand) {
    evidence::Run run = report_fixture::TwoStarts();
    evidence::ReportInput in = report_fixture::Input(run);
    in.deviation_percent = 10;
    std::string first = Section(evidence::HtmlReport(in), 1);
    EXPECT_EQ(Count(first, "<rect class=\"band\""), 2);
    EXPECT_EQ(Count(first, "within 10% of calibration"), 2 * 2);  // text and tooltip
    in.deviation_percent = 0;
    EXPECT_EQ(Count(Section(evidence::HtmlReport(in), 1), "<rect class=\"band\""), 0);
}

TEST(ReportPage, ReferenceIsWhatTheVerdictComparedWith) {
    // The cut start has no record of its own; its verdict used another start's.
    evidence::Run run = report_fixture::TwoStarts();
    evidence::ReportInput in = report_fixture::Input(run);
    // The fixture's verdicts leave calibrated_ohm at its default, and the page then falls back to
    // the start's own record. Setting it is what gives the cut start a line.
    in.verdicts[1][0].calibrated_ohm = 7.199882;
    std::string second = Section(evidence::HtmlReport(in), 2);
    EXPECT_EQ(Count(second, "<line class=\"reference\""), 1);
    EXPECT_NE(second.find("calibration 7.199882 ohm"), std::string::npos);
    // Where both exist, the verdict's value wins over the start's record.
    in.verdicts[0][1].calibrated_ohm = 7.5;
    std::string first = Section(evidence::HtmlReport(in), 1);
    EXPECT_NE(first.find("calibration 7.500000 ohm"), std::string::npos);
    EXPECT_EQ(Count(first, "calibration 7.400077 ohm"), 1);  // the verdict line's text alone
}

// The class comes from the verdict's flag, while the text is printed as it was given. The summary
// above the lines is derived from the same flags: one of two is set in the first start, none in
// the second.
TEST(ReportPage, VerdictLinesPerStartWithTheirClass) {
    evidence::Run run = report_fixture::TwoStarts();
    std::string page = evidence::HtmlReport(report_fixture::Input(run));
    std::string first = Section(page, 1);
    // The blank after "verdict" requires a second class such as ok or flag, so a line without one
    // would not be counted.
    EXPECT_EQ(Count(first, "<li class=\"verdict "), 2);
    EXPECT_NE(first.find("<li class=\"verdict ok\">verdict for speaker 0: ok: impedance 7.220000"),
              std::string::npos);
    EXPECT_NE(first.find("<li class=\"verdict flag\">verdict for speaker 1: FLAG: impedance "
                         "8.900000 ohm is +20.2% from calibration 7.400077 ohm (beyond 15%); "
                         "heartbeat 0: the DSP stopped</li>"),
              std::string::npos);
    EXPECT_NE(first.find("1 of 2 speakers flagged"), std::string::npos);
    EXPECT_NE(first.find("threshold 15%"), std::string::npos);
    std::string second = Section(page, 2);
    EXPECT_EQ(Count(second, "<li class=\"verdict "), 1);
    EXPECT_NE(second.find("every speaker ok"), std::string::npos);
    // The overview marks the start with a flagged speaker.
    size_t overview = page.find("<table class=\"overview\">");
    ASSERT_NE(overview, std::string::npos);
    // The search starts at the overview table, so an equal row earlier in the page can't satisfy
    // it. Start 2 is looked for as a plain row, without the bad class.
    EXPECT_NE(page.find("<tr class=\"bad\"><td><a href=\"#start-1\">1</a>", overview),
              std::string::npos);
    EXPECT_NE(page.find("<tr><td><a href=\"#start-2\">2</a>", overview), std::string::npos);
}

TEST(ReportPage, NothingMeasuredIsNotOk) {
    evidence::Run run = report_fixture::TwoStarts();
    evidence::ReportInput in = report_fixture::Input(run);
    // The text still begins with "ok:" and the flag is false, so the trailing false is what has to
    // turn the line into an unmeasured one. Without that distinction the start would be summed up
    // as "every speaker ok".
    in.verdicts[1][0] = {0, false, "ok: no health pass has published an impedance", 0, false};
    std::string page = evidence::HtmlReport(in);
    std::string second = Section(page, 2);
    EXPECT_NE(second.find("<li class=\"verdict unmeasured\">verdict for speaker 0: ok: no health "
                          "pass"),
              std::string::npos);
    EXPECT_NE(second.find("(no speaker measured)"), std::string::npos);
    EXPECT_EQ(second.find("every speaker ok"), std::string::npos);
    // One of two unmeasured, nothing flagged.
    in.verdicts[0][1] = {1, false, "ok: no health pass has published an impedance", 0, false};
    EXPECT_NE(Section(evidence::HtmlReport(in), 1).find("(1 of 2 speakers not measured)"),
              std::string::npos);
}

TEST(ReportPage, StartWithoutVerdictsShowsNone) {
    evidence::Run run = report_fixture::TwoStarts();
    evidence::ReportInput in = report_fixture::Input(run);
    // The verdict list is now shorter than the list of starts. The page has to accept that and
    // treat the second start as having no verdicts.
    in.verdicts.resize(1);
    std::string second = Section(evidence::HtmlReport(in), 2);
    // Here the class is matched without the blank after it, so a verdict line of whatever kind
    // would be found.
    EXPECT_EQ(Count(second, "<li class=\"verdict"), 0);
    EXPECT_NE(second.find("no verdict"), std::string::npos);
}

TEST(ReportPage, TablesHoldTheModelsRows) {
    evidence::Run run = report_fixture::TwoStarts();
    std::string first = Section(evidence::HtmlReport(report_fixture::Input(run)), 1);
    // The numbers follow from the fixture: a failed and a good attempt, one calibration record per
    // speaker, three passes, one event, one current limit as the only service row, and two error
    // groups.
    EXPECT_EQ(TableRows(first, "attempts"), 2);
    EXPECT_EQ(TableRows(first, "records"), 2);
    EXPECT_EQ(TableRows(first, "passes"), 3);
    EXPECT_EQ(TableRows(first, "events"), 1);
    EXPECT_EQ(TableRows(first, "services"), 1);
    EXPECT_EQ(TableRows(first, "errors"), 2);
    // The failed attempt, with the log's own time, and the second with the model's milliseconds.
    EXPECT_NE(first.find("<tr class=\"bad\"><td>1</td><td>12-23 12:34:31.072</td><td>ret -22</td>"
                         "<td>DSP1 Protection cd CAL_R</td>"),
              std::string::npos);
    EXPECT_NE(first.find("<tr><td>2</td><td>1100.0 ms</td><td>ret 0</td><td>-</td>"
                         "<td>Left/Top: applied (2)<br>Right/Bottom: default (record ignored) (1)"),
              std::string::npos);
    // A record the firmware ignored is marked.
    EXPECT_NE(first.find("<tr class=\"bad\"><td>1</td><td>Right/Bottom</td><td>0x286e</td>"
                         "<td>7.400077</td>"),
              std::string::npos);
    // The error table: kind, priority, count, first line with its place in the source.
    EXPECT_NE(first.find("<td><code>cs35l41_load_protection_firmware: ret: #</code></td><td>E</td>"
                         "<td>3</td><td>12-23 12:34:31.072 <code>cs35l41_load_protection_firmware: "
                         "ret: -22</code> <span class=\"line\">(line 9)</span></td>"),
              std::string::npos);
    // The pass whose heartbeat stopped is marked.
    EXPECT_NE(first.find("<tr class=\"bad\"><td>3</td>"), std::string::npos);
    // Impedance, temperature, excursion and heartbeat of speaker 1 in the third pass: 890000
    // becomes 8.9, and the temperature is 41 + 2 = 43.
    EXPECT_NE(first.find("8.9 / 43 / 0.25 / 0"), std::string::npos);
    EXPECT_NE(first.find("ret 0, state 1, speaker_number 2, skip_load_firmware 0"),
              std::string::npos);
}

TEST(ReportPage, CutStartSaysWhatTheLogLacks) {
    evidence::Run run = report_fixture::TwoStarts();
    std::string page = evidence::HtmlReport(report_fixture::Input(run));
    std::string first = Section(page, 1), second = Section(page, 2);
    // The first start has both its beginning and the end of its bring-up in the log, so it must
    // carry no note. This guards against notes that are printed for every start.
    EXPECT_EQ(Count(first, "<p class=\"note\">"), 0);
    EXPECT_NE(second.find("The log begins in the middle of this start"), std::string::npos);
    EXPECT_NE(second.find("The log holds no end of bring-up for this start."), std::string::npos);
    EXPECT_NE(second.find("No error or warning line of the module."), std::string::npos);
    EXPECT_NE(second.find("<dt>error lines</dt><dd>none</dd>"), std::string::npos);
    // Lines are summed over the groups' counts, 3 + 1, while kinds are the number of groups.
    EXPECT_NE(first.find("<dt>error lines</dt><dd>4 in 2 kinds</dd>"), std::string::npos);
}

// Each change puts markup into a different part of the model: source name, argument, speaker
// position, service failure and missing control. The fixture itself adds the title, the event text
// and the error lines. A new text field on the page needs a hostile value here too.
TEST(ReportPage, EveryTextFromTheLogIsEscaped) {
    evidence::Run run = report_fixture::TwoStarts();
    run.sources[0].name = "<img src=x onerror=alert(1)>.txt";
    run.starts[0].arguments.push_back("\"><svg onload=x>");
    run.starts[0].bring_up.records[0].position = "<u>Left</u>";
    run.starts[0].services.failures.push_back("set </td> failed");
    // The byte 0xFF can't occur in UTF-8. It must come out as the replacement character, and the
    // markup right after it must still be escaped.
    run.starts[0].bring_up.attempts[0].missing_controls.push_back("CTL\xFF<x>");
    std::string page = evidence::HtmlReport(report_fixture::Input(run));
    // The page draws its own svg elements, so the search is for "<svg onload" and not for the bare
    // tag. The other strings must not occur at all, not even in the page's own markup.
    for (const char* raw : {"<script", "<img", "<svg onload", "<u>", "<b>", "<phone>", "<x>",
                            "</td> failed", "\xFF"}) {
        EXPECT_EQ(page.find(raw), std::string::npos) << raw;
    }
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; co"), std::string::npos);
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;.txt"), std::string::npos);
    EXPECT_NE(page.find("CTL\xEF\xBF\xBD&lt;x&gt;"), std::string::npos);
    EXPECT_NE(page.find("<title>logcat of &lt;phone&gt;</title>"), std::string::npos);
}

TEST(ReportPage, SelfContained) {
    evidence::Run run = report_fixture::TwoStarts();
    std::string page = evidence::HtmlReport(report_fixture::Input(run));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    ASSERT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<style>"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    // The search covers the whole page, including the plots and the style block. Even a namespace
    // address on an svg element would fail it; inline SVG in HTML needs none.
    for (const char* external : {"http:", "https:", "//", "src=", "<link", "@import", "url(",
                                 "<script", "<iframe", "<object", "<embed"}) {
        // "//" would be a protocol-relative address; the page's own text has none.
        EXPECT_EQ(page.find(external), std::string::npos) << external;
    }
    // The closing tags are 7 characters each and the newline is one more, hence 15. A page that
    // was cut short would fail here.
    EXPECT_EQ(page.substr(page.size() - 15), "</body></html>\n");
}

TEST(ReportPage, LongTablesAreCut) {
    evidence::Run run = report_fixture::TwoStarts();
    // The event is copied first because assign() must not be given a reference to an element of
    // the vector it refills.
    evidence::Event e = run.starts[0].events[0];
    run.starts[0].events.assign(evidence::kMaxTableRows + 50, e);
    std::string first = Section(evidence::HtmlReport(report_fixture::Input(run)), 1);
    // The table stops at the limit and the remaining 50 are reported in words, so a reader can
    // tell that the list is incomplete.
    EXPECT_EQ(TableRows(first, "events"), static_cast<int>(evidence::kMaxTableRows));
    EXPECT_NE(first.find("50 more rows are left out of this table."), std::string::npos);
}

TEST(ReportPage, ManyPassesDrawTheLineWithoutMarkers) {
    evidence::Run run = report_fixture::TwoStarts();
    // Copies of the last pass are added until there are 201, enough for the page to leave out the
    // markers. The copies keep pass number 3; only their count matters here.
    std::vector<evidence::HealthPass>& passes = run.starts[0].passes;
    while (passes.size() <= 200) passes.push_back(passes.back());
    std::string first = Section(evidence::HtmlReport(report_fixture::Input(run)), 1);
    EXPECT_EQ(Count(first, "<circle"), 0);
    // One line for each of the three panels of both speakers: the data stay visible without the
    // circles.
    EXPECT_EQ(Count(first, "<polyline class=\"series\""), 2 * 3);
}

TEST(ReportPage, NoStartSaysSo) {
    // A run without starts and a null run must give the same message. The null case matters
    // because run is a plain pointer that a caller may leave unset.
    evidence::Run run;
    evidence::ReportInput in;
    in.run = &run;
    std::string page = evidence::HtmlReport(in);
    EXPECT_NE(page.find("No module start in this run."), std::string::npos);
    EXPECT_EQ(page.find("<section"), std::string::npos);
    in.run = nullptr;
    EXPECT_NE(evidence::HtmlReport(in).find("No module start in this run."), std::string::npos);
}

TEST(ReportPage, WrittenFileIsThePage) {
    spk::TempDir dir;
    // An empty result means there is no directory to write to, so the test stops here.
    ASSERT_FALSE(dir.Create().empty());
    evidence::Run run = report_fixture::TwoStarts();
    evidence::ReportInput in = report_fixture::Input(run);
    std::string error;
    std::string path = dir.path() + "/report.html";
    ASSERT_TRUE(evidence::WriteHtmlReport(in, path, &error)) << error;
    // Binary mode keeps line ends untouched, so the comparison below is byte for byte.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // The page is built a second time for this comparison, so HtmlReport must give the same bytes
    // for the same input. Printing the current time, for example, would break it.
    EXPECT_EQ(text.str(), evidence::HtmlReport(in));
    // The parent directory doesn't exist. The writer has to return false and name the path in the
    // error, not create the directory.
    EXPECT_FALSE(evidence::WriteHtmlReport(in, dir.path() + "/missing/report.html", &error));
    EXPECT_NE(error.find("cannot write the report to " + dir.path() + "/missing/report.html"),
              std::string::npos);
}

}  // namespace
