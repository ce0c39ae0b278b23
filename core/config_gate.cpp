// The gate that lock-free event handlers pass, so that they read the configuration only once init
// has written it.
#include <pthread.h>

#include "core/config_gate.h"

namespace {

// Statically initialised and never destroyed: handlers may pass it at any time.
pthread_mutex_t config_gate = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

void cs35l41_config_gate_close(void) {
    pthread_mutex_lock(&config_gate);
}

void cs35l41_config_gate_open(void) {
    pthread_mutex_unlock(&config_gate);
}

void cs35l41_config_gate_pass(void) {
    pthread_mutex_lock(&config_gate);
    pthread_mutex_unlock(&config_gate);
}
