// One file of the fleet read into its rows, with the field-evidence reader that `spkhost logcat`
// uses (a lean read: memory follows what the rows hold, not the file's length).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "evidence/html_report.h"
#include "evidence/run_model.h"
#include "fleet_rows.h"

namespace fleet {

// The verdict of every speaker of every start, by the rule of spkhost's own summary (spkhost
// hands it in, so that a fleet row says what `spkhost logcat` says of the same start).
using VerdictFn =
        std::function<std::vector<std::vector<evidence::SpeakerVerdict>>(const evidence::Run&)>;

// Reads `path` (its digest and size already taken) into rows. A file that cannot be read gives
// a file row with status "failed" and the reason.
FileRows ReadFleetFile(const std::string& path, const std::string& sha256, uint64_t size,
                       const VerdictFn& verdicts);

// The rows of a run already read (the tests build runs by hand).
void RowsOfRun(const evidence::Run& run, const VerdictFn& verdicts, FileRows* rows);

// A failed file's row: its path, digest, size and why it could not be read.
FileRows FailedFile(const std::string& path, const std::string& sha256, uint64_t size,
                    const std::string& error);

// The device a file belongs to: the serial where the bugreport names one, else the file's path.
std::string DeviceKey(const std::string& serial, const std::string& path);

}  // namespace fleet
