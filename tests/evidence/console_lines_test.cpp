// spkhost's console prints a multi-line message as logcat does: each line under the full prefix,
// so that its output is what a phone gives and the device-log reader takes it back whole.
#include <gtest/gtest.h>

#include <sstream>

#include "evidence/log_reader.h"
#include "evidence/logcat_line.h"
#include "support/test_util.h"

namespace {

TEST(ConsoleLines, EveryLineOfAMultiLineMessageHasItsPrefix) {
    spk::CommandResult r =
            spk::RunCommand("cd " SPK_SOURCE_DIR
                            " && printf 'card amps 1\\ninit \"SpeakerNum=1\"\\nwait-ready\\n"
                            "deinit\\n' | " SPKHOST_PATH " --cal data/speaker_2amp.cal -");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::istringstream in(r.output);
    std::string line;
    std::vector<evidence::LogcatLine> dump;
    std::vector<std::string> texts;
    while (std::getline(in, line)) {
        texts.push_back(line);
        if (line.find("Dump calibration") == std::string::npos &&
            line.find("cal_") == std::string::npos && line.find("amp_") == std::string::npos &&
            line.find("digital_pcm_gain") == std::string::npos) {
            continue;
        }
        evidence::LogcatLine l;
        ASSERT_TRUE(evidence::ParseLogcatLine(texts.back(), &l)) << line;
        if (l.tag == "audio_hw_35l41" && l.prio == 'W') dump.push_back(l);
    }
    // The record's eight lines, all with the first line's time, pid, tid, priority and tag.
    ASSERT_GE(dump.size(), 8u);
    for (size_t i = 1; i < 8; ++i) {
        EXPECT_EQ(dump[i].stamp, dump[0].stamp);
        EXPECT_EQ(dump[i].pid, dump[0].pid);
        EXPECT_EQ(dump[i].tid, dump[0].tid);
    }
    EXPECT_EQ(dump[1].message, " amp_index: '0' = 'Left/Top cs35l41 amp'            ");
    EXPECT_EQ(dump[7].message, " digital_pcm_gain: '331'");

    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    evidence::SourceInfo info;
    auto src = evidence::OpenStringSource(r.output, "console");
    std::string error;
    ASSERT_TRUE(evidence::ReadLogSource(src.get(), &builder, &info, &error));
    builder.Finish();
    ASSERT_EQ(run.starts.size(), 1u);
    ASSERT_EQ(run.starts[0].bring_up.records.size(), 1u);
    EXPECT_EQ(run.starts[0].bring_up.records[0].cal_r, 0x2756u);
}

}  // namespace
