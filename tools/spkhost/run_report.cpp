/*
 * Renders a reconstructed run as an HTML file: the speakers are judged first, then the page is
 * streamed to path, and a write error calls it "the report".
 */
#include "run_report.h"

#include "evidence/html_report.h"
#include "output_files.h"
#include "run_summary.h"

namespace spkhost {

bool WriteRunReport(const evidence::Run& run, const std::string& title, double deviation_percent,
                    const std::string& path, std::string* error) {
    evidence::ReportInput input;
    input.title = title;
    input.run = &run;
    input.deviation_percent = deviation_percent;
    input.verdicts = RunVerdicts(run, deviation_percent);
    return WriteStreamFile(
            path, [&](evidence::TextSink* sink) { evidence::WriteHtmlReport(input, sink); }, error,
            "the report");
}

}  // namespace spkhost
