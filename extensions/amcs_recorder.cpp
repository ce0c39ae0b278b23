// Muting-episode statistics of the acoustic shock controller.
#include "extensions/amcs_recorder.h"

#include <utility>

namespace orvane::kiv::audio::cs35l41 {

AmcsRecorder::AmcsRecorder(std::unique_ptr<LegacyAudioMetricWrapper> reporter)
    : reporter_(std::move(reporter)) {}

void AmcsRecorder::StartEpisode() {
    if (timer_.started) return;
    metric_.count++;
    timer_.Start();
}

void AmcsRecorder::FinishEpisode() {
    if (!timer_.started) return;
    timer_.Stop();
    // Unsigned addition: a sum past 2^31 ms wraps as the host expects instead of overflowing.
    metric_.duration_ms = static_cast<int32_t>(static_cast<uint32_t>(metric_.duration_ms) +
                                               static_cast<uint32_t>(timer_.elapsed_ms));
}

void AmcsRecorder::Report() {
    metric_.kind = kAmcsReportKind;
    if (!reporter_) return;
    reporter_->ReportMetric(&metric_, 0);
    metric_ = {0, 0, 0};
}

}  // namespace orvane::kiv::audio::cs35l41
