// install, uninstall, load and unload against the registry under a private VESK_ROOT and the
// stand-in host program, which writes down every load it is asked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "command_line.h"
#include "vesk/vesklib.h"

namespace vesk::console {
namespace {

// Each test needs root and gets a fresh directory under /tmp as VESK_ROOT, with VESK_HOST naming
// the test host program. It also gets an engine directory, whose name has a space, holding
// vesk.sys and an empty "sub".
class DriverCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping here leaves root_ empty, which tells TearDown there is nothing to undo.
        if (geteuid() != 0) {
            GTEST_SKIP() << "the service registry and the host need root";
        }
        // mkdtemp rewrites the XXXXXX in place, so pattern becomes the created directory's path.
        char pattern[] = "/tmp/vesk-console-install-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("VESK_ROOT", root_.c_str(), 1);
        setenv("VESK_HOST", VESK_TEST_HOST, 1);
        setenv("VESK_HOST_START_TIMEOUT_MS", "3000", 1);
        engineDirectory_ = root_ + "/engine files";
        std::filesystem::create_directories(engineDirectory_ + "/sub");
        // The contents do not matter: install only checks that vesk.sys exists and is not a
        // directory.
        std::ofstream(engineDirectory_ + "/vesk.sys") << "image";
        // Saved because tests change into directories that TearDown deletes.
        previousDirectory_ = std::filesystem::current_path();
    }
    void TearDown() override {
        if (root_.empty()) {
            return;
        }
        // The old directory comes back first, so the process is not left inside the tree that
        // remove_all deletes.
        std::filesystem::current_path(previousDirectory_);
        // Unloading while VESK_ROOT and VESK_HOST are still set keeps it on this test's root; its
        // result is ignored, so tests that never loaded tear down too.
        VeskUnload();
        unsetenv("VESK_ROOT");
        unsetenv("VESK_HOST");
        unsetenv("VESK_HOST_START_TIMEOUT_MS");
        std::filesystem::remove_all(root_);
    }

    // Runs the command line in the same process, with one StringOutput as both output and
    // diagnostics and no descriptors, and returns everything written.
    static std::string Veskd(const std::vector<std::string>& arguments) {
        StringOutput out;
        RunCommandLine(arguments, ConsoleIo{out, -1, -1, false, out});
        return out.Text();
    }
    // The host program logs each load request to this file under the run directory; a missing file
    // reads as "".
    std::string HostCalls() {
        std::ifstream file(root_ + "/run/test-host.calls");
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The whole success transcript: typed is echoed as given, and canonical is what install
    // resolved it to.
    static std::string Installed(const std::string& typed, const std::string& canonical) {
        return "Installing...\r\n  Searching for files...\r\n  Directory path is:\r\n    " + typed +
               "\r\n  Canonicalized path is:\r\n    " + canonical +
               "\r\n  Filter driver found:\r\n    vesk.sys\r\n  Installing modules...\r\n"
               "Success.\r\n";
    }

    std::string root_;
    std::string engineDirectory_;
    std::filesystem::path previousDirectory_;
};

// Load, unload and uninstall each report success when repeated: a second load of a loaded engine,
// an unload of a stopped one, an uninstall with nothing left.
TEST_F(DriverCommands, InstallDotUsesTheCurrentDirectoryAndLoadFindsTheDriverThere) {
    std::filesystem::current_path(engineDirectory_);
    EXPECT_EQ(Veskd({"install", "."}), Installed(".", engineDirectory_));

    EXPECT_EQ(Veskd({"load"}), "Starting engine...\r\nEngine started successfully.\r\n");
    // One line per load the host was asked for: service name, image path and registry key,
    // separated by '|'.
    EXPECT_EQ(HostCalls(), "load TallowmereVesk|" + engineDirectory_ +
                               "/vesk.sys|\\REGISTRY\\MACHINE\\System\\CurrentControlSet\\Services"
                               "\\TallowmereVesk\n");
    EXPECT_EQ(Veskd({"load"}), "Starting engine...\r\nEngine started successfully.\r\n")
        << "already loaded";
    EXPECT_EQ(Veskd({"unload"}), "Stopping engine...\r\nEngine stopped successfully.\r\n");
    EXPECT_EQ(Veskd({"unload"}), "Stopping engine...\r\nEngine stopped successfully.\r\n")
        << "not loaded";
    EXPECT_EQ(Veskd({"uninstall"}), "Uninstalling...\r\n  Uninstalling modules...\r\nSuccess.\r\n");
    EXPECT_EQ(Veskd({"uninstall"}), "Uninstalling...\r\n  Uninstalling modules...\r\nSuccess.\r\n")
        << "nothing left to remove";
}

// Registered all the same, but the host will refuse an image others could change: said now,
// with the path and the fault.
TEST_F(DriverCommands, AnImageTheHostWillNotTrustIsRegisteredWithAWarning) {
    // The directory becomes writable by others. Install still registers the image and succeeds,
    // then adds two hints naming the image, the directory and its mode in octal.
    std::filesystem::permissions(engineDirectory_, std::filesystem::perms(0777));
    EXPECT_EQ(Veskd({"install", engineDirectory_}),
              Installed(engineDirectory_, engineDirectory_) +
                  "  Hint: vesk-host will not load " + engineDirectory_ + "/vesk.sys: " +
                  engineDirectory_ + " is writable by others (mode 0777)\r\n"
                  "  Hint: install a copy that root owns in a directory only root may write (the "
                  "package's is /usr/lib/vesk)\r\n");
}

// From sub, ".." is the engine directory. "./../sub/./.." goes engine/sub/./../sub/./.. to
// engine/sub/../sub/.. to engine/sub/.. and then to engine. The doubled slash and the trailing
// slash collapse as well.
TEST_F(DriverCommands, PathsAreMadeAbsoluteAndCanonical) {
    std::filesystem::current_path(engineDirectory_ + "/sub");
    EXPECT_EQ(Veskd({"install", ".."}), Installed("..", engineDirectory_));
    EXPECT_EQ(Veskd({"install", "./../sub/./.."}), Installed("./../sub/./..", engineDirectory_));
    EXPECT_EQ(Veskd({"install", engineDirectory_ + "//sub/../"}),
              Installed(engineDirectory_ + "//sub/../", engineDirectory_));
}

// sub exists but holds no vesk.sys; "missing/." canonicalizes to missing, and the error prints the
// file it looked for.
TEST_F(DriverCommands, AMissingDriverFileStopsTheInstallation) {
    const std::string missing = engineDirectory_ + "/sub";
    EXPECT_EQ(Veskd({"install", missing + "/."}),
              "Installing...\r\n  Searching for files...\r\n  Directory path is:\r\n    " +
                  missing + "/.\r\n  Canonicalized path is:\r\n    " + missing +
                  "\r\n  ERROR: engine .sys file couldn't be found:\r\n         " + missing +
                  "/vesk.sys\r\n");
    // An absolute path skips the current-directory step, so 5001 characters fail at the canonical
    // length check against PATH_MAX.
    const std::string tooLong = "/" + std::string(5000, 'a');
    EXPECT_EQ(Veskd({"install", tooLong}),
              "Installing...\r\n  Searching for files...\r\n  Directory path is:\r\n    " +
                  tooLong + "\r\n  ERROR: couldn't canonicalize directory path.\r\n");
}

// Nothing is installed: 1060 is 0x424, so its HRESULT is 0x80070424, followed by the Load hint for
// 1060.
TEST_F(DriverCommands, LoadWithoutAServiceReportsTheCodeAndItsHresult) {
    EXPECT_EQ(Veskd({"load"}),
              "Starting engine...\r\nERROR: filtering engine couldn't be loaded.\r\n"
              "       Win32 error code = 1060, HRESULT = 0x80070424\r\n"
              "  Hint: the engine is not installed: run 'veskd install /usr/lib/vesk' as root "
              "first\r\n");
}

// VESK_ROOT names a regular file, so the search for vesk.sys still succeeds and the output matches
// the success transcript up to "Success.", where the error takes over.
TEST_F(DriverCommands, AFailedInstallationReportsTheCode) {
    // A state directory that cannot be created: the service registry cannot be opened.
    std::ofstream(root_ + "/blocked") << "a file, not a directory";
    setenv("VESK_ROOT", (root_ + "/blocked").c_str(), 1);
    const std::string output = Veskd({"install", engineDirectory_});
    const std::string head = Installed(engineDirectory_, engineDirectory_);
    const std::string before = head.substr(0, head.find("Success."));
    ASSERT_EQ(output.substr(0, before.size()), before);
    const std::string failure = output.substr(before.size());
    // find('=') + 2 steps over "= ", leaving the text up to the code.
    EXPECT_EQ(failure.substr(0, failure.find('=') + 2),
              "  ERROR: modules couldn't be installed into the system.\r\n"
              "         Win32 error code = ")
        << failure;
    unsigned code = 0;
    unsigned hex = 0;
    // The code depends on the system, so the test only requires it to be nonzero and the decimal
    // and hex forms to agree, as PrintFailure prints the same value twice.
    ASSERT_EQ(std::sscanf(failure.c_str() + failure.find('=') + 2, "%u (0x%X).\r\n", &code, &hex),
              2);
    EXPECT_NE(code, 0u);
    EXPECT_EQ(code, hex);
}

}  // namespace
}  // namespace vesk::console
