// Start-up and tear-down: init, deinit and the release that both share.
#define LOG_TAG "audio_hw_35l41"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <log/log.h>
#include <tinyalsa/asoundlib.h>

#include "calibration/calibration.h"
#include "controls/controls.h"
#include "core/amp_handle.h"
#include "core/config_gate.h"
#include "extensions/extensions.h"
#include "module/module.h"
#include "monitor/monitor.h"

cs35l41_thread_create_fn cs35l41_thread_create = pthread_create;

namespace {

const int32_t kUsecases[] = {UC_ULTRASOUND};
const int32_t kUsecaseEvents[] = {USECASE_EVENT_PRE_ACTIVE, USECASE_EVENT_POST_DEACTIVE};
const int32_t kCommonEvents[] = {COMMON_EVENT_HIBERNATE,     COMMON_EVENT_1,
                                 COMMON_EVENT_BACKEND_START, COMMON_EVENT_BACKEND_REMOVE,
                                 COMMON_EVENT_BACKEND_STOP,  COMMON_EVENT_15,
                                 COMMON_EVENT_PHONE_MODE,    COMMON_EVENT_ROTATION};
// The host's priority for this module's event clients.
constexpr int32_t kEventPriority = 6;

template <typename T, size_t N>
constexpr uint32_t count_of(const T (&)[N]) {
    return N;
}

void set_defaults(metric_notifier_t notifier) {
    g_handle.speaker_number = 2;
    g_handle.notifier = notifier;
    g_handle.rotation = -1;
    g_handle.cal_file_missing = false;
    g_handle.acoustic_shock_enabled = false;
    g_handle.rotation_enabled = false;
    amp_store(&g_handle.us_active, false);
    amp_store(&g_handle.firmware_loaded, false);
    g_handle.force_lr_swap = false;
    g_handle.lr_swap = false;
    g_handle.amp_type = AMP_TYPE_CS35L41;
}

void start_extension_services(struct audio_device* adev) {
    if (g_handle.acoustic_shock_enabled) AcousticShockInitialize(&g_handle.acoustic_shock, adev);
    BatteryControlInitialize(&g_handle.battery_control, adev);
    PowerMonitorInitialize(&g_handle.power_monitor, adev, g_handle.speaker_number);
}

// After release, so that the event clients feeding the acoustic shock service are already gone.
void stop_extension_services(struct audio_device* adev) {
    if (g_handle.acoustic_shock_enabled) AcousticShockDeinitialize(&g_handle.acoustic_shock);
    BatteryControlDeinitialize(&g_handle.battery_control);
    PowerMonitorDeinitialize(&g_handle.power_monitor, adev);
}

// Init's failure path once lock has been released: nothing of the attempt stays behind.
int fail_after_unlock(struct audio_device* adev, bool services_started, int ret) {
    cs35l41_amp_release_resources();
    if (services_started) stop_extension_services(adev);
    pthread_mutex_unlock(&init_lock);
    return ret;
}

int fail_locked(struct audio_device* adev, int ret) {
    cs35l41_config_gate_open();
    pthread_mutex_unlock(&g_handle.lock);
    return fail_after_unlock(adev, false, ret);
}

int register_event_clients(struct audio_device* adev) {
    static const char* const kFunc = "cs35l41_amp_init";
    int ret = event_allocate_usecase_event_client(
            adev, &g_handle.uc_event_client, kUsecases, count_of(kUsecases), kUsecaseEvents,
            count_of(kUsecaseEvents), kEventPriority, cs35l41_amp_uc_event, &g_handle);
    if (ret != 0) {
        ALOGE("%s: %d fail to allocate UC event", kFunc, ret);
        return ret;
    }
    ret = event_allocate_common_event_client(adev, &g_handle.common_event_client, kCommonEvents,
                                             count_of(kCommonEvents), kEventPriority,
                                             cs35l41_amp_common_event, &g_handle);
    if (ret != 0) ALOGE("%s: %d fail to allocate comm event", kFunc, ret);
    return ret;
}

void join_thread(pthread_t thread, bool* started, const char* which) {
    if (!*started) return;
    int ret = pthread_join(thread, nullptr);
    if (ret != 0) {
        ALOGE("%s: ret: %d(%s), %s", "cs35l41_amp_release_resources", ret, strerror(ret), which);
    }
    *started = false;
}

}  // namespace

int cs35l41_amp_init(struct audio_device* adev, metric_notifier_t notifier, void* /*reserved*/,
                     const char* args) {
    static const char* const kFunc = "cs35l41_amp_init";
    if (!adev) {
        ALOGE("%s: adev is NULL", kFunc);
        return -EINVAL;
    }
    pthread_mutex_lock(&init_lock);
    // A second init without deinit would clear the record under the running threads and lose
    // its event clients, and the next deinit would join a thread that waits for ever.
    if (amp_load(&cs35l41_running)) {
        ALOGE("%s: already initialized, deinit first", kFunc);
        pthread_mutex_unlock(&init_lock);
        return -EBUSY;
    }
    memset(&g_handle, 0, sizeof(g_handle));
    cs35l41_reset_controls_table();
    memset(cal_data, 0, sizeof(cal_data));

    pthread_mutex_init(&g_handle.lock, nullptr);
    pthread_condattr_t cond_attr;
    pthread_condattr_init(&cond_attr);
    // A change of the wall clock must not disturb the monitor thread's long timed wait.
    pthread_condattr_setclock(&cond_attr, CLOCK_MONOTONIC);

    // Held until the configuration is parsed and the services run: the handlers that take it
    // may already receive events once the clients are registered.
    pthread_mutex_lock(&g_handle.lock);
    g_handle.state = STATE_IDLE;
    g_handle.adev = adev;
    pthread_cond_init(&g_handle.cond, &cond_attr);
    pthread_condattr_destroy(&cond_attr);

    cs35l41_config_gate_close();
    int ret = register_event_clients(adev);
    if (ret != 0) return fail_locked(adev, ret);

    set_defaults(notifier);
    if (args) {
        cs35l41_parse_arguments(args);
        if (g_handle.speaker_number > MAX_SPEAKERS) {
            ALOGE("%s: Do not support %d cs35l41 amp", kFunc,
                  static_cast<int>(g_handle.speaker_number));
            return fail_locked(adev, -EINVAL);
        }
    }
    start_extension_services(adev);
    cs35l41_config_gate_open();
    pthread_mutex_unlock(&g_handle.lock);

    ret = cs35l41_thread_create(&g_handle.calibration_thread, nullptr,
                                cs35l41_apply_calibration_thread, &g_handle);
    if (ret != 0) {
        ALOGE("%s: ret: %d, failed to create apply calibration thread", kFunc, ret);
        return fail_after_unlock(adev, true, -EINVAL);
    }
    g_handle.calibration_thread_started = true;
    ret = cs35l41_thread_create(&g_handle.monitor_thread, nullptr, cs35l41_monitor_thread,
                                &g_handle);
    if (ret != 0) {
        ALOGE("%s: ret: %d, failed to create monitor thread", kFunc, ret);
        return fail_after_unlock(adev, true, -EINVAL);
    }
    g_handle.monitor_thread_started = true;
    amp_store(&cs35l41_running, true);
    pthread_mutex_unlock(&init_lock);
    return 0;
}

void cs35l41_amp_release_resources(void) {
    static const char* const kFunc = "cs35l41_amp_release_resources";
    // Bring-up's last step sets STATE_READY whatever the state was: it is joined before the exit
    // is announced (core/concurrency.h, docs/decisions.md).
    join_thread(g_handle.calibration_thread, &g_handle.calibration_thread_started, "apply thread");
    pthread_mutex_lock(&g_handle.lock);
    g_handle.state = STATE_EXIT;
    pthread_cond_signal(&g_handle.cond);
    pthread_mutex_unlock(&g_handle.lock);

    // Threads first, then the event clients: after this no thread and no callback runs.
    join_thread(g_handle.monitor_thread, &g_handle.monitor_thread_started, "monitor thread");
    if (g_handle.uc_event_client) {
        if (event_free_usecase_event_client(g_handle.adev, &g_handle.uc_event_client) != 0) {
            ALOGE("%s: Failed to free usecase event", kFunc);
        }
        g_handle.uc_event_client = nullptr;
    }
    if (g_handle.common_event_client) {
        if (event_free_common_event_client(g_handle.adev, &g_handle.common_event_client) != 0) {
            ALOGE("%s: Failed to free common event", kFunc);
        }
        g_handle.common_event_client = nullptr;
    }

    cs35l41_release_controls_and_mixer();
    pthread_mutex_destroy(&g_handle.lock);
    pthread_cond_destroy(&g_handle.cond);
    if (g_handle.pcm_rx) {
        pcm_close(g_handle.pcm_rx);
        g_handle.pcm_rx = nullptr;
    }
    if (g_handle.pcm_tx) {
        pcm_close(g_handle.pcm_tx);
        g_handle.pcm_tx = nullptr;
    }
    ALOGD("%s: release resources completed", kFunc);
}

int cs35l41_amp_deinit(struct audio_device* adev) {
    pthread_mutex_lock(&init_lock);
    // Only a successful init leaves anything to release (core/concurrency.h): a refused init has
    // released what it made, and a second deinit or one without init would lock and destroy a
    // lock and a condition that are gone, which Android's C library aborts on.
    if (!amp_load(&cs35l41_running)) {
        pthread_mutex_unlock(&init_lock);
        return 0;
    }
    amp_store(&cs35l41_running, false);
    cs35l41_amp_release_resources();
    stop_extension_services(adev);
    pthread_mutex_unlock(&init_lock);
    return 0;
}
