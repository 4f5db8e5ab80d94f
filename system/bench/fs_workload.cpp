// The file-system workload of the filter's overhead benchmark: many small files through their
// whole life, the same through io_uring (each request submitted and waited for, as a program that
// moved its calls onto a ring does), then one large file written and read sequentially. Prints
// one line per phase:
// "<phase> <seconds>". The same binary runs on the plain directory and on the filtered one.
//   fs_workload DIR [files] [sequential-MiB]
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Prints the failing step with the current errno text and exits with status 1. Callers that fail
// for a reason other than a system call set errno themselves first, such as EIO for short
// transfers.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fs_workload: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Loops because write may take fewer bytes than asked. An interrupted call is retried, and any
// other error ends the program.
void WriteAll(int fd, const char* data, std::size_t length, const std::string& path) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("write " + path);
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

// Returns fewer than length bytes only at end of file, so a short count tells the caller that the
// file ended. Errors other than EINTR end the program.
std::size_t ReadAll(int fd, char* data, std::size_t length, const std::string& path) {
    std::size_t total = 0;
    while (total < length) {
        const ssize_t n = ::read(fd, data + total, length - total);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("read " + path);
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    return total;
}

// One request on the ring, waited for: its result.
int RingCall(io_uring* ring) {
    // Submits whatever was prepared and blocks for one completion. With only one request in flight
    // at a time, that completion belongs to the request just submitted.
    if (io_uring_submit(ring) < 0) {
        Fail("io_uring_submit");
    }
    io_uring_cqe* cqe = nullptr;
    if (io_uring_wait_cqe(ring, &cqe) < 0) {
        Fail("io_uring_wait_cqe");
    }
    // res holds the operation's result or a negated errno, which callers turn back into errno.
    const int result = cqe->res;
    // Marking the entry seen frees its completion slot for the next call.
    io_uring_cqe_seen(ring, cqe);
    return result;
}

// Times one phase on a steady clock and prints its name with the seconds to three decimals. Output
// is flushed at once so that a reader of the pipe sees each phase as it ends.
template <typename Fn>
void Phase(const char* name, Fn fn) {
    const auto start = Clock::now();
    fn();
    const std::chrono::duration<double> took = Clock::now() - start;
    std::printf("%s %.3f\n", name, took.count());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fs_workload DIR [files] [sequential-MiB]\n");
        return 2;
    }
    // All work happens in an fs-workload subdirectory of DIR, and the final rmdir removes it only
    // if it is empty.
    const std::string dir = std::string(argv[1]) + "/fs-workload";
    // atol yields 0 for text that is not a number, and then the loops run zero times.
    const long files = argc > 2 ? std::atol(argv[2]) : 10000;
    const long mebibytes = argc > 3 ? std::atol(argv[3]) : 1024;
    // A directory left by an earlier run is reused.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        Fail("mkdir " + dir);
    }
    // The single 4 KiB block is both the data written to each small file and the buffer that each
    // read fills.
    std::vector<char> block(4096, 'v');
    // For example, name(7, ".dat") gives DIR/fs-workload/f7.dat.
    auto name = [&](long i, const char* suffix) {
        return dir + "/f" + std::to_string(i) + suffix;
    };

    Phase("create-write", [&] {
        for (long i = 0; i < files; ++i) {
            const std::string path = name(i, ".dat");
            const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
            if (fd < 0) {
                Fail("create " + path);
            }
            WriteAll(fd, block.data(), block.size(), path);
            ::close(fd);
        }
    });
    Phase("read", [&] {
        for (long i = 0; i < files; ++i) {
            const std::string path = name(i, ".dat");
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) {
                Fail("open " + path);
            }
            // A read shorter than the 4096 bytes written means that the file did not come back
            // whole.
            if (ReadAll(fd, block.data(), block.size(), path) != block.size()) {
                errno = EIO;
                Fail("short read " + path);
            }
            ::close(fd);
        }
    });
    // Renaming and deleting rely on the phases before them: delete expects the .old names that
    // rename produced.
    Phase("rename", [&] {
        for (long i = 0; i < files; ++i) {
            if (::rename(name(i, ".dat").c_str(), name(i, ".old").c_str()) != 0) {
                Fail("rename " + name(i, ".dat"));
            }
        }
    });
    Phase("delete", [&] {
        for (long i = 0; i < files; ++i) {
            if (::unlink(name(i, ".old").c_str()) != 0) {
                Fail("unlink " + name(i, ".old"));
            }
        }
    });

    io_uring ring{};
    // Eight entries suffice because each request is submitted and waited for before the next is
    // prepared. The call returns a negated errno rather than setting errno.
    if (const int error = io_uring_queue_init(8, &ring, 0); error < 0) {
        errno = -error;
        Fail("io_uring_queue_init");
    }
    // Create, write, close, open, read, close and unlink of every file, all through the ring.
    Phase("uring", [&] {
        for (long i = 0; i < files; ++i) {
            const std::string path = name(i, ".ring");
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_openat(sqe, AT_FDCWD, path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
            // A negative result is a negated errno, turned back into errno for Fail.
            int fd = RingCall(&ring);
            if (fd < 0) {
                errno = -fd;
                Fail("ring create " + path);
            }
            sqe = io_uring_get_sqe(&ring);
            io_uring_prep_write(sqe, fd, block.data(), static_cast<unsigned>(block.size()), 0);
            // A write or read of fewer bytes than the block counts as a failure with EIO.
            if (RingCall(&ring) != static_cast<int>(block.size())) {
                errno = EIO;
                Fail("ring write " + path);
            }
            sqe = io_uring_get_sqe(&ring);
            io_uring_prep_close(sqe, fd);
            (void)RingCall(&ring);
            sqe = io_uring_get_sqe(&ring);
            // The file is opened again so that the read goes through a fresh open, as in the plain
            // read phase.
            io_uring_prep_openat(sqe, AT_FDCWD, path.c_str(), O_RDONLY, 0);
            fd = RingCall(&ring);
            if (fd < 0) {
                errno = -fd;
                Fail("ring open " + path);
            }
            sqe = io_uring_get_sqe(&ring);
            io_uring_prep_read(sqe, fd, block.data(), static_cast<unsigned>(block.size()), 0);
            if (RingCall(&ring) != static_cast<int>(block.size())) {
                errno = EIO;
                Fail("ring read " + path);
            }
            sqe = io_uring_get_sqe(&ring);
            io_uring_prep_close(sqe, fd);
            (void)RingCall(&ring);
            sqe = io_uring_get_sqe(&ring);
            // Removing each file leaves the directory empty for the sequential phases and the
            // final rmdir.
            io_uring_prep_unlinkat(sqe, AT_FDCWD, path.c_str(), 0);
            if (const int result = RingCall(&ring); result < 0) {
                errno = -result;
                Fail("ring unlink " + path);
            }
        }
    });
    io_uring_queue_exit(&ring);

    // The 1 MiB chunk is written mebibytes times, so the default of 1024 makes a 1 GiB file.
    std::vector<char> chunk(1 << 20, 's');
    const std::string big = dir + "/sequential.dat";
    Phase("sequential-write", [&] {
        const int fd = ::open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0) {
            Fail("create " + big);
        }
        for (long i = 0; i < mebibytes; ++i) {
            WriteAll(fd, chunk.data(), chunk.size(), big);
        }
        // fsync puts the flush to disk inside the timed write phase rather than after it.
        if (::fsync(fd) != 0) {
            Fail("fsync " + big);
        }
        ::close(fd);
    });
    Phase("sequential-read", [&] {
        const int fd = ::open(big.c_str(), O_RDONLY);
        if (fd < 0) {
            Fail("open " + big);
        }
        long long total = 0;
        // Reads whole chunks until one comes back short, which happens only at end of file. When
        // the file is an exact multiple of 1 MiB, the last read returns 0.
        for (;;) {
            const std::size_t n = ReadAll(fd, chunk.data(), chunk.size(), big);
            total += static_cast<long long>(n);
            if (n < chunk.size()) {
                break;
            }
        }
        ::close(fd);
        // The total must equal mebibytes shifted left by 20; for the default, 1024 << 20 =
        // 1073741824 bytes.
        if (total != static_cast<long long>(mebibytes) << 20) {
            errno = EIO;
            Fail("short sequential read");
        }
    });
    ::unlink(big.c_str());
    ::rmdir(dir.c_str());
    return 0;
}
