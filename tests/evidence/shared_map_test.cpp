// The replay's per-pass maps: read as std::map reads, shared by copies until one is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evidence/shared_map.h"

namespace {

using Map = evidence::SharedMap<std::string, int>;

std::string Items(const Map& m) {
    std::string s;
    for (const auto& [k, v] : m) s += k + "=" + std::to_string(v) + " ";
    return s;
}

TEST(SharedMap, ReadsInKeyOrderAndInsertsOnIndex) {
    Map m;
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.count("b"), 0u);
    m["c"] = 3;
    m["a"] = 1;
    m["b"];
    EXPECT_EQ(Items(m), "a=1 b=0 c=3 ");
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.count("b"), 1u);
    const Map& read = m;
    EXPECT_EQ(read.find("c")->second, 3);
    EXPECT_TRUE(read.find("d") == read.end());
    m.clear();
    EXPECT_TRUE(m.empty());
}

// A write through one copy is not seen through the other, whichever is written.
TEST(SharedMap, ACopyIsItsOwnOnceWritten) {
    Map a;
    a["x"] = 1;
    Map b = a;
    EXPECT_TRUE(b.SharesWith(a));
    b["x"] = 2;
    EXPECT_FALSE(b.SharesWith(a));
    EXPECT_EQ(a.find("x")->second, 1);
    Map c = a;
    a.find("x")->second = 5;
    EXPECT_EQ(c.find("x")->second, 1);
    for (auto& [k, v] : c) v = 9;
    EXPECT_EQ(a.find("x")->second, 5);
    EXPECT_EQ(Items(c), "x=9 ");
}

TEST(SharedMap, EqualMapsShareTheirStorageOnRequest) {
    Map a, b, c;
    a["k"] = 1;
    b["k"] = 1;
    c["k"] = 2;
    b.ShareIfEqual(a);
    EXPECT_TRUE(b.SharesWith(a));
    c.ShareIfEqual(a);
    EXPECT_FALSE(c.SharesWith(a));
    EXPECT_EQ(c.find("k")->second, 2);
    b["k"] = 3;  // and are their own again once written
    EXPECT_EQ(a.find("k")->second, 1);
}

}  // namespace
