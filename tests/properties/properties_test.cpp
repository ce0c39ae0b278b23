// The in-process property store: set, get with defaults, listing, the length limit, the trace,
// and concurrent use.
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sim/trace.h"

namespace {

// Exercises the property calls through two helpers: one gathers the callback listing into a map,
// the other reads a value into a full-size buffer and checks the returned length each time. No
// test clears the store, so each works on keys of its own and the listing test filters by prefix.
// The trace test reads back the events recorded after a mark, and the last test checks its values
// under competing threads.
std::map<std::string, std::string> ListAll() {
    std::map<std::string, std::string> all;
    property_list(
            [](const char* key, const char* value, void* cookie) {
                (*static_cast<std::map<std::string, std::string>*>(cookie))[key] = value;
            },
            &all);
    return all;
}

// The buffer starts uninitialised, so property_get must terminate it even for an absent or null
// key. A null fallback then reads as "".
std::string Get(const char* key, const char* fallback = nullptr) {
    char value[PROPERTY_VALUE_MAX];
    int length = property_get(key, value, fallback);
    EXPECT_EQ(length, static_cast<int>(std::string(value).size()));
    return value;
}

TEST(PropertiesTest, SetThenGetAndDefaults) {
    const char* key = "persist.vendor.app.audio.metric.speaker.impedance";
    EXPECT_EQ(Get(key), "");
    EXPECT_EQ(Get(key, "none"), "none");
    ASSERT_EQ(property_set(key, "7.20000,7.40000"), 0);
    EXPECT_EQ(Get(key, "none"), "7.20000,7.40000");
    ASSERT_EQ(property_set(key, ""), 0);
    // A stored empty value counts as set, so the fallback is not used.
    EXPECT_EQ(Get(key, "none"), "");
}

TEST(PropertiesTest, ValueLimitIsPropertyValueMaxMinusOne) {
    // The limit includes the terminating NUL: with a limit of 92, 91 characters fit.
    std::string longest(PROPERTY_VALUE_MAX - 1, 'a');
    ASSERT_EQ(property_set("t.long", longest.c_str()), 0);
    EXPECT_EQ(Get("t.long"), longest);
    std::string too_long(PROPERTY_VALUE_MAX, 'b');
    EXPECT_EQ(property_set("t.long", too_long.c_str()), -1);
    // A refused set must leave the earlier value; the differing letters would show a truncated
    // overwrite.
    EXPECT_EQ(Get("t.long"), longest);
    // A default longer than a value may be is cut, as the buffer only holds that much.
    EXPECT_EQ(Get("t.absent", too_long.c_str()), std::string(PROPERTY_VALUE_MAX - 1, 'b'));
}

TEST(PropertiesTest, NullAndEmptyArgumentsAreRefused) {
    EXPECT_EQ(property_set(nullptr, "1"), -1);
    EXPECT_EQ(property_set("", "1"), -1);
    EXPECT_EQ(property_set("t.key", nullptr), -1);
    EXPECT_EQ(property_get("t.key", nullptr, "x"), 0);
    EXPECT_EQ(Get(nullptr, "x"), "x");
    EXPECT_EQ(property_list(nullptr, nullptr), -1);
    EXPECT_EQ(ListAll().count("t.key"), 0u);
}

TEST(PropertiesTest, ListGivesEveryPropertyInKeyOrder) {
    ASSERT_EQ(property_set("t.list.b", "2"), 0);
    ASSERT_EQ(property_set("t.list.a", "1"), 0);
    // Setting b, a, b tells key order from insertion order, and replacement from a second entry.
    ASSERT_EQ(property_set("t.list.b", "3"), 0);
    std::vector<std::string> seen;
    property_list(
            [](const char* key, const char* value, void* cookie) {
                if (std::string(key).rfind("t.list.", 0) != 0) return;
                static_cast<std::vector<std::string>*>(cookie)->push_back(std::string(key) + "=" +
                                                                          value);
            },
            &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"t.list.a=1", "t.list.b=3"}));
}

TEST(PropertiesTest, EachSuccessfulSetIsTraced) {
    size_t mark = sim::trace::Count();
    property_set("t.traced", "on");
    // One character too long, so this set is refused and must leave no event.
    property_set("t.traced", std::string(PROPERTY_VALUE_MAX, 'x').c_str());
    std::vector<std::string> sets;
    for (const sim::trace::Event& event : sim::trace::Snapshot(mark)) {
        if (event.ev == "prop.set") sets.push_back(event.Str("name") + "=" + event.Str("value"));
    }
    EXPECT_EQ(sets, std::vector<std::string>{"t.traced=on"});
}

// Writers, readers and a lister at once: every value read is one that was written whole, and
// the store ends with each writer's last value.
TEST(PropertiesTest, ConcurrentUseKeepsValuesWhole) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([w] {
            // Writers 0 and 2 compete for t.shared.0, writers 1 and 3 for t.shared.1.
            std::string key = "t.shared." + std::to_string(w % 2);
            for (int i = 0; i < kRounds; ++i) {
                // Lengths cycle from 1 to PROPERTY_VALUE_MAX - 1, so no set exceeds the limit; one
                // letter per writer makes a mixed value visible.
                std::string value(1 + (i % (PROPERTY_VALUE_MAX - 1)), static_cast<char>('a' + w));
                property_set(key.c_str(), value.c_str());
                property_set(("t.own." + std::to_string(w)).c_str(), std::to_string(i).c_str());
            }
        });
    }
    // A plain bool suffices: only the reader thread touches it until the join.
    bool whole = true;
    threads.emplace_back([&whole] {
        for (int i = 0; i < kRounds; ++i) {
            std::string value = Get("t.shared.0");
            // Before the first write the value is empty and the loop does not run.
            for (char c : value) whole = whole && c == value[0];
            ListAll();
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(whole);
    for (int w = 0; w < kWriters; ++w) {
        // Each t.own key has a single writer, so its final value is certain: 1999.
        EXPECT_EQ(Get(("t.own." + std::to_string(w)).c_str()), std::to_string(kRounds - 1));
    }
}

}  // namespace
