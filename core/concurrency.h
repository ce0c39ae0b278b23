/*
 * The module's concurrency contract: its threads, its locks and what each guards, the order they
 * are taken in, the words read without a lock, and the playback state's transitions. The code
 * keeps short pointers here; docs/decisions.md says, for each order that looks optional, the
 * fault it prevents and the tests that fail when it is undone.
 *
 * Threads
 *   Host threads calling in:
 *     - the HAL's caller of init and deinit, and the caller of the dump (a dumpsys binder
 *       thread). Nothing in the host orders these against each other: init_lock does;
 *     - the host's event threads: the use-case and common event callbacks (module/events.cpp),
 *       delivered as soon as init has registered the clients, until release has freed them;
 *     - the proximity thread: readings into the acoustic shock controller's callback;
 *     - the callers of the services handed to the host: the battery throttle control and the
 *       speaker power wrapper (extensions/), on the host's own threads.
 *   The module's own threads, made by init and joined by release:
 *     - bring-up ("spk35l41-cal", calibration/calibration_thread.cpp): one run that holds
 *       g_handle.lock from its start to its end and sets STATE_READY as its last step;
 *     - the monitor ("spk35l41-mon", monitor/monitor_thread.cpp): waits on g_handle.cond with
 *       g_handle.lock held, runs each health pass without it.
 *   The services (acoustic shock, battery control, power monitor) have no threads of their own:
 *   they run on the host threads above.
 *
 * Locks, in the order they are taken (a thread holding one takes only those after it):
 *   1. init_lock (core/module_data.cpp, static): serializes init, deinit and the dump. Guards
 *      cs35l41_running, the configuration init writes (speaker count, type, feature flags, adev),
 *      the services' lifetime (their handles in g_handle) and the existence of g_handle.lock and
 *      g_handle.cond: only a successful init leaves them for deinit to release, and a deinit
 *      without a running module releases nothing. The dump holds it while it writes its report
 *      into memory and sends the report to the host's fd after releasing it, so that a slow
 *      reader never holds up deinit.
 *   2. g_handle.lock (made by init, destroyed by release): guards state, g_handle.cond, the PCM
 *      handles, rotation and the use-case flag's changes. Init holds it from the registration of
 *      the event clients until the configuration is written and the services run; bring-up for
 *      its whole run; the monitor while it waits and loads a pass's controls; the use-case,
 *      rotation and backend start/stop handlers; release while it announces the exit.
 *   3. The configuration gate (core/config_gate.h, static): init holds it over the same span as
 *      g_handle.lock in 2. The lock-free handlers (hibernate, and the acoustic shock inputs:
 *      phone mode, backend start and remove) pass it alone (take and release at once) before
 *      they read the configuration, so that a wake request or a call state never waits behind
 *      bring-up.
 *   4. The control table's lock (controls/control_table_state.h): guards the table, g_handle.mixer
 *      and retry_mixer_count. Taken inside controls/ only; nothing sleeps or calls back into the
 *      module while it is held.
 *   5. The acoustic shock controller's lock (extensions/acoustic_shock.h): its state changes, its
 *      recorder and its device operations. A leaf: nothing else is taken while it is held.
 *   The host's deregistration and free calls never wait for the module's locks.
 *
 * Words read without a lock (atomic, through amp_load / amp_store, so that the record stays plain
 * data that init clears with memset): cs35l41_running, firmware_loaded, us_active, audio_mode,
 * cal_file_missing, the calibration records (cal_data) and the four health arrays; the acoustic
 * shock controller's state and its device's gains, which its dump reads. The lock-free handlers
 * read the rest of the configuration only after passing the gate.
 *
 * Playback state (g_handle.state, under g_handle.lock):
 *   STATE_IDLE     init, before anything else runs;
 *   STATE_READY    bring-up's last step, whatever the state was;
 *   STATE_PLAYING  a backend start (signals g_handle.cond: one health pass), unless STATE_EXIT;
 *   STATE_STOPPED  a backend stop, unless STATE_EXIT;
 *   STATE_EXIT     release, once bring-up has been joined; it signals g_handle.cond and the state
 *                  never changes again until the next init.
 *   The monitor waits while the state is below STATE_PLAYING and leaves at STATE_EXIT, also when
 *   the exit came before it first waited.
 *
 * Release (module/init.cpp) joins bring-up, announces STATE_EXIT, joins the monitor, frees the
 * event clients (after which no callback runs), releases the controls, the lock, the condition
 * and the PCMs; deinit then stops the services. See docs/decisions.md.
 */
#ifndef SPK_CORE_CONCURRENCY_H
#define SPK_CORE_CONCURRENCY_H
#endif /* SPK_CORE_CONCURRENCY_H */
