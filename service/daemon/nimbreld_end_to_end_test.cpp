// nimbreld against the real host: the driver installed under a private VESK_ROOT, a temporary
// directory offered as a filtered volume, nimbreld connected to the engine, and another process
// (sh) working in that directory. What the viewer's client then reads from nimbreld is what the
// real requests of that process became. Root only: the host mounts FUSE file systems.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "ctrl/ctrl.h"
#include "gui_types/version_text.h"
#include "remoting/remotable.h"
#include "testing/nimbreld_process.h"
#include "tree/chronological_item.h"
#include "tree/file_tree_item.h"
#include "tree/filter_item.h"

namespace nimbrel::service::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Quiet(const std::string& Command) {
    return Command + " </dev/null >/dev/null 2>&1";
}

class NimbreldEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "needs root and /dev/fuse";
        }
        VolatileMode = 1;
        char pattern[] = "/tmp/nimbreld-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
        FData = FRoot + "/data";
        fs::create_directories(FData);
        setenv("VESK_ROOT", (FRoot + "/vesk").c_str(), 1);
        setenv("VESK_HOST", VESK_HOST_PROGRAM, 1);
        ASSERT_EQ(
            std::system(Quiet(std::string(VESK_HOST_PROGRAM) + " volumes add " + FData).c_str()),
            0);
        // A root-owned copy: the host loads only an image no one but root could have changed.
        fs::create_directories(FRoot + "/image");
        fs::copy_file(VESK_DRIVER_IMAGE, FRoot + "/image/vesk.sys");
        ASSERT_EQ(std::system(Quiet(std::string(VESKD) + " install " + FRoot + "/image").c_str()),
                  0);
        ASSERT_EQ(std::system(Quiet(std::string(VESKD) + " load").c_str()), 0);
        FLoaded = true;
        FPort = FreeLoopbackPort();
        FNimbreld = std::make_unique<TNimbreldProcess>(
            std::vector<std::string>{"--port", std::to_string(FPort)}, FRoot + "/nimbreld.log");
        ASSERT_TRUE(FNimbreld->WaitForPort(FPort)) << Log();
        ASSERT_TRUE(Eventually([&] {
            return Log().find("Connected to the engine") != std::string::npos;
        })) << Log();
        std::ifstream password(FRoot + "/vesk/state/nimbreld/password");
        std::string text;
        std::getline(password, text);
        FCtrl.Client().SetPort(FPort);
        ASSERT_TRUE(FCtrl.ConnectTo("localhost", text, VersionText()));
    }

    void TearDown() override {
        if (FRoot.empty()) {
            return;
        }
        FCtrl.Client().Disconnect();
        if (FNimbreld) {
            EXPECT_EQ(FNimbreld->Stop(SIGTERM), 0) << Log();
        }
        if (FLoaded) {
            EXPECT_EQ(std::system(Quiet(std::string(VESKD) + " unload").c_str()), 0);
        }
        unsetenv("VESK_ROOT");
        unsetenv("VESK_HOST");
        fs::remove_all(FRoot);
        VolatileMode = 0;
    }

    template <class Done>
    static bool Eventually(Done done) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    std::string Log() {
        std::ifstream file(FRoot + "/nimbreld.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Every stored operation, in time order: "<kind> <file> <data> | <user> | <process>".
    // The names are asked for after the rows: a row stored meanwhile may name a process that
    // was new to the store then, and names are stored no later than the rows that use them.
    std::vector<std::string> Chronology() {
        struct Row {
            std::string text;
            std::uint64_t user;
            std::uint64_t process;
        };
        std::vector<Row> found;
        for (std::int32_t offset = 0;; offset += 1000) {
            FCtrl.SendCommand(XmlGetChronological,
                              {{"limit", 1000}, {"offset", offset}, {"item", TFilterItem()}});
            TChronologicalList page;
            page.LoadFromXML(FCtrl.Client().Reader(), "items");
            for (const TChronologicalItem* row : page) {
                found.push_back({std::string(OperKindName(row->Kind())) + " " + row->FileName() +
                                     " " + row->OperData(),
                                 row->UserID(), row->ProcID()});
            }
            if (page.Count() < 1000) {
                break;
            }
        }
        FCtrl.GetRemoteUsers();
        FCtrl.GetRemoteProcs();
        std::vector<std::string> rows;
        for (const Row& row : found) {
            rows.push_back(row.text + " | " + FCtrl.UserName(row.user) + " | " +
                           FCtrl.ProcName(row.process));
        }
        return rows;
    }

    std::string In(const std::string& Name) const { return FData + "/" + Name; }

    std::string FRoot, FData;
    bool FLoaded = false;
    int FPort = 0;
    std::unique_ptr<TNimbreldProcess> FNimbreld;
    TCtrl FCtrl;
};

bool Has(const std::vector<std::string>& Rows, const std::string& Row) {
    return std::find(Rows.begin(), Rows.end(), Row) != Rows.end();
}

std::string Joined(const std::vector<std::string>& Rows) {
    std::string text;
    for (const std::string& row : Rows) {
        text += row + "\n";
    }
    return text;
}

TEST_F(NimbreldEndToEnd, AnotherProcesssFileActivityIsStoredWithKindsUsersAndBytes) {
    const std::string script = "printf 'hello world' > " + In("a.txt") + " && /bin/cat " +
                               In("a.txt") + " >/dev/null && /bin/mv " + In("a.txt") + " " +
                               In("b.txt") + " && /bin/rm " + In("b.txt") + " && : > " +
                               In("marker");
    ASSERT_EQ(std::system(script.c_str()), 0);
    std::vector<std::string> rows;
    ASSERT_TRUE(Eventually([&] {
        rows = Chronology();
        return std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
            return row.find(In("marker")) != std::string::npos;
        });
    })) << Joined(rows)
        << Log();

    const std::string sh = fs::canonical("/bin/sh").string();
    const std::string cat = fs::canonical("/bin/cat").string();
    const std::string mv = fs::canonical("/bin/mv").string();
    const std::string rm = fs::canonical("/bin/rm").string();
    EXPECT_TRUE(Has(rows, "Create " + In("a.txt") + " 0 | root | " + sh)) << Joined(rows);
    EXPECT_TRUE(Has(rows, "Write " + In("a.txt") + " 11 | root | " + sh)) << Joined(rows);
    EXPECT_TRUE(Has(rows, "Read " + In("a.txt") + " 11 | root | " + cat)) << Joined(rows);
    EXPECT_TRUE(Has(rows, "Move " + In("a.txt") + " " + In("b.txt") + " | root | " + mv))
        << Joined(rows);
    EXPECT_TRUE(Has(rows, "Delete " + In("b.txt") + "  | root | " + rm)) << Joined(rows);

    // The same operations reached through the file tree, as the main window asks.
    FCtrl.SendCommand(XmlFindFile, {{"item", "a.txt"}});
    TFileTreeList found;
    found.LoadFromXML(FCtrl.Client().Reader(), "items");
    ASSERT_EQ(found.Count(), 1);
    EXPECT_EQ(found[0]->Name(), In("a.txt"));
    EXPECT_EQ(found[0]->LastKind(), okMove);
    FCtrl.SendCommand(XmlGetEvents, {{"id", found[0]->ID()}, {"item", TFilterItem()}});
    TFileOperList events;
    events.LoadFromXML(FCtrl.Client().Reader(), "items");
    ASSERT_GE(events.Count(), 4);
    EXPECT_EQ(events[0]->Kind(), okCreate);
}

// Killed while another process keeps writing: the restarted service opens its database intact,
// with everything it had committed, and records again.
TEST_F(NimbreldEndToEnd, KilledDuringIngestionItRestartsWithAnIntactDatabase) {
    const std::string script =
        "i=0; while [ $i -lt 3000 ]; do printf x > " + FData + "/f$i; i=$((i+1)); done";
    const pid_t writer = fork();
    if (writer == 0) {
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::size_t before = 0;
    ASSERT_TRUE(Eventually([&] { return (before = Chronology().size()) >= 300; })) << Log();
    FCtrl.Client().Disconnect();
    EXPECT_EQ(FNimbreld->Stop(SIGKILL), -1);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);

    FNimbreld = std::make_unique<TNimbreldProcess>(
        std::vector<std::string>{"--port", std::to_string(FPort)}, FRoot + "/nimbreld.log");
    ASSERT_TRUE(FNimbreld->WaitForPort(FPort)) << Log();
    std::size_t after = 0;
    ASSERT_TRUE(Eventually([&] { return (after = Chronology().size()) >= before; })) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("/events.db holds "), std::string::npos) << log;
    EXPECT_NE(log.find("The previous run ended without stopping"), std::string::npos) << log;
    // Recording goes on after the restart.
    ASSERT_TRUE(Eventually([&] {
        return Log().rfind("Connected to the engine") > log.find("Connected to the engine");
    })) << Log();
    ASSERT_EQ(std::system((": > " + In("after-restart")).c_str()), 0);
    ASSERT_TRUE(Eventually([&] {
        const auto rows = Chronology();
        return std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
            return row.find(In("after-restart")) != std::string::npos;
        });
    })) << Log();
}

// The engine's port admits one client: while nimbreld holds it, veskd is refused and says by
// whom, rather than sending the administrator to check group memberships.
TEST_F(NimbreldEndToEnd, WhileItHoldsTheEngineVeskdNamesItAsTheHolder) {
    FILE* veskd = popen((std::string(VESKD) + " mon </dev/null 2>&1").c_str(), "r");
    ASSERT_NE(veskd, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, veskd) != nullptr) {
        output += buffer;
    }
    const int status = pclose(veskd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
    EXPECT_NE(output.find("Hint: the engine is in use by nimbreld (pid " +
                          std::to_string(FNimbreld->Pid()) +
                          "): stop it first, or use the service's viewer"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("only root and group vesk"), std::string::npos) << output;
}

}  // namespace
}  // namespace nimbrel::service::testing
