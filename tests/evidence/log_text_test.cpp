// Log texts are held once for all records that share them, and go with their last user: a
// replayed start of hundreds of thousands of records holds a few hundred texts, not one per record.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "evidence/log_reader.h"
#include "evidence/log_text.h"
#include "evidence/model_builder.h"
#include "evidence/run_model.h"

namespace {

using evidence::LogText;

TEST(LogText, EqualTextsAreOneCopyThatGoesWithItsLastUser) {
    size_t before = LogText::Held();
    {
        LogText a(std::string("cs35l41_monitor: unique text 1"));
        LogText b(std::string_view("cs35l41_monitor: unique text 1"));
        EXPECT_EQ(LogText::Held(), before + 1);
        EXPECT_EQ(&a.str(), &b.str());
        EXPECT_TRUE(a == b);
        LogText c = a;
        LogText d(std::string("cs35l41_monitor: unique text 2"));
        EXPECT_EQ(LogText::Held(), before + 2);
        EXPECT_FALSE(a == d);
        d = c;  // the second text's only user lets it go
        EXPECT_EQ(LogText::Held(), before + 1);
        LogText e = std::move(d);
        EXPECT_TRUE(d.empty());
        EXPECT_EQ(e, "cs35l41_monitor: unique text 1");
    }
    EXPECT_EQ(LogText::Held(), before);
}

TEST(LogText, ReadsLikeTheString) {
    LogText t(std::string_view("control name = [R DSP Booted]"));
    EXPECT_EQ(t.size(), 29u);
    EXPECT_EQ(t.find('['), 15u);
    EXPECT_EQ(t.substr(16, 12), "R DSP Booted");
    EXPECT_EQ(t.back(), ']');
    EXPECT_EQ("x " + t, "x control name = [R DSP Booted]");
    EXPECT_NE(t, "control name = [DSP Booted]");
    LogText empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.str(), "");
    EXPECT_EQ(LogText(std::string()), empty);
}

// Many entries in one part, let go in an order unlike the one they came in: each text is found
// again as long as it has a user (a removal that lost a neighbour's place would make a second
// copy, which compares unequal).
TEST(LogText, TextsStayFindableAcrossGrowthAndRemovals) {
    size_t before = LogText::Held();
    std::vector<LogText> held;
    for (int i = 0; i < 5000; ++i) held.emplace_back("line " + std::to_string(i));
    EXPECT_EQ(LogText::Held(), before + 5000);
    for (int i = 0; i < 5000; i += 3) held[static_cast<size_t>(i)] = LogText();
    for (int i = 0; i < 5000; ++i) {
        if (i % 3 == 0) continue;
        LogText again("line " + std::to_string(i));
        EXPECT_EQ(&again.str(), &held[static_cast<size_t>(i)].str()) << i;
    }
    held.clear();
    EXPECT_EQ(LogText::Held(), before);
}

// The fleet reader reads files on several threads at once, each interning the same texts.
TEST(LogText, ThreadsShareTheTable) {
    size_t before = LogText::Held();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int round = 0; round < 200; ++round) {
                std::vector<LogText> texts;
                for (int i = 0; i < 50; ++i) texts.emplace_back("shared " + std::to_string(i));
                std::vector<LogText> copies = texts;
                EXPECT_EQ(copies[7], LogText("shared 7"));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(LogText::Held(), before);
}

// A module's log of many health passes repeats its lines: its records hold a few texts.
TEST(LogText, ARepetitiveLogHoldsItsTextsOnce) {
    size_t before = LogText::Held();
    evidence::Run run;
    {
        evidence::ModelBuilder builder(&run);
        evidence::SourceInfo info;
        evidence::LogTextReader reader(&builder, &info);
        uint64_t n = 0;
        for (int pass = 0; pass < 400; ++pass) {
            for (const char* m : {"cs35l41_monitor: Max temp: 0xa0000 ==> 40.000000 C",
                                  "cs35l41_monitor: Max exc: 0x10000 ==> 0.500000 mm"}) {
                std::string line = "12-23 10:00:0" + std::to_string(pass % 10) +
                                   ".000  4100  4107 D audio_hw_35l41: " + m;
                reader.Line(line, ++n);
            }
        }
        reader.Finish();
        builder.Finish();
    }
    ASSERT_EQ(run.records.size(), 800u);
    // Two messages, one tag and ten stamps.
    EXPECT_LE(LogText::Held(), before + 13);
    EXPECT_EQ(&run.records[0].message.str(), &run.records[798].message.str());
}

}  // namespace

namespace {

// A replayed start holds each of its records, and the replay's run's as well: a record is its
// numbers and three text numbers, whatever its texts are.
TEST(LogText, ARecordHoldsItsTextsByNumber) {
    EXPECT_EQ(sizeof(LogText), 4u);
    EXPECT_LE(sizeof(evidence::ModuleRecord), 48u);
}

}  // namespace
