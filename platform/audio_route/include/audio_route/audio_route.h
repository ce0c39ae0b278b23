/*
 * Workstation stand-in for Android's audio_route: named route paths read from a mixer_paths XML
 * file, applied to and reset on the mixer of one card. Path calls return 0, or -1 for an unknown
 * path or a null route.
 */
#ifndef SPK_AUDIO_ROUTE_H
#define SPK_AUDIO_ROUTE_H

#ifdef __cplusplus
extern "C" {
#endif

struct audio_route;

/* Null when the card cannot be opened or the XML file is missing or malformed. */
struct audio_route* audio_route_init(unsigned int card, const char* xml_path);
void audio_route_free(struct audio_route* ar);

/* Mark a path applied or reset in the route's pending state (no mixer write yet). */
int audio_route_apply_path(struct audio_route* ar, const char* name);
int audio_route_reset_path(struct audio_route* ar, const char* name);
/* Write every pending change to the mixer. */
int audio_route_update_mixer(struct audio_route* ar);
/* Apply (file order) or reset (reverse order) a path and write it at once. */
int audio_route_apply_and_update_path(struct audio_route* ar, const char* name);
int audio_route_reset_and_update_path(struct audio_route* ar, const char* name);
/* Back to the initial values of the file. */
void audio_route_reset(struct audio_route* ar);

#ifdef __cplusplus
}
#endif

#endif /* SPK_AUDIO_ROUTE_H */
