// The test process' own threads as /proc shows them, for tests that must know that every other
// thread has come to rest (blocked on a lock, waiting or sleeping) without waiting for a time.
#pragma once

namespace spk {

// True when no thread of this process other than the caller is running or runnable.
bool OtherThreadsAsleep();

}  // namespace spk
