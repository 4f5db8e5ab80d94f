// A worker's pipe for reads nobody needs to look at: the file's pages are spliced into it and from
// it to the FUSE device, so a read answered this way is never copied through the host's memory.
// The count is known as soon as the pages are in the pipe, so the read's record is complete before
// anything is sent; a filter that wants the bytes has them copied out of the pipe.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace linux_fuse {

class SplicePipe {
  public:
    // The calling thread's pipe, made on first use with room for capacity bytes; nullptr when no
    // such pipe can be had (the read is then done the ordinary way).
    static SplicePipe* ForThisThread(std::size_t capacity);

    SplicePipe(const SplicePipe&) = delete;
    SplicePipe& operator=(const SplicePipe&) = delete;
    ~SplicePipe();

    std::size_t capacity() const { return capacity_; }
    int readEnd() const { return fds_[0]; }

    // Moves up to length bytes of fd at offset into the empty pipe: what pread would have read
    // (fewer only at the end of the file or after an error that followed some bytes). -1 with
    // errno set when nothing could be moved; EINVAL means the file cannot be spliced.
    ssize_t Fill(int fd, off_t offset, std::size_t length);
    // Copies the count bytes waiting in the pipe into buffer, emptying it. False when they could
    // not all be read (the pipe is then made anew).
    bool Drain(void* buffer, std::size_t count);
    // After a reply that may have left bytes behind: starts again with an empty pipe.
    void Reset();

  private:
    SplicePipe() = default;
    bool Open(std::size_t capacity);
    void Close();

    int fds_[2] = {-1, -1};
    std::size_t capacity_ = 0;
};

}  // namespace linux_fuse
