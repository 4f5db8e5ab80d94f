// The processes running now, from /proc: process id to image path (the command name in brackets
// for kernel threads and processes whose image cannot be read).
#pragma once

#include <cstdint>
#include <string>

#include "types/identified_name_dict.h"

namespace nimbrel::service {

void ReadRunningProcesses(TIdentifiedNameDict<std::uint32_t>& Processes,
                          const std::string& ProcRoot = "/proc");

}  // namespace nimbrel::service
