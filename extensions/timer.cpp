// Timer of include/public/timer; it logs through android-base logging, as the code that times
// muting episodes does.
#define LOG_TAG "audio_hw_acoustic_shock"
#include <android-base/logging.h>

#include "public/timer"

namespace orvane::kiv::audio {

Timer::Clock::time_point (*Timer::clock_now)() = Timer::Clock::now;

void Timer::Start() {
    if (started) {
        LOG(ERROR) << __func__ << ": timer already started.";
        return;
    }
    started = true;
    start_time = clock_now();
}

void Timer::Stop() {
    if (!started) {
        LOG(ERROR) << __func__ << ": timer isn't started";
        return;
    }
    started = false;
    stop_time = clock_now();
    elapsed_ms = ElapsedMs(start_time, stop_time);
}

int32_t Timer::ElapsedMs(Clock::time_point start, Clock::time_point stop) {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count();
    // Signed 64-bit division truncates toward zero; the quotient is kept in 32 bits.
    return static_cast<int32_t>(ns / 1000000);
}

}  // namespace orvane::kiv::audio
