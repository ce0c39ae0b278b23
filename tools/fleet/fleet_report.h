// `spkhost fleet report`: the fleet database as one self-contained page (inline stylesheet and
// SVG, no script, nothing fetched): devices, files and starts counted; verdicts by amplifier
// position and by build; per position the histogram of the impedance's deviation from
// calibration and its drift across builds; the devices that fail most, each with the command
// that opens its own report; faults by class; the files that could not be read. Every text from
// the database (a log's, a device's) is escaped.
#pragma once

#include <sqlite3.h>

#include <string>

#include "evidence/text_sink.h"

namespace fleet {

struct ReportOptions {
    std::string title;                // "fleet.sqlite"
    double deviation_percent = 15.0;  // the verdict's threshold, drawn on the histograms
    int worst = 20;                   // devices in the table of those that fail most
};

// False with *error when a query fails (a database of another schema).
bool WriteFleetReport(sqlite3* db, const ReportOptions& options, evidence::TextSink* sink,
                      std::string* error);

}  // namespace fleet
