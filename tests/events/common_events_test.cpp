// The common event handler: null payloads, the playback step and its log line, hibernate in and
// out of calls, phone mode and rotation bookkeeping, and ids the host never registered.
#include <errno.h>
#include <limits.h>
#include <pthread.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/audio_hal.h"
#include "module/module.h"
#include "support/module_test.h"

namespace {

// Drives the module's event handlers through the simulated host, or directly for ids the host does
// not deliver, and checks what each event leaves behind: state, log lines, control writes and
// audio route or capture activity. Start brings the module up to STATE_READY with booted firmware
// and no calibration file; its argument string decides whether acoustic shock protection and
// rotation are on. Tests take a log or trace mark just before the event, so that traffic from
// bring-up or earlier events is not counted. The parameterized suites repeat one event check over
// devices, phone modes and error codes.
constexpr int kDebug = 3;
constexpr int kWarn = 5;
constexpr int kError = 6;
const char kTag[] = "audio_hw_35l41";

class CommonEvents : public spk::ModuleTest {
  protected:
    // The number in args and amps are separate settings, for the module and for the card, so a
    // test with four amplifiers has to give both.
    void Start(const char* args, int amps = 2) {
        MakeRig({.amps = amps, .firmware_booted = true});
        NoCalFile();
        ASSERT_EQ(Init(args), 0);
        ASSERT_TRUE(WaitReady());
    }
    // Spells out the line the playback step logs for an event: WarnLine(0, 2, 3, 1) gives
    // "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 1". State is the one after
    // the event.
    static std::string WarnLine(int ret, int event, int state, int device) {
        return "cs35l41_amp_common_event: ret: " + std::to_string(ret) +
               ", event: " + std::to_string(event) + ", state: " + std::to_string(state) +
               ", device: " + std::to_string(device);
    }
};

TEST_F(CommonEvents, NullPayloadIsLoggedAndDropped) {
    // Both features are on, so that phone mode and rotation would have an effect if their null
    // payload got past the check.
    Start("SpeakerNum=2,AcousticShockProtection,Rotation");
    const int32_t ids[] = {COMMON_EVENT_HIBERNATE,     COMMON_EVENT_1,
                           COMMON_EVENT_BACKEND_START, COMMON_EVENT_BACKEND_REMOVE,
                           COMMON_EVENT_BACKEND_STOP,  COMMON_EVENT_15,
                           COMMON_EVENT_PHONE_MODE,    COMMON_EVENT_ROTATION};
    size_t log = LogMark();
    size_t trace = Mark();
    for (int32_t id : ids) EXPECT_EQ(host().DeliverCommon(id, std::nullopt), 0) << id;
    // Comparing the complete list shows that the module logged nothing else under this tag; the
    // count below adds the priority.
    EXPECT_EQ(LogMessages(kTag, log),
              std::vector<std::string>(8, "cs35l41_amp_common_event: cfg is NULL"));
    EXPECT_EQ(CountLog("cs35l41_amp_common_event: cfg is NULL", kError, kTag, log), 8);
    EXPECT_EQ(HandleState(), STATE_READY);
    EXPECT_EQ(CountEvents("ctl.set", trace), 0);
    EXPECT_EQ(CountEvents("route.apply", trace), 0);
}

struct IgnoredCase {
    // The payload as delivered. For a phone mode event it is the mode, which the playback step
    // treats as a device number.
    int32_t event;
    int32_t device;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) {
    *os << "event " << c.event << " device " << c.device;
}

class IgnoredDevice : public CommonEvents, public ::testing::WithParamInterface<IgnoredCase> {};

// Backends 3 and above 7 (as unsigned: negative ids too) are not followed: no state, no line.
TEST_P(IgnoredDevice, ChangesNoStateAndLogsNothing) {
    Start("SpeakerNum=2");
    size_t log = LogMark();
    size_t trace = Mark();
    EXPECT_EQ(host().DeliverCommon(GetParam().event, GetParam().device), 0);
    EXPECT_TRUE(LogMessages(kTag, log).empty());
    EXPECT_EQ(HandleState(), STATE_READY);
    EXPECT_EQ(CountEvents("pcm.open", trace), 0);
    EXPECT_EQ(CountEvents("route.apply", trace), 0);
    EXPECT_EQ(CountEvents("route.reset", trace), 0);
}

// 3 is excluded although it lies inside the range, and 8 is the first value above it. Read as
// unsigned, -1 becomes 4294967295 and INT_MIN 2147483648, so both are above 7 as well.
INSTANTIATE_TEST_SUITE_P(Devices, IgnoredDevice,
                         ::testing::Values(IgnoredCase{COMMON_EVENT_BACKEND_START, 3},
                                           IgnoredCase{COMMON_EVENT_BACKEND_START, 8},
                                           IgnoredCase{COMMON_EVENT_BACKEND_START, -1},
                                           IgnoredCase{COMMON_EVENT_BACKEND_START, INT_MAX},
                                           IgnoredCase{COMMON_EVENT_BACKEND_STOP, 3},
                                           IgnoredCase{COMMON_EVENT_BACKEND_STOP, 100},
                                           IgnoredCase{COMMON_EVENT_BACKEND_REMOVE, 3},
                                           IgnoredCase{COMMON_EVENT_1, INT_MIN},
                                           IgnoredCase{COMMON_EVENT_15, 3},
                                           IgnoredCase{COMMON_EVENT_PHONE_MODE, 8}));

struct StepCase {
    int32_t event;
    int32_t device;
    // The state expected once the event is handled, which is also the one the log line has to
    // name.
    int32_t state_after;
};

// A run of events: each line names the event, the state it leaves and the device.
TEST_F(CommonEvents, PlaybackStepLogsResultEventStateAndDevice) {
    Start("SpeakerNum=2");
    // The steps build on each other in one running module. Only backend start and stop move the
    // state: event 1 leaves READY as it is before the start and PLAYING after it, and the phone
    // mode 2 is logged as device 2.
    const StepCase steps[] = {
            {COMMON_EVENT_1, 0, STATE_READY},
            {COMMON_EVENT_15, 7, STATE_READY},
            {COMMON_EVENT_BACKEND_START, 1, STATE_PLAYING},
            {COMMON_EVENT_BACKEND_REMOVE, 2, STATE_PLAYING},
            {COMMON_EVENT_1, 0, STATE_PLAYING},
            {COMMON_EVENT_BACKEND_STOP, 1, STATE_STOPPED},
            {COMMON_EVENT_PHONE_MODE, 2, STATE_STOPPED},
            {COMMON_EVENT_BACKEND_STOP, 0, STATE_STOPPED},
    };
    for (const StepCase& s : steps) {
        SCOPED_TRACE("event " + std::to_string(s.event) + " device " + std::to_string(s.device));
        size_t log = LogMark();
        EXPECT_EQ(host().DeliverCommon(s.event, s.device), 0);
        // The V/I stop without a capture open warns first; its reset still succeeds.
        int32_t ret = 0;
        EXPECT_EQ(CountLog(WarnLine(ret, s.event, s.state_after, s.device), kWarn, kTag, log), 1);
        EXPECT_EQ(HandleState(), s.state_after);
    }
    // Counted over the whole test. The first stop closes the capture opened by the start, so only
    // the last step, a second stop, finds none.
    EXPECT_EQ(CountLog("cs35l41_speaker_vi: g_handle.pcm_tx is NULL", kWarn, kTag), 1);
}

// Follows the V/I capture through one start and stop on backend 4: opened and started once, closed
// once, and the handle's pointer null again afterwards, which is what a later stop checks.
TEST_F(CommonEvents, BackendStartOpensViAndStopClosesIt) {
    Start("SpeakerNum=2");
    size_t trace = Mark();
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_BACKEND_START, 4), 0);
    EXPECT_EQ(HandleState(), STATE_PLAYING);
    EXPECT_EQ(CountEvents("pcm.start", trace), 1);
    EXPECT_NE(g_handle.pcm_tx, nullptr);
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_BACKEND_STOP, 4), 0);
    EXPECT_EQ(HandleState(), STATE_STOPPED);
    EXPECT_EQ(CountEvents("pcm.close", trace), 1);
    EXPECT_EQ(g_handle.pcm_tx, nullptr);
}

struct HibernateCase {
    const char* name;
    const char* args;
    // Empty means that no phone mode event is delivered at all, so the handle keeps the mode it
    // has after bring-up.
    std::optional<int32_t> phone_mode;
    int32_t value;
    // The text both amplifiers' wake controls must hold afterwards, which differs from value when
    // protection overrides it.
    const char* written;
};

void PrintTo(const HibernateCase& c, std::ostream* os) {
    *os << c.name;
}

class Hibernate : public CommonEvents, public ::testing::WithParamInterface<HibernateCase> {};

// In a call the acoustic shock protection needs the amplifiers awake; otherwise the host's value.
TEST_P(Hibernate, WritesTheValueOrOneInACallWithProtection) {
    const HibernateCase& c = GetParam();
    Start(c.args);
    if (c.phone_mode) {
        EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_PHONE_MODE, *c.phone_mode), 0);
    }
    // Taken after the phone mode event, so that the two writes counted below come from the
    // hibernate event alone.
    size_t trace = Mark();
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_HIBERNATE, c.value), 0);
    std::vector<sim::trace::Event> sets = EventsSince("ctl.set", trace);
    // An ASSERT, because the lines below index both entries. The order is checked too: first
    // amplifier, then second.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].Str("name"), "Hibernate Force Wake");
    EXPECT_EQ(sets[1].Str("name"), "R Hibernate Force Wake");
    EXPECT_EQ(CtlText("Hibernate Force Wake"), c.written);
    EXPECT_EQ(CtlText("R Hibernate Force Wake"), c.written);
}

// With protection, modes 2 and 3 turn a host value of 0 into 1, while modes 0 and 1 let it
// through. Mode 2 without protection also leaves the 0, and the last case passes a 1 on without
// any mode.
INSTANTIATE_TEST_SUITE_P(
        Cases, Hibernate,
        ::testing::Values(HibernateCase{"call_protected", "SpeakerNum=2,AcousticShockProtection", 2,
                                        0, "1"},
                          HibernateCase{"communication_protected",
                                        "SpeakerNum=2,AcousticShockProtection", 3, 0, "1"},
                          HibernateCase{"normal_protected", "SpeakerNum=2,AcousticShockProtection",
                                        0, 0, "0"},
                          HibernateCase{"ringtone_protected",
                                        "SpeakerNum=2,AcousticShockProtection", 1, 0, "0"},
                          HibernateCase{"call_unprotected", "SpeakerNum=2", 2, 0, "0"},
                          HibernateCase{"no_mode_wake", "SpeakerNum=2", std::nullopt, 1, "1"}),
        [](const ::testing::TestParamInfo<HibernateCase>& info) {
            // The name becomes part of the test's name, where GoogleTest accepts only letters,
            // digits and underscores and needs each one to be unique.
            return std::string(info.param.name);
        });

TEST_F(CommonEvents, PhoneModeIsRecordedOnlyWithProtection) {
    Start("SpeakerNum=2");
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_PHONE_MODE, AUDIO_MODE_IN_CALL), 0);
    // The event itself succeeds, but without protection the mode is not stored, so a hibernate
    // event later sees no call.
    EXPECT_EQ(amp_load(&g_handle.audio_mode), 0);
}

TEST_F(CommonEvents, PhoneModeRecordedWithProtection) {
    Start("SpeakerNum=2,AcousticShockProtection");
    // Going back to mode 0 below matters as much as entering the call: a mode that stuck would
    // keep forcing the amplifiers awake.
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_PHONE_MODE, AUDIO_MODE_IN_COMMUNICATION), 0);
    EXPECT_EQ(amp_load(&g_handle.audio_mode), AUDIO_MODE_IN_COMMUNICATION);
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_PHONE_MODE, 0), 0);
    EXPECT_EQ(amp_load(&g_handle.audio_mode), 0);
}

TEST_F(CommonEvents, RotationRecordedAndAppliedOnlyWhenEnabled) {
    Start("SpeakerNum=2");
    size_t trace = Mark();
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_ROTATION, 90), 0);
    EXPECT_TRUE(HasLog("update rotation 90, enabled 0", kDebug, kTag));
    // -1 is the value before any rotation was accepted. The request is still logged, with enabled
    // 0, but neither stored nor applied.
    EXPECT_EQ(g_handle.rotation, -1);
    EXPECT_EQ(CountEvents("route.apply", trace), 0);
}

// The angle is stored exactly as delivered, without a range check: INT_MAX and -90 end up in the
// handle just like 90. None of these events moves the state away from READY.
TEST_F(CommonEvents, RotationEventsIncludingOutlandishValues) {
    Start("SpeakerNum=2,Rotation");
    const int32_t values[] = {90, 180, 0, INT_MAX, -90, 270};
    for (int32_t value : values) {
        size_t log = LogMark();
        EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_ROTATION, value), 0);
        EXPECT_EQ(CountLog("update rotation " + std::to_string(value) + ", enabled 1", kDebug, kTag,
                           log),
                  1);
        EXPECT_EQ(g_handle.rotation, value);
    }
    EXPECT_EQ(HandleState(), STATE_READY);
}

// Ids the host does not deliver, called directly: the playback step treats them as others.
TEST_F(CommonEvents, UnregisteredCommonIdGoesThroughThePlaybackStep) {
    Start("SpeakerNum=2");
    int32_t device = 0;
    size_t log = LogMark();
    // The payload is passed as a pointer to the device number, as the handler takes it; 0 is a
    // followed device, so the line is logged.
    EXPECT_EQ(cs35l41_amp_common_event(99, &device), 0);
    EXPECT_EQ(CountLog(WarnLine(0, 99, STATE_READY, 0), kWarn, kTag, log), 1);
    EXPECT_EQ(HandleState(), STATE_READY);
}

// Unknown ids are logged as errors but still return 0, and they are rejected before the record
// matters, since -1 comes with a null one. A null record is also accepted for known events: its
// name is logged as (null) and us_active still follows the event.
TEST_F(CommonEvents, UnknownUsecaseEventAndNullRecord) {
    Start("SpeakerNum=2");
    struct audio_usecase record = {UC_ULTRASOUND, "audio-ultrasound", -1};
    EXPECT_EQ(cs35l41_amp_uc_event(15, &record), 0);
    EXPECT_TRUE(HasLog("invalid event 15", kError, kTag));
    EXPECT_EQ(cs35l41_amp_uc_event(-1, nullptr), 0);
    EXPECT_TRUE(HasLog("invalid event -1", kError, kTag));
    EXPECT_EQ(cs35l41_amp_uc_event(USECASE_EVENT_PRE_ACTIVE, nullptr), 0);
    EXPECT_TRUE(HasLog("usecase (null) pre active 0", kDebug, kTag));
    EXPECT_TRUE(amp_load(&g_handle.us_active));
    EXPECT_EQ(cs35l41_amp_uc_event(USECASE_EVENT_POST_DEACTIVE, nullptr), 0);
    EXPECT_FALSE(amp_load(&g_handle.us_active));
}

TEST_F(CommonEvents, UsecaseEventsBeforeTheFirmwareAreDroppedSilently) {
    Start("SpeakerNum=2");
    // Bring-up has already set the flag, so it is cleared by hand to get back to the time before
    // the firmware.
    amp_store(&g_handle.firmware_loaded, false);
    size_t log = LogMark();
    size_t trace = Mark();
    EXPECT_EQ(host().DeliverUsecase(USECASE_EVENT_PRE_ACTIVE), 0);
    // The same id logs "invalid event 15" in the test above; the silence here shows that the
    // firmware check comes first.
    EXPECT_EQ(cs35l41_amp_uc_event(15, nullptr), 0);
    EXPECT_TRUE(LogMessages(kTag, log).empty());
    EXPECT_FALSE(amp_load(&g_handle.us_active));
    EXPECT_EQ(CountEvents("route.apply", trace), 0);
}

// Release sets the exit before it waits for the monitor thread, while the event clients still
// deliver: a backend event then keeps the exit, so that the thread can still leave.
TEST_F(CommonEvents, BackendEventsKeepTheExitThatReleaseAnnounced) {
    Start("SpeakerNum=2");
    // The state is shared with the module's own threads, so it is written under the handle's lock.
    pthread_mutex_lock(&g_handle.lock);
    g_handle.state = STATE_EXIT;
    pthread_mutex_unlock(&g_handle.lock);
    // In normal running the stop would leave STOPPED and the start PLAYING; either would overwrite
    // the exit the monitor thread is waiting to see.
    const int32_t events[] = {COMMON_EVENT_BACKEND_STOP, COMMON_EVENT_BACKEND_START,
                              COMMON_EVENT_BACKEND_STOP};
    for (int32_t event : events) {
        SCOPED_TRACE(event);
        size_t log = LogMark();
        EXPECT_EQ(host().DeliverCommon(event, 1), 0);
        EXPECT_EQ(HandleState(), STATE_EXIT);
        EXPECT_EQ(CountLog(WarnLine(0, event, STATE_EXIT, 1), kWarn, kTag, log), 1);
    }
    EXPECT_EQ(Deinit(), 0);
    // The monitor thread's last line names state 4, the exit, so the thread left because of it and
    // Deinit could finish.
    EXPECT_EQ(CountLog("cs35l41_monitor_thread: ret: 0, state: 4", kWarn, kTag), 1);
}

struct AspReadCase {
    const char* name;
    // Positive errno value; the read returns it negated.
    int err;
};

void PrintTo(const AspReadCase& c, std::ostream* os) {
    *os << c.name;
}

class AspModeReadFails : public CommonEvents, public ::testing::WithParamInterface<AspReadCase> {};

// The swap check reads "KiV Speaker Mixer ASP Mode" of an open mixer: a read that fails shows its
// error as the value and clears the swap, whatever the error code (also those that could be taken
// for a closed mixer or a missing control).
TEST_P(AspModeReadFails, LogsTheErrorAsTheValueAndClearsTheSwap) {
    const char kAspMode[] = "KiV Speaker Mixer ASP Mode";
    const char kSwapFn[] = "cs35l41_check_lr_swap_in_waves";
    // Four amplifiers, because the swapped and unswapped balance rows differ in which of them they
    // cover.
    Start("SpeakerNum=4,Rotation", 4);
    // A swapped path first: 180 degrees then balances amplifiers 1 and 2 only.
    ASSERT_EQ(card().SetControl(kAspMode, {"1"}), 0);
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_ROTATION, 180), 0);
    ASSERT_TRUE(g_handle.lr_swap);

    // The failure starts only after the swap has been recorded; otherwise a cleared flag would
    // prove nothing.
    card().SetFail(kAspMode, sim::Card::Op::Read, GetParam().err);
    size_t log = LogMark();
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_ROTATION, 90), 0);
    // The error appears negated as the value: EIO, 5 on Linux, is logged as "value = -5".
    EXPECT_EQ(CountLog(std::string(kSwapFn) + ": value = " + std::to_string(-GetParam().err),
                       kDebug, kTag, log),
              1);
    // Guards against the read error being taken for a closed mixer, which has this message of its
    // own.
    EXPECT_EQ(CountLog(std::string(kSwapFn) + ": kiv audio route is NULL", kError, kTag, log), 0);
    EXPECT_FALSE(g_handle.lr_swap);
    // The unswapped row for 90 degrees balances every amplifier.
    EXPECT_EQ(CtlText("DSP1 Protection cd CH_BAL"), "00400000");
    EXPECT_EQ(CtlText("R2 DSP1 Protection cd CH_BAL"), "00400000");
}

INSTANTIATE_TEST_SUITE_P(Errors, AspModeReadFails,
                         ::testing::Values(AspReadCase{"enodev", ENODEV},
                                           AspReadCase{"enoent", ENOENT}, AspReadCase{"eio", EIO}),
                         [](const ::testing::TestParamInfo<AspReadCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
