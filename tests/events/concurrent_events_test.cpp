// Several host threads deliver events at once while bring-up runs and health passes run: every
// event is handled, nothing deadlocks, and the sanitizer builds stay silent.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/audio_hal.h"
#include "support/module_test.h"

namespace {

constexpr int kWarn = 5;
const char kTag[] = "audio_hw_35l41";

class ConcurrentEvents : public spk::ModuleTest {};

TEST_F(ConcurrentEvents, EveryEventHandledWhileBringUpAndPassesRun) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 8;
    MakeRig({.amps = 2, .firmware_booted = true});
    PlaceCalFile({{0x286e, 1, 0x286f, 0x19, 0xa, 0x331}, {0x2900, 1, 0x2901, 0x19, 0xa, 0x331}});
    host().SetEventThreads(kThreads);
    ASSERT_EQ(Init("SpeakerNum=2,Rotation,AcousticShockProtection"), 0);
    size_t log_mark = LogMark();
    size_t trace = Mark();

    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; t++) {
        senders.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int round = 0; round < kRounds; round++) {
                int results[] = {
                        host().DeliverCommonOn(t, COMMON_EVENT_BACKEND_START, 1),
                        host().DeliverCommonOn(t, COMMON_EVENT_ROTATION, 90 * (round % 4)),
                        host().DeliverCommonOn(t, COMMON_EVENT_HIBERNATE, round % 2),
                        host().DeliverCommonOn(t, COMMON_EVENT_PHONE_MODE, round % 3),
                        host().DeliverUsecaseOn(t, USECASE_EVENT_PRE_ACTIVE),
                        host().DeliverUsecaseOn(t, USECASE_EVENT_POST_DEACTIVE),
                        host().DeliverCommonOn(t, COMMON_EVENT_1, 0),
                        host().DeliverCommonOn(t, COMMON_EVENT_BACKEND_STOP, 1),
                        host().DeliverCommonOn(t, COMMON_EVENT_BACKEND_REMOVE, 2),
                };
                for (int result : results) failures += result != 0;
            }
        });
    }
    go = true;
    for (std::thread& sender : senders) sender.join();
    ASSERT_TRUE(WaitReady());

    EXPECT_EQ(failures, 0);
    constexpr int kDelivered = kThreads * kRounds;
    EXPECT_EQ(CountEvents("host.event", trace), kDelivered * 9);
    // Five of the nine go through the playback step, each with its WARN line (the phone modes
    // used are 0 to 2: a value of 3 would count as the ignored device 3).
    int playback_lines = 0;
    for (const sim::LogLine& line : log().Lines(log_mark)) {
        playback_lines += line.prio == kWarn && line.tag == kTag &&
                          line.msg.rfind("cs35l41_amp_common_event: ret: ", 0) == 0;
    }
    EXPECT_EQ(playback_lines, kDelivered * 5);
    int rotation_lines = 0;
    for (const sim::LogLine& line : log().Lines(log_mark)) {
        rotation_lines += line.msg.rfind("update rotation ", 0) == 0;
    }
    EXPECT_EQ(rotation_lines, kDelivered);

    // A last start lets a pass run to its end before release.
    size_t pass = Mark();
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_BACKEND_START, 1), 0);
    EXPECT_TRUE(WaitPass(pass));
    EXPECT_EQ(Deinit(), 0);
    EXPECT_EQ(host().registered_event_clients(), 0);
}

}  // namespace
