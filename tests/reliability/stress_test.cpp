// Concurrency stress: several host event threads deliver random events (every registered id,
// unregistered ones, random and null payloads) while other threads take dumps, send proximity
// readings and ask the battery and thermal services, across repeated init/deinit cycles. Events
// and proximity readings go on while deinit runs, as the host may deliver them then. Bounded in
// count (fixed numbers of operations per thread and cycle); ASan and TSan builds check it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/reliability_rig.h"

namespace {

constexpr int kCycles = 4;
constexpr int kEventThreads = 4;
constexpr int kEventsPerThread = 150;
constexpr int kDumps = 20;
constexpr int kServiceCalls = 100;

const int32_t kCommonIds[] = {COMMON_EVENT_HIBERNATE,     COMMON_EVENT_1,
                              COMMON_EVENT_BACKEND_START, COMMON_EVENT_BACKEND_REMOVE,
                              COMMON_EVENT_BACKEND_STOP,  COMMON_EVENT_15,
                              COMMON_EVENT_PHONE_MODE,    COMMON_EVENT_ROTATION};
const int32_t kUsecaseIds[] = {USECASE_EVENT_PRE_ACTIVE, USECASE_EVENT_POST_DEACTIVE};

// A payload worth sending for that event: mostly meaningful values, sometimes anything.
int32_t RandomValue(std::mt19937& rng, int32_t event) {
    std::uniform_int_distribution<int> pick(0, 9);
    if (pick(rng) == 0) return static_cast<int32_t>(rng());
    switch (event) {
        case COMMON_EVENT_ROTATION: {
            const int32_t rotations[] = {0, 90, 180, 270, 45};
            return rotations[pick(rng) % 5];
        }
        case COMMON_EVENT_PHONE_MODE:
            return pick(rng) % 4;
        case COMMON_EVENT_HIBERNATE:
            return pick(rng) % 2;
        default:
            return pick(rng);  // devices 0 .. 9 (3 and above 7 are not followed)
    }
}

class Stress : public reliability::LifecycleRig {};

TEST_F(Stress, RandomEventsDumpsReadingsAndServicesAcrossCycles) {
    sim::CardLayout layout;
    layout.amps = 2;
    layout.firmware_booted = true;
    MakeRig(layout);
    PlaceCalFile(reliability::GoodCalRecords());
    host().SetEventThreads(kEventThreads);
    const int threads = reliability::ThreadCount();
    const size_t since = Mark();
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);

    std::atomic<int> delivered{0};     // callbacks that ran and returned 0
    std::atomic<int> unregistered{0};  // -ENOENT: no client for the id (or none at all)
    std::atomic<int> other{0};         // anything else: a module callback never returns it

    for (int cycle = 0; cycle < kCycles; cycle++) {
        const char* args = cycle % 2 ? "SpeakerNum=2,Rotation,AcousticShockProtection"
                                     : "SpeakerNum=2,Rotation";
        ASSERT_EQ(Init(args), 0) << "cycle " << cycle;
        std::atomic<bool> deinit_done{false};

        std::vector<std::thread> senders;
        for (int t = 0; t < kEventThreads; t++) {
            senders.emplace_back([&, t] {
                std::mt19937 rng(1000 * cycle + t);
                std::uniform_int_distribution<int> pick(0, 99);
                for (int i = 0; i < kEventsPerThread || !deinit_done; i++) {
                    if (i >= 10 * kEventsPerThread) break;  // bounds the tail during deinit
                    int choice = pick(rng);
                    int ret;
                    if (choice < 15) {
                        int32_t id = choice < 13 ? kUsecaseIds[choice % 2] : 99;
                        ret = host().DeliverUsecaseOn(t, id);
                    } else {
                        int32_t id = choice < 95 ? kCommonIds[choice % 8] : 40 + choice;
                        std::optional<int32_t> value;
                        if (pick(rng) >= 10) value = RandomValue(rng, id);
                        ret = host().DeliverCommonOn(t, id, value);
                    }
                    if (ret == 0) {
                        delivered++;
                    } else if (ret == -ENOENT) {
                        unregistered++;
                    } else {
                        other++;
                    }
                }
            });
        }
        std::thread proximity([&] {
            std::mt19937 rng(77 + cycle);
            for (int i = 0; i < kServiceCalls || !deinit_done; i++) {
                if (i >= 10 * kServiceCalls) break;
                host().Proximity(static_cast<int>(rng() % 2));
            }
        });
        // Dumps and the services run only while the module is up: the host hands them out
        // at init and takes them back at deinit.
        std::thread dumps([&] {
            for (int i = 0; i < kDumps; i++) cs35l41_amp_dump(null_fd);
        });
        std::thread services([&] {
            std::mt19937 rng(5 + cycle);
            for (int i = 0; i < kServiceCalls; i++) {
                if (auto* battery = host().battery_control()) {
                    battery->SetCurrentLimit(1.0f + static_cast<float>(rng() % 500) / 100.0f);
                    battery->GetCurrentLimit();
                }
                if (auto* power = host().power_wrapper()) power->GetSpeakerPower();
            }
        });
        dumps.join();
        services.join();
        EXPECT_EQ(DeinitWithin(30000), 0);
        deinit_done = true;
        for (std::thread& sender : senders) sender.join();
        proximity.join();
        EXPECT_EQ(host().registered_event_clients(), 0) << "cycle " << cycle;
    }
    close(null_fd);

    EXPECT_GT(delivered.load(), 0);
    EXPECT_GT(unregistered.load(), 0);
    EXPECT_EQ(other.load(), 0);
    ExpectAllReleased(since, threads);
}

}  // namespace
