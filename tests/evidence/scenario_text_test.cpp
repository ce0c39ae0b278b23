// A scenario's text in pieces reads back as what was appended, across the pieces' edges.
#include <gtest/gtest.h>

#include <string>

#include "evidence/scenario_text.h"

namespace {

TEST(ScenarioText, PiecesHoldWhatWasAppendedInOrder) {
    evidence::ScenarioText text;
    std::string expected;
    // Lines until well past two pieces, one longer than a piece among them.
    for (int i = 0; expected.size() < 3u << 20; ++i) {
        std::string line = i == 1000 ? std::string(1500000, 'x') + "\n"
                                     : "backend-start " + std::to_string(i) + "\n";
        text += line;
        expected += line;
    }
    text += 'Z';
    expected += 'Z';
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_GT(text.pieces().size(), 2u);
    std::string joined;
    for (const std::string& p : text.pieces()) joined += p;
    EXPECT_EQ(joined, expected);

    evidence::ScenarioText head;
    head += "# header\n";
    head.Take(std::move(text));
    EXPECT_TRUE(text.empty());
    std::string whole = "x";
    head.MoveTo(&whole);
    EXPECT_EQ(whole, "x# header\n" + expected);
    EXPECT_TRUE(head.empty());
}

}  // namespace
