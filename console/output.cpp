/*
 * Formats text and delivers it to an output. DescriptorOutput never blocks in write: each Write
 * holds mutex_ and polls the descriptor for room, together with the eventfd wake_ and up to two
 * registered stop descriptors, then writes at most PIPE_BUF bytes per round. StopWaiting publishes
 * a deadline in deadline_ and signals wake_, so a Write already waiting recomputes its timeout.
 * Text that cannot be written is dropped and counted in atomics that DroppedSoFar reads.
 * StringOutput only appends under its own lock.
 */
#include "output.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace vesk::console {

namespace {

std::string FormatList(const char* format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    // A va_list can be walked once, so the length is measured on a copy and the original is kept
    // for the real formatting.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting error (negative) or empty output gives an empty string.
    if (length <= 0) {
        return {};
    }
    // One extra byte holds vsnprintf's terminator, which is trimmed off afterwards. Example: "%u"
    // with 42 gives length 2, a buffer of 3, and a final size of 2.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatList(format, arguments);
    va_end(arguments);
    return text;
}

void Output::Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatList(format, arguments);
    va_end(arguments);
    Write(text);
}

DescriptorOutput::DescriptorOutput(int descriptor)
    : descriptor_(descriptor), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DescriptorOutput::~DescriptorOutput() {
    if (wake_ >= 0) {
        close(wake_);
    }
}

void DescriptorOutput::StopWaiting(std::chrono::milliseconds grace) {
    const auto until = std::chrono::steady_clock::now() + grace;
    const std::int64_t at =
        std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    std::int64_t current = deadline_.load();
    // An earlier deadline stays.
    while ((current == 0 || at < current) && !deadline_.compare_exchange_weak(current, at)) {
    }
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        // Writing 1 makes the eventfd readable, which ends a poll that is waiting in Write.
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }
}

void DescriptorOutput::GiveUpWhenReadable(int descriptor) {
    // There are two slots. A descriptor already present is not added again, and a third distinct
    // one is ignored.
    for (std::atomic<int>& slot : stopDescriptors_) {
        int empty = -1;
        if (slot.load() == descriptor || slot.compare_exchange_strong(empty, descriptor)) {
            return;
        }
    }
}

Output::Dropped DescriptorOutput::DroppedSoFar() const {
    return {droppedWrites_.load(), droppedBytes_.load()};
}

void DescriptorOutput::Drop(std::size_t bytes) {
    droppedWrites_.fetch_add(1);
    droppedBytes_.fetch_add(bytes);
}

void DescriptorOutput::Write(std::string_view text) {
    std::lock_guard lock(mutex_);
    while (!text.empty()) {
        // At most four entries: the descriptor, wake_, and the two stop slots.
        pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = {descriptor_, POLLOUT, 0};
        if (wake_ >= 0) {
            fds[count++] = {wake_, POLLIN, 0};
        }
        const nfds_t firstStop = count;
        for (const std::atomic<int>& slot : stopDescriptors_) {
            if (const int fd = slot.load(); fd >= 0) {
                fds[count++] = {fd, POLLIN, 0};
            }
        }
        // -1 waits until room appears or a descriptor turns readable. Example: a deadline 1.5 ms
        // ahead gives (1,500,000 + 999,999) / 1,000,000 = 2 ms.
        int timeout = -1;
        if (const std::int64_t deadline = deadline_.load(); deadline != 0) {
            const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count();
            // Rounded up, so a wait that ends early does not spin until the deadline.
            timeout = deadline > now ? static_cast<int>((deadline - now + 999'999) / 1'000'000) : 0;
        }
        const int ready = poll(fds, count, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            Drop(text.size());
            return;
        }
        // Checked before the stop descriptors, so while there is room, a pending stop does not cut
        // the text short.
        if (fds[0].revents != 0) {
            // Room (or an error the write will report).
            const ssize_t written = ::write(descriptor_, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
            if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            // Only the remaining text is counted; the part already written stays written.
            if (written <= 0) {
                Drop(text.size());
                return;
            }
            text.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        bool stopAsked = false;
        for (nfds_t i = firstStop; i < count; ++i) {
            stopAsked = stopAsked || (fds[i].revents & POLLIN) != 0;
        }
        // ready == 0 means poll's timeout ran out.
        if (ready == 0 || stopAsked) {
            Drop(text.size());  // the deadline passed, or a stop waits to be seen
            return;
        }
        // Only wake_ is left readable here. Reading it resets the counter, so the next poll does
        // not return at once.
        std::uint64_t value = 0;  // the deadline changed: wait again with it
        [[maybe_unused]] const ssize_t read = ::read(wake_, &value, sizeof value);
    }
}

void StringOutput::Write(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.append(text);
}

std::string StringOutput::Text() {
    std::lock_guard lock(mutex_);
    return text_;
}

void StringOutput::Clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
}

}  // namespace vesk::console
