// The run model and its outputs at edges a phone's log reaches: a value of a kind repeated with no
// other line between (the next pass), the use case's post-deactive event, the first amplifier
// index the module cannot have, an attempt's own failure against bring-up's, an assert's
// priority, chatty's counts over a process's starts, the timeline's cap and its line names, and a
// zip64 archive whose directory only moved past 4 GiB. Small inputs made in-process.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "evidence/replay_input.h"
#include "evidence/run_timeline.h"
#include "evidence/zip_extents.h"
#include "support/phone_log_variants.h"

namespace {

constexpr int kPid = 6100;
constexpr int kEvents = 6101;
constexpr int kBringUp = 6102;
constexpr int kMonitor = 6103;

// Lines in logcat's threadtime layout, one a millisecond.
class Capture {
  public:
    Capture& Line(int tid, char prio, const std::string& message,
                  const std::string& tag = "audio_hw_35l41") {
        char stamp[32];
        std::snprintf(stamp, sizeof(stamp), "01-01 10:00:%02d.%03d", ms_ / 1000 % 60, ms_ % 1000);
        char ids[32];
        std::snprintf(ids, sizeof(ids), "%5d %5d", kPid, tid);
        text_ += std::string(stamp) + " " + ids + " " + prio + " " + tag + ": " + message + "\n";
        ms_++;
        return *this;
    }
    // A message of several lines, logged with one stamp as logcat prints them.
    Capture& Message(int tid, char prio, const std::string& message) {
        size_t at = 0;
        while (at <= message.size()) {
            size_t end = message.find('\n', at);
            if (end == std::string::npos) end = message.size();
            Line(tid, prio, message.substr(at, end - at));
            ms_--;
            at = end + 1;
        }
        ms_++;
        return *this;
    }
    evidence::Run Read() const { return spk::ReadLogText(text_); }

  private:
    std::string text_;
    int ms_ = 0;
};

// The same speaker's value of one kind twice in a row: the logger logs each once a pass, so the
// second is the next pass's, and the first pass keeps its own value.
TEST(ModelEdges, ASpeakersSecondValueOfAKindIsTheNextPass) {
    struct Case {
        const char* first;
        const char* second;
    } cases[] = {
            {"cs35l41_rtlogger_data_analysis: Left/Top impedance: 719988",
             "cs35l41_rtlogger_data_analysis: Left/Top impedance: 740007"},
            {"cs35l41_bdlogger_data_analysis: Left/Top Max temp: 0xc0000 ==> 48.000000 C",
             "cs35l41_bdlogger_data_analysis: Left/Top Max temp: 0xd0000 ==> 52.000000 C"},
            {"cs35l41_bdlogger_data_analysis: Left/Top Max exc: 0x8000 ==> 0.062500 mm",
             "cs35l41_bdlogger_data_analysis: Left/Top Max exc: 0x10000 ==> 0.125000 mm"},
            {"cs35l41_bdlogger_data_analysis: Left/Top dsp heartbeat = 0x7",
             "cs35l41_bdlogger_data_analysis: Left/Top dsp heartbeat = 0x8"},
    };
    for (const Case& c : cases) {
        Capture log;
        log.Line(kMonitor, 'D', c.first).Line(kMonitor, 'D', c.second);
        evidence::Run run = log.Read();
        ASSERT_EQ(run.starts.size(), 1u) << c.first;
        const std::vector<evidence::HealthPass>& passes = run.starts[0].passes;
        ASSERT_EQ(passes.size(), 2u) << c.first;
        const evidence::SpeakerHealth* a = passes[0].Find(0);
        const evidence::SpeakerHealth* b = passes[1].Find(0);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(a->impedance != b->impedance || a->temp_word != b->temp_word ||
                    a->exc_word != b->exc_word || a->heartbeat != b->heartbeat)
                << c.first;
    }
}

TEST(ModelEdges, UseCaseEventsKeepTheirOwnIds) {
    Capture log;
    log.Line(kEvents, 'D', "usecase audio-ultrasound pre active 0")
            .Line(kEvents, 'D', "usecase audio-ultrasound post deactive 1");
    evidence::Run run = log.Read();
    ASSERT_EQ(run.starts.size(), 1u);
    const std::vector<evidence::Event>& events = run.starts[0].events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, 14);
    EXPECT_EQ(events[1].id, 17);
    EXPECT_EQ(events[1].kind, "usecase");
    EXPECT_EQ(events[1].text, "audio-ultrasound");
    EXPECT_EQ(events[1].value, 1);
}

std::string Dump(const char* amp) {
    return std::string(
                   "cs35l41_dump_calibration_data: Dump calibration data ***(Hex)***:\n"
                   " amp_index: '") +
           amp +
           "' = 'Right Bottom cs35l41 amp'\n cal_r: '2756'(7.199882 ohm)\n cal_status: '1'\n"
           " cal_checksum: '2757'\n cal_ambient: '19'\n amp_pcm_gain: 'a'\n"
           " digital_pcm_gain: '331'";
}

// The module drives at most four amplifiers, 0 to 3: index 3 is the last it can have, 4 the first
// it cannot (unknown, -1).
TEST(ModelEdges, ARecordsAmplifierIndexIsKnownUpToThree) {
    const std::pair<const char*, int> cases[] = {{"3", 3}, {"4", -1}, {"5", -1}};
    for (const auto& [index, amp] : cases) {
        Capture log;
        log.Message(kBringUp, 'W', Dump(index));
        evidence::Run run = log.Read();
        ASSERT_EQ(run.starts.size(), 1u) << index;
        ASSERT_EQ(run.starts[0].bring_up.records.size(), 1u) << index;
        EXPECT_EQ(run.starts[0].bring_up.records[0].amp, amp) << index;
    }
}

// An attempt whose firmware load failed keeps that failure as its result; bring-up's closing
// ret is the result only of an attempt that logged none.
TEST(ModelEdges, AnAttemptKeepsItsOwnFailureOverBringUpsClosingRet) {
    struct Case {
        int firmware_ret;
        int result;
    } cases[] = {{-5, -5}, {0, -110}};
    for (const Case& c : cases) {
        Capture log;
        log.Line(kBringUp, 'W',
                 "cs35l41_load_protection_firmware: ret: " + std::to_string(c.firmware_ret))
                .Line(kBringUp, 'W',
                      "cs35l41_apply_calibration_thread: ret: -110, state: 1, speaker_number: 2, "
                      "skip_load_firmware: 0");
        evidence::Run run = log.Read();
        ASSERT_EQ(run.starts.size(), 1u);
        const evidence::BringUp& b = run.starts[0].bring_up;
        ASSERT_EQ(b.attempts.size(), 1u) << c.firmware_ret;
        ASSERT_TRUE(b.attempts[0].result.has_value()) << c.firmware_ret;
        EXPECT_EQ(*b.attempts[0].result, c.result) << c.firmware_ret;
        EXPECT_EQ(b.ret, -110);
    }
}

// logcat prints an assert's priority as 'A' on some builds: the line is a fatal error all the
// same.
TEST(ModelEdges, AnAssertLineIsAFatalError) {
    Capture log;
    log.Line(kEvents, 'D', "update rotation 90, enabled 0")
            .Line(kEvents, 'A', "cs35l41_amp_common_event: cfg is NULL");
    evidence::Run run = log.Read();
    ASSERT_EQ(run.starts.size(), 1u);
    const std::vector<evidence::ErrorGroup>& errors = run.starts[0].errors;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].prio, 'F');
    EXPECT_EQ(errors[0].count, 1);
}

// The lines chatty dropped from each start a replay holds add up (spkhost replay reports them).
TEST(ModelEdges, TheLinesChattyDroppedAddUpOverTheStartsReplayed) {
    Capture log;
    log.Line(kBringUp, 'W',
             "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 2, "
             "skip_load_firmware: 1")
            .Line(kEvents, 'D', "cs35l41_amp_release_resources: release resources completed")
            .Line(kBringUp, 'W',
                  "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 2, "
                  "skip_load_firmware: 1");
    evidence::Run run = log.Read();
    ASSERT_EQ(run.starts.size(), 2u);
    run.starts[0].suppressed_lines = 3;
    run.starts[1].suppressed_lines = 4;
    EXPECT_EQ(evidence::ReplayInputFor(run, 0, 1).suppressed, 7u);
    EXPECT_EQ(evidence::ReplayInputFor(run, 1, 1).suppressed, 4u);
}

// Over the timeline's budget the failing starts come first, then the last start (the one a
// reader opens the timeline for), then the others from the first on.
TEST(ModelEdges, ATimelineOverItsBudgetShowsTheLastStartInFull) {
    std::vector<evidence::StartDigest> digests(4);
    for (size_t i = 0; i < digests.size(); ++i) {
        digests[i].number = static_cast<int>(i) + 1;
        digests[i].passes = 10000;  // about 130,000 events each: three of the four fit
    }
    std::vector<bool> full = evidence::TimelineStarts(digests, {false, false, false, false});
    EXPECT_EQ(full, (std::vector<bool>{true, true, false, true}));
    full = evidence::TimelineStarts(digests, {false, false, true, false});
    EXPECT_EQ(full, (std::vector<bool>{true, false, true, true}));
}

// A line's instant is named by its first 77 characters and "..." when it is longer than 80.
TEST(ModelEdges, ALongLinesInstantIsNamedByItsBeginning) {
    const std::string tail(60, 'x');
    Capture log;
    log.Line(kEvents, 'E', "cs35l41_enable_us_bypass: failed to set value for a control " + tail);
    const std::string json = evidence::RunTimelineJson(log.Read());
    const std::string name =
            "audio_hw_35l41: cs35l41_enable_us_bypass: failed to set value for a "
            "control " +
            tail;
    EXPECT_EQ(json.find(name), std::string::npos);
    EXPECT_NE(json.find(name.substr(0, 16 + 77) + "..."), std::string::npos) << json.substr(0, 400);
}

void Le(std::string* out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// One stored entry, with the end record leaving the directory's offset to the zip64 record (as
// an archive past 4 GiB does, whose directory still has a size that fits).
std::string Zip64WithOnlyTheOffsetMoved() {
    const std::string name = "bugreport.txt";
    const std::string data = "hello\n";
    std::string z;
    z += "PK\3\4";
    Le(&z, 20, 2);
    Le(&z, 0, 2);
    Le(&z, 0, 2);
    Le(&z, 0, 4);  // time, date
    Le(&z, 0, 4);  // crc (not checked here)
    Le(&z, data.size(), 4);
    Le(&z, data.size(), 4);
    Le(&z, name.size(), 2);
    Le(&z, 0, 2);
    z += name + data;
    const uint64_t cd_at = z.size();
    z += "PK\1\2";
    Le(&z, 45, 2);
    Le(&z, 20, 2);
    Le(&z, 0, 2);
    Le(&z, 0, 2);
    Le(&z, 0, 4);
    Le(&z, 0, 4);
    Le(&z, data.size(), 4);
    Le(&z, data.size(), 4);
    Le(&z, name.size(), 2);
    Le(&z, 0, 2);
    Le(&z, 0, 2);
    Le(&z, 0, 2);
    Le(&z, 0, 2);
    Le(&z, 0, 4);
    Le(&z, 0, 4);  // the local header's offset
    z += name;
    const uint64_t cd_size = z.size() - cd_at;
    const uint64_t zip64_at = z.size();
    z += "PK\6\6";
    Le(&z, 44, 8);
    Le(&z, 45, 2);
    Le(&z, 45, 2);
    Le(&z, 0, 4);
    Le(&z, 0, 4);
    Le(&z, 1, 8);
    Le(&z, 1, 8);
    Le(&z, cd_size, 8);
    Le(&z, cd_at, 8);
    z += "PK\6\7";
    Le(&z, 0, 4);
    Le(&z, zip64_at, 8);
    Le(&z, 1, 4);
    z += "PK\5\6";
    Le(&z, 0, 2);
    Le(&z, 0, 2);
    Le(&z, 1, 2);
    Le(&z, 1, 2);
    Le(&z, cd_size, 4);
    Le(&z, 0xFFFFFFFF, 4);
    Le(&z, 0, 2);
    return z;
}

TEST(ModelEdges, AZip64DirectoryWhoseOffsetAloneMovedIsRead) {
    const std::string path = testing::TempDir() + "model_edges_zip64.zip";
    {
        std::ofstream out(path, std::ios::binary);
        out << Zip64WithOnlyTheOffsetMoved();
    }
    std::set<std::string> overlapping;
    std::string error;
    EXPECT_TRUE(evidence::OverlappingZipEntries(path, &overlapping, &error)) << error;
    EXPECT_TRUE(overlapping.empty());
    std::remove(path.c_str());
}

}  // namespace
