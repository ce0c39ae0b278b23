// The calibration check on its own: the playback's PCM and paths, the CAL_SET_STATUS poll with
// its passes and pauses, and the result for each outcome.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <android/log.h>
#include <tinyalsa/asoundlib.h>

#include "calibration/calibration.h"
#include "calibration/running_firmware_test.h"
#include "controls/controls.h"
#include "core/amp_handle.h"

namespace {

// Prefix of the log lines the tests look for; the function under test starts its messages with its
// own name.
const char kFn[] = "cs35l41_apply_calibration_data";

// The lengths of the pauses the check asked for, in order. It is global because the hook is a
// plain function, so tests that run several checks clear it in between.
std::vector<useconds_t> g_pauses;

// Stands in for the real sleep: it notes the length and returns at once, so the polls take no real
// waiting time.
int RecordPause(useconds_t usec) {
    g_pauses.push_back(usec);
    return 0;
}

// Runs the check against the simulated card and host. Tests take a Mark first, run the check, then
// look only at trace events after that mark, so what Start itself traced does not count.
class CalCheckTest : public spk::RunningFirmwareTest {
  protected:
    // The calibration written, as an attempt leaves it just before the check.
    void Start(int amps, sim::AmpType type = sim::AmpType::CS35L41) {
        StartRunning(amps, type);
        for (int i = 0; i < amps; i++) {
            // Gives each amplifier a different record: 0x2756 for the first, 0x2856 for the
            // second.
            uint32_t r = 0x2756u + 0x100u * static_cast<uint32_t>(i);
            cal_data[i] = {r, 1, r + 1, 0x19, 0xa, 0x331};
        }
        // A failed ASSERT leaves only Start, not the test that called it, and needs a function
        // returning void.
        ASSERT_EQ(0, cs35l41_load_controls(kCard, static_cast<uint32_t>(amps), 0, 9));
        cs35l41_set_calibration_data_from_file();
        g_pauses.clear();
        cs35l41_cal_usleep = RecordPause;
    }

    // Reads of any amplifier's CAL_SET_STATUS since the trace index.
    int StatusReads(size_t since) const {
        int n = 0;
        for (const sim::trace::Event& e : EventsSince("ctl.get", since)) {
            const std::string name = e.Str("name");
            // Amplifiers carry different prefixes before the same 14-character ending, so the end
            // of the name is compared. The length test comes first because size() - 14 would wrap
            // round for a shorter name.
            if (name.size() >= 14 && name.compare(name.size() - 14, 14, "CAL_SET_STATUS") == 0) n++;
        }
        return n;
    }

    // "apply PATH" / "reset PATH" for each route event since the index, in order.
    std::vector<std::string> RouteChanges(size_t since) const {
        // Apply and reset share one list, so a comparison also checks their order relative to each
        // other.
        std::vector<std::string> out;
        for (const sim::trace::Event& e : sim::trace::Snapshot(since)) {
            if (e.ev == "route.apply") out.push_back("apply " + e.Str("path"));
            if (e.ev == "route.reset") out.push_back("reset " + e.Str("path"));
        }
        return out;
    }
};

TEST_F(CalCheckTest, AcceptedRecordsEndThePollAfterOnePassWithoutAPause) {
    Start(2);
    size_t mark = Mark();
    EXPECT_EQ(0, cs35l41_apply_calibration_data());
    // One pass reads each amplifier once, so two reads for two amplifiers mean the poll did not go
    // round again.
    EXPECT_EQ(2, StatusReads(mark));
    EXPECT_TRUE(g_pauses.empty());
    EXPECT_EQ(2u, cs35l41_cal_set_status[0]);
    EXPECT_EQ(2u, cs35l41_cal_set_status[1]);
    EXPECT_EQ(1, CountLog(std::string(kFn) + ": Left/Top speaker amp --> Apply calibration "
                                             "successfully",
                          ANDROID_LOG_WARN, "audio_hw_35l41", 0));
    EXPECT_EQ(1, CountLog(std::string(kFn) + ": Right/Bottom speaker amp --> Apply calibration "
                                             "successfully",
                          ANDROID_LOG_WARN, "audio_hw_35l41", 0));
    EXPECT_TRUE(HasLog(std::string(kFn) + ": ret: 0", ANDROID_LOG_WARN, "audio_hw_35l41"));
    // The paths are undone in the reverse of the order in which they were applied.
    const std::vector<std::string> expected = {"apply speaker", "apply deep-buffer-playbackP",
                                               "reset deep-buffer-playbackP", "reset speaker"};
    EXPECT_EQ(expected, RouteChanges(mark));
}

TEST_F(CalCheckTest, ThePlaybackUsesTheDeepBufferDeviceWithItsFixedConfiguration) {
    Start(2);
    // Moves the use case to device 3, so the open below shows that the device number comes from
    // the host and is not fixed in the check.
    host().SetUsecase(UC_DEEP_BUFFER_PLAYBACK, 3);
    size_t mark = Mark();
    EXPECT_EQ(0, cs35l41_apply_calibration_data());
    std::vector<sim::trace::Event> opens = EventsSince("pcm.open", mark);
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ(0, opens[0].Int("card"));
    EXPECT_EQ(3, opens[0].Int("device"));
    EXPECT_EQ(8, opens[0].Int("flags"));
    const sim::trace::Value* config = opens[0].Find("config");
    ASSERT_NE(nullptr, config);
    // Periods of 480 frames at 48000 Hz last 10 ms, and four of them make a 40 ms buffer. Playback
    // starts once one period is filled, and the stop threshold is the largest signed 32-bit value.
    EXPECT_EQ(
            "{\"channels\":2,\"rate\":48000,\"period_size\":480,\"period_count\":4,\"format\":0,"
            "\"start_threshold\":480,\"stop_threshold\":2147483647,\"silence_threshold\":0,"
            "\"silence_size\":0,\"avail_min\":480}",
            config->s);
    EXPECT_EQ(1, CountEvents("pcm.start", mark));
    EXPECT_EQ(1, CountEvents("pcm.stop", mark));
    // Kept open, stopped, for a later attempt; the thread closes it at its end.
    EXPECT_EQ(0, CountEvents("pcm.close", mark));
    EXPECT_NE(nullptr, g_handle.pcm_rx);
}

TEST_F(CalCheckTest, TheStatusesDecideThePassesPausesAndResult) {
    // One run with two amplifiers: the status each will report, the number of polls before it
    // shows, and the expected result, passes over the amplifiers and pauses.
    struct Case {
        const char* what;
        uint32_t status[2];
        int delay_polls;
        int result;
        int passes;
        size_t pauses;
    };
    // Status 1 or 2 on both amplifiers ends the poll, but only 2 on both gives 0. Any other value
    // costs another pass, up to three. A pause follows each undecided pass, the last included:
    // success on the third pass has two pauses, while giving up has three.
    const Case cases[] = {
            {"both applied", {2, 2}, 0, 0, 1, 0},
            {"default and applied", {1, 2}, 0, -22, 1, 0},
            {"both default", {1, 1}, 0, -22, 1, 0},
            {"both zero", {0, 0}, 0, -22, 3, 3},
            {"one invalid", {2, 7}, 0, -22, 3, 3},
            {"applied after one poll", {2, 2}, 1, 0, 2, 1},
            {"applied after two polls", {2, 2}, 2, 0, 3, 2},
            {"applied too late", {2, 2}, 3, -22, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(2);
        for (int a = 0; a < 2; a++) card().SetCalStatus(a, c.status[a], c.delay_polls);
        size_t mark = Mark();
        g_pauses.clear();
        EXPECT_EQ(c.result, cs35l41_apply_calibration_data());
        // Each pass reads both amplifiers, so three passes make six reads.
        EXPECT_EQ(2 * c.passes, StatusReads(mark));
        EXPECT_EQ(c.pauses, g_pauses.size());
        // At 10000 microseconds each, a poll that gives up has paused for 30 ms in all.
        for (useconds_t p : g_pauses) EXPECT_EQ(10000u, p);
        // Undoes the Start at the top of the loop, so each case begins with its own setup.
        ReleaseRunning();
    }
}

TEST_F(CalCheckTest, EachStatusIsLoggedWithItsPositionAndLevel) {
    Start(4);
    card().SetCalStatus(0, 1u);
    card().SetCalStatus(1, 2u);
    // This is -22 as a signed number; the log line expected below prints it unsigned, as
    // 4294967274.
    card().SetCalStatus(2, 0xFFFFFFEAu);
    card().SetCalStatus(3, 0u);
    EXPECT_EQ(-22, cs35l41_apply_calibration_data());
    struct Line {
        std::string text;
        int prio;
    };
    const Line lines[] = {
            {": Left/Top speaker amp --> Use default calibration data", ANDROID_LOG_ERROR},
            {": Right/Bottom speaker amp --> Apply calibration successfully", ANDROID_LOG_WARN},
            {": Left Bottom speaker amp --> Invalid CAL_SET_STATUS: 4294967274", ANDROID_LOG_ERROR},
            {": Right Bottom speaker amp --> Invalid CAL_SET_STATUS: 0", ANDROID_LOG_ERROR},
    };
    // The two invalid statuses keep the poll going for all three passes, and each pass logs every
    // amplifier again, so even the lines for statuses 1 and 2 appear three times.
    for (const Line& l : lines)
        EXPECT_EQ(3, CountLog(kFn + l.text, l.prio, "audio_hw_35l41", 0)) << l.text;
    EXPECT_TRUE(HasLog(std::string(kFn) + ": ret: -22", ANDROID_LOG_WARN, "audio_hw_35l41"));
}

TEST_F(CalCheckTest, ARecordTheFirmwareRejectsFailsTheCheck) {
    Start(2);
    // Start has already written good records, so the spoiled one reaches the firmware only through
    // the second write below.
    cal_data[1].cal_checksum = 0;
    cs35l41_set_calibration_data_from_file();
    EXPECT_EQ(-22, cs35l41_apply_calibration_data());
    EXPECT_EQ(2u, cs35l41_cal_set_status[0]);
    // The rejected record shows as status 1, default data in use. That is a final answer, so the
    // poll ends without a pause and the check fails.
    EXPECT_EQ(1u, cs35l41_cal_set_status[1]);
    EXPECT_TRUE(g_pauses.empty());
}

TEST_F(CalCheckTest, WithoutAUsableFileTheCheckPausesOnceAndPasses) {
    Start(2);
    // With this flag set, the check still plays but replaces the status poll with a single pause,
    // and no status can make it fail.
    g_handle.cal_file_missing = true;
    size_t mark = Mark();
    EXPECT_EQ(0, cs35l41_apply_calibration_data());
    EXPECT_EQ(0, StatusReads(mark));
    ASSERT_EQ(1u, g_pauses.size());
    EXPECT_EQ(10000u, g_pauses[0]);
    EXPECT_EQ(1, CountEvents("pcm.start", mark));
    EXPECT_TRUE(HasLog(std::string(kFn) + ": ret: 0", ANDROID_LOG_WARN, "audio_hw_35l41"));
}

TEST_F(CalCheckTest, ACs35l43ReadsNoStatusAndReturnsTheSpeakerResetResult) {
    Start(2, sim::AmpType::CS35L43);
    size_t mark = Mark();
    EXPECT_EQ(0, cs35l41_apply_calibration_data());
    EXPECT_EQ(0, StatusReads(mark));
    // The single pause takes the place of the poll, as it does when the file is missing.
    EXPECT_EQ(1u, g_pauses.size());

    // The failed apply is logged but does not end the check: the reset is still tried, and its 7
    // becomes the result because this amplifier type has no status to decide it.
    host().SetRouteFail("speaker", 7);
    g_pauses.clear();
    // Limits the counts below to the second check, since the first one logged its own closing
    // line.
    size_t log_mark = LogMark();
    EXPECT_EQ(7, cs35l41_apply_calibration_data());
    EXPECT_EQ(1, CountLog(std::string(kFn) + ", failed to apply speaker", ANDROID_LOG_ERROR,
                          "audio_hw_35l41", log_mark));
    EXPECT_EQ(1, CountLog(std::string(kFn) + ", failed to reset speaker", ANDROID_LOG_ERROR,
                          "audio_hw_35l41", log_mark));
    EXPECT_EQ(1, CountLog(std::string(kFn) + ": ret: 7", ANDROID_LOG_WARN, "audio_hw_35l41",
                          log_mark));
}

TEST_F(CalCheckTest, AFailedSpeakerResetDoesNotHideTheStatusesOnACs35l41) {
    Start(2);
    host().SetRouteFail("speaker", 7);
    // On this type the statuses replace the failed reset's 7, so two accepted records still give
    // 0.
    EXPECT_EQ(0, cs35l41_apply_calibration_data());
    // Now a path reset fails with 5 while one amplifier reports default data; the result is the
    // -22 from the status, not the path's error.
    host().SetRouteFail("deep-buffer-playbackP", 5);
    card().SetCalStatus(0, 1u);
    EXPECT_EQ(-22, cs35l41_apply_calibration_data());
    EXPECT_EQ(1, CountLog(std::string(kFn) + ", failed to reset deep-buffer-playbackP",
                          ANDROID_LOG_ERROR, "audio_hw_35l41", 0));
}

TEST_F(CalCheckTest, MissingHostPiecesFailBeforeAnythingIsPlayed) {
    // One thing taken from the host and the error line it must cause. The lambdas capture nothing,
    // so they convert to plain function pointers.
    struct Case {
        const char* what;
        void (*set_up)(sim::Host&);
        std::string line;
    };
    const Case cases[] = {
            {"no route", [](sim::Host& h) { h.SetRouteAvailable(false); },
             ": kiv audio route is NULL"},
            {"no deep-buffer use case",
             [](sim::Host& h) { h.SetUsecase(UC_DEEP_BUFFER_PLAYBACK, std::nullopt); },
             ": failed to get UC_DEEP_BUFFER_PLAYBACK"},
            {"negative device", [](sim::Host& h) { h.SetUsecase(UC_DEEP_BUFFER_PLAYBACK, -1); },
             ": Invalid pcm device: -1 for usecase: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(2);
        // Runs after Start, so the setup has a complete host and only the check meets the gap.
        c.set_up(host());
        size_t mark = Mark();
        size_t log_mark = LogMark();
        EXPECT_EQ(-22, cs35l41_apply_calibration_data());
        EXPECT_EQ(1, CountLog(kFn + c.line, ANDROID_LOG_ERROR, "audio_hw_35l41", log_mark));
        EXPECT_EQ(0, CountEvents("pcm.open", mark));
        EXPECT_TRUE(RouteChanges(mark).empty());
        EXPECT_EQ(0, CountLog(std::string(kFn) + ": ret: -22", -1, "", log_mark))
                << "these return before the closing line";
        ReleaseRunning();
    }
}

TEST_F(CalCheckTest, TooManyAmplifiersAreRefused) {
    Start(2);
    // Four amplifiers are accepted in the status logging test, so 5 is the first count over the
    // limit. Only the number changes; the setup still has two.
    g_handle.speaker_number = 5;
    size_t mark = Mark();
    EXPECT_EQ(-22, cs35l41_apply_calibration_data());
    EXPECT_TRUE(HasLog(std::string(kFn) + ": speaker_number: 5 is over limit", ANDROID_LOG_ERROR,
                       "audio_hw_35l41"));
    // The count is checked before any path is applied, so there is nothing to undo on this return.
    EXPECT_TRUE(RouteChanges(mark).empty());
    // Puts back the count that matches the setup before the fixture is torn down.
    g_handle.speaker_number = 2;
}

TEST_F(CalCheckTest, APcmThatIsNotReadyIsClosedSoTheNextAttemptOpensAfresh) {
    Start(2);
    // The fault is set for one use, so the second check below meets a working device.
    card().SetPcmFault(0, sim::PcmFault::NotReady, 1);
    size_t mark = Mark();
    EXPECT_EQ(-22, cs35l41_apply_calibration_data());
    // The handle must be null here, because the check reuses a non-null one instead of opening the
    // device again.
    EXPECT_EQ(nullptr, g_handle.pcm_rx);
    EXPECT_EQ(1, CountEvents("pcm.open", mark));
    EXPECT_EQ(1, CountEvents("pcm.close", mark));
    EXPECT_EQ(0, CountEvents("pcm.start", mark));
    EXPECT_EQ(0, StatusReads(mark));
    bool logged = false;
    // Only the start of the message and its closing text are fixed; what stands between them is
    // left open.
    for (const std::string& m : LogMessages("audio_hw_35l41", 0))
        logged |= m.find(std::string(kFn) + ": ") == 0 &&
                  m.find(" - Failed to open PCM (card: 0, device: 0)") != std::string::npos;
    EXPECT_TRUE(logged);
    const std::vector<std::string> expected = {"apply speaker", "apply deep-buffer-playbackP",
                                               "reset deep-buffer-playbackP", "reset speaker"};
    // The failed open still goes through the full path cleanup, in the usual reverse order.
    EXPECT_EQ(expected, RouteChanges(mark));

    mark = Mark();
    EXPECT_EQ(0, cs35l41_apply_calibration_data());
    EXPECT_EQ(1, CountEvents("pcm.open", mark));
    EXPECT_EQ(1, CountEvents("pcm.start", mark));
}

TEST_F(CalCheckTest, APcmThatFailsToStartIsKeptAndStartedAgainNextTime) {
    Start(2);
    card().SetPcmFault(0, sim::PcmFault::StartFail, 1);
    size_t mark = Mark();
    EXPECT_EQ(-22, cs35l41_apply_calibration_data());
    EXPECT_EQ(0, StatusReads(mark));
    // Playback never started, so no stop is expected; the open device stays in the handle for the
    // next check.
    EXPECT_EQ(0, CountEvents("pcm.stop", mark));
    EXPECT_NE(nullptr, g_handle.pcm_rx);
    EXPECT_TRUE(HasLog(std::string(kFn) +
                               ": Failed to start pcm RX device: 0, error = cannot start channel: "
                               "Input/output error",
                       ANDROID_LOG_ERROR, "audio_hw_35l41"));

    mark = Mark();
    EXPECT_EQ(0, cs35l41_apply_calibration_data());
    // No new open, unlike after a device that was not ready: the second check starts the one that
    // was kept.
    EXPECT_EQ(0, CountEvents("pcm.open", mark));
    EXPECT_EQ(1, CountEvents("pcm.start", mark));

    // After an accepted check, a check that never plays must not pass on the statuses the
    // earlier one left behind.
    card().SetPcmFault(0, sim::PcmFault::StartFail, 1);
    mark = Mark();
    EXPECT_EQ(-22, cs35l41_apply_calibration_data());
    EXPECT_EQ(0, StatusReads(mark));
    // The accepted check before this one needed a 2 from both amplifiers, so zeros here show that
    // the statuses are cleared even when playback fails to start.
    EXPECT_EQ(0u, cs35l41_cal_set_status[0]);
    EXPECT_EQ(0u, cs35l41_cal_set_status[1]);
}

}  // namespace
