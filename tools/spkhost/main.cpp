// spkhost: loads the module as the host audio HAL does and runs a scenario against the simulated
// card and host. Exit 0 when every check held, 1 when one failed, 2 on a usage, scenario or set-up
// error. See scenario.cpp for the scenario language.
#include <pthread.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "input_file.h"
#include "module_loader.h"
#include "options.h"
#include "output_files.h"
#include "runner.h"
#include "scenario.h"
#include "sim/host.h"
#include "subcommands.h"
#include "vendor_root.h"
#include "world_start.h"

namespace {

// The demo: data/demo.scn, or else the one scenario in data/.
std::string DemoScenario() {
    namespace fs = std::filesystem;
    fs::path data = fs::path(SPK_SOURCE_DIR) / "data";
    std::error_code ec;
    if (fs::exists(data / "demo.scn", ec)) return (data / "demo.scn").string();
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(data, ec)) {
        if (entry.path().extension() == ".scn") found.push_back(entry.path().string());
    }
    return found.size() == 1 ? found[0] : (data / "demo.scn").string();
}

// A scenario bigger than this is no scenario (the largest in the repository is a few kilobytes).
constexpr size_t kMaxScenarioBytes = 64u << 20;

bool ReadSource(const std::string& path, std::string* source, std::string* error) {
    if (path == "-") {
        std::ostringstream text;
        text << std::cin.rdbuf();
        *source = text.str();
        return true;
    }
    return spkhost::ReadRegularFile(path, kMaxScenarioBytes, source, error);
}

int RunScenario(const std::vector<std::string>& args, spkhost::Options options) {
    using spkhost::PrintError;
    std::string error;
    if (options.scenario.empty()) options.scenario = DemoScenario();
    std::string source;
    if (!ReadSource(options.scenario, &source, &error)) {
        PrintError("spkhost: cannot read the scenario " + options.scenario + ": " + error);
        return 2;
    }
    spkhost::Scenario scenario;
    if (!spkhost::ParseScenario(source, options.scenario, &scenario, &error)) {
        PrintError(error);
        return 2;
    }
    if (!spkhost::MergeHeaderOptions(scenario, SPK_SOURCE_DIR, args, &options, &error)) {
        PrintError(error);
        return 2;
    }

    std::string clash;
    if (!spkhost::DistinctOutputs({{options.scenario, "the scenario"},
                                   {options.cal, "--cal"},
                                   {options.paths, "--paths"},
                                   {options.module, "--module"}},
                                  {{options.trace, "--trace"},
                                   {options.timeline, "--timeline"},
                                   {options.report, "--report"}},
                                  &clash)) {
        PrintError("spkhost: " + clash);
        return 2;
    }

    // The capture comes first so that every line of the module, from its load on, is kept.
    sim::LogCapture log;
    // The runner reads the lines from the trace, as far back as its checks look: the capture
    // counts and echoes them but keeps none, or a long run would hold every line twice.
    log.SetKeepLines(false);
    spkhost::VendorRoot root;
    if (!root.Open(options.root, &error)) {
        PrintError("spkhost: " + error);
        return 2;
    }
    if (!options.cal.empty() && !root.PlaceCalibration(options.cal, &error)) {
        PrintError("spkhost: " + error);
        return 2;
    }
    std::string module_path = options.module.empty() ? SPK_DEFAULT_MODULE : options.module;
    const PlatformExtAudModule* module = spkhost::LoadModule(module_path, &error);
    if (module == nullptr) {
        PrintError("spkhost: " + error);
        return 2;
    }
    spkhost::Runner runner(options, scenario, module, &root, &log);
    return runner.Run();
}

// The subcommands read and write files and run no module: they keep the real clock.
bool IsSubcommand(const std::string& word) {
    for (const char* name : {"cal", "check-paths", "timeline", "logcat", "dump-read", "replay",
                             "fleet", "-h", "--help"}) {
        if (word == name) return true;
    }
    return false;
}

int RunSubcommand(int argc, char** argv) {
    std::string first = argv[1];
    if (first == "cal") return spkhost_cal_main(argc - 2, argv + 2);
    if (first == "check-paths") return spkhost_check_paths(argc - 2, argv + 2);
    if (first == "timeline") return spkhost_timeline_main(argc - 2, argv + 2);
    if (first == "logcat" || first == "dump-read" || first == "replay") {
        // A phone's log can be larger than the memory a user allows (ulimit -v): the readers'
        // memory follows the largest start, but a start can be that large too. Running out
        // ends the command with a reason and exit code 2, not an abort.
        try {
            if (first == "logcat") return spkhost_logcat_main(argc - 2, argv + 2);
            if (first == "dump-read") return spkhost_dump_read_main(argc - 2, argv + 2);
            return spkhost_replay_main(argc - 2, argv + 2);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr,
                         "spkhost %s: out of memory (the outputs written so far are "
                         "incomplete)\n",
                         first.c_str());
            return 2;
        }
    }
    if (first == "fleet") return spkhost_fleet_main(argc - 2, argv + 2);
    std::fputs(spkhost::UsageText(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The world starts first, while this is the process's only thread; the options that choose
    // its clock are read before it, which makes no thread.
    if (argc >= 2 && IsSubcommand(argv[1])) {
        sim::world::Start(sim::world::Options());
        return RunSubcommand(argc, argv);
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    spkhost::Options options;
    std::string error;
    if (!spkhost::ParseOptions(args, &options, &error)) {
        sim::world::Start(sim::world::Options());
        spkhost::PrintError("spkhost: " + error + "\n" + spkhost::UsageText());
        return 2;
    }
    if (!spkhost::StartWorld(&options, &error)) {
        spkhost::PrintError("spkhost: " + error);
        return 2;
    }
    // The trace names each thread by its kernel name. The main thread's is the program's, which
    // under an emulator is the emulator's: it is named here so that a run's trace is the same on
    // every architecture.
    pthread_setname_np(pthread_self(), "spkhost");
    int code = RunScenario(args, options);
    if (options.world_stats) spkhost::PrintError(spkhost::WorldStats(options));
    if (options.trace_stats) spkhost::PrintError(spkhost::TraceStats());
    return code;
}
