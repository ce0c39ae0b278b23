// The replay's check of state: what the phone's log shows of the card (failed lookups, writes and
// reads by control, failed paths and PCMs, limits read back, health properties) against the
// replay run's trace, and every fault the replay injected fired on what the log names. Made
// in-process (a few log records and the trace events a replay's run would give), and once end to
// end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "evidence/phone_log.h"
#include "evidence/replay_state.h"
#include "support/test_util.h"

namespace {

using evidence::ModuleRecord;
using sim::trace::Event;

constexpr int kBringUp = 11;
constexpr int kHost = 10;
constexpr int kMonitor = 12;

const char kBattery[] = "audio_hw_cirrus_battery_control";

// A phone's log, one record a line.
struct Log {
    std::vector<ModuleRecord> records;
    Log& Line(int tid, char prio, const std::string& message,
              const std::string& tag = "audio_hw_35l41") {
        ModuleRecord r;
        r.tid = tid;
        r.prio = prio;
        r.tag = tag;
        r.message = message;
        r.source_line = records.size() + 1;
        records.push_back(r);
        return *this;
    }
};

// A replay run's trace, one event a line.
struct Trace {
    std::vector<Event> events;
    Event& Add(const std::string& ev, int tid = kHost) {
        Event e;
        e.seq = events.size() + 1;
        e.tid = tid;
        e.ev = ev;
        events.push_back(e);
        return events.back();
    }
    static void Put(Event& e, const std::string& key, int64_t v) {
        sim::trace::Value value;
        value.i = v;
        e.fields.push_back({key, value});
    }
    static void Put(Event& e, const std::string& key, const std::string& v) {
        sim::trace::Value value;
        value.kind = sim::trace::Value::Kind::Str;
        value.s = v;
        e.fields.push_back({key, value});
    }
    Trace& Cmd(const std::string& text) {
        Event& e = Add("cmd");
        Put(e, "line", static_cast<int64_t>(events.size()));
        Put(e, "text", text);
        return *this;
    }
    Trace& Set(const std::string& name, const std::string& value, int ret, int tid = kHost) {
        Event& e = Add("ctl.set", tid);
        Put(e, "name", name);
        Put(e, "value", value);
        Put(e, "ret", ret);
        return *this;
    }
    Trace& Lookup(const std::string& name, bool found, int tid = kHost) {
        Event& e = Add("ctl.lookup", tid);
        Put(e, "name", name);
        Put(e, "found", found ? 1 : 0);
        return *this;
    }
    Trace& PcmOpen(int device, bool ready) {
        Event& e = Add("pcm.open", kBringUp);
        Put(e, "card", 0);
        Put(e, "device", device);
        Put(e, "ready", ready ? 1 : 0);
        return *this;
    }
    Trace& Route(const std::string& path, int ret) {
        Event& e = Add("route.apply", kBringUp);
        Put(e, "path", path);
        Put(e, "ret", ret);
        return *this;
    }
    Trace& Free(const std::string& kind, int ret) {
        Event& e = Add("host.free");
        Put(e, "kind", kind);
        Put(e, "ret", ret);
        return *this;
    }
    Trace& Prop(const std::string& name, const std::string& value) {
        Event& e = Add("prop.set", kMonitor);
        Put(e, "name", "persist.vendor.app.audio.metric.speaker." + name);
        Put(e, "value", value);
        return *this;
    }
    Trace& Log(const std::string& tag, const std::string& msg, int tid = kHost) {
        Event& e = Add("log", tid);
        Put(e, "tag", tag);
        Put(e, "msg", msg);
        return *this;
    }
};

// As `replay --check` reads the run's trace: what the state check keeps of each event. `starts`:
// the log's starts, for the properties.
evidence::StateComparison Compare(const Log& log, const Trace& trace,
                                  const std::vector<evidence::StartBounds>& starts = {}) {
    evidence::StateEvents run;
    for (size_t i = 0; i < trace.events.size(); ++i) run.Add(trace.events[i], i + 1);
    return evidence::CompareReplayState(log.records, 0, log.records.size(), run.events(), starts);
}

// The limit a call that failed on one amplifier asked for is the limit read back next: a replay
// that writes another one (the phone's 2.5 A as `current-limit 2`, then the 2.5 A read set by a
// call of its own) had a value the phone never showed.
TEST(ReplayState, ALimitTheReplayWroteIsTheOneTheLogReadsBack) {
    Log log;
    log.Line(kHost, 'W', "SetCurrentLimit: Failed to set value for R Boost Peak Current Limit: -5",
             kBattery)
            .Line(kHost, 'D', "GetCurrentLimit: current limit value 2.50", kBattery);
    const struct {
        std::vector<std::string> writes;  // the first amplifier's limit, in order
        bool diverged;
    } cases[] = {
            {{"2.50A"}, false},
            {{"2.50A", "2.50A"}, false},
            {{"2.00A", "2.50A"}, true},
            {{"2.00A"}, true},
    };
    for (const auto& c : cases) {
        Trace trace;
        trace.Cmd("card fail \"R Boost Peak Current Limit\" write 5 1");
        for (size_t k = 0; k < c.writes.size(); ++k) {
            trace.Set("Boost Peak Current Limit", c.writes[k], 0)
                    .Set("R Boost Peak Current Limit", c.writes[k], k == 0 ? -5 : 0);
            if (k == 0) {
                trace.Log(kBattery,
                          "SetCurrentLimit: Failed to set value for R Boost Peak Current Limit: "
                          "-5");
            }
        }
        trace.Log(kBattery, "GetCurrentLimit: current limit value 2.50");
        evidence::StateComparison s = Compare(log, trace);
        EXPECT_EQ(s.diverged, c.diverged) << c.writes[0] << " " << s.replay_text;
        EXPECT_EQ(s.facts, 2u);
        EXPECT_EQ(s.injected, 1u);
        if (!c.diverged) {
            EXPECT_EQ(s.reproduced, 2u);
            continue;
        }
        EXPECT_EQ(s.reproduced, 1u);
        EXPECT_EQ(s.log_line, 2u);
        EXPECT_NE(s.log_text.find("the limit read back is 2.50 A"), std::string::npos);
        EXPECT_EQ(s.replay_line, 2u);  // the first write, of the failed call
        EXPECT_NE(s.replay_text.find("wrote 2.00A to \"Boost Peak Current Limit\""),
                  std::string::npos)
                << s.replay_text;
    }
}

// The amp-mode failure names no amplifier, but an input left in bypass never confirms its
// calibration: the failure is on an input whose check did not settle. Put on another one, the
// replay injects a fault the phone never had.
TEST(ReplayState, TheAmpModeFailureIsOnAnInputThatDidNotConfirm) {
    const struct {
        const char* left;   // Left/Top's outcome
        const char* right;  // Right/Bottom's
        const char* failed;
        bool diverged;
    } cases[] = {
            {"Invalid CAL_SET_STATUS: 0", "Apply calibration successfully", "PCM Source", false},
            {"Invalid CAL_SET_STATUS: 0", "Apply calibration successfully", "R PCM Source", true},
            {"Apply calibration successfully", "Invalid CAL_SET_STATUS: 0", "R PCM Source", false},
            {"Use default calibration data", "Invalid CAL_SET_STATUS: 0", "PCM Source", true},
            // Every input confirmed: the log cannot tell which one failed.
            {"Apply calibration successfully", "Apply calibration successfully", "R PCM Source",
             false},
    };
    for (const auto& c : cases) {
        Log log;
        log.Line(kBringUp, 'D', "control name = [PCM Source]")
                .Line(kBringUp, 'D', "control name = [R PCM Source]")
                .Line(kBringUp, 'E', "fail to set amp_mode ret = -5")
                .Line(kBringUp, 'W',
                      std::string("cs35l41_apply_calibration_data: Left/Top speaker amp --> ") +
                              c.left)
                .Line(kBringUp, 'W',
                      std::string("cs35l41_apply_calibration_data: Right/Bottom speaker amp --> ") +
                              c.right)
                .Line(kBringUp, 'E', "fail to set amp_mode ret = -5");
        Trace trace;
        trace.Cmd(std::string("card fail \"") + c.failed + "\" write 5")
                .Lookup("PCM Source", true, kBringUp)
                .Lookup("R PCM Source", true, kBringUp);
        for (int value = 1; value >= 0; --value) {
            for (const char* input : {"PCM Source", "R PCM Source"}) {
                bool fails = std::string(input) == c.failed;
                trace.Set(input, std::to_string(value), fails ? -5 : 0, kBringUp);
                if (fails) trace.Log("audio_hw_35l41", "fail to set amp_mode ret = -5", kBringUp);
            }
        }
        evidence::StateComparison s = Compare(log, trace);
        EXPECT_EQ(s.diverged, c.diverged) << c.left << " / " << c.failed << ": " << s.replay_text;
        EXPECT_EQ(s.facts, 2u);
        if (c.diverged) {
            EXPECT_EQ(s.log_line, 3u);
            EXPECT_NE(s.log_text.find("fail to set amp_mode"), std::string::npos);
            EXPECT_NE(s.replay_text.find(std::string("\"") + c.failed + "\" failed (-5)"),
                      std::string::npos)
                    << s.replay_text;
        }
    }
}

// Each bring-up's failure is told by that bring-up's own reports, also when every start's lines
// share one thread id (a log without thread ids): the first bring-up failed its left input, the
// second its right one.
TEST(ReplayState, AnAmpModeFailureIsToldByItsOwnBringUp) {
    const char kEnd[] =
            "cs35l41_apply_calibration_thread: ret: -22, state: 1, speaker_number: 2, "
            "skip_load_firmware: 0";
    Log log;
    for (const char* failing : {"Left/Top", "Right/Bottom"}) {
        bool left = std::string(failing) == "Left/Top";
        log.Line(kBringUp, 'E', "fail to set amp_mode ret = -5")
                .Line(kBringUp, 'E',
                      std::string("cs35l41_apply_calibration_data: ") + failing +
                              " speaker amp --> Invalid CAL_SET_STATUS: 0")
                .Line(kBringUp, 'W',
                      std::string("cs35l41_apply_calibration_data: ") +
                              (left ? "Right/Bottom" : "Left/Top") +
                              " speaker amp --> Apply calibration successfully")
                .Line(kBringUp, 'E', "fail to set amp_mode ret = -5")
                .Line(kBringUp, 'W', kEnd);
    }
    const struct {
        const char* first;  // the input the replay failed in each bring-up
        const char* second;
        bool diverged;
    } cases[] = {
            {"PCM Source", "R PCM Source", false},
            {"R PCM Source", "R PCM Source", true},
            {"PCM Source", "PCM Source", true},
    };
    for (const auto& c : cases) {
        Trace trace;
        for (const char* input : {c.first, c.first, c.second, c.second}) {
            trace.Set(input, "1", -5, kBringUp);
        }
        evidence::StateComparison s = Compare(log, trace);
        EXPECT_EQ(s.diverged, c.diverged) << c.first << " " << c.second << ": " << s.replay_text;
        EXPECT_EQ(s.facts, 4u);
    }
}

// A fault the replay injected must have fired, and on a control the log names: a fault that
// never fired, or one on a control no line shows, is one the phone never had.
TEST(ReplayState, EveryInjectedFaultFiredOnWhatTheLogNames) {
    Log log;
    log.Line(kBringUp, 'W',
             "cs35l41_load_controls: Failed to get ctl from R DSP Booted, retry_mixer_count:0");
    const struct {
        std::vector<std::string> commands;
        std::vector<std::pair<std::string, bool>> lookups;
        bool diverged;
        const char* says;
    } cases[] = {
            {{"card remove \"R DSP Booted\""},
             {{"DSP Booted", true}, {"R DSP Booted", false}},
             false,
             ""},
            // "DSP Booted" is a part of the name the log shows, of another amplifier.
            {{"card remove \"DSP Booted\""},
             {{"DSP Booted", false}, {"R DSP Booted", true}},
             true,
             ""},
            {{"card remove \"R DSP Booted\"", "card fail \"DSP Booted\" read 5"},
             {{"DSP Booted", true}, {"R DSP Booted", false}},
             true,
             "it never fired"},
            // Cleared before anything could fire it: never fired.
            {{"card remove \"R DSP Booted\"", "card fail \"Hibernate Force Wake\" write 5",
              "card fail \"Hibernate Force Wake\" write off"},
             {{"DSP Booted", true}, {"R DSP Booted", false}},
             true,
             "it never fired"},
            {{"card late \"R DSP Booted\" 3",
              "on-log \"cs35l41_load_controls: Failed to get ctl from R DSP Booted, "
              "retry_mixer_count:0\" 1 card late \"R DSP Booted\" 0"},
             {{"DSP Booted", true}, {"R DSP Booted", false}},
             false,
             ""},
    };
    for (const auto& c : cases) {
        Trace trace;
        for (const std::string& cmd : c.commands) trace.Cmd(cmd);
        for (const auto& [name, found] : c.lookups) trace.Lookup(name, found, kBringUp);
        evidence::StateComparison s = Compare(log, trace);
        EXPECT_EQ(s.diverged, c.diverged) << c.commands[0] << ": " << s.replay_text;
        EXPECT_NE(s.replay_text.find(c.says), std::string::npos) << s.replay_text;
    }
}

// PCM opens by device and route paths by name, as the module's lines show them.
TEST(ReplayState, FailedPcmsAndPathsAreTheOnesTheLogNames) {
    Log log;
    log.Line(kBringUp, 'E',
             "cs35l41_apply_calibration_data: cannot open device - Failed to open PCM (card: 0, "
             "device: 7)")
            .Line(kBringUp, 'E', "cs35l41_set_rotation, failed to apply rotation-90 path");
    const struct {
        int device;
        const char* path;
        bool diverged;
        const char* says;
    } cases[] = {
            {7, "rotation-90", false, ""},
            {0, "rotation-90", true, "PCM device 0"},
            {7, "rotation-270", true, "\"rotation-270\""},
    };
    for (const auto& c : cases) {
        Trace trace;
        trace.PcmOpen(c.device, false).Route(c.path, -1);
        evidence::StateComparison s = Compare(log, trace);
        EXPECT_EQ(s.diverged, c.diverged) << c.device << " " << c.path;
        EXPECT_EQ(s.facts, 2u);
        EXPECT_NE(s.replay_text.find(c.says), std::string::npos) << s.replay_text;
    }
}

// A failed free of an event client, by the client the line names; the fault that fails it must
// fire on that one.
TEST(ReplayState, AFailedEventClientFreeIsTheOneTheLogNames) {
    Log log;
    log.Line(kHost, 'E', "cs35l41_amp_deinit: Failed to free usecase event");
    const struct {
        const char* injected;
        const char* freed;
        bool diverged;
    } cases[] = {
            {"usecase", "usecase", false},
            {"common", "common", true},
    };
    for (const auto& c : cases) {
        Trace trace;
        trace.Cmd(std::string("host event-client-free-fail ") + c.injected + " -5 1")
                .Free(c.freed, -5);
        evidence::StateComparison s = Compare(log, trace);
        EXPECT_EQ(s.diverged, c.diverged) << c.freed << ": " << s.replay_text;
        EXPECT_EQ(s.facts, 1u);
        EXPECT_EQ(s.injected, 1u);
    }
}

// The log's lines that chatty's counts restored were never in the log: no fact of theirs.
TEST(ReplayState, RestoredLinesShowNoState) {
    Log log;
    log.Line(kBringUp, 'W',
             "cs35l41_load_controls: Failed to get ctl from R DSP Booted, retry_mixer_count:0");
    log.records.push_back(log.records.back());
    log.records.back().restored = true;
    Trace trace;
    trace.Lookup("R DSP Booted", false, kBringUp);
    evidence::StateComparison s = Compare(log, trace);
    EXPECT_FALSE(s.diverged) << s.log_text;
    EXPECT_EQ(s.facts, 1u);
    EXPECT_EQ(s.reproduced, 1u);
}

// The monitor publishes every speaker's stored value after each logger step; the values its lines
// show make what the phone's properties held, which the run must have published in that order.
// A speaker whose value the log cannot tell (a start cut at its beginning) leaves the property
// uncompared.
TEST(ReplayState, HealthPropertiesAreWhatTheLoggedValuesMake) {
    Log log;
    log.Line(kBringUp, 'W',
             "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 2, "
             "skip_load_firmware: 0")
            .Line(kMonitor, 'D', "cs35l41_rtlogger_data_analysis: Left/Top impedance: 700000")
            .Line(kMonitor, 'D', "cs35l41_rtlogger_data_analysis: Right/Bottom impedance: 300000")
            .Line(kMonitor, 'D',
                  "cs35l41_bdlogger_data_analysis: Left/Top dsp heartbeat = 0x80000000");
    const struct {
        bool begins;  // the start's beginning is in the log
        std::vector<std::pair<std::string, std::string>> published;
        size_t facts;
        bool diverged;
        const char* says;
    } cases[] = {
            {true,
             {{"impedances", "7.000000,3.000000"}, {"heartbeats", "-2147483648"}},
             2,
             false,
             ""},
            // Published again with the same values, and an empty list before them.
            {true,
             {{"impedances", ""},
              {"impedances", "7.000000,3.000000"},
              {"heartbeats", "-2147483648"},
              {"impedances", "7.000000,3.000000"}},
             2,
             false,
             ""},
            {true,
             {{"impedances", "7.000000"}, {"heartbeats", "-2147483648"}},
             2,
             true,
             "published persist.vendor.app.audio.metric.speaker.impedances \"7.000000\""},
            {true, {{"impedances", "7.000000,3.000000"}}, 2, true, "never published"},
            // The right speaker's heartbeat may be one from before the log began.
            {false,
             {{"impedances", "7.000000,3.000000"}, {"heartbeats", "-2147483648,5"}},
             1,
             false,
             ""},
    };
    for (const auto& c : cases) {
        Trace trace;
        for (const auto& [name, value] : c.published) trace.Prop(name, value);
        evidence::StateComparison s = Compare(log, trace, {{0, c.begins}});
        EXPECT_EQ(s.facts, c.facts) << c.published[0].second;
        EXPECT_EQ(s.diverged, c.diverged) << c.published[0].second << ": " << s.replay_text;
        EXPECT_NE(s.replay_text.find(c.says), std::string::npos) << s.replay_text;
        if (c.diverged) {
            EXPECT_NE(s.log_text.find("the log's values make"), std::string::npos);
        }
    }
    // Without the starts nothing tells which values init cleared: no property is compared.
    EXPECT_EQ(Compare(log, Trace()).facts, 0u);
}

// `replay --check` end to end, with the replay's scenario changed on its way to the run (the
// run's command line may start with a wrapper, SPK_EMULATOR, which edits the scenario, its last
// word, and then runs spkhost): every line still reproduced, the state not, and the check fails
// with the first state divergence beside the full share.
TEST(ReplayState, ACheckFailsOnAStateDivergenceBesideEveryLineReproduced) {
    const struct {
        const char* name;
        const char* phone;  // what the phone ran
        const char* edit;   // sed's script for the replay's scenario
        const char* log_shows;
        const char* replay_did;
    } cases[] = {
            {"amp mode on the other input",
             "card amps 2\ncard firmware off\nhost calfile data/speaker_2amp.cal\n"
             "card set \"PCM Source\" 0\ncard set \"R PCM Source\" 0\n"
             "card fail \"R PCM Source\" write 5\ninit \"SpeakerNum=2\"\nwait-ready\ndeinit\n",
             "s/card fail \"R PCM Source\"/card fail \"PCM Source\"/",
             "fail to set amp_mode ret = -5 (a failed write of \"R PCM Source\")",
             "the write of \"PCM Source\" failed (-5), not that one"},
            {"a limit of 2.5 replayed as 2",
             "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
             "init \"SpeakerNum=2\"\nwait-ready\n"
             "card fail \"R Boost Peak Current Limit\" write 5 1\ncurrent-limit 2.5\n"
             "current-limit?\ndeinit\n",
             "0,/^current-limit 2.50$/s//current-limit 2/",
             "current limit value 2.50 (the limit read back is 2.50 A)",
             "the replay wrote 2.00A to \"Boost Peak Current Limit\" before that read"},
    };
    for (const auto& c : cases) {
        spk::TempDir dir;
        ASSERT_FALSE(dir.Create().empty());
        ASSERT_TRUE(dir.WriteFile("phone.scn", c.phone));
        ASSERT_TRUE(dir.WriteFile("edit.sed", std::string(c.edit) + "\n"));
        ASSERT_TRUE(dir.WriteFile("edit.sh", "#!/bin/sh\nfor last; do :; done\nsed -i -f " +
                                                     dir.path() +
                                                     "/edit.sed \"$last\"\nexec \"$@\"\n"));
        ASSERT_EQ(chmod((dir.path() + "/edit.sh").c_str(), 0755), 0);
        spk::CommandResult run = spk::RunCommand("cd " SPK_SOURCE_DIR " && " SPKHOST_PATH " -v " +
                                                 dir.path() + "/phone.scn");
        evidence::PhoneLogOptions options;
        options.pid = 4321;
        ASSERT_TRUE(dir.WriteFile("phone.txt", evidence::ConsoleToPhoneLog(run.output, options)));
        spk::CommandResult check = spk::RunCommand(
                "SPK_EMULATOR=" + dir.path() + "/edit.sh " + SPKHOST_PATH + " replay " +
                dir.path() + "/phone.txt -o " + dir.path() + "/replay.scn --check");
        EXPECT_EQ(check.exit_code, 1) << c.name << "\n" << check.output;
        EXPECT_NE(check.output.find("(100.0%)"), std::string::npos) << check.output;
        EXPECT_EQ(check.output.find("first divergence:"), std::string::npos) << check.output;
        size_t at = check.output.find("first state divergence:\n  log     line ");
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << check.output;
        size_t replay = check.output.find("\n  replay  trace line ", at);
        ASSERT_NE(replay, std::string::npos) << check.output;
        EXPECT_NE(check.output.substr(at, replay - at).find(c.log_shows), std::string::npos)
                << check.output;
        EXPECT_NE(check.output.find(c.replay_did, replay), std::string::npos) << check.output;
    }
}

}  // namespace
