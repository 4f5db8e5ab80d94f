// io_uring on observed volumes, on the real kernel: one script of file operations done through
// system calls and through a ring (submitted by the process, by an SQPOLL ring's kernel thread,
// and on fixed files) gives the client the same records: class, name, status, bytes, process and
// user. A ring working outside every volume gives none.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host_test.h"
#include "platform/linux/host_kernel.h"

namespace linux_test {
namespace {

class UringRecordsTest : public ObservedDirectoryTest {
  protected:
    ChildResult RunUring(const std::string& dir, const std::string& via,
                         const std::vector<std::string>& script) {
        std::vector<std::string> arguments = {URING_ACTOR, "--dir", dir, "--via", via};
        arguments.insert(arguments.end(), script.begin(), script.end());
        return RunChild(arguments);
    }

    // The process's file-system records, each as "operation status name [-> target] [transfer]
    // user", the directory's part of names left out.
    static std::vector<std::string> LinesOf(const std::vector<Record>& records, std::uint32_t pid,
                                            const std::string& dir) {
        std::vector<std::string> lines;
        auto relative = [&](std::string name) {
            if (name.compare(0, dir.size(), dir) == 0) {
                name = "<dir>" + name.substr(dir.size());
            }
            return name;
        };
        for (const Record& r : records) {
            if (r.processId != pid || r.category != VeskCategoryFileSystem) {
                continue;
            }
            char line[160];
            std::snprintf(line, sizeof line, "op 0x%x status 0x%08x ", r.operation, r.status);
            std::string text = line + relative(r.name);
            if (!r.target.empty()) {
                text += " -> " + relative(r.target);
            }
            if (r.operation == VeskOpRead || r.operation == VeskOpWrite) {
                text += " requested " + std::to_string(Copy(r.data.Transfer.RequestedLength)) +
                        " at " + std::to_string(Copy(r.data.Transfer.Offset)) + " moved " +
                        std::to_string(r.transferred) + " data '" +
                        std::string(r.bytes.begin(), r.bytes.end()) + "'";
            }
            text += " " + r.sid;
            lines.push_back(text);
        }
        return lines;
    }

    // Waits until the process's records end with the close of the named file.
    bool WaitForClose(std::uint32_t pid, const std::string& name) {
        linux_host::DrainObserver();
        return WaitFor([&](const std::vector<Record>& all) {
            for (const Record& r : all) {
                if (r.processId == pid && r.operation == VeskOpClose && r.name == name) {
                    return true;
                }
            }
            return false;
        });
    }

    static std::string Join(const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& l : lines) {
            all += l + "\n";
        }
        return all;
    }

};

// Every opcode the observer knows, each succeeding and, where the name decides, failing; the last
// write is the mark the test waits for.
const std::vector<std::string> kScript = {
    "write a.txt hello", "writev b.txt world", "fallocate a.txt 100", "ftruncate a.txt 3",
    "read a.txt", "readv b.txt", "openat2 a.txt", "fsync a.txt", "splice b.txt c.txt",
    "setxattr a.txt user.colour blue", "fsetxattr b.txt user.shape round", "mkdir d",
    "rename c.txt d/c.txt", "link a.txt l.txt", "symlink a.txt s.lnk", "unlink l.txt",
    "rmdir d", "unlink d/c.txt", "rmdir d",
    // Failures the kernel decides from the name.
    "read missing.txt", "openat2 missing.txt", "mkdir s.lnk", "rename missing.txt x.txt",
    "link missing.txt y.txt", "symlink a.txt b.txt", "unlink missing.txt", "rmdir missing",
    "setxattr missing.txt user.colour red", "write last.txt end"};

const char kExpectedOutput[] =
    "write ok\nwritev ok\nfallocate ok\nftruncate ok\nread ok hel\nreadv ok world\nopenat2 ok\n"
    "fsync ok\nsplice ok\nsetxattr ok\nfsetxattr ok\nmkdir ok\nrename ok\nlink ok\n"
    "symlink ok\nunlink ok\nrmdir ENOTEMPTY\nunlink ok\nrmdir ok\nread ENOENT\nopenat2 ENOENT\n"
    "mkdir EEXIST\nrename ENOENT\nlink ENOENT\nsymlink EEXIST\nunlink ENOENT\nrmdir ENOENT\n"
    "setxattr ENOENT\nwrite ok\n";

TEST_F(UringRecordsTest, TheSameScriptThroughARingGivesTheRecordsOfItsSystemCalls) {
    const std::string ways[] = {"syscalls", "uring", "sqpoll", "uring-fixed"};
    std::vector<std::string> lines[4];
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(ways[i]);
        const std::string dir = observed_ + "/" + ways[i];
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        const ChildResult child = RunUring(dir, ways[i], kScript);
        ASSERT_EQ(child.exitCode, 0) << child.output;
        EXPECT_EQ(child.output, kExpectedOutput);
        const auto pid = static_cast<std::uint32_t>(child.pid);
        ASSERT_TRUE(WaitForClose(pid, dir + "/last.txt")) << Join(LinesOf(Records(), pid, dir));
        lines[i] = LinesOf(Records(), pid, dir);
    }
    ASSERT_FALSE(lines[0].empty());
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(Join(lines[i]), Join(lines[0])) << ways[i];
    }
}

TEST_F(UringRecordsTest, ARingWorkingOutsideEveryVolumeGivesNothing) {
    const std::string elsewhere = MakeDirectory("elsewhere");
    const ChildResult outside = RunUring(elsewhere, "uring", kScript);
    ASSERT_EQ(outside.exitCode, 0) << outside.output;
    EXPECT_EQ(outside.output, kExpectedOutput);
    // A ring inside the volume afterwards: once its records are in, the first ring's would be.
    const ChildResult inside = RunUring(observed_, "uring", {"write last.txt end"});
    ASSERT_EQ(inside.exitCode, 0) << inside.output;
    ASSERT_TRUE(WaitForClose(static_cast<std::uint32_t>(inside.pid), observed_ + "/last.txt"));
    EXPECT_EQ(Join(LinesOf(Records(), static_cast<std::uint32_t>(outside.pid), elsewhere)), "");
}

}  // namespace
}  // namespace linux_test
