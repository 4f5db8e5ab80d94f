/*
 * Parses /proc text line by line: Line finds a "Key:" line and returns the rest of it, Field picks
 * one whitespace-separated token from that rest, and Number turns a token into a uint32.
 * ParseTaskStatus builds TaskStatus from the status lines. The Read functions fetch a whole file
 * with ReadProcFile and hand its text to the matching parser. Any missing or malformed piece
 * yields nullopt rather than a partial result.
 */
#include "proc_readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <climits>

namespace linux_kernel {
namespace {

// Leading spaces and tabs are skipped; from_chars stops at the first non-digit, so trailing text
// is ignored. An empty token or a value above 4294967295 gives nullopt.
std::optional<std::uint32_t> Number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

// The whitespace-separated fields after "Name:" on the line that starts with it.
std::optional<std::string_view> Line(std::string_view text, std::string_view key) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        // The key must fill the line's start and be followed by ':', so "Gid" never matches a
        // "Groups:" line. The size check keeps line[key.size()] in range.
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == ':') {
            return line.substr(key.size() + 1);
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The index-th (0-based) whitespace-separated field.
std::optional<std::uint32_t> Field(std::string_view fields, int index) {
    // For "\t1000\t1001\t1000\t1002", index 3 skips three tokens and returns 1002.
    int current = 0;
    std::size_t at = 0;
    while (at < fields.size()) {
        while (at < fields.size() && (fields[at] == ' ' || fields[at] == '\t')) {
            ++at;
        }
        if (at >= fields.size()) {
            break;
        }
        std::size_t end = at;
        while (end < fields.size() && fields[end] != ' ' && fields[end] != '\t') {
            ++end;
        }
        if (current == index) {
            // The requested token is parsed on its own; if it is not a number, the result is
            // nullopt.
            return Number(fields.substr(at, end - at));
        }
        ++current;
        at = end;
    }
    return std::nullopt;
}

}  // namespace

std::optional<TaskStatus> ParseTaskStatus(std::string_view text) {
    const auto tgid = Line(text, "Tgid");
    const auto ppid = Line(text, "PPid");
    const auto uid = Line(text, "Uid");
    const auto gid = Line(text, "Gid");
    // These four lines are required; Groups is optional.
    if (!tgid || !ppid || !uid || !gid) {
        return std::nullopt;
    }
    TaskStatus status;
    const auto group = Field(*tgid, 0);
    const auto parent = Field(*ppid, 0);
    const auto realUid = Field(*uid, 0);
    const auto effectiveUid = Field(*uid, 1);
    // The Uid line lists real, effective, saved and file-system uid in that order, so index 3 is
    // the file-system one.
    const auto fsUid = Field(*uid, 3);
    const auto realGid = Field(*gid, 0);
    const auto fsGid = Field(*gid, 3);
    if (!group || !parent || !realUid || !effectiveUid || !fsUid || !realGid || !fsGid) {
        return std::nullopt;
    }
    status.threadGroup = *group;
    status.parent = *parent;
    status.realUid = *realUid;
    status.effectiveUid = *effectiveUid;
    status.fsUid = *fsUid;
    status.realGid = *realGid;
    status.fsGid = *fsGid;
    if (const auto groups = Line(text, "Groups")) {
        // The loop stops at the first missing or non-numeric token, so a "Groups:" line with no
        // groups leaves the list empty.
        for (int i = 0;; ++i) {
            const auto group = Field(*groups, i);
            if (!group) {
                break;
            }
            status.groups.push_back(*group);
        }
    }
    return status;
}

std::optional<std::uint32_t> ParseStatSession(std::string_view text) {
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    // After the command: state (3), ppid (4), pgrp (5), session (6).
    return Field(text.substr(close + 1), 3);
}

std::optional<std::uint32_t> ParseSessionId(std::string_view text) {
    // Only trailing newlines and spaces are trimmed here, since Number skips leading blanks
    // itself.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return Number(text);
}

std::uint32_t LogonIdOf(std::optional<std::uint32_t> auditSession, std::uint32_t session) {
    // An audit session of 7 gives 7; 4294967295 or nullopt with session 42 gives 42.
    return auditSession && *auditSession != kUnsetAuditSession ? *auditSession : session;
}

std::optional<std::string> ReadProcFile(std::uint32_t id, const char* name) {
    const std::string path = "/proc/" + std::to_string(id) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    // Reading goes on until read returns 0, so a file that arrives in several chunks is taken
    // whole; a read error discards everything read so far.
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

std::optional<TaskStatus> ReadTaskStatus(std::uint32_t id) {
    const auto text = ReadProcFile(id, "status");
    return text ? ParseTaskStatus(*text) : std::nullopt;
}

std::optional<std::uint32_t> ReadSession(std::uint32_t id) {
    const auto text = ReadProcFile(id, "stat");
    return text ? ParseStatSession(*text) : std::nullopt;
}

std::optional<std::uint32_t> ReadAuditSession(std::uint32_t id) {
    const auto text = ReadProcFile(id, "sessionid");
    return text ? ParseSessionId(*text) : std::nullopt;
}

std::string ReadImagePath(std::uint32_t id) {
    const std::string link = "/proc/" + std::to_string(id) + "/exe";
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    // readlink does not add a terminating NUL. A length that fills the buffer may be truncated, so
    // it is treated as unreadable.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
        return {};
    }
    return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace linux_kernel
