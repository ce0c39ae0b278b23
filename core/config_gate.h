/*
 * The host may deliver events as soon as init has registered the event clients, while init is
 * still setting the configuration (amplifier count and type, the services). The handlers that take
 * g_handle.lock wait for that already; the ones that run without it pass this gate first, which
 * init holds from the registrations until the services have started.
 *
 * Lock order: init_lock, then g_handle.lock, then the gate. A handler takes the gate alone and
 * lets go of it at once.
 */
#ifndef SPK_CORE_CONFIG_GATE_H
#define SPK_CORE_CONFIG_GATE_H

/* Init: closes the gate before registering the clients, opens it once configured (or failed). */
void cs35l41_config_gate_close(void);
void cs35l41_config_gate_open(void);
/* Lock-free handlers: returns once no init is configuring. */
void cs35l41_config_gate_pass(void);

#endif /* SPK_CORE_CONFIG_GATE_H */
