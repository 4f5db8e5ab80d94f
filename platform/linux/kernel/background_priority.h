// The host's threads that carry records after the fact (the observer's drain, the driver's
// delivery, the port's pump) run as background work: on a small machine they would otherwise take
// the core of the very workload they watch while it runs, and what they carry waits for them in
// bounded buffers anyway. Threads that a process waits for (the FUSE workers) stay as they are.
#pragma once

namespace linux_kernel {

// The nice value background threads take: $VESK_BACKGROUND_NICE (0 to 19; 0 leaves threads as
// they are), 10 when unset or not a number in that range.
int BackgroundNice();

// Makes the calling thread background work: SCHED_BATCH and BackgroundNice(). A thread the
// system refuses this to (a container without the privilege) simply stays as it was.
void EnterBackground();

}  // namespace linux_kernel
