/*
 * Routes the driver's debug print lines into one shared list while a PrintedLines exists. A mutex
 * guards the list because lines may arrive from any thread.
 */
#include "printed_lines.h"

#include <mutex>

#include "platform/kernel/debug_print.h"

namespace vesk::testing {
namespace {

std::mutex lock;
std::vector<std::string> lines;

void Collect(const char* line) {
    std::lock_guard guard(lock);
    lines.emplace_back(line);
}

}  // namespace

PrintedLines::PrintedLines() {
    // Drops the lines left by an earlier instance before collecting starts.
    Clear();
    kernel::SetDebugPrintSink(&Collect);
}

PrintedLines::~PrintedLines() { kernel::SetDebugPrintSink(nullptr); }

std::vector<std::string> PrintedLines::Lines() const {
    std::lock_guard guard(lock);
    return lines;
}

void PrintedLines::Clear() {
    std::lock_guard guard(lock);
    lines.clear();
}

}  // namespace vesk::testing
