// The replay's check of state: what the phone's log shows of the card (failed lookups, writes and
// reads by control, failed paths and PCMs, limits read back) against the replay run's trace, and
// every fault the replay injected fired on what the log names. Made in-process: a few log records
// and the trace events a replay's run would give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evidence/replay_state.h"

namespace {

using evidence::ModuleRecord;
using sim::trace::Event;

constexpr int kBringUp = 11;
constexpr int kHost = 10;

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
    Trace& Log(const std::string& tag, const std::string& msg, int tid = kHost) {
        Event& e = Add("log", tid);
        Put(e, "tag", tag);
        Put(e, "msg", msg);
        return *this;
    }
};

evidence::StateComparison Compare(const Log& log, const Trace& trace) {
    return evidence::CompareReplayState(log.records, 0, log.records.size(), trace.events);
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

}  // namespace
