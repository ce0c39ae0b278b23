/*
 * Conversions of the protection firmware's raw words into the stored health units.
 */
#ifndef SPK_MONITOR_HEALTH_MATH_H
#define SPK_MONITOR_HEALTH_MATH_H

#include <stdint.h>

/* Fixed impedance codes in 1/100000 ohm. */
#define IMPEDANCE_CODE_1_OHM 100000u
#define IMPEDANCE_CODE_3_OHM 300000u
#define IMPEDANCE_CODE_100_OHM 10000000u

/* value * 100000 truncated toward zero, in single precision. Values beyond the 32-bit range
 * saturate (0 below, 0xFFFFFFFF above), as the device's conversion instruction does. */
uint32_t cs35l41_to_health_units(float value);

/* Degrees Celsius of a BDLOG_MAX_TEMP word (2^-14 C per unit). */
float cs35l41_temperature_celsius(uint32_t raw);
/* Millimetres of a BDLOG_MAX_EXC word (2^-19 mm per unit). */
float cs35l41_excursion_mm(uint32_t raw);

#endif /* SPK_MONITOR_HEALTH_MATH_H */
