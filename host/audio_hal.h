/*
 * What the module uses of the host audio HAL that loads it: the audio device record, use cases,
 * the event services and the metric notifier. The host defines these; on the workstation the
 * simulated host (sim/host) provides them. Results are 0 on success, any other value an error.
 */
#ifndef SPK_HOST_AUDIO_HAL_H
#define SPK_HOST_AUDIO_HAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct audio_route;
struct mixer;
struct audio_device;

/* The host's audio backend configuration and the Android audio mode, passed through unchanged. */
typedef int32_t backend_cfg_t;
typedef int32_t audio_mode_t;

/* Use-case ids the module asks the host about. */
#define UC_DEEP_BUFFER_PLAYBACK 2
#define UC_ULTRASOUND 10
#define UC_HOSTLESS_UL 26

/* Use-case events. */
#define USECASE_EVENT_PRE_ACTIVE 14
#define USECASE_EVENT_POST_DEACTIVE 17

/* Common events; the payload's first 32-bit word is the event's value. */
#define COMMON_EVENT_1 1
#define COMMON_EVENT_BACKEND_START 2
#define COMMON_EVENT_BACKEND_REMOVE 3
#define COMMON_EVENT_BACKEND_STOP 4
#define COMMON_EVENT_PHONE_MODE 7
#define COMMON_EVENT_ROTATION 8
#define COMMON_EVENT_HIBERNATE 12
#define COMMON_EVENT_15 15

/* Android audio modes in which a call is up. */
#define AUDIO_MODE_IN_CALL 2
#define AUDIO_MODE_IN_COMMUNICATION 3

/* A use case as the host describes it. pcm_device is negative when the use case has none. */
struct audio_usecase {
    int32_t id;
    const char* name;
    int32_t pcm_device;
};

/* The host audio device. The module reads card and calls the three lookups; it never closes what
 * they return (the route and the shared mixer belong to the host). Each lookup may return null. */
struct audio_device {
    unsigned int card;
    struct audio_route* (*get_audio_route)(struct audio_device* adev);
    struct mixer* (*get_mixer)(struct audio_device* adev);
    struct audio_usecase* (*get_usecase)(struct audio_device* adev, int32_t usecase_id);
    void* host_data; /* the host's own */
};

/* An event client registered with the host. */
struct event_client;

/* Called on a host thread for the registered ids only. The return value has no meaning. */
typedef int (*usecase_event_callback)(int32_t event, struct audio_usecase* usecase);
typedef int (*common_event_callback)(int32_t event, void* payload);

/* 0 with *client filled, any other value is an error (and *client stays null). */
int event_allocate_usecase_event_client(struct audio_device* adev, struct event_client** client,
                                        const int32_t* usecases, uint32_t usecase_count,
                                        const int32_t* events, uint32_t event_count,
                                        int32_t priority, usecase_event_callback callback,
                                        void* user_data);
int event_allocate_common_event_client(struct audio_device* adev, struct event_client** client,
                                       const int32_t* events, uint32_t event_count,
                                       int32_t priority, common_event_callback callback,
                                       void* user_data);
/* 0 on success. No callback of the client runs after the call returns; the call waits for a
 * callback in flight, so it must not be made from inside one. *client is left as it is: the
 * caller clears its own handle. */
int event_free_usecase_event_client(struct audio_device* adev, struct event_client** client);
int event_free_common_event_client(struct audio_device* adev, struct event_client** client);

/* The host's metric notifier, given to init: (adev, 4, record, record size, 0, 0, 0, 0). It runs on
 * the caller's thread and must copy what it keeps before it returns. */
typedef int (*metric_notifier_t)(struct audio_device* adev, int32_t type, void* data, uint32_t size,
                                 int32_t arg4, int32_t arg5, int32_t arg6, int32_t arg7);

/* Proximity sensor service. Readings below 1 mean close, 1 and above far. The callback runs on a
 * thread of the host's; deregistration never waits for a callback that is running. */
typedef int (*ProximitySensorCallback)(int p_value, void* context);
int sensor_registerProximitySensorCallback(struct audio_device* adev, int client_id,
                                           ProximitySensorCallback callback, void* context);
int sensor_deregisterProximitySensorCallback(struct audio_device* adev, int client_id);

#ifdef __cplusplus
}
#endif

#endif /* SPK_HOST_AUDIO_HAL_H */
