/*
 * State shared by the files of controls/ only: the table itself and its lock. Nothing outside
 * controls/ includes this header, so no mixer-control pointer can leave the folder.
 *
 * Lock order: g_handle.lock (when the caller holds it), then controls_lock. Nothing sleeps or
 * calls back into the module while controls_lock is held.
 */
#ifndef SPK_CONTROLS_CONTROL_TABLE_STATE_H
#define SPK_CONTROLS_CONTROL_TABLE_STATE_H

#include <pthread.h>
#include <stdint.h>

#include "controls/controls.h"
#include "core/amp_handle.h"

struct mixer_ctl;

/* One entry per control index: null until first loaded, then MAX_SPEAKERS handles (each null
 * until found). Guarded by controls_lock, like g_handle.mixer and retry_mixer_count. */
extern struct mixer_ctl** cs35l41_controls[CONTROL_COUNT];
extern pthread_mutex_t controls_lock;

/* The handle of (ctl_index, amp_index), or null for a bad index or a missing entry or handle.
 * Call with controls_lock held. */
struct mixer_ctl* cs35l41_controls_handle_locked(uint32_t ctl_index, uint32_t amp_index);
/* Frees every entry (DEBUG line each). Call with controls_lock held. */
void cs35l41_release_controls_locked(void);

#endif /* SPK_CONTROLS_CONTROL_TABLE_STATE_H */
