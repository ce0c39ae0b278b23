// The replay's scenario writer on hand-made logs: each fact the log shows becomes the set-up or the
// command that makes the module log it again, and what the log cannot tell is said in a comment.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "evidence/replay_writer.h"
#include "monitor/monitor.h"

namespace {

using evidence::ModuleRecord;
using evidence::Run;

// Thread ids given to the hand-made records. kHost equals kPid because a process's main thread has
// the pid as its tid on Linux; bring-up, events, monitor and proximity get ids of their own, so a
// test says which thread logged a line by picking one of these.
constexpr int kPid = 900;
constexpr int kHost = 900;
constexpr int kEvents = 901;
constexpr int kBringUp = 902;
constexpr int kMonitor = 903;
constexpr int kProximity = 904;

// A log of one start, built line by line; each line 10 ms after the one before.
class Log {
  public:
    // Appends one record and returns the log itself, so lines can be chained. Their order is the
    // order of the run, and position and time follow from it: a test moves a line in time by
    // moving it in the chain.
    Log& Line(int tid, char prio, const std::string& message,
              const std::string& tag = "audio_hw_35l41") {
        ModuleRecord r;
        r.pid = kPid;
        r.tid = tid;
        r.prio = prio;
        r.tag = tag;
        r.message = message;
        // The size is read before the push, so the first record is at 0 ms and the third at 20 ms.
        // The speed test and the proximity episode rely on this 10 ms step.
        r.t_ms = 10.0 * static_cast<double>(run_.records.size());
        r.source_line = 100 + run_.records.size();
        run_.records.push_back(r);
        return *this;
    }
    // The line that closes bring-up. It carries the speaker count and the firmware flag from which
    // the set-up is derived. It does not set the start's `ended` flag: that comes from the
    // argument of Done, so a test can combine the two freely.
    Log& BringUpEnd(int ret, int speakers, int skip) {
        return Line(kBringUp, 'W',
                    "cs35l41_apply_calibration_thread: ret: " + std::to_string(ret) +
                            ", state: 1, speaker_number: " + std::to_string(speakers) +
                            ", skip_load_firmware: " + std::to_string(skip));
    }
    // The run with one start over every line.
    const Run& Done(bool begins = true, bool ended = true) {
        // Done is called again on the same log, for a second scenario or for a failure message.
        // Without the clear each call would add another start over the same records.
        run_.starts.clear();
        evidence::ModuleStart s;
        s.number = 1;
        s.pid = kPid;
        // Both flags are taken from the caller, not read from the lines, which is how a test
        // describes a log that was cut at its beginning or its end.
        s.begins_in_log = begins;
        s.bring_up.ended = ended;
        s.first_record = 0;
        // One past the last record, so the start covers the half-open range [0, size) and
        // neighbouring starts can share a bound, as the three in the PickReplayStart test do.
        s.end_record = run_.records.size();
        run_.starts.push_back(s);
        return run_;
    }

  private:
    // Done hands this out by reference: a Log must outlive the use of the run it returned, and
    // adding a line afterwards changes that run too.
    Run run_;
};

// One calibration dump as a single message with line breaks inside it. Only the position and CAL_R
// vary between callers. The numbers in quotes are hexadecimal, so '331' stands for 0x331, while
// the ohm figure is decimal text beside the word it was converted from.
std::string Dump(int amp, const char* position, const char* cal_r, const char* ohms) {
    return std::string(
                   "cs35l41_dump_calibration_data: Dump calibration data ***(Hex)***:            "
                   "\n amp_index: '") +
           std::to_string(amp) + "' = '" + position + " cs35l41 amp'            \n cal_r: '" +
           cal_r + "'(" + ohms +
           " ohm) \n cal_status: '1'            \n cal_checksum: '2757' \n cal_ambient: '19' "
           "\n amp_pcm_gain: 'a'            \n digital_pcm_gain: '331'";
}

// Writes the first start with default options, so no sleep is added for the plain gaps between
// calls. Tests that need the calibration bytes, the notes or an option call WriteReplay
// themselves.
std::string Scenario(const Run& run) {
    return evidence::WriteReplay(run, 0, evidence::ReplayOptions()).scenario;
}

// The scenario's commands (no comments, no blank lines), in order.
std::vector<std::string> Commands(const std::string& scenario) {
    // Drops each line with '#' in its first column, which includes the `#!` header lines. A test
    // about headers must look at the scenario text or use Obeyed instead.
    std::vector<std::string> out;
    std::istringstream in(scenario);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
}

// Compares whole lines, so a command with one argument more or less does not count as present.
// That lets a test tell `card cal-status 0 2` from `card cal-status 0 2 2`.
bool Has(const std::vector<std::string>& commands, const std::string& command) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// Index of a command, or -1.
long At(const std::vector<std::string>& commands, const std::string& command) {
    // Finds the first occurrence, so a command that appears twice is placed at its earlier
    // position. The -1 for an absent one is smaller than any index, and order checks that start
    // from -1 therefore also prove presence.
    auto it = std::find(commands.begin(), commands.end(), command);
    return it == commands.end() ? -1 : it - commands.begin();
}

// Two opposite logs. With skip_load_firmware 1 and no amplifier name the card starts with its
// firmware booted and the plain type; with 0 and a logged cs35l43 the firmware is off, and the
// name reaches both the card type and the init arguments. The speaker count 3 comes from the
// bring-up line in both.
TEST(ReplayWriter, CardLayoutFirmwareAndInitArgumentsComeFromTheLog) {
    struct Case {
        int skip;
        // Null when the log names no amplifier: then the type is cs35l41 and init gets no AmpName
        // argument.
        const char* amp_line;
        const char* firmware;
        const char* type;
        const char* init;
    } cases[] = {
            {1, nullptr, "card firmware booted", "card type cs35l41", "init SpeakerNum=3,Rotation"},
            {0, "Cirrus amp name = cs35l43, index = 1", "card firmware off", "card type cs35l43",
             "init SpeakerNum=3,Rotation,AmpName=cs35l43"},
    };
    for (const Case& c : cases) {
        Log log;
        log.Line(kHost, 'I', "Enable Rotation");
        if (c.amp_line) log.Line(kHost, 'I', "Found").Line(kHost, 'I', c.amp_line);
        // A log that skipped loading has no result line for the load, so this is added only when
        // the flag is 0 and the two facts agree.
        if (!c.skip) log.Line(kBringUp, 'W', "cs35l41_load_protection_firmware: ret: 0");
        log.BringUpEnd(0, 3, c.skip);
        std::vector<std::string> cmds = Commands(Scenario(log.Done()));
        EXPECT_TRUE(Has(cmds, "card amps 3")) << c.init;
        EXPECT_TRUE(Has(cmds, c.type)) << c.init;
        EXPECT_TRUE(Has(cmds, c.firmware)) << c.init;
        EXPECT_TRUE(Has(cmds, c.init)) << Scenario(log.Done());
        // The card's firmware state has to stand before init, because init begins the bring-up
        // that depends on it.
        EXPECT_LT(At(cmds, c.firmware), At(cmds, c.init));
        // Exactly one after init: a command slipped in between would run while bring-up is still
        // going on.
        EXPECT_EQ(At(cmds, "wait-ready"), At(cmds, c.init) + 1);
    }
}

// Two speakers with a dump each, so nothing has to be filled in: the file must be complete and
// equal to the expected bytes at each position.
TEST(ReplayWriter, CalibrationFileIsRebuiltFromTheRecordsByteForByte) {
    Log log;
    log.Line(kBringUp, 'W', Dump(0, "Left/Top", "2756", "7.199882"))
            .Line(kBringUp, 'W', Dump(1, "Right/Bottom", "286e", "7.400077"))
            .BringUpEnd(0, 2, 0);
    evidence::ReplayOptions options;
    // This word is what follows `host calfile` in the scenario; the bytes themselves come back in
    // cal_file.
    options.cal_file_word = "my.cal";
    evidence::ReplayScript s = evidence::WriteReplay(log.Done(), 0, options);
    ASSERT_TRUE(s.has_cal_file);
    EXPECT_TRUE(s.cal_file_complete);
    // Two rows make one 24-byte record of six little-endian words: CAL_R 0x2756 becomes 56 27 00
    // 00 and the digital gain 0x331 becomes 31 03 00 00. The second record keeps checksum 0x2757
    // beside CAL_R 0x286e, which shows that the logged checksum is copied and not worked out
    // again.
    const std::vector<uint8_t> expected = {0x56, 0x27, 0, 0, 1,    0, 0, 0, 0x57, 0x27, 0, 0,
                                           0x19, 0,    0, 0, 0x0a, 0, 0, 0, 0x31, 3,    0, 0,
                                           0x6e, 0x28, 0, 0, 1,    0, 0, 0, 0x57, 0x27, 0, 0,
                                           0x19, 0,    0, 0, 0x0a, 0, 0, 0, 0x31, 3,    0, 0};
    EXPECT_EQ(s.cal_file, expected);
    EXPECT_TRUE(Has(Commands(s.scenario), "host calfile my.cal"));
}

TEST(ReplayWriter, RecordsTheLogDoesNotShowAreLeftOutAndSaidSo) {
    Log log;
    log.Line(kBringUp, 'W', Dump(0, "Left/Top", "2756", "7.199882")).BringUpEnd(0, 2, 0);
    evidence::ReplayScript s = evidence::WriteReplay(log.Done(), 0, evidence::ReplayOptions());
    EXPECT_FALSE(s.cal_file_complete);
    // Two speakers times 24 bytes, though only speaker 0's record was logged: the file keeps its
    // full length, and the gap is reported by the flag and the comment rather than by a shorter
    // file.
    EXPECT_EQ(s.cal_file.size(), 48u);
    EXPECT_NE(s.scenario.find("some calibration records are not in the log"), std::string::npos);
}

// A log that begins inside the last record's dump: that record keeps the words the log shows,
// and every other speaker gets a record the card accepts, so that bring-up applies them all.
TEST(ReplayWriter, ALogBeginningInsideTheLastRecordStandsInForTheRest) {
    // The dump arrives here as one line per field and starts at cal_ambient, so CAL_R, status and
    // checksum of that record are lost. The firmware load follows its last field directly, which
    // makes it the last speaker's record, index 1 of two. Both speakers then report success, so
    // both records must be acceptable.
    Log log;
    log.Line(kBringUp, 'W', " cal_ambient: '20' ")
            .Line(kBringUp, 'W', " amp_pcm_gain: 'b'            ")
            .Line(kBringUp, 'W', " digital_pcm_gain: '400'")
            .Line(kBringUp, 'W', "cs35l41_load_protection_firmware: ret: 0")
            .Line(kBringUp, 'W',
                  "cs35l41_apply_calibration_data: Left/Top speaker amp --> Apply calibration "
                  "successfully")
            .Line(kBringUp, 'W',
                  "cs35l41_apply_calibration_data: Right/Bottom speaker amp --> Apply calibration "
                  "successfully")
            .BringUpEnd(0, 2, 0);
    evidence::ReplayScript script =
            evidence::WriteReplay(log.Done(false), 0, evidence::ReplayOptions());
    ASSERT_TRUE(script.has_cal_file) << script.scenario;
    EXPECT_FALSE(script.cal_file_complete);
    // Six little-endian words per record: CAL_R, status, checksum, ambient, the two gains.
    auto word = [&](int record, int k) {
        // Puts the word together byte by byte, so the result depends neither on alignment nor on
        // the byte order of the machine running the test. Record 1, word 3 starts at byte 24 + 12
        // = 36.
        const uint8_t* b = script.cal_file.data() + 24 * record + 4 * k;
        return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
    };
    // Fatal on purpose: `word` reads through a raw pointer, and a shorter file would make the
    // checks below read past its end.
    ASSERT_EQ(script.cal_file.size(), 48u);
    for (int record = 0; record < 2; ++record) {
        EXPECT_EQ(word(record, 1), 1u) << record;
        // With status 1 the checksum is CAL_R plus one, as 0x2756 goes with 0x2757 in Dump.
        // Neither CAL_R was logged, so the test fixes this relation and not the values themselves.
        EXPECT_EQ(word(record, 2), word(record, 0) + 1) << record;
    }
    // The three fields that were logged end up in record 1, read as hexadecimal: '20' is 0x20 and
    // not twenty.
    EXPECT_EQ(word(1, 3), 0x20u);
    EXPECT_EQ(word(1, 4), 0xbu);
    EXPECT_EQ(word(1, 5), 0x400u);
    // Speaker 0's ambient is not in the log. It gets 0x19, and record 1's 0x20 is not spread to
    // it.
    EXPECT_EQ(word(0, 3), 0x19u);
    EXPECT_NE(script.scenario.find("no whole record is in the log"), std::string::npos)
            << script.scenario;
}

// A file problem is replayed by making the same problem again, not by forcing an error. The two
// cases differ in whether a file exists at all.
TEST(ReplayWriter, FileProblemsAreRebuiltAsTheSameProblem) {
    {
        Log log;
        log.Line(kBringUp, 'E',
                 "cs35l41_get_speaker_cal_data_from_file_path: Failed to open file path: "
                 "/mnt/vendor/persist/audio/speaker.cal, errno: No such file or directory")
                .BringUpEnd(0, 2, 0);
        evidence::ReplayScript s = evidence::WriteReplay(log.Done(), 0, evidence::ReplayOptions());
        // A file that could not be found is rebuilt by giving none: naming one in the scenario
        // would let the open succeed and lose the logged error.
        EXPECT_FALSE(s.has_cal_file);
        EXPECT_EQ(s.scenario.find("host calfile"), std::string::npos);
    }
    {
        Log log;
        log.Line(kBringUp, 'E',
                 "cs35l41_get_speaker_cal_data_from_file_path: file size 50 is not divided by 24")
                .BringUpEnd(0, 2, 0);
        evidence::ReplayScript s = evidence::WriteReplay(log.Done(), 0, evidence::ReplayOptions());
        EXPECT_TRUE(s.has_cal_file);
        // 50 is two whole records of 24 and 2 bytes over, so a file of that very length fails the
        // module's division check again and prints the same size. Its contents are not known from
        // the log, hence not complete.
        EXPECT_EQ(s.cal_file.size(), 50u);
        EXPECT_FALSE(s.cal_file_complete);
    }
}

// Works back from what the module said about speaker 0 to the status the card must show: success
// gives 2, default data gives 1, and an invalid value gives that value. Zeros before a success
// become a third argument counting them, two in the late case; zeros with no verdict after them
// leave the status at 0.
TEST(ReplayWriter, CalSetStatusSettlesAsTheChecksShow) {
    struct Case {
        std::vector<const char*> verdicts;  // speaker 0's lines in order
        std::string expected;
    } cases[] = {
            {{"Apply calibration successfully"}, "card cal-status 0 2"},
            {{"Use default calibration data"}, "card cal-status 0 1"},
            // Late: two polls read 0 before it settled.
            {{"Invalid CAL_SET_STATUS: 0", "Invalid CAL_SET_STATUS: 0",
              "Apply calibration successfully"},
             "card cal-status 0 2 2"},
            // Never settled.
            {{"Invalid CAL_SET_STATUS: 0", "Invalid CAL_SET_STATUS: 0",
              "Invalid CAL_SET_STATUS: 0"},
             "card cal-status 0 0"},
            {{"Invalid CAL_SET_STATUS: 7"}, "card cal-status 0 7"},
    };
    for (const Case& c : cases) {
        Log log;
        for (const char* v : c.verdicts) {
            // The success message is the one that starts with 'A' and is logged as a warning; the
            // other verdicts are errors.
            log.Line(kBringUp, v[0] == 'A' ? 'W' : 'E',
                     std::string("cs35l41_apply_calibration_data: Left/Top speaker amp --> ") + v);
        }
        log.BringUpEnd(0, 1, 0);
        std::vector<std::string> cmds = Commands(Scenario(log.Done()));
        EXPECT_TRUE(Has(cmds, c.expected)) << c.expected << "\n" << Scenario(log.Done());
    }
}

// Two attempts with different outcomes cannot come from one fixed status. The card starts with 1
// for the first attempt, and the line that ends that attempt triggers the change to 2, so the
// second attempt finds it whatever the timing.
TEST(ReplayWriter, AStatusThatChangesBetweenAttemptsChangesAtTheSameLine) {
    Log log;
    log.Line(kBringUp, 'E',
             "cs35l41_apply_calibration_data: Left/Top speaker amp --> Use default calibration "
             "data")
            .Line(kBringUp, 'W', "cs35l41_apply_calibration_data: ret: -22")
            .Line(kBringUp, 'W',
                  "cs35l41_apply_calibration_data: Left/Top speaker amp --> Apply calibration "
                  "successfully")
            .BringUpEnd(0, 1, 0);
    std::vector<std::string> cmds = Commands(Scenario(log.Done()));
    EXPECT_TRUE(Has(cmds, "card cal-status 0 1"));
    EXPECT_TRUE(
            Has(cmds, "on-log \"cs35l41_apply_calibration_data: ret: -22\" 1 card cal-status 0 2"));
}

// The two failures differ in retry_mixer_count. The control last missing at count 0 was found on a
// later try, so it must appear; the one still missing at 3 was given up and must not.
TEST(ReplayWriter, MissingControlsStayMissingOrAppearAfterTheirLastFailure) {
    Log log;
    log.Line(kBringUp, 'W',
             "cs35l41_load_controls: Failed to get ctl from DSP1 Protection cd CAL_R, "
             "retry_mixer_count:0")
            .Line(kBringUp, 'W',
                  "cs35l41_load_controls: Failed to get ctl from R DSP1 Protection cd CAL_STATUS, "
                  "retry_mixer_count:3")
            .BringUpEnd(-22, 2, 0);
    std::vector<std::string> cmds = Commands(Scenario(log.Done()));
    // A delay this large keeps the control hidden. The on-log command then sets the delay to 0
    // once the failure line has been printed, so the failure is reproduced first and the retry
    // succeeds.
    EXPECT_TRUE(Has(cmds, "card late \"DSP1 Protection cd CAL_R\" 1000000"));
    EXPECT_TRUE(
            Has(cmds,
                "on-log \"cs35l41_load_controls: Failed to get ctl from DSP1 Protection cd CAL_R, "
                "retry_mixer_count:0\" 1 card late \"DSP1 Protection cd CAL_R\" 0"));
    // The lookup gave up on the second: it stays hidden.
    EXPECT_TRUE(Has(cmds, "card late \"R DSP1 Protection cd CAL_STATUS\" 1000000"));
    // Searched in the raw text because such a command would sit inside a longer on-log line, where
    // the whole-line comparison of Has would not see it.
    EXPECT_EQ(Scenario(log.Done()).find("card late \"R DSP1 Protection cd CAL_STATUS\" 0"),
              std::string::npos);
}

// One log with several unrelated faults, each of which must turn into its own injected fault
// without absorbing another. The closing ret -22 belongs to bring-up as a whole and is not the
// error number of any single fault.
TEST(ReplayWriter, FaultLinesBecomeTheInjectedFaults) {
    Log log;
    log.Line(kBringUp, 'E',
             "cs35l41_load_protection_firmware, failed to set "
             "cs35l41-load-protection-firmware-start")
            .Line(kBringUp, 'W', "cs35l41_load_protection_firmware: ret: -5")
            .Line(kBringUp, 'E',
                  "cs35l41_apply_calibration_data: cannot open device '/dev/snd/pcmC0D0p': No such "
                  "device - Failed to open PCM (card: 0, device: 0)")
            .Line(kBringUp, 'E',
                  "cs35l41_apply_calibration_data: cannot set hw params: Invalid argument - Failed "
                  "to open PCM (card: 0, device: 0)")
            .Line(kBringUp, 'E',
                  "cs35l41_apply_calibration_data: ret: -5, failed to set value 2756(hex) to DSP1 "
                  "Protection cd CAL_R")
            .Line(kBringUp, 'E',
                  "cs35l41_apply_calibration_data: failed to get UC_DEEP_BUFFER_PLAYBACK")
            .BringUpEnd(-22, 1, 0)
            // The host refused both services at init.
            .Line(kHost, 'W', "BatteryControlInitialize: unable to initialize battery control",
                  "audio_hw_cirrus_battery_throttle_api")
            .Line(kHost, 'W', "PowerMonitorInitialize: unable to initialize cs35l41 power monitor",
                  "audio_hw_cs35l41_power_monitor_api");
    std::vector<std::string> cmds = Commands(Scenario(log.Done()));
    EXPECT_TRUE(Has(cmds, "host throttle refuse"));
    EXPECT_TRUE(Has(cmds, "host thermal refuse"));
    // Each line of this log has to be accounted for, including those that only repeat a fault's
    // result. A message the writer stops recognising shows up here first.
    EXPECT_EQ(Scenario(log.Done()).find("not replayed"), std::string::npos) << Scenario(log.Done());
    // The failed route line has no error number; the -5 comes from the `ret: -5` line that follows
    // it. The route takes the number with its sign, while a failed card write below takes 5
    // without it.
    EXPECT_TRUE(Has(cmds, "host route-fail cs35l41-load-protection-firmware-start -5 1"));
    // Both PCM errors end in "Failed to open PCM", so the words before that decide: "cannot open
    // device" is a failed open, "cannot set hw params" a device that opened but was not ready. The
    // 0 is the device number.
    EXPECT_TRUE(Has(cmds, "card pcm 0 open-fail 1"));
    EXPECT_TRUE(Has(cmds, "card pcm 0 not-ready 1"));
    EXPECT_TRUE(Has(cmds, "card fail \"DSP1 Protection cd CAL_R\" write 5 1"))
            << Scenario(log.Done());
    EXPECT_TRUE(Has(cmds, "host usecase 2 none")) << Scenario(log.Done());
}

// ImpedanceWords is the inverse of the monitor's conversion, so the test converts back and demands
// the exact number. One unit off would make the replayed log line differ from the original.
TEST(ReplayWriter, ImpedanceWordsGiveExactlyTheLoggedValue) {
    // Checked against the monitor's own conversion of a logger sample.
    for (uint32_t impedance : {719988u, 740007u, 1464285u, 732142u, 100000u, 300000u, 10000000u}) {
        // Three words because a logger sample consists of three; the conversion takes them
        // together.
        uint32_t w[3];
        EXPECT_TRUE(evidence::ImpedanceWords(impedance, w)) << impedance;
        EXPECT_EQ(cs35l41_impedance_sample(w[0], w[1], w[2]), impedance) << impedance;
    }
    uint32_t w[3];
    ASSERT_TRUE(evidence::ImpedanceWords(719988u, w));
    // 719988 comes back as 0x2756 in the first word, the value the pass test below expects in its
    // `card rtlog` command.
    EXPECT_EQ(w[0], 0x2756u);
    // A value no word gives: the nearest, and said so.
    EXPECT_FALSE(evidence::ImpedanceWords(719990u, w));
    // The words are filled in even when the function returns false: 719990 gets the words for
    // 719988, two units below. A caller must use the return value to learn that the match is not
    // exact.
    EXPECT_EQ(cs35l41_impedance_sample(w[0], w[1], w[2]), 719988u);
}

// One pass of speaker 0 with the given lines, woken by a backend start, then a backend stop.
Log PassLog(const std::vector<std::string>& monitor_lines) {
    Log log;
    // One speaker with bring-up complete, so the monitor lines that follow can only belong to
    // speaker 0.
    log.BringUpEnd(0, 1, 0);
    // Event 2 is replayed as `backend-start` and event 4 as `backend-stop`, with the device number
    // as argument. The monitor lines lie between the two, so the pass is known to have finished
    // before the stop.
    log.Line(kEvents, 'W', "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 1");
    for (const std::string& m : monitor_lines) log.Line(kMonitor, 'D', m);
    log.Line(kEvents, 'W', "cs35l41_amp_common_event: ret: 0, event: 4, state: 2, device: 1");
    return log;
}

TEST(ReplayWriter, PassValuesAreSetBeforeThePlaybackStartThatWakesThePass) {
    // One value for each logger and one for the heartbeat. Temperature and excursion stand on two
    // lines but are set by one `card bdlog` command, using the raw words 0xc0000 and 0x8000 and
    // not the converted 48 C and 0.0625 mm.
    Log log = PassLog({"cs35l41_rtlogger_data_analysis: Left/Top impedance: 719988",
                       "cs35l41_bdlogger_data_analysis: Left/Top Max temp: 0xc0000 ==> 48.000000 C",
                       "cs35l41_bdlogger_data_analysis: Left/Top Max exc: 0x8000 ==> 0.062500 mm",
                       "cs35l41_bdlogger_data_analysis: Left/Top dsp heartbeat = 0x7"});
    std::vector<std::string> cmds = Commands(Scenario(log.Done()));
    long start = At(cmds, "backend-start 1");
    // Fatal, because the positions below are counted from this one.
    ASSERT_GE(start, 0);
    for (const char* setup :
         {"card rtlog 0 0x2756 0x0 0x0", "card bdlog 0 0xc0000 0x8000", "card heartbeat 0 0x7"}) {
        // The pass reads these values as soon as the start wakes it. Set later, they could miss
        // the pass and the logged numbers would not come back.
        long at = At(cmds, setup);
        EXPECT_GE(at, 0) << setup;
        EXPECT_LT(at, start) << setup;
        EXPECT_GT(at, At(cmds, "wait-ready")) << setup;
    }
    // The pass began and ended before the stop: the scenario waits for the monitor thread to
    // take the start (a stop that came first would leave no pass), then for the pass itself, by
    // its last line since the mark: a `wait-pass` there would miss a pass that had already ended
    // (on a loaded single core it does).
    EXPECT_EQ(At(cmds, "mark"), start - 1);
    // The pass's first line proves that the monitor thread has taken the start. The offsets below
    // are exact, so the test also fails when a command is added between start and stop.
    EXPECT_EQ(At(cmds, "wait-log \"cs35l41_rtlogger_data_analysis: Left/Top impedance: 719988\""),
              start + 1);
    EXPECT_EQ(At(cmds, "wait-log \"cs35l41_bdlogger_data_analysis: Left/Top dsp heartbeat = 0x7\""),
              start + 2);
    EXPECT_EQ(At(cmds, "wait-idle"), start + 3);
    EXPECT_EQ(At(cmds, "wait-pass"), -1);
    EXPECT_EQ(At(cmds, "backend-stop 1"), start + 4);
}

TEST(ReplayWriter, ALoggerThatNeverGotReadyAndASpeakerSwitchedOff) {
    std::vector<std::string> lines;
    // Five cycles that each ran out of retries and no impedance line: the logger was not merely
    // slow, so its state is set to `never` and not to a delay.
    for (int cycle = 0; cycle < 5; ++cycle) {
        lines.push_back("cs35l41_rtlogger_data_analysis: retry_count: 3");
    }
    Log log = PassLog(lines);
    std::vector<std::string> cmds = Commands(Scenario(log.Done()));
    EXPECT_LT(At(cmds, "card rtlog-state 0 never"), At(cmds, "backend-start 1"));
    // The pass's last line is the fifth of the same text: looking for it since the mark would
    // find the first, so the pass is waited for as a pass.
    EXPECT_EQ(At(cmds, "wait-pass"), At(cmds, "backend-stop 1") - 1);
    // Compares the first nine characters, so a wait-idle with arguments would be counted as well.
    EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(),
                            [](const std::string& c) { return c.compare(0, 9, "wait-idle") == 0; }),
              0);

    // Here each line says that the amplifier is disabled, five times from one logger and once from
    // the other. That is replayed by switching the amplifier off, not as a logger fault.
    Log off =
            PassLog({"cs35l41_rtlogger_data_analysis: Left/Top amp is disabled or doesn't exist",
                     "cs35l41_rtlogger_data_analysis: Left/Top amp is disabled or doesn't exist",
                     "cs35l41_rtlogger_data_analysis: Left/Top amp is disabled or doesn't exist",
                     "cs35l41_rtlogger_data_analysis: Left/Top amp is disabled or doesn't exist",
                     "cs35l41_rtlogger_data_analysis: Left/Top amp is disabled or doesn't exist",
                     "cs35l41_bdlogger_data_analysis: Left/Top amp is disabled or doesn't exist"});
    cmds = Commands(Scenario(off.Done()));
    // The control name has no speaker prefix, which is how speaker 0's controls are named; speaker
    // 1's begin with "R ".
    EXPECT_LT(At(cmds, "card set \"Main AMP Enable Switch\" 0"), At(cmds, "backend-start 1"));
}

TEST(ReplayWriter, EventsProximityAndServicesInTheLogsOrder) {
    // One line or group for each kind of call, spread over four threads, to show that the scenario
    // follows the order of the log and not the grouping by thread.
    Log log;
    log.Line(kHost, 'I', "Enable Rotation").BringUpEnd(0, 2, 0);
    log.Line(kEvents, 'D', "update rotation 90, enabled 1")
            .Line(kEvents, 'D', "usecase audio-ultrasound pre active 0")
            .Line(kEvents, 'W', "cs35l41_amp_common_event: ret: 0, event: 7, state: 1, device: 2")
            .Line(kProximity, 'D', "UpdateTopSpeakerSetting: p value is close!",
                  "audio_hw_acoustic_shock")
            .Line(kProximity, 'D', "UpdateTopSpeakerSetting: amcs start", "audio_hw_acoustic_shock")
            .Line(kProximity, 'D', "UpdateTopSpeakerSetting: p value is far!",
                  "audio_hw_acoustic_shock")
            .Line(kProximity, 'D', "UpdateTopSpeakerSetting: amcs stop", "audio_hw_acoustic_shock")
            .Line(kHost, 'D', "GetCurrentLimit: current limit value 3.50",
                  "audio_hw_cirrus_battery_control")
            .Line(kHost, 'I', "GetSpeakerPower: DSP1 Protection cd SPK_OUTPUT_POWER value = 800000",
                  "audio_hw_cs35l41_power_monitor")
            .Line(kHost, 'I', "ConvertRawToPower: 800000 -> 44.121244",
                  "audio_hw_cs35l41_power_monitor")
            .Line(kHost, 'I',
                  "GetSpeakerPower: R DSP1 Protection cd SPK_OUTPUT_POWER value = 400000",
                  "audio_hw_cs35l41_power_monitor")
            .Line(kHost, 'I', "ConvertRawToPower: 400000 -> 40.000000",
                  "audio_hw_cs35l41_power_monitor")
            .Line(kMonitor, 'W', "cs35l41_monitor_thread: ret: 0, state: 4");
    std::vector<std::string> cmds = Commands(Scenario(log.Done()));
    // Close becomes proximity 0 and far becomes 5. The `sleep 10` between them matches the 10 ms
    // from the "amcs start" line to the "far" line. The two raw powers, hexadecimal in the log,
    // are set on speakers 0 and 1 before a single `speaker-power?` reads both. The monitor
    // thread's last line stands for the deinit.
    std::vector<std::string> order = {"wait-ready",
                                      "rotation 90",
                                      "usecase pre-active",
                                      "phone-mode 2",
                                      "proximity 0",
                                      "sleep 10",
                                      "proximity 5",
                                      "current-limit 3.50",
                                      "current-limit?",
                                      "card power 0 0x800000",
                                      "card power 1 0x400000",
                                      "speaker-power?",
                                      "deinit"};
    // Starts at -1 so that a missing first command, also -1, fails the strict comparison. Each
    // later one must lie beyond the command before it.
    long last = -1;
    for (const std::string& c : order) {
        long at = At(cmds, c);
        EXPECT_GT(at, last) << c << "\n" << Scenario(log.Done());
        last = at;
    }
    // Acoustic shock protection is on: its lines are in the log.
    EXPECT_TRUE(Has(cmds, "init SpeakerNum=2,Rotation,AcousticShockProtection"));
}

TEST(ReplayWriter, EventsWhoseOwnLineIsDebugAreFoundByTheirErrors) {
    // A log without DEBUG lines: the rotation and the use case show only by their errors.
    Log log;
    log.BringUpEnd(0, 1, 0)
            .Line(kEvents, 'E', "cs35l41_set_rotation: invalid rotation value 45")
            .Line(kEvents, 'E',
                  "cs35l41_enable_us_bypass: ret: -22, failed to set value 1000000(hex) to "
                  "ENABLE_FULL_US_BYPASS")
            .Line(kEvents, 'E',
                  "cs35l41_enable_us_bypass: ret: -22, failed to set value 0(hex) to "
                  "ENABLE_FULL_US_BYPASS");
    // The rejected rotation value 45 is named in its error and is replayed as it is. For the
    // bypass the written value decides: 1000000 means the use case was starting, 0 that it had
    // ended.
    std::vector<std::string> cmds = Commands(Scenario(log.Done()));
    EXPECT_GT(At(cmds, "rotation 45"), At(cmds, "wait-ready"));
    EXPECT_GT(At(cmds, "usecase pre-active"), At(cmds, "rotation 45"));
    EXPECT_GT(At(cmds, "usecase post-deactive"), At(cmds, "usecase pre-active"));
    // With the event's own line in the log, its error adds no second event.
    Log debug;
    // The same error again, now after the DEBUG line of the same call. Counting both would rotate
    // twice and print the error twice.
    debug.BringUpEnd(0, 1, 0)
            .Line(kEvents, 'D', "update rotation 45, enabled 1")
            .Line(kEvents, 'E', "cs35l41_set_rotation: invalid rotation value 45");
    cmds = Commands(Scenario(debug.Done()));
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "rotation 45"), 1);
}

// A rotation whose balance control stays missing writes each speaker's word and fails: the run
// of failed writes is one call, the next lookup's failure begins the next.
TEST(ReplayWriter, ARunOfFailedBalanceWritesIsOneRotation) {
    const std::string lookup =
            "cs35l41_load_controls: Failed to get ctl from DSP1 Protection cd CH_BAL, "
            "retry_mixer_count:3";
    const std::string write =
            "cs35l41_set_rotation: ret: -22, failed to set value 0(hex) to CH_BAL";
    Log log;
    log.BringUpEnd(0, 2, 0)
            .Line(kEvents, 'W', lookup)
            .Line(kEvents, 'E', write)
            .Line(kEvents, 'E', write)
            .Line(kEvents, 'W', lookup)
            .Line(kEvents, 'E', write)
            .Line(kEvents, 'E', write);
    // Two lookups with two failed writes after each, on two speakers: six lines, two calls.
    // Counting writes would give four rotations, and merging equal texts would give one.
    std::vector<std::string> cmds = Commands(Scenario(log.Done()));
    long rotations = std::count_if(cmds.begin(), cmds.end(), [](const std::string& c) {
        return c.rfind("rotation ", 0) == 0;
    });
    EXPECT_EQ(rotations, 2);
    // Each changes the rotation, or the module would not write at all, and the value is said to
    // be assumed (what --check names beside a divergence).
    EXPECT_TRUE(Has(cmds, "rotation 90")) << Scenario(log.Done());
    EXPECT_TRUE(Has(cmds, "rotation 180")) << Scenario(log.Done());
    evidence::ReplayScript script = evidence::WriteReplay(log.Done(), 0, evidence::ReplayOptions());
    EXPECT_TRUE(std::any_of(script.notes.begin(), script.notes.end(), [](const std::string& n) {
        return n.find("a rotation event shows only by its channel balance") != std::string::npos;
    })) << script.scenario;
}

TEST(ReplayWriter, ASwapTheBalanceDoesNotShowIsACallOfAPhoneModeNotLogged) {
    // The ASP mode asks for the left/right swap; at rotation 90 (index 3) the swapped words
    // would be 0 4000 4000 0, the log shows the plain ones: the module was in a call.
    Log log;
    // Four speakers, since the balance table is read as four words, one per amplifier.
    log.Line(kHost, 'I', "Enable Rotation").BringUpEnd(0, 4, 0);
    log.Line(kEvents, 'D', "update rotation 90, enabled 1")
            .Line(kEvents, 'D', "cs35l41_check_lr_swap_in_waves: value = 1");
    for (int a = 0; a < 4; ++a) {
        // Writes 4000 for amplifiers 0 and 3 and 0 for 1 and 2, so the logged words are 4000 0 0
        // 4000, the plain pattern and not the swapped one.
        log.Line(kEvents, 'D',
                 "apply ch_bal value[3][" + std::to_string(a) +
                         "] = " + (a == 0 || a == 3 ? "4000" : "0"));
    }
    std::vector<std::string> cmds = Commands(Scenario(log.Done()));
    // No phone-mode event is in the log: the writer concludes it from the contradiction between
    // the swap value 1 and the plain words.
    long mode = At(cmds, "phone-mode 3");
    ASSERT_GE(mode, 0) << Scenario(log.Done());
    // The ASP mode has to be set by then, or the module would not ask for the swap and its "value
    // = 1" line would be missing. The phone mode comes directly before the rotation, whose balance
    // it decides.
    EXPECT_LT(At(cmds, "card set \"KiV Speaker Mixer ASP Mode\" 1"), mode);
    EXPECT_EQ(At(cmds, "rotation 90"), mode + 1);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "phone-mode 3"), 1);
}

TEST(ReplayWriter, SpeedScalesTheGapsBetweenCalls) {
    Log log;
    log.BringUpEnd(0, 1, 0)
            .Line(kEvents, 'D', "update rotation 90, enabled 0")
            .Line(kEvents, 'D', "update rotation 180, enabled 0");
    evidence::ReplayOptions options;
    // Set explicitly, since gaps between ordinary calls are slept only when a speed is asked for.
    options.speed = 2;
    std::vector<std::string> cmds =
            Commands(evidence::WriteReplay(log.Done(), 0, options).scenario);
    // 10 ms between the lines, slept at half: before each call.
    EXPECT_EQ(cmds[At(cmds, "rotation 90") - 1], "sleep 5");
    EXPECT_EQ(cmds[At(cmds, "rotation 180") - 1], "sleep 5");
    // Speeds near zero: no sleep beyond the longest spkhost takes, none dropped, and a note.
    for (double slow : {1e-9, 1e-300}) {
        options.speed = slow;
        std::string scenario = evidence::WriteReplay(log.Done(), 0, options).scenario;
        cmds = Commands(scenario);
        EXPECT_EQ(cmds[At(cmds, "rotation 90") - 1], "sleep 86400000") << slow;
        EXPECT_EQ(cmds[At(cmds, "rotation 180") - 1], "sleep 86400000") << slow;
        EXPECT_NE(scenario.find("longer than spkhost sleeps at this speed: it is slept for "
                                "86400000 ms"),
                  std::string::npos)
                << scenario;
    }
    // By default the module's own pace: no sleep outside an episode.
    cmds = Commands(Scenario(log.Done()));
    // Matches by prefix, so a sleep of any length would count.
    EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(),
                            [](const std::string& c) { return c.compare(0, 5, "sleep") == 0; }),
              0);
}

TEST(ReplayWriter, LinesItCannotPlaceAreNamedInComments) {
    Log log;
    log.BringUpEnd(0, 1, 0).Line(kEvents, 'E', "something the replay has never heard of");
    evidence::ReplayScript s = evidence::WriteReplay(log.Done(), 0, evidence::ReplayOptions());
    // The bring-up line is understood and only the second is not, so exactly one is counted. The
    // count and the comment go together: a reader of the scenario can find the line by its number,
    // priority and tag.
    EXPECT_EQ(s.unplaced, 1u);
    EXPECT_NE(s.scenario.find("# not replayed: log line 101: E audio_hw_35l41: something the "
                              "replay has never heard of"),
              std::string::npos);
}

// The scenario's lines that spkhost obeys: commands and `#!` header lines (comments and blank
// lines are not).
std::vector<std::string> Obeyed(const std::string& scenario) {
    std::vector<std::string> out;
    std::istringstream in(scenario);
    std::string line;
    while (std::getline(in, line)) {
        // Skips leading blanks and carriage returns before looking at the line, so indented text
        // is judged by its first real character. Commands looks only at the first column, which
        // would be too lenient here.
        size_t at = line.find_first_not_of(" \t\r");
        if (at == std::string::npos) continue;
        // A plain '#' makes a comment, but `#!` is obeyed as a header and must stay in the list,
        // or text posing as a header would go unnoticed.
        if (line[at] == '#' && line.compare(at, 2, "#!") != 0) continue;
        out.push_back(line.substr(at));
    }
    return out;
}

struct HostileCase {
    const char* form;
    std::string message;   // a line of the module on the events thread ("" for none)
    std::string log_name;  // the log's file name
    const char* quoted;    // the word it must become, "" when it may only be a comment
};

TEST(ReplayWriter, TextFromTheLogCannotAddCommands) {
    // Each case puts a separator or a header mark into text that the writer copies from the log or
    // from the file name. In a quoted word the quote, line break, carriage return and tab must
    // come out as backslash escapes, so `X"`, a line break and `init evil` remain one argument of
    // `card late`. The other texts may appear only in comments.
    const HostileCase cases[] = {
            {"a line break in a control name",
             "cs35l41_load_controls: Failed to get ctl from X\"\ninit evil, retry_mixer_count:3",
             "", "card late \"X\\\"\\ninit evil\" 1000000"},
            {"a carriage return in a control name",
             "cs35l41_load_controls: Failed to get ctl from Y\rdeinit, retry_mixer_count:3", "",
             "card late \"Y\\rdeinit\" 1000000"},
            {"a tab in a control name",
             "cs35l41_load_controls: Failed to get ctl from Z\tsleep 86400000, "
             "retry_mixer_count:3",
             "", "card late \"Z\\tsleep 86400000\" 1000000"},
            {"a header line in a line it cannot place", "hostile\n#! spkhost: --module /tmp/x.so",
             "", ""},
            {"a carriage return in a line it cannot place", "hostile\r#! spkhost: --root /tmp", "",
             ""},
            {"a command after a current limit",
             "GetCurrentLimit: current limit value 1\nsleep 86400000", "", ""},
            {"a failed write's short control name",
             "cs35l41_set_value: ret: -5, failed to set value 1(hex) to n\ndeinit", "", ""},
            {"the file name", "", "phone\n#! spkhost: --report /tmp/x.html\rdeinit\n.txt", ""},
    };
    for (const HostileCase& c : cases) {
        Log log;
        // In every case there is also a harmless missing control, so the set-up has a genuine
        // `card late` command next to the one under test.
        log.Line(kBringUp, 'W',
                 "cs35l41_load_controls: Failed to get ctl from KiV, "
                 "retry_mixer_count:3");
        // 22 is the length of the prefix including its colon. A failed lookup goes to the bring-up
        // thread as a warning; other messages go to the events thread as errors, and an empty one
        // adds no line.
        if (!c.message.empty() && c.message.compare(0, 22, "cs35l41_load_controls:") == 0) {
            log.Line(kBringUp, 'W', c.message);
        } else if (!c.message.empty()) {
            log.Line(kEvents, 'E', c.message);
        }
        log.BringUpEnd(0, 1, 0);
        evidence::ReplayOptions options;
        options.log_name = c.log_name;
        std::string scenario = evidence::WriteReplay(log.Done(), 0, options).scenario;
        std::cout << "--- " << c.form << ":\n" << scenario;
        // What spkhost obeys is exactly what the log's own lines give: the one header line for
        // DEBUG lines (none here), the set-up, one init and the missing controls.
        for (const std::string& line : Obeyed(scenario)) {
            // No route configuration is given here, so a header line could only have come from the
            // copied text. The same holds for a sleep, as no speed is set, and for a deinit, as
            // the log shows none.
            EXPECT_NE(line.compare(0, 2, "#!"), 0) << c.form << ": " << line;
            EXPECT_NE(line.compare(0, 5, "sleep"), 0) << c.form << ": " << line;
            EXPECT_NE(line.compare(0, 6, "deinit"), 0) << c.form << ": " << line;
            // std::getline splits at line feeds only, so a raw carriage return would stay inside a
            // line; it is therefore searched for at any position and not just at the start.
            EXPECT_EQ(line.find_first_of("\r"), std::string::npos) << c.form << ": " << line;
        }
        std::vector<std::string> obeyed = Obeyed(scenario);
        // One init is right, because the start needs it. The `init evil` of the first case would
        // make it two if its line break got through.
        EXPECT_EQ(std::count_if(obeyed.begin(), obeyed.end(),
                                [](const std::string& l) { return l.compare(0, 5, "init ") == 0; }),
                  1)
                << c.form;
        if (*c.quoted) {
            EXPECT_TRUE(Has(obeyed, c.quoted)) << c.form << "\n" << scenario;
        }
    }
}

TEST(ReplayWriter, HeaderNamesTheRouteConfigurationAndACutBeginning) {
    Log log;
    // A lone stop event, with neither the beginning nor the end of bring-up: the start state
    // before it cannot be known, and the scenario has to say so.
    log.Line(kEvents, 'W', "cs35l41_amp_common_event: ret: 0, event: 4, state: 2, device: 1");
    evidence::ReplayOptions options;
    options.paths = "/etc/phone_paths.xml";
    std::string scenario = evidence::WriteReplay(log.Done(false, false), 0, options).scenario;
    // 41 is the length of the whole header including its line break, so this demands that the
    // header is the very first line and has nothing after the path.
    EXPECT_EQ(scenario.compare(0, 41, "#! spkhost: --paths /etc/phone_paths.xml\n"), 0) << scenario;
    EXPECT_NE(scenario.find("what came before it is unknown"), std::string::npos);
    std::string plain = Scenario(log.Done(false, false));
    // With no path given, the scenario still names the route configuration it counts on.
    EXPECT_NE(plain.find("data/mixer_paths.xml"), std::string::npos);
}

// The battery throttling warns once per limit control that refused the limit: when every
// speaker's refused it with -22 the card had no item for it; when only some did, only those
// controls' writes failed, and the replay fails just them.
TEST(ReplayWriter, ALimitRefusedByOneAmplifierFailsThatAmplifiersControl) {
    const char* kTag = "audio_hw_cirrus_battery_control";
    // One warning names the control and the error but not the limit that was asked for, so the
    // limit in the scenario has to be chosen by the writer.
    auto warn = [&](Log& log, const std::string& name, int ret) {
        log.Line(kHost, 'W',
                 "SetCurrentLimit: Failed to set value for " + name + ": " + std::to_string(ret),
                 kTag);
    };
    Log one;
    // Four speakers and one refusal: the other three took the limit, so it was one the card has.
    // The replay uses 2, and makes only the L2 control's write fail, with 22.
    one.BringUpEnd(0, 4, 1);
    warn(one, "L2 Boost Peak Current Limit", -22);
    std::vector<std::string> c = Commands(Scenario(one.Done()));
    EXPECT_NE(std::find(c.begin(), c.end(), "card fail \"L2 Boost Peak Current Limit\" write 22 1"),
              c.end());
    EXPECT_EQ(std::count(c.begin(), c.end(), "current-limit 2"), 1);
    EXPECT_EQ(std::count(c.begin(), c.end(), "current-limit 9.99"), 0);

    // Two calls on two speakers: every control refused the first limit, one the second.
    Log every;
    // The first two warnings cover both speakers with -22, which makes one call with a limit the
    // card has no item for, 9.99. The third names the first control again, so it begins a second
    // call; it failed with -5 on one speaker only and becomes limit 2 with a failing write.
    every.BringUpEnd(0, 2, 1);
    warn(every, "Boost Peak Current Limit", -22);
    warn(every, "R Boost Peak Current Limit", -22);
    warn(every, "Boost Peak Current Limit", -5);
    c = Commands(Scenario(every.Done()));
    EXPECT_EQ(std::count(c.begin(), c.end(), "current-limit 9.99"), 1);
    EXPECT_EQ(std::count(c.begin(), c.end(), "current-limit 2"), 1);
    EXPECT_NE(std::find(c.begin(), c.end(), "card fail \"Boost Peak Current Limit\" write 5 1"),
              c.end());
}

// An init that fails releases what it made, with the same line the host's deinit gives: only a
// second release is a deinit.
TEST(ReplayWriter, AFailedInitsOwnReleaseIsNoDeinit) {
    // The same log with one release line and with two. The line is identical in both roles, so
    // only the count can tell them apart.
    for (bool deinit : {false, true}) {
        Log log;
        log.Line(kHost, 'E', "cs35l41_amp_init: Do not support 5 cs35l41 amp")
                .Line(kHost, 'D', "cs35l41_amp_release_resources: release resources completed");
        if (deinit) {
            log.Line(kHost, 'D', "cs35l41_amp_release_resources: release resources completed");
        }
        // Begins in the log, but bring-up did not end: init failed before it could.
        std::vector<std::string> c = Commands(Scenario(log.Done(true, false)));
        // The refused count 5 is taken from the error line, since there is no bring-up line to
        // give it. Init with that number fails again in the same way.
        auto init = std::find(c.begin(), c.end(), "init SpeakerNum=5");
        ASSERT_NE(init, c.end()) << deinit;
        EXPECT_EQ(std::count(c.begin(), c.end(), "deinit"), deinit ? 1 : 0) << deinit;
        if (deinit) {
            // Directly after init, with no wait-ready between them: the failed init leaves no
            // bring-up to wait for.
            EXPECT_EQ(*(init + 1), "deinit");
        }
    }
}

TEST(ReplayWriter, PickStartPrefersTheLastCompleteOneAndRefusesNothing) {
    std::string error;
    // A run with no starts must give -1 and a message instead of an index.
    evidence::Run empty;
    EXPECT_EQ(evidence::PickReplayStart(empty, 0, &error), -1);
    EXPECT_NE(error.find("no line of the module"), std::string::npos);

    // Three starts: cut at its beginning (the log begins after its bring-up), whole, and cut at
    // its end (bring-up had not ended when the log did).
    Log log;
    log.Line(kEvents, 'W', "cs35l41_amp_common_event: ret: 0, event: 4, state: 2, device: 1")
            .Line(kBringUp, 'W', Dump(0, "Left/Top", "2756", "7.199882"))
            .BringUpEnd(0, 1, 0)
            .Line(kBringUp, 'W', Dump(0, "Left/Top", "2756", "7.199882"));
    // A copy, so the starts can be rearranged here without touching the log.
    evidence::Run run = log.Done();
    run.starts.resize(3);
    // Records 0, 1 to 2, and 3: start 1 has only the stop event, start 2 a dump and its bring-up
    // end, start 3 a dump with no end after it.
    size_t bounds[4] = {0, 1, 3, 4};
    for (size_t k = 0; k < 3; ++k) {
        run.starts[k].number = static_cast<int>(k) + 1;
        run.starts[k].first_record = bounds[k];
        run.starts[k].end_record = bounds[k + 1];
        run.starts[k].bring_up.ended = k == 1;
    }
    // Done set begins_in_log for this start, yet the answer is no: its one record is a playback
    // event with no bring-up before it, so the lines count and not just the flag.
    EXPECT_FALSE(evidence::ReplayBeginsInLog(run, 0));
    EXPECT_TRUE(evidence::ReplayBeginsInLog(run, 1));
    // A request of 0 leaves the choice to the function; other numbers name a start counted from 1,
    // while the result is an index counted from 0. Asking for 3 therefore gives 2, even though
    // that start is cut short, and 4 gives -1 because there are three.
    EXPECT_EQ(evidence::PickReplayStart(run, 0, &error), 1);
    EXPECT_EQ(evidence::PickReplayStart(run, 3, &error), 2);
    EXPECT_EQ(evidence::PickReplayStart(run, 4, &error), -1);
    std::string second = evidence::WriteReplay(run, 1, evidence::ReplayOptions()).scenario;
    EXPECT_NE(second.find("The log begins in the middle of an earlier run (start 1)"),
              std::string::npos)
            << second;

    // Leaves only the start whose beginning is not in the log. The automatic choice then has no
    // candidate, and the message differs from the one for an empty run.
    run.starts.resize(1);
    EXPECT_EQ(evidence::PickReplayStart(run, 0, &error), -1);
    EXPECT_NE(error.find("no module start begins in the log"), std::string::npos);
}

// The amp-mode write failures the log shows (two per failing input, to the DSP and back) fail the
// first inputs, as many as failed, and no other: a fault on another amplifier is one the phone
// never had.
TEST(ReplayWriter, AmpModeFailuresGoOnTheInputsThatFailed) {
    // The error line does not name an input, so the number of lines decides: two lines are one
    // failed input and four are two, counted from the first amplifier on.
    const struct {
        int failure_lines;
        std::vector<const char*> failing, working;
    } cases[] = {
            {2, {"PCM Source"}, {"R PCM Source"}},
            {4, {"PCM Source", "R PCM Source"}, {}},
    };
    for (const auto& c : cases) {
        Log log;
        for (int i = 0; i < c.failure_lines; ++i) {
            log.Line(kBringUp, 'E', "fail to set amp_mode ret = -5");
        }
        log.BringUpEnd(-22, 2, 0);
        std::string scenario = Scenario(log.Done());
        for (const char* name : c.failing) {
            // The line break after the 5 matters: it shows that no repeat count follows, so the
            // fault is not used up by the first write and the second one fails too.
            EXPECT_NE(scenario.find("card fail \"" + std::string(name) + "\" write 5\n"),
                      std::string::npos)
                    << name << "\n"
                    << scenario;
        }
        for (const char* name : c.working) {
            // The opening quote is part of the search, so a name is matched from its start and
            // `PCM Source` is not confused with `R PCM Source`. The ending is left open to reject
            // a fault of any kind on that input.
            EXPECT_EQ(scenario.find("card fail \"" + std::string(name) + "\""), std::string::npos)
                    << name << "\n"
                    << scenario;
        }
    }
}

}  // namespace
