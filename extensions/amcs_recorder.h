/*
 * Statistics of the acoustic shock muting episodes of one dual-speaker period, and their report
 * to the host's legacy metric reporter when the period ends.
 */
#ifndef SPK_EXTENSIONS_AMCS_RECORDER_H
#define SPK_EXTENSIONS_AMCS_RECORDER_H

#include <stdint.h>

#include <memory>

#include "host/legacy_audio_metric_wrapper.h"
#include "public/timer"

namespace orvane::kiv::audio::cs35l41 {

/* Handed to the host by address: three consecutive 32-bit integers, 12 bytes. */
struct AmcsMetric {
    int32_t kind;        /* kAmcsReportKind just before a report, 0 otherwise */
    int32_t count;       /* muting episodes started in the period */
    int32_t duration_ms; /* sum of the finished episodes, 32-bit wrap-around */
};
static_assert(sizeof(AmcsMetric) == 12, "AmcsMetric is the host's record layout");

/* The record kind of an acoustic shock report. */
constexpr int32_t kAmcsReportKind = 4;

/* Not thread-safe: the acoustic shock controller calls it under its own lock. */
class AmcsRecorder {
  public:
    /* reporter may be null: the statistics are then kept but never reported. */
    explicit AmcsRecorder(std::unique_ptr<LegacyAudioMetricWrapper> reporter);
    AmcsRecorder(const AmcsRecorder&) = delete;
    AmcsRecorder& operator=(const AmcsRecorder&) = delete;

    /* Opens an episode: counts it and starts the timer, unless the timer already runs. */
    void StartEpisode();
    /* Closes the running episode, adding its whole milliseconds to duration_ms; nothing when
     * the timer is not running. */
    void FinishEpisode();
    /* Marks the record as a report and, when there is a reporter, hands it over and clears the
     * record (the reporter copies what it keeps before it returns). */
    void Report();

    const AmcsMetric& metric() const { return metric_; }
    const Timer& timer() const { return timer_; }

  private:
    Timer timer_;
    std::unique_ptr<LegacyAudioMetricWrapper> reporter_;
    AmcsMetric metric_ = {0, 0, 0};
};

}  // namespace orvane::kiv::audio::cs35l41

#endif  // SPK_EXTENSIONS_AMCS_RECORDER_H
