// nimbreld as a program: its state under VESK_ROOT, the random first password in a private
// file, the viewer's connection, one service per state directory, a clean stop on SIGTERM, and a
// database that survives SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ctrl/ctrl.h"
#include "gui_types/version_text.h"
#include "http_client/http_errors.h"
#include "remoting/remotable.h"
#include "testing/nimbreld_process.h"

namespace nimbrel::service::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own VESK_ROOT and free port; Start launches nimbreld there, and Password and
// Log read the files it leaves under that root.
class Nimbreld : public ::testing::Test {
  protected:
    void SetUp() override {
        VolatileMode = 1;
        char pattern[] = "/tmp/nimbreld-daemon-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
        setenv("VESK_ROOT", FRoot.c_str(), 1);
        // Where nimbreld keeps the password and events.db, as the tests check.
        FState = FRoot + "/state/nimbreld";
        FPort = FreeLoopbackPort();
    }
    void TearDown() override {
        unsetenv("VESK_ROOT");
        fs::remove_all(FRoot);
        VolatileMode = 0;
    }
    // Every call reuses FPort and the log path, so a restarted service is reached at the same
    // port. EXPECT rather than ASSERT is used because gtest's ASSERT macros need a void function.
    std::unique_ptr<TNimbreldProcess> Start() {
        auto process = std::make_unique<TNimbreldProcess>(
            std::vector<std::string>{"--port", std::to_string(FPort)}, FRoot + "/nimbreld.log");
        EXPECT_TRUE(process->WaitForPort(FPort)) << Log();
        return process;
    }
    std::string Password() {
        std::ifstream file(FState + "/password");
        std::string password;
        std::getline(file, password);
        return password;
    }
    std::string Log() {
        std::ifstream file(FRoot + "/nimbreld.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::string FRoot, FState;
    int FPort = 0;
};

TEST_F(Nimbreld, FirstStartMakesAPrivatePasswordTheViewerConnectsWith) {
    auto nimbreld = Start();
    const std::string password = Password();
    EXPECT_EQ(password.size(), 24u);
    // Owner read and write only, and the state directory itself is owner-only.
    EXPECT_EQ(fs::status(FState + "/password").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(FState).permissions(), fs::perms::owner_all);
    {
        TCtrl ctrl;
        ctrl.Client().SetPort(FPort);
        // A wrong password throws instead of returning false.
        EXPECT_THROW(ctrl.ConnectTo("localhost", "", VersionText()), EHTTPProtocolError);
        ASSERT_TRUE(ctrl.ConnectTo("localhost", password, VersionText()));
        EXPECT_EQ(ctrl.Settings().RunTimeDBPath(), FState + "/events.db");
        ctrl.Client().Disconnect();
    }
    // A second service on the same state refuses to start.
    TNimbreldProcess second({"--port", std::to_string(FreeLoopbackPort())}, FRoot + "/second.log");
    // Status 1 for a second service on the same state; bad arguments give 2 instead.
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(nimbreld->Stop(SIGTERM), 0) << Log();
    // No file activity in this test, so both counts are zero.
    EXPECT_NE(Log().find("Stopped: 0 operations stored, 0 lost"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("without stopping"), std::string::npos) << Log();

    // The password stays what it was across a restart.
    auto again = Start();
    EXPECT_EQ(Password(), password);
    EXPECT_EQ(again->Stop(SIGTERM), 0);
}

TEST_F(Nimbreld, KilledItOpensItsDatabaseAgain) {
    auto nimbreld = Start();
    EXPECT_EQ(nimbreld->Stop(SIGKILL), -1);
    auto again = Start();
    // Nothing was stored before the kill, hence the 0 for the previous run.
    EXPECT_NE(Log().find("The previous run ended without stopping (killed or crashed): 0"),
              std::string::npos)
        << Log();
    TCtrl ctrl;
    ctrl.Client().SetPort(FPort);
    EXPECT_TRUE(ctrl.ConnectTo("localhost", Password(), VersionText()));
    ctrl.Client().Disconnect();
    EXPECT_EQ(again->Stop(SIGTERM), 0) << Log();
}

TEST_F(Nimbreld, WrongArgumentsAreRefused) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--port", "0"}, {"--port", "x"}, {"--bogus"}, {"--listen"}}) {
        TNimbreldProcess nimbreld(arguments, FRoot + "/args.log");
        // arguments[0] names the failing case, though the two port cases share it.
        EXPECT_EQ(nimbreld.Wait(), 2) << arguments[0];
    }
}

}  // namespace
}  // namespace nimbrel::service::testing
