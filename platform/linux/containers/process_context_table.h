// The host's table of process contexts (process_context_reader.h), fed by the process
// notifications and asked by the port's clients: valid for as long as the process's records can
// still arrive, so a process that ended before its client asked is still answered.
//
// Reads are per process, never per record: a fork copies its parent's context (the child starts
// in its parent's cgroup and namespaces, and nothing is read), an exec reads the process again (a
// runtime moves its child into the container's cgroup and namespaces before the exec), and a
// question about a live process reads it then (each client asks once per process), so what it
// mounted since is known too. A process that ended before anyone asked keeps what its fork or
// exec left: the exec of a process that ended before the host heard of the exec leaves its
// parent's context (nothing in /proc is left to read). An ended process's context stays
// among the last kEndedKept ended ones; a new process with its id replaces it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "process_context_reader.h"

namespace linux_containers {

class ProcessContextTable {
  public:
    static constexpr std::size_t kEndedKept = 4096;

    explicit ProcessContextTable(ContextSources sources = {});

    void Forked(std::uint32_t child, std::uint32_t parent);
    void Executed(std::uint32_t processId);
    void Exited(std::uint32_t processId);

    // nullopt for a process the table has not met and /proc does not have.
    std::optional<port_socket::ProcessContext> Lookup(std::uint32_t processId);

    std::size_t Size() const;  // live and ended entries (for tests)

  private:
    using Context = std::shared_ptr<const port_socket::ProcessContext>;
    Context Read(std::uint32_t processId);

    const ContextSources sources_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Context> live_;    // protected by mutex_
    std::map<std::uint32_t, Context> ended_;   // protected by mutex_
    std::deque<std::uint32_t> endedOrder_;     // protected by mutex_; oldest first
};

// The host's own table.
ProcessContextTable& HostProcessContexts();

}  // namespace linux_containers
