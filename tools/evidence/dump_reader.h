// Reads the module's dump text (as the HAL's dump prints it, alone or inside dumpsys output or a
// bugreport) into DumpReport records: amplifier modes, calibration records and their
// CAL_SET_STATUS verdicts, flags, the acoustic shock state, the last health data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "run_model.h"

namespace evidence {

class DumpReader {
  public:
    explicit DumpReader(std::vector<DumpReport>* out) : out_(out) {}
    void Line(std::string_view line, uint64_t number);
    void Finish();

  private:
    DumpReport& Current(uint64_t number);
    std::vector<DumpReport>* out_;
    bool open_ = false;
    int record_amp_ = -1;  // the amp of the calibration record being read
    int health_amp_ = -1;
    enum class Part { kNone, kModes, kRecords, kFlags, kShock, kHealth } part_ = Part::kNone;
};

// Reads every dump in a file ("-" standard input); false with *error when it cannot be read.
bool ReadDumps(const std::string& path, std::vector<DumpReport>* dumps, SourceInfo* info,
               std::string* error);

}  // namespace evidence
