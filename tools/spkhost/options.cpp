/*
 * Turns argument words into an Options record, from the command line and from the option lines in
 * a scenario's header. ParseOptions does the parsing for both: main runs it over the arguments
 * first, and MergeHeaderOptions runs it again once the scenario is read. Header words pass an
 * allow-list before they are parsed, and the command line is then parsed a second time on top, so
 * its values replace the header's. Failures come back as false with a message in *error, and
 * nothing is printed here.
 */
#include "options.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "scenario.h"

namespace spkhost {
namespace {

// True for a directory as well as a file. Any stat failure counts as absent, a dangling link or an
// unreadable parent directory included.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Options whose value is a file name, which a header resolves against the repository root.
bool IsPathOption(const std::string& name) {
    return name == "--cal" || name == "--paths";
}

// What a scenario's header may set: only what shapes the simulated world. A scenario is a file
// that users pass around, so whatever loads code (--module) or writes files (--root, --trace,
// --timeline, --report, any output) comes from the command line alone; being a list of what is
// allowed, an option added later stays out of headers until someone decides otherwise.
const char* const kHeaderValued[] = {"--amps", "--type",  "--args",
                                     "--cal",  "--paths", "--deviation"};
// These are held apart from the valued options because a flag must not make the check skip the
// word after it.
const char* const kHeaderFlags[] = {"-v", "--verbose"};

// False with *problem for the first word of a header line that names an option it may not set.
bool CheckHeaderWords(const std::vector<std::string>& words, std::string* problem) {
    // The walk has to pair options with values exactly as ParseOptions does, or a word could be
    // checked as a value here and then parsed as an option there.
    for (size_t i = 0; i < words.size(); i++) {
        const std::string& word = words[i];
        if (word == "-" || word.empty() || word[0] != '-') continue;  // refused as a scenario
        bool flag = false;
        for (const char* f : kHeaderFlags) flag = flag || word == f;
        if (flag) continue;
        // With no '=' find gives npos and substr returns the whole word, so "--trace=x" and
        // "--trace" both yield the name "--trace" and are both refused.
        size_t eq = word.find('=');
        std::string name = word.substr(0, eq);
        bool valued = false;
        for (const char* v : kHeaderValued) valued = valued || name == v;
        if (!valued) {
            *problem = "may not set " + name +
                       ": a scenario sets only --amps, --type, --args, --cal, --paths, "
                       "--deviation and -v; options that load code or write files come from the "
                       "command line";
            return false;
        }
        // The value is skipped unchecked because it may itself begin with a dash: in "--args -x"
        // the "-x" is data. With "--args=-x" the value is in the same word and nothing is skipped.
        if (eq == std::string::npos) i++;  // its value
    }
    return true;
}

}  // namespace

// The text is written by hand and not built from the option tables, so a new option has to be
// added here too.
const char* UsageText() {
    return "usage: spkhost [--module SO] [--amps N] [--type cs35l41|cs35l43] [--args STRING]\n"
           "               [--cal FILE] [--root DIR] [--paths XML] [--trace FILE]\n"
           "               [--timeline FILE] [--report OUT.html] [--deviation PCT] [-v]\n"
           "               [--clock simulated|real] [--schedule SEED] [--world-stats]\n"
           "               [--trace-stats] [SCENARIO | -]\n"
           "       spkhost cal show|make ...\n"
           "       spkhost check-paths XML [--amps N] [--type T]\n"
           "       spkhost timeline TRACE.jsonl OUT.json\n"
           "       spkhost logcat FILE... [-] [--json] [--timeline OUT] [--report OUT.html]\n"
           "                      [--deviation PCT]\n"
           "       spkhost dump-read FILE [--json]\n"
           "       spkhost replay LOG [-o SCENARIO] [--cal-out FILE] [--start N] [--speed X]\n"
           "                      [--paths XML] [--check] [--clock simulated|real]\n"
           "       spkhost fleet ingest|report|make ...   (many phones' logs in one database)\n"
           "A scenario runs on the simulated clock unless --clock real is given: the module's\n"
           "threads run one at a time, sleeps and timeouts cost no real time, and the same input\n"
           "gives the same log and trace on every run. --schedule SEED lets the seed choose which\n"
           "thread runs next wherever threads give way; --world-stats prints a line about the\n"
           "world (clock, seed, threads, switches) on standard error at the end, and\n"
           "--trace-stats one about the trace (its events, and the most held in memory at once).\n"
           "A build that cannot simulate (ThreadSanitizer) runs on the real clock.\n";
}

// Fields are written as the words are read, so a repeated option keeps its last value and a
// failure leaves *options partly filled. Options not named keep what the caller put there, which
// is what lets MergeHeaderOptions layer one parse over another.
bool ParseOptions(const std::vector<std::string>& argv, Options* options, std::string* error) {
    // A local flag and not a test of options->scenario: an empty argument also counts as a
    // scenario, while one left in *options by an earlier parse does not.
    bool have_scenario = false;
    for (size_t i = 0; i < argv.size(); i++) {
        const std::string& arg = argv[i];
        if (arg == "-v" || arg == "--verbose") {
            options->verbose = true;
            continue;
        }
        if (arg == "--world-stats") {
            options->world_stats = true;
            continue;
        }
        if (arg == "--trace-stats") {
            options->trace_stats = true;
            continue;
        }
        if (arg == "-" || arg.empty() || arg[0] != '-') {
            if (have_scenario) {
                *error =
                        "more than one scenario: \"" + options->scenario + "\" and \"" + arg + "\"";
                return false;
            }
            options->scenario = arg;
            have_scenario = true;
            continue;
        }
        std::string name = arg, value;
        bool inline_value = false;
        size_t eq = arg.find('=');
        // Only the first '=' splits, so "--args=a=b" gives the value "a=b", and "--args=" gives an
        // empty value without taking the next word.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        static const char* const kValued[] = {"--module",   "--amps",   "--type",  "--args",
                                              "--cal",      "--root",   "--paths", "--trace",
                                              "--timeline", "--report", "--clock", "--schedule",
                                              "--deviation"};
        bool known = false;
        // Checked before a value is fetched, so a mistyped last option is reported as unknown and
        // not as lacking a value. A name added to kValued also needs a branch below, or its value
        // is accepted and dropped.
        for (const char* k : kValued) known = known || name == k;
        if (!known) {
            *error = "unknown option \"" + arg + "\"";
            return false;
        }
        if (!inline_value) {
            if (i + 1 >= argv.size()) {
                *error = "option " + name + " needs a value";
                return false;
            }
            // The next word is taken whatever it looks like: "--trace -v" names a trace file "-v"
            // and does not turn on verbose.
            value = argv[++i];
        }
        if (name == "--module") {
            options->module = value;
        } else if (name == "--amps") {
            int64_t n;
            if (!ParseInt(value, &n) || n < 1 || n > 4) {
                *error = "--amps takes 1 to 4, not \"" + value + "\"";
                return false;
            }
            options->amps = static_cast<int>(n);
        } else if (name == "--type") {
            if (value != "cs35l41" && value != "cs35l43") {
                *error = "--type takes cs35l41 or cs35l43, not \"" + value + "\"";
                return false;
            }
            options->type = value;
        } else if (name == "--args") {
            options->args = value;
        } else if (name == "--cal") {
            options->cal = value;
        } else if (name == "--root") {
            options->root = value;
        } else if (name == "--paths") {
            options->paths = value;
        } else if (name == "--trace") {
            options->trace = value;
        } else if (name == "--timeline") {
            options->timeline = value;
        } else if (name == "--report") {
            options->report = value;
        } else if (name == "--clock") {
            if (value != "simulated" && value != "real") {
                *error = "--clock takes simulated or real, not \"" + value + "\"";
                return false;
            }
            options->simulated_clock = value == "simulated";
            // Set even when the value matches the default, so an explicit choice can be told from
            // none.
            options->clock_given = true;
        } else if (name == "--schedule") {
            int64_t seed;
            // Zero is a valid seed. The value is parsed as signed, so the largest seed is that of
            // int64_t.
            if (!ParseInt(value, &seed) || seed < 0) {
                *error = "--schedule takes a seed (a number from 0), not \"" + value + "\"";
                return false;
            }
            options->schedule = static_cast<uint64_t>(seed);
        } else if (name == "--deviation") {
            char* end = nullptr;
            double pct = strtod(value.c_str(), &end);
            // *end catches trailing text such as "5%", the negated comparison catches NaN as well
            // as negatives, and isfinite catches "inf".
            if (value.empty() || *end != '\0' || !(pct >= 0) || !std::isfinite(pct)) {
                *error = "--deviation takes a percentage, not \"" + value + "\"";
                return false;
            }
            options->deviation_percent = pct;
        }
    }
    // A seed orders the simulated world's threads; the real clock has no order to choose.
    if (options->schedule && !options->simulated_clock) {
        *error = "--schedule needs the simulated clock (--clock simulated)";
        // Tested after the loop so that the order of --clock and --schedule does not matter.
        return false;
    }
    return true;
}

bool MergeHeaderOptions(const Scenario& scenario, const std::string& base_dir,
                        const std::vector<std::string>& command_line, Options* options,
                        std::string* error) {
    const std::vector<std::string>& header = scenario.header_options;
    if (header.empty()) return true;
    // One record gathers all the header lines, so a later line overrides an earlier one.
    Options from_header;
    // Line by line, so that an error names the line it is on.
    for (size_t first = 0; first < header.size();) {
        int line = first < scenario.header_option_lines.size() ? scenario.header_option_lines[first]
                                                               : 0;
        size_t end = first;
        // Groups the words that share a line number: with lines {1,1,1,2,2} the first pass takes
        // words 0 to 2 and the next 3 and 4. An option and its value must therefore stand on the
        // same line.
        while (end < header.size() && end < scenario.header_option_lines.size() &&
               scenario.header_option_lines[end] == line) {
            end++;
        }
        if (end == first) end = header.size();
        std::vector<std::string> words(header.begin() + static_cast<long>(first),
                                       header.begin() + static_cast<long>(end));
        first = end;
        auto fail = [&](const std::string& problem) {
            *error = scenario.path + ":" + std::to_string(line) + ": the #! spkhost: line " +
                     problem;
            return false;
        };
        std::string problem;
        if (!CheckHeaderWords(words, &problem)) return fail(problem);
        std::vector<std::string> resolved;
        for (size_t i = 0; i < words.size(); i++) {
            resolved.push_back(words[i]);
            // A path option that ends its line is left as it is, and ParseOptions reports the
            // missing value.
            if (!IsPathOption(words[i]) || i + 1 >= words.size()) continue;
            std::string value = words[++i];
            // A relative path that exists from the current directory is kept. Otherwise
            // "data/a.cal" with base "/src" becomes "/src/data/a.cal", whether or not that exists.
            if (!value.empty() && value[0] != '/' && !Exists(value)) value = base_dir + "/" + value;
            resolved.push_back(value);
        }
        if (!ParseOptions(resolved, &from_header, &problem)) return fail(problem);
        // CheckHeaderWords lets a bare word through, so "--amps 2 other.scn" is caught here.
        if (!from_header.scenario.empty()) {
            return fail("names a scenario (\"" + from_header.scenario + "\")");
        }
    }
    // The command line wins: parse it again over the header's values.
    Options merged = from_header;
    // No option turns verbose off, so either source is enough to set it.
    merged.verbose = from_header.verbose || options->verbose;
    // With "--amps 4" in the header and "--amps 2" on the command line, this leaves 2. On failure
    // *options is still untouched.
    if (!ParseOptions(command_line, &merged, error)) return false;
    merged.verbose = from_header.verbose || options->verbose;
    // Apart from this field and verbose, merged holds only defaults, header values and
    // command-line values: anything else set in *options beforehand is replaced.
    merged.scenario = options->scenario;  // the demo, when the command line named none
    *options = merged;
    return true;
}

}  // namespace spkhost
