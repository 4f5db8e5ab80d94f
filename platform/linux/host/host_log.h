// The host's log: every line the host writes to standard error (its own and those of the
// libraries it runs) gets the time it was written, and the file stays bounded.
//
// A loader starts the host with standard error appended to <run directory>/host.log. When
// standard error is such a regular file, Start puts a pipe in its place; one thread reads the
// pipe, writes each line with a time stamp to the file and, when the file has grown past
// kLimitBytes, renames it to host.log.1 (replacing the one before) and goes on in a new host.log.
// So the log takes at most twice kLimitBytes. Anywhere else (a terminal, a pipe of a test) lines
// only get their time stamps through HostLogLine.
#pragma once

#include <string>

namespace vesk_host {

constexpr long kLimitBytes = 4L * 1024 * 1024;

// Starts the log thread when standard error is a regular file; idempotent.
void StartHostLog();
// Flushes every line written before, puts the file back as standard error and ends the thread.
void StopHostLog();

// "2026-12-12 10:11:12.345 vesk-host: text\n" on standard error.
void HostLogLine(const std::string& text);

// The local time stamp a line starts with.
std::string HostLogTime();

}  // namespace vesk_host
