// Phone logs as phones write them, made from a threadtime log of the project's own run (one that
// evidence::ConsoleToPhoneLog gives): what logd's chatty does to a process that logs a lot, two
// HAL processes in one log, and the layouts that carry no thread id.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "evidence/run_model.h"

namespace spk {

// Runs of three or more equal lines of one thread (pid, tid, priority, tag and message): logd
// keeps the first and the last, with an "identical N lines" chatty line between them.
std::string ChattyIdentical(const std::string& log);

// The lines first..last (0-based, inclusive) of the thread (pid and tid) of line `first` become one
// "expire N lines" chatty line with the first one's time, pid and tid, as logd leaves it where it
// pruned them; other threads' lines between them stay.
std::string ChattyExpire(const std::string& log, size_t first, size_t last);

// The 0-based line numbers of the lines of `pid` whose message starts with `prefix`.
std::vector<size_t> LinesStartingWith(const std::string& log, int pid, const std::string& prefix);

// The log in logcat's time layout (`-v time`), or brief (`-v brief`): no thread ids.
std::string WithoutThreadIds(const std::string& log, bool brief);

// Two processes' logs in one: b's clock moved so that its first line comes `overlap` lines
// before a's end, then both merged in time order.
std::string MergeProcesses(const std::string& a, const std::string& b, size_t overlap);

// The threadtime line of a chatty message ("uid=1041(audioserver) ... identical 8 lines").
std::string ChattyLine(const std::string& stamp, int pid, int tid, bool identical, size_t count);

// A log's text read into the run model, as spkhost logcat reads a file.
evidence::Run ReadLogText(const std::string& text);

}  // namespace spk
