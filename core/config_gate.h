/*
 * The host may deliver events as soon as init has registered the event clients, while init is
 * still setting the configuration. The handlers that run without g_handle.lock pass this gate
 * first, which init holds from the registrations until the services have started. Its place in
 * the lock order: core/concurrency.h; why it is needed: docs/decisions.md.
 */
#ifndef SPK_CORE_CONFIG_GATE_H
#define SPK_CORE_CONFIG_GATE_H

/* Init: closes the gate before registering the clients, opens it once configured (or failed). */
void cs35l41_config_gate_close(void);
void cs35l41_config_gate_open(void);
/* Lock-free handlers: returns once no init is configuring. */
void cs35l41_config_gate_pass(void);

#endif /* SPK_CORE_CONFIG_GATE_H */
