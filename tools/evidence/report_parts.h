// The pieces of the HTML report page, each drawn from one module start of the run model. Internal
// to html_report.cpp and its tests.
#pragma once

#include <string>

#include "run_model.h"

namespace evidence {

// The time of a reconstructed item: the source's own stamp for the record at `record` when it
// has one, else t_ms in milliseconds.
std::string ReportTime(const Run& run, size_t record, double t_ms);

// The calibrated resistance of a speaker from the start's records, in ohms; 0 when none.
double CalibratedOhms(const ModuleStart& start, int amp);

// <figure class="speaker-plot"> for one speaker: impedance with its calibrated resistance as a
// reference line (`calibrated` ohm, or the start's own record when 0) inside the band the
// verdict accepts (deviation_percent around it), temperature and excursion, across the start's
// passes.
std::string SpeakerPlot(const ModuleStart& start, int amp, double calibrated,
                        double deviation_percent);

// The tables (each with its heading; an empty string when there is nothing to show).
std::string AttemptsTable(const Run& run, const ModuleStart& start);
std::string RecordsTable(const Run& run, const ModuleStart& start);
std::string PassesTable(const Run& run, const ModuleStart& start);
std::string EventsTable(const Run& run, const ModuleStart& start);
std::string ServicesTable(const Run& run, const ModuleStart& start);
std::string ErrorsTable(const Run& run, const ModuleStart& start);

// Rows beyond this many are left out of a table, with a line saying how many; a 100 MB log can
// hold tens of thousands of events.
constexpr size_t kMaxTableRows = 400;

}  // namespace evidence
