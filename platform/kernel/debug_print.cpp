#include "platform/kernel/debug_print.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace kernel {
namespace {

std::atomic<DebugPrintSink> sink{nullptr};

}  // namespace

void DebugPrint(const char* text) {
    // A line of its own on the stack: a driver may print under a spin lock.
    char line[256];
    std::strncpy(line, text != nullptr ? text : "", sizeof line - 1);
    line[sizeof line - 1] = '\0';
    if (DebugPrintSink current = sink.load(std::memory_order_acquire)) {
        current(line);
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
}

void SetDebugPrintSink(DebugPrintSink newSink) {
    sink.store(newSink, std::memory_order_release);
}

}  // namespace kernel
