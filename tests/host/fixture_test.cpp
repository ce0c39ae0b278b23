// The module test fixture against the module itself: bring-up on the simulated card and host,
// the registrations it makes, a health pass after a playback start, and the release that frees
// both event clients and withdraws both services.
#include <android/log.h>
#include <gtest/gtest.h>

#include "support/module_test.h"

namespace {

class FixtureTest : public spk::ModuleTest {
  protected:
    // Two plausible records (the card's own checksum rule decides whether they are accepted).
    std::vector<SpeakerCalData> TwoRecords() {
        return {SpeakerCalData{0x2A0000, 1, 0x2A0001, 25, 10, 0},
                SpeakerCalData{0x2B0000, 1, 0x2B0001, 25, 10, 0}};
    }
};

TEST_F(FixtureTest, BringUpRegistersWithTheHostAndEnds) {
    MakeRig({});
    PlaceCalFile(TwoRecords());
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    ASSERT_TRUE(WaitReady());
    EXPECT_EQ(HandleState(), STATE_READY);

    std::vector<sim::EventRegistration> regs = host().event_registrations();
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_FALSE(regs[0].common);
    EXPECT_EQ(regs[0].priority, 6);
    EXPECT_EQ(regs[0].usecases, (std::vector<int32_t>{UC_ULTRASOUND}));
    EXPECT_EQ(regs[0].events,
              (std::vector<int32_t>{USECASE_EVENT_PRE_ACTIVE, USECASE_EVENT_POST_DEACTIVE}));
    EXPECT_TRUE(regs[1].common);
    EXPECT_EQ(regs[1].events, (std::vector<int32_t>{12, 1, 2, 3, 4, 15, 7, 8}));
    EXPECT_EQ(regs[1].priority, 6);
    EXPECT_NE(host().battery_control(), nullptr);
    EXPECT_NE(host().power_wrapper(), nullptr);
}

TEST_F(FixtureTest, PlaybackStartLeadsToAPublishedPass) {
    MakeRig({});
    PlaceCalFile(TwoRecords());
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    ASSERT_TRUE(WaitReady());
    size_t mark = Mark();
    host().DeliverCommon(COMMON_EVENT_BACKEND_START, 1);
    ASSERT_TRUE(WaitPass(mark));
    // Each pass reports every value of both amplifiers to the notifier.
    EXPECT_GE(host().metric_calls().size(), 8u);
    EXPECT_GE(CountEvents("metric", mark), 8);
}

TEST_F(FixtureTest, DeinitFreesTheClientsAndWithdrawsTheServices) {
    MakeRig({});
    NoCalFile();
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    ASSERT_TRUE(WaitReady());
    size_t mark = Mark();
    EXPECT_EQ(Deinit(), 0);
    EXPECT_EQ(host().registered_event_clients(), 0);
    EXPECT_EQ(host().event_client_frees(), 2);
    EXPECT_EQ(host().battery_control(), nullptr);
    EXPECT_EQ(host().power_wrapper(), nullptr);
    std::vector<sim::trace::Event> regs = EventsSince("host.register", mark);
    ASSERT_EQ(regs.size(), 2u);
    for (const sim::trace::Event& e : regs) EXPECT_EQ(e.Str("set"), "false");
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_BACKEND_START, 1), -ENOENT);

    // The module is released, both event clients included, before the services go: an event
    // still arriving must not reach a service that is being torn down.
    std::vector<std::string> order;
    for (const sim::trace::Event& e : sim::trace::Snapshot(mark)) {
        if (e.ev == "host.free") order.push_back("free " + e.Str("kind"));
        if (e.ev == "host.register") order.push_back("withdraw " + e.Str("service"));
        if (e.ev == "log" && e.Str("msg") ==
                                     "cs35l41_amp_release_resources: release resources "
                                     "completed") {
            order.push_back("released");
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"free usecase", "free common", "released",
                                               "withdraw battery", "withdraw thermal"}));
}

TEST_F(FixtureTest, RefusedRegistrationIsInitsResult) {
    MakeRig({});
    NoCalFile();
    host().SetEventClientFail(sim::Host::ClientKind::Common, -7);
    EXPECT_EQ(Init("SpeakerNum=2"), -7);
    EXPECT_EQ(host().registered_event_clients(), 0);
}

TEST_F(FixtureTest, CalibrationFileLandsUnderTheVendorRoot) {
    PlaceCalBytes(std::string(24, '\x01'));
    std::string path = vendor_root() + "/mnt/vendor/persist/audio/speaker.cal";
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[32];
    EXPECT_EQ(fread(buf, 1, sizeof(buf), f), 24u);
    fclose(f);
    EXPECT_STREQ(getenv("AUDIO_SPK_VENDOR_ROOT"), vendor_root().c_str());
}

}  // namespace
