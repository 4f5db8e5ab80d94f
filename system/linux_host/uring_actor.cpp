// A test program that performs one script of file operations either through system calls or
// through io_uring requests, so that a test can hold the two ways' records side by side. One
// operation per argument, in the directory given by --dir:
//
//   uring_actor --dir DIR --via syscalls|uring|sqpoll|uring-fixed OPERATION...
//
// "uring" submits each request on a ring and waits for its completion; "sqpoll" does the same on a
// ring whose kernel thread submits (IORING_SETUP_SQPOLL); "uring-fixed" opens files straight into
// the ring's table of fixed files (direct descriptors) and reads, writes and closes them there,
// the buffers registered. Operations:
//   write PATH TEXT, writev PATH TEXT      create or truncate, write, close
//   read PATH, readv PATH                  open, read up to 4096 bytes, close; prints what it read
//   openat2 PATH                           open (openat2) for reading, close
//   fsync PATH, fallocate PATH LENGTH, ftruncate PATH LENGTH   open for writing, the call, close
//   splice FROM TO                         FROM through a pipe into TO (created or truncated)
//   rename FROM TO, link FROM TO, symlink TARGET PATH, unlink PATH, rmdir PATH, mkdir PATH
//   setxattr PATH NAME VALUE, fsetxattr PATH NAME VALUE
// Each prints its name, then "ok" (with what it read) or the errno's name.
#include <fcntl.h>
#include <liburing.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class Via { Syscalls, Uring, Sqpoll, UringFixed };

constexpr std::size_t kBufferSize = 4096;
constexpr unsigned kFixedSlots = 4;
// A free slot of the fixed table, chosen by the kernel (liburing adds one to the index it is given).
constexpr unsigned kAnySlot = IORING_FILE_INDEX_ALLOC - 1;
// The opcode of ftruncate, newer than this liburing's helpers.
constexpr int kOpFtruncate = 55;

std::vector<std::string> Split(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// The ring and what was registered with it.
class Ring {
  public:
    explicit Ring(Via via) : via_(via) {}
    ~Ring() {
        if (ready_) {
            io_uring_queue_exit(&ring_);
        }
    }
    int Setup() {
        io_uring_params params{};
        if (via_ == Via::Sqpoll) {
            params.flags |= IORING_SETUP_SQPOLL;
            params.sq_thread_idle = 1000;
        }
        int error = io_uring_queue_init_params(8, &ring_, &params);
        if (error < 0) {
            return -error;
        }
        ready_ = true;
        if (via_ == Via::UringFixed) {
            error = io_uring_register_files_sparse(&ring_, kFixedSlots);
            iovec buffer{buffer_, sizeof buffer_};
            if (error == 0) {
                error = io_uring_register_buffers(&ring_, &buffer, 1);
            }
            if (error < 0) {
                return -error;
            }
        }
        return 0;
    }
    bool Fixed() const { return via_ == Via::UringFixed; }
    char* Buffer() { return buffer_; }

    io_uring_sqe* Next() { return io_uring_get_sqe(&ring_); }
    // Submits what was prepared and waits for its one completion: its result.
    int Run() {
        int submitted = io_uring_submit(&ring_);
        if (submitted < 0) {
            return submitted;
        }
        io_uring_cqe* cqe = nullptr;
        const int error = io_uring_wait_cqe(&ring_, &cqe);
        if (error < 0) {
            return error;
        }
        const int result = cqe->res;
        io_uring_cqe_seen(&ring_, cqe);
        return result;
    }

  private:
    Via via_;
    io_uring ring_{};
    bool ready_ = false;
    alignas(4096) char buffer_[kBufferSize]{};
};

// The same calls by system call or by request. Each returns what the call returns (-errno).
class Calls {
  public:
    Calls(Via via, Ring* ring) : via_(via), ring_(ring) {}

    // A descriptor, or in the fixed way a slot of the ring's table.
    int Open(const char* path, int flags, mode_t mode) {
        if (Plain()) {
            return Result(openat(AT_FDCWD, path, flags, mode));
        }
        io_uring_sqe* sqe = ring_->Next();
        if (ring_->Fixed()) {
            io_uring_prep_openat_direct(sqe, AT_FDCWD, path, flags, mode, kAnySlot);
        } else {
            io_uring_prep_openat(sqe, AT_FDCWD, path, flags, mode);
        }
        return ring_->Run();
    }
    int OpenAt2(const char* path, int flags) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        if (Plain()) {
            return Result(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how)));
        }
        io_uring_sqe* sqe = ring_->Next();
        if (ring_->Fixed()) {
            io_uring_prep_openat2_direct(sqe, AT_FDCWD, path, &how, kAnySlot);
        } else {
            io_uring_prep_openat2(sqe, AT_FDCWD, path, &how);
        }
        return ring_->Run();
    }
    int Close(int fd) {
        if (Plain()) {
            return Result(close(fd));
        }
        io_uring_sqe* sqe = ring_->Next();
        if (ring_->Fixed()) {
            io_uring_prep_close_direct(sqe, static_cast<unsigned>(fd));
        } else {
            io_uring_prep_close(sqe, fd);
        }
        return ring_->Run();
    }
    // At the file's position (offset -1), or at offset.
    int Write(int fd, const std::string& text, bool vectored, long offset = -1) {
        if (Plain()) {
            iovec vec{const_cast<char*>(text.data()), text.size()};
            if (vectored) {
                return Result(static_cast<int>(offset < 0 ? writev(fd, &vec, 1) : pwritev(fd, &vec, 1, offset)));
            }
            return Result(static_cast<int>(offset < 0 ? write(fd, text.data(), text.size())
                                                      : pwrite(fd, text.data(), text.size(), offset)));
        }
        io_uring_sqe* sqe = ring_->Next();
        iovec vec{const_cast<char*>(text.data()), text.size()};
        if (ring_->Fixed()) {
            std::memcpy(ring_->Buffer(), text.data(), text.size());
            io_uring_prep_write_fixed(sqe, fd, ring_->Buffer(), static_cast<unsigned>(text.size()),
                                      static_cast<__u64>(offset), 0);
            sqe->flags |= IOSQE_FIXED_FILE;
        } else if (vectored) {
            io_uring_prep_writev(sqe, fd, &vec, 1, static_cast<__u64>(offset));
        } else {
            io_uring_prep_write(sqe, fd, text.data(), static_cast<unsigned>(text.size()),
                                static_cast<__u64>(offset));
        }
        return ring_->Run();
    }
    int Read(int fd, std::string* text, bool vectored) {
        char* buffer = ring_ && ring_->Fixed() ? ring_->Buffer() : local_;
        int result;
        iovec vec{buffer, kBufferSize};
        if (Plain()) {
            result = Result(static_cast<int>(vectored ? readv(fd, &vec, 1) : read(fd, buffer, kBufferSize)));
        } else {
            io_uring_sqe* sqe = ring_->Next();
            if (ring_->Fixed()) {
                io_uring_prep_read_fixed(sqe, fd, buffer, kBufferSize, static_cast<__u64>(-1), 0);
                sqe->flags |= IOSQE_FIXED_FILE;
            } else if (vectored) {
                io_uring_prep_readv(sqe, fd, &vec, 1, static_cast<__u64>(-1));
            } else {
                io_uring_prep_read(sqe, fd, buffer, kBufferSize, static_cast<__u64>(-1));
            }
            result = ring_->Run();
        }
        if (result > 0) {
            text->assign(buffer, static_cast<std::size_t>(result));
        }
        return result;
    }
    int Fsync(int fd) {
        if (Plain()) {
            return Result(fsync(fd));
        }
        io_uring_sqe* sqe = ring_->Next();
        io_uring_prep_fsync(sqe, fd, 0);
        FixedFile(sqe);
        return ring_->Run();
    }
    int Fallocate(int fd, long length) {
        if (Plain()) {
            return Result(fallocate(fd, 0, 0, length));
        }
        io_uring_sqe* sqe = ring_->Next();
        io_uring_prep_fallocate(sqe, fd, 0, 0, length);
        FixedFile(sqe);
        return ring_->Run();
    }
    int Ftruncate(int fd, long length) {
        if (Plain()) {
            return Result(ftruncate(fd, length));
        }
        io_uring_sqe* sqe = ring_->Next();
        io_uring_prep_rw(kOpFtruncate, sqe, fd, nullptr, 0, static_cast<__u64>(length));
        FixedFile(sqe);
        return ring_->Run();
    }
    // in and out as Open gave them; the pipe's ends are descriptors.
    int Splice(int in, bool inIsFile, int out, bool outIsFile, unsigned length) {
        if (Plain()) {
            return Result(static_cast<int>(splice(in, nullptr, out, nullptr, length, 0)));
        }
        io_uring_sqe* sqe = ring_->Next();
        const bool fixedIn = ring_->Fixed() && inIsFile;
        io_uring_prep_splice(sqe, in, -1, out, -1, length, fixedIn ? SPLICE_F_FD_IN_FIXED : 0);
        if (ring_->Fixed() && outIsFile) {
            sqe->flags |= IOSQE_FIXED_FILE;
        }
        return ring_->Run();
    }
    int Fsetxattr(int fd, const char* name, const std::string& value) {
        if (Plain()) {
            return Result(fsetxattr(fd, name, value.data(), value.size(), 0));
        }
        io_uring_sqe* sqe = ring_->Next();
        io_uring_prep_fsetxattr(sqe, fd, name, value.data(), 0, static_cast<unsigned>(value.size()));
        FixedFile(sqe);
        return ring_->Run();
    }
    int Setxattr(const char* path, const char* name, const std::string& value) {
        if (Plain()) {
            return Result(setxattr(path, name, value.data(), value.size(), 0));
        }
        io_uring_sqe* sqe = ring_->Next();
        io_uring_prep_setxattr(sqe, name, value.data(), path, 0, static_cast<unsigned>(value.size()));
        return ring_->Run();
    }
    int Rename(const char* from, const char* to) {
        if (Plain()) {
            return Result(renameat(AT_FDCWD, from, AT_FDCWD, to));
        }
        io_uring_prep_renameat(ring_->Next(), AT_FDCWD, from, AT_FDCWD, to, 0);
        return ring_->Run();
    }
    int Link(const char* from, const char* to) {
        if (Plain()) {
            return Result(linkat(AT_FDCWD, from, AT_FDCWD, to, 0));
        }
        io_uring_prep_linkat(ring_->Next(), AT_FDCWD, from, AT_FDCWD, to, 0);
        return ring_->Run();
    }
    int Symlink(const char* target, const char* path) {
        if (Plain()) {
            return Result(symlinkat(target, AT_FDCWD, path));
        }
        io_uring_prep_symlinkat(ring_->Next(), target, AT_FDCWD, path);
        return ring_->Run();
    }
    int Unlink(const char* path, bool directory) {
        if (Plain()) {
            return Result(unlinkat(AT_FDCWD, path, directory ? AT_REMOVEDIR : 0));
        }
        io_uring_prep_unlinkat(ring_->Next(), AT_FDCWD, path, directory ? AT_REMOVEDIR : 0);
        return ring_->Run();
    }
    int Mkdir(const char* path, mode_t mode) {
        if (Plain()) {
            return Result(mkdirat(AT_FDCWD, path, mode));
        }
        io_uring_prep_mkdirat(ring_->Next(), AT_FDCWD, path, mode);
        return ring_->Run();
    }

  private:
    bool Plain() const { return via_ == Via::Syscalls; }
    static int Result(int result) { return result < 0 ? -errno : result; }
    void FixedFile(io_uring_sqe* sqe) {
        if (ring_->Fixed()) {
            sqe->flags |= IOSQE_FIXED_FILE;
        }
    }
    Via via_;
    Ring* ring_;
    char local_[kBufferSize]{};
};

// Runs one operation: 0 or the errno; *output gets what it read.
int Perform(Calls& calls, const std::vector<std::string>& w, std::string* output) {
    const std::string& op = w[0];
    auto arg = [&](std::size_t i) -> const char* { return i < w.size() ? w[i].c_str() : ""; };
    // Opens, does the work on the file, closes; the first error counts.
    auto withFile = [&](int flags, auto&& work) {
        const int fd = calls.Open(arg(1), flags, 0644);
        if (fd < 0) {
            return -fd;
        }
        const int result = work(fd);
        const int closed = calls.Close(fd);
        return result < 0 ? -result : closed < 0 ? -closed : 0;
    };
    const int create = O_WRONLY | O_CREAT | O_TRUNC;
    if (op == "write" || op == "writev") {
        return withFile(create, [&](int fd) { return calls.Write(fd, arg(2), op == "writev"); });
    }
    if (op == "read" || op == "readv") {
        return withFile(O_RDONLY, [&](int fd) { return calls.Read(fd, output, op == "readv"); });
    }
    if (op == "openat2") {
        const int fd = calls.OpenAt2(arg(1), O_RDONLY);
        if (fd < 0) {
            return -fd;
        }
        const int closed = calls.Close(fd);
        return closed < 0 ? -closed : 0;
    }
    if (op == "fsync") {
        return withFile(O_WRONLY, [&](int fd) { return calls.Fsync(fd); });
    }
    if (op == "fallocate") {
        return withFile(O_WRONLY, [&](int fd) { return calls.Fallocate(fd, std::atol(arg(2))); });
    }
    if (op == "ftruncate") {
        return withFile(O_WRONLY, [&](int fd) { return calls.Ftruncate(fd, std::atol(arg(2))); });
    }
    if (op == "fsetxattr") {
        return withFile(O_WRONLY, [&](int fd) { return calls.Fsetxattr(fd, arg(2), arg(3)); });
    }
    if (op == "splice") {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) {
            return errno;
        }
        const int in = calls.Open(arg(1), O_RDONLY, 0);
        int error = in < 0 ? -in : 0;
        const int out = error == 0 ? calls.Open(arg(2), create, 0644) : -1;
        error = error != 0 ? error : out < 0 ? -out : 0;
        int moved = 0;
        if (error == 0) {
            moved = calls.Splice(in, true, pipe_ends[1], false, kBufferSize);
            error = moved < 0 ? -moved : 0;
        }
        if (error == 0) {
            const int put = calls.Splice(pipe_ends[0], false, out, true, static_cast<unsigned>(moved));
            error = put < 0 ? -put : 0;
        }
        if (out >= 0) {
            (void)calls.Close(out);
        }
        if (in >= 0) {
            (void)calls.Close(in);
        }
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        return error;
    }
    int result = 0;
    if (op == "rename") {
        result = calls.Rename(arg(1), arg(2));
    } else if (op == "link") {
        result = calls.Link(arg(1), arg(2));
    } else if (op == "symlink") {
        result = calls.Symlink(arg(1), arg(2));
    } else if (op == "unlink" || op == "rmdir") {
        result = calls.Unlink(arg(1), op == "rmdir");
    } else if (op == "mkdir") {
        result = calls.Mkdir(arg(1), 0755);
    } else if (op == "setxattr") {
        result = calls.Setxattr(arg(1), arg(2), arg(3));
    } else {
        return EINVAL;
    }
    return result < 0 ? -result : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    Via via = Via::Syscalls;
    for (; first + 1 < argc; first += 2) {
        const std::string option = argv[first];
        const std::string value = argv[first + 1];
        if (option == "--dir") {
            if (chdir(value.c_str()) != 0) {
                std::perror("chdir");
                return 100;
            }
        } else if (option == "--via") {
            via = value == "uring"         ? Via::Uring
                  : value == "sqpoll"      ? Via::Sqpoll
                  : value == "uring-fixed" ? Via::UringFixed
                                           : Via::Syscalls;
        } else {
            break;
        }
    }
    umask(022);
    Ring ring(via);
    if (via != Via::Syscalls) {
        const int error = ring.Setup();
        if (error != 0) {
            std::printf("ring %s\n", strerrorname_np(error));
            return 102;
        }
    }
    Calls calls(via, via == Via::Syscalls ? nullptr : &ring);
    for (int i = first; i < argc; ++i) {
        const std::vector<std::string> words = Split(argv[i]);
        if (words.empty()) {
            continue;
        }
        std::string output;
        const int error = Perform(calls, words, &output);
        std::printf("%s %s%s%s\n", words[0].c_str(), error == 0 ? "ok" : strerrorname_np(error),
                    output.empty() ? "" : " ", output.c_str());
    }
    return 0;
}
