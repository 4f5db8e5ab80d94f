/*
 * Encodes and decodes the body of the process-context reply frame, maps a host path into a
 * process's view through its path pairs, and asks a socket server for a process's context.
 * EncodeProcessContext and DecodeProcessContext must handle the fields in the same order, through
 * Put and Reader, in native byte order. QueryProcessContext sends one question frame carrying a
 * process id, waits for the reply frame and hands its body to DecodeProcessContext.
 */
#include "process_context_frame.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "frames.h"
#include "socket_io.h"

namespace port_socket {
namespace {

// How long QueryProcessContext waits, in milliseconds, for the reply to become readable after the
// question is written.
constexpr int kAnswerTimeoutMs = 2000;

template <typename T>
void Put(std::vector<std::uint8_t>* out, T value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out->insert(out->end(), bytes, bytes + sizeof value);
}

void PutText(std::vector<std::uint8_t>* out, std::string_view text) {
    // Cutting to kMaxContextText keeps the length within the 2-byte field, so a 5000-byte text is
    // sent as its first 4096 bytes.
    text = text.substr(0, kMaxContextText);
    Put(out, static_cast<std::uint16_t>(text.size()));
    out->insert(out->end(), text.begin(), text.end());
}

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> body) : body_(body) {}
    template <typename T>
    bool Get(T* value) {
        // at_ never exceeds the body's size, so the subtraction cannot wrap, and a false return
        // leaves at_ where it was.
        if (body_.size() - at_ < sizeof *value) {
            return false;
        }
        std::memcpy(value, body_.data() + at_, sizeof *value);
        at_ += sizeof *value;
        return true;
    }
    bool GetText(std::string* text) {
        std::uint16_t length = 0;
        // The declared length is checked against the bytes left, so a length of 300 with 10 bytes
        // left fails instead of reading past the body.
        if (!Get(&length) || body_.size() - at_ < length) {
            return false;
        }
        text->assign(reinterpret_cast<const char*>(body_.data() + at_), length);
        at_ += length;
        return true;
    }
    bool AtEnd() const { return at_ == body_.size(); }

  private:
    std::span<const std::uint8_t> body_;
    std::size_t at_ = 0;
};

// True when path equals prefix or continues it at a '/': "/var/lib" holds "/var/lib" and
// "/var/lib/x" but not "/var/library". The root prefix holds every absolute path.
bool Holds(std::string_view prefix, std::string_view path) {
    if (prefix == "/") {
        return !path.empty() && path[0] == '/';
    }
    return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

std::vector<std::uint8_t> EncodeProcessContext(std::uint32_t error,
                                               const ProcessContext& context) {
    std::vector<std::uint8_t> out;
    Put(&out, error);
    // A nonzero error is sent as those 4 bytes alone, and DecodeProcessContext accepts it only
    // when nothing follows.
    if (error != 0) {
        return out;
    }
    Put(&out, context.flags);
    Put(&out, context.cgroupId);
    Put(&out, context.mountNamespaceId);
    for (const std::string* text : {&context.cgroup, &context.runtime, &context.containerId,
                                    &context.containerName, &context.podUid}) {
        PutText(&out, *text);
    }
    // Pairs beyond kMaxContextPaths are dropped. A context with empty strings and no pairs encodes
    // to 38 bytes: 4 error, 4 flags, two 8-byte ids, five 2-byte lengths and the 4-byte count.
    const std::size_t count = std::min(context.paths.size(), kMaxContextPaths);
    Put(&out, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        PutText(&out, context.paths[i].first);
        PutText(&out, context.paths[i].second);
    }
    return out;
}

bool DecodeProcessContext(std::span<const std::uint8_t> body, std::uint32_t* error,
                          ProcessContext* context) {
    Reader reader(body);
    if (!reader.Get(error)) {
        return false;
    }
    if (*error != 0) {
        return reader.AtEnd();
    }
    // Fields are read into a local first, so *context stays unchanged on any failure.
    ProcessContext made;
    std::uint32_t count = 0;
    // A count above kMaxContextPaths is refused before the resize, so the count field alone never
    // sizes a large vector.
    if (!reader.Get(&made.flags) || !reader.Get(&made.cgroupId) ||
        !reader.Get(&made.mountNamespaceId) || !reader.GetText(&made.cgroup) ||
        !reader.GetText(&made.runtime) || !reader.GetText(&made.containerId) ||
        !reader.GetText(&made.containerName) || !reader.GetText(&made.podUid) ||
        !reader.Get(&count) || count > kMaxContextPaths) {
        return false;
    }
    made.paths.resize(count);
    for (auto& [host, seen] : made.paths) {
        if (!reader.GetText(&host) || !reader.GetText(&seen)) {
            return false;
        }
    }
    if (!reader.AtEnd()) {
        return false;
    }
    *context = std::move(made);
    return true;
}

std::optional<std::string> PathInContext(const PathPairList& paths, std::string_view hostPath) {
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& pair : paths) {
        // The later of two equal prefixes is the mount made later, which hides the earlier.
        if (Holds(pair.first, hostPath) && (best == nullptr || pair.first.size() >= best->first.size())) {
            best = &pair;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    // The root prefix keeps the whole path as the rest. Example: the pair ("/var/lib", "/data")
    // maps "/var/lib/x" to "/data/x" and "/var/lib" to "/data", and ("/", "/host") maps "/etc" to
    // "/host/etc".
    std::string_view rest = hostPath.substr(best->first == "/" ? 0 : best->first.size());
    // Joining "/" with the rest would give "//x", so the rest stands alone, and an empty rest
    // becomes "/".
    if (best->second == "/") {
        return rest.empty() ? std::string("/") : std::string(rest);
    }
    return best->second + std::string(rest);
}

std::optional<std::uint32_t> QueryProcessContext(const std::string& path, std::uint32_t processId,
                                                 ProcessContext* context) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> answer;
    // The question is a header whose body length is the 4-byte process id, written together with
    // that id in one gathered write.
    FrameHeader question{sizeof processId, kFrameProcessContext, 0, 0};
    iovec parts[2] = {{&question, sizeof question}, {&processId, sizeof processId}};
    FrameHeader header{};
    std::vector<std::uint8_t> body;
    std::uint32_t error = 0;
    // Each step runs only if the one before it succeeded. A reply of another type, or one whose
    // body is over kMaxFrameBody, is not read.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        WriteAll(fd, parts, 2) && WaitReadable(fd, kAnswerTimeoutMs) == 1 &&
        ReadAll(fd, &header, sizeof header) && header.type == kFrameProcessContextReply &&
        header.bodyLength <= kMaxFrameBody) {
        body.resize(header.bodyLength);
        // An empty body skips the read and then fails decoding because the error field is missing.
        // A nonzero error leaves *context as it was.
        if ((body.empty() || ReadAll(fd, body.data(), body.size())) &&
            DecodeProcessContext(body, &error, context)) {
            answer = error;
        }
    }
    close(fd);
    return answer;
}

}  // namespace port_socket
