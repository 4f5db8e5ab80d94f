#include "descriptor_tables.h"

namespace linux_observer {

void DescriptorTables::Release(std::uint64_t file, std::vector<std::uint64_t>* released) {
    auto it = files_.find(file);
    if (it == files_.end()) {
        return;
    }
    if (--it->second == 0) {
        files_.erase(it);
        released->push_back(file);
    }
}

void DescriptorTables::Add(std::uint32_t pid, std::int32_t fd, std::uint64_t file,
                           bool closeOnExec, std::vector<std::uint64_t>* released) {
    Table& table = tables_[pid];
    auto [it, inserted] = table.try_emplace(fd);
    if (!inserted) {
        const std::uint64_t previous = it->second.file;
        ++files_[file];  // before the release, so a file that stays under this fd stays known
        Release(previous, released);
    } else {
        ++files_[file];
    }
    it->second = {file, closeOnExec};
}

void DescriptorTables::Close(std::uint32_t pid, std::int32_t fd,
                             std::vector<std::uint64_t>* released) {
    auto table = tables_.find(pid);
    if (table == tables_.end()) {
        return;
    }
    auto it = table->second.find(fd);
    if (it == table->second.end()) {
        return;
    }
    const std::uint64_t file = it->second.file;
    table->second.erase(it);
    if (table->second.empty()) {
        tables_.erase(table);
    }
    Release(file, released);
}

void DescriptorTables::CloseRange(std::uint32_t pid, std::uint32_t first, std::uint32_t last,
                                  bool onlyMark, std::vector<std::uint64_t>* released) {
    auto table = tables_.find(pid);
    if (table == tables_.end()) {
        return;
    }
    std::vector<std::int32_t> closing;
    for (auto& [fd, entry] : table->second) {
        const auto number = static_cast<std::uint32_t>(fd);
        if (fd >= 0 && number >= first && number <= last) {
            if (onlyMark) {
                entry.closeOnExec = true;
            } else {
                closing.push_back(fd);
            }
        }
    }
    for (std::int32_t fd : closing) {
        Close(pid, fd, released);
    }
}

void DescriptorTables::SetCloseOnExec(std::uint32_t pid, std::int32_t fd, bool closeOnExec) {
    auto table = tables_.find(pid);
    if (table == tables_.end()) {
        return;
    }
    auto it = table->second.find(fd);
    if (it != table->second.end()) {
        it->second.closeOnExec = closeOnExec;
    }
}

void DescriptorTables::Fork(std::uint32_t parent, std::uint32_t child) {
    auto table = tables_.find(parent);
    if (table == tables_.end() || parent == child) {
        return;
    }
    // A child id still in the tables is a process whose exit was never seen: its files go with
    // the copy's references counted anew.
    std::vector<std::uint64_t> ignored;
    Exit(child, &ignored);
    Table copy = table->second;
    for (const auto& [fd, entry] : copy) {
        ++files_[entry.file];
    }
    tables_[child] = std::move(copy);
}

void DescriptorTables::Exec(std::uint32_t pid, std::vector<std::uint64_t>* released) {
    auto table = tables_.find(pid);
    if (table == tables_.end()) {
        return;
    }
    std::vector<std::int32_t> closing;
    for (const auto& [fd, entry] : table->second) {
        if (entry.closeOnExec) {
            closing.push_back(fd);
        }
    }
    for (std::int32_t fd : closing) {
        Close(pid, fd, released);
    }
}

void DescriptorTables::Exit(std::uint32_t pid, std::vector<std::uint64_t>* released) {
    auto table = tables_.find(pid);
    if (table == tables_.end()) {
        return;
    }
    Table gone = std::move(table->second);
    tables_.erase(table);
    for (const auto& [fd, entry] : gone) {
        Release(entry.file, released);
    }
}

std::uint64_t DescriptorTables::FileOf(std::uint32_t pid, std::int32_t fd) const {
    auto table = tables_.find(pid);
    if (table == tables_.end()) {
        return 0;
    }
    auto it = table->second.find(fd);
    return it == table->second.end() ? 0 : it->second.file;
}

std::uint32_t DescriptorTables::DescriptorsOf(std::uint64_t file) const {
    auto it = files_.find(file);
    return it == files_.end() ? 0 : it->second;
}

}  // namespace linux_observer
