/*
 * Checks option parsing, the failure, privilege and confirmation texts, and the mapping of codes
 * to a process exit status. It also runs RunSetup twice in a per-process temporary directory, with
 * a recorder taking every box.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "installation_utility.h"
#include "recording_boxes.h"
#include "setup_options.h"

namespace vesk::setup {
namespace {

TEST(SetupOptions, ArgumentsAreComparedWithoutRegardToCase) {
    const struct {
        std::vector<std::string> arguments;
        std::uint32_t options;
    } cases[] = {
        {{}, kOptionNoConfirm},
        {{"/ASK", "/Silent"}, kOptionSilent},
        {{"/uninstall"}, kOptionNoConfirm | kOptionUninstall},
        {{"/UnInstall", "/ask"}, kOptionUninstall},
        {{"ask", "-silent", "/asks", "whatever"}, kOptionNoConfirm},
    };
    // The last case shows that only the exact switch counts: a missing slash, a dash or extra
    // letters leave the default.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseOptions(c.arguments), c.options);
    }
}

// The code appears in decimal and as eight upper-case hex digits, while 5 gets the rights text
// instead.
TEST(SetupTexts, FailuresShowTheCodeTwiceOrTheAccessText) {
    EXPECT_EQ(FailureText(2),
              "An unexpected error has occurred during operation (code 2, 0x00000002).");
    EXPECT_EQ(FailureText(0xC0000022u),
              "An unexpected error has occurred during operation (code 3221225506, 0xC0000022).");
    EXPECT_EQ(FailureText(5), "You have insufficient rights to complete the operation.");
    EXPECT_EQ(PrivilegeErrorText(1300),
              "The required privileges (SeLoadDriverPrivilege) could not be enabled (error code: "
              "1300).");
}

TEST(SetupExitStatus, NoFailureReadsAsSuccess) {
    EXPECT_EQ(ExitStatusOf(0), 0);
    EXPECT_EQ(ExitStatusOf(2), 2);
    EXPECT_EQ(ExitStatusOf(5), 5);
    // Only the low byte survives as an exit status, so 1223 becomes 199.
    EXPECT_EQ(ExitStatusOf(kCancelledByUser), 1223 & 0xFF);
    // 0x100 has a zero low byte, so it maps to 1 and never reads as success.
    EXPECT_EQ(ExitStatusOf(0x100), 1);
}

class SetupWithoutEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's directories.
        FDirectory = std::filesystem::temp_directory_path() /
                     ("vesk-setup-unit-" + std::to_string(::getpid()));
        std::filesystem::create_directories(FDirectory);
    }
    void TearDown() override { std::filesystem::remove_all(FDirectory); }

    std::filesystem::path FDirectory;
};

TEST_F(SetupWithoutEngine, AnsweringNoEndsWith1223AndNothingMore) {
    std::ofstream(FDirectory / "vesk.sys") << "image";
    for (const bool uninstall : {false, true}) {
        TRecordingBoxes boxes;
        // With a single No queued, both install and uninstall stop right after the question,
        // return kCancelledByUser and show no further box.
        boxes.Answers = {false};
        std::vector<std::string> arguments{"/ask"};
        if (uninstall) {
            arguments.push_back("/uninstall");
        }
        EXPECT_EQ(RunSetup(arguments, FDirectory, boxes), kCancelledByUser);
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Text, ConfirmText(uninstall));
        EXPECT_EQ(boxes.Boxes[0].Icon, TBoxIcon::Question);
        EXPECT_TRUE(boxes.Boxes[0].Question);
    }
    EXPECT_EQ(ConfirmText(false), "Are you sure you want to install Vesk engine now?");
    EXPECT_EQ(ConfirmText(true), "Are you sure you want to uninstall Vesk engine now?");
}

// Without /ask no question comes first, so the only box is the error for the missing vesk.sys.
TEST_F(SetupWithoutEngine, RemovingWithoutTheDriverFileNextToItFailsWithCode2) {
    TRecordingBoxes boxes;
    EXPECT_EQ(RunSetup({"/uninstall"}, FDirectory, boxes), 2u);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text,
              "An unexpected error has occurred during operation (code 2, 0x00000002).");
    EXPECT_EQ(boxes.Boxes[0].Icon, TBoxIcon::Error);
    EXPECT_FALSE(boxes.Boxes[0].Question);
}

}  // namespace
}  // namespace vesk::setup
