// The run model as one JSON document, for scripts (spkhost logcat --json, dump-read --json).
#pragma once

#include <string>
#include <vector>

#include "run_model.h"
#include "text_sink.h"

namespace evidence {

// The whole run: sources, starts (bring-up, passes, events, services, errors, controls,
// failures) and dumps. With `records`, also every module record in order.
std::string RunJson(const Run& run, bool records);
// The same document written to `sink` as it is produced.
void WriteRunJson(const Run& run, bool records, TextSink* sink);
// The same document (without records) in three pieces, for a caller that has each start only
// while it writes it: the head (the sources, the whole input's), each start in order (`first`
// for the first), then the tail.
void WriteRunJsonHead(const std::vector<SourceInfo>& sources, TextSink* sink);
void WriteRunJsonStart(const ModuleStart& s, bool first, TextSink* sink);
void WriteRunJsonTail(const std::vector<DumpReport>& dumps, TextSink* sink);

// The text as a JSON string literal: escapes, and bytes that are not UTF-8 replaced by '?'.
std::string JsonString(const std::string& text);

}  // namespace evidence
