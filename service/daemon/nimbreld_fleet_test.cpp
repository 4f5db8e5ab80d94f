// A fleet on one machine: three engines (three VESK_ROOTs, three hosts, each watching its own
// directory), three nimbreld --machine web-01, web-02 and web-03 writing to one PostgreSQL, and a
// fourth nimbreld --no-capture as the fleet's front end. The viewer's own HTTP client, connected
// to the front end, sees the three machines at the top of the tree, finds a file written on
// web-02 as "web-02:/...", and reads all three machines' operations in one time order. Root
// only: the hosts mount FUSE file systems.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ctrl/ctrl.h"
#include "gui_types/version_text.h"
#include "remoting/remotable.h"
#include "testing/nimbreld_process.h"
#include "testing/postgresql_test_server.h"
#include "tree/chronological_item.h"
#include "tree/file_tree_item.h"
#include "tree/filter_item.h"

namespace nimbrel::service::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Quiet(const std::string& Command) { return Command + " </dev/null >/dev/null 2>&1"; }

template <class Done>
bool Eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class NimbreldFleet : public ::testing::Test {
  protected:
    struct TMember {
        std::string Name;
        std::string Root;  // its VESK_ROOT
        std::string Data;  // the directory its host watches
        bool Loaded = false;
        int Port = 0;
        std::unique_ptr<TNimbreldProcess> Service;
    };

    void SetUp() override {
        ASSERT_EQ(geteuid(), 0u) << "the fleet test needs root (the hosts mount FUSE)";
        ASSERT_EQ(access("/dev/fuse", R_OK | W_OK), 0) << "the fleet test needs /dev/fuse";
        VolatileMode = 1;
        char pattern[] = "/tmp/nimbreld-fleet-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
        FStore = SharedPostgresqlServer().NewStore();
        fs::create_directories(FRoot + "/image");
        // A root-owned copy: the host loads only an image no one but root could have changed.
        fs::copy_file(VESK_DRIVER_IMAGE, FRoot + "/image/vesk.sys");
        setenv("VESK_HOST", VESK_HOST_PROGRAM, 1);
        for (const char* name : {"web-01", "web-02", "web-03"}) {
            TMember& member = FMembers.emplace_back();
            member.Name = name;
            member.Root = FRoot + "/" + name + "/vesk";
            member.Data = FRoot + "/" + name + "/data";
            fs::create_directories(member.Data);
            setenv("VESK_ROOT", member.Root.c_str(), 1);
            ASSERT_EQ(std::system(Quiet(std::string(VESK_HOST_PROGRAM) + " volumes add " +
                                        member.Data)
                                      .c_str()),
                      0);
            ASSERT_EQ(
                std::system(Quiet(std::string(VESKD) + " install " + FRoot + "/image").c_str()),
                0);
            ASSERT_EQ(std::system(Quiet(std::string(VESKD) + " load").c_str()), 0) << name;
            member.Loaded = true;
            member.Port = FreeLoopbackPort();
            member.Service = std::make_unique<TNimbreldProcess>(
                std::vector<std::string>{"--port", std::to_string(member.Port), "--machine", name,
                                         "--store", FStore},
                FRoot + "/" + name + ".log");
            ASSERT_TRUE(member.Service->WaitForPort(member.Port)) << Log(name);
            ASSERT_TRUE(Eventually([&] {
                return Log(name).find("Connected to the engine") != std::string::npos;
            })) << Log(name);
        }
        // The front end: a machine of its own that watches nothing.
        setenv("VESK_ROOT", (FRoot + "/central/vesk").c_str(), 1);
        FFrontPort = FreeLoopbackPort();
        FFront = std::make_unique<TNimbreldProcess>(
            std::vector<std::string>{"--port", std::to_string(FFrontPort), "--machine", "central",
                                     "--store", FStore, "--no-capture"},
            FRoot + "/central.log");
        ASSERT_TRUE(FFront->WaitForPort(FFrontPort)) << Log("central");
        // The settings, and with them the password, are the store's: one for the fleet.
        std::ifstream password(FMembers.front().Root + "/state/nimbreld/password");
        std::string text;
        std::getline(password, text);
        FCtrl.Client().SetPort(FFrontPort);
        ASSERT_TRUE(FCtrl.ConnectTo("localhost", text, VersionText())) << Log("central");
    }

    void TearDown() override {
        if (FRoot.empty()) {
            return;
        }
        FCtrl.Client().Disconnect();
        if (FFront) {
            EXPECT_EQ(FFront->Stop(SIGTERM), 0) << Log("central");
        }
        for (TMember& member : FMembers) {
            if (member.Service) {
                EXPECT_EQ(member.Service->Stop(SIGTERM), 0) << Log(member.Name);
            }
            if (member.Loaded) {
                setenv("VESK_ROOT", member.Root.c_str(), 1);
                EXPECT_EQ(std::system(Quiet(std::string(VESKD) + " unload").c_str()), 0);
            }
        }
        unsetenv("VESK_ROOT");
        unsetenv("VESK_HOST");
        fs::remove_all(FRoot);
        VolatileMode = 0;
    }

    std::string Log(const std::string& Name) {
        std::ifstream file(FRoot + "/" + Name + ".log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::vector<TChronologicalItem> Chronology() {
        std::vector<TChronologicalItem> rows;
        for (std::int32_t offset = 0;; offset += 1000) {
            FCtrl.SendCommand(XmlGetChronological,
                              {{"limit", 1000}, {"offset", offset}, {"item", TFilterItem()}});
            TChronologicalList page;
            page.LoadFromXML(FCtrl.Client().Reader(), "items");
            for (const TChronologicalItem* row : page) {
                rows.push_back(*row);
            }
            if (page.Count() < 1000) {
                return rows;
            }
        }
    }

    std::string FRoot, FStore;
    std::vector<TMember> FMembers;
    int FFrontPort = 0;
    std::unique_ptr<TNimbreldProcess> FFront;
    TCtrl FCtrl;
};

TEST_F(NimbreldFleet, TheFrontEndShowsEveryMachine) {
    // Each machine works in its own directory, one after the other.
    for (const TMember& member : FMembers) {
        const std::string file = member.Name == "web-02" ? "nginx.conf" : "index.html";
        ASSERT_EQ(std::system(("printf '" + member.Name + "' > " + member.Data + "/" + file +
                               " && : > " + member.Data + "/marker")
                                  .c_str()),
                  0);
        std::this_thread::sleep_for(20ms);
    }
    std::vector<TChronologicalItem> rows;
    const auto seen = [&](const std::string& Machine) {
        return std::any_of(rows.begin(), rows.end(), [&](const TChronologicalItem& row) {
            return row.FileName().starts_with(Machine + ":") &&
                   row.FileName().ends_with("/marker");
        });
    };
    ASSERT_TRUE(Eventually([&] {
        rows = Chronology();
        return seen("web-01") && seen("web-02") && seen("web-03");
    })) << Log("web-01") << Log("web-02") << Log("web-03") << Log("central");

    // The top of the tree: the three machines (the front end recorded nothing).
    FCtrl.SendCommand(XmlGetFiles, {{"id", std::uint64_t{0}}});
    TFileTreeList top;
    top.LoadFromXML(FCtrl.Client().Reader(), "items");
    std::vector<std::string> machines;
    for (const TFileTreeItem* item : top) {
        machines.push_back(item->Name());
    }
    EXPECT_EQ(machines, (std::vector<std::string>{"web-01", "web-02", "web-03"}));

    FCtrl.SendCommand(XmlFindFile, {{"item", "nginx.conf"}});
    TFileTreeList found;
    found.LoadFromXML(FCtrl.Client().Reader(), "items");
    ASSERT_EQ(found.Count(), 1);
    EXPECT_EQ(found[0]->Name(), "web-02:" + FMembers[1].Data + "/nginx.conf");

    // One time order over all machines, each row named by its machine.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LE(rows[i - 1].TimeStamp(), rows[i].TimeStamp()) << i;
    }
    for (const TChronologicalItem& row : rows) {
        EXPECT_TRUE(row.FileName().starts_with("web-0")) << row.FileName();
    }
    std::vector<std::string> markers;
    for (const TChronologicalItem& row : rows) {
        if (row.FileName().ends_with("/marker") && row.Kind() == okCreate) {
            markers.push_back(row.FileName().substr(0, 6));
        }
    }
    EXPECT_EQ(markers, (std::vector<std::string>{"web-01", "web-02", "web-03"}));
}

}  // namespace
}  // namespace nimbrel::service::testing
