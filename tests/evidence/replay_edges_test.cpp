// The replay at the edges a phone's log reaches now and then: a pass the log holds only part of,
// a speaker switched off between the two loggers, an episode a state change ended, a gap of one
// millisecond, a log that ends in a pass, a later start with more speakers than the card. Small
// logs in logcat's text, read as spkhost reads a file, and written in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "evidence/replay_writer.h"
#include "support/phone_log_variants.h"

namespace {

constexpr int kPid = 5100;
constexpr int kHost = 5100;
constexpr int kEvents = 5101;
constexpr int kBringUp = 5102;
constexpr int kMonitor = 5103;
constexpr int kProximity = 5104;

const char kBackendStart[] = "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 1";
const char kBackendStop[] = "cs35l41_amp_common_event: ret: 0, event: 4, state: 2, device: 1";
const char kEnable[] = "card set \"Main AMP Enable Switch\" 0";

// A log in logcat's threadtime layout; each line `step_ms` after the one before (1 ms unless
// `After` says otherwise for the next line).
class Capture {
  public:
    Capture& Line(int tid, char prio, const std::string& message,
                  const std::string& tag = "audio_hw_35l41") {
        char stamp[40];
        std::snprintf(stamp, sizeof(stamp), "01-01 10:%02d:%02d.%03d", ms_ / 60000 % 60,
                      ms_ / 1000 % 60, ms_ % 1000);
        char ids[32];
        std::snprintf(ids, sizeof(ids), "%5d %5d", kPid, tid);
        text_ += std::string(stamp) + " " + ids + " " + prio + " " + tag + ": " + message + "\n";
        ms_ += 1;
        return *this;
    }
    Capture& After(int ms) {
        ms_ += ms - 1;
        return *this;
    }
    // Init and a bring-up of `speakers` speakers, firmware running, with its closing line.
    Capture& Start(int speakers) {
        Line(kHost, 'I', "Enable Rotation");
        Line(kBringUp, 'D', "control name = [DSP Booted]");
        return Line(kBringUp, 'W',
                    "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: " +
                            std::to_string(speakers) + ", skip_load_firmware: 1");
    }
    // A pass woken by a backend start, its monitor lines, then the stop.
    Capture& Pass(const std::vector<std::string>& monitor_lines, bool stop = true) {
        Line(kEvents, 'W', kBackendStart);
        for (const std::string& m : monitor_lines) Line(kMonitor, 'D', m);
        if (stop) Line(kEvents, 'W', kBackendStop);
        return *this;
    }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    int ms_ = 0;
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

long CountStarting(const std::vector<std::string>& commands, const std::string& prefix) {
    return std::count_if(commands.begin(), commands.end(), [&](const std::string& c) {
        return c.compare(0, prefix.size(), prefix) == 0;
    });
}

evidence::ReplayScript Replay(const Capture& log, double speed = 0) {
    evidence::Run run = spk::ReadLogText(log.text());
    evidence::ReplayOptions options;
    options.speed = speed;
    return evidence::WriteReplay(run, 0, options);
}

// A pass of which the log holds only some of the logger's retries (it begins inside the pass,
// or logd dropped the others): the speakers that never got ready are as many as the retries
// begun, five to a speaker, not only those the log shows whole.
TEST(ReplayEdges, APassWithPartOfItsRetriesStillHasItsSpeakersNeverReady) {
    struct Case {
        int speakers;
        int retry_lines;
        long never;  // speakers the scenario keeps from getting ready
    } cases[] = {{1, 3, 1}, {1, 5, 1}, {2, 7, 2}, {2, 5, 1}};
    for (const Case& c : cases) {
        std::vector<std::string> lines(static_cast<size_t>(c.retry_lines),
                                       "cs35l41_rtlogger_data_analysis: retry_count: 3");
        Capture log;
        log.Start(c.speakers).Pass(lines);
        std::string scenario = Replay(log).scenario;
        std::vector<std::string> cmds = Commands(scenario);
        EXPECT_EQ(CountStarting(cmds, "card rtlog-state "), c.never) << c.retry_lines << " lines\n"
                                                                     << scenario;
        EXPECT_LT(At(cmds, "card rtlog-state 0 never"), At(cmds, "backend-start 1")) << scenario;
    }
}

// The real-time logger read the speaker, the maxima's logger found it switched off: it was
// switched off during the pass, so it is on when the pass begins and goes off at the line before
// the first "disabled" one, not before the pass.
TEST(ReplayEdges, ASpeakerSwitchedOffBetweenTheTwoLoggersGoesOffDuringThePass) {
    Capture log;
    log.Start(1).Pass(
            {"cs35l41_rtlogger_data_analysis: Left/Top impedance: 719988",
             "cs35l41_bdlogger_data_analysis: Left/Top amp is disabled or doesn't exist"});
    std::string scenario = Replay(log).scenario;
    std::vector<std::string> cmds = Commands(scenario);
    EXPECT_EQ(At(cmds, kEnable), -1) << scenario;
    long on_log = std::find_if(cmds.begin(), cmds.end(),
                               [](const std::string& c) {
                                   return c.compare(0, 7, "on-log ") == 0 &&
                                          c.size() > sizeof(kEnable) &&
                                          c.compare(c.size() - (sizeof(kEnable) - 1),
                                                    std::string::npos, kEnable) == 0;
                               }) -
                  cmds.begin();
    ASSERT_LT(on_log, static_cast<long>(cmds.size())) << scenario;
    EXPECT_LT(on_log, At(cmds, "backend-start 1")) << scenario;
}

// An acoustic shock episode that a change of the speakers' state ended ("UpdateState: amcs
// stop") is over: the gaps after it are not slept (at the module's own pace only an episode's
// are).
TEST(ReplayEdges, AnEpisodeEndedByAStateChangeSleepsNoLongerAfterIt) {
    Capture log;
    log.Start(2)
            .Line(kProximity, 'D', "UpdateTopSpeakerSetting: p value is close!",
                  "audio_hw_acoustic_shock")
            .Line(kProximity, 'D', "UpdateTopSpeakerSetting: amcs start", "audio_hw_acoustic_shock")
            .After(300)
            .Line(kProximity, 'D', "UpdateState: amcs stop", "audio_hw_acoustic_shock")
            .After(500)
            .Line(kEvents, 'D', "update rotation 90, enabled 0")
            .After(700)
            .Line(kEvents, 'D', "update rotation 180, enabled 0");
    std::string scenario = Replay(log).scenario;
    std::vector<std::string> cmds = Commands(scenario);
    long first = At(cmds, "rotation 90");
    long second = At(cmds, "rotation 180");
    ASSERT_GE(first, 0) << scenario;
    ASSERT_GE(second, 0) << scenario;
    for (long k = first; k < second; ++k) {
        EXPECT_NE(cmds[static_cast<size_t>(k)].compare(0, 5, "sleep"), 0) << scenario;
    }
    EXPECT_NE(cmds[static_cast<size_t>(first - 1)], "sleep 500") << scenario;
}

// At a speed that leaves a gap of one millisecond, that millisecond is slept.
TEST(ReplayEdges, AGapOfOneMillisecondIsSlept) {
    struct Case {
        double speed;
        int gap_ms;
        const char* sleep;
    } cases[] = {{1, 1, "sleep 1"}, {1, 4, "sleep 4"}, {2, 2, "sleep 1"}, {4, 1, nullptr}};
    for (const Case& c : cases) {
        Capture log;
        log.Start(1)
                .Line(kEvents, 'D', "update rotation 90, enabled 0")
                .After(c.gap_ms)
                .Line(kEvents, 'D', "update rotation 180, enabled 0");
        std::string scenario = Replay(log, c.speed).scenario;
        std::vector<std::string> cmds = Commands(scenario);
        long second = At(cmds, "rotation 180");
        ASSERT_GE(second, 1) << scenario;
        if (c.sleep != nullptr) {
            EXPECT_EQ(cmds[static_cast<size_t>(second - 1)], c.sleep) << scenario;
        } else {
            EXPECT_NE(cmds[static_cast<size_t>(second - 1)].compare(0, 5, "sleep"), 0) << scenario;
        }
    }
}

// A log that ends in a pass the replay already waits for, up to its last line: no second wait
// for that line, and no note that the log ends with it.
TEST(ReplayEdges, ALogThatEndsWithAPassItWaitsForWaitsOnce) {
    Capture log;
    log.Start(1).Pass({"cs35l41_rtlogger_data_analysis: Left/Top impedance: 719988",
                       "cs35l41_bdlogger_data_analysis: Left/Top Max temp: 0xc0000 ==> 48.000000 C",
                       "cs35l41_bdlogger_data_analysis: Left/Top dsp heartbeat = 0x7"},
                      false);
    evidence::ReplayScript script = Replay(log);
    std::vector<std::string> cmds = Commands(script.scenario);
    ASSERT_GE(At(cmds, "backend-start 1"), 0) << script.scenario;
    EXPECT_EQ(CountStarting(cmds,
                            "wait-log \"cs35l41_bdlogger_data_analysis: Left/Top dsp "
                            "heartbeat = 0x7\""),
              1)
            << script.scenario;
    EXPECT_EQ(script.scenario.find("the log ends with the monitor thread's line"),
              std::string::npos)
            << script.scenario;
}

// A later start of the same process that says it has more speakers than the card the scenario
// made: the card stays as it is, and nothing is set on an amplifier it does not have.
TEST(ReplayEdges, ALaterStartWithMoreSpeakersSetsNothingOnAmplifiersTheCardLacks) {
    Capture log;
    log.Start(2)
            .Line(kHost, 'D', "cs35l41_amp_release_resources: release resources completed")
            .Start(4)
            .Pass({"cs35l41_rtlogger_data_analysis: Right Bottom impedance: 719988",
                   "cs35l41_bdlogger_data_analysis: Right Bottom Max temp: 0xc0000 ==> 48.000000 "
                   "C",
                   "cs35l41_bdlogger_data_analysis: Right Bottom Max exc: 0x8000 ==> 0.062500 mm"});
    evidence::Run run = spk::ReadLogText(log.text());
    ASSERT_EQ(run.starts.size(), 2u);
    evidence::ReplayScript script =
            evidence::WriteReplay(run, evidence::ReplayProcessStarts(run, 1), {});
    std::vector<std::string> cmds = Commands(script.scenario);
    EXPECT_EQ(CountStarting(cmds, "card amps "), 1) << script.scenario;
    EXPECT_GE(At(cmds, "card amps 2"), 0) << script.scenario;
    for (const char* beyond : {"card rtlog 2", "card rtlog 3", "card bdlog 2", "card bdlog 3"}) {
        EXPECT_EQ(CountStarting(cmds, beyond), 0) << beyond << "\n" << script.scenario;
    }
}

}  // namespace
