// A child process works in a filtered directory; the client sees each operation with the right
// name, thread, process, user, status and payload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "host_test.h"
#include "platform/linux/host_kernel.h"

namespace linux_test {
namespace {

class FileRecordsTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        dir_ = MakeDirectory("data");
        ASSERT_EQ(linux_host::AttachVolume(dir_), kernel::STATUS_SUCCESS);
    }
    void TearDown() override {
        if (!dir_.empty()) {
            EXPECT_EQ(linux_host::DetachVolume(dir_), kernel::STATUS_SUCCESS);
        }
        HostTest::TearDown();
    }

    // The first record of the process at or after *from with this operation and name; advances
    // *from past it. nullptr when there is none.
    static const Record* Next(const std::vector<Record>& records, std::size_t* from,
                              std::uint32_t operation, const std::string& name) {
        for (std::size_t i = *from; i < records.size(); ++i) {
            if (records[i].operation == operation && records[i].name == name) {
                *from = i + 1;
                return &records[i];
            }
        }
        return nullptr;
    }

    std::string dir_;
};

TEST_F(FileRecordsTest, EveryChangeOfAChildProcessIsRecordedWithItsIdentity) {
    const ChildResult child = RunActor(
        dir_, {"write f.txt hello", "read f.txt", "fsync f.txt !", "rename f.txt g.txt",
               "link g.txt h.txt", "truncate g.txt 2", "utimes g.txt 1000000000 1200000000",
               "chmod g.txt 640", "chown g.txt 65534 65534", "setxattr g.txt user.colour blue",
               "removexattr g.txt user.colour", "symlink g.txt s.lnk", "unlink h.txt",
               "mkdir sub 755", "rmdir sub", "fallocate g.txt 8192", "exit 0"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(child.output,
              "write ok\nread ok hello\nfsync ok\nrename ok\nlink ok\ntruncate ok\nutimes ok\n"
              "chmod ok\nchown ok\nsetxattr ok\nremovexattr ok\nsymlink ok\nunlink ok\nmkdir ok\n"
              "rmdir ok\nfallocate ok\n");
    const std::uint32_t pid = static_cast<std::uint32_t>(child.pid);
    const std::string f = dir_ + "/f.txt";
    const std::string g = dir_ + "/g.txt";
    // The last change the script made is the allocation.
    ASSERT_TRUE(WaitFor([&](const std::vector<Record>& all) {
        for (const Record& r : all) {
            if (r.processId == pid && r.operation == VeskOpAllocation) {
                return true;
            }
        }
        return false;
    })) << "no allocation record arrived";

    const std::vector<Record> records = RecordsOf(pid);
    std::string all;
    for (const Record& r : records) {
        all += Describe(r) + "\n";
    }
    SCOPED_TRACE(all);
    for (const Record& r : records) {
        EXPECT_EQ(r.threadId, pid) << Describe(r);  // a single-threaded child: TID = PID
        EXPECT_EQ(r.sid, "S-1-22-1-0") << Describe(r);
        EXPECT_EQ(r.status, 0u) << Describe(r);
        EXPECT_EQ(r.volumePrefixLength, dir_.size()) << Describe(r);
        EXPECT_EQ(r.impersonated, 0u) << Describe(r);
        EXPECT_EQ(r.sessionId, static_cast<std::uint32_t>(getsid(0))) << Describe(r);
    }

    // The script's records in order: each step's operation and name, and what its record holds.
    struct Step {
        const char* what;
        std::uint32_t operation;
        std::string name;
        std::function<void(const Record&)> check;  // nothing beyond the operation and name
    };
    const std::string h = dir_ + "/h.txt";
    const std::string s = dir_ + "/s.lnk";
    const std::string sub = dir_ + "/sub";
    constexpr std::int64_t kEpoch = 116444736000000000LL;
    std::uint32_t created = 0;
    const std::vector<Step> steps = {
        {"create", VeskOpCreate, f, [&](const Record& r) {
             EXPECT_EQ(Copy(r.data.Create.Result), 1u) << "created, in the wire's numbering";
             created = r.fileObjectId;
         }},
        {"write", VeskOpWrite, f, [&](const Record& r) {
             EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "hello");
             EXPECT_EQ(Copy(r.data.Transfer.Offset), 0);
             EXPECT_EQ(r.fileObjectId, created);
         }},
        {"cleanup", VeskOpClose, f, [](const Record& r) { EXPECT_EQ(Copy(r.data.Close.Kind), 1u); }},
        {"close", VeskOpClose, f, [](const Record& r) { EXPECT_EQ(Copy(r.data.Close.Kind), 2u); }},
        {"read", VeskOpRead, f, [](const Record& r) {
             EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "hello");
         }},
        {"append", VeskOpWrite, f, [](const Record& r) {
             EXPECT_EQ(Copy(r.data.Transfer.Offset), 5) << "appended behind the text";
         }},
        {"fsync", VeskOpFlush, f, {}},
        {"rename", VeskOpRename, f, [&](const Record& r) {
             EXPECT_EQ(r.target, g);
             EXPECT_EQ(Copy(r.data.Link.ReplaceIfExists), 1u);
         }},
        {"link, under the new name", VeskOpLink, g, [&](const Record& r) {
             EXPECT_EQ(r.target, h);
         }},
        // A file with several names is named as the caller named it, not by its newest link.
        {"truncate", VeskOpSize, g, [](const Record& r) { EXPECT_EQ(Copy(r.data.Value.Value), 2); }},
        {"utimes", VeskOpBasic, g, [](const Record& r) {
             EXPECT_EQ(Copy(r.data.Basic.LastAccessTime), kEpoch + 1000000000LL * 10000000LL);
             EXPECT_EQ(Copy(r.data.Basic.LastWriteTime), kEpoch + 1200000000LL * 10000000LL);
         }},
        {"chmod", VeskOpSecurity, g, [](const Record& r) {
             EXPECT_EQ(Copy(r.data.Security.InformationTypes), 4u) << "the DACL";
         }},
        {"chown", VeskOpSecurity, g, [](const Record& r) {
             EXPECT_EQ(Copy(r.data.Security.InformationTypes), 3u) << "owner and group";
         }},
        {"setxattr", VeskOpEa, g, [](const Record& r) {
             ASSERT_GE(r.bytes.size(), 8u + 11 + 1 + 4);
             EXPECT_EQ(r.bytes[5], 11) << "name length";
             EXPECT_EQ(std::string(r.bytes.begin() + 8, r.bytes.begin() + 19), "user.colour");
             EXPECT_EQ(std::string(r.bytes.begin() + 20, r.bytes.begin() + 24), "blue");
         }},
        {"removexattr", VeskOpEa, g, [](const Record& r) {
             ASSERT_GE(r.bytes.size(), 8u);
             EXPECT_EQ(r.bytes[6] | r.bytes[7] << 8, 0) << "no value: removed";
         }},
        {"symlink's create", VeskOpCreate, s, {}},
        {"symlink's target", VeskOpReparse, s, [](const Record& r) {
             EXPECT_EQ(r.target, "g.txt");
             EXPECT_EQ(Copy(r.data.Reparse.Flags) & 1u, 1u) << "a relative target";
         }},
        {"unlink", VeskOpDelete, h, {}},
        {"mkdir", VeskOpCreate, sub, {}},
        {"rmdir", VeskOpDelete, sub, {}},
        {"fallocate", VeskOpAllocation, g, [](const Record& r) {
             EXPECT_EQ(Copy(r.data.Value.Value), 8192);
         }},
    };
    std::size_t at = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Record* record = Next(records, &at, step.operation, step.name);
        ASSERT_NE(record, nullptr);
        if (step.check) {
            step.check(*record);
        }
    }

    // And the files are what the script made.
    struct stat st {};
    ASSERT_EQ(lstat(g.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_size, 8192);
}

// Large reads answered three ways: bytes a filter looks at (the client takes data), bytes it only
// counts (the client takes none), bytes nobody sees (capture off); on a volume whose reads are
// copied through the host and on one whose reads no filter looks at are spliced (the loop's
// splice option). The reader gets the file's bytes each time, a short read at the end of the file
// included, and a record's data is the file's at the record's offset.
class LargeReadTest : public FileRecordsTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        setenv("VESK_FUSE_LOOP", GetParam() ? "splice=1" : "splice=0", 1);
        FileRecordsTest::SetUp();
        unsetenv("VESK_FUSE_LOOP");
    }
};

INSTANTIATE_TEST_SUITE_P(Reads, LargeReadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Spliced" : "Copied";
                         });

TEST_P(LargeReadTest, GiveTheFilesBytesWhoeverLooksAtThem) {
    const std::string path = dir_ + "/big.bin";
    std::vector<char> content(3 * (1u << 20) + 4321);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    }
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        close(fd);
    }
    // Whole-file reads in 1 MiB requests, then reads that end past the end of the file.
    auto readBack = [&](const char* how) {
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0) << how;
        std::vector<char> got(content.size() + (1u << 20));
        std::size_t total = 0;
        for (;;) {
            const ssize_t n = read(fd, got.data() + total, 1u << 20);
            ASSERT_GE(n, 0) << how;
            if (n == 0) {
                break;
            }
            total += static_cast<std::size_t>(n);
        }
        ASSERT_EQ(total, content.size()) << how;
        EXPECT_TRUE(std::equal(content.begin(), content.end(), got.begin())) << how;
        for (const std::size_t back : {std::size_t{100}, std::size_t{70000}}) {
            const off_t at = static_cast<off_t>(content.size() - back);
            ASSERT_EQ(pread(fd, got.data(), 1u << 20, at), static_cast<ssize_t>(back)) << how;
            EXPECT_TRUE(std::equal(content.end() - static_cast<std::ptrdiff_t>(back), content.end(),
                                   got.begin()))
                << how << ", the last " << back << " bytes";
        }
        EXPECT_EQ(pread(fd, got.data(), 1u << 20, static_cast<off_t>(content.size() + 5)), 0)
            << how;
        close(fd);
    };
    const std::uint32_t self = static_cast<std::uint32_t>(getpid());
    // Every read of this file by this process in records: how many, and *bytes in all.
    auto readsOfSelf = [&](const std::vector<Record>& records, std::size_t* bytes) {
        std::size_t count = 0;
        *bytes = 0;
        for (const Record& r : records) {
            if (r.processId == self && r.operation == VeskOpRead && r.name == path) {
                ++count;
                *bytes += Copy(r.data.Transfer.Length);
            }
        }
        return count;
    };
    const std::size_t eachPass = content.size() + 100 + 70000;

    readBack("a client taking data");
    std::size_t bytes = 0;
    ASSERT_TRUE(WaitFor([&](const std::vector<Record>& records) {
        return readsOfSelf(records, &bytes) > 0 && bytes == eachPass;
    })) << bytes << " bytes recorded";
    std::size_t withData = 0;
    for (const Record& r : RecordsOf(self)) {
        if (r.operation != VeskOpRead || r.name != path || r.bytes.empty()) {
            continue;
        }
        ++withData;
        const std::size_t at = static_cast<std::size_t>(Copy(r.data.Transfer.Offset));
        ASSERT_LE(at + r.bytes.size(), content.size());
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(),
                               reinterpret_cast<const std::uint8_t*>(content.data()) + at))
            << "the record at offset " << at;
    }
    EXPECT_GT(withData, 0u);

    ASSERT_TRUE(VeskDeactivate());
    readBack("capture off");
    ASSERT_TRUE(VeskActivate());

    Reconnect(VeskModeNoData);
    readBack("a client taking no data");
    ASSERT_TRUE(WaitFor([&](const std::vector<Record>& records) {
        return readsOfSelf(records, &bytes) > 0 && bytes == 2 * eachPass;
    })) << bytes << " bytes recorded: the second pass's reads are counted as before";
}

// A file with two names: each change is reported under the name the caller used, whichever of
// the names was made last.
TEST_F(FileRecordsTest, AFileWithSeveralNamesIsNamedAsTheCallerNamedIt) {
    const ChildResult child =
        // The kernel learns that a1 must be looked up again just after the link returned (it
        // cannot be told before: it holds the directory until then); the pause lets that land
        // on a loaded machine.
        RunActor(dir_, {"write a1 x", "link a1 a2", "pause 200", "truncate a2 0", "truncate a1 1",
                        "setxattr a2 user.k v", "unlink a1", "unlink a2", "exit 0"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const std::uint32_t pid = static_cast<std::uint32_t>(child.pid);
    auto deletes = [&](const std::vector<Record>& all) {
        return std::count_if(all.begin(), all.end(), [&](const Record& r) {
            return r.processId == pid && r.operation == VeskOpDelete;
        });
    };
    ASSERT_TRUE(WaitFor([&](const std::vector<Record>& all) { return deletes(all) == 2; }));
    std::vector<std::string> named;
    for (const Record& r : RecordsOf(pid)) {
        if (r.operation == VeskOpSize || r.operation == VeskOpEa || r.operation == VeskOpDelete) {
            named.push_back(r.name.substr(dir_.size() + 1));
        }
    }
    EXPECT_EQ(named, (std::vector<std::string>{"a2", "a1", "a2", "a1", "a2"}));
}

// Several processes at once through the multi-threaded loop: every write of each is recorded as
// its own, and the files hold what each wrote.
TEST_F(FileRecordsTest, ConcurrentProcessesAreEachRecordedCompletely) {
    constexpr int kProcesses = 4;
    constexpr int kWrites = 40;
    std::vector<std::thread> runners;
    std::vector<ChildResult> results(kProcesses);
    for (int p = 0; p < kProcesses; ++p) {
        runners.emplace_back([&, p] {
            std::vector<std::string> script;
            for (int i = 0; i < kWrites; ++i) {
                script.push_back("append p" + std::to_string(p) + ".txt x");
            }
            script.push_back("exit 0");
            results[p] = RunActor(dir_, script);
        });
    }
    for (auto& runner : runners) {
        runner.join();
    }
    for (int p = 0; p < kProcesses; ++p) {
        ASSERT_EQ(results[p].exitCode, 0);
        const std::uint32_t pid = static_cast<std::uint32_t>(results[p].pid);
        auto writes = [pid](const std::vector<Record>& all) {
            return std::count_if(all.begin(), all.end(), [pid](const Record& r) {
                return r.processId == pid && r.operation == VeskOpWrite;
            });
        };
        EXPECT_TRUE(WaitFor([&](const std::vector<Record>& all) { return writes(all) == kWrites; }))
            << "process " << p << ": " << writes(Records()) << " writes recorded";
        for (const Record& r : RecordsOf(pid)) {
            EXPECT_EQ(r.name, dir_ + "/p" + std::to_string(p) + ".txt") << Describe(r);
        }
        struct stat st {};
        ASSERT_EQ(stat((dir_ + "/p" + std::to_string(p) + ".txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, kWrites);
    }
}

// Identity read when the process was created is read again when the process changes it: a child
// that starts a session of its own is reported in that session.
TEST_F(FileRecordsTest, AProcessThatChangesItsSessionIsReportedInTheNewOne) {
    const ChildResult child = RunActor(dir_, {"setsid", "write own.txt session", "exit 0"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const std::uint32_t pid = static_cast<std::uint32_t>(child.pid);
    EXPECT_EQ(child.output, "setsid ok " + std::to_string(pid) + "\nwrite ok\n");
    ASSERT_TRUE(WaitFor([&](const std::vector<Record>& all) {
        return std::any_of(all.begin(), all.end(), [&](const Record& r) {
            return r.processId == pid && r.operation == VeskOpWrite;
        });
    }));
    for (const Record& r : RecordsOf(pid)) {
        EXPECT_EQ(r.sessionId, pid) << Describe(r);
    }
}

}  // namespace
}  // namespace linux_test
