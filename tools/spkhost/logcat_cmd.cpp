// spkhost logcat FILE... [-] [--json] [--timeline OUT] [--report OUT.html] [--deviation PCT]:
// reads a phone's logcat capture, bugreport text or bugreport zip and prints the reconstructed
// run. spkhost dump-read
// FILE [--json]: the same for the module's dump text. Exit 0 when the module's lines were found,
// 1 when the input is a log without any, 2 on a usage error or an input that holds no log.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <utility>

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
#include "input_file.h"
#include "output_files.h"
#include "run_report.h"
#include "run_summary.h"
#include "subcommands.h"
#include "trace_reader.h"
#include "verdict.h"

namespace {

// 4 MiB, that is 4194304 bytes. Inputs with a smaller total get no bar.
constexpr uint64_t kProgressMinBytes = 4 << 20;

const char kLogcatUsage[] =
        "usage: spkhost logcat FILE... [-] [--json] [--records] [--timeline OUT] "
        "[--report OUT.html] [--deviation PCT] [--from-trace] [--max-bytes N]\n"
        "  --from-trace: the files are traces of simulated runs (spkhost --trace), read into the\n"
        "  same model as a phone's log\n"
        "  --max-bytes N: read at most N bytes of decompressed text from a zip, all its entries\n"
        "  together (default 8 GiB, far beyond any bugreport: a zip that inflates without end\n"
        "  stops there)\n";
const char kDumpUsage[] = "usage: spkhost dump-read FILE [--json]\n";

const char kNoLogText[] =
        "holds no log: expected logcat lines (threadtime \"MM-DD HH:MM:SS.mmm  PID  TID P TAG: "
        "message\", time or brief layout), a bugreport text or a bugreport zip";

// A bar on standard error when it is a terminal and the input is large.
class Progress {
  public:
    explicit Progress(const std::string& name) : name_(name), tty_(isatty(STDERR_FILENO) != 0) {}
    // The bar redraws itself on one line with a carriage return, so that line is ended here, and
    // only if a bar was ever drawn.
    ~Progress() {
        if (shown_) std::fputc('\n', stderr);
    }
    void Tick(uint64_t done, uint64_t total) {
        // Besides keeping small inputs quiet, this keeps a total of zero from reaching the
        // division below.
        if (!tty_ || total < kProgressMinBytes) return;
        int pct = static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total));
        // Callbacks can come far more often than the percentage moves; printing only on a change
        // limits the output to about a hundred redraws. last_ starts at -1 so that 0% is drawn
        // too.
        if (pct == last_) return;
        last_ = pct;
        shown_ = true;
        // One mark for each 5%: at 37% filled is 7, so the precision prints 7 marks of the 20 and
        // the padded empty string adds 13 spaces, which keeps the closing bracket in place.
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

bool WriteStdout(const char* data, size_t size) {
    return std::fwrite(data, 1, size, stdout) == size;
}

std::string ReportTitle(const std::vector<std::string>& files) {
    std::string title = "spkhost logcat of";
    for (const std::string& file : files) title += " " + file;
    return title;
}

void NoModuleLine(const std::vector<std::string>& files) {
    std::string names;
    for (const std::string& file : files) names += (names.empty() ? "" : ", ") + file;
    std::fprintf(stderr,
                 "spkhost logcat: %s: no line of the module (tags audio_hw_35l41 and its "
                 "services') in the log\n",
                 names.c_str());
}

// Reads every input into the builder. -1 when all were read, else the exit code (the reason
// said on standard error).
int ReadInputs(const std::vector<std::string>& files, bool from_trace, evidence::Run* run,
               evidence::ModelBuilder* builder, uint64_t max_bytes) {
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
            evidence::AddTraceEvents(events, 1, builder, &info);
            run->sources.push_back(info);
            continue;
        }
        Progress progress(file);
        size_t before = run->sources.size();
        if (!evidence::ReadDeviceLog(
                    file, run, builder, &error,
                    [&](uint64_t d, uint64_t t) { progress.Tick(d, t); }, max_bytes)) {
            std::fprintf(stderr, "spkhost logcat: %s\n", error.c_str());
            return 2;
        }
        uint64_t log_lines = 0;
        for (size_t i = before; i < run->sources.size(); ++i)
            log_lines += run->sources[i].log_lines;
        if (log_lines == 0) {
            if (file == "-" && run->sources.back().kind == "zip") {
                std::fprintf(stderr,
                             "spkhost logcat: a zip on standard input cannot be read in place; "
                             "give the zip's file name\n");
                return 2;
            }
            if (!run->sources.back().refused_layout.empty()) {
                std::fprintf(stderr, "spkhost logcat: %s cannot be read: %s\n", file.c_str(),
                             run->sources.back().refused_layout.c_str());
                return 2;
            }
            std::fprintf(stderr, "spkhost logcat: %s %s\n", file.c_str(), kNoLogText);
            return 2;
        }
    }
    return -1;
}

// Runs `body` with a sink for each of `files` (an empty path: no sink), each file written as
// its sink is given text. False when a file could not be written (the reason in *error).
bool WithOutputFiles(const std::vector<std::pair<std::string, const char*>>& files, size_t k,
                     std::vector<evidence::TextSink*>* sinks, const std::function<void()>& body,
                     std::string* error) {
    if (k == files.size()) {
        body();
        return true;
    }
    if (files[k].first.empty()) {
        sinks->push_back(nullptr);
        return WithOutputFiles(files, k + 1, sinks, body, error);
    }
    bool inner = true;
    bool outer = spkhost::WriteStreamFile(
            files[k].first,
            [&](evidence::TextSink* sink) {
                sinks->push_back(sink);
                inner = WithOutputFiles(files, k + 1, sinks, body, error);
            },
            error, files[k].second);
    return outer && inner;
}

// The summary, --json, --report and --timeline of a log of any size, in memory that follows its
// largest start rather than its length: a first read takes each start's digest (what the head
// of each output and the verdicts need: the number of starts, the latest calibration, which
// starts failed), a second writes each start's part as the read is done with it, and lets it go.
int StreamedLogcat(const std::vector<std::string>& files, bool json, const std::string& timeline,
                   const std::string& report, double deviation, uint64_t max_bytes) {
    off_t stdin_offset = -1;
    for (const std::string& file : files) {
        if (file == "-" && stdin_offset < 0 && !spkhost::RereadableStdin(&stdin_offset)) {
            std::fprintf(stderr, "spkhost logcat: standard input cannot be read twice: %s\n",
                         std::strerror(errno));
            return 2;
        }
    }
    std::vector<evidence::StartDigest> digests;
    std::vector<evidence::SourceInfo> sources;
    uint64_t records_read = 0;
    {
        evidence::Run run;
        evidence::ModelBuilder builder(&run);
        builder.set_lean(true);
        // The module lines of each start, for the timeline's budget: a lean read keeps few.
        std::map<int, size_t> lines;
        builder.set_on_record([&](const evidence::ModuleRecord&, const evidence::ModuleStart& s) {
            lines[s.number]++;
        });
        // Each digest goes to its number's place at once: no part waits for an earlier start.
        builder.set_retire([&](evidence::Run& part) {
            evidence::StartDigest d = evidence::DigestOf(part, 0);
            auto it = lines.find(d.number);
            if (it != lines.end()) {
                d.lines = it->second;
                lines.erase(it);
            }
            size_t index = static_cast<size_t>(d.number - 1);
            if (digests.size() <= index) digests.resize(index + 1);
            digests[index] = std::move(d);
        });
        int rc = ReadInputs(files, false, &run, &builder, max_bytes);
        if (rc >= 0) return rc;
        builder.Finish();
        sources = run.sources;
        records_read = run.records_read;
    }
#ifdef __GLIBC__
    // The first read's model is gone: its memory goes back before the second read builds
    // another, so that the peak is one read's and not both.
    malloc_trim(0);
#endif
    std::vector<std::vector<evidence::SpeakerVerdict>> verdicts =
            spkhost::DigestVerdicts(digests, deviation);
    std::vector<bool> failing(digests.size(), false);
    double origin = digests.empty() ? 0 : digests.front().t_min;
    for (size_t i = 0; i < digests.size(); ++i) {
        for (const evidence::SpeakerVerdict& v : verdicts[i]) failing[i] = failing[i] || v.flagged;
        if (digests[i].bring_up_ended && digests[i].bring_up_ret != 0) failing[i] = true;
        origin = std::min(origin, digests[i].t_min);
    }

    evidence::TextSink out(WriteStdout);
    std::unique_ptr<spkhost::SummaryStream> summary;
    if (json) {
        evidence::WriteRunJsonHead(sources, &out);
    } else {
        summary = std::make_unique<spkhost::SummaryStream>(sources, &digests, deviation, &out);
    }
    std::vector<evidence::TextSink*> sinks;
    std::string error;
    int rc = -1;  // the exit code when the second read stopped
    std::string timeline_note;
    bool written = WithOutputFiles(
            {{report, "the report"}, {timeline, nullptr}}, 0, &sinks,
            [&]() {
                std::unique_ptr<evidence::ReportStream> page;
                if (sinks[0] != nullptr) {
                    page = std::make_unique<evidence::ReportStream>(ReportTitle(files), sources,
                                                                    records_read, &digests,
                                                                    &verdicts, deviation, sinks[0]);
                }
                std::unique_ptr<evidence::TimelineStream> trace;
                if (sinks[1] != nullptr) {
                    trace = std::make_unique<evidence::TimelineStream>(
                            origin, &digests, evidence::TimelineStarts(digests, failing), sinks[1]);
                }
                if (stdin_offset >= 0) {
                    std::clearerr(stdin);
                    fseeko(stdin, stdin_offset, SEEK_SET);
                }
                evidence::Run run;
                evidence::ModelBuilder builder(&run);
                builder.set_lean(true);
                // The first read told what each start holds: it is made room for once.
                builder.set_sizes(evidence::SizesOf(&digests));
                bool first = true;
                evidence::StartOrder order([&](evidence::Run& part) {
                    const evidence::ModuleStart& s = part.starts.front();
                    size_t index = static_cast<size_t>(s.number - 1);
                    if (summary) summary->Start(part, s, index);
                    if (json) evidence::WriteRunJsonStart(s, first, &out);
                    first = false;
                    if (page) page->Start(part, s, index);
                    if (trace) trace->Start(part, s);
                });
                builder.set_retire([&](evidence::Run& part) { order.Push(part); });
                if (trace) {
                    builder.set_on_record(
                            [&](const evidence::ModuleRecord& r, const evidence::ModuleStart& s) {
                                trace->Record(r, s);
                            });
                }
                rc = ReadInputs(files, false, &run, &builder, max_bytes);
                if (rc >= 0) return;
                builder.Finish();
                if (page) page->Finish();
                if (trace) {
                    timeline_note = trace->Note();
                    trace->Finish();
                }
            },
            &error);
    if (rc >= 0) return rc;
    if (!written) {
        std::fprintf(stderr, "spkhost logcat: %s\n", error.c_str());
        return 2;
    }
    if (!timeline_note.empty()) {
        std::fprintf(stderr, "spkhost logcat: the timeline %s: %s\n", timeline.c_str(),
                     timeline_note.c_str());
    }
    if (json) evidence::WriteRunJsonTail({}, &out);
    out.Flush();
    if (records_read == 0) {
        NoModuleLine(files);
        return 1;
    }
    return 0;
}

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
    if (!records && !from_trace) {
        return StreamedLogcat(files, json, timeline, report, deviation, max_bytes);
    }
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    // --records shows every line; traces are small.
    builder.set_lean(!records);
    int rc = ReadInputs(files, from_trace, &run, &builder, max_bytes);
    if (rc >= 0) return rc;
    builder.Finish();
    std::string write_error;
    if (!timeline.empty() &&
        !spkhost::WriteTextFile(timeline, evidence::RunTimelineJson(run), &write_error)) {
        std::fprintf(stderr, "spkhost logcat: %s\n", write_error.c_str());
        return 2;
    }
    if (!report.empty()) {
        std::string error;
        if (!spkhost::WriteRunReport(run, ReportTitle(files), deviation, report, &error)) {
            std::fprintf(stderr, "spkhost logcat: %s\n", error.c_str());
            return 2;
        }
    }
    // Written as produced: the document of a log with thousands of starts is tens of megabytes.
    evidence::TextSink out(WriteStdout);
    if (json) {
        evidence::WriteRunJson(run, records, &out);
    } else {
        spkhost::WriteRunSummary(run, deviation, &out);
    }
    out.Flush();
    if (run.records_read == 0) {
        NoModuleLine(files);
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
