// The run model's own arithmetic: the calibration record's bytes and ohms, the lookups the
// summary and the replay rely on.
#include "evidence/run_model.h"

#include <gtest/gtest.h>

namespace {

using evidence::CalibrationRecord;

// The record is written as six 32-bit little-endian words in the order the fields are set here, so
// 0x2756 becomes 56 27 00 00 and the whole record is 24 bytes. Moving a field or changing its
// width breaks this comparison.
TEST(RunModel, CalibrationRecordBytesAreTheFileLayout) {
    CalibrationRecord r;
    r.cal_r = 0x2756;
    r.cal_status = 1;
    r.cal_checksum = 0x2757;
    r.cal_ambient = 0x19;
    r.amp_pcm_gain = 0xa;
    r.digital_pcm_gain = 0x331;
    const std::array<uint8_t, 24> expected = {0x56, 0x27, 0, 0, 1,    0, 0, 0, 0x57, 0x27, 0, 0,
                                              0x19, 0,    0, 0, 0x0a, 0, 0, 0, 0x31, 0x03, 0, 0};
    EXPECT_EQ(r.Bytes(), expected);
}

// Both points lie on one line through zero: 10070 steps give 7.199882 ohms and 10350 give
// 7.400077, about 0.000714983 ohm per step.
TEST(RunModel, CalibrationOhmsMatchTheModulesConversion) {
    CalibrationRecord r;
    r.cal_r = 0x2756;
    EXPECT_NEAR(r.Ohms(), 7.199882, 5e-7);
    r.cal_r = 0x286e;
    EXPECT_NEAR(r.Ohms(), 7.400077, 5e-7);
}

TEST(RunModel, LastCheckIsTheLatestAttemptsLine) {
    evidence::BringUp b;
    b.attempts.resize(2);
    b.attempts[0].checks.push_back({"Left/Top", 0, evidence::CalVerdict::kDefault, 1, 3});
    b.attempts[1].checks.push_back({"Left/Top", 0, evidence::CalVerdict::kApplied, 2, 9});
    // Both attempts hold a line for amp 0 and the later one wins; amp 1 has no line in either,
    // which gives null.
    ASSERT_NE(b.LastCheck(0), nullptr);
    EXPECT_EQ(b.LastCheck(0)->status, 2u);
    EXPECT_EQ(b.LastCheck(1), nullptr);
}

TEST(RunModel, CompleteNeedsBothEndsOfBringUp) {
    evidence::ModuleStart s;
    EXPECT_FALSE(s.Complete());
    s.begins_in_log = true;
    EXPECT_FALSE(s.Complete());
    s.bring_up.ended = true;
    EXPECT_TRUE(s.Complete());
    evidence::Run run;
    run.starts.push_back(s);
    // The newer start is incomplete, so the lookup has to step back over it to number 1.
    run.starts.push_back(evidence::ModuleStart());
    run.starts[0].number = 1;
    ASSERT_NE(run.LastComplete(), nullptr);
    EXPECT_EQ(run.LastComplete()->number, 1);
}

TEST(RunModel, SpeakerCountPrefersTheClosingLine) {
    evidence::ModuleStart s;
    evidence::HealthPass p;
    p.Speaker(2, "Left Bottom")->impedance = 700000;
    p.Speaker(0, "Left/Top");
    s.passes.push_back(p);
    // Until bring-up has ended, the count comes from the highest amp seen, 2, plus one, although
    // the pass holds just two speakers.
    EXPECT_EQ(s.SpeakerCount(), 3);
    ASSERT_EQ(s.passes[0].speakers.size(), 2u);
    EXPECT_EQ(s.passes[0].speakers[0].amp, 0);
    EXPECT_DOUBLE_EQ(*s.passes[0].Find(2)->ImpedanceOhm(), 7.0);
    s.bring_up.ended = true;
    s.bring_up.speaker_number = 4;
    EXPECT_EQ(s.SpeakerCount(), 4);
}

}  // namespace
