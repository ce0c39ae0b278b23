// Readers on several threads use the table while another thread forces lookup retries and
// releases it: every read sees either the card's value or a missing handle, never a handle of a
// closed mixer (the sanitizer builds check the latter).
#include <errno.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controls/controls.h"
#include "controls/table_checks.h"
#include "core/amp_handle.h"
#include "support/module_test.h"

namespace {

class ControlTableStress : public spk::ModuleTest {};

TEST_F(ControlTableStress, ReadersAndReleasesInterleave) {
    MakeRig({.amps = 2, .firmware_booted = true});
    g_handle.speaker_number = 2;
    g_handle.amp_type = AMP_TYPE_CS35L41;
    ASSERT_EQ(card().SetControl("DSP1 Protection cd CAL_R", {"0000012c"}), 0);
    ASSERT_EQ(card().SetControl("R PCM Source", {"1"}), 0);
    // Missing on the first opens, so that the first loads take the retry path.
    card().SetLate("R DSP1 Protection cd CAL_R", 3);

    constexpr int kReaders = 4;
    constexpr int kReadsPerReader = 3000;
    constexpr int kReloads = 300;
    std::atomic<bool> start{false};
    std::atomic<int> bad_words{0}, bad_values{0}, good_words{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; r++) {
        readers.emplace_back([&] {
            while (!start) std::this_thread::yield();
            for (int i = 0; i < kReadsPerReader; i++) {
                uint32_t word = cs35l41_get_mixer_array_value(CTL_CAL_R, 0);
                if (word == 300u) {
                    good_words++;
                } else if (word != static_cast<uint32_t>(-22)) {
                    bad_words++;
                }
                int value = cs35l41_ctl_get_value(CTL_PCM_SOURCE, 1, 0);
                if (value != 1 && value != -EINVAL) bad_values++;
            }
        });
    }
    std::thread releaser([&] {
        start = true;
        for (int i = 0; i < kReloads; i++) {
            cs35l41_load_controls(kCard, 2, CTL_CAL_R, CTL_PCM_SOURCE + 1);
            if (i % 2) {
                cs35l41_release_controls_and_mixer();
            } else {
                cs35l41_release_controls_memory();
            }
        }
        // Leave the table loaded so that the last reads can see the value.
        cs35l41_load_controls(kCard, 2, CTL_CAL_R, CTL_PCM_SOURCE + 1);
    });
    releaser.join();
    for (std::thread& t : readers) t.join();

    EXPECT_EQ(bad_words, 0);
    EXPECT_EQ(bad_values, 0);
    EXPECT_EQ(retry_mixer_count, 3);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_CAL_R, 0), 300u);
    EXPECT_EQ(cs35l41_get_mixer_array_value(CTL_CAL_R, 1), 0u);
    cs35l41_release_controls_and_mixer();
    EXPECT_FALSE(core_test::AnyControlEntryLoaded());
}

}  // namespace
