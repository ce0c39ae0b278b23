// Injected faults, seen through tinyalsa: missing and late controls, failing reads and writes,
// mixer open failures and PCM failures, each every time or a given number of times.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <tinyalsa/asoundlib.h>

#include "card/card_env.h"
#include "sim/card.h"

namespace {

// Arms a fault on the card object and then watches its effect through the tinyalsa calls. Faults
// are kept by control name or PCM device, so they can be set before the control exists, and they
// last for a given count or until cleared. The tests go past the end of a count to show that
// normal service returns. The order of opens matters, because late controls count successful mixer
// opens and a mixer keeps the control list it read when opened.
constexpr unsigned int kCard = 5;

class Faults : public ::testing::Test {
  protected:
    // Two amplifiers with the firmware running, so the DSP controls exist from the start and the
    // second amplifier can serve as the unaffected one.
    void SetUp() override { card_ = card_test::MakeCard(kCard, 2); }
    void TearDown() override { sim::Card::Unregister(kCard); }

    // Whether a freshly opened mixer sees the control.
    bool Sees(const char* name) {
        // Each call is itself a mixer open, so it uses up one open of a late control and raises
        // mixer_opens by one.
        struct mixer* mixer = mixer_open(kCard);
        EXPECT_NE(mixer, nullptr);
        bool found = mixer_get_ctl_by_name(mixer, name) != nullptr;
        mixer_close(mixer);
        return found;
    }

    std::shared_ptr<sim::Card> card_;
};

TEST_F(Faults, ARemovedControlIsMissingAndStaysAwayAcrossABoot) {
    ASSERT_EQ(card_->RemoveControl("R PCM Source"), 0);
    EXPECT_FALSE(Sees("R PCM Source"));
    EXPECT_TRUE(Sees("PCM Source"));
    // A second removal fails like that of an unknown name, since the control is already gone.
    EXPECT_EQ(card_->RemoveControl("R PCM Source"), -ENOENT);
    EXPECT_EQ(card_->RemoveControl("No Such Control"), -ENOENT);

    // A boot creates the DSP controls anew, so the removal has to be remembered by name; otherwise
    // CAL_R would be back after the restart below.
    ASSERT_EQ(card_->RemoveControl("R DSP1 Protection cd CAL_R"), 0);
    card_->SetFirmwareBooted(false);
    card_->SetFirmwareBooted(true);
    EXPECT_FALSE(Sees("R DSP1 Protection cd CAL_R"));
    EXPECT_TRUE(Sees("R DSP1 Protection cd CAL_STATUS"));
    // Adding the control by hand lifts the remembered removal.
    ASSERT_EQ(card_->AddControl("R DSP1 Protection cd CAL_R", sim::CtlType::Bytes, 4), 0);
    EXPECT_TRUE(Sees("R DSP1 Protection cd CAL_R"));
}

TEST_F(Faults, ADspControlCanBeRemovedBeforeTheBootCreatesIt) {
    card_->SetFirmwareBooted(false);
    // Succeeds although the control does not exist at this moment, because the name is one that a
    // boot would create. A name that no boot creates gives -ENOENT instead.
    ASSERT_EQ(card_->RemoveControl("DSP1 Protection 400a4 HALO_HEARTBEAT"), 0);
    card_->SetFirmwareBooted(true);
    EXPECT_FALSE(Sees("DSP1 Protection 400a4 HALO_HEARTBEAT"));
    EXPECT_TRUE(Sees("R DSP1 Protection 400a4 HALO_HEARTBEAT"));
}

TEST_F(Faults, ALateControlAppearsAfterItsOpens) {
    for (int opens : {1, 3}) {
        card_->SetLate("R DSP Booted", opens);
        // With 3 opens the control is hidden from the first three mixers and visible to the
        // fourth. It then stays visible, as the repeated check below shows.
        for (int i = 0; i < opens; ++i) EXPECT_FALSE(Sees("R DSP Booted")) << opens << " " << i;
        EXPECT_TRUE(Sees("R DSP Booted")) << opens;
        EXPECT_TRUE(Sees("R DSP Booted")) << opens;
    }
    card_->SetLate("PCM Source", 5);
    card_->SetLate("PCM Source", 0);  // cleared
    EXPECT_TRUE(Sees("PCM Source"));
}

TEST_F(Faults, LateCountsOnlyOpensThatSucceed) {
    card_->SetLate("PCM Source", 1);
    // The two failing opens use up this fault but not the late count. The third attempt succeeds
    // and hides the control, and the fourth shows it, which leaves mixer_opens at 2.
    card_->SetMixerOpenFail(2);
    EXPECT_EQ(mixer_open(kCard), nullptr);
    EXPECT_EQ(mixer_open(kCard), nullptr);
    EXPECT_FALSE(Sees("PCM Source"));
    EXPECT_TRUE(Sees("PCM Source"));
    EXPECT_EQ(card_->mixer_opens(), 2u);
}

TEST_F(Faults, ReadAndWriteFailuresFireTheirCount) {
    struct Case {
        sim::Card::Op op;
        int err;
        int count;
    };
    const Case cases[] = {{sim::Card::Op::Read, EIO, 1},
                          {sim::Card::Op::Read, EBUSY, 3},
                          {sim::Card::Op::Write, EIO, 2},
                          {sim::Card::Op::Write, EPERM, 1}};
    const char* name = "R DSP1 Protection cd CAL_R";
    for (const Case& c : cases) {
        struct mixer* mixer = mixer_open(kCard);
        struct mixer_ctl* ctl = mixer_get_ctl_by_name(mixer, name);
        // The fault is armed after the handle was fetched and still takes effect, so it is looked
        // up at each access and not when the mixer opens.
        card_->SetFail(name, c.op, c.err, c.count);
        unsigned char bytes[4] = {0, 0, 1, 44};
        auto access = [&]() {
            return c.op == sim::Card::Op::Read ? mixer_ctl_get_array(ctl, bytes, 4)
                                               : mixer_ctl_set_array(ctl, bytes, 4);
        };
        // The error comes back as a negative errno for exactly the given count: with EBUSY and 3,
        // three reads fail and the fourth succeeds. The second success rules out a count that
        // starts over.
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(access(), -c.err) << i;
        EXPECT_EQ(access(), 0);
        EXPECT_EQ(access(), 0);
        mixer_close(mixer);
    }
}

TEST_F(Faults, AFailureLastsUntilClearedAndHitsOnlyItsDirection) {
    struct mixer* mixer = mixer_open(kCard);
    struct mixer_ctl* wake = mixer_get_ctl_by_name(mixer, "Hibernate Force Wake");
    // Without a count the failure stays until it is cleared. Reads of the same control go on
    // working, which lets the test see that the refused writes changed nothing.
    card_->SetFail("Hibernate Force Wake", sim::Card::Op::Write, EIO);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mixer_ctl_set_value(wake, 0, 1), -EIO);
    EXPECT_EQ(mixer_ctl_get_value(wake, 0), 0);  // the value stayed
    // An error of 0 clears the fault for this control and direction.
    card_->SetFail("Hibernate Force Wake", sim::Card::Op::Write, 0);
    EXPECT_EQ(mixer_ctl_set_value(wake, 0, 1), 0);
    EXPECT_EQ(mixer_ctl_get_value(wake, 0), 1);

    card_->SetFail("Hibernate Force Wake", sim::Card::Op::Read, -ETIMEDOUT);  // either sign
    // The value and the error share one return value. This control holds 0 or 1, so a negative
    // result can only be an error.
    EXPECT_EQ(mixer_ctl_get_value(wake, 0), -ETIMEDOUT);
    EXPECT_EQ(mixer_ctl_set_value(wake, 0, 0), 0);
    mixer_close(mixer);
}

TEST_F(Faults, AFailureSetBeforeTheBootHitsTheNewDspControl) {
    card_->SetFirmwareBooted(false);
    // The control does not exist yet; the fault waits under its name and meets the instance that
    // the boot creates.
    card_->SetFail("DSP1 Protection cd RTLOG_DATA", sim::Card::Op::Read, EIO, 1);
    card_->SetFirmwareBooted(true);
    struct mixer* mixer = mixer_open(kCard);
    struct mixer_ctl* data = mixer_get_ctl_by_name(mixer, "DSP1 Protection cd RTLOG_DATA");
    unsigned char bytes[128];
    EXPECT_EQ(mixer_ctl_get_array(data, bytes, 128), -EIO);
    EXPECT_EQ(mixer_ctl_get_array(data, bytes, 128), 0);
    mixer_close(mixer);
}

TEST_F(Faults, MixerOpenFailures) {
    // Without an argument every open fails until the count is set to 0.
    card_->SetMixerOpenFail();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mixer_open(kCard), nullptr);
    card_->SetMixerOpenFail(0);
    struct mixer* mixer = mixer_open(kCard);
    EXPECT_NE(mixer, nullptr);
    mixer_close(mixer);
    card_->SetMixerOpenFail(1);
    EXPECT_EQ(mixer_open(kCard), nullptr);
    mixer = mixer_open(kCard);
    EXPECT_NE(mixer, nullptr);
    mixer_close(mixer);
    // Six opens were tried after five failures were armed in two steps, but the counter records
    // just the two that returned a mixer.
    EXPECT_EQ(card_->mixer_opens(), 2u);
}

// --- PCMs -----------------------------------------------------------------------------------

TEST_F(Faults, PcmOpenFailuresGiveAClosableObjectThatIsNotReady) {
    struct Case {
        sim::PcmFault fault;
        const char* error_part;
    };
    // Both faults leave the stream unready and differ in the step that fails, which the error text
    // tells apart.
    const Case cases[] = {{sim::PcmFault::OpenFail, "cannot open device"},
                          {sim::PcmFault::NotReady, "hw params"}};
    for (const Case& c : cases) {
        card_->SetPcmFault(9, c.fault, 1);
        struct pcm_config config = card_test::PlaybackConfig();
        struct pcm* failed = pcm_open(kCard, 9, PCM_OUT | PCM_MONOTONIC, &config);
        // As in tinyalsa, a failed open still returns an object that carries the error text.
        // Callers must therefore test pcm_is_ready, not the pointer, and still close the object.
        ASSERT_NE(failed, nullptr);
        EXPECT_FALSE(pcm_is_ready(failed));
        EXPECT_NE(std::string(pcm_get_error(failed)).find(c.error_part), std::string::npos)
                << pcm_get_error(failed);
        // Starting a stream that is not ready must fail and must not count as a running playback.
        EXPECT_LT(pcm_start(failed), 0);
        EXPECT_EQ(card_->running_playbacks(), 0);
        EXPECT_EQ(pcm_close(failed), 0);

        struct pcm* good = pcm_open(kCard, 9, PCM_OUT, &config);  // count spent
        EXPECT_TRUE(pcm_is_ready(good));
        EXPECT_EQ(pcm_close(good), 0);
    }
}

TEST_F(Faults, PcmFaultsHitOnlyTheirDeviceAndLastUntilCleared) {
    card_->SetPcmFault(9, sim::PcmFault::OpenFail);
    struct pcm_config config = card_test::PlaybackConfig();
    for (int i = 0; i < 3; ++i) {
        struct pcm* failed = pcm_open(kCard, 9, PCM_OUT, &config);
        EXPECT_FALSE(pcm_is_ready(failed));
        pcm_close(failed);
    }
    // The same configuration on another device opens while the fault on device 9 is still active.
    struct pcm* other = pcm_open(kCard, 10, PCM_OUT, &config);
    EXPECT_TRUE(pcm_is_ready(other));
    pcm_close(other);
    // Setting the fault to None clears it, as no count was given that could run out.
    card_->SetPcmFault(9, sim::PcmFault::None);
    struct pcm* good = pcm_open(kCard, 9, PCM_OUT, &config);
    EXPECT_TRUE(pcm_is_ready(good));
    pcm_close(good);
}

TEST_F(Faults, AStartFailureLeavesTheStreamOpenButSilent) {
    card_->SetPcmFault(11, sim::PcmFault::StartFail, 2);
    struct pcm_config config = card_test::PlaybackConfig();
    struct pcm* stream = pcm_open(kCard, 11, PCM_OUT, &config);
    // This fault strikes at the start, so the open looks normal and readiness alone does not
    // promise sound.
    ASSERT_TRUE(pcm_is_ready(stream));
    EXPECT_EQ(pcm_start(stream), -EIO);
    EXPECT_NE(std::string(pcm_get_error(stream)).find("cannot start"), std::string::npos);
    EXPECT_EQ(pcm_start(stream), -EIO);
    EXPECT_EQ(card_->running_playbacks(), 0);
    // The same object can be started again after failures; with a count of 2 the third attempt
    // works, and no reopening is needed.
    EXPECT_EQ(pcm_start(stream), 0);
    EXPECT_EQ(card_->running_playbacks(), 1);
    EXPECT_EQ(pcm_close(stream), 0);
    EXPECT_EQ(card_->running_playbacks(), 0);
}

TEST_F(Faults, PcmsOnAMissingCardOrWithoutConfigAreNotReady) {
    struct pcm_config config = card_test::PlaybackConfig();
    // Number 25 is not registered, so there is no card to open; the caller still gets an object to
    // query and close.
    struct pcm* no_card = pcm_open(kCard + 20, 0, PCM_OUT, &config);
    ASSERT_NE(no_card, nullptr);
    EXPECT_FALSE(pcm_is_ready(no_card));
    EXPECT_STRNE(pcm_get_error(no_card), "");
    EXPECT_EQ(pcm_close(no_card), 0);
    struct pcm* no_config = pcm_open(kCard, 0, PCM_OUT, nullptr);
    ASSERT_NE(no_config, nullptr);
    EXPECT_FALSE(pcm_is_ready(no_config));
    EXPECT_EQ(pcm_close(no_config), 0);
    // A null stream gives an error or "not ready" and does not crash, so clean-up code may pass
    // one.
    EXPECT_EQ(pcm_close(nullptr), -EINVAL);
    EXPECT_EQ(pcm_start(nullptr), -EINVAL);
    EXPECT_EQ(pcm_stop(nullptr), -EINVAL);
    EXPECT_FALSE(pcm_is_ready(nullptr));
}

TEST_F(Faults, StopAndCloseEndThePlaybackOnce) {
    struct pcm_config config = card_test::PlaybackConfig();
    struct pcm* a = pcm_open(kCard, 1, PCM_OUT, &config);
    struct pcm* b = pcm_open(kCard, 2, PCM_OUT, &config);
    ASSERT_EQ(pcm_start(a), 0);
    // The count is of running streams, not of start calls. Counting this start again would leave a
    // playback behind after the single stop.
    ASSERT_EQ(pcm_start(a), 0);  // already running: counted once
    ASSERT_EQ(pcm_start(b), 0);
    EXPECT_EQ(card_->running_playbacks(), 2);
    EXPECT_EQ(pcm_stop(a), 0);
    // A second stop succeeds and must not lower the count again, or stream b would be missed
    // below.
    EXPECT_EQ(pcm_stop(a), 0);
    EXPECT_EQ(card_->running_playbacks(), 1);
    EXPECT_EQ(pcm_close(a), 0);
    // Stream b was never stopped, so closing it has to end its playback and bring the count from 1
    // to 0.
    EXPECT_EQ(pcm_close(b), 0);
    EXPECT_EQ(card_->running_playbacks(), 0);
}

}  // namespace
