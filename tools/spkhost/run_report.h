// --report OUT.html, for a simulated run and for spkhost logcat: the HTML report of the
// reconstructed run, with the verdict lines of the text summary.
#pragma once

#include <string>

#include "evidence/run_model.h"

namespace spkhost {

// Writes the report of run to path, titled `title`, the verdicts judged with deviation_percent as
// the summary judges them. False with *error when the file cannot be written.
bool WriteRunReport(const evidence::Run& run, const std::string& title, double deviation_percent,
                    const std::string& path, std::string* error);

}  // namespace spkhost
