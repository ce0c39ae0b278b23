// Replays of failures whose line names what the replay must set up: the device, the control, the
// speaker count, the amplifier. Each case runs a scenario as "the phone", with and without DEBUG
// lines, and `replay --check` must reproduce every module line of it and every fact of state its
// log shows.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "evidence/phone_log.h"
#include "support/test_util.h"

namespace {

struct Case {
    const char* name;
    const char* scenario;      // what the phone ran
    const char* shows;         // a line of the phone's log that the case is about
    bool shows_debug = false;  // that line is DEBUG: a log without DEBUG lines lacks it
    // The module starts the replay holds, every one of the log's (0: not checked): a start the
    // log does not have would be an init and a deinit the phone never made.
    int starts = 0;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
        {"CalibrationPcmOnAnotherDevice",
         "card amps 2\ncard firmware off\nhost calfile data/speaker_2amp.cal\n"
         "host usecase 2 7\ncard pcm 7 open-fail 1\n"
         "init \"SpeakerNum=2\"\nwait-ready\ndeinit\n",
         "Failed to open PCM (card: 0, device: 7)"},
        {"CalibrationPcmNotReadyOnAnotherDevice",
         "card amps 2\ncard firmware off\nhost calfile data/speaker_2amp.cal\n"
         "host usecase 2 5\ncard pcm 5 not-ready 2\n"
         "init \"SpeakerNum=2\"\nwait-ready\ndeinit\n",
         "Failed to open PCM (card: 0, device: 5)"},
        // The next start of the process plays on the host's own device again.
        {"CalibrationPcmDeviceForOneStartOnly",
         "card amps 2\ncard firmware off\nhost calfile data/speaker_2amp.cal\n"
         "host usecase 2 7\ncard pcm 7 open-fail 1\n"
         "init \"SpeakerNum=2\"\nwait-ready\ndeinit\n"
         "host usecase 2 0\ncard pcm 7 off\ncard pcm 0 open-fail 1\ncard firmware off\n"
         "init \"SpeakerNum=2\"\nwait-ready\ndeinit\n",
         "Failed to open PCM (card: 0, device: 0)"},
        // A later amplifier's DSP Booted missing: bring-up cannot tell whether the firmware runs
        // and loads it anyway; what the lookups after the load find tells the firmware's state.
        {"LaterAmpsDspBootedMissingFirmwareRunning",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "card remove \"R DSP Booted\"\n"
         "init \"SpeakerNum=2\"\nwait-ready\ndeinit\n",
         "Failed to get ctl from R DSP Booted, retry_mixer_count:3"},
        {"LaterAmpsDspBootedMissingFirmwareOff",
         "card amps 2\ncard firmware off\nhost calfile data/speaker_2amp.cal\n"
         "card remove \"R DSP Booted\"\n"
         "init \"SpeakerNum=2\"\nwait-ready\ndeinit\n",
         "Failed to get ctl from R DSP Booted, retry_mixer_count:3"},
        {"FourthAmpsDspBootedMissing",
         "card amps 4\ncard firmware booted\nhost calfile data/speaker_4amp.cal\n"
         "card remove \"R2 DSP Booted\"\n"
         "init \"SpeakerNum=4\"\nwait-ready\nhibernate 1\ndeinit\n",
         "Failed to get ctl from R2 DSP Booted, retry_mixer_count:3"},
        // A count that does not parse keeps the one before it.
        {"SpeakerCountThenOneThatDoesNotParse",
         "card amps 4\ncard firmware booted\nhost calfile data/speaker_4amp.cal\n"
         "init \"SpeakerNum=3,Rotation,SpeakerNum=x\"\nwait-ready\ndeinit\n",
         "speaker_number: 3,"},
        // The volume the mute saved is the card's own, which only the restore's DEBUG line shows.
        {"TopSpeakersVolumeOfTheCard",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "card set \"Digital PCM Volume\" 500\n"
         "init \"SpeakerNum=2,AcousticShockProtection\"\nwait-ready\nphone-mode 2\n"
         "backend-start 5\nproximity 0\nproximity 1\nphone-mode 0\nbackend-stop 5\ndeinit\n",
         "Enabled with digital gain 500", true},
        // The second input refuses its switch from bypass: it never confirms its calibration,
        // and the replay fails that input, not the first.
        {"AmpModeFailureOnTheSecondInput",
         "card amps 2\ncard firmware off\nhost calfile data/speaker_2amp.cal\n"
         "card set \"PCM Source\" 0\ncard set \"R PCM Source\" 0\n"
         "card fail \"R PCM Source\" write 5\n"
         "init \"SpeakerNum=2\"\nwait-ready\ndeinit\n",
         "Right/Bottom speaker amp --> Invalid CAL_SET_STATUS: 0"},
        // A limit refused by the second amplifier: the first took it, as the read shows.
        {"LimitOfACallThatFailedOnOneAmplifier",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "init \"SpeakerNum=2\"\nwait-ready\n"
         "card fail \"R Boost Peak Current Limit\" write 5 1\ncurrent-limit 2.5\n"
         "current-limit?\ndeinit\n",
         "GetCurrentLimit: current limit value 2.50", true},
        // The power service keeps the mixer it opened first: a control it lacked is lacking for
        // each of its calls, and for every start of the process the card stays without it.
        {"SpeakerPowerControlMissingInEveryCallAndStart",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "card remove \"R DSP1 Protection cd SPK_OUTPUT_POWER\"\n"
         "init \"SpeakerNum=2\"\nwait-ready\nspeaker-power?\nspeaker-power?\ndeinit\n"
         "init \"SpeakerNum=2\"\nwait-ready\nspeaker-power?\ndeinit\n",
         "GetSpeakerPower: error mixer_control is null"},
        {"SpeakerPowerOfEverySpeakerMissingTwice",
         "#! spkhost: --amps 3 --type cs35l43\ncard firmware off\n"
         "init \"SpeakerNum=3\"\nwait-ready\nspeaker-power?\nspeaker-power?\ndeinit\n",
         "GetSpeakerPower: error mixer_control is null"},
        // A failed lookup with retries left closes the mixer, and the rotation's swap check then
        // says the route is NULL although the host has one. Without DEBUG lines the use case
        // event shows by its failed load alone.
        {"SwapCheckAfterALookupClosedTheMixer",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "card remove \"DSP1 Protection 400a4 ENABLE_FULL_US_BYPASS\"\n"
         "init \"SpeakerNum=2,Rotation\"\nwait-ready\nusecase pre-active\nrotation 90\n"
         "rotation 180\ndeinit\n",
         "cs35l41_check_lr_swap_in_waves: kiv audio route is NULL"},
        // A stopped heartbeat's dump names the speaker by a position that may hold a blank, and
        // without DEBUG lines each pass shows by its dump alone.
        {"StoppedHeartbeatOfALaterSpeakerInEveryPass",
         "#! spkhost: --amps 3 --cal data/speaker_4amp.cal\ncard firmware booted\n"
         "card heartbeat 2 0\ninit \"SpeakerNum=3\"\nwait-ready\nbackend-start 1\nwait-pass\n"
         "backend-stop 1\nbackend-start 1\nwait-pass\nbackend-stop 1\nbackend-start 1\n"
         "wait-pass\nbackend-stop 1\nspeaker-power?\ndeinit\n",
         "cs35l41_dump_debug_info: Left Bottom CSPL_STATE = 0"},
        // Rotations whose channel-balance control is missing: without DEBUG lines each shows by
        // its failed lookup or, once the lookups are spent, by its failed writes, whose words
        // tell four speakers' rotation and not two's.
        {"RotationsOfFourSpeakersWithoutTheirBalanceControl",
         "#! spkhost: --amps 4 --cal data/speaker_4amp.cal\ncard firmware booted\n"
         "card remove \"DSP1 Protection cd CH_BAL\"\ncard remove \"R DSP1 Protection cd CH_BAL\"\n"
         "card remove \"L2 DSP1 Protection cd CH_BAL\"\n"
         "card remove \"R2 DSP1 Protection cd CH_BAL\"\n"
         "init \"SpeakerNum=4,Rotation\"\nwait-ready\nrotation 90\nrotation 180\nrotation 270\n"
         "rotation 0\nrotation 0\nrotation 90\ndeinit\n",
         "cs35l41_set_rotation: ret: -22, failed to set value 4000(hex) to CH_BAL"},
        {"RotationsOfTwoSpeakersWithoutTheirBalanceControl",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "card remove \"DSP1 Protection cd CH_BAL\"\ncard remove \"R DSP1 Protection cd CH_BAL\"\n"
         "init \"SpeakerNum=2,Rotation\"\nwait-ready\nrotation 90\nrotation 180\nrotation 270\n"
         "rotation 270\nrotation 0\ndeinit\n",
         "cs35l41_set_rotation: ret: -22, failed to set value 0(hex) to CH_BAL"},
        // The ultrasound's end restores the rotation in its own call; a rotation right after it
        // is a call of its own, though no line of its own is left without DEBUG lines.
        {"ARotationAfterTheUltrasoundRestoredOne",
         "#! spkhost: --amps 3 --type cs35l43\ncard firmware booted\n"
         "init \"SpeakerNum=3,Rotation\"\nwait-ready\nrotation 180\nusecase pre-active\n"
         "usecase post-deactive\nrotation 270\nspeaker-power?\ndeinit\n",
         "cs35l41_set_rotation: ret: -22, failed to set value 0(hex) to CH_BAL"},
        // A failed lookup with retries left closes the mixer and frees the controls, and the
        // monitor then looks up the shared ones again (DSP Booted among them) before its own:
        // without DEBUG lines its failed logger lookups are all the log shows of it.
        {"MonitorThatOnlyFailsItsLookupsAfterTheMixerClosed",
         "#! spkhost: --amps 2 --type cs35l43\ncard firmware booted\n"
         "init \"SpeakerNum=2,Rotation\"\nwait-ready\nbackend-start 1\nwait-pass\n"
         "backend-stop 1\ndeinit\n",
         "Failed to get ctl from DSP1 Protection cd RTLOG_VARIABLE, retry_mixer_count:1"},
        // Bring-up's failed balance lookup closed the mixer; a hibernate that logs nothing opens
        // it again, and the rotation's swap check then finds it open: no "route is NULL" line.
        {"RotationAfterASilentCallOpenedTheClosedMixer",
         "#! spkhost: --amps 2 --type cs35l43\ncard firmware booted\n"
         "init \"SpeakerNum=2,Rotation\"\nwait-ready\nhibernate 1\nrotation 90\ndeinit\n",
         "Failed to get ctl from DSP1 Protection cd CH_BAL, retry_mixer_count:1"},
        // The power monitor's lines between use a mixer of its own: the module's stays closed.
        {"RotationAfterASilentCallWithTheServicesLinesBetween",
         "#! spkhost: --amps 2 --type cs35l43\ncard firmware booted\n"
         "init \"SpeakerNum=2,Rotation\"\nwait-ready\nspeaker-power?\nhibernate 1\n"
         "rotation 90\ndeinit\n",
         "GetSpeakerPower: error mixer_control is null"},
        // The monitor's failed lookup closed the mixer; the playback stop's line between is a
        // call the replay makes too, and the hibernate after it logs nothing.
        {"RotationAfterASilentCallWithAPlaybackStopBetween",
         "#! spkhost: --amps 1 --type cs35l43\ncard firmware booted\n"
         "init \"SpeakerNum=1,Rotation\"\nwait-ready\nbackend-start 1\nwait-pass\n"
         "backend-stop 1\nhibernate 1\nrotation 90\ndeinit\n",
         "Failed to get ctl from DSP1 Protection cd CH_BAL, retry_mixer_count:2"},
        // A rotation known by its failed load (retries left): the ultrasound's start after it
        // closed the mixer with its own failed lookup, and logged no swap check: it turned
        // nothing, so the rotation was 270.
        {"RotationTo270ByItsFailedLoadBeforeAnUltrasoundStart",
         "#! spkhost: --amps 2 --type cs35l43\ncard firmware booted\n"
         "init \"SpeakerNum=2,Rotation\"\nwait-ready\nrotation 270\nusecase pre-active\n"
         "usecase post-deactive\ndeinit\n",
         "Failed to get ENABLE_FULL_US_BYPASS mixer contorls"},
        // Likewise after the monitor's failed lookup spent the retries: the balance control
        // stays missing, so a turn at the start would have logged its failed lookup.
        {"RotationTo270ByItsFailedLoadBeforeTheRetriesWereSpent",
         "#! spkhost: --amps 2 --type cs35l43\ncard firmware booted\n"
         "init \"SpeakerNum=2,Rotation\"\nwait-ready\nrotation 270\nbackend-start 1\n"
         "wait-pass\nbackend-stop 1\nusecase pre-active\nusecase post-deactive\nrotation 180\n"
         "deinit\n",
         "Failed to get ctl from DSP1 Protection cd RTLOG_VARIABLE, retry_mixer_count:2"},
        // The ultrasound's end restores the rotation the module keeps: four speakers' failed
        // words tell it, and so the rotation known only by its failed load before.
        {"RotationThatTheUltrasoundEndRestoresOnFourSpeakers",
         "#! spkhost: --amps 4 --type cs35l43\ncard firmware booted\n"
         "init \"SpeakerNum=4,Rotation\"\nwait-ready\nrotation 180\nhibernate 1\nrotation 0\n"
         "usecase pre-active\nusecase post-deactive\ndeinit\n",
         "cs35l41_set_rotation: ret: -22, failed to set value 4000(hex) to CH_BAL"},
        // With DEBUG lines, the monitor thread's lookup of DSP Booted after the freed controls
        // does not make it a bring-up thread: its passes are compared as the monitor's.
        {"MonitorPassesAfterTheMixerClosedInEveryPass",
         "#! spkhost: --amps 2 --type cs35l43\ncard firmware booted\ninit \"SpeakerNum=2\"\n"
         "wait-ready\nusecase pre-active\nusecase post-deactive\nbackend-start 1\nwait-pass\n"
         "backend-stop 1\nbackend-start 1\nwait-pass\nbackend-stop 1\nbackend-start 1\n"
         "wait-pass\nbackend-stop 1\ndeinit\n",
         "control name = [DSP Booted]", true},
        // The ultrasound's start turns the amplifiers to 270 unless the module keeps 270: one
        // whose bypass lines are followed by no balance line came after a rotation to 270, and
        // the balance lines after the next use case events are then a rotation's own.
        {"RotationTo270BeforeAnUltrasoundStartThatTurnsNothing",
         "#! spkhost: --amps 1 --type cs35l43 --cal data/speaker_4amp.cal\n"
         "card firmware booted\ninit \"SpeakerNum=1,Rotation\"\nwait-ready\nrotation 270\n"
         "usecase pre-active\nusecase post-deactive\nrotation 180\nusecase pre-active\n"
         "usecase post-deactive\nrotation 270\nusecase pre-active\nusecase post-deactive\n"
         "deinit\n",
         "cs35l41_enable_us_bypass: ret: -22, failed to set value 1000000(hex) to "
         "ENABLE_FULL_US_BYPASS"},
        // The service that never separated the speakers in a call on the speaker backend (here
        // without the host's shared mixer, which no line says): the replay's host keeps the
        // separation off. One whose first start ended inside a call separated them: the next
        // start's host follows its own rule again.
        {"CallWithoutTheSpeakersSeparated",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "host mixer none\ninit \"SpeakerNum=2,AcousticShockProtection\"\nwait-ready\n"
         "phone-mode 2\nbackend-start 5\nbackend-stop 5\nphone-mode 0\ndeinit\n",
         "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 5"},
        {"StartAfterOneThatEndedInACallWithTheSpeakersSeparated",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "init \"SpeakerNum=2,AcousticShockProtection\"\nwait-ready\nphone-mode 2\n"
         "backend-start 5\ndeinit\n"
         "init \"SpeakerNum=2,AcousticShockProtection\"\nwait-ready\nphone-mode 0\n"
         "backend-start 1\nbackend-stop 1\ndeinit\n",
         "UpdateState: Enable Dual Speakers Control", true, 2},
        // A second deinit, and host calls around a release: the module ignores a deinit without
        // a running module and releases under its init lock, and a call that reaches it while
        // deinit releases it is logged after the tear-down began.
        {"DeinitTwice",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "init \"SpeakerNum=2\"\nwait-ready\nbackend-start 1\nwait-pass\nbackend-stop 1\n"
         "deinit\ndeinit\n",
         "cs35l41_monitor_thread: ret: 0, state: 4", false, 1},
        {"DeinitTwiceThenASecondStart",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "init \"SpeakerNum=2\"\nwait-ready\ndeinit\ndeinit\n"
         "init \"SpeakerNum=2\"\nwait-ready\nbackend-start 1\nwait-pass\nbackend-stop 1\ndeinit\n",
         "cs35l41_monitor_thread: ret: 0, state: 4", false, 2},
        {"DeinitWithoutInit",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "deinit\ninit \"SpeakerNum=2\"\nwait-ready\ndeinit\n",
         "cs35l41_monitor_thread: ret: 0, state: 4", false, 1},
        {"DeinitBesideADeinitThenASecondStart",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "init \"SpeakerNum=2\"\nwait-ready\ndeinit &\ndeinit\njoin\n"
         "init \"SpeakerNum=2\"\nwait-ready\ndeinit\n",
         "cs35l41_monitor_thread: ret: 0, state: 4", false, 2},
        {"EventsAndServiceCallsJustBeforeAndAfterARelease",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "init \"SpeakerNum=2,Rotation,AcousticShockProtection\"\nwait-ready\nrotation 90\n"
         "usecase pre-active\nspeaker-power?\ncurrent-limit 4.5\nphone-mode 2\nproximity 0\n"
         "deinit\nrotation 180\nbackend-start 1\nspeaker-power?\ncurrent-limit?\nproximity 5\n"
         "phone-mode 0\n",
         "~AcousticShock", true, 1},
        {"EventsWhileDeinitReleases",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "init \"SpeakerNum=2,Rotation\"\nwait-ready\nrotation 90\ndeinit &\nrotation 180\n"
         "usecase pre-active\njoin\n",
         "update rotation 180, enabled 1", true, 1},
        {"ServiceCallsWhileDeinitReleasesThenASecondStart",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "init \"SpeakerNum=2,Rotation\"\nwait-ready\nspeaker-power?\ndeinit &\nspeaker-power?\n"
         "current-limit 3\njoin\ninit \"SpeakerNum=2\"\nwait-ready\nspeaker-power?\ndeinit\n",
         "GetSpeakerPower: DSP1 Protection cd SPK_OUTPUT_POWER value = 800000", false, 2},
        {"ReleaseDuringAPassThenASecondStart",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "init \"SpeakerNum=2\"\nwait-ready\nbackend-start 1\n"
         "wait-log \"cs35l41_rtlogger_data_analysis: Left/Top impedance: 719988\"\ndeinit\n"
         "init \"SpeakerNum=2\"\nwait-ready\nbackend-start 1\nwait-pass\nbackend-stop 1\ndeinit\n",
         "cs35l41_rtlogger_data_analysis: Left/Top impedance: 719988", true, 2},
        {"PlaybackStopWhileDeinitReleasesDuringAPass",
         "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
         "init \"SpeakerNum=2\"\nwait-ready\nbackend-start 1\n"
         "wait-log \"cs35l41_rtlogger_data_analysis: Left/Top impedance: 719988\"\ndeinit &\n"
         "backend-stop 1\njoin\n"
         "init \"SpeakerNum=2\"\nwait-ready\nbackend-start 1\nwait-pass\nbackend-stop 1\ndeinit\n",
         "cs35l41_amp_common_event: ret: 0, event: 4, state: 4, device: 1", false, 2},
};

class ReplayLogNames : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(ReplayLogNames, ReproducesEveryLine) {
    const Case& c = std::get<0>(GetParam());
    bool debug = std::get<1>(GetParam());
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile("phone.scn", c.scenario));
    spk::CommandResult run =
            spk::RunCommand("cd " SPK_SOURCE_DIR " && " SPKHOST_PATH +
                            std::string(debug ? " -v " : " ") + dir.path() + "/phone.scn");
    evidence::PhoneLogOptions options;
    options.pid = 4321;
    std::string log = evidence::ConsoleToPhoneLog(run.output, options);
    if (debug || !c.shows_debug) {
        ASSERT_NE(log.find(c.shows), std::string::npos) << run.output;
    }
    ASSERT_TRUE(dir.WriteFile("phone.txt", log));
    spk::CommandResult check =
            spk::RunCommand(std::string(SPKHOST_PATH) + " replay " + dir.path() + "/phone.txt -o " +
                            dir.path() + "/replay.scn --check");
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_NE(check.output.find("(100.0%)"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("the replay logged "), std::string::npos) << check.output;
    if (c.starts > 0) {
        std::string held = c.starts == 1
                                   ? "replay of start 1 of "
                                   : "replay of starts 1 to " + std::to_string(c.starts) + " of ";
        EXPECT_NE(check.output.find(held), std::string::npos) << check.output;
    }
    EXPECT_NE(check.output.find("each fired on what the log names"), std::string::npos)
            << check.output;
}

// The bypass switch writes the first two amplifiers, and each failed write logs its line: without
// DEBUG lines the two lines of one use case event are that one call, not two.
TEST(ReplayLogNames, OneUltrasoundCallForTheFailedWritesOfItsTwoAmplifiers) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile(
            "phone.scn",
            "card amps 2\ncard firmware booted\nhost calfile data/speaker_2amp.cal\n"
            "card fail \"DSP1 Protection 400a4 ENABLE_FULL_US_BYPASS\" write 5\n"
            "card fail \"R DSP1 Protection 400a4 ABLE_FULL_US_BYPASS\" write 5\n"
            "init \"SpeakerNum=2\"\nwait-ready\nusecase pre-active\nusecase post-deactive\n"
            "usecase pre-active\ndeinit\n"));
    spk::CommandResult run = spk::RunCommand("cd " SPK_SOURCE_DIR " && " SPKHOST_PATH " " +
                                             dir.path() + "/phone.scn");
    evidence::PhoneLogOptions options;
    options.pid = 4321;
    std::string log = evidence::ConsoleToPhoneLog(run.output, options);
    const std::string end_fails = "cs35l41_enable_us_bypass: ret: -5, failed to set value 0(hex)";
    size_t first = log.find(end_fails);
    ASSERT_NE(first, std::string::npos) << run.output;
    ASSERT_NE(log.find(end_fails, first + 1), std::string::npos) << run.output;
    ASSERT_TRUE(dir.WriteFile("phone.txt", log));
    spk::CommandResult check =
            spk::RunCommand(std::string(SPKHOST_PATH) + " replay " + dir.path() + "/phone.txt -o " +
                            dir.path() + "/replay.scn --check");
    EXPECT_EQ(check.exit_code, 0) << check.output;
    std::ifstream in(dir.path() + "/replay.scn");
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 8, "usecase ") == 0) calls.push_back(line);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"usecase pre-active", "usecase post-deactive",
                                               "usecase pre-active"}));
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Case, bool>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) ? "" : "WithoutDebugLines");
}

INSTANTIATE_TEST_SUITE_P(Classes, ReplayLogNames,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         CaseName);

}  // namespace
