// The demo is what a new user runs first (scripts/run): it must pass its own checks and show each
// of the module's five jobs in its output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

std::string RunDemo(int* status) {
    std::string out;
    FILE* p = popen(SPKHOST_PATH " 2>&1", "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TEST(Demo, PassesAndShowsTheFiveJobs) {
    int status = -1;
    std::string out = RunDemo(&status);
    ASSERT_EQ(status, 0) << out;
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
