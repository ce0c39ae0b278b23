/*
 * The host's reporter of legacy audio metrics. The record passed to ReportMetric is only valid
 * during the call.
 */
#ifndef SPK_HOST_LEGACY_AUDIO_METRIC_WRAPPER_H
#define SPK_HOST_LEGACY_AUDIO_METRIC_WRAPPER_H

#include "host/audio_hal.h"

namespace orvane::kiv::audio {

class LegacyAudioMetricWrapper {
  public:
    explicit LegacyAudioMetricWrapper(struct audio_device* adev);
    virtual ~LegacyAudioMetricWrapper();
    /* record: the reporter's statistics record (for the acoustic shock statistics, three 32-bit
     * integers kind, count, duration_ms); flags: 0. */
    virtual int ReportMetric(const void* record, int flags);

  private:
    struct audio_device* adev_;
};

}  // namespace orvane::kiv::audio

#endif /* SPK_HOST_LEGACY_AUDIO_METRIC_WRAPPER_H */
