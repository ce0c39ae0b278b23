/*
 * Workstation stand-in for the system property calls of Android's libcutils, over a thread-safe
 * in-process store.
 */
#ifndef SPK_CUTILS_PROPERTIES_H
#define SPK_CUTILS_PROPERTIES_H

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

/* 0 on success, -1 when the key is null or empty, the value is null or the value is longer
 * than PROPERTY_VALUE_MAX - 1 characters (the stored value is then unchanged). */
int property_set(const char* key, const char* value);
/* Copies the value (or default_value, cut to PROPERTY_VALUE_MAX - 1 characters, or "") into
 * value, which holds PROPERTY_VALUE_MAX bytes; returns its length. */
int property_get(const char* key, char* value, const char* default_value);
/* Calls fn once per property, in key order, with a snapshot taken at the call (fn may set
 * properties). Returns 0, or -1 when fn is null. */
int property_list(void (*fn)(const char* key, const char* value, void* cookie), void* cookie);

#ifdef __cplusplus
}
#endif

#endif /* SPK_CUTILS_PROPERTIES_H */
