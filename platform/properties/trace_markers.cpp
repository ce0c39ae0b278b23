// The system-tracing markers behind <cutils/trace.h>: each goes to the run's trace, after the
// calling thread's current name, so that a timeline shows the slices on the thread that named
// itself.
#include <cutils/trace.h>

#include <sim/trace.h>

extern "C" {

void atrace_begin(uint64_t tag, const char* name) {
    if (tag == ATRACE_TAG_NEVER) return;
    sim::trace::NoteThreadName();
    // A begin is always recorded, so that the end that follows closes this slice.
    sim::trace::Emit("atrace.begin").Str("name", name != nullptr ? name : "").Emit();
}

void atrace_end(uint64_t tag) {
    if (tag == ATRACE_TAG_NEVER) return;
    sim::trace::NoteThreadName();
    sim::trace::Emit("atrace.end").Emit();
}

}  // extern "C"
