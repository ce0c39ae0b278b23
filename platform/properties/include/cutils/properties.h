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

/* 0 on success, -1 when the key or value is null or the value is too long. */
int property_set(const char* key, const char* value);
/* Copies the value (or default_value, or "") into value, which holds PROPERTY_VALUE_MAX bytes;
 * returns its length. */
int property_get(const char* key, char* value, const char* default_value);

#ifdef __cplusplus
}
#endif

#endif /* SPK_CUTILS_PROPERTIES_H */
