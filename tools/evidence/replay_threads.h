// The module's threads as a replay tells them apart: the bring-up (calibration) thread and the
// monitor thread run on their own, every other thread is the host calling in (init, events,
// proximity readings, service calls), which a scenario makes one after the other. Lines are
// compared per role, so the thread ids of the two runs never need to agree.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "run_model.h"

namespace evidence {

enum class ThreadRole { kHost, kBringUp, kMonitor };

const char* ThreadRoleName(ThreadRole role);  // "host", "bring-up", "monitor"

// Lines only the bring-up thread or only the monitor thread logs.
bool IsBringUpLine(const std::string& message);
bool IsMonitorLine(const std::string& message);

// For a log without thread ids: the thread role of each record, by what the line is. The
// module's own format table says which source logs it (calibration/ the bring-up thread,
// monitor/ the monitor thread, module/ and extensions/ the host); a line that more than one
// thread logs (control lookups, rotation's path changes) goes with the next line whose thread
// is known, as it is logged on the way to it. *unplaced counts the lines no line tells.
std::vector<ThreadRole> PlaceLines(const std::vector<ModuleRecord>& records, size_t* unplaced);
// The same for records[first, end): the roles of those, from index 0.
std::vector<ThreadRole> PlaceLines(const std::vector<ModuleRecord>& records, size_t first,
                                   size_t end, size_t* unplaced);

// The role of each thread of records[first, end): a thread that logged a bring-up line is the
// bring-up thread, one that logged a monitor line (or looked up a speaker logger's control) the
// monitor thread, one that showed neither but looked up "DSP Booted" the bring-up thread; every
// other is the host.
std::map<int, ThreadRole> ClassifyThreads(const std::vector<ModuleRecord>& records, size_t first,
                                          size_t end);

}  // namespace evidence
