// spkhost replay LOG [-o SCENARIO] [--cal-out FILE] [--start N] [--speed X] [--paths XML]
// [--check] [--clock simulated|real]: writes the scenario that runs one module start of a phone's
// log again on the simulated card (without --start: every start of that start's process, in one
// scenario); with
// --check it also runs it (spkhost on the scenario, in a process of its own, as the module keeps
// process-lifetime state, on the simulated clock unless --clock real is given) and compares the
// module's lines of both runs, and the state the log shows with what the replay's card and host
// saw. Exit 0 on success (with --check: every line and every fact of state reproduced), 1 when
// --check finds one that was not, 2 on a usage error or a log that holds nothing replayable.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "evidence/log_reader.h"
#include "evidence/replay_compare.h"
#include "evidence/replay_input.h"
#include "evidence/replay_state.h"
#include "evidence/replay_text.h"
#include "evidence/replay_writer.h"
#include "evidence/start_digest.h"
#include "input_file.h"
#include "output_files.h"
#include "subcommands.h"
#include "trace_reader.h"

namespace {

// Hands what the C library keeps free in the middle of its heap back to the system, between the
// replay's phases; glibc has the call, other C libraries (musl, a host build's) do without.
void GiveBackFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

const char kUsage[] =
        "usage: spkhost replay LOG [-o SCENARIO] [--cal-out FILE] [--start N] [--speed X] "
        "[--paths XML] [--check] [--clock simulated|real]\n";

struct ReplayArgs {
    std::string log;
    std::string output;
    std::string cal_out;
    std::string paths;
    int start = 0;
    double speed = 0;
    bool check = false;
    std::string clock = "simulated";  // the clock of the run --check starts
};

bool ParseArgs(int argc, char** argv, ReplayArgs* a, std::string* error) {
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *into = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "-o") {
            if (!value(&a->output)) return false;
        } else if (arg == "--cal-out") {
            if (!value(&a->cal_out)) return false;
        } else if (arg == "--paths") {
            if (!value(&a->paths)) return false;
        } else if (arg == "--start") {
            if (!value(&v)) return false;
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > 1000000) {
                *error = "--start takes a start number from 1, not \"" + v + "\"";
                return false;
            }
            a->start = static_cast<int>(n);
        } else if (arg == "--speed") {
            if (!value(&v)) return false;
            char* end = nullptr;
            double x = std::strtod(v.c_str(), &end);
            // Beyond these a replay is either days long or has no pauses left to keep.
            if (v.empty() || *end != '\0' || !(x >= 0.001 && x <= 1000)) {
                *error = "--speed takes a factor from 0.001 to 1000, not \"" + v + "\"";
                return false;
            }
            a->speed = x;
        } else if (arg == "--check") {
            a->check = true;
        } else if (arg == "--clock") {
            if (!value(&a->clock)) return false;
            if (a->clock != "simulated" && a->clock != "real") {
                *error = "--clock takes simulated or real, not \"" + a->clock + "\"";
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else if (a->log.empty()) {
            a->log = arg;
        } else {
            *error = "one log at a time (" + a->log + ", " + arg + ")";
            return false;
        }
    }
    if (a->log.empty()) {
        *error = "no log given";
        return false;
    }
    return true;
}

// A SIGINT or SIGTERM during --check: the child is asked to stop too, and the temporary folder
// is removed before the signal ends this process.
volatile sig_atomic_t g_signal = 0;
volatile pid_t g_child = 0;

void OnSignal(int sig) {
    g_signal = sig;
    pid_t child = g_child;
    if (child > 0) kill(child, SIGTERM);
}

void CatchSignals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Removes the folder, then lets a signal that came meanwhile end the process as it would have.
int Finish(const std::string& folder, int rc) {
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    int sig = g_signal;
    if (sig != 0) {
        std::fprintf(stderr, "spkhost replay: interrupted\n");
        signal(sig, SIG_DFL);
        raise(sig);
        return 128 + sig;
    }
    return rc;
}

// This very spkhost, so that the replay runs the same build and module.
std::string SelfPath() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

// Runs spkhost on the scenario with its output in `console` and its trace in `trace`. The
// arguments go to the program directly, never through a shell. Returns spkhost's exit code, or
// -1 when it could not be run.
int RunSpkhost(const std::string& scenario, const std::string& trace, const std::string& console,
               const std::string& tmpdir, const std::string& clock) {
    std::string self = SelfPath();
    if (self.empty()) return -1;
    // A build for another architecture runs under a user-mode emulator, which cannot start
    // a program of that architecture by itself without binfmt_misc: SPK_EMULATOR names the
    // emulator's command line (blank-separated words, looked up in PATH) to put before it.
    std::vector<std::string> args;
    if (const char* emulator = std::getenv("SPK_EMULATOR")) {
        std::istringstream words(emulator);
        for (std::string word; words >> word;) args.push_back(word);
    }
    const bool emulated = !args.empty();
    args.insert(args.end(), {self, "-v", "--clock", clock, "--trace", trace, scenario});
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_signal != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The run's own temporary folders go inside ours, so that removing ours removes them
        // however the run ended.
        if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
        int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        if (emulated) {
            execvp(argv[0], argv.data());
        } else {
            execv(self.c_str(), argv.data());
        }
        _exit(127);
    }
    g_child = pid;
    if (g_signal != 0) kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            g_child = 0;
            return -1;
        }
    }
    g_child = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The module's lines of a replay's trace, as records (source_line: the trace's line), and what
// the check of state reads of its events in *state.
bool ReplayRecords(const std::string& trace, std::vector<evidence::ModuleRecord>* out,
                   evidence::StateEvents* state, std::string* error) {
    static const char kPrio[] = "??VDIWEF";
    uint64_t line = 0;
    return spkhost::ForEachTraceEvent(
            trace,
            [&](sim::trace::Event&& e) {
                state->Add(e, ++line);
                if (e.ev != "log") return;
                evidence::ModuleRecord r;
                r.tag = e.Str("tag");
                if (!evidence::IsReplayModuleTag(r.tag)) return;
                int64_t prio = e.Int("prio");
                r.prio = prio >= 2 && prio <= 7 ? kPrio[prio] : '?';
                r.message = e.Str("msg");
                r.tid = e.tid;
                r.t_ms = e.t_ms;
                r.source_line = line;
                out->push_back(std::move(r));
            },
            error);
}

void PrintLine(const char* who, const evidence::ReplayLineRef& l) {
    if (l.text.empty()) {
        std::printf("  %-7s (no further line on the %s thread)\n", who, l.role.c_str());
        return;
    }
    std::printf("  %-7s line %llu (%s thread): %s\n", who, static_cast<unsigned long long>(l.line),
                l.role.c_str(), l.text.c_str());
}

// What the choice of the start to replay needs of each start.
struct StartOutline {
    int number = 0;
    int pid = 0;
    bool ended = false;   // bring-up's closing line is in the log
    bool begins = false;  // the start's beginning is in the log (ReplayBeginsInLog)
    evidence::ModelBuilder::StartSizes sizes;  // what the read held for it
};

// As PickReplayStart: `wanted` (1-based) when given, else the last start whose beginning and
// bring-up's end are both in the log, else the last whose beginning is.
int PickStart(const std::vector<StartOutline>& starts, int wanted, std::string* error) {
    if (starts.empty()) {
        *error = "the log holds no line of the module: nothing to replay";
        return -1;
    }
    if (wanted > 0) {
        if (static_cast<size_t>(wanted) > starts.size()) {
            *error = "the log holds " + std::to_string(starts.size()) +
                     " module start(s): there is no start " + std::to_string(wanted);
            return -1;
        }
        return wanted - 1;
    }
    for (size_t k = starts.size(); k-- > 0;) {
        if (starts[k].ended && starts[k].begins) return static_cast<int>(k);
    }
    for (size_t k = starts.size(); k-- > 0;) {
        if (starts[k].begins) return static_cast<int>(k);
    }
    *error = "no module start begins in the log (neither init nor the start of a bring-up is in "
             "it): the card and the calibration cannot be told, so nothing is replayed (--start N "
             "replays a cut start anyway)";
    return -1;
}

}  // namespace

int spkhost_replay_main(int argc, char** argv) {
    ReplayArgs a;
    std::string error;
    if (!ParseArgs(argc, argv, &a, &error)) {
        std::fprintf(stderr, "spkhost replay: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    // Two reads, so that memory holds the starts replayed and not the log: the first tells
    // each start's outcome and picks the start, the second keeps only what the replay reads.
    off_t stdin_offset = -1;
    if (a.log == "-" && !spkhost::RereadableStdin(&stdin_offset)) {
        std::fprintf(stderr, "spkhost replay: standard input cannot be read twice: %s\n",
                     std::strerror(errno));
        return 2;
    }
    std::vector<StartOutline> outlines;
    evidence::Run run;
    {
        evidence::ModelBuilder builder(&run);
        builder.set_stamps(false);
        builder.set_pass_values(false);
        // What a start's beginning says is all this read needs: the rest of its lines are
        // counted, for the second read to make room for them.
        builder.set_lean(true);
        builder.set_whole_until_ready(true);
        std::map<int, size_t> lines;
        builder.set_on_record([&](const evidence::ModuleRecord&, const evidence::ModuleStart& s) {
            lines[s.number]++;
        });
        builder.set_retire([&](evidence::Run& part) {
            const evidence::ModuleStart& s = part.starts.front();
            StartOutline o;
            o.number = s.number;
            o.pid = s.pid;
            o.ended = s.bring_up.ended;
            o.begins = evidence::ReplayBeginsInLog(part, 0);
            o.sizes.passes = s.passes.size();
            o.sizes.events = s.events.size();
            auto counted = lines.find(s.number);
            if (counted != lines.end()) {
                o.sizes.records = counted->second;
                lines.erase(counted);
            }
            if (outlines.size() < static_cast<size_t>(o.number)) {
                outlines.resize(static_cast<size_t>(o.number));
            }
            outlines[static_cast<size_t>(o.number - 1)] = o;
        });
        if (!evidence::ReadDeviceLog(a.log, &run, &builder, &error)) {
            std::fprintf(stderr, "spkhost replay: %s\n", error.c_str());
            return 2;
        }
        builder.Finish();
    }
    if (a.log == "-" && !run.sources.empty() && run.sources.back().kind == "zip" &&
        run.sources.back().log_lines == 0) {
        std::fprintf(stderr,
                     "spkhost replay: a zip on standard input cannot be read in place; give the "
                     "zip's file name\n");
        return 2;
    }
    if (!run.sources.empty() && run.sources.back().log_lines == 0 &&
        !run.sources.back().refused_layout.empty()) {
        std::fprintf(stderr, "spkhost replay: %s cannot be read: %s\n", a.log.c_str(),
                     run.sources.back().refused_layout.c_str());
        return 2;
    }
    int picked = PickStart(outlines, a.start, &error);
    if (picked < 0) {
        std::fprintf(stderr, "spkhost replay: %s: %s\n", a.log.c_str(), error.c_str());
        return 2;
    }
    // Without --start, the chosen start's whole process: its starts in one scenario. Only that
    // process's lines, on their threads, as often as the phone logged them.
    size_t first = static_cast<size_t>(picked), last = first;
    if (a.start == 0) {
        int pid = outlines[first].pid;
        while (first > 0 && outlines[first - 1].pid == pid && outlines[first - 1].begins) --first;
        while (last + 1 < outlines.size() && outlines[last + 1].pid == pid) ++last;
    }
    // The second read keeps those starts, the first of the log and the one before them (the
    // scenario's header tells of them), each with its stretch's records.
    if (stdin_offset >= 0) {
        std::clearerr(stdin);
        fseeko(stdin, stdin_offset, SEEK_SET);
    }
    std::vector<evidence::SourceInfo> sources = run.sources;
    run = evidence::Run();
    // The first read's memory goes back to the system before the second fills it again with
    // other sizes (glibc keeps what is freed in the middle of its heap).
    GiveBackFreeMemory();
    {
        evidence::Run read;
        evidence::ModelBuilder builder(&read);
        builder.set_stamps(false);
        builder.set_pass_values(false);
        // The first read told what each start holds: it is made room for once, not grown by
        // doubling, which for a start of hundreds of thousands of lines holds up to twice its
        // records.
        builder.set_sizes([&outlines](int number) {
            size_t index = static_cast<size_t>(number - 1);
            return number >= 1 && index < outlines.size() ? outlines[index].sizes
                                                          : evidence::ModelBuilder::StartSizes();
        });
        evidence::StartOrder order([&](evidence::Run& part) {
            size_t index = static_cast<size_t>(part.starts.front().number - 1);
            bool wanted = index == 0 || index + 1 == first || (index >= first && index <= last);
            if (!wanted) return;
            // Only the start's own lines: the stretches of two processes that overlap hold each
            // other's lines, which would be read twice.
            // They are moved within the part and the part's records are then taken whole or
            // appended, so that a start of hundreds of thousands of lines is held once.
            evidence::ModuleStart& s = part.starts.front();
            std::vector<evidence::ModuleRecord>& from = part.records;
            size_t base = run.records.size();
            std::vector<size_t> moved_to(from.size() + 1, 0);
            size_t kept = 0;
            for (size_t i = 0; i < from.size(); ++i) {
                moved_to[i] = base + kept;
                if (from[i].pid != s.pid) continue;
                if (kept != i) from[kept] = std::move(from[i]);
                kept++;
            }
            moved_to.back() = base + kept;
            from.resize(kept);
            if (run.records.empty()) {
                run.records.swap(from);
            } else {
                run.records.insert(run.records.end(), std::make_move_iterator(from.begin()),
                                   std::make_move_iterator(from.end()));
            }
            std::vector<evidence::ModuleRecord>().swap(from);
            evidence::MapRecordIndices(
                    &s, [&](size_t i) { return moved_to[std::min(i, moved_to.size() - 1)]; });
            run.starts.push_back(std::move(s));
        });
        builder.set_retire([&](evidence::Run& part) {
            // A start the scenario does not hold waits for the earlier ones as its number only.
            size_t index = static_cast<size_t>(part.starts.front().number - 1);
            if (!(index == 0 || index + 1 == first || (index >= first && index <= last))) {
                evidence::Run stub;
                stub.starts.emplace_back();
                stub.starts.back().number = part.starts.front().number;
                order.Push(stub);
                return;
            }
            order.Push(part);
        });
        if (!evidence::ReadDeviceLog(a.log, &read, &builder, &error)) {
            std::fprintf(stderr, "spkhost replay: %s\n", error.c_str());
            return 2;
        }
        builder.Finish();
        run.records_read = read.records_read;
    }
    run.sources = sources;
    std::vector<size_t> process;
    for (size_t k = 0; k < run.starts.size(); ++k) {
        size_t index = static_cast<size_t>(run.starts[k].number - 1);
        if (index >= first && index <= last) process.push_back(k);
    }
    if (process.empty()) {
        std::fprintf(stderr, "spkhost replay: %s: the log changed while it was read\n",
                     a.log.c_str());
        return 2;
    }
    evidence::ReplayInput input =
            evidence::ReplayInputFor(&run, process.front(), process.back(), false);
    // The rebuilt model numbers the starts kept from 1; they keep the log's numbers.
    if (input.run.starts.size() == run.starts.size()) {
        for (size_t k = 0; k < run.starts.size(); ++k) {
            input.run.starts[k].number = run.starts[k].number;
        }
    } else {
        for (size_t k = 0; k < input.count && k < process.size(); ++k) {
            input.run.starts[input.start + k].number = run.starts[process[k]].number;
        }
    }
    run = std::move(input.run);
    evidence::LetPassesAndEventsGo(&run);
    GiveBackFreeMemory();  // the reads' passes and events, before the scenario's facts are made
    std::vector<size_t> starts;
    for (size_t k = 0; k < input.count; ++k) starts.push_back(input.start + k);

    // Where the scenario and the calibration file go: -o and --cal-out, else (with --check) a
    // private folder of our own that is removed at the end; the run's temporary files go there
    // too.
    namespace fs = std::filesystem;
    std::string folder;
    if (a.check) CatchSignals();
    if (a.check) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern_text =
                std::string(tmp && *tmp ? tmp : "/tmp") + "/spkhost-replay-XXXXXX";
        std::vector<char> pattern(pattern_text.begin(), pattern_text.end());
        pattern.push_back('\0');
        if (!mkdtemp(pattern.data())) {
            std::fprintf(stderr, "spkhost replay: cannot make a temporary folder: %s\n",
                         std::strerror(errno));
            return 2;
        }
        folder = pattern.data();
    }
    std::string scenario_path = a.output.empty() && a.check ? folder + "/replay.scn" : a.output;
    std::string cal_path = a.cal_out;
    if (cal_path.empty()) {
        if (!scenario_path.empty()) {
            cal_path = (fs::path(scenario_path).replace_extension(".cal")).string();
        } else if (!folder.empty()) {
            cal_path = folder + "/speaker.cal";
        }
    }

    // The child's trace and console sit beside the scenario, under names no input has.
    bool beside = a.check && !a.output.empty();
    std::string trace = !a.check ? ""
                        : beside ? scenario_path + ".trace.jsonl"
                                 : folder + "/trace.jsonl";
    std::string console = !a.check ? ""
                          : beside ? scenario_path + ".console"
                                   : folder + "/console.log";
    if (!spkhost::DistinctOutputs(
                {{a.log, "the log"}, {a.paths, "--paths"}},
                {{scenario_path, "-o"},
                 {cal_path, a.cal_out.empty() ? "the calibration file" : "--cal-out"},
                 {trace, "--check's trace"},
                 {console, "--check's console"}},
                &error)) {
        std::fprintf(stderr, "spkhost replay: %s\n", error.c_str());
        return Finish(folder, 2);
    }

    evidence::ReplayOptions options;
    options.log_name = fs::path(a.log).filename().string();
    options.paths = a.paths.empty() ? "" : fs::absolute(a.paths).string();
    options.speed = a.speed;
    options.log_starts = outlines.size();
    options.in_pieces = true;
    if (!cal_path.empty()) {
        bool beside = !scenario_path.empty() && fs::absolute(cal_path).parent_path() ==
                                                        fs::absolute(scenario_path).parent_path();
        options.cal_file_word =
                beside ? fs::path(cal_path).filename().string() : fs::absolute(cal_path).string();
    }
    evidence::ReplayScript script = evidence::WriteReplay(run, starts, options);

    int rc = 0;
    if (script.has_cal_file) {
        if (cal_path.empty()) {
            std::fprintf(stderr,
                         "spkhost replay: the calibration file was not written (give --cal-out "
                         "FILE)\n");
        } else if (!spkhost::WriteBytesFile(cal_path, script.cal_file.data(),
                                            script.cal_file.size(), &error)) {
            std::fprintf(stderr, "spkhost replay: %s\n", error.c_str());
            rc = 2;
        } else if (!a.check || !a.cal_out.empty()) {
            std::fprintf(stderr, "spkhost replay: calibration file %s (%zu bytes%s)\n",
                         cal_path.c_str(), script.cal_file.size(),
                         script.cal_file_complete ? ", every record from the log"
                                                  : ", not every byte is in the log");
        }
    }
    if (rc == 0) {
        if (scenario_path.empty()) {
            for (const std::string& piece : script.pieces.pieces()) {
                std::fwrite(piece.data(), 1, piece.size(), stdout);
            }
        } else if (!spkhost::WriteStreamFile(
                           scenario_path,
                           [&](evidence::TextSink* sink) {
                               for (const std::string& piece : script.pieces.pieces()) {
                                   sink->Put(piece.data(), piece.size());
                               }
                           },
                           &error)) {
            std::fprintf(stderr, "spkhost replay: %s\n", error.c_str());
            rc = 2;
        }
    }
    if (rc == 0 && a.check) {
        int ran = RunSpkhost(scenario_path, trace, console, folder, a.clock);
        std::vector<evidence::ModuleRecord> replayed;
        // About as many lines as the log's: made room for once, not grown by doubling.
        replayed.reserve(run.records.size() + run.records.size() / 8);
        evidence::StateEvents state;
        if (ran < 0 || !ReplayRecords(trace, &replayed, &state, &error)) {
            std::fprintf(stderr, "spkhost replay: the replay did not run%s%s\n",
                         error.empty() ? "" : ": ", error.c_str());
            rc = 2;
        } else {
            const evidence::ModuleStart& s = run.starts[starts.front()];
            const evidence::ModuleStart& last = run.starts[starts.back()];
            evidence::ReplayComparison c =
                    evidence::CompareReplay(run.records, s.first_record, last.end_record, replayed);
            std::string which = starts.size() > 1 ? "starts " + std::to_string(s.number) + " to " +
                                                            std::to_string(last.number)
                                                  : "start " + std::to_string(s.number);
            std::printf("replay of %s of %s: %zu of %zu module lines reproduced (%.1f%%)",
                        which.c_str(), a.log.c_str(), c.matched, c.total, 100.0 * c.Share());
            if (input.suppressed > 0) {
                std::printf(
                        " of the lines the log kept; the log is incomplete: %llu lines "
                        "suppressed by logd in %s",
                        static_cast<unsigned long long>(input.suppressed),
                        starts.size() > 1 ? "these starts" : "this start");
            }
            std::printf("\n");
            if (input.threads_from_lines) {
                std::printf(
                        "the log has no thread ids: each line placed on its thread by what it "
                        "is (%zu line(s) no line told)\n",
                        input.unplaced);
            }
            if (input.restored_capped) {
                std::printf("chatty counted more repeats than the replay restores (%zu)\n",
                            evidence::kMostRestored);
            }
            // The state the log shows (failed lookups, writes and reads by control, failed
            // paths and PCMs, limits read back) against what the replay's card and host saw.
            std::vector<evidence::StartBounds> bounds;
            for (size_t k : starts) {
                bounds.push_back({run.starts[k].first_record, evidence::ReplayBeginsInLog(run, k)});
            }
            evidence::StateComparison st = evidence::CompareReplayState(
                    run.records, s.first_record, last.end_record, state.events(), bounds);
            std::printf("state: %zu of %zu facts of the log reproduced; %zu fault(s) injected%s\n",
                        st.reproduced, st.facts, st.injected,
                        st.diverged ? "" : ", each fired on what the log names");
            if (c.diverged) {
                std::printf("first divergence:\n");
                PrintLine("log", c.log_line);
                PrintLine("replay", c.replay_line);
                if (!c.why.empty()) std::printf("  (%s)\n", c.why.c_str());
            }
            if (c.extra > 0) {
                std::printf(
                        "the replay logged %zu line(s) among those it reproduced that the log "
                        "does not have; the first:\n",
                        c.extra);
                PrintLine("replay", c.extra_line);
            }
            if (st.diverged) {
                std::printf("first state divergence:\n");
                if (st.log_line > 0) {
                    std::printf("  log     line %llu: %s\n",
                                static_cast<unsigned long long>(st.log_line), st.log_text.c_str());
                } else {
                    std::printf("  log     (%s)\n", st.log_text.c_str());
                }
                if (st.replay_line > 0) {
                    std::printf("  replay  trace line %llu: %s\n",
                                static_cast<unsigned long long>(st.replay_line),
                                st.replay_text.c_str());
                } else {
                    std::printf("  replay  (%s)\n", st.replay_text.c_str());
                }
            }
            if (c.diverged || st.diverged || c.extra > 0) {
                // What the log did not hold and the replay took instead, beside the divergence
                // it may explain.
                for (const std::string& n : script.notes) {
                    std::printf("  the replay assumed: %s\n", evidence::CommentText(n).c_str());
                }
            }
            // The replay's scenario has no checks of its own: any other exit is a wait that
            // timed out, a set-up the card refused or a sanitizer's report, and fails the check.
            if (ran != 0) {
                std::printf("the replay's run exited %d (its output: %s)\n", ran,
                            beside ? console.c_str() : "kept only with -o");
            }
            rc = c.matched == c.total && !st.diverged && ran == 0 ? 0 : 1;
        }
    }
    return Finish(folder, rc);
}
