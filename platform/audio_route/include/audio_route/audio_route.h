/*
 * Workstation stand-in for Android's audio_route: named route paths read from a mixer_paths XML
 * file, applied to and reset on the mixer of one card (opened by the route itself). Path calls
 * return 0, -1 for an unknown path, a null route or a null name, or the first failed control
 * write's negative errno (the remaining controls are still written). Every call may come from
 * any thread. Each path call is traced as route.apply / route.reset with its result, after the
 * control writes it made.
 */
#ifndef SPK_AUDIO_ROUTE_H
#define SPK_AUDIO_ROUTE_H

#ifdef __cplusplus
extern "C" {
#endif

struct audio_route;

/* Opens the card's mixer, loads the file and writes its initial (top-level) values, which are
 * also what resets restore. Null when the card cannot be opened or the file is missing or
 * malformed; nothing is written then. */
struct audio_route* audio_route_init(unsigned int card, const char* xml_path);
/* Closes the route's mixer; null is ignored. */
void audio_route_free(struct audio_route* ar);

/* Mark a path applied or reset in the route's pending state (no mixer write yet). */
int audio_route_apply_path(struct audio_route* ar, const char* name);
int audio_route_reset_path(struct audio_route* ar, const char* name);
/* Write every pending change to the mixer, in the order the changes were made; -1 for a null
 * route. */
int audio_route_update_mixer(struct audio_route* ar);
/* Apply (file order) or reset (reverse order) a path and write it at once. A reset leaves the
 * controls that another applied path still sets. */
int audio_route_apply_and_update_path(struct audio_route* ar, const char* name);
int audio_route_reset_and_update_path(struct audio_route* ar, const char* name);
/* Every control back to its initial value and no path applied, pending until the next
 * audio_route_update_mixer. */
void audio_route_reset(struct audio_route* ar);

#ifdef __cplusplus
}
#endif

#endif /* SPK_AUDIO_ROUTE_H */
