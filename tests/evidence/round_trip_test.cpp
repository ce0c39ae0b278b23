// The round trip: every scenario and the demo run once through spkhost (DEBUG lines on, trace
// written); their console output is rewritten the way a phone gives it (a phone's pid, a foreign
// process's lines between, a look-alike tag among them), then wrapped in a bugreport text and a
// bugreport zip. The device-log reader must find in each form the same module starts, firmware-load
// attempts, health passes and events as the simulated run's trace, and spkhost logcat must give the
// same per-speaker verdicts as the run's own closing summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "evidence/log_reader.h"
#include "evidence/phone_log.h"
#include "support/replay_round_trip.h"
#include "support/test_util.h"

namespace {

struct Counts {
    int starts = 0;
    int attempts = 0;
    int passes = 0;
    int events = 0;
};

bool Has(const std::string& line, const std::string& text) {
    return line.find(text) != std::string::npos;
}

// What the trace shows: init commands, firmware-start path applications, heartbeat publications
// (the last step of every pass), and the module's event lines.
Counts TraceCounts(const std::string& path) {
    Counts c;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (Has(line, "\"ev\":\"cmd\"") && Has(line, "\"text\":\"init")) c.starts++;
        if (Has(line, "\"ev\":\"route.apply\"") &&
            Has(line, "\"path\":\"cs35l41-load-protection-firmware-start\"")) {
            c.attempts++;
        }
        if (Has(line, "\"ev\":\"prop.set\"") &&
            Has(line, "\"name\":\"persist.vendor.app.audio.metric.speaker.heartbeats\"")) {
            c.passes++;
        }
        if (Has(line, "\"ev\":\"log\"") && Has(line, "\"tag\":\"audio_hw_35l41\"") &&
            (Has(line, "\"msg\":\"cs35l41_amp_common_event: ret: ") ||
             Has(line, "\"msg\":\"update rotation ") || Has(line, "\"msg\":\"usecase "))) {
            c.events++;
        }
    }
    return c;
}

Counts LogCounts(const std::string& path, std::string* error) {
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    Counts c;
    if (!evidence::ReadDeviceLog(path, &run, &builder, error)) return c;
    builder.Finish();
    c.starts = static_cast<int>(run.starts.size());
    for (const evidence::ModuleStart& s : run.starts) {
        c.attempts += static_cast<int>(s.bring_up.attempts.size());
        c.passes += static_cast<int>(s.passes.size());
        c.events += static_cast<int>(s.events.size());
    }
    return c;
}

// The "verdict for speaker N: ..." lines of a closing summary, or of the last start's summary.
std::vector<std::string> Verdicts(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "----") == 0) out.clear();  // a new start or the closing summary
        if (line.compare(0, 24, "    verdict for speaker ") == 0) out.push_back(line);
    }
    return out;
}

// The JSON string starting at text[*at] (its opening quote), escapes kept as they are.
std::string JsonField(const std::string& text, size_t* at) {
    size_t i = *at + 1;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    std::string out = text.substr(*at + 1, i - *at - 1);
    *at = i + 1;
    return out;
}

// The records of `spkhost logcat --json --records`, as "prio tag: message", one list per thread
// in the thread's order; the lists sorted, since thread ids differ between the two sources.
std::vector<std::vector<std::string>> Records(const std::string& json) {
    std::map<std::string, std::vector<std::string>> by_tid;
    size_t at = json.find("\"records\":[");
    while (at != std::string::npos) {
        at = json.find("\"tid\":", at);
        if (at == std::string::npos) break;
        at += 6;
        std::string tid = json.substr(at, json.find(',', at) - at);
        at = json.find("\"prio\":", at) + 7;
        std::string prio = JsonField(json, &at);
        at = json.find("\"tag\":", at) + 6;
        std::string tag = JsonField(json, &at);
        at = json.find("\"message\":", at) + 10;
        std::string message = JsonField(json, &at);
        by_tid[tid].push_back(prio + " " + tag + ": " + message);
    }
    std::vector<std::vector<std::string>> out;
    for (auto& [tid, list] : by_tid) out.push_back(std::move(list));
    std::sort(out.begin(), out.end());
    return out;
}

// " --deviation PCT" when the scenario's header sets one.
std::string DeviationOption(const std::string& scenario) {
    std::ifstream in(std::string(SPK_SOURCE_DIR) + "/" + scenario);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 2, "#!") != 0) continue;
        size_t at = line.find("--deviation ");
        if (at == std::string::npos) continue;
        std::istringstream words(line.substr(at + 12));
        std::string pct;
        words >> pct;
        return " --deviation " + pct;
    }
    return "";
}

class RoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, ThePhonesLogTellsWhatTheTraceTells) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    const std::string trace = dir.path() + "/trace.jsonl";
    spk::CommandResult sim = spk::RunCommand(
            "cd " SPK_SOURCE_DIR " && " SPKHOST_PATH " -v --trace " + trace + " " + GetParam());
    Counts expected = TraceCounts(trace);
    if (expected.starts == 0) GTEST_SKIP() << GetParam() << " starts no module";

    evidence::PhoneLogOptions options;
    options.pid = 4321;
    std::string log = evidence::ConsoleToPhoneLog(sim.output, options);
    std::string bugreport = evidence::WrapInBugreport(log);
    ASSERT_TRUE(dir.WriteFile("phone.txt", log));
    ASSERT_TRUE(dir.WriteFile("bugreport.txt", bugreport));
    std::string error;
    ASSERT_TRUE(evidence::WriteBugreportZip(dir.path() + "/bugreport.zip", bugreport, &error))
            << error;
    for (const char* form : {"phone.txt", "bugreport.txt", "bugreport.zip"}) {
        Counts got = LogCounts(dir.path() + "/" + form, &error);
        EXPECT_EQ(got.starts, expected.starts) << form;
        EXPECT_EQ(got.attempts, expected.attempts) << form;
        EXPECT_EQ(got.passes, expected.passes) << form;
        EXPECT_EQ(got.events, expected.events) << form;
    }

    // The verdicts, with the scenario's own threshold. The simulated summary lists the card's
    // amplifiers, the log only the module's: the log's speakers are compared.
    // The module's records, read from the trace and from the phone's log: the same lines in the
    // same order on each thread (threads interleave differently in the console and the trace, and
    // the pid, times and the main thread's tid differ).
    spk::CommandResult from_trace = spk::RunCommand(
            std::string(SPKHOST_PATH) + " logcat --json --records --from-trace " + trace);
    spk::CommandResult from_log = spk::RunCommand(
            std::string(SPKHOST_PATH) + " logcat --json --records " + dir.path() + "/phone.txt");
    std::vector<std::vector<std::string>> trace_records = Records(from_trace.output);
    EXPECT_FALSE(trace_records.empty());
    EXPECT_EQ(Records(from_log.output), trace_records);

    std::vector<std::string> sim_verdicts = Verdicts(sim.output);
    spk::CommandResult read =
            spk::RunCommand(std::string(SPKHOST_PATH) + " logcat" + DeviationOption(GetParam()) +
                            " " + dir.path() + "/bugreport.zip");
    EXPECT_EQ(read.exit_code, 0) << read.output;
    std::vector<std::string> log_verdicts = Verdicts(read.output);
    if (sim_verdicts.empty()) return;
    ASSERT_LE(log_verdicts.size(), sim_verdicts.size()) << read.output;
    sim_verdicts.resize(log_verdicts.size());
    EXPECT_EQ(log_verdicts, sim_verdicts) << read.output;
}

std::string Name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.substr(info.param.rfind('/') + 1);
    name = name.substr(0, name.size() - 4);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return info.param.compare(0, 5, "data/") == 0 ? "demo_" + name : name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RoundTrip, ::testing::ValuesIn(spk::ReplayScenarios()), Name);

}  // namespace
