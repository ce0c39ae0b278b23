// spkhost logcat FILE... [-] [--json] [--timeline OUT] [--report OUT.html] [--deviation PCT]:
// reads a phone's logcat capture, bugreport text or bugreport zip and prints the reconstructed
// run. spkhost dump-read
// FILE [--json]: the same for the module's dump text. Exit 0 when the module's lines were found,
// 1 when the input is a log without any, 2 on a usage error or an input that holds no log.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "evidence/dump_reader.h"
#include "evidence/log_reader.h"
#include "evidence/run_json.h"
#include "evidence/run_timeline.h"
#include "evidence/trace_model.h"
#include "output_files.h"
#include "run_report.h"
#include "run_summary.h"
#include "subcommands.h"
#include "trace_reader.h"
#include "verdict.h"

namespace {

constexpr uint64_t kProgressMinBytes = 4 << 20;

const char kLogcatUsage[] =
        "usage: spkhost logcat FILE... [-] [--json] [--records] [--timeline OUT] "
        "[--report OUT.html] [--deviation PCT] [--from-trace] [--max-bytes N]\n"
        "  --from-trace: the files are traces of simulated runs (spkhost --trace), read into the\n"
        "  same model as a phone's log\n"
        "  --max-bytes N: read at most N bytes of decompressed text from a zip entry (default\n"
        "  8 GiB, far beyond any bugreport: a zip that inflates without end stops there)\n";
const char kDumpUsage[] = "usage: spkhost dump-read FILE [--json]\n";

const char kNoLogText[] =
        "holds no log: expected logcat lines (threadtime \"MM-DD HH:MM:SS.mmm  PID  TID P TAG: "
        "message\", time or brief layout), a bugreport text or a bugreport zip";

// A bar on standard error when it is a terminal and the input is large.
class Progress {
  public:
    explicit Progress(const std::string& name) : name_(name), tty_(isatty(STDERR_FILENO) != 0) {}
    ~Progress() {
        if (shown_) std::fputc('\n', stderr);
    }
    void Tick(uint64_t done, uint64_t total) {
        if (!tty_ || total < kProgressMinBytes) return;
        int pct = static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total));
        if (pct == last_) return;
        last_ = pct;
        shown_ = true;
        int filled = pct / 5;
        std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", name_.c_str(), filled, "####################",
                     20 - filled, "", pct);
        std::fflush(stderr);
    }

  private:
    std::string name_;
    bool tty_;
    bool shown_ = false;
    int last_ = -1;
};

}  // namespace

int spkhost_logcat_main(int argc, char** argv) {
    std::vector<std::string> files;
    bool json = false, records = false, from_trace = false;
    std::string timeline, report;
    double deviation = spkhost::kDefaultDeviationPercent;
    uint64_t max_bytes = evidence::kDefaultMaxInflatedBytes;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--records") {
            records = true;
        } else if (a == "--from-trace") {
            from_trace = true;
        } else if (a == "--timeline" || a == "--report" || a == "--deviation" ||
                   a == "--max-bytes") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "spkhost logcat: %s needs a value\n%s", a.c_str(),
                             kLogcatUsage);
                return 2;
            }
            std::string v = argv[++i];
            if (a == "--timeline") {
                timeline = v;
            } else if (a == "--max-bytes") {
                char* end = nullptr;
                errno = 0;
                unsigned long long n = std::strtoull(v.c_str(), &end, 10);
                // Digits only: strtoull takes blanks, a sign and a minus (as 2^64 - N) too.
                bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
                if (!digits || *end != '\0' || errno != 0 || n == 0) {
                    std::fprintf(stderr,
                                 "spkhost logcat: --max-bytes takes a positive byte count, not "
                                 "\"%s\"\n",
                                 v.c_str());
                    return 2;
                }
                max_bytes = static_cast<uint64_t>(n);
            } else if (a == "--report") {
                report = v;
            } else {
                char* end = nullptr;
                deviation = std::strtod(v.c_str(), &end);
                if (v.empty() || *end != '\0' || !(deviation >= 0)) {
                    std::fprintf(stderr,
                                 "spkhost logcat: --deviation takes a percentage, not \"%s\"\n",
                                 v.c_str());
                    return 2;
                }
            }
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "spkhost logcat: unknown option %s\n%s", a.c_str(), kLogcatUsage);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fputs(kLogcatUsage, stderr);
        return 2;
    }
    std::vector<spkhost::NamedFile> inputs;
    for (const std::string& file : files) inputs.push_back({file, "the log"});
    std::string clash;
    if (!spkhost::DistinctOutputs(inputs, {{timeline, "--timeline"}, {report, "--report"}},
                                  &clash)) {
        std::fprintf(stderr, "spkhost logcat: %s\n", clash.c_str());
        return 2;
    }
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    // The timeline and --records show every line; the summary, --json and the report only what
    // the model refers to, so that their memory does not grow with the log.
    builder.set_lean(timeline.empty() && !records);
    for (const std::string& file : files) {
        std::string error;
        if (from_trace) {
            std::vector<sim::trace::Event> events;
            if (!spkhost::ReadTraceFile(file, &events, &error)) {
                std::fprintf(stderr, "spkhost logcat: %s\n", error.c_str());
                return 2;
            }
            evidence::SourceInfo info;
            info.name = file;
            evidence::AddTraceEvents(events, 1, &builder, &info);
            run.sources.push_back(info);
            continue;
        }
        Progress progress(file);
        size_t before = run.sources.size();
        if (!evidence::ReadDeviceLog(
                    file, &run, &builder, &error,
                    [&](uint64_t d, uint64_t t) { progress.Tick(d, t); }, max_bytes)) {
            std::fprintf(stderr, "spkhost logcat: %s\n", error.c_str());
            return 2;
        }
        uint64_t log_lines = 0;
        for (size_t i = before; i < run.sources.size(); ++i) log_lines += run.sources[i].log_lines;
        if (log_lines == 0) {
            if (file == "-" && run.sources.back().kind == "zip") {
                std::fprintf(stderr,
                             "spkhost logcat: a zip on standard input cannot be read in place; "
                             "give the zip's file name\n");
                return 2;
            }
            if (!run.sources.back().refused_layout.empty()) {
                std::fprintf(stderr, "spkhost logcat: %s cannot be read: %s\n", file.c_str(),
                             run.sources.back().refused_layout.c_str());
                return 2;
            }
            std::fprintf(stderr, "spkhost logcat: %s %s\n", file.c_str(), kNoLogText);
            return 2;
        }
    }
    builder.Finish();
    std::string write_error;
    if (!timeline.empty() &&
        !spkhost::WriteTextFile(timeline, evidence::RunTimelineJson(run), &write_error)) {
        std::fprintf(stderr, "spkhost logcat: %s\n", write_error.c_str());
        return 2;
    }
    if (!report.empty()) {
        std::string title = "spkhost logcat of";
        for (const std::string& file : files) title += " " + file;
        std::string error;
        if (!spkhost::WriteRunReport(run, title, deviation, report, &error)) {
            std::fprintf(stderr, "spkhost logcat: %s\n", error.c_str());
            return 2;
        }
    }
    // Written as produced: the document of a log with thousands of starts is tens of megabytes.
    evidence::TextSink out([](const char* data, size_t size) {
        return std::fwrite(data, 1, size, stdout) == size;
    });
    if (json) {
        evidence::WriteRunJson(run, records, &out);
    } else {
        spkhost::WriteRunSummary(run, deviation, &out);
    }
    out.Flush();
    if (run.records.empty()) {
        std::string names;
        for (const std::string& file : files) names += (names.empty() ? "" : ", ") + file;
        std::fprintf(stderr,
                     "spkhost logcat: %s: no line of the module (tags audio_hw_35l41 and its "
                     "services') in the log\n",
                     names.c_str());
        return 1;
    }
    return 0;
}

int spkhost_dump_read_main(int argc, char** argv) {
    std::string file;
    bool json = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--json") {
            json = true;
        } else if ((a.size() > 1 && a[0] == '-') || !file.empty()) {
            std::fputs(kDumpUsage, stderr);
            return 2;
        } else {
            file = a;
        }
    }
    if (file.empty()) {
        std::fputs(kDumpUsage, stderr);
        return 2;
    }
    evidence::Run run;
    evidence::SourceInfo info;
    std::string error;
    if (!evidence::ReadDumps(file, &run.dumps, &info, &error)) {
        std::fprintf(stderr, "spkhost dump-read: %s\n", error.c_str());
        return 2;
    }
    run.sources.push_back(info);
    if (json) {
        std::string text = evidence::RunJson(run, false);
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        for (const evidence::DumpReport& d : run.dumps) {
            // Written by its length: a dump's text may hold a NUL (escaped, but not an end).
            std::string text = spkhost::DumpSummaryText(d);
            std::fwrite(text.data(), 1, text.size(), stdout);
        }
    }
    if (run.dumps.empty()) {
        std::fprintf(stderr,
                     "spkhost dump-read: %s holds no dump of the module (expected lines such as "
                     "\" Left/Top speaker amp : DSP(protection)\")\n",
                     file.c_str());
        return 1;
    }
    return 0;
}
