// The replay of captures that do not hold a whole run: a log cut at its end or its beginning, a
// log whose bring-up lost its closing line, and one file in two layouts. Small logs in logcat's
// own text, read as spkhost reads a file; each case shows what the replay must wait for, place
// or complete, and the notes that say what it assumed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "evidence/replay_compare.h"
#include "evidence/replay_input.h"
#include "evidence/replay_threads.h"
#include "evidence/replay_writer.h"
#include "support/phone_log_variants.h"

namespace {

constexpr int kPid = 4321;
constexpr int kHost = 4321;
constexpr int kEvents = 4322;
constexpr int kBringUp = 4323;
constexpr int kMonitor = 4324;

// A log in logcat's threadtime layout, one line each millisecond; `Time` switches to `-v time`
// (no thread id) for the lines that follow.
class Capture {
  public:
    Capture& Line(int tid, char prio, const std::string& message,
                  const std::string& tag = "audio_hw_35l41") {
        char stamp[32];
        std::snprintf(stamp, sizeof(stamp), "01-01 10:00:%02d.%03d", ms_ / 1000 % 60, ms_ % 1000);
        ms_++;
        char ids[32];
        if (time_layout_) {
            std::snprintf(ids, sizeof(ids), "(%5d)", kPid);
            text_ += std::string(stamp) + " " + prio + "/" + tag + ids + ": " + message + "\n";
        } else {
            std::snprintf(ids, sizeof(ids), "%5d %5d", kPid, tid);
            text_ +=
                    std::string(stamp) + " " + ids + " " + prio + " " + tag + ": " + message + "\n";
        }
        return *this;
    }
    // A message of several lines, each logged with the same stamp as logcat prints them.
    Capture& Message(int tid, char prio, const std::string& message) {
        std::istringstream lines(message);
        std::string line;
        while (std::getline(lines, line)) {
            Line(tid, prio, line);
            ms_--;
        }
        ms_++;
        return *this;
    }
    Capture& Time() {
        time_layout_ = true;
        return *this;
    }
    // Bring-up of two speakers, firmware running, no calibration file; `closing` adds its
    // closing line.
    Capture& BringUp(bool closing) {
        Line(kHost, 'I', "Enable Rotation");
        Line(kBringUp, 'D', "control name = [DSP Booted]");
        Line(kBringUp, 'D', "control name = [R DSP Booted]");
        Line(kBringUp, 'E',
             "cs35l41_get_speaker_cal_data_from_file_path: Failed to open file path: "
             "/mnt/vendor/persist/audio/speaker.cal, err: No such file or directory");
        if (closing) {
            Line(kBringUp, 'W',
                 "cs35l41_apply_calibration_thread: ret: -22, state: 1, speaker_number: 2, "
                 "skip_load_firmware: 1");
        }
        return *this;
    }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    int ms_ = 0;
    bool time_layout_ = false;
};

std::vector<std::string> Commands(const std::string& scenario) {
    std::vector<std::string> out;
    std::istringstream in(scenario);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
}

long At(const std::vector<std::string>& commands, const std::string& command) {
    auto it = std::find(commands.begin(), commands.end(), command);
    return it == commands.end() ? -1 : it - commands.begin();
}

bool NoteSays(const evidence::ReplayScript& script, const std::string& part) {
    return std::any_of(script.notes.begin(), script.notes.end(),
                       [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

evidence::ReplayScript Replay(const evidence::Run& run) {
    return evidence::WriteReplay(run, 0, evidence::ReplayOptions());
}

const char* const kBackendStart = "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 1";

TEST(ReplayCaptures, ACallAfterBringUpsLastLineWaitsForBringUpWhenItsClosingLineIsMissing) {
    // Bring-up's last step sets the state: a playback start that overtook it would be undone,
    // and the pass it woke on the phone would not run.
    Capture log;
    log.BringUp(false).Line(kEvents, 'W', kBackendStart);
    evidence::Run run = spk::ReadLogText(log.text());
    ASSERT_EQ(run.starts.size(), 1u);
    evidence::ReplayScript script = Replay(run);
    std::vector<std::string> commands = Commands(script.scenario);
    long wait = At(commands, "wait-ready");
    long start = At(commands, "backend-start 1");
    ASSERT_GE(start, 0) << script.scenario;
    EXPECT_GE(wait, 0) << script.scenario;
    EXPECT_LT(wait, start) << script.scenario;
    EXPECT_TRUE(NoteSays(script, "bring-up's closing line is not in the log")) << script.scenario;
    // The speaker count the closing line would have stated is told from bring-up's lookups.
    EXPECT_GE(At(commands, "card amps 2"), 0) << script.scenario;
}

TEST(ReplayCaptures, WithoutTheClosingLineTheFirmwaresStateIsToldFromWhatBringUpDid) {
    // The firmware load logs its result at WARN: a bring-up that reached the firmware's
    // calibration controls without one found the firmware running.
    Capture log;
    log.Line(kBringUp, 'D', "control name = [DSP Booted]")
            .Line(kBringUp, 'D', "control name = [DSP1 Protection cd CAL_R]")
            .Line(kEvents, 'W', kBackendStart);
    evidence::ReplayScript script = Replay(spk::ReadLogText(log.text()));
    EXPECT_GE(At(Commands(script.scenario), "card firmware booted"), 0) << script.scenario;
    EXPECT_TRUE(NoteSays(script, "the firmware was running")) << script.scenario;
    // A log that ends during bring-up's first lookups still shows the bring-up thread.
    Capture cut;
    cut.Line(kHost, 'I', "Enable Rotation").Line(kBringUp, 'D', "control name = [DSP Booted]");
    evidence::Run run = spk::ReadLogText(cut.text());
    std::map<int, evidence::ThreadRole> roles =
            evidence::ClassifyThreads(run.records, 0, run.records.size());
    EXPECT_EQ(roles[kBringUp], evidence::ThreadRole::kBringUp);
}

TEST(ReplayCaptures, ALogThatEndsInAPassWaitsForTheMonitorsLastLine) {
    Capture log;
    log.BringUp(true)
            .Line(kEvents, 'W', kBackendStart)
            .Line(kMonitor, 'D', "control name = [DSP1 Protection cd RTLOG_VARIABLE]")
            .Line(kMonitor, 'D', "control name = [R DSP1 Protection cd RTLOG_VARIABLE]")
            .Line(kMonitor, 'D', "control name = [DSP1 Protection cd RTLOG_ENABLE]");
    evidence::Run run = spk::ReadLogText(log.text());
    ASSERT_EQ(run.starts.size(), 1u);
    // The thread that only looked up the loggers' controls is the monitor thread.
    std::map<int, evidence::ThreadRole> roles =
            evidence::ClassifyThreads(run.records, 0, run.records.size());
    EXPECT_EQ(roles[kMonitor], evidence::ThreadRole::kMonitor);
    evidence::ReplayScript script = Replay(run);
    std::vector<std::string> commands = Commands(script.scenario);
    long start = At(commands, "backend-start 1");
    long wait =
            At(commands, "wait-log \"control name = [DSP1 Protection cd RTLOG_ENABLE]\" 10000 1");
    ASSERT_GE(start, 0) << script.scenario;
    EXPECT_GT(wait, start) << script.scenario;
    EXPECT_TRUE(NoteSays(script, "the log ends with the monitor thread's line")) << script.scenario;
}

TEST(ReplayCaptures, TheMonitorsLastLineIsCountedFromTheLastMark) {
    // A line of the same text before the mark is not the one to wait for: the count starts at
    // the mark the scenario made for the pass.
    Capture log;
    log.BringUp(true)
            .Line(kEvents, 'W', kBackendStart)
            .Line(kMonitor, 'D', "control name = [DSP1 Protection cd RTLOG_VARIABLE]")
            .Line(kMonitor, 'D', "control name = [DSP1 Protection cd RTLOG_VARIABLE]");
    evidence::ReplayScript script = Replay(spk::ReadLogText(log.text()));
    EXPECT_GE(At(Commands(script.scenario),
                 "wait-log \"control name = [DSP1 Protection cd RTLOG_VARIABLE]\" 10000 2"),
              0)
            << script.scenario;
}

TEST(ReplayCaptures, InitsArgumentsCutFromTheLogAreToldFromWhatTheModuleDid) {
    struct Case {
        const char* line;
        const char* argument;
    } cases[] = {
            {"update rotation 90, enabled 1", "Rotation"},
            {"cs35l41_check_lr_swap_in_waves: force lr swap is enabled", "ForceLRSwap"},
    };
    for (const Case& c : cases) {
        Capture log;
        log.Line(kBringUp, 'D', "control name = [DSP Booted]")
                .Line(kBringUp, 'W',
                      "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 2, "
                      "skip_load_firmware: 1")
                .Line(kEvents, 'D', c.line);
        evidence::ReplayScript script = Replay(spk::ReadLogText(log.text()));
        std::string init;
        for (const std::string& command : Commands(script.scenario)) {
            if (command.compare(0, 5, "init ") == 0) init = command;
        }
        EXPECT_NE(init.find(c.argument), std::string::npos) << c.line << "\n" << script.scenario;
        EXPECT_TRUE(NoteSays(script, std::string("init's ") + c.argument)) << script.scenario;
    }
}

std::string Dump(int amp, const char* position, const char* cal_r, const char* checksum) {
    return std::string("cs35l41_dump_calibration_data: Dump calibration data ***(Hex)***:\n") +
           " amp_index: '" + std::to_string(amp) + "' = '" + position + " cs35l41 amp'\n" +
           " cal_r: '" + cal_r + "'(7.400077 ohm)\n cal_status: '1'\n cal_checksum: '" + checksum +
           "'\n cal_ambient: '19'\n amp_pcm_gain: 'a'\n digital_pcm_gain: '331'";
}

// The little-endian word `w` of a calibration file's record `record`.
uint32_t Word(const std::vector<uint8_t>& file, size_t record, size_t w) {
    size_t at = record * 24 + w * 4;
    return file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
           static_cast<uint32_t>(file[at + 3]) << 24;
}

TEST(ReplayCaptures, ARecordTheLogBeginsInsideIsCompletedSoThatBringUpGoesOnAsItDid) {
    // Record 0 came before the log; only the last lines of record 1 are in it; record 2 is
    // whole. Zeros would make bring-up stop at record 0 (CAL_R 0), where the phone's went on.
    Capture log;
    log.Message(kBringUp, 'W',
                " cal_status: '1'\n cal_checksum: '286f'\n cal_ambient: '19'\n"
                " amp_pcm_gain: 'a'\n digital_pcm_gain: '331'")
            .Message(kBringUp, 'W', Dump(2, "Left Bottom", "2986", "2987"));
    for (const char* position : {"Left/Top", "Right/Bottom", "Left Bottom"}) {
        log.Line(kBringUp, 'W',
                 std::string("cs35l41_apply_calibration_data: ") + position +
                         " speaker amp --> Apply calibration successfully");
    }
    log.Line(kBringUp, 'W',
             "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 3, "
             "skip_load_firmware: 1");
    evidence::Run run = spk::ReadLogText(log.text());
    evidence::ReplayScript script = Replay(run);
    ASSERT_TRUE(script.has_cal_file) << script.scenario;
    ASSERT_EQ(script.cal_file.size(), 3u * 24u) << script.scenario;
    EXPECT_FALSE(script.cal_file_complete);
    // Record 1: its checksum and status from the log, CAL_R what the card accepts with them.
    EXPECT_EQ(Word(script.cal_file, 1, 0), 0x286eu);
    EXPECT_EQ(Word(script.cal_file, 1, 2), 0x286fu);
    // Record 0: another speaker's, accepted as well.
    EXPECT_EQ(Word(script.cal_file, 0, 0), 0x2986u);
    EXPECT_EQ(Word(script.cal_file, 0, 2), 0x2987u);
    EXPECT_EQ(Word(script.cal_file, 2, 0), 0x2986u);
    EXPECT_TRUE(NoteSays(script, "speaker 1's record is only partly in the log"))
            << script.scenario;
    EXPECT_TRUE(NoteSays(script, "speaker 0's record is not in the log, though bring-up read it"))
            << script.scenario;
}

evidence::ModuleRecord Record(int tid, const std::string& message, uint64_t line) {
    evidence::ModuleRecord r;
    r.pid = kPid;
    r.tid = tid;
    r.prio = 'W';
    r.tag = "audio_hw_35l41";
    r.message = message;
    r.source_line = line;
    return r;
}

TEST(ReplayCaptures, AMessageCutAtEitherEndOfTheLogIsReproducedByTheWholeMessage) {
    std::string dump = Dump(0, "Left/Top", "286e", "286f");
    std::string closing =
            "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 1, "
            "skip_load_firmware: 1";
    std::vector<evidence::ModuleRecord> replay = {Record(7, "control name = [DSP Booted]", 1),
                                                  Record(7, dump, 2), Record(7, closing, 3)};
    // The log begins inside the dump: its last lines stand alone.
    std::vector<evidence::ModuleRecord> begins_inside = {
            Record(kBringUp, " cal_ambient: '19'", 1), Record(kBringUp, " amp_pcm_gain: 'a'", 2),
            Record(kBringUp, " digital_pcm_gain: '331'", 3), Record(kBringUp, closing, 4)};
    evidence::ReplayComparison c =
            evidence::CompareReplay(begins_inside, 0, begins_inside.size(), replay);
    EXPECT_EQ(c.matched, 4u) << c.log_line.text;
    EXPECT_EQ(c.total, 4u);
    // The log ends inside the dump: its first lines are one shorter message.
    std::vector<evidence::ModuleRecord> ends_inside = {
            Record(kBringUp, "control name = [DSP Booted]", 1),
            Record(kBringUp, dump.substr(0, dump.find("\n cal_status")), 2)};
    c = evidence::CompareReplay(ends_inside, 0, ends_inside.size(), replay);
    EXPECT_EQ(c.matched, 2u) << c.log_line.text;
    // Not in the middle of the log: a shortened message there is not the phone's.
    ends_inside.push_back(Record(kBringUp, closing, 3));
    c = evidence::CompareReplay(ends_inside, 0, ends_inside.size(), replay);
    EXPECT_EQ(c.matched, 2u);
    EXPECT_EQ(c.total, 3u);
}

TEST(ReplayCaptures, LinesWithoutAThreadIdArePlacedOneByOneBesideLinesWithOne) {
    // The first part of the file in threadtime, the rest in -v time: the lines of the second
    // part are placed by what they are, and a thread of the first part keeps its lines of the
    // second.
    Capture log;
    log.Line(kHost, 'I', "Enable Rotation")
            .Line(kBringUp, 'D', "control name = [DSP Booted]")
            .Line(kBringUp, 'D', "control name = [R DSP Booted]")
            .Time()
            .Line(0, 'E',
                  "cs35l41_get_speaker_cal_data_from_file_path: Failed to open file path: "
                  "/mnt/vendor/persist/audio/speaker.cal, err: No such file or directory")
            .Line(0, 'D', "cs35l41_check_lr_swap_in_waves: value = 0")
            .Line(0, 'W',
                  "cs35l41_apply_calibration_thread: ret: -22, state: 1, speaker_number: 2, "
                  "skip_load_firmware: 1")
            .Line(0, 'W', kBackendStart)
            .Line(0, 'D', "update rotation 90, enabled 1")
            .Line(0, 'D', "cs35l41_rtlogger_data_analysis: retry_count: 1");
    evidence::Run run = spk::ReadLogText(log.text());
    ASSERT_FALSE(run.starts.empty());
    evidence::ReplayInput in = evidence::ReplayInputFor(run, 0, 0);
    EXPECT_TRUE(in.threads_from_lines);
    const evidence::ModuleStart& s = in.run.starts[in.start];
    std::map<int, evidence::ThreadRole> roles =
            evidence::ClassifyThreads(in.run.records, s.first_record, s.end_record);
    std::map<std::string, evidence::ThreadRole> role_of;
    std::map<std::string, int> tid_of;
    for (size_t i = s.first_record; i < s.end_record; ++i) {
        role_of[in.run.records[i].message] = roles[in.run.records[i].tid];
        tid_of[in.run.records[i].message] = in.run.records[i].tid;
    }
    EXPECT_EQ(role_of["Enable Rotation"], evidence::ThreadRole::kHost);
    EXPECT_EQ(role_of[kBackendStart], evidence::ThreadRole::kHost);
    EXPECT_EQ(role_of["update rotation 90, enabled 1"], evidence::ThreadRole::kHost);
    EXPECT_EQ(role_of["cs35l41_rtlogger_data_analysis: retry_count: 1"],
              evidence::ThreadRole::kMonitor);
    // Bring-up's lines of the second part are on its thread of the first, the swap check a
    // line that bring-up logs on its way to its closing line.
    EXPECT_EQ(tid_of["cs35l41_apply_calibration_thread: ret: -22, state: 1, speaker_number: 2, "
                     "skip_load_firmware: 1"],
              kBringUp);
    EXPECT_EQ(tid_of["cs35l41_check_lr_swap_in_waves: value = 0"], kBringUp);
}

}  // namespace
