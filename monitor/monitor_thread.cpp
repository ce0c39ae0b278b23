// Placeholder so that the module links while this part is being written; replaced by the real one.
#include "module/amp_handle.h"
#include "monitor/monitor.h"

void* cs35l41_monitor_thread(void*) {
    pthread_mutex_lock(&g_handle.lock);
    while (g_handle.state != STATE_EXIT) pthread_cond_wait(&g_handle.cond, &g_handle.lock);
    pthread_mutex_unlock(&g_handle.lock);
    return nullptr;
}
void cs35l41_rtlogger_data_analysis(void) {}
void cs35l41_bdlogger_data_analysis(void) {}
void cs35l41_dump_debug_info(uint32_t) {}
uint32_t cs35l41_impedance_sample(uint32_t, uint32_t, uint32_t) {
    return 0;
}
uint32_t cs35l41_pick_impedance(const uint32_t sorted[5]) {
    return sorted[2];
}
