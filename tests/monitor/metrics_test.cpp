// Publication of health values: the property texts and the notifier record.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <ostream>

#include "core/amp_handle.h"
#include "monitor/alloc_hook.h"
#include "monitor/metrics.h"
#include "sim/host.h"

namespace {

// What a property holds before the case; it stays when nothing is written.
const char kUnwritten[] = "<earlier text>";

// With "" as the fallback, an unset property and one written as empty text both come back as an
// empty string. Tests that must tell "wrote nothing" from "wrote an empty list" store kUnwritten
// first.
std::string property(const std::string& name) {
    char value[PROPERTY_VALUE_MAX] = {0};
    property_get(name.c_str(), value, "");
    return value;
}

struct PropertyCase {
    const char* what;
    std::vector<uint32_t> values;
    // Handed to the module as given, independent of values.size(). It may be smaller, to show that
    // the count cuts the list, but a larger one could make the module read past the vector.
    int32_t count;
    uint32_t metric;
    const char* name;  // after the prefix
    const char* text;  // kUnwritten: no property written
};

// Names the case in test listings.
void PrintTo(const PropertyCase& c, std::ostream* os) {
    *os << c.what;
}

// Metrics 1 to 3 print hundred-thousandths with six decimals, so 1464285 becomes 14.642850. The
// division is in single precision: 1234.56789 comes out as 1234.567871, the nearest float. Metric
// 4 prints whole signed numbers. A zero ends the list even when later values are set, so {0, 5}
// gives an empty text. An empty text still counts as a write, while an unknown metric leaves
// kUnwritten in place.
const PropertyCase kPropertyCases[] = {
        {"two impedances", {1464285, 1403000}, 2, 1, "impedances", "14.642850,14.030000"},
        {"six decimals", {812345, 798765}, 2, 1, "impedances", "8.123450,7.987650"},
        {"single-precision division", {123456789}, 1, 1, "impedances", "1234.567871"},
        {"temperatures", {4100000, 28442}, 2, 2, "temperatures", "41.000000,0.284420"},
        {"excursions",
         {12500, 100000, 7, 42},
         4,
         3,
         "excursions",
         "0.125000,1.000000,0.000070,0.000420"},
        {"largest word", {0xFFFFFFFF}, 1, 3, "excursions", "42949.671875"},
        {"heartbeat then zero", {74565, 0}, 2, 4, "heartbeats", "74565"},
        {"first heartbeat zero", {0, 5}, 2, 4, "heartbeats", ""},
        {"heartbeat is signed", {0x80000000}, 1, 4, "heartbeats", "-2147483648"},
        {"four heartbeats", {1, 2, 3, 4}, 4, 4, "heartbeats", "1,2,3,4"},
        {"list ends at a zero", {100000, 0, 300000}, 3, 1, "impedances", "1.000000"},
        {"count limits the list",
         {100000, 200000, 300000},
         2,
         1,
         "impedances",
         "1.000000,2.000000"},
        {"count zero", {100000}, 0, 2, "temperatures", ""},
        {"metric zero", {100000}, 1, 0, "impedances", kUnwritten},
        {"metric five", {100000}, 1, 5, "impedances", kUnwritten},
};

class HealthProperty : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(HealthProperty, Text) {
    const PropertyCase& c = GetParam();
    std::string name = std::string(HEALTH_PROPERTY_PREFIX) + c.name;
    property_set(name.c_str(), kUnwritten);
    cs35l41_set_healthe_data_to_property(c.values.data(), c.count, c.metric);
    EXPECT_EQ(property(name), c.text) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, HealthProperty, ::testing::ValuesIn(kPropertyCases));

// Count and metric are valid here, so the null pointer alone must stop the write. The table cases
// run under the suite name Table/HealthProperty, which keeps this plain TEST from clashing with
// their fixture.
TEST(HealthProperty, NullValuesWriteNothing) {
    property_set(HEALTH_PROPERTY_PREFIX "impedances", kUnwritten);
    cs35l41_set_healthe_data_to_property(nullptr, 2, 1);
    EXPECT_EQ(property(HEALTH_PROPERTY_PREFIX "impedances"), kUnwritten);
}

TEST(HealthProperty, LongListFromAnOutsideCallerStaysInItsBuffer) {
    // Twelve large values would need 155 characters; the text stops at what the buffer holds.
    std::vector<uint32_t> values(12, 0xFFFFFFFF);
    cs35l41_set_healthe_data_to_property(values.data(), 12, 1);
    std::string text = property(HEALTH_PROPERTY_PREFIX "impedances");
    // A property value holds PROPERTY_VALUE_MAX - 1 = 91 characters plus the terminator. Each
    // value takes 13 with its comma, so 91 is seven of them, and the 26 characters compared below
    // are the first two.
    EXPECT_EQ(text.size(), 91u);
    EXPECT_EQ(text.compare(0, 26, "42949.671875,42949.671875,"), 0);
}

struct NotifierCall {
    struct audio_device* adev;
    int32_t type;
    uint32_t size;
    uint32_t words[9];
    int32_t tail[4];
};
// Global because the notifier is a plain function pointer with no argument for test state; SetUp
// empties it before each case.
std::vector<NotifierCall> g_calls;

int record_notifier(struct audio_device* adev, int32_t type, void* data, uint32_t size, int32_t a4,
                    int32_t a5, int32_t a6, int32_t a7) {
    NotifierCall call{adev, type, size, {}, {a4, a5, a6, a7}};
    // Copies 36 bytes whatever size says, so the record must be at least that long. Having a copy
    // lets the checks run after the report call has returned.
    memcpy(call.words, data, sizeof(call.words));
    g_calls.push_back(call);
    return 0;
}

class HealthReport : public ::testing::Test {
  protected:
    void SetUp() override {
        g_calls.clear();
        g_handle.adev = &device_;
        g_handle.notifier = record_notifier;
    }
    // Runs after a failed ASSERT or a skip too. Without it a later test could inherit the forced
    // allocation failure, or a g_handle.adev that points into this destroyed fixture.
    void TearDown() override {
        alloc_hook::FailSize(0);
        g_handle.adev = nullptr;
        g_handle.notifier = nullptr;
    }
    struct audio_device device_ = {};
};

// The other tests read the record as nine 32-bit words, so these offsets fix their indexes: kind
// is word 4 (16 / 4), amp_index word 7 and value word 8.
TEST_F(HealthReport, RecordLayout) {
    EXPECT_EQ(sizeof(HealthMetricRecord), 36u);
    EXPECT_EQ(offsetof(HealthMetricRecord, kind), 16u);
    EXPECT_EQ(offsetof(HealthMetricRecord, amp_index), 28u);
    EXPECT_EQ(offsetof(HealthMetricRecord, value), 32u);
    const uint8_t magic_bytes[4] = {0x53, 0x63, 0x4D, 0x61};  // "ScMa"
    uint32_t magic = HEALTH_METRIC_MAGIC;
    EXPECT_EQ(memcmp(&magic, magic_bytes, 4), 0);
}

TEST_F(HealthReport, TemperatureOfSecondAmplifier) {
    cs35l41_update_to_amcs(HEALTH_KIND_TEMPERATURE, 1, 4100000);
    ASSERT_EQ(g_calls.size(), 1u);
    const NotifierCall& call = g_calls[0];
    EXPECT_EQ(call.adev, &device_);
    EXPECT_EQ(call.type, 4);
    EXPECT_EQ(call.size, 36u);
    // Word 0 is the magic as a little-endian number. Word 4 is the kind, 3 for temperature, which
    // is one more than the property metric 2 for the same quantity. The value goes out as the raw
    // integer, not divided by 100000.
    const uint32_t expected[9] = {0x614D6353, 0, 20, 0, 3, 0, 8, 1, 4100000};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(call.words[i], expected[i]) << "word " << i;
    for (int32_t word : call.tail) EXPECT_EQ(word, 0);
}

TEST_F(HealthReport, OneRecordAllocationPerReport) {
    if (!alloc_hook::kAvailable) GTEST_SKIP() << "allocation hook not available under sanitizers";
    // The reports below run on the calling thread, so that is the thread to count.
    alloc_hook::Watch(pthread_self());
    alloc_hook::Start(sizeof(HealthMetricRecord));
    cs35l41_update_to_amcs(HEALTH_KIND_HEARTBEAT, 3, 0xFFFFFFFF);
    cs35l41_update_to_amcs(HEALTH_KIND_IMPEDANCE, 0, 1);
    // CountOfSize matches 36-byte requests. A NotifierCall embeds a 36-byte copy plus other
    // fields, so growth of g_calls can't be mistaken for a record.
    alloc_hook::Stop();
    // The recording notifier is test code too: its own vector growth is not the module's, so
    // only the records are compared.
    EXPECT_EQ(alloc_hook::CountOfSize(), 2);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].words[4], 5u);
    EXPECT_EQ(g_calls[0].words[7], 3u);
    EXPECT_EQ(g_calls[0].words[8], 0xFFFFFFFFu);
    EXPECT_EQ(g_calls[1].words[4], 2u);
}

TEST_F(HealthReport, FailedAllocationLogsAndReportsNothing) {
    if (!alloc_hook::kAvailable) GTEST_SKIP() << "allocation hook not available under sanitizers";
    sim::LogCapture log;
    alloc_hook::FailSize(sizeof(HealthMetricRecord));
    cs35l41_update_to_amcs(HEALTH_KIND_EXCURSION, 0, 100000);
    // One failed request means the allocation is not tried again, and the notifier is not called
    // with a missing record.
    EXPECT_EQ(alloc_hook::Failed(), 1);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(log.CountOf("cs35l41_update_to_amcs: Failed to allocate memory on notifier callback",
                          6, "audio_hw_35l41"),
              1);
}

TEST_F(HealthReport, NoNotifierDropsTheReport) {
    if (!alloc_hook::kAvailable) GTEST_SKIP() << "allocation hook not available under sanitizers";
    g_handle.notifier = nullptr;
    alloc_hook::Watch(pthread_self());
    alloc_hook::Start(sizeof(HealthMetricRecord));
    cs35l41_update_to_amcs(HEALTH_KIND_IMPEDANCE, 0, 100000);
    alloc_hook::Stop();
    // g_calls would prove nothing with the recorder detached. Count covers every size on this
    // thread, so zero shows that the notifier is checked before the record is allocated.
    EXPECT_EQ(alloc_hook::Count(), 0);
}

}  // namespace
