// The benchmark programs' closing table: one row per figure, with the limit it is measured
// against and the ratio of the two, printed after Google Benchmark's own output.
#pragma once

#include <string>

namespace spkbench {

// Records a figure. limit <= 0 means "no limit": the ratio column is left empty.
void Report(const std::string& figure, double value, const std::string& unit, double limit,
            const std::string& limit_text);
// Prints every recorded row as "| figure | value | limit | ratio |" lines (a Markdown table).
void PrintReport();

}  // namespace spkbench
