// spkhost's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace spkhost {

struct Options {
    std::string module;               // --module SO (empty: the build's own module)
    double deviation_percent = 15.0;  // --deviation PCT: the verdict's threshold
    std::optional<int> amps;
    std::optional<std::string> type;
    std::optional<std::string> args;
    std::string cal;    // --cal FILE
    std::string root;   // --root DIR (empty: a temporary directory removed at exit)
    std::string paths;  // --paths XML (empty: the repository's data/mixer_paths.xml)
    std::string trace;
    std::string timeline;
    std::string report;  // --report OUT.html: the run's HTML report
    bool verbose = false;
    // --clock simulated|real: the world's clock (simulated unless asked otherwise); clock_given
    // tells whether the command line named it.
    bool simulated_clock = true;
    bool clock_given = false;
    std::optional<uint64_t> schedule;  // --schedule SEED: the seed that orders the world's threads
    bool world_stats = false;          // --world-stats: a line about the world on stderr at exit
    bool trace_stats = false;          // --trace-stats: a line about the trace on stderr at exit
    std::string scenario;              // path, "-" for standard input, empty for the demo
};

// Parses argv (without the program name); options may come before or after the scenario. Values
// already set in *options are replaced by those given. False with *error on an unknown option, a
// missing or bad value, or a second scenario.
bool ParseOptions(const std::vector<std::string>& argv, Options* options, std::string* error);

struct Scenario;

// Fills the options that the command line left unset from a scenario's "#! spkhost:" header.
// Relative paths there are taken from the working directory when they exist, else from base_dir.
// A header may set only the options that shape the simulated world (--amps, --type, --args, --cal,
// --paths, --deviation, -v). False with *error as "FILE:LINE: problem" for a header line that
// names any other option, a scenario or a bad value, or with the command line's own error.
bool MergeHeaderOptions(const Scenario& scenario, const std::string& base_dir,
                        const std::vector<std::string>& command_line, Options* options,
                        std::string* error);

const char* UsageText();

}  // namespace spkhost
