// Publication of health values: one heap record per value to the host's metric notifier, and one
// persistent property per metric holding every amplifier's value.
#define LOG_TAG "audio_hw_35l41"

#include "monitor/metrics.h"

#include <stdio.h>

#include <new>

#include <cutils/properties.h>
#include <log/log.h>

#include "core/amp_handle.h"

namespace {

// Property names by metric number - 1.
const char* const kMetricNames[] = {"impedances", "temperatures", "excursions", "heartbeats"};
constexpr uint32_t kMetricCount = sizeof(kMetricNames) / sizeof(kMetricNames[0]);

// Both buffers are the size the property service accepts for a value.
constexpr size_t kPropertyBufferLen = 92;

// Formats one value as the property shows it: heartbeats as a signed word, the other metrics in
// units of 1/100000 divided in single precision (the readers compare these texts exactly).
int format_metric_value(char* buf, size_t len, const char* separator, uint32_t metric,
                        uint32_t value) {
    if (metric == HEALTH_PROP_HEARTBEATS) {
        return snprintf(buf, len, "%s%d", separator, static_cast<int32_t>(value));
    }
    float scaled = static_cast<float>(value) / 100000.0f;
    return snprintf(buf, len, "%s%.6f", separator, static_cast<double>(scaled));
}

}  // namespace

void cs35l41_update_to_amcs(uint32_t kind, uint32_t amp_index, uint32_t value) {
    // A host that gave no notifier gets no reports.
    metric_notifier_t notifier = g_handle.notifier;
    if (!notifier) return;

    HealthMetricRecord* record = new (std::nothrow) HealthMetricRecord;
    if (!record) {
        ALOGE("%s: Failed to allocate memory on notifier callback", "cs35l41_update_to_amcs");
        return;
    }
    record->magic = HEALTH_METRIC_MAGIC;
    record->reserved0 = 0;
    record->constant20 = 20;
    record->reserved1 = 0;
    record->kind = kind;
    record->reserved2 = 0;
    record->constant8 = 8;
    record->amp_index = amp_index;
    record->value = value;
    // The notifier copies what it keeps before it returns, so the record lives only for the call.
    notifier(g_handle.adev, 4, record, sizeof(*record), 0, 0, 0, 0);
    delete record;
}

void cs35l41_set_healthe_data_to_property(const uint32_t* values, int32_t count, uint32_t metric) {
    char name[kPropertyBufferLen] = {0};
    char text[kPropertyBufferLen] = {0};
    if (!values || metric < 1 || metric > kMetricCount) return;

    snprintf(name, sizeof(name), "%s%s", HEALTH_PROPERTY_PREFIX, kMetricNames[metric - 1]);
    if (count == 0 || values[0] == 0) {
        property_set(name, "");
        return;
    }

    int len = format_metric_value(text, sizeof(text), "", metric, values[0]);
    // A value of 0 means "not measured": the list ends there. The length check keeps an outside
    // caller's longer list from writing past the buffer; four amplifiers never come near it.
    for (int32_t i = 1; i < count && values[i] != 0; ++i) {
        if (len < 0 || static_cast<size_t>(len) >= sizeof(text) - 1) break;
        int added = format_metric_value(text + len, sizeof(text) - len, ",", metric, values[i]);
        if (added < 0) break;
        len += added;
    }
    property_set(name, text);
}
