// The demo is what a new user runs first (scripts/run): it must pass its own checks and show each
// of the module's five jobs in its output.
#include <gtest/gtest.h>
#include <string>

#include "support/test_util.h"

namespace {

TEST(Demo, PassesAndShowsTheFiveJobs) {
    spk::CommandResult run = spk::RunCommand(SPKHOST_PATH);
    const std::string& out = run.output;
    ASSERT_EQ(run.exit_code, 0) << out;
    struct Job {
        const char* what;
        const char* text;
    } jobs[] = {
            {"bring-up with calibration check", "cs35l41_apply_calibration_data: ret: 0"},
            {"bring-up finished", "cs35l41_apply_calibration_thread: ret: 0, state: 1"},
            {"health values in the summary", "impedance 7.199880 ohm, temperature 40.000000 C"},
            {"published properties", "persist.vendor.app.audio.metric.speaker.impedances = "},
            {"a playback event", "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 1"},
            {"the current limit service", "current-limit? -> 3.5"},
            {"the power service", "speaker-power? -> "},
            {"the dump", " Dump Last Speaker Health Data:"},
            {"its own checks", " 0 failed"},
    };
    for (const Job& job : jobs) {
        EXPECT_NE(out.find(job.text), std::string::npos) << job.what << ": \"" << job.text << "\"";
    }
}

}  // namespace
