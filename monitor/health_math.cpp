// Sample computation and unit conversions of the health pass. Pure functions, no state.
#include "monitor/health_math.h"

#include "monitor/monitor.h"

namespace {

// RTLOG W1 codes the firmware writes instead of a measurement.
constexpr uint32_t kW1StatusCodeFd = 0xFFFFFD;
constexpr uint32_t kW1StatusCodeFe = 0xFFFFFE;

// Impedances above this are reported as the 100-ohm code.
constexpr float kMaxMeasuredOhms = 80.0f;

// Truncated thousandths of a 2^-19 fixed-point word, taken in double precision.
uint32_t q19_thousandths(uint32_t word) {
    return static_cast<uint32_t>(static_cast<double>(word) * (1.0 / 524288.0) * 1000.0);
}

}  // namespace

uint32_t cs35l41_to_health_units(float value) {
    float scaled = value * 100000.0f;
    // Converting an out-of-range float is undefined in C++; clamp to what the hardware gives.
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(scaled);
}

float cs35l41_temperature_celsius(uint32_t raw) {
    return static_cast<float>(raw) * (1.0f / 16384.0f);
}

float cs35l41_excursion_mm(uint32_t raw) {
    return static_cast<float>(raw) * (1.0f / 524288.0f);
}

uint32_t cs35l41_impedance_sample(uint32_t w1, uint32_t w3, uint32_t w5) {
    float ohms;
    if (w1 == kW1StatusCodeFd) {
        if (q19_thousandths(w5) > 100) {
            ohms = 3.0f;
        } else {
            ohms = q19_thousandths(w3) < 100 ? 1.0f : 100.0f;
        }
    } else if (w1 == kW1StatusCodeFe) {
        ohms = 1.0f;
    } else {
        // Same constant and product order as the calibration's resistance conversion.
        ohms = static_cast<float>(w1) * 5.857143f * 0.0001220703125f;
        if (ohms > kMaxMeasuredOhms) ohms = 100.0f;
    }
    return cs35l41_to_health_units(ohms);
}

uint32_t cs35l41_pick_impedance(const uint32_t sorted[5]) {
    // The 100-ohm code marks a failed measurement; prefer a real one below it when there is one.
    uint32_t value = sorted[2];
    if (value == IMPEDANCE_CODE_100_OHM) value = sorted[1];
    if (value == IMPEDANCE_CODE_100_OHM) value = sorted[0];
    return value;
}
