#include "process_context_table.h"

namespace linux_containers {

ProcessContextTable::ProcessContextTable(ContextSources sources) : sources_(std::move(sources)) {}

ProcessContextTable::Context ProcessContextTable::Read(std::uint32_t processId) {
    auto read = ReadProcessContext(sources_, processId);
    return read ? std::make_shared<const port_socket::ProcessContext>(std::move(*read)) : nullptr;
}

void ProcessContextTable::Forked(std::uint32_t child, std::uint32_t parent) {
    std::lock_guard lock(mutex_);
    ended_.erase(child);
    const auto found = live_.find(parent);
    if (found != live_.end()) {
        live_[child] = found->second;
    } else {
        live_.erase(child);  // read when first asked
    }
}

void ProcessContextTable::Executed(std::uint32_t processId) {
    Context read = Read(processId);  // outside the lock: it reads files
    std::lock_guard lock(mutex_);
    ended_.erase(processId);
    if (read) {
        live_[processId] = std::move(read);
    }
}

void ProcessContextTable::Exited(std::uint32_t processId) {
    std::lock_guard lock(mutex_);
    const auto found = live_.find(processId);
    if (found == live_.end()) {
        return;
    }
    auto ended = std::make_shared<port_socket::ProcessContext>(*found->second);
    ended->flags |= port_socket::kContextEnded;
    live_.erase(found);
    if (ended_.insert_or_assign(processId, std::move(ended)).second) {
        endedOrder_.push_back(processId);
    }
    while (endedOrder_.size() > kEndedKept) {
        ended_.erase(endedOrder_.front());
        endedOrder_.pop_front();
    }
}

std::optional<port_socket::ProcessContext> ProcessContextTable::Lookup(std::uint32_t processId) {
    {
        std::lock_guard lock(mutex_);
        if (auto found = ended_.find(processId); found != ended_.end()) {
            return *found->second;
        }
    }
    // A live process is read again: the mounts it made since its exec (a runtime's, or its own
    // after unshare) are then in its paths. Asked once per process by each client.
    if (Context read = Read(processId)) {
        std::lock_guard lock(mutex_);
        live_[processId] = read;
        return *read;
    }
    // Gone, and its exit not heard of yet: what its fork or exec left.
    std::lock_guard lock(mutex_);
    if (auto found = live_.find(processId); found != live_.end()) {
        return *found->second;
    }
    return std::nullopt;
}

std::size_t ProcessContextTable::Size() const {
    std::lock_guard lock(mutex_);
    return live_.size() + ended_.size();
}

ProcessContextTable& HostProcessContexts() {
    static ProcessContextTable table;
    return table;
}

}  // namespace linux_containers
