// The record source of the real kernel: the observer's BPF programs on the syscall and scheduler
// tracepoints, loaded and attached when opened and detached when destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "record_source.h"

namespace linux_observer {

struct KernelSourceOptions {
    // The ring buffer's size (a power of two, at least a page). Big enough that a burst of calls
    // waits there while the host catches up: at the measured rates 64 MiB holds several seconds.
    std::size_t ringBytes = 64u << 20;
    // The consumer is woken once this much waits (and at every poll's timeout): waking it for
    // every record would cost the observed processes more than the records themselves.
    std::size_t wakeupBytes = 256u << 10;
    // Fork, exec and exit of every process on the machine (the process notifications). Off only
    // where a test counts one workload's records exactly.
    bool processEvents = true;
    // Bytes of data a read or write record carries at most when data is wanted.
    std::uint32_t dataCap = VESK_OBS_DATA_MAX;
};

// STATUS_NOT_SUPPORTED with why naming what is missing (no BTF, no BPF, a program the kernel
// refused), STATUS_ACCESS_DENIED without the privilege to load BPF programs.
kernel::NTSTATUS OpenKernelRecordSource(const KernelSourceOptions& options,
                                        std::unique_ptr<RecordSource>* source, std::string* why);

}  // namespace linux_observer
