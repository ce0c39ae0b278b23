// Replays of the failures a phone's log is read for: each reproduces the failure itself (the same
// closing bring-up line, the same missing-control lines, the same acoustic shock statistics), and a
// log with nothing to replay is refused with exit 2.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "evidence/log_reader.h"
#include "evidence/phone_log.h"
#include "support/test_util.h"

namespace {

struct Phone {
    spk::TempDir dir;
    std::string log;   // path of the phone's log
    std::string text;  // its text
};

// Runs a scenario as "the phone" and keeps its console output as a phone's log.
void RunOnPhone(const std::string& scenario, Phone* phone, int pid = 4321) {
    ASSERT_FALSE(phone->dir.Create().empty());
    ASSERT_TRUE(phone->dir.WriteFile("phone.scn", scenario));
    spk::CommandResult run = spk::RunCommand("cd " SPK_SOURCE_DIR " && " SPKHOST_PATH " -v " +
                                             phone->dir.path() + "/phone.scn");
    evidence::PhoneLogOptions options;
    options.pid = pid;
    phone->text = evidence::ConsoleToPhoneLog(run.output, options);
    ASSERT_TRUE(phone->dir.WriteFile("phone.txt", phone->text));
    phone->log = phone->dir.path() + "/phone.txt";
}

// The replay's own run, read back as a phone's log (its trace for the services' reports).
struct Replayed {
    evidence::Run phone;
    evidence::Run replay;
    std::string check_output;
    int check_exit = -1;
    std::string scenario;
    std::string replay_trace;
    std::string phone_trace;
};

bool Read(const std::string& path, evidence::Run* run) {
    evidence::ModelBuilder builder(run);
    std::string error;
    if (!evidence::ReadDeviceLog(path, run, &builder, &error)) return false;
    builder.Finish();
    return true;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Replay(Phone* phone, Replayed* out) {
    const std::string& d = phone->dir.path();
    spk::CommandResult check = spk::RunCommand(std::string(SPKHOST_PATH) + " replay " + phone->log +
                                               " -o " + d + "/replay.scn --check");
    out->check_output = check.output;
    out->check_exit = check.exit_code;
    out->scenario = ReadFile(d + "/replay.scn");
    spk::CommandResult again = spk::RunCommand(std::string(SPKHOST_PATH) + " -v --trace " + d +
                                               "/replay.jsonl " + d + "/replay.scn");
    ASSERT_TRUE(phone->dir.WriteFile("replay.txt", evidence::ConsoleToPhoneLog(again.output, {})));
    ASSERT_TRUE(Read(phone->log, &out->phone));
    ASSERT_TRUE(Read(d + "/replay.txt", &out->replay));
    ASSERT_EQ(out->phone.starts.size(), 1u);
    ASSERT_EQ(out->replay.starts.size(), 1u);
    out->replay_trace = ReadFile(d + "/replay.jsonl");
}

std::string EndLine(const evidence::Run& run) {
    const evidence::BringUp& b = run.starts[0].bring_up;
    return b.ended ? run.records[b.end_record].message.str() : "(no closing line)";
}

std::vector<std::string> MissingControls(const evidence::Run& run) {
    std::vector<std::string> out;
    for (const evidence::ControlProblem& c : run.starts[0].controls) {
        out.push_back(c.name + " retry " + std::to_string(c.retry_count));
    }
    return out;
}

TEST(ReplayFailures, ABringUpThatFailedOnAMissingControl) {
    Phone phone;
    RunOnPhone(
            "card amps 2\ncard firmware off\nhost calfile data/speaker_2amp.cal\n"
            "card late \"R DSP1 Protection cd CAL_STATUS\" 1000\n"
            "init \"SpeakerNum=2\"\nwait-ready\ndeinit\n",
            &phone);
    Replayed r;
    Replay(&phone, &r);
    EXPECT_EQ(r.check_exit, 0) << r.check_output;
    EXPECT_NE(EndLine(r.phone).find("ret: -22"), std::string::npos) << EndLine(r.phone);
    EXPECT_EQ(EndLine(r.replay), EndLine(r.phone));
    ASSERT_FALSE(MissingControls(r.phone).empty());
    EXPECT_EQ(MissingControls(r.replay), MissingControls(r.phone));
}

TEST(ReplayFailures, ACalibrationCheckThatNeverSettled) {
    Phone phone;
    // Speaker 0 settles late (two polls), speaker 1 never.
    RunOnPhone(
            "card amps 2\nhost calfile data/speaker_2amp.cal\n"
            "card cal-status 0 2 2\ncard cal-status 1 0\n"
            "init \"SpeakerNum=2\"\nwait-ready\ndeinit\n",
            &phone);
    Replayed r;
    Replay(&phone, &r);
    EXPECT_EQ(r.check_exit, 0) << r.check_output;
    EXPECT_NE(r.scenario.find("card cal-status 0 2 2\n"), std::string::npos) << r.scenario;
    EXPECT_NE(r.scenario.find("card cal-status 1 0\n"), std::string::npos) << r.scenario;
    EXPECT_EQ(EndLine(r.replay), EndLine(r.phone));
    const auto& a = r.phone.starts[0].bring_up.attempts;
    const auto& b = r.replay.starts[0].bring_up.attempts;
    ASSERT_EQ(b.size(), a.size());
    for (size_t k = 0; k < a.size(); ++k) {
        ASSERT_EQ(b[k].checks.size(), a[k].checks.size()) << "attempt " << k;
        for (size_t c = 0; c < a[k].checks.size(); ++c) {
            EXPECT_EQ(b[k].checks[c].amp, a[k].checks[c].amp);
            EXPECT_EQ(b[k].checks[c].status, a[k].checks[c].status);
        }
    }
}

// The amcs reports of a trace: "kind count" each.
std::vector<std::string> AmcsReports(const std::string& trace) {
    std::vector<std::string> out;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"ev\":\"amcs.report\"") == std::string::npos) continue;
        size_t kind = line.find("\"kind\":");
        size_t count = line.find("\"count\":");
        if (kind == std::string::npos || count == std::string::npos) continue;
        out.push_back(line.substr(kind, line.find(',', kind) - kind) + " " +
                      line.substr(count, line.find(',', count) - count));
    }
    return out;
}

TEST(ReplayFailures, AnAcousticShockEpisodeDuringACall) {
    Phone phone;
    RunOnPhone(
            "card amps 2\nhost calfile data/speaker_2amp.cal\n"
            "init \"SpeakerNum=2,AcousticShockProtection\"\nwait-ready\n"
            "phone-mode 2\nbackend-start 5\nproximity 0\nsleep 30\nproximity 5\n"
            "proximity 0\nsleep 20\nproximity 5\nphone-mode 0\nbackend-stop 5\nwait-pass\n"
            "deinit\n",
            &phone);
    Replayed r;
    Replay(&phone, &r);
    EXPECT_EQ(r.check_exit, 0) << r.check_output;
    const auto& a = r.phone.starts[0].services.episodes;
    const auto& b = r.replay.starts[0].services.episodes;
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(b[k].ended, a[k].ended);
        EXPECT_EQ(b[k].close_readings, a[k].close_readings);
        EXPECT_EQ(b[k].far_readings, a[k].far_readings);
    }
    // The episodes last as long as on the phone: the replay sleeps through them.
    EXPECT_EQ(std::count(r.scenario.begin(), r.scenario.end(), 's') > 0, true);
    EXPECT_NE(r.scenario.find("\nsleep "), std::string::npos) << r.scenario;
    // The call's report: one, with both episodes.
    std::vector<std::string> reports = AmcsReports(r.replay_trace);
    ASSERT_EQ(reports.size(), 1u) << r.replay_trace;
    EXPECT_EQ(reports[0], "\"kind\":4 \"count\":2");
}

TEST(ReplayFailures, ALogWithNothingToReplayExitsTwo) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    // Another module's log: the look-alike tag is not ours.
    ASSERT_TRUE(dir.WriteFile("other.txt",
                              "12-23 10:00:00.000  1000  1001 I audio_hw_primary: adev_open\n"
                              "12-23 10:00:00.001  1000  1002 W audio_hw_35l41_ext: "
                              "cs35l41_apply_calibration_thread: "
                              "ret: 0, state: 1, speaker_number: 2, skip_load_firmware: 0\n"));
    spk::CommandResult r =
            spk::RunCommand(std::string(SPKHOST_PATH) + " replay " + dir.path() + "/other.txt");
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("no line of the module"), std::string::npos) << r.output;
    // A file that is no log at all.
    ASSERT_TRUE(dir.WriteFile("notes.txt", "my speaker sounds wrong\n"));
    r = spk::RunCommand(std::string(SPKHOST_PATH) + " replay " + dir.path() + "/notes.txt");
    EXPECT_EQ(r.exit_code, 2) << r.output;
    // Usage errors.
    for (const char* args :
         {"", " --speed 0 x.txt", " --start zero x.txt", " --frobnicate x.txt", " a.txt b.txt"}) {
        r = spk::RunCommand(std::string(SPKHOST_PATH) + " replay" + args);
        EXPECT_EQ(r.exit_code, 2) << args << "\n" << r.output;
    }
    // Speeds that would make the scenario days long or leave it no pause, on a log it replays.
    ASSERT_TRUE(dir.WriteFile("one.txt",
                              "12-23 10:00:00.000  1000  1002 W audio_hw_35l41: "
                              "cs35l41_apply_calibration_thread: ret: 0, state: 1, "
                              "speaker_number: 1, skip_load_firmware: 0\n"));
    r = spk::RunCommand(std::string(SPKHOST_PATH) + " replay " + dir.path() + "/one.txt --start 1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    for (const char* speed : {"1e-9", "1e-300", "1e9", "nan", "inf", "-1"}) {
        r = spk::RunCommand(std::string(SPKHOST_PATH) + " replay " + dir.path() +
                            "/one.txt --start 1 --speed " + speed);
        EXPECT_EQ(r.exit_code, 2) << speed << "\n" << r.output;
        EXPECT_NE(r.output.find("--speed takes a factor from 0.001 to 1000"), std::string::npos)
                << r.output;
    }
}

// One value in the log that the module cannot have printed (a temperature that is not its word's):
// every other line is reproduced, and that one line fails the check with exit 1.
TEST(ReplayFailures, ALogWithOneValueTheReplayCannotReproduceExitsOne) {
    Phone phone;
    RunOnPhone(
            "card amps 1\ninit \"SpeakerNum=1\"\nwait-ready\nbackend-start 1\nwait-pass\n"
            "backend-stop 1\ndeinit\n",
            &phone);
    const std::string from = "Max temp: 0xa0000 ==> 40.000000 C";
    size_t at = phone.text.find(from);
    ASSERT_NE(at, std::string::npos) << phone.text;
    std::string changed = phone.text;
    changed.replace(at, from.size(), "Max temp: 0xa0000 ==> 41.000000 C");
    for (const std::string& text : {phone.text, changed}) {
        ASSERT_TRUE(phone.dir.WriteFile("phone.txt", text));
        spk::CommandResult r =
                spk::RunCommand(std::string(SPKHOST_PATH) + " replay " + phone.log + " --check");
        size_t matched = 0, total = 0;
        size_t colon = r.output.find(": ", r.output.find("replay of start 1 of"));
        ASSERT_NE(colon, std::string::npos) << r.output;
        ASSERT_EQ(std::sscanf(r.output.c_str() + colon, ": %zu of %zu", &matched, &total), 2);
        if (text == phone.text) {
            EXPECT_EQ(matched, total) << r.output;
            EXPECT_EQ(r.exit_code, 0) << r.output;
            continue;
        }
        EXPECT_EQ(matched + 1, total) << r.output;
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("Max temp: 0xa0000 ==> 41.000000 C"), std::string::npos)
                << r.output;
    }
}

// The phone's log of the demo, from its first line after bring-up on: the run's beginning is cut.
std::string CutAfterBringUp(const std::string& log) {
    size_t end = log.find("audio_hw_35l41: cs35l41_apply_calibration_thread: ret:");
    size_t next = log.find('\n', end);
    return next == std::string::npos ? "" : log.substr(next + 1);
}

TEST(ReplayFailures, ALogCutBeforeAnyInitIsRefusedAndALaterStartIsReplayed) {
    Phone phone;
    RunOnPhone(
            "card amps 2\nhost calfile data/speaker_2amp.cal\ninit \"SpeakerNum=2,Rotation\"\n"
            "wait-ready\nrotation 90\nbackend-start 1\nwait-pass\nbackend-stop 1\ndeinit\n",
            &phone);
    std::string cut = CutAfterBringUp(phone.text);
    ASSERT_FALSE(cut.empty());
    ASSERT_TRUE(phone.dir.WriteFile("cut.txt", cut));
    spk::CommandResult r =
            spk::RunCommand(std::string(SPKHOST_PATH) + " replay " + phone.dir.path() + "/cut.txt");
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("no module start begins in the log"), std::string::npos) << r.output;

    // The HAL restarted (another pid) after the cut run: that whole start is replayed.
    Phone second;
    RunOnPhone(
            "card amps 2\nhost calfile data/speaker_2amp.cal\ninit \"SpeakerNum=2\"\n"
            "wait-ready\nbackend-start 1\nwait-pass\nbackend-stop 1\ndeinit\n",
            &second, 5555);
    ASSERT_TRUE(phone.dir.WriteFile("partial.txt", cut + second.text));
    r = spk::RunCommand(std::string(SPKHOST_PATH) + " replay " + phone.dir.path() +
                        "/partial.txt -o " + phone.dir.path() + "/partial.scn --check");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("replay of start 2 of"), std::string::npos) << r.output;
    std::string scenario = ReadFile(phone.dir.path() + "/partial.scn");
    EXPECT_NE(scenario.find("The log begins in the middle of an earlier run (start 1): what came "
                            "before this start is unknown"),
              std::string::npos)
            << scenario;
}

// The prefix of the phone's first line of the module ("12-23 ... W audio_hw_35l41: "), so that
// hostile lines can be added as the module's own.
std::string ModulePrefix(const std::string& log) {
    size_t tag = log.find(" audio_hw_35l41: ");
    size_t begin = log.rfind('\n', tag);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return tag == std::string::npos ? "" : log.substr(begin, tag + 17 - begin);
}

TEST(ReplayFailures, AHostileLogCannotSteerTheCheck) {
    Phone phone;
    RunOnPhone(
            "card amps 2\nhost calfile data/speaker_2amp.cal\ninit \"SpeakerNum=2\"\n"
            "wait-ready\ndeinit\n",
            &phone);
    const std::string d = phone.dir.path();
    std::string prefix = ModulePrefix(phone.text);
    ASSERT_FALSE(prefix.empty());
    // Each would write a file of its own if the replay's run obeyed it.
    std::string hostile = prefix + "cs35l41_load_controls: Failed to get ctl from Y\rdeinit, " +
                          "retry_mixer_count:3\n" + prefix + "hostile\r#! spkhost: --report " + d +
                          "/cr.html\n" + prefix +
                          "GetCurrentLimit: current limit value 1\t--trace " + d + "/tab.jsonl\n" +
                          prefix + "cs35l41_dump_calibration_data: Dump calibration data " +
                          "***(Hex)***:            \n" + prefix + "#! spkhost: --timeline " + d +
                          "/record.json\n";
    size_t end = phone.text.rfind(prefix);
    ASSERT_TRUE(phone.dir.WriteFile("phone\n#! spkhost: --no-such-option\n.txt",
                                    phone.text.substr(0, end) + hostile + phone.text.substr(end)));
    spk::CommandResult r = spk::RunCommand(std::string(SPKHOST_PATH) + " replay '" + d +
                                           "/phone\n#! spkhost: --no-such-option\n.txt' -o " + d +
                                           "/replay.scn --check");
    std::string scenario = ReadFile(d + "/replay.scn");
    std::cout << scenario;
    // The run went through (the hostile lines are the module's lines it could not reproduce).
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("module lines reproduced"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("the replay's run exited"), std::string::npos) << r.output;
    // A header line from the file name would have made the run exit 2 on its unknown option.
    for (const char* file : {"/cr.html", "/tab.jsonl", "/record.json"}) {
        struct stat st;
        EXPECT_NE(stat((d + file).c_str(), &st), 0) << file << " was written:\n" << scenario;
    }
    std::istringstream lines(scenario);
    std::string line;
    int headers = 0;
    while (std::getline(lines, line)) headers += line.compare(0, 2, "#!") == 0;
    EXPECT_EQ(headers, 1) << scenario;  // the scenario's own "#! spkhost: -v"
}

TEST(ReplayFailures, AnInterruptedCheckLeavesNoTemporaryFolder) {
    Phone phone;
    RunOnPhone(
            "card amps 2\nhost calfile data/speaker_2amp.cal\ninit \"SpeakerNum=2,Rotation\"\n"
            "wait-ready\nrotation 90\nsleep 100\nrotation 180\ndeinit\n",
            &phone);
    const std::string d = phone.dir.path();
    for (const char* sig : {"TERM", "INT"}) {
        const std::string tmp = d + "/tmp-" + sig;
        ASSERT_TRUE(phone.dir.WriteFile(std::string("tmp-") + sig + "/.keep", ""));
        // At a thousandth of the speed the 100 ms gap is a sleep of 100 s, on the real clock:
        // the check is still running when the signal comes.
        std::string script = "{ TMPDIR=" + tmp + " " SPKHOST_PATH " replay " + phone.log +
                             " --check --clock real --speed 0.001 & pid=$!; "
                             "for i in $(seq 1 2000); do "
                             "[ -e " +
                             tmp +
                             "/spkhost-replay-*/console.log ] && break; "
                             "sleep 0.01; done; sleep 0.2; kill -" +
                             sig +
                             " $pid; wait $pid; "
                             "echo exit=$?; ls -A " +
                             tmp + "; }";
        spk::CommandResult r = spk::RunCommand(script);
        EXPECT_NE(r.output.find(std::string("exit=") + (sig[0] == 'T' ? "143" : "130")),
                  std::string::npos)
                << sig << "\n"
                << r.output;
        EXPECT_NE(r.output.find("spkhost replay: interrupted"), std::string::npos) << r.output;
        // Neither the folder of the replay nor the one of the run inside it is left.
        EXPECT_EQ(r.output.find("spkhost-replay-"), std::string::npos) << sig << "\n" << r.output;
        EXPECT_EQ(r.output.find("spkhost."), std::string::npos) << sig << "\n" << r.output;
    }
}

}  // namespace

namespace {

std::vector<std::string> LookupRetryLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find(" audio_hw_35l41: cs35l41_load_controls: Failed to get ctl from ");
        if (at != std::string::npos) lines.push_back(line.substr(at + 17));
    }
    return lines;
}

// The lookup's retry budget lasts the life of the process: each of three starts under one pid
// loads the firmware, and its first lookup, made before the DSP's controls are there, logs
// retry_mixer_count 0, 1, 2. The replay holds the three starts in one scenario, so its run logs
// the same lines; --start N still replays one start alone, in a fresh process, where the count
// begins at 0 again.
TEST(ReplayFailures, StartsOfOneProcessReplayAsOneScenario) {
    Phone phone;
    std::string start = "card firmware off\ninit \"SpeakerNum=2\"\nwait-ready\ndeinit\n";
    RunOnPhone("card amps 2\nhost calfile data/speaker_2amp.cal\n" + start + start + start, &phone);
    std::vector<std::string> on_phone = LookupRetryLines(phone.text);
    ASSERT_EQ(on_phone,
              (std::vector<std::string>{
                      "cs35l41_load_controls: Failed to get ctl from DSP1 Protection cd CAL_R, "
                      "retry_mixer_count:0",
                      "cs35l41_load_controls: Failed to get ctl from DSP1 Protection cd CAL_R, "
                      "retry_mixer_count:1",
                      "cs35l41_load_controls: Failed to get ctl from DSP1 Protection cd CAL_R, "
                      "retry_mixer_count:2"}));
    const std::string& d = phone.dir.path();
    spk::CommandResult r = spk::RunCommand(std::string(SPKHOST_PATH) + " replay " + phone.log +
                                           " -o " + d + "/all.scn --check");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("replay of starts 1 to 3 of"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(100.0%)"), std::string::npos) << r.output;
    std::string scenario = ReadFile(d + "/all.scn");
    size_t inits = 0, deinits = 0;
    for (const std::string& c : {std::string("\ninit "), std::string("\ndeinit\n")}) {
        for (size_t at = scenario.find(c); at != std::string::npos; at = scenario.find(c, at + 1)) {
            (c == "\ndeinit\n" ? deinits : inits)++;
        }
    }
    EXPECT_EQ(inits, 3u) << scenario;
    EXPECT_EQ(deinits, 3u) << scenario;
    spk::CommandResult again = spk::RunCommand(std::string(SPKHOST_PATH) + " -v " + d + "/all.scn");
    EXPECT_EQ(LookupRetryLines(again.output), on_phone) << scenario;

    // One start alone: its own scenario, one init, and a fresh count, so that its first lookup
    // logs 0 where the phone's third start logged 2.
    r = spk::RunCommand(std::string(SPKHOST_PATH) + " replay " + phone.log + " --start 3 -o " + d +
                        "/third.scn --check");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("replay of start 3 of"), std::string::npos) << r.output;
    std::string third = ReadFile(d + "/third.scn");
    EXPECT_EQ(third.find("\ninit ", third.find("\ninit ") + 1), std::string::npos) << third;
    again = spk::RunCommand(std::string(SPKHOST_PATH) + " -v " + d + "/third.scn");
    std::vector<std::string> alone = LookupRetryLines(again.output);
    ASSERT_FALSE(alone.empty()) << third;
    EXPECT_EQ(alone[0], on_phone[0]) << third;
}

}  // namespace
