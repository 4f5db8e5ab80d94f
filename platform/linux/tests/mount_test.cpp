// Attaching and detaching volumes: the directory underneath stays as it was, no mount is left
// behind, and a mount left by a host that was killed is found and removed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "host_test.h"
#include "platform/linux/host_kernel.h"

extern char** environ;

namespace linux_test {
namespace {

bool Mounted(const std::string& directory) {
    const std::vector<std::string> mounts = linux_host::VeskMounts();
    return std::find(mounts.begin(), mounts.end(), directory) != mounts.end();
}

std::string Content(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class MountTest : public HostTest {};

TEST_F(MountTest, AttachAndDetachLeaveTheDirectoryAsItWas) {
    const std::string dir = MakeDirectory("volume");
    std::ofstream(dir + "/kept.txt") << "before";
    ASSERT_EQ(linux_host::AttachVolume(dir + "/"), kernel::STATUS_SUCCESS) << "a trailing slash";
    EXPECT_TRUE(Mounted(dir));
    EXPECT_EQ(linux_host::Volumes(), std::vector<std::string>{dir});
    EXPECT_EQ(linux_host::AttachVolume(dir), kernel::STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(Content(dir + "/kept.txt"), "before") << "seen through the mount";

    // The volume was offered to the filter (attach) and mounted, named by its directory.
    EXPECT_TRUE(WaitFor([&](const std::vector<Record>& all) {
        bool attach = false, mount = false;
        for (const Record& r : all) {
            attach = attach || (r.operation == VeskOpAttach && r.name == dir);
            mount = mount || (r.operation == VeskOpMount && r.name == dir);
        }
        return attach && mount;
    }));

    // A file held open through the mount does not keep detaching from finishing.
    const int held = open((dir + "/kept.txt").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(linux_host::DetachVolume(dir), kernel::STATUS_SUCCESS);
    close(held);
    EXPECT_FALSE(Mounted(dir));
    EXPECT_TRUE(linux_host::Volumes().empty());
    EXPECT_EQ(linux_host::DetachVolume(dir), kernel::STATUS_NOT_FOUND);
    EXPECT_EQ(Content(dir + "/kept.txt"), "before");
    EXPECT_TRUE(WaitFor([&](const std::vector<Record>& all) {
        return std::any_of(all.begin(), all.end(), [&](const Record& r) {
            return r.operation == VeskOpUnmount && r.name == dir;
        });
    }));
}

TEST_F(MountTest, AttachingWhatCannotBeMountedLeavesNothing) {
    EXPECT_EQ(linux_host::AttachVolume(root_ + "/missing"), kernel::STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(linux_host::AttachVolume("relative/dir"), kernel::STATUS_OBJECT_PATH_SYNTAX_BAD);
    std::ofstream(root_ + "/plain.txt") << "x";
    EXPECT_FALSE(kernel::NtSuccess(linux_host::AttachVolume(root_ + "/plain.txt")));
    EXPECT_TRUE(linux_host::Volumes().empty());
    EXPECT_FALSE(Mounted(root_ + "/missing"));
}

bool Stale(const std::string& directory) {
    const std::vector<std::string> stale = linux_host::StaleMounts();
    return std::find(stale.begin(), stale.end(), directory) != stale.end();
}

// A host killed with its mount in place leaves a dead mount: every access fails with ENOTCONN.
// The next host finds it among the "fuse.vesk" mounts it does not serve and detaches it.
TEST_F(MountTest, AMountLeftByAKilledHostIsFoundAndRemoved) {
    const std::string dir = MakeDirectory("orphan");
    std::ofstream(dir + "/kept.txt") << "before";
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    char* argv[] = {const_cast<char*>(LINUX_HOST_MOUNT), const_cast<char*>("--no-driver"),
                    const_cast<char*>(dir.c_str()), nullptr};
    pid_t host = 0;
    ASSERT_EQ(posix_spawn(&host, LINUX_HOST_MOUNT, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    char line[64] = {};
    FILE* output = fdopen(fromChild[0], "r");
    ASSERT_NE(std::fgets(line, sizeof line, output), nullptr);
    EXPECT_STREQ(line, "mounted\n");
    EXPECT_TRUE(Mounted(dir));
    EXPECT_FALSE(Stale(dir)) << "another process serves it";

    kill(host, SIGKILL);
    int status = 0;
    waitpid(host, &status, 0);
    fclose(output);
    close(toChild[1]);

    struct stat st {};
    EXPECT_NE(stat((dir + "/kept.txt").c_str(), &st), 0);
    EXPECT_EQ(errno, ENOTCONN) << "a dead mount";
    EXPECT_TRUE(Stale(dir));
    EXPECT_EQ(linux_host::RemoveStaleMount(dir), kernel::STATUS_SUCCESS);
    EXPECT_FALSE(Mounted(dir));
    EXPECT_EQ(Content(dir + "/kept.txt"), "before");
    EXPECT_EQ(linux_host::RemoveStaleMount(dir), kernel::STATUS_NOT_FOUND);
}

// Runs work in a child process and returns what it said went wrong ("" when nothing). Shared
// mappings of a volume's files must not be used by the process that serves the volume: munmap
// waits for the pages' write-back while holding the memory map, which the serving threads may need
// (a new thread's stack), as no real host does.
std::string InChild(const std::function<std::string()>& work) {
    int out[2];
    if (pipe(out) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        const std::string said = work();
        (void)!write(out[1], said.data(), said.size());
        _exit(said.empty() ? 0 : 1);
    }
    close(out[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return said + " (the child did not end normally)";
    }
    return said;
}

// Whether the running kernel maps direct-I/O files shared (6.6 and later).
bool KernelMapsDirectIoShared() {
    utsname name{};
    unsigned major = 0, minor = 0;
    return uname(&name) == 0 && std::sscanf(name.release, "%u.%u", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 6));
}

// Programs still execute from a filtered volume (their images are mapped privately), and shared
// mappings show the file's data and carry what is written through them to the file underneath.
TEST_F(MountTest, ProgramsRunFromAFilteredVolumeAndItsFilesMapShared) {
    const std::string dir = MakeDirectory("programs");
    ASSERT_EQ(linux_host::AttachVolume(dir), kernel::STATUS_SUCCESS);
    {
        std::ifstream from(FS_ACTOR, std::ios::binary);
        std::ofstream to(dir + "/actor", std::ios::binary);
        to << from.rdbuf();
    }
    ASSERT_EQ(chmod((dir + "/actor").c_str(), 0755), 0);
    const ChildResult run = RunChild({dir + "/actor", "--dir", dir, "write m.txt mapped", "exit 5"});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.output, "write ok\n");

    const int fd = open((dir + "/m.txt").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* privateMap = mmap(nullptr, 6, PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(privateMap, MAP_FAILED);
    EXPECT_EQ(std::string(static_cast<const char*>(privateMap), 6), "mapped");
    munmap(privateMap, 6);
    close(fd);
    const std::string mapped = InChild([&]() -> std::string {
        const int shared = open((dir + "/m.txt").c_str(), O_RDWR);
        void* map = mmap(nullptr, 6, PROT_READ | PROT_WRITE, MAP_SHARED, shared, 0);
        if (!KernelMapsDirectIoShared()) {
            return map == MAP_FAILED && errno == ENODEV ? "" : "not refused with ENODEV";
        }
        if (map == MAP_FAILED) {
            return std::string("mmap: ") + strerror(errno);
        }
        if (std::string(static_cast<const char*>(map), 6) != "mapped") {
            return "the mapping does not show the file";
        }
        std::memcpy(map, "MAPPED", 6);
        if (msync(map, 6, MS_SYNC) != 0) {
            return std::string("msync: ") + strerror(errno);
        }
        munmap(map, 6);
        close(shared);
        return "";
    });
    EXPECT_EQ(mapped, "");
    if (KernelMapsDirectIoShared()) {
        // A read on another descriptor goes to the file underneath, past the page cache.
        const int again = open((dir + "/m.txt").c_str(), O_RDONLY);
        ASSERT_GE(again, 0);
        char back[6] = {};
        EXPECT_EQ(pread(again, back, sizeof back, 0), 6);
        EXPECT_EQ(std::string(back, 6), "MAPPED");
        close(again);
        // The filter sees the page written back, with what was written through the mapping.
        EXPECT_TRUE(WaitFor([&](const std::vector<Record>& all) {
            for (const Record& r : all) {
                if (r.operation == VeskOpWrite && r.name.ends_with("m.txt") &&
                    std::string(r.bytes.begin(), r.bytes.end()).starts_with("MAPPED")) {
                    return true;
                }
            }
            return false;
        }));
    }
    close(fd);
    EXPECT_EQ(linux_host::DetachVolume(dir), kernel::STATUS_SUCCESS);
}

// SQLite in write-ahead-log mode maps its "-shm" index shared: a database kept in a filtered
// directory works as in a plain one, with two connections and after reopening.
TEST_F(MountTest, AWriteAheadLogDatabaseWorksInAFilteredVolume) {
    if (!KernelMapsDirectIoShared()) {
        GTEST_SKIP() << "this kernel cannot map direct-I/O files shared";
    }
    const std::string dir = MakeDirectory("database");
    ASSERT_EQ(linux_host::AttachVolume(dir), kernel::STATUS_SUCCESS);
    const std::string path = dir + "/store.db";
    auto exec = [](sqlite3* db, const char* sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
        const std::string text = error != nullptr ? error : "";
        sqlite3_free(error);
        return rc == SQLITE_OK ? std::string() : text.empty() ? "error" : text;
    };
    auto single = [](sqlite3* db, const char* sql) {
        sqlite3_stmt* statement = nullptr;
        std::string value = "(no row)";
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return value;
    };
    const std::string said = InChild([&]() -> std::string {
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
        expect(single(writer, "PRAGMA journal_mode=WAL"), "wal", "journal mode");
        expect(exec(writer, "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT)"), "", "create");
        expect(exec(writer, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                            "FROM n WHERE i < 2000) INSERT INTO t SELECT i, "
                            "hex(randomblob(32)) FROM n; COMMIT"),
               "", "insert");
        struct stat st{};
        expect(stat((path + "-shm").c_str(), &st) == 0 ? "yes" : "no", "yes", "the shared index");
        sqlite3* reader = nullptr;
        if (sqlite3_open(path.c_str(), &reader) != SQLITE_OK) {
            return wrong + "cannot open a second connection";
        }
        expect(single(reader, "SELECT count(*) FROM t"), "2000", "rows");
        expect(exec(writer, "DELETE FROM t WHERE k > 1500"), "", "delete");
        expect(single(reader, "SELECT count(*) FROM t"), "1500", "rows the reader sees");
        sqlite3_close(reader);
        sqlite3_close(writer);
        if (sqlite3_open(path.c_str(), &writer) != SQLITE_OK) {
            return wrong + "cannot open again";
        }
        expect(single(writer, "PRAGMA integrity_check"), "ok", "integrity");
        expect(single(writer, "SELECT count(*) FROM t"), "1500", "rows after reopening");
        sqlite3_close(writer);
        return wrong;
    });
    EXPECT_EQ(said, "");
    EXPECT_EQ(linux_host::DetachVolume(dir), kernel::STATUS_SUCCESS);
}

}  // namespace
}  // namespace linux_test
