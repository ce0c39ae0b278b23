/*
 * Speaker health monitoring: the monitor thread and its health pass.
 */
#ifndef SPK_MONITOR_MONITOR_H
#define SPK_MONITOR_MONITOR_H

#include <stdint.h>

/* The thread's name as system tracing and ps show it (at most 15 characters). */
#define CS35L41_MON_THREAD_NAME "spk35l41-mon"

/* Thread entry; the argument is unused. Returns null. */
void* cs35l41_monitor_thread(void* arg);
/* One RTLOG impedance pass over every amplifier: set-up, five 200 ms cycles, middle sample. */
void cs35l41_rtlogger_data_analysis(void);
/* Temperature and excursion maxima and heartbeat of every amplifier. */
void cs35l41_bdlogger_data_analysis(void);
/* WARN lines with CSPL_STATE, CSPL_ERRORNO and CSPL_COMMAND of one amplifier. */
void cs35l41_dump_debug_info(uint32_t amp_index);

/* Impedance sample in 1/100000 ohm from the RTLOG words W1, W3 and W5 (fixed codes included). */
uint32_t cs35l41_impedance_sample(uint32_t w1, uint32_t w3, uint32_t w5);
/* The value kept from a sorted row of five samples: the middle one, passing over 10000000. */
uint32_t cs35l41_pick_impedance(const uint32_t sorted[5]);

#endif /* SPK_MONITOR_MONITOR_H */
