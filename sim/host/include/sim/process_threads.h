// The process' own threads as /proc shows them, so that spkhost and the tests can wait until the
// module's threads have settled (a signal the monitor thread is not yet waiting for would be
// lost) without waiting for a time.
#pragma once

namespace sim {

// True while thread tid of this process exists.
bool ThreadAlive(int tid);
// True when thread tid of this process is blocked or sleeping (waiting for a lock, a condition,
// a sleep...), as the kernel reports its state; the same on every libc and architecture.
bool ThreadBlocked(int tid);
// True when every thread of this process other than the caller is blocked or sleeping (no thread
// running or runnable).
bool OtherThreadsAsleep();

}  // namespace sim
