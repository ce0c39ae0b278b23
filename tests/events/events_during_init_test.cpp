// Events that the host delivers while init is still configuring the module (the clients are
// registered before the configuration is written): the handlers that run without the state lock
// see the whole configuration, never a half-written one.
#include <atomic>
#include <functional>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "core/config_gate.h"
#include "host/audio_hal.h"
#include "support/module_test.h"
#include "support/test_util.h"

namespace {

class EventsDuringInit : public spk::ModuleTest {};

TEST_F(EventsDuringInit, HibernateSeesTheParsedSpeakerCount) {
    constexpr int kCycles = 20;
    MakeRig({.amps = 4, .firmware_booted = true});
    NoCalFile();
    host().SetEventThreads(2);
    size_t trace = Mark();
    std::atomic<int> handled{0};
    for (int cycle = 0; cycle < kCycles; cycle++) {
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            int n = 0;
            while (!stop) {
                int32_t event = n++ % 2 ? COMMON_EVENT_HIBERNATE : COMMON_EVENT_PHONE_MODE;
                int ret = host().DeliverCommon(event, event == COMMON_EVENT_HIBERNATE ? 1 : 0);
                if (ret == 0 && event == COMMON_EVENT_HIBERNATE) handled++;
            }
        });
        ASSERT_EQ(Init("SpeakerNum=4,AcousticShockProtection"), 0);
        ASSERT_EQ(Deinit(), 0);
        stop = true;
        sender.join();
    }
    // Each handled hibernate wrote every one of the four amplifiers, the last one included.
    int last_amp_writes = 0;
    for (const sim::trace::Event& e : EventsSince("ctl.set", trace)) {
        last_amp_writes += e.Str("name") == "R2 Hibernate Force Wake";
    }
    EXPECT_EQ(last_amp_writes, handled.load());
}

// The same without a race to win: the test holds the gate as init does while it configures. A
// handler delivered then must come to rest at the gate, having done nothing, and finish once the
// gate opens.
struct GatedEvent {
    const char* what;
    int32_t event;
    int32_t value;
};

void PrintTo(const GatedEvent& c, std::ostream* os) {
    *os << c.what;
}

class GatedHandler : public EventsDuringInit, public ::testing::WithParamInterface<GatedEvent> {
  protected:
    // What the handler has done since mark: hibernate writes of the last amplifier, or the phone
    // mode stored for the acoustic shock service (1, ringtone, is stored as 1).
    int Effects(size_t mark) const {
        if (GetParam().event == COMMON_EVENT_PHONE_MODE) return amp_load(&g_handle.audio_mode);
        int writes = 0;
        for (const sim::trace::Event& e : EventsSince("ctl.set", mark)) {
            writes += e.Str("name") == "R2 Hibernate Force Wake";
        }
        return writes;
    }
};

TEST_P(GatedHandler, WaitsAtTheGateUntilTheConfigurationIsWritten) {
    const GatedEvent& c = GetParam();
    MakeRig({.amps = 4, .firmware_booted = true});
    NoCalFile();
    ASSERT_EQ(Init("SpeakerNum=4,AcousticShockProtection"), 0);
    ASSERT_TRUE(WaitReady());
    const size_t mark = Mark();

    cs35l41_config_gate_close();
    std::atomic<bool> returned{false};
    int ret = -1;
    std::thread sender([&] {
        ret = host().DeliverCommon(c.event, c.value);
        returned = true;
    });
    // Every other thread at rest (the event thread at the gate) or the handler already back.
    EXPECT_TRUE(spk::WaitUntil([&] { return returned || spk::OtherThreadsWait(); }));
    EXPECT_FALSE(returned) << "the handler did not wait for the configuration";
    EXPECT_EQ(Effects(mark), 0);
    cs35l41_config_gate_open();
    sender.join();

    EXPECT_EQ(ret, 0);
    EXPECT_EQ(Effects(mark), 1);
    EXPECT_EQ(Deinit(), 0);
}

INSTANTIATE_TEST_SUITE_P(LockFree, GatedHandler,
                         ::testing::Values(GatedEvent{"hibernate", COMMON_EVENT_HIBERNATE, 1},
                                           GatedEvent{"phone_mode", COMMON_EVENT_PHONE_MODE, 1}),
                         [](const ::testing::TestParamInfo<GatedEvent>& info) {
                             return std::string(info.param.what);
                         });

}  // namespace
