// The card under concurrent use: readers and writers on several threads through tinyalsa while
// another thread boots and stops the firmware and opens mixers. Run under TSan and ASan.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <tinyalsa/asoundlib.h>

#include "card/card_env.h"
#include "sim/card.h"

namespace {

// Drives one card from seven threads at once and then the registry from four, counting calls whose
// result is not allowed. In the first test four threads open their own mixers, two share one mixer
// and one switches the firmware and plays streams. DSP controls come and go under the readers, so
// their errors are partly tolerated, while amplifier controls must work throughout. The totals are
// checked after the join, when nothing changes the card any more.
constexpr unsigned int kCard = 8;
constexpr int kRounds = 300;

TEST(CardConcurrency, AccessWhileTheFirmwareBootsAndStops) {
    auto card = card_test::MakeCard(kCard, 4);
    std::atomic<int> failures{0};

    std::vector<std::thread> threads;
    for (int amp = 0; amp < 4; ++amp) {
        threads.emplace_back([amp, &failures]() {
            std::string beat = sim::DspControlName(amp, "400a4", "HALO_HEARTBEAT");
            std::string cal = sim::DspControlName(amp, "cd", "CAL_R");
            std::string wake = sim::AmpControlName(amp, "Hibernate Force Wake");
            for (int i = 0; i < kRounds; ++i) {
                // A new mixer in each round takes a new control list, which may be read before,
                // during or after a change of the firmware state.
                struct mixer* mixer = mixer_open(kCard);
                if (mixer == nullptr) {
                    // Worker threads count into an atomic, and the main thread judges the sum
                    // after joining them.
                    ++failures;
                    continue;
                }
                unsigned char bytes[4] = {0, 0, 0, static_cast<unsigned char>(i)};
                // The DSP controls may be gone: -ENODEV, or not even in this mixer's list.
                int r = mixer_ctl_set_array(mixer_get_ctl_by_name(mixer, cal.c_str()), bytes, 4);
                if (r != 0 && r != -ENODEV && r != -EINVAL) ++failures;
                r = mixer_ctl_get_array(mixer_get_ctl_by_name(mixer, beat.c_str()), bytes, 4);
                if (r != 0 && r != -ENODEV && r != -EINVAL) ++failures;
                struct mixer_ctl* ctl = mixer_get_ctl_by_name(mixer, wake.c_str());
                // This control does not depend on the firmware, so no error is tolerated here.
                if (mixer_ctl_set_value(ctl, 0, i & 1) != 0) ++failures;
                if (mixer_ctl_get_value(ctl, 0) < 0) ++failures;
                mixer_close(mixer);
            }
        });
    }
    // A mixer shared by two threads, as the host's mixer is.
    struct mixer* shared = mixer_open(kCard);
    ASSERT_NE(shared, nullptr);
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([shared, &failures]() {
            struct mixer_ctl* volume = mixer_get_ctl_by_name(shared, "R Digital PCM Volume");
            struct mixer_ctl* ramp = mixer_get_ctl_by_name(shared, "R PCM Soft Ramp");
            for (int i = 0; i < kRounds; ++i) {
                // With 300 rounds the values run from 0 to 299, inside the control's range, so a
                // refusal would be a real failure.
                if (mixer_ctl_set_value(volume, 0, i % 1000) != 0) ++failures;
                if (mixer_ctl_get_value(volume, 0) < 0) ++failures;
                if (mixer_ctl_set_enum_by_string(ramp, i & 1 ? "2ms" : "Off") != 0) ++failures;
            }
        });
    }
    threads.emplace_back([card, &failures]() {
        struct pcm_config config = card_test::PlaybackConfig();
        for (int i = 0; i < kRounds; ++i) {
            // Even rounds stop the firmware and odd ones boot it. The card starts out booted and
            // round 0 stops it, so each round really changes the state.
            card->SetFirmwareBooted(i % 2 == 1);
            struct pcm* stream = pcm_open(kCard, 9, PCM_OUT, &config);
            if (pcm_start(stream) != 0) ++failures;
            // Goes round the four amplifiers and touches the calibration state while other threads
            // access the DSP controls.
            card->SetCalStatus(i % 4, std::nullopt, 0);
            pcm_close(stream);
        }
        card->SetFirmwareBooted(true);
    });
    // The shared mixer may be closed only after this, because two of the threads use its handles.
    for (auto& t : threads) t.join();
    mixer_close(shared);

    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(card->FirmwareBooted());
    EXPECT_EQ(card->running_playbacks(), 0);
    // Four threads with 300 opens each and the shared mixer make 1201; PCM opens do not count.
    EXPECT_EQ(card->mixer_opens(), 4u * kRounds + 1);
    sim::Card::Unregister(kCard);
}

TEST(CardConcurrency, TheRegistryAcrossThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread keeps to its own card number, 20 to 23, so the registry is the only thing
        // they share, and no thread can remove another's card.
        threads.emplace_back([t]() {
            sim::CardLayout layout;
            layout.amps = 1 + t;
            for (int i = 0; i < 50; ++i) {
                // The returned pointer is dropped at once: the registry's own reference keeps the
                // card alive until Unregister.
                sim::Card::Create(20 + t, layout);
                struct mixer* mixer = mixer_open(20 + t);
                EXPECT_NE(mixer, nullptr);
                mixer_close(mixer);
                EXPECT_NE(sim::Card::Find(20 + t), nullptr);
                sim::Card::Unregister(20 + t);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(sim::Card::Find(20 + t), nullptr);
}

}  // namespace
