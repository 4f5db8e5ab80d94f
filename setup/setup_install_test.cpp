// The utility against the real engine: its service registry under a private VESK_ROOT and the
// stand-in host, which writes down every load it is asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "installation_utility.h"
#include "platform/user/services.h"
#include "recording_boxes.h"
#include "vesk/vesklib.h"

namespace vesk::setup {
namespace {

// Each test gets its own temporary root, with a program directory holding a vesk.sys image and an
// empty directory beside it. The engine's registry and host are pointed at that root through the
// environment, so the utility under test sees only this root.
class SetupInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping here leaves FRoot empty, which TearDown checks to know that there is nothing to
        // undo.
        if (geteuid() != 0) {
            GTEST_SKIP() << "the service registry and the host need root";
        }
        // mkdtemp replaces the six X's in place, so the array must be writable, and FRoot is taken
        // from it only afterwards.
        char pattern[] = "/tmp/vesk-setup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
        // Readable by the ordinary user of the access test, writable by root only.
        ::chmod(FRoot.c_str(), 0755);
        setenv("VESK_ROOT", FRoot.c_str(), 1);
        // HostCalls later reads the host's record of requested loads from run/test-host.calls
        // under this root.
        setenv("VESK_HOST", VESK_TEST_HOST, 1);
        setenv("VESK_HOST_START_TIMEOUT_MS", "3000", 1);
        FProgram = FRoot / "program";
        FEmpty = FRoot / "elsewhere";
        std::filesystem::create_directories(FProgram);
        std::filesystem::create_directories(FEmpty);
        // The content does not matter. Only the presence of vesk.sys next to the utility decides
        // between success and code 2 in these tests.
        std::ofstream(FProgram / "vesk.sys") << "image";
    }
    void TearDown() override {
        if (FRoot.empty()) {
            return;
        }
        // Unload comes before uninstall, and both run even after a test already did them, so
        // neither a loaded host nor the service is left behind when the root is removed.
        VeskUnload();
        VeskUninstall();
        unsetenv("VESK_ROOT");
        unsetenv("VESK_HOST");
        unsetenv("VESK_HOST_START_TIMEOUT_MS");
        std::filesystem::remove_all(FRoot);
    }

    // Asks the service registry directly whether TallowmereVesk exists, whatever the utility
    // reported. Failing to reach the manager counts as no service.
    static bool ServiceExists() {
        user::ServiceManagerHandle manager;
        if (user::OpenServiceManager(user::kScManagerConnect, &manager) != 0) {
            return false;
        }
        user::ServiceHandle service;
        return user::OpenService(manager, u"TallowmereVesk", user::kServiceQueryConfig,
                                 &service) == 0;
    }
    // Empty when the host never wrote its file, because a stream that failed to open yields no
    // characters.
    std::string HostCalls() const {
        std::ifstream file(FRoot / "run/test-host.calls");
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::filesystem::path FRoot;
    std::filesystem::path FProgram;
    std::filesystem::path FEmpty;
};

// With no arguments the options hold only kOptionNoConfirm, so no question is asked and the
// success text is the single box. The host must have been asked to load the service from the image
// in the program directory.
TEST_F(SetupInstall, WithoutArgumentsItInstallsAndLoadsWithoutAsking) {
    TRecordingBoxes boxes;
    EXPECT_EQ(RunSetup({}, FProgram, boxes), 0u);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, SuccessText(false));
    EXPECT_EQ(boxes.Boxes[0].Icon, TBoxIcon::Information);
    EXPECT_TRUE(ServiceExists());
    EXPECT_NE(HostCalls().find("load TallowmereVesk|" + (FProgram / "vesk.sys").string()),
              std::string::npos)
        << HostCalls();
}

// Yes is the recorder's answer when none is queued, and /silent suppresses the success message, so
// the question is the only box.
TEST_F(SetupInstall, AskingFirstAndSilentShowsOnlyTheQuestion) {
    TRecordingBoxes boxes;
    EXPECT_EQ(RunSetup({"/ASK", "/Silent"}, FProgram, boxes), 0u);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Are you sure you want to install Vesk engine now?");
    EXPECT_TRUE(boxes.Boxes[0].Question);
    EXPECT_TRUE(ServiceExists());
}

// The first run installs the service. Removal from a directory without vesk.sys then fails with
// code 2 and leaves the service in place.
TEST_F(SetupInstall, RemovalAsksForARebootAndNeedsTheDriverFileNextToIt) {
    TRecordingBoxes installed;
    ASSERT_EQ(RunSetup({"/silent"}, FProgram, installed), 0u);

    TRecordingBoxes missing;
    EXPECT_EQ(RunSetup({"/uninstall"}, FEmpty, missing), 2u);
    ASSERT_EQ(missing.Boxes.size(), 1u);
    EXPECT_EQ(missing.Boxes[0].Text,
              "An unexpected error has occurred during operation (code 2, 0x00000002).");
    EXPECT_TRUE(ServiceExists()) << "nothing is removed";

    VeskUnload();
    TRecordingBoxes removed;
    // The same removal from the program directory succeeds, shows the reboot text and deletes the
    // service.
    EXPECT_EQ(RunSetup({"/uninstall"}, FProgram, removed), 0u);
    ASSERT_EQ(removed.Boxes.size(), 1u);
    EXPECT_EQ(removed.Boxes[0].Text,
              "Vesk engine was uninstalled successfully. You should reboot your system to "
              "complete the operation.");
    EXPECT_FALSE(ServiceExists());
}

TEST_F(SetupInstall, InstallingWithoutTheDriverFileRemovesAnEarlierService) {
    TRecordingBoxes installed;
    ASSERT_EQ(RunSetup({"/silent"}, FProgram, installed), 0u);
    VeskUnload();
    TRecordingBoxes boxes;
    // Installing from the empty directory fails with code 2. The last check shows that this also
    // deletes the service the first run created.
    EXPECT_EQ(RunSetup({}, FEmpty, boxes), 2u);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, FailureText(2));
    EXPECT_FALSE(ServiceExists());
}

// Runs the utility in a forked child that has given up root. The child sends back the returned
// code and every box text over a pipe, one per line, so the parent, still root, can check the
// registry afterwards.
TEST_F(SetupInstall, AnOrdinaryUserIsToldOfInsufficientRightsAndLeavesNoService) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // Exit status 100 marks a failed change of ids, and the parent's exit-status check turns
        // that into a test failure.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(100);
        }
        TRecordingBoxes boxes;
        const std::uint32_t code = RunSetup({}, FProgram, boxes);
        std::string text = std::to_string(code) + "\n";
        for (const auto& box : boxes.Boxes) {
            text += box.Text + "\n";
        }
        static_cast<void>(::write(report[1], text.data(), text.size()));
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    // read returns 0 only once every write end is closed. That is why the parent closed its own
    // end before this loop; without that the loop would never end.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Code 5 comes with the insufficient-rights text, the same that FailureText(5) yields.
    EXPECT_EQ(text, "5\nYou have insufficient rights to complete the operation.\n");
    EXPECT_FALSE(ServiceExists());
}

}  // namespace
}  // namespace vesk::setup
