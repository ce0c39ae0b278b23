#include "options.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

#include "scenario.h"

namespace spkhost {
namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Options whose value is a file name, which a header resolves against the repository root.
bool IsPathOption(const std::string& name) {
    return name == "--module" || name == "--cal" || name == "--root" || name == "--paths" ||
           name == "--trace" || name == "--timeline";
}

}  // namespace

const char* UsageText() {
    return "usage: spkhost [--module SO] [--amps N] [--type cs35l41|cs35l43] [--args STRING]\n"
           "               [--cal FILE] [--root DIR] [--paths XML] [--trace FILE]\n"
           "               [--timeline FILE] [--deviation PCT] [-v] [SCENARIO | -]\n"
           "       spkhost cal show|make ...\n"
           "       spkhost check-paths XML [--amps N] [--type T]\n"
           "       spkhost timeline TRACE.jsonl OUT.json\n";
}

bool ParseOptions(const std::vector<std::string>& argv, Options* options, std::string* error) {
    bool have_scenario = false;
    for (size_t i = 0; i < argv.size(); i++) {
        const std::string& arg = argv[i];
        if (arg == "-v" || arg == "--verbose") {
            options->verbose = true;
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
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        static const char* const kValued[] = {"--module",   "--amps",     "--type",  "--args",
                                              "--cal",      "--root",     "--paths", "--trace",
                                              "--timeline", "--deviation"};
        bool known = false;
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
        } else if (name == "--deviation") {
            char* end = nullptr;
            double pct = strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(pct >= 0)) {
                *error = "--deviation takes a percentage, not \"" + value + "\"";
                return false;
            }
            options->deviation_percent = pct;
        }
    }
    return true;
}

bool MergeHeaderOptions(const std::vector<std::string>& header, const std::string& base_dir,
                        const std::vector<std::string>& command_line, Options* options,
                        std::string* error) {
    if (header.empty()) return true;
    std::vector<std::string> resolved;
    for (size_t i = 0; i < header.size(); i++) {
        resolved.push_back(header[i]);
        if (!IsPathOption(header[i]) || i + 1 >= header.size()) continue;
        std::string value = header[++i];
        if (!value.empty() && value[0] != '/' && !Exists(value)) value = base_dir + "/" + value;
        resolved.push_back(value);
    }
    Options from_header;
    if (!ParseOptions(resolved, &from_header, error)) {
        *error = "in the scenario's #! spkhost: line: " + *error;
        return false;
    }
    if (!from_header.scenario.empty()) {
        *error = "the scenario's #! spkhost: line names a scenario (\"" + from_header.scenario +
                 "\")";
        return false;
    }
    // The command line wins: parse it again over the header's values.
    Options merged = from_header;
    merged.verbose = from_header.verbose || options->verbose;
    if (!ParseOptions(command_line, &merged, error)) return false;
    merged.verbose = from_header.verbose || options->verbose;
    merged.scenario = options->scenario;  // the demo, when the command line named none
    *options = merged;
    return true;
}

}  // namespace spkhost
