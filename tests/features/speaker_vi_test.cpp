// The speaker V/I capture: path and capture PCM opened on start and closed on stop, and every
// failure's result and log line.
#include <errno.h>

#include <string>

#include <gtest/gtest.h>

#include "features/features.h"
#include "module/module.h"
#include "support/module_test.h"

namespace {

// Starts and stops the capture on a module that is up with two amplifiers, then checks the result,
// the trace, the log and g_handle.pcm_tx. A start finds the use case's device, applies the path,
// then opens and starts the PCM. The handle stays in pcm_tx until a stop, another start or Deinit
// closes it. A start that fails after the open leaves the handle there too, so the stop that
// follows has something to close.
constexpr int kWarn = 5;
constexpr int kError = 6;
const char kTag[] = "audio_hw_35l41";
const char kPath[] = "hostless-ulC spk-vi";
constexpr unsigned int kViDevice = 1;  // the simulated host's device of use case 26

class SpeakerVi : public spk::ModuleTest {
  protected:
    void SetUp() override {
        spk::ModuleTest::SetUp();
        MakeRig({.amps = 2, .firmware_booted = true});
        NoCalFile();
        ASSERT_EQ(Init("SpeakerNum=2"), 0);
        ASSERT_TRUE(WaitReady());
    }
    // As the event handler calls it: with the state lock held.
    int Vi(int32_t enable) {
        pthread_mutex_lock(&g_handle.lock);
        // The result is saved and checked by the caller, because a failed assertion that returned
        // from here would leave the lock held.
        int ret = cs35l41_speaker_vi(enable);
        pthread_mutex_unlock(&g_handle.lock);
        return ret;
    }
};

TEST_F(SpeakerVi, StartThenStop) {
    size_t trace = Mark();
    EXPECT_EQ(Vi(1), 0);
    std::vector<sim::trace::Event> applies = EventsSince("route.apply", trace);
    ASSERT_EQ(applies.size(), 1u);
    EXPECT_EQ(applies[0].Str("path"), kPath);
    EXPECT_EQ(applies[0].Int("ret"), 0);
    std::vector<sim::trace::Event> opens = EventsSince("pcm.open", trace);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].Int("card"), 0);
    EXPECT_EQ(opens[0].Int("device"), kViDevice);
    EXPECT_EQ(opens[0].Int("flags"), 0x10000000);
    const sim::trace::Value* config = opens[0].Find("config");
    ASSERT_NE(config, nullptr);
    const std::string json = config->ToJson();
    // The fields are looked for as text in the traced configuration. At 48000 Hz a period of 480
    // frames lasts 10 ms, so the two periods hold 20 ms.
    for (const char* field :
         {"\"channels\":2", "\"rate\":48000", "\"period_size\":480", "\"period_count\":2",
          "\"format\":0", "\"start_threshold\":0", "\"stop_threshold\":2147483647",
          "\"silence_threshold\":0", "\"silence_size\":0", "\"avail_min\":0"}) {
        EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
    }
    EXPECT_EQ(CountEvents("pcm.start", trace), 1);
    EXPECT_NE(g_handle.pcm_tx, nullptr);

    // A new mark, so that the counts below belong to the stop alone.
    trace = Mark();
    EXPECT_EQ(Vi(0), 0);
    std::vector<sim::trace::Event> resets = EventsSince("route.reset", trace);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].Str("path"), kPath);
    EXPECT_EQ(CountEvents("pcm.close", trace), 1);
    EXPECT_EQ(g_handle.pcm_tx, nullptr);
}

TEST_F(SpeakerVi, StopWithoutStartWarnsAndResets) {
    size_t trace = Mark();
    // A missing capture is worth a warning but is no failure: the path is reset all the same, and
    // its result is what is returned.
    EXPECT_EQ(Vi(0), 0);
    EXPECT_EQ(CountLog("cs35l41_speaker_vi: g_handle.pcm_tx is NULL", kWarn, kTag), 1);
    EXPECT_EQ(CountEvents("route.reset", trace), 1);
    EXPECT_EQ(CountEvents("pcm.close", trace), 0);
}

TEST_F(SpeakerVi, StopReturnsTheResetsFailure) {
    // No capture is open here, so the -3 can only be the value of the failed reset, passed on
    // unchanged.
    host().SetRouteFail(kPath, -3);
    EXPECT_EQ(Vi(0), -3);
    EXPECT_EQ(CountLog("cs35l41_speaker_vi, failed to reset hostless-ulC spk-vi", kError, kTag), 1);
}

// The device the host reports for the use case; an empty optional stands for a use case the host
// has no device for.
struct UsecaseCase {
    std::optional<int32_t> device;
    const char* message;  // null: the capture starts on that device
};

TEST_F(SpeakerVi, OnlyAMissingOrNegativeDeviceLeavesThePathAlone) {
    // Device 0 is valid, so the limit lies between -1 and 0; a check that refused 0 as well would
    // fail the last case.
    const UsecaseCase cases[] = {
            {-1, "cs35l41_speaker_vi: Invalid pcm device: -1 for usecase: 26"},
            {std::nullopt, "cs35l41_speaker_vi: failed to get UC_HOSTLESS_UL"},
            {0, nullptr},
    };
    for (const UsecaseCase& c : cases) {
        SCOPED_TRACE(c.message != nullptr ? c.message : "device 0");
        host().SetUsecase(UC_HOSTLESS_UL, c.device);
        size_t trace = Mark();
        size_t log = LogMark();
        if (c.message == nullptr) {
            EXPECT_EQ(Vi(1), 0);
            EXPECT_EQ(CountEvents("route.apply", trace), 1);
            std::vector<sim::trace::Event> opens = EventsSince("pcm.open", trace);
            ASSERT_EQ(opens.size(), 1u);
            // The fallback of -1 can't equal the expected 0, so an event without a device field
            // fails here.
            EXPECT_EQ(opens[0].Int("device", -1), *c.device);
            EXPECT_EQ(CountEvents("pcm.start", trace), 1);
            // Closes the capture within the round, so that pcm_tx is null again whichever case
            // follows.
            EXPECT_EQ(Vi(0), 0);
            continue;
        }
        EXPECT_EQ(Vi(1), -22);
        EXPECT_EQ(CountLog(c.message, kError, kTag, log), 1);
        // The device is checked before the path is applied, so there is nothing to undo after this
        // failure.
        EXPECT_EQ(CountEvents("route.apply", trace), 0);
        EXPECT_EQ(CountEvents("pcm.open", trace), 0);
        EXPECT_EQ(g_handle.pcm_tx, nullptr);
    }
}

TEST_F(SpeakerVi, FailedApplyWithAStartedPcmReturnsTheApplysValue) {
    host().SetRouteFail(kPath, -7);
    size_t trace = Mark();
    EXPECT_EQ(Vi(1), -7);
    EXPECT_EQ(CountLog("cs35l41_speaker_vi, failed to apply hostless-ulC spk-vi", kError, kTag), 1);
    // A failed apply does not end the start: the PCM is opened and started, and the path's -7 is
    // still what the caller gets.
    EXPECT_EQ(CountEvents("pcm.start", trace), 1);
}

TEST_F(SpeakerVi, PcmThatDoesNotStartIsKeptForTheNextStop) {
    card().SetPcmFault(kViDevice, sim::PcmFault::StartFail);
    size_t trace = Mark();
    EXPECT_EQ(Vi(1), -22);
    EXPECT_EQ(CountEvents("route.apply", trace), 1);
    EXPECT_NE(g_handle.pcm_tx, nullptr);
    bool logged = false;
    for (const std::string& msg : LogMessages(kTag)) {
        // Only the start of the message is compared, since the error text after it is not fixed by
        // this test.
        logged |=
                msg.rfind("cs35l41_speaker_vi: Failed to start pcm TX device: 1, error = ", 0) == 0;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(Vi(0), 0);
    // The mark was taken before the start, so a single close over both calls means that the failed
    // start did not close the PCM itself.
    EXPECT_EQ(CountEvents("pcm.close", trace), 1);
    EXPECT_EQ(g_handle.pcm_tx, nullptr);
}

TEST_F(SpeakerVi, PcmThatIsNotReadyIsKeptForTheNextStop) {
    card().SetPcmFault(kViDevice, sim::PcmFault::NotReady);
    size_t trace = Mark();
    EXPECT_EQ(Vi(1), -22);
    // The open gave a handle that is not ready, and starting it is not even tried. The handle is
    // kept nevertheless, as checked below.
    EXPECT_EQ(CountEvents("pcm.start", trace), 0);
    bool logged = false;
    for (const std::string& msg : LogMessages(kTag)) {
        logged |= msg.rfind("cs35l41_speaker_vi: ", 0) == 0 &&
                  msg.find(" - Failed to open PCM (card: 0, device: 1)") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_NE(g_handle.pcm_tx, nullptr);
    EXPECT_EQ(Vi(0), 0);
    EXPECT_EQ(CountEvents("pcm.close", trace), 1);
}

// Two starts in a row: the first capture handle is closed, not lost.
TEST_F(SpeakerVi, SecondStartClosesTheFirstCapture) {
    size_t trace = Mark();
    EXPECT_EQ(Vi(1), 0);
    EXPECT_EQ(Vi(1), 0);
    EXPECT_EQ(CountEvents("pcm.open", trace), 2);
    // No stop has run yet, so this one close belongs to the second start; the stop below brings
    // the count to two.
    EXPECT_EQ(CountEvents("pcm.close", trace), 1);
    EXPECT_EQ(Vi(0), 0);
    EXPECT_EQ(CountEvents("pcm.close", trace), 2);
}

// The module's release closes a capture that no stop closed.
TEST_F(SpeakerVi, ReleaseClosesAnOpenCapture) {
    size_t trace = Mark();
    EXPECT_EQ(Vi(1), 0);
    EXPECT_EQ(Deinit(), 0);
    // Exactly one close: the release closes the handle once and clears it.
    EXPECT_EQ(CountEvents("pcm.close", trace), 1);
    EXPECT_EQ(g_handle.pcm_tx, nullptr);
}

TEST_F(SpeakerVi, NoRouteGivesMinus22ForStartAndStop) {
    EXPECT_EQ(Vi(1), 0);
    // Taken away after a good start, so that the refused stop has an open capture to leave behind.
    host().SetRouteAvailable(false);
    EXPECT_EQ(Vi(1), -22);
    EXPECT_EQ(Vi(0), -22);
    // One line for each of the two refused calls.
    EXPECT_EQ(CountLog("cs35l41_speaker_vi: kiv audio route is NULL", kError, kTag), 2);
    EXPECT_NE(g_handle.pcm_tx, nullptr);  // a stop that could not run leaves the capture
}

}  // namespace
