/*
 * The module's global state record and the module-level data beside it. Which lock guards which
 * field, the lock order, the words read without a lock (through amp_load() / amp_store()) and the
 * state transitions: core/concurrency.h.
 */
#ifndef SPK_CORE_AMP_HANDLE_H
#define SPK_CORE_AMP_HANDLE_H

#include <pthread.h>
#include <stdint.h>

#include "host/audio_hal.h"

struct mixer;
struct pcm;

#define MAX_SPEAKERS 4

enum AmpState {
    STATE_IDLE = 0,
    STATE_READY = 1,
    STATE_STOPPED = 2,
    STATE_PLAYING = 3,
    STATE_EXIT = 4,
};

enum AmpType {
    AMP_TYPE_CS35L41 = 0,
    AMP_TYPE_CS35L43 = 1,
    AMP_TYPE_COUNT = 2,
};

/* The 24-byte record of one speaker in the calibration file (little-endian words). */
struct SpeakerCalData {
    uint32_t cal_r;
    uint32_t cal_status;
    uint32_t cal_checksum;
    uint32_t cal_ambient;
    uint32_t amp_pcm_gain;
    uint32_t digital_pcm_gain;
};

struct AmpHandle {
    struct audio_device* adev;
    struct mixer* mixer; /* guarded by the control table's lock; only controls/ touches it */
    struct pcm* pcm_rx;
    struct pcm* pcm_tx;
    struct event_client* uc_event_client;
    struct event_client* common_event_client;
    int32_t state;
    uint32_t speaker_number;
    bool us_active;
    bool firmware_loaded; /* amp_load/amp_store */
    bool rotation_enabled;
    int32_t rotation;
    bool force_lr_swap;
    bool lr_swap;
    bool cal_file_missing;
    pthread_mutex_t lock;
    pthread_t calibration_thread;
    pthread_t monitor_thread;
    pthread_cond_t cond;
    metric_notifier_t notifier;
    int32_t audio_mode; /* amp_load/amp_store */
    bool acoustic_shock_enabled;
    void* acoustic_shock;
    void* battery_control;
    void* power_monitor;
    uint32_t amp_type;
    uint32_t impedances[MAX_SPEAKERS];   /* 1/100000 ohm; amp_load/amp_store */
    uint32_t temperatures[MAX_SPEAKERS]; /* 1/100000 degree C; amp_load/amp_store */
    uint32_t excursions[MAX_SPEAKERS];   /* 1/100000 mm; amp_load/amp_store */
    uint32_t heartbeats[MAX_SPEAKERS];   /* raw word; amp_load/amp_store */
    /* Whether each thread was created, so that release joins only what exists. */
    bool calibration_thread_started;
    bool monitor_thread_started;
};

extern struct AmpHandle g_handle;
/* True from a successful init until deinit starts; amp_load/amp_store. The dump reads it: the
 * host's own dump may come before init, after a failed init or after deinit, when g_handle holds
 * no device to reach and a control load would open a mixer that nothing closes. Deinit reads it:
 * only a successful init leaves anything to release. */
extern bool cs35l41_running;
/* Serializes init, deinit and the dump (core/concurrency.h). */
extern pthread_mutex_t init_lock;
extern struct SpeakerCalData cal_data[MAX_SPEAKERS];
extern uint32_t impedance_samples[MAX_SPEAKERS][5];

/* Fixed tables. */
extern const char* const cs35l41_amp_type_names[AMP_TYPE_COUNT]; /* "cs35l41", "cs35l43" */
/* "Left/Top", "Right/Bottom", "Left Bottom", "Right Bottom"; "Invalid index" beyond. */
const char* cs35l41_position_name(uint32_t amp_index);

/* Log tag of the module core. */
#define CS35L41_LOG_TAG "audio_hw_35l41"

template <typename T>
static inline T amp_load(const T* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
template <typename T>
static inline void amp_store(T* word, T value) {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

/* Resistance code to ohms as the logs and the dump show it (single precision, 41/7 * 2^-13). */
static inline float cs35l41_cal_r_to_ohms(uint32_t cal_r) {
    if (cal_r == 0x00FFFFFDu || cal_r == 0x00FFFFFEu) return (float)cal_r;
    return (float)cal_r * 5.857142925262451f * 0.0001220703125f;
}

#endif /* SPK_CORE_AMP_HANDLE_H */
