// Logs of thousands of starts: the reader lets each start go once it is done, so that every output
// (summary, --json, --report, --timeline, replay) is read in the memory of the largest start and
// written as it is produced, and says what it left out where a whole document would be too large
// to open.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "evidence/byte_source.h"
#include "evidence/log_reader.h"
#include "evidence/model_builder.h"
#include "evidence/phone_log.h"
#include "evidence/replay_facts.h"
#include "evidence/replay_input.h"
#include "evidence/replay_writer.h"
#include "evidence/start_digest.h"
#include "support/phone_log_variants.h"
#include "support/strict_json.h"
#include "support/test_util.h"

#if defined(__SANITIZE_ADDRESS__)
#define SPK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPK_ASAN 1
#endif
#endif

namespace {

// The demo's run as a phone's log of the process `pid` (one start, 238 lines of the module).
std::string DemoLog(int pid) {
    static const std::string console = [] {
        spk::CommandResult sim =
                spk::RunCommand("cd " SPK_SOURCE_DIR " && " SPKHOST_PATH " -v data/demo.scn");
        EXPECT_EQ(sim.exit_code, 0) << sim.output;
        return sim.output;
    }();
    evidence::PhoneLogOptions options;
    options.pid = pid;
    options.foreign_lines = false;
    return evidence::ConsoleToPhoneLog(console, options);
}

// `count` demo runs, each a process of its own (pids from 2000); the run numbered `failing`
// (from 1, 0: none) ends its bring-up with an error.
std::string ManyStarts(size_t count, size_t failing = 0) {
    std::string log;
    for (size_t k = 1; k <= count; ++k) {
        std::string one = DemoLog(static_cast<int>(2000 + k));
        if (k == failing) {
            const std::string ok = "cs35l41_apply_calibration_thread: ret: 0,";
            size_t at = one.find(ok);
            EXPECT_NE(at, std::string::npos);
            if (at != std::string::npos)
                one.replace(at, ok.size(), "cs35l41_apply_calibration_thread: ret: -22,");
        }
        log += one;
    }
    return log;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DenseLogs : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.Create().empty()); }
    std::string Write(const std::string& name, const std::string& text) {
        EXPECT_TRUE(dir_.WriteFile(name, text));
        return dir_.path() + "/" + name;
    }
    std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
    // spkhost logcat ARGS: its standard output and standard error.
    spk::CommandResult Logcat(const std::string& args) {
        return spk::RunCommand(std::string(SPKHOST_PATH) + " logcat " + args);
    }
    spk::TempDir dir_;
};

// The timeline's events, each as its text, in order: the streamed document writes them in
// another order than the whole read, which a viewer does not see.
std::vector<std::string> Events(const std::string& doc) {
    std::vector<std::string> events;
    std::istringstream lines(doc);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '{' || line.compare(0, 3, "{\"p") != 0) continue;
        if (line.back() == ',') line.pop_back();
        events.push_back(line);
    }
    std::sort(events.begin(), events.end());
    return events;
}

struct SameCase {
    const char* name;
    std::string (*log)();
    // The whole read's timeline names each start's lines by its stretch, which holds the other
    // process's lines where two overlap: they come twice there, once in the streamed one.
    bool same_timeline = true;
};

void PrintTo(const SameCase& c, std::ostream* os) {
    *os << c.name;
}

const SameCase kSameCases[] = {
        {"one_start", [] { return DemoLog(700); }},
        {"thirty_processes", [] { return ManyStarts(30, 12); }},
        // A new process starts while the old one still logs its last 120 lines.
        {"overlapping_processes",
         [] { return spk::MergeProcesses(DemoLog(700), DemoLog(900), 120); }, false},
        // One process that starts the module three times.
        {"one_process_three_starts", [] { return DemoLog(700) + DemoLog(700) + DemoLog(700); }},
        // A process that began and went quiet, never torn down, while twenty others came and
        // went: it stays open to the end, and the starts done after it wait for it.
        {"a_process_left_open",
         [] {
             std::string a = DemoLog(700);
             size_t cut = 0;
             for (int n = 0; n < 20; ++n) cut = a.find('\n', cut) + 1;
             return a.substr(0, cut) + ManyStarts(20);
         }},
        // logd's chatty compressed its repeats.
        {"chatty", [] { return spk::ChattyIdentical(ManyStarts(3)); }},
};

class StreamedOutputs : public DenseLogs, public ::testing::WithParamInterface<SameCase> {};

// A start let go when it is done leaves nothing behind: every output, written start by start,
// is the one a read that keeps the whole log gives (--records keeps every line).
TEST_P(StreamedOutputs, AreTheOutputsOfTheWholeRead) {
    std::string log = Write("phone.txt", GetParam().log());
    spk::CommandResult streamed = Logcat(log);
    spk::CommandResult whole = Logcat(log + " --records");
    ASSERT_EQ(streamed.exit_code, 0) << streamed.output;
    EXPECT_EQ(streamed.output, whole.output);

    spk::CommandResult json = Logcat(log + " --json");
    spk::CommandResult json_whole = Logcat(log + " --json --records");
    size_t records = json_whole.output.rfind(",\"records\":[");
    ASSERT_NE(records, std::string::npos);
    EXPECT_EQ(json.output, json_whole.output.substr(0, records) + "}\n");
    EXPECT_TRUE(spk::IsStrictJson(json.output));

    ASSERT_EQ(Logcat(log + " --report " + Path("a.html")).exit_code, 0);
    ASSERT_EQ(Logcat(log + " --records --report " + Path("b.html")).exit_code, 0);
    EXPECT_EQ(ReadFile(Path("a.html")), ReadFile(Path("b.html")));

    ASSERT_EQ(Logcat(log + " --timeline " + Path("a.json")).exit_code, 0);
    ASSERT_EQ(Logcat(log + " --records --timeline " + Path("b.json")).exit_code, 0);
    std::string a = ReadFile(Path("a.json")), b = ReadFile(Path("b.json"));
    EXPECT_TRUE(spk::IsStrictJson(a));
    std::vector<std::string> ea = Events(a), eb = Events(b);
    EXPECT_GT(ea.size(), 200u);
    if (GetParam().same_timeline) {
        EXPECT_EQ(ea, eb);
    } else {
        // Each line of the module once.
        EXPECT_EQ(Count(a, "{\"ph\":\"i\""), 2 * 238u);
        EXPECT_TRUE(std::adjacent_find(ea.begin(), ea.end()) == ea.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, StreamedOutputs, ::testing::ValuesIn(kSameCases),
                         [](const ::testing::TestParamInfo<SameCase>& i) {
                             return std::string(i.param.name);
                         });

// A log on standard input is read twice too: a file in place, a pipe through a copy.
TEST_F(DenseLogs, StandardInputIsReadTwiceFromAFileAndFromAPipe) {
    std::string log = Write("phone.txt", ManyStarts(3, 2));
    spk::CommandResult file = Logcat(log + " --report " + Path("a.html"));
    ASSERT_EQ(file.exit_code, 0) << file.output;
    std::string expected = file.output;
    expected.replace(expected.find("source " + log), log.size() + 7, "source -");
    spk::CommandResult redirected = Logcat("- --report " + Path("b.html") + " < " + log);
    EXPECT_EQ(redirected.output, expected);
    spk::CommandResult piped = spk::RunCommand(
            "cat " + log + " | " SPKHOST_PATH " logcat - --report " + Path("c.html"));
    EXPECT_EQ(piped.output, expected);
    EXPECT_NE(ReadFile(Path("c.html")).find("3 module starts"), std::string::npos);
}

// The builder hands each start over when its process has gone quiet after its tear-down, and
// holds only the starts still open: 200 processes one after another never have more than two
// starts, and a few starts' records, in memory at once.
TEST(DenseModel, TheBuilderHoldsOnlyTheStartsStillOpen) {
    const size_t kStarts = 200;
    std::string log = ManyStarts(kStarts);
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    builder.set_lean(true);
    size_t most_starts = 0, most_records = 0;
    std::vector<int> numbers;
    evidence::StartOrder order([&](evidence::Run& part) {
        ASSERT_EQ(part.starts.size(), 1u);
        numbers.push_back(part.starts.front().number);
        EXPECT_TRUE(part.starts.front().Complete());
        EXPECT_EQ(part.starts.front().passes.size(), 2u);
    });
    builder.set_retire([&](evidence::Run& part) {
        most_starts = std::max(most_starts, run.starts.size());
        most_records = std::max(most_records, run.records.size());
        order.Push(part);
    });
    evidence::SourceInfo info;
    std::unique_ptr<evidence::ByteSource> src = evidence::OpenStringSource(log, "test");
    std::string error;
    ASSERT_TRUE(evidence::ReadLogSource(src.get(), &builder, &info, &error)) << error;
    builder.Finish();
    ASSERT_EQ(numbers.size(), kStarts);
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i + 1));
    EXPECT_EQ(order.held(), 0u);
    // A start is let go once its process has been quiet for kClosedQuiet lines after its
    // tear-down: the starts of those lines are held, however long the log.
    EXPECT_LE(most_starts, 3 + evidence::ModelBuilder::kClosedQuiet / 238);
    // A lean read keeps a few dozen records of a demo start.
    evidence::Run one = spk::ReadLogText(DemoLog(2001));
    EXPECT_LE(most_records, 2 * most_starts * std::max<size_t>(one.records.size(), 1));
    EXPECT_TRUE(run.starts.empty());
}

// One start of the demo's process whose first health pass (the playback start that wakes it, the
// pass, the stop) comes `passes` times, as a phone that plays for hours logs it.
std::string ManyPasses(size_t passes) {
    std::string log = DemoLog(700);
    size_t woke = log.find("cs35l41_amp_common_event: ret: 0, event: 2,");
    size_t stop = log.find("cs35l41_amp_common_event: ret: 0, event: 4,", woke);
    EXPECT_NE(stop, std::string::npos);
    if (stop == std::string::npos) return log;
    size_t begin = log.rfind('\n', woke) + 1;
    size_t end = log.find('\n', stop) + 1;
    std::string block = log.substr(begin, end - begin);
    std::string repeated;
    repeated.reserve(block.size() * (passes - 1));
    for (size_t k = 1; k < passes; ++k) repeated += block;
    return log.insert(end, repeated);
}

// Reads `log` whole into `builder`.
void ReadWhole(const std::string& log, evidence::ModelBuilder* builder) {
    evidence::SourceInfo info;
    std::unique_ptr<evidence::ByteSource> src = evidence::OpenStringSource(log, "test");
    std::string error;
    ASSERT_TRUE(evidence::ReadLogSource(src.get(), builder, &info, &error)) << error;
    builder->Finish();
}

// Reads `log` into a lean builder that hands each start to `retire`.
void ReadLean(const std::string& log, evidence::ModelBuilder* builder) {
    builder->set_lean(true);
    evidence::SourceInfo info;
    std::unique_ptr<evidence::ByteSource> src = evidence::OpenStringSource(log, "test");
    std::string error;
    ASSERT_TRUE(evidence::ReadLogSource(src.get(), builder, &info, &error)) << error;
    builder->Finish();
}

// The logcat outputs read a log twice; in the second read a start is made room for once, from
// what the first read's digest says it holds, so that a start of many passes is never grown by
// doubling (whose copy holds its passes, events and records up to three times over). The start
// comes out of the second read holding each exactly, and its records are handed over, not
// copied.
TEST(DenseModel, TheSecondReadMakesRoomForAStartOnce) {
    const size_t kPasses = 1500;
    std::string log = ManyPasses(kPasses);
    std::vector<evidence::StartDigest> digests;
    {
        evidence::Run run;
        evidence::ModelBuilder builder(&run);
        builder.set_retire(
                [&](evidence::Run& part) { digests.push_back(evidence::DigestOf(part, 0)); });
        ReadLean(log, &builder);
    }
    ASSERT_EQ(digests.size(), 1u);
    // The demo's own second pass, after its phone call, is one more.
    EXPECT_EQ(digests[0].passes, kPasses + 1);
    EXPECT_GT(digests[0].events, 2 * kPasses);
    EXPECT_GT(digests[0].held, digests[0].passes);
    size_t parts = 0;
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    builder.set_sizes(evidence::SizesOf(&digests));
    builder.set_retire([&](evidence::Run& part) {
        parts++;
        ASSERT_EQ(part.starts.size(), 1u);
        const evidence::ModuleStart& s = part.starts.front();
        EXPECT_EQ(s.passes.size(), digests[0].passes);
        EXPECT_EQ(s.passes.capacity(), s.passes.size());
        EXPECT_EQ(s.events.size(), digests[0].events);
        EXPECT_EQ(s.events.capacity(), s.events.size());
        EXPECT_EQ(part.records.size(), digests[0].held);
        EXPECT_EQ(part.records.capacity(), part.records.size());
        // The records changed hands: the builder keeps no second array of them.
        EXPECT_EQ(run.records.capacity(), 0u);
    });
    ReadLean(log, &builder);
    EXPECT_EQ(parts, 1u);
}

// The replay rebuilds its start's model from the records a full read held: the records stay in
// the array they were read into (a start of hundreds of thousands of lines is never held twice),
// the read's passes and events are let go before the rebuilt ones are made, and those are made
// room for once.
TEST(DenseModel, TheReplaysRebuildTakesTheRecordsWhereTheyAre) {
    const size_t kPasses = 1500;
    std::string log = ManyPasses(kPasses);
    evidence::Run run;
    {
        evidence::ModelBuilder builder(&run);
        builder.set_stamps(false);
        ReadWhole(log, &builder);
    }
    ASSERT_EQ(run.starts.size(), 1u);
    const size_t passes = run.starts[0].passes.size();
    const size_t events = run.starts[0].events.size();
    EXPECT_EQ(passes, kPasses + 1);
    const evidence::ModuleRecord* held = run.records.data();
    const size_t records = run.records.size();
    evidence::ReplayInput in = evidence::ReplayInputFor(&run, 0, 0);
    EXPECT_EQ(in.run.records.data(), held);
    EXPECT_EQ(in.run.records.size(), records);
    EXPECT_EQ(run.records.capacity(), 0u);
    EXPECT_EQ(run.starts[0].passes.capacity(), 0u);
    EXPECT_EQ(run.starts[0].events.capacity(), 0u);
    ASSERT_LT(in.start, in.run.starts.size());
    const evidence::ModuleStart& s = in.run.starts[in.start];
    EXPECT_EQ(s.passes.size(), passes);
    EXPECT_EQ(s.passes.capacity(), passes);
    EXPECT_EQ(s.events.size(), events);
    EXPECT_EQ(s.events.capacity(), events);
    EXPECT_EQ(s.end_record, records);
    // The scenario is written from the records and the bring-up alone: the passes and events
    // are let go before it is written, and it comes out the same.
    std::string whole = evidence::WriteReplay(in.run, in.start, evidence::ReplayOptions()).scenario;
    evidence::LetPassesAndEventsGo(&in.run);
    EXPECT_EQ(in.run.starts[in.start].passes.capacity(), 0u);
    EXPECT_EQ(in.run.starts[in.start].events.capacity(), 0u);
    EXPECT_EQ(evidence::WriteReplay(in.run, in.start, evidence::ReplayOptions()).scenario, whole);
}

// A page of more starts than a browser shows well says so, shows the failing start first and
// sums up the others in the overview.
TEST_F(DenseLogs, APageOfTooManyStartsShowsTheFailingOnesFirst) {
    std::string log = Write("phone.txt", ManyStarts(120, 57));
    ASSERT_EQ(Logcat(log + " --report " + Path("page.html")).exit_code, 0);
    std::string page = ReadFile(Path("page.html"));
    EXPECT_NE(page.find("This log holds 120 module starts"), std::string::npos);
    EXPECT_NE(page.find("1 of the 1 failing ones"), std::string::npos);
    EXPECT_EQ(Count(page, "<section class=\"start\""), 100u);
    size_t first_section = page.find("<section class=\"start\"");
    ASSERT_NE(first_section, std::string::npos);
    const std::string failing_section = "<section class=\"start\" id=\"start-57\">";
    EXPECT_EQ(page.compare(first_section, failing_section.size(), failing_section), 0)
            << page.substr(first_section, 60);
    // The overview lists the failing start first; the 20 starts not shown are one row.
    size_t overview = page.find("<table class=\"overview\">");
    ASSERT_NE(overview, std::string::npos);
    EXPECT_NE(page.find("<tr class=\"bad\"><td><a href=\"#start-57\">", overview),
              std::string::npos);
    EXPECT_EQ(Count(page, "(summarised)</td></tr>"), 1u);
    EXPECT_NE(page.find("<td>100 to 119</td><td>20 starts</td>"), std::string::npos);
}

// A timeline of more lines than a viewer opens says so, in the document and on standard error,
// keeps the failing start whole and shows the others as one slice each.
TEST_F(DenseLogs, ATimelineOfTooManyLinesSummarisesTheRest) {
    const size_t kStarts = 1500;  // 357,000 lines of the module
    std::string log = Write("phone.txt", ManyStarts(kStarts, 900));
    spk::CommandResult r = Logcat(log + " --timeline " + Path("t.json"));
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("spkhost logcat: the timeline " + Path("t.json") + ": "),
              std::string::npos);
    EXPECT_NE(r.output.find("module starts are summarised as one slice each"), std::string::npos);
    std::string doc = ReadFile(Path("t.json"));
    std::string why;
    EXPECT_TRUE(spk::IsStrictJson(doc, &why)) << why;
    EXPECT_NE(doc.find("\"otherData\":{\"note\":"), std::string::npos);
    size_t summarised = Count(doc, " (summarised)\"");
    EXPECT_GT(summarised, 0u);
    EXPECT_LT(summarised, kStarts);
    EXPECT_LE(Count(doc, "{\"ph\":\"i\""), 250000u);
    // The failing start (pid 2900) is in full: its lines' instants and its bring-up's slice.
    size_t its_lines = 0;
    std::istringstream events(doc);
    for (std::string e; std::getline(events, e);) {
        its_lines += e.compare(0, 9, "{\"ph\":\"i\"") == 0 &&
                     e.find("\"pid\":2900,") != std::string::npos;
    }
    EXPECT_EQ(its_lines, 238u);
    EXPECT_NE(doc.find("\"name\":\"start 900 bring-up\""), std::string::npos);
    EXPECT_EQ(doc.find("\"name\":\"start 900 (summarised)\""), std::string::npos);
}

// Peak resident memory of a child, from wait4.
double PeakMegabytes(const std::string& command) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof(usage));
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Memory follows the largest start, not the log: 2,500 starts (about 80 MB of log, which the
// reader once needed five times over for the summary alone) are read by every output in far
// less than the 64 MB goal. A sanitizer's own memory is not the reader's.
TEST_F(DenseLogs, EveryOutputOfManyStartsStaysUnder64Megabytes) {
#ifdef SPK_ASAN
    GTEST_SKIP() << "AddressSanitizer's shadow memory is not the reader's";
#endif
    std::string log = Write("phone.txt", ManyStarts(2500));
    const std::string spkhost = SPKHOST_PATH;
    const std::string outputs[] = {
            "logcat " + log,
            "logcat " + log + " --json",
            "logcat " + log + " --report " + Path("page.html"),
            "logcat " + log + " --timeline " + Path("t.json"),
            "replay " + log + " -o " + Path("r.scn"),
    };
    for (const std::string& args : outputs) {
        double mb = PeakMegabytes(spkhost + " " + args + " >/dev/null 2>&1");
        EXPECT_GT(mb, 0) << args;
        EXPECT_LT(mb, 64) << args;
    }
}

// Memory a user's limit does not allow ends the command with a reason and exit code 2, not an
// abort: a 40 MB address space holds the demo's log, not a start of 60,000 passes.
TEST_F(DenseLogs, RunningOutOfMemoryEndsTheCommandWithItsReason) {
#ifdef SPK_ASAN
    GTEST_SKIP() << "AddressSanitizer cannot run under a limit of the address space";
#endif
    std::string log = DemoLog(700);
    std::string demo = Write("demo.txt", log);
    // One start of 60,000 passes, each woken by a playback start.
    std::string big = log.substr(0, log.find("cs35l41_amp_common_event"));
    big = big.substr(0, big.rfind('\n') + 1);
    const char kPass[] =
            "01-01 00:00:%02d.%03d   700   701 W audio_hw_35l41: cs35l41_amp_common_event: ret: 0, "
            "event: 2, state: 3, device: 1\n"
            "01-01 00:00:%02d.%03d   700   705 D audio_hw_35l41: cs35l41_rtlogger_data_analysis: "
            "Left/Top impedance: 719988\n"
            "01-01 00:00:%02d.%03d   700   705 D audio_hw_35l41: cs35l41_bdlogger_data_analysis: "
            "Left/Top dsp heartbeat = 0x3e8\n"
            "01-01 00:00:%02d.%03d   700   701 W audio_hw_35l41: cs35l41_amp_common_event: ret: 0, "
            "event: 4, state: 2, device: 1\n";
    for (int k = 0; k < 60000; ++k) {
        char pass[1024];
        int s = (k / 1000) % 60, ms = k % 1000;
        std::snprintf(pass, sizeof(pass), kPass, s, ms, s, ms, s, ms, s, ms);
        big += pass;
    }
    std::string many = Write("big.txt", big);
    auto limited = [&](const std::string& args) {
        return spk::RunCommand("(ulimit -v 40000; " + std::string(SPKHOST_PATH) + " " + args + ")");
    };
    spk::CommandResult small = limited("logcat " + demo);
    EXPECT_EQ(small.exit_code, 0) << small.output;
    for (const char* output : {"", " --json", " --timeline /dev/null"}) {
        // Standard output goes to a file; the reason comes on standard error.
        spk::CommandResult r = limited("logcat " + many + output + " 2>&1 >" + Path("out"));
        EXPECT_EQ(r.exit_code, 2) << output << ": " << r.output;
        EXPECT_NE(r.output.find("spkhost logcat: out of memory"), std::string::npos) << r.output;
    }
}

}  // namespace

namespace {

// The replay reads a pass's values from its records: its reads keep each pass's lines and counts
// but not its speakers' values, and the passes come out as with them.
TEST(DenseModel, WithoutPassValuesThePassesAreTheSameButHoldNoValues) {
    std::string log = ManyPasses(40);
    evidence::Run runs[2];
    for (int values = 0; values < 2; ++values) {
        evidence::ModelBuilder builder(&runs[values]);
        builder.set_pass_values(values == 1);
        ReadWhole(log, &builder);
    }
    ASSERT_EQ(runs[0].starts.size(), 1u);
    ASSERT_EQ(runs[1].starts.size(), 1u);
    const auto& without = runs[0].starts[0].passes;
    const auto& with = runs[1].starts[0].passes;
    ASSERT_EQ(without.size(), with.size());
    EXPECT_EQ(with.size(), 41u);
    for (size_t k = 0; k < with.size(); ++k) {
        EXPECT_EQ(without[k].first_record, with[k].first_record) << k;
        EXPECT_EQ(without[k].last_record, with[k].last_record) << k;
        EXPECT_FALSE(with[k].speakers.empty()) << k;
        EXPECT_TRUE(without[k].speakers.empty()) << k;
    }
}

// A steady playback logs the same values pass after pass: the replay's facts hold them once.
TEST(DenseReplay, PassesThatLogTheSameValuesShareThem) {
    std::string log = ManyPasses(200);
    evidence::Run run;
    {
        evidence::ModelBuilder builder(&run);
        ReadWhole(log, &builder);
    }
    ASSERT_EQ(run.starts.size(), 1u);
    evidence::ReplayFacts f = evidence::ScanStart(run, 0);
    ASSERT_GE(f.passes.size(), 200u);
    size_t shared = 0;
    for (size_t k = 1; k < f.passes.size(); ++k) {
        ASSERT_FALSE(f.passes[k].amps.empty()) << k;
        shared += f.passes[k].amps.SharesWith(f.passes[k - 1].amps);
    }
    // The demo's first pass and the one after its call differ from the repeated block's.
    EXPECT_GE(shared, f.passes.size() - 4);
}

}  // namespace
