// Events that the host delivers while init is still configuring the module (the clients are
// registered before the configuration is written): the handlers that run without the state lock
// see the whole configuration, never a half-written one.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "host/audio_hal.h"
#include "support/module_test.h"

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

}  // namespace
