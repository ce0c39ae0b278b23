// The device-log reader end to end on small hand-made logs: the messy forms a phone's log takes
// (CRLF, bytes that are not UTF-8, a truncated last line, foreign lines, bugreport sections, a zip)
// and the start rules (a new pid, a new init, a log cut in the middle).
#include "evidence/log_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "evidence/line_reader.h"
#include "evidence/run_json.h"

namespace {

using RunModel = evidence::Run;

// The layout L writes its lines in (threadtime unless a test changes it).
std::string g_layout = "threadtime";

// One line as `logcat -v <g_layout>` prints it.
std::string L(int pid, int tid, char prio, const char* tag, const std::string& msg,
              const char* time = "12-23 10:00:00.000") {
    char head[160];
    const std::string& v = g_layout;
    if (v == "time") {
        std::snprintf(head, sizeof(head), "%s %c/%-8s(%5d): ", time, prio, tag, pid);
    } else if (v == "brief") {
        std::snprintf(head, sizeof(head), "%c/%-8s(%5d): ", prio, tag, pid);
    } else if (v == "process") {
        return std::string(1, prio) + "(" + std::to_string(pid) + ") " + msg + "  (" + tag + ")\n";
    } else if (v == "long") {
        std::snprintf(head, sizeof(head), "[ %s %5d:%5d %c/%-8s ]\n", time, pid, tid, prio, tag);
        return head + msg + "\n\n";
    } else if (v == "color") {
        std::snprintf(head, sizeof(head),
                      "\x1b[38;5;%dm%s %5d %5d %c %-8s: ", prio == 'D' ? 75 : 166, time, pid, tid,
                      prio, tag);
        return head + msg + "\x1b[0m\n";
    } else if (v == "monotonic uid") {
        // Seconds since boot, as wide as logcat pads them.
        std::snprintf(head, sizeof(head), "%6d.%s  1041: %5d %5d %c %-8s: ", 37, time + 15, pid,
                      tid, prio, tag);
    } else {
        std::snprintf(head, sizeof(head), "%s %5d %5d %c %-8s: ", time, pid, tid, prio, tag);
    }
    return head + msg + "\n";
}

const char kCore[] = "audio_hw_35l41";

// The lines of one bring-up and one pass of a one-amplifier module in process `pid`.
std::string Start(int pid, bool with_pass = true) {
    std::string s;
    s += L(pid, pid, 'I', kCore, "Enable Rotation");
    s += L(pid, pid + 3, 'W', kCore, "cs35l41_load_protection_firmware: ret: 0");
    s += L(pid, pid + 3, 'W', kCore,
           "cs35l41_apply_calibration_data: Left/Top speaker amp --> Apply calibration "
           "successfully");
    s += L(pid, pid + 3, 'W', kCore, "cs35l41_apply_calibration_data: ret: 0");
    s += L(pid, pid + 3, 'W', kCore,
           "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 1, "
           "skip_load_firmware: 0");
    s += L(pid, pid + 1, 'W', kCore,
           "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 1");
    if (with_pass) {
        s += L(pid, pid + 4, 'D', kCore,
               "cs35l41_rtlogger_data_analysis: Left/Top impedance: 720000");
        s += L(pid, pid + 4, 'D', kCore,
               "cs35l41_bdlogger_data_analysis: Left/Top Max temp: 0xa0000 ==> 40.000000 C");
        s += L(pid, pid + 4, 'D', kCore,
               "cs35l41_bdlogger_data_analysis: Left/Top dsp heartbeat = 0x3e8");
    }
    return s;
}

RunModel Read(const std::string& text, bool lean = false) {
    RunModel run;
    evidence::ModelBuilder builder(&run);
    builder.set_lean(lean);
    evidence::SourceInfo info;
    std::unique_ptr<evidence::ByteSource> src = evidence::OpenStringSource(text, "test");
    std::string error;
    EXPECT_TRUE(evidence::ReadLogSource(src.get(), &builder, &info, &error));
    builder.Finish();
    run.sources.push_back(info);
    return run;
}

TEST(LineReader, CrlfTruncationAndLongLinesAreTolerated) {
    std::string text = "one\r\ntwo\n\nthree";
    text += "\n" + std::string(evidence::LineReader::kMaxLineBytes + 10, 'x') + "\nlast";
    auto src = evidence::OpenStringSource(text, "t");
    evidence::LineReader r(src.get());
    std::vector<std::string> lines;
    std::string_view line;
    while (r.Next(&line)) lines.emplace_back(line);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "one");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "three");
    EXPECT_EQ(lines[4].size(), evidence::LineReader::kMaxLineBytes);
    EXPECT_EQ(lines[5], "last");
    EXPECT_EQ(r.cut_lines(), 1u);
}

// A source that hands out at most `step` bytes a read, as a pipe or a zip entry does.
class ChunkedSource : public evidence::ByteSource {
  public:
    ChunkedSource(std::string bytes, size_t step)
        : ByteSource("chunked"), bytes_(std::move(bytes)), step_(step) {}
    long Read(char* buffer, size_t size) override {
        size_t n = std::min({size, step_, bytes_.size() - at_});
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<long>(n);
    }

  private:
    std::string bytes_;
    size_t step_;
    size_t at_ = 0;
};

// An over-long line is one line wherever it lies against the reader's buffer: its tail, read
// in a later fill, must never become a line of its own (every later line number would be off).
TEST(LineReader, AnOverLongLineAcrossTheBufferIsOneLine) {
    const size_t chunk = evidence::LineReader::kChunkBytes;
    const size_t max = evidence::LineReader::kMaxLineBytes;
    struct Case {
        size_t before;  // bytes of short lines before the long one
        size_t length;  // the long line's length
        size_t step;    // bytes a read hands out
    };
    const Case cases[] = {
            {0, max + 1, chunk},
            {chunk - 100, max + 10, chunk},
            {chunk - max / 2, 3 * max, chunk},
            {chunk + 5, 2 * chunk + 7, chunk},
            {1000, 5 * max, 4096},
            {chunk - 1, max * 2, 65536},
    };
    for (const Case& c : cases) {
        std::string text;
        uint64_t short_lines = 0;
        while (text.size() + 10 <= c.before) {
            text += "abcdefghi\n";
            ++short_lines;
        }
        text += std::string(c.length, 'x') + "\nafter one\nafter two\n";
        ChunkedSource src(text, c.step);
        evidence::LineReader r(&src);
        std::string_view line;
        std::vector<std::pair<uint64_t, std::string>> lines;
        while (r.Next(&line)) lines.emplace_back(r.line_number(), std::string(line));
        ASSERT_EQ(lines.size(), short_lines + 3) << c.before << " " << c.length << " " << c.step;
        EXPECT_EQ(lines[short_lines].second.size(), max);
        EXPECT_EQ(lines[short_lines + 1].first, short_lines + 2);
        EXPECT_EQ(lines[short_lines + 1].second, "after one");
        EXPECT_EQ(lines[short_lines + 2].second, "after two");
        EXPECT_EQ(r.cut_lines(), 1u);
    }
}

TEST(LineReader, Utf8Check) {
    EXPECT_TRUE(evidence::IsValidUtf8("plain \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
    EXPECT_TRUE(evidence::IsValidUtf8("\xed\x9f\xbf \xf4\x8f\xbf\xbf"));  // U+D7FF, U+10FFFF
    for (const char* bad : {"bad \xff byte", "cut \xe2\x82", "surrogate \xed\xa0\x80",
                            "overlong \xe0\x80\x80", "overlong \xc0\xaf", "beyond \xf4\x90\x80\x80",
                            "overlong \xf0\x80\x80\x80", "stray \x80"}) {
        EXPECT_FALSE(evidence::IsValidUtf8(bad)) << bad;
        // The JSON writers give each byte of it as '?', so that a JSON reader takes the file.
        std::string json = evidence::JsonString(bad);
        EXPECT_TRUE(evidence::IsValidUtf8(json)) << json;
        EXPECT_NE(json.find('?'), std::string::npos) << json;
    }
    EXPECT_EQ(evidence::JsonString("a\xed\xa0\x80z"), "\"a???z\"");
    EXPECT_EQ(evidence::JsonString("\xc3\xa9\xf4\x90\x80\x80"), "\"\xc3\xa9????\"");
}

TEST(LogReader, OneStartWithItsBringUpPassAndEvent) {
    RunModel run = Read(Start(700));
    ASSERT_EQ(run.starts.size(), 1u);
    const evidence::ModuleStart& s = run.starts[0];
    EXPECT_TRUE(s.Complete());
    EXPECT_EQ(s.pid, 700);
    ASSERT_EQ(s.bring_up.attempts.size(), 1u);
    EXPECT_EQ(s.bring_up.attempts[0].result, 0);
    ASSERT_EQ(s.passes.size(), 1u);
    EXPECT_EQ(*s.passes[0].Find(0)->impedance, 720000u);
    EXPECT_EQ(*s.passes[0].Find(0)->heartbeat, 1000u);
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].state_before, 1);
    EXPECT_EQ(s.events[0].state_after, 3);
    EXPECT_EQ(run.records.size(), 9u);
    EXPECT_EQ(run.records[1].source_line, 2u);
}

TEST(LogReader, MessyBytesAndForeignLinesDoNotDisturbTheModulesLines) {
    std::string text = "garbage at the start \xff\xfe\r\n";
    for (const std::string& line : {Start(700)}) text += line;
    // CRLF everywhere, a foreign process between, a tag that starts like the module's.
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    crlf += L(900, 901, 'W', "audio_hw_35l41_helper",
              "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 1, "
              "skip_load_firmware: 0");
    crlf += L(900, 901, 'D', "audio_hw_35l41x",
              "cs35l41_rtlogger_data_analysis: Left/Top impedance: 1");
    crlf += L(901, 902, 'I', "ActivityManager", "bytes \xc3\x28 not utf-8");
    // A truncated last line of the module.
    crlf += "12-23 10:00:01.000   700   704 D audio_hw_35l41: cs35l41_rtlogger_data_analysis: Lef";
    RunModel run = Read(crlf);
    ASSERT_EQ(run.starts.size(), 1u);
    EXPECT_EQ(run.starts[0].passes.size(), 1u);
    EXPECT_EQ(run.sources[0].invalid_utf8_lines, 2u);
    EXPECT_EQ(run.sources[0].module_lines, 10u);  // the cut line is the module's, unmatched
    EXPECT_EQ(run.records.back().format, -1);
}

// A count or an index the module cannot have is data to report as unknown, never a size: a
// corrupted or hostile log must not make the reader (or the summary looping over speakers)
// allocate per speaker it claims.
TEST(LogReader, SpeakerCountsAndIndicesBeyondFourAreUnknown) {
    struct Case {
        const char* speaker_number;
        const char* amp_index;
        int expected_number;
        int expected_count;
    };
    const Case cases[] = {
            {"2000000000", "0", -1, 1}, {"4294967295", "1", -1, 2}, {"5", "ffffffff", -1, 0},
            {"4", "7fffffff", 4, 4},    {"2", "3", 2, 2},
    };
    for (const Case& c : cases) {
        std::string text = L(700, 703, 'W', kCore,
                             "cs35l41_dump_calibration_data: Dump calibration data ***(Hex)***:");
        text += L(700, 703, 'W', kCore,
                  std::string(" amp_index: '") + c.amp_index + "' = 'Left/Top cs35l41 amp'");
        for (const char* rest :
             {" cal_r: '2756'(7.199882 ohm) ", " cal_status: '1'", " cal_checksum: '2757' ",
              " cal_ambient: '19' ", " amp_pcm_gain: 'a'", " digital_pcm_gain: '331'"}) {
            text += L(700, 703, 'W', kCore, rest);
        }
        text += L(700, 703, 'W', kCore,
                  std::string("cs35l41_apply_calibration_thread: ret: 0, state: 1, "
                              "speaker_number: ") +
                          c.speaker_number + ", skip_load_firmware: 0");
        RunModel run = Read(text);
        ASSERT_EQ(run.starts.size(), 1u) << c.speaker_number;
        const evidence::BringUp& b = run.starts[0].bring_up;
        ASSERT_TRUE(b.ended) << c.speaker_number;
        ASSERT_EQ(b.records.size(), 1u) << c.amp_index;
        EXPECT_EQ(b.speaker_number, c.expected_number) << c.speaker_number;
        EXPECT_EQ(run.starts[0].SpeakerCount(), c.expected_count)
                << c.speaker_number << " " << c.amp_index;
    }
}

// A lean read (the summary's, --json's and the report's) keeps the records the model refers
// to and lets every counted line go, so that its memory follows the model, not the log: the
// same model, the same JSON, and a record count that does not grow with the counted lines.
TEST(LogReader, ALeanReadKeepsOnlyWhatTheModelRefersTo) {
    struct Case {
        int repeats;
        size_t kept_most;  // records a lean read may keep
    };
    const Case cases[] = {{10, 40}, {5000, 40}};
    for (const Case& c : cases) {
        std::string text = Start(700, false);
        // A pass whose logger is slow to get ready, control lookups, one error kind repeated;
        // another HAL process's start in between.
        text += L(700, 704, 'D', kCore, "cs35l41_rtlogger_data_analysis: Left/Top impedance: 1");
        for (int i = 0; i < c.repeats; ++i) {
            text += L(700, 704, 'D', kCore, "cs35l41_rtlogger_data_analysis: retry_count: 3");
            text += L(700, 701, 'D', kCore, "control name = [PCM Source]");
            text += L(700, 701, 'E', kCore, "cs35l41_something: odd failure " + std::to_string(i));
            if (i == c.repeats / 2) text += Start(800);
        }
        text += L(700, 704, 'D', kCore,
                  "cs35l41_bdlogger_data_analysis: Left/Top dsp heartbeat = 0x3e8");
        text += L(700, 701, 'W', kCore,
                  "cs35l41_amp_common_event: ret: 0, event: 3, state: 1, device: 1",
                  "12-23 10:00:09.000");
        RunModel full = Read(text);
        RunModel lean = Read(text, true);
        EXPECT_EQ(evidence::RunJson(lean, false), evidence::RunJson(full, false)) << c.repeats;
        EXPECT_LE(lean.records.size(), c.kept_most) << c.repeats;
        ASSERT_EQ(lean.starts.size(), 2u);
        const evidence::ModuleStart& s = lean.starts[0];
        ASSERT_EQ(s.passes.size(), 1u);
        EXPECT_EQ(s.passes[0].idle_polls, c.repeats);
        ASSERT_EQ(s.errors.size(), 1u);
        EXPECT_EQ(s.errors[0].count, c.repeats);
        EXPECT_EQ(lean.records[s.errors[0].first_record].source_line,
                  full.records[full.starts[0].errors[0].first_record].source_line);
        // Each start's first and last lines and every event stay where the model points.
        EXPECT_EQ(lean.records[s.first_record].source_line, 1u);
        EXPECT_EQ(lean.records[s.end_record - 1].stamp, "12-23 10:00:09.000");
        for (const evidence::ModuleStart& start : lean.starts) {
            const evidence::ModuleStart& same = full.starts[static_cast<size_t>(start.number - 1)];
            ASSERT_EQ(start.events.size(), same.events.size());
            for (size_t i = 0; i < start.events.size(); ++i) {
                EXPECT_EQ(lean.records[start.events[i].record].source_line,
                          full.records[same.events[i].record].source_line);
            }
            EXPECT_EQ(lean.records[start.passes[0].first_record].source_line,
                      full.records[same.passes[0].first_record].source_line);
        }
    }
}

// Other processes' lines are counted without parsing once a line of their shape has parsed;
// a line of another layout, of another fraction length or that is no log line at all must
// still be told apart, and a module line found wherever it stands.
TEST(LogReader, LinesCountedWithoutParsingAreCountedAsParsed) {
    std::string text = Start(700, false);
    int foreign = 0;
    for (int pid : {1, 42, 1234, 31337}) {
        text += L(pid, pid, 'I', "ActivityManager", "an ordinary line");
        text += L(pid, pid, 'W', "Zygote", "bytes \xc3\x28 not utf-8");
        foreign += 2;
    }
    text += "12-23 10:00:00.000 I/ActivityManager(  123): a time layout line\n";
    text += "12-23 10:00:00.000123  1000  1001 I Foo: a usec line\n";
    text += "12-23 10:00:00.000  this is not a log line at all\n";
    text += L(700, 705, 'D', kCore, "cs35l41_rtlogger_data_analysis: Left/Top impedance: 720000");
    RunModel run = Read(text);
    const evidence::SourceInfo& src = run.sources[0];
    EXPECT_EQ(src.lines, 6u + foreign + 3 + 1);
    EXPECT_EQ(src.log_lines, 6u + foreign + 2 + 1);
    EXPECT_EQ(src.module_lines, 7u);
    EXPECT_EQ(src.invalid_utf8_lines, 4u);
    EXPECT_EQ(src.layouts, (std::vector<std::string>{"threadtime", "time", "threadtime usec"}));
    ASSERT_EQ(run.starts.size(), 1u);
    EXPECT_EQ(run.starts[0].passes.size(), 1u);
}

// The candidate lines are found by searching the read buffer ahead of the line; however the
// source hands out its bytes, a module line at a refill's edge is still found.
TEST(LogReader, ModuleLinesAcrossTheReadBuffersEdgesAreAllFound) {
    std::string text;
    for (int i = 0; text.size() < 3 * evidence::LineReader::kChunkBytes; ++i) {
        text += L(1000 + i % 7, 1100, 'I', "ActivityManager", "an ordinary line of another app");
        if (i % 997 == 0) text += Start(700 + i % 2);
    }
    RunModel whole = Read(text);
    ASSERT_GT(whole.sources[0].module_lines, 100u);
    for (size_t step : {size_t{4096}, size_t{333}, size_t{61}, size_t{7}}) {
        RunModel run;
        evidence::ModelBuilder builder(&run);
        evidence::SourceInfo info;
        ChunkedSource src(text, step);
        std::string error;
        ASSERT_TRUE(evidence::ReadLogSource(&src, &builder, &info, &error));
        builder.Finish();
        EXPECT_EQ(info.module_lines, whole.sources[0].module_lines) << step;
        EXPECT_EQ(info.log_lines, whole.sources[0].log_lines) << step;
        EXPECT_EQ(run.records.size(), whole.records.size()) << step;
        EXPECT_EQ(run.starts.size(), whole.starts.size()) << step;
    }
}

TEST(LogReader, ThreeHalRestartsAreThreeStarts) {
    RunModel run = Read(Start(700) + Start(800, false) + Start(900));
    ASSERT_EQ(run.starts.size(), 3u);
    EXPECT_EQ(run.starts[0].pid, 700);
    EXPECT_EQ(run.starts[1].pid, 800);
    EXPECT_EQ(run.starts[1].passes.size(), 0u);
    EXPECT_EQ(run.starts[2].passes.size(), 1u);
    for (const auto& s : run.starts) EXPECT_TRUE(s.Complete());
}

TEST(LogReader, ANewInitInTheSameProcessIsANewStart) {
    std::string text = Start(700);
    text += L(700, 704, 'W', kCore, "cs35l41_monitor_thread: ret: 0, state: 4");
    text += L(700, 700, 'D', kCore, "cs35l41_amp_release_resources: release resources completed");
    text += Start(700, false);
    // And a second bring-up with no tear-down logged between.
    text += L(700, 710, 'W', kCore, "cs35l41_load_protection_firmware: ret: 0");
    RunModel run = Read(text);
    ASSERT_EQ(run.starts.size(), 3u);
    EXPECT_TRUE(run.starts[0].deinit_seen);
    EXPECT_EQ(run.starts[0].monitor_exit_ret, 0);
    EXPECT_TRUE(run.starts[1].Complete());
    EXPECT_FALSE(run.starts[2].Complete());
}

TEST(LogReader, ARefusedSecondInitLeavesTheRunningStart) {
    std::string text = Start(700, false);
    text += L(700, 700, 'E', kCore, "cs35l41_amp_init: already initialized, deinit first");
    text += L(700, 704, 'D', kCore, "cs35l41_rtlogger_data_analysis: Left/Top impedance: 720000");
    RunModel run = Read(text);
    ASSERT_EQ(run.starts.size(), 1u);
    EXPECT_EQ(run.starts[0].passes.size(), 1u);
    ASSERT_EQ(run.starts[0].errors.size(), 1u);
    EXPECT_EQ(run.starts[0].errors[0].kind, "cs35l41_amp_init: already initialized, deinit first");
}

// Unknown error lines are grouped by their text with the numbers taken out, decimal and hex
// alike; each kind keeps its first line and its count, in the order the kinds first came.
TEST(LogReader, UnknownErrorsGroupByTheirTextWithoutNumbers) {
    std::string text = Start(700, false);
    const int kLines = 3000;
    unsigned word = 0x9e3779b9u;
    for (int i = 0; i < kLines; ++i) {
        word = word * 1664525u + 1013904223u;
        char hex[64], dec[64];
        std::snprintf(hex, sizeof(hex), "unexpected word 0x%x at %d", word, i);
        std::snprintf(dec, sizeof(dec), "queue %d of %u full", i % 7, word % 1000);
        text += L(700, 701, 'E', kCore, hex);
        text += L(700, 701, 'E', kCore, dec);
        text += L(700, 701, 'E', kCore, std::string("odd 0x") + (i % 2 ? "" : "zz") + " line");
    }
    RunModel run = Read(text);
    ASSERT_EQ(run.starts.size(), 1u);
    const std::vector<evidence::ErrorGroup>& e = run.starts[0].errors;
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].kind, "unexpected word # at #");
    EXPECT_EQ(e[1].kind, "queue # of # full");
    EXPECT_EQ(e[2].kind, "odd #xzz line");  // "0x" without a hex digit after it: a plain 0
    EXPECT_EQ(e[3].kind, "odd #x line");
    EXPECT_EQ(e[0].count, kLines);
    EXPECT_EQ(e[1].count, kLines);
    EXPECT_EQ(e[2].count + e[3].count, kLines);
    EXPECT_EQ(e[0].first_message.compare(0, 18, "unexpected word 0x"), 0) << e[0].first_message;
}

TEST(LogReader, ALogCutInTheMiddleOfBringUpInventsNothing) {
    std::string full = Start(700);
    // The wrapped buffer begins after the firmware load; the capture ends before the closing line.
    size_t from = full.find("cs35l41_apply_calibration_data: Left/Top");
    from = full.rfind('\n', from) + 1;
    size_t to = full.find("cs35l41_apply_calibration_thread");
    to = full.rfind('\n', to) + 1;
    RunModel run = Read(full.substr(from, to - from));
    ASSERT_EQ(run.starts.size(), 1u);
    const evidence::ModuleStart& s = run.starts[0];
    EXPECT_FALSE(s.begins_in_log);
    EXPECT_FALSE(s.bring_up.ended);
    EXPECT_TRUE(s.Cut());
    EXPECT_TRUE(s.passes.empty());
    EXPECT_TRUE(s.events.empty());
    ASSERT_EQ(s.bring_up.attempts.size(), 1u);
    EXPECT_FALSE(s.bring_up.attempts[0].firmware_ret.has_value());
}

TEST(LogReader, OnlyTheBugreportsLogSectionsAreRead) {
    std::string text = "== dumpstate: 2026-12-23 10:00:00\n";
    text += L(600, 601, 'W', kCore, "cs35l41_load_protection_firmware: ret: 0");  // header: skipped
    text += "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n";
    text += "--------- beginning of main\n";
    text += Start(700);
    text += "------ 0.530s was the duration of 'SYSTEM LOG' ------\n";
    text += "------ RADIO LOG (logcat -b radio -v threadtime -d *:v) ------\n";
    text += Start(800);
    text += "------ 0.1s was the duration of 'RADIO LOG' ------\n";
    text += "------ EVENT LOG (logcat -b events -v threadtime -d *:v) ------\n";
    text += Start(900, false);
    text += "------ 0.1s was the duration of 'EVENT LOG' ------\n";
    text += "DUMP OF SERVICE media.audio_flinger:\n" + Start(1000);
    RunModel run = Read(text);
    EXPECT_EQ(run.sources[0].kind, "bugreport");
    ASSERT_EQ(run.starts.size(), 2u);
    EXPECT_EQ(run.starts[0].pid, 700);
    EXPECT_EQ(run.starts[1].pid, 900);
}

TEST(LogReader, AMultiLineMessageIsJoinedByItsRepeatedPrefix) {
    const char* parts[] = {
            "cs35l41_dump_calibration_data: Dump calibration data ***(Hex)***:            ",
            " amp_index: '0' = 'Left/Top cs35l41 amp'            ",
            " cal_r: '2756'(7.199882 ohm) ",
            " cal_status: '1'            ",
            " cal_checksum: '2757' ",
            " cal_ambient: '19' ",
            " amp_pcm_gain: 'a'            ",
            " digital_pcm_gain: '331'"};
    std::string text;
    for (const char* p : parts) text += L(700, 703, 'W', kCore, p, "12-23 10:00:00.001");
    // The same prefix right after: a message of its own.
    text += L(700, 703, 'W', kCore, "cs35l41_load_protection_firmware: ret: 0",
              "12-23 10:00:00.001");
    RunModel run = Read(text);
    ASSERT_EQ(run.records.size(), 2u);
    ASSERT_EQ(run.starts.size(), 1u);
    ASSERT_EQ(run.starts[0].bring_up.records.size(), 1u);
    const evidence::CalibrationRecord& r = run.starts[0].bring_up.records[0];
    EXPECT_EQ(r.cal_r, 0x2756u);
    EXPECT_EQ(r.digital_pcm_gain, 0x331u);
    EXPECT_TRUE(run.starts[0].begins_in_log);
    EXPECT_EQ(run.starts[0].bring_up.attempts.size(), 1u);
}

TEST(LogReader, EveryReadableLayoutGivesTheSameRecords) {
    RunModel reference = Read(Start(700) + Start(800));
    ASSERT_EQ(reference.starts.size(), 2u);
    const struct {
        const char* layout;  // as L writes it
        const char* name;    // as the source's layouts name it
    } cases[] = {{"time", "time"},
                 {"brief", "brief"},
                 {"process", "process"},
                 {"long", "long"},
                 {"color", "threadtime color"},
                 {"monotonic uid", "threadtime monotonic uid"}};
    for (const auto& c : cases) {
        const char* layout = c.layout;
        g_layout = layout;
        RunModel run = Read(Start(700) + Start(800));
        g_layout = "threadtime";
        EXPECT_EQ(run.starts.size(), 2u) << layout;
        ASSERT_EQ(run.records.size(), reference.records.size()) << layout;
        for (size_t i = 0; i < run.records.size(); ++i) {
            EXPECT_EQ(run.records[i].message, reference.records[i].message) << layout;
            EXPECT_EQ(run.records[i].tag, reference.records[i].tag) << layout;
            EXPECT_EQ(run.records[i].pid, reference.records[i].pid) << layout;
            EXPECT_EQ(run.records[i].prio, reference.records[i].prio) << layout;
        }
        EXPECT_EQ(run.sources[0].module_lines, reference.sources[0].module_lines) << layout;
        ASSERT_EQ(run.sources[0].layouts.size(), 1u) << layout;
        EXPECT_EQ(run.sources[0].layouts[0], c.name);
    }
}

TEST(LogReader, AYearlessClockRunsOnAcrossLeapDaysAndNewYear) {
    const struct {
        const char* form;
        std::vector<const char*> times;
        std::vector<double> gaps_ms;  // between one line and the next
    } cases[] = {
            {"02-29 to 03-01", {"02-29 23:59:59.980", "03-01 00:00:00.021"}, {41}},
            {"02-28 to 03-01 of a year without 02-29",
             {"02-28 23:59:59.980", "03-01 00:00:00.021"},
             {41}},
            {"02-28 to 02-29 to 03-01",
             {"02-28 23:59:59.980", "02-29 00:00:00.021", "03-01 00:00:00.021"},
             {41, 86400000}},
            {"New Year", {"12-31 23:59:59.980", "01-01 00:00:00.021"}, {41}},
            {"New Year with a late line of the old year",
             {"12-31 23:59:59.980", "01-01 00:00:00.021", "12-31 23:59:59.990",
              "01-01 00:00:00.030"},
             {41, -31, 40}},
            {"New Year into a leap year's 02-29",
             {"12-31 23:59:59.980", "01-01 00:00:00.021", "02-29 23:59:59.000",
              "03-01 00:00:00.000"},
             {41, 60.0 * 86400000 - 1021, 1000}},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const char* t : c.times) text += L(700, 701, 'W', kCore, "Enable Rotation", t);
        RunModel run = Read(text);
        ASSERT_EQ(run.records.size(), c.times.size()) << c.form;
        for (size_t i = 0; i + 1 < run.records.size(); ++i) {
            EXPECT_DOUBLE_EQ(run.records[i + 1].t_ms - run.records[i].t_ms, c.gaps_ms[i])
                    << c.form << ", gap " << i;
        }
    }
}

TEST(LogReader, ABugreportZipIsReadInPlace) {
    char dir[] = "/tmp/spk_zip_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    std::ofstream(d + "/bugreport-phone-1.txt")
            << "== dumpstate: 2026\n------ SYSTEM LOG (logcat -d) ------\n"
            << Start(700) << "------ 0.1s was the duration of 'SYSTEM LOG' ------\n";
    std::ofstream(d + "/main_entry.txt") << "bugreport-phone-1.txt";
    std::ofstream(d + "/version.txt") << "2.0";
    std::string cmd =
            "cd " + d + " && zip -q br.zip bugreport-phone-1.txt main_entry.txt version.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Without main_entry.txt, or with one naming an entry the zip lacks, the bugreport text is
    // found by its name.
    cmd = "cd " + d +
          " && zip -q plain.zip bugreport-phone-1.txt && mkdir -p bad && cd bad && "
          "printf '../../etc/passwd' > main_entry.txt && cp ../bugreport-phone-1.txt . && zip -q "
          "../named.zip main_entry.txt bugreport-phone-1.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char* other : {"/plain.zip", "/named.zip"}) {
        RunModel alone;
        evidence::ModelBuilder b(&alone);
        std::string why;
        ASSERT_TRUE(evidence::ReadDeviceLog(d + other, &alone, &b, &why)) << why;
        b.Finish();
        EXPECT_EQ(alone.starts.size(), 1u) << other;
    }
    RunModel run;
    evidence::ModelBuilder builder(&run);
    std::string error;
    ASSERT_TRUE(evidence::ReadDeviceLog(d + "/br.zip", &run, &builder, &error)) << error;
    builder.Finish();
    ASSERT_EQ(run.sources.size(), 1u);
    EXPECT_EQ(run.sources[0].name, d + "/br.zip:bugreport-phone-1.txt");
    ASSERT_EQ(run.starts.size(), 1u);
    EXPECT_EQ(run.starts[0].passes.size(), 1u);
    std::system(("rm -rf " + d).c_str());
}

}  // namespace
