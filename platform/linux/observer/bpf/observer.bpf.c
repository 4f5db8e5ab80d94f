/* The kernel observer: programs on the syscall tracepoints that write one record per file syscall
 * touching a volume, the process events, and the seeding iterators. Built with clang for the BPF
 * target against the running kernel's vmlinux.h; CO-RE relocations make the object portable. */
#include "vmlinux.h"
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "observer_records.h"
#include "open_syscalls.bpf.h"
#include "process_events.bpf.h"
#include "seed.bpf.h"
#include "uring.bpf.h"
#include "mapped_writes.bpf.h"

char LICENSE[] SEC("license") = "GPL";
