// Shared memory mappings of files whose opens bypass the page cache.
//
// Every open of an interposed file is a direct-I/O open, so each read and write reaches the filter.
// The kernel refuses MAP_SHARED on such files (ENODEV) unless the file system says at INIT that it
// accepts the page cache for mappings (FUSE_DIRECT_IO_ALLOW_MMAP, kernel 6.6 and later). libfuse
// 3.14 cannot say so: its capability word has 32 bits and that flag is the 37th. So the host reads
// and writes the FUSE device through its own I/O functions, which add the flag to the INIT reply
// when the kernel offered it, and touch nothing else. Without it, databases that map a shared
// index (SQLite in write-ahead-log mode) fail inside an interposed directory.
#pragma once

struct fuse_session;

namespace linux_fuse {

// Installs the device I/O on a mounted session before its loop starts. False when libfuse refused
// (the session keeps its own I/O; shared mappings then fail with ENODEV as before).
bool InstallMappingSupport(fuse_session* session);

}  // namespace linux_fuse
