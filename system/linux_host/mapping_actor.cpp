// The shared-mapping checks of the mount tests, in a program of its own: the volume is served by
// the test's own process, and a child forked from it (threads running) may find a lock of the
// allocator held by a thread that does not exist in the child. A program started afresh has none.
// It also keeps the mappings out of the serving process: munmap waits for the pages' write-back
// while holding the memory map, which the serving threads may need (a new thread's stack).
//
//   mapping_actor map-shared PATH   map PATH shared: it must read "mapped"; write "MAPPED" through
//                                   it (on a kernel that cannot, the map must fail with ENODEV)
//   mapping_actor map-private PATH  map PATH private and writable, write "PRIVAT" through it: the
//                                   file must still read "mapped"
//   mapping_actor sqlite-wal PATH   a database at PATH in write-ahead-log mode, two connections
//
// Prints what went wrong ("" when nothing) and exits 0 when nothing did.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool KernelMapsDirectIoShared() {
    utsname name{};
    unsigned major = 0, minor = 0;
    return uname(&name) == 0 && std::sscanf(name.release, "%u.%u", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 6));
}

std::string MapShared(const std::string& path) {
    const int shared = open(path.c_str(), O_RDWR);
    if (shared < 0) {
        return std::string("open: ") + std::strerror(errno);
    }
    void* map = mmap(nullptr, 6, PROT_READ | PROT_WRITE, MAP_SHARED, shared, 0);
    if (!KernelMapsDirectIoShared()) {
        return map == MAP_FAILED && errno == ENODEV ? "" : "not refused with ENODEV";
    }
    if (map == MAP_FAILED) {
        return std::string("mmap: ") + std::strerror(errno);
    }
    if (std::string(static_cast<const char*>(map), 6) != "mapped") {
        return "the mapping does not show the file";
    }
    std::memcpy(map, "MAPPED", 6);
    if (msync(map, 6, MS_SYNC) != 0) {
        return std::string("msync: ") + std::strerror(errno);
    }
    munmap(map, 6);
    close(shared);
    return "";
}

std::string MapPrivate(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) {
        return std::string("open: ") + std::strerror(errno);
    }
    void* map = mmap(nullptr, 6, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return std::string("mmap: ") + std::strerror(errno);
    }
    std::memcpy(map, "PRIVAT", 6);
    munmap(map, 6);
    char content[7] = {};
    const ssize_t got = pread(fd, content, 6, 0);
    close(fd);
    return got == 6 && std::string(content) == "mapped" ? "" : "the file changed";
}

std::string Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    const std::string text = error != nullptr ? error : "";
    sqlite3_free(error);
    return rc == SQLITE_OK ? std::string() : text.empty() ? "error" : text;
}

std::string Single(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value = "(no row)";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
}

std::string WriteAheadLog(const std::string& path) {
    std::string wrong;
    auto expect = [&](const std::string& got, const std::string& want, const char* what) {
        if (got != want) {
            wrong += std::string(what) + ": " + got + " instead of " + want + "; ";
        }
    };
    sqlite3* writer = nullptr;
    if (sqlite3_open(path.c_str(), &writer) != SQLITE_OK) {
        return "cannot open";
    }
    expect(Single(writer, "PRAGMA journal_mode=WAL"), "wal", "journal mode");
    expect(Exec(writer, "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT)"), "", "create");
    expect(Exec(writer, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                        "FROM n WHERE i < 2000) INSERT INTO t SELECT i, "
                        "hex(randomblob(32)) FROM n; COMMIT"),
           "", "insert");
    struct stat st {};
    expect(stat((path + "-shm").c_str(), &st) == 0 ? "yes" : "no", "yes", "the shared index");
    sqlite3* reader = nullptr;
    if (sqlite3_open(path.c_str(), &reader) != SQLITE_OK) {
        return wrong + "cannot open a second connection";
    }
    expect(Single(reader, "SELECT count(*) FROM t"), "2000", "rows");
    expect(Exec(writer, "DELETE FROM t WHERE k > 1500"), "", "delete");
    expect(Single(reader, "SELECT count(*) FROM t"), "1500", "rows the reader sees");
    sqlite3_close(reader);
    sqlite3_close(writer);
    if (sqlite3_open(path.c_str(), &writer) != SQLITE_OK) {
        return wrong + "cannot open again";
    }
    expect(Single(writer, "PRAGMA integrity_check"), "ok", "integrity");
    expect(Single(writer, "SELECT count(*) FROM t"), "1500", "rows after reopening");
    sqlite3_close(writer);
    return wrong;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mapping_actor map-shared|map-private|sqlite-wal PATH\n");
        return 2;
    }
    const std::string check = argv[1];
    std::string wrong;
    if (check == "map-shared") {
        wrong = MapShared(argv[2]);
    } else if (check == "map-private") {
        wrong = MapPrivate(argv[2]);
    } else if (check == "sqlite-wal") {
        wrong = WriteAheadLog(argv[2]);
    } else {
        wrong = "unknown check " + check;
    }
    std::fputs(wrong.c_str(), stdout);
    return wrong.empty() ? 0 : 1;
}
