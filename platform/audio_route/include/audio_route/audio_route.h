/*
 * Workstation stand-in for Android's audio_route: named route paths read from a mixer_paths XML
 * file, applied to and reset on the mixer of one card (opened by the route itself). The route
 * keeps its own copy of every control's value: read from the card once at init, then what it last
 * wrote. It writes a control only where the value it is about to set differs from that copy, so a
 * value someone else wrote to the card is not seen. Path calls return 0 when the path exists,
 * whatever the control writes returned (a failed write is neither logged nor retried), and -1
 * for an unknown path, a null route or a null name. Every call may come from any thread. Each
 * path call is traced as route.apply / route.reset with its result, after the control writes it
 * made. The log lines are the platform library's own texts and levels.
 */
#ifndef SPK_AUDIO_ROUTE_H
#define SPK_AUDIO_ROUTE_H

#ifdef __cplusplus
extern "C" {
#endif

struct audio_route;

/* Opens the card's mixer, reads every control's value, loads the file and writes, in the card's
 * order, the initial (top-level) values that differ from the card's; they are also what resets
 * restore. Null when the card cannot be opened or the file is missing or malformed; nothing is
 * written then. */
struct audio_route* audio_route_init(unsigned int card, const char* xml_path);
/* Closes the route's mixer; null is ignored. */
void audio_route_free(struct audio_route* ar);

/* Set a path's values, or its controls' initial values, without writing them yet. An apply counts
 * the path on each control it sets; a reset takes one count off and leaves a control that is still
 * counted (another applied path sets it) as it is. */
int audio_route_apply_path(struct audio_route* ar, const char* name);
int audio_route_reset_path(struct audio_route* ar, const char* name);
/* Writes, in the card's order, every control whose value differs from what was last written;
 * 0, or -1 for a null route. */
int audio_route_update_mixer(struct audio_route* ar);
/* Apply or reset a path as above and write the path's changed controls at once: in file order for
 * an apply, in reverse for a reset (which skips the controls it left). */
int audio_route_apply_and_update_path(struct audio_route* ar, const char* name);
int audio_route_reset_and_update_path(struct audio_route* ar, const char* name);
/* Every control back to its initial value and no path applied, pending until the next
 * audio_route_update_mixer. */
void audio_route_reset(struct audio_route* ar);

#ifdef __cplusplus
}
#endif

#endif /* SPK_AUDIO_ROUTE_H */
