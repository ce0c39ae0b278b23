/*
 * Publication of speaker health values: one HealthMetricRecord per value to the host's metric
 * notifier, and four persistent properties.
 */
#ifndef SPK_MONITOR_METRICS_H
#define SPK_MONITOR_METRICS_H

#include <stdint.h>

#define HEALTH_METRIC_MAGIC 0x614D6353u /* "ScMa" in memory */

enum HealthMetricKind {
    HEALTH_KIND_IMPEDANCE = 2,
    HEALTH_KIND_TEMPERATURE = 3,
    HEALTH_KIND_EXCURSION = 4,
    HEALTH_KIND_HEARTBEAT = 5,
};

enum HealthMetricProperty {
    HEALTH_PROP_IMPEDANCES = 1,
    HEALTH_PROP_TEMPERATURES = 2,
    HEALTH_PROP_EXCURSIONS = 3,
    HEALTH_PROP_HEARTBEATS = 4,
};

#define HEALTH_PROPERTY_PREFIX "persist.vendor.app.audio.metric.speaker."

/* The 36-byte record handed to the notifier: nine 32-bit words. */
struct HealthMetricRecord {
    uint32_t magic;
    uint32_t reserved0;
    uint32_t constant20;
    uint32_t reserved1;
    uint32_t kind;
    uint32_t reserved2;
    uint32_t constant8;
    uint32_t amp_index;
    uint32_t value;
};

extern "C" {
/* Reports one value: builds a record on the heap, calls the notifier (adev, 4, record, 36, 0...),
 * frees it. A failed allocation logs an ERROR and reports nothing. */
__attribute__((visibility("default"))) void cs35l41_update_to_amcs(uint32_t kind,
                                                                   uint32_t amp_index,
                                                                   uint32_t value);
/* Writes property metric (1 to 4) from count values: "%.6f" of value/100000 (single precision) or
 * "%d" for heartbeats, comma-separated, ending before the first 0. */
__attribute__((visibility("default"))) void cs35l41_set_healthe_data_to_property(
        const uint32_t* values, int32_t count, uint32_t metric);
}

#endif /* SPK_MONITOR_METRICS_H */
