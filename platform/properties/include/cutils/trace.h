/*
 * Workstation stand-in for the system-tracing markers of Android's libcutils. A marker opens a
 * named slice on the calling thread and the next end closes the innermost one. Markers of any
 * tag but ATRACE_TAG_NEVER go to the run's trace as "atrace.begin" (with the name) and
 * "atrace.end"; on a device they go to the kernel's trace buffer when the tag is enabled.
 *
 * A source defines ATRACE_TAG to one of the tags below before including this header.
 */
#ifndef SPK_CUTILS_TRACE_H
#define SPK_CUTILS_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ATRACE_TAG_NEVER 0
#define ATRACE_TAG_AUDIO (1 << 8)

#ifndef ATRACE_TAG
#define ATRACE_TAG ATRACE_TAG_NEVER
#endif

/* Opens a slice called name (copied; null gives an empty name) on the calling thread. */
void atrace_begin(uint64_t tag, const char* name);
/* Closes the calling thread's innermost open slice. */
void atrace_end(uint64_t tag);

#define ATRACE_BEGIN(name) atrace_begin(ATRACE_TAG, name)
#define ATRACE_END() atrace_end(ATRACE_TAG)

#ifdef __cplusplus
}
#endif

#endif /* SPK_CUTILS_TRACE_H */
