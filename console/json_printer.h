// The monitor's printer for programs: the same selection as the console's printer (class filter,
// name pattern), and each selected record as one JSON line (json_record.h) with the acting
// process's image and user looked up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <optional>
#include <unordered_map>

#include "json_record.h"
#include "printer.h"

namespace vesk::console {

class JsonPrinter final : public Printer {
  public:
    JsonPrinter(Output& output, std::string filter, std::u16string pattern);

    void PrintFileOperation(const VeskNotification& notification,
                            const VeskOperationData& data) override;
    void PrintProcess(const VeskNotification& notification, const VeskOperationData& data) override;
    // A "lost" object (json_record.h); any thread.
    void PrintLost(std::uint64_t lost, std::uint64_t total,
                   const VeskLostOperations* since = nullptr);

  private:
    void WriteLine(const VeskNotification& notification, const VeskOperationData& data,
                   const RecordLookups& lookups);
    std::optional<std::string> ImageOf(std::uint32_t processId);
    std::optional<std::string> UserOf(const void* sid);
    // The acting process's context from the host, asked once per process (a process record
    // for its id asks again: a new process, or one that exec'd into a container).
    const VeskProcessContext* ContextOf(std::uint32_t processId);
    void AddContext(const VeskNotification& notification, RecordLookups* lookups,
                    bool withPath);

    // Only the dispatch thread uses these. Images come from process records (a process that has
    // ended by the time its last records arrive is still named) and otherwise from the system;
    // accounts by SID. Both are bounded: a full cache starts again.
    static constexpr std::size_t kCacheLimit = 4096;
    std::unordered_map<std::uint32_t, std::string> images_;
    std::unordered_map<std::string, std::optional<std::string>> users_;
    struct FreeContext {
        void operator()(VeskProcessContext* context) const { VeskFreeProcessContext(context); }
    };
    // Null for a process the host could not tell about (asked once all the same).
    std::unordered_map<std::uint32_t, std::unique_ptr<VeskProcessContext, FreeContext>> contexts_;
    std::string line_;  // the record being written, kept for its capacity
};

}  // namespace vesk::console
