// The driver's debug output collected for a test: from construction to destruction every line
// goes here (from any thread) instead of standard error.
#pragma once

#include <string>
#include <vector>

namespace vesk::testing {

class PrintedLines {
  public:
    PrintedLines();
    ~PrintedLines();
    PrintedLines(const PrintedLines&) = delete;
    PrintedLines& operator=(const PrintedLines&) = delete;

    std::vector<std::string> Lines() const;
    void Clear();
};

}  // namespace vesk::testing
