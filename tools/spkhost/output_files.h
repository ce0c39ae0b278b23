// Output files that must not be an input or one another: a user who types a log's name after -o
// (or the same name twice) loses the phone's log, which no one can capture again.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "evidence/text_sink.h"

namespace spkhost {

struct NamedFile {
    std::string path;  // "-" and empty paths are skipped
    std::string role;  // how the user named it: "the log", "-o", "--report", ...
};

// False, with a message naming both files, when an output is the same file as an input or as
// another output: by device and inode when the file exists, else by its resolved path.
bool DistinctOutputs(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs,
                     std::string* error);

// Writes text to path; false with the system's reason ("cannot write P: No space left on device",
// or "cannot write WHAT to P: ..." when `what` names the content).
bool WriteTextFile(const std::string& path, const std::string& text, std::string* error,
                   const char* what = nullptr);
bool WriteBytesFile(const std::string& path, const void* data, size_t size, std::string* error,
                    const char* what = nullptr);
// Writes what `produce` puts into the sink to path as it comes, so that a long output is never
// held whole; errors as WriteTextFile gives them.
bool WriteStreamFile(const std::string& path,
                     const std::function<void(evidence::TextSink*)>& produce, std::string* error,
                     const char* what = nullptr);

}  // namespace spkhost
