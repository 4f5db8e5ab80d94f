/*
 * Checks the default error display: which message endings get a full stop, and which thrown values
 * RunGuarded turns into boxes. It also checks the captions, icons, buttons and answers of the
 * TDialogMessage boxes. TBoxRecorder captures each box and feeds back queued answers instead of
 * showing anything.
 */
#include "app/error_display.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/input_errors.h"
#include "testing/window_hooks.h"

namespace nimbrel {
namespace {

// Each case pairs a raw message with the text the display shows. The empty message stays empty,
// and a message ending in a multi-byte character gets the stop.
TEST(ErrorDisplay, AFullStopFollowsLettersAndDigitsOnly) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Not connected", "Not connected."},
        {"Error 42", "Error 42."},
        {"Are you sure?", "Are you sure?"},
        {"Stop!", "Stop!"},
        {"Done.", "Done."},
        {"Code (5)", "Code (5)"},  // ")" sorts before "."
        {"Port:", "Port:."},
        {"", ""},
        {"Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorDisplayText(c.message), c.shown) << c.message;
    }
}

// Only two boxes appear. The runtime_error gets one, with the full stop added. The int gets the
// fixed text. EInputError and EValueNeeded are expected to show nothing, the same as silent
// aborts.
TEST(ErrorDisplay, ShowsAnErrorBoxTitledWithTheApplicationAndIgnoresSilentAborts) {
    testing::TBoxRecorder boxes;
    EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("Not connected"); }));
    EXPECT_FALSE(RunGuarded([] { throw EInputError("wrong"); }));
    EXPECT_FALSE(RunGuarded([] { throw EValueNeeded("name"); }));
    // An int is no std::exception, so it reaches the catch-all branch.
    EXPECT_FALSE(RunGuarded([] { throw 5; }));
    // An action that returns normally gives true and shows no box.
    EXPECT_TRUE(RunGuarded([] {}));
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].Caption, "Nimbrel");
    EXPECT_EQ(boxes.Boxes[0].Text, "Not connected.");
    EXPECT_EQ(boxes.Boxes[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(boxes.Boxes[0].Buttons, TMessageButtons::OK);
    EXPECT_EQ(boxes.Boxes[1].Text, "An unknown error has occurred.");
}

// The recorder answers the boxes in queue order. Cancel makes the first Confirm false and OK makes
// the second true.
TEST(DialogMessage, BoxesHaveTheirCaptionsIconsAndButtons) {
    testing::TBoxRecorder boxes;
    boxes.Answers = {TMessageResult::Cancel, TMessageResult::OK};
    EXPECT_FALSE(TDialogMessage::Confirm("Delete it?"));
    EXPECT_TRUE(TDialogMessage::Confirm("Delete it?"));
    TDialogMessage::Error("Not connected");
    TDialogMessage::Success("Saved");
    TDialogMessage::Warning("Careful!");
    ASSERT_EQ(boxes.Boxes.size(), 5u);
    EXPECT_EQ(boxes.Boxes[0].Caption, "Tallowmere Nimbrel");
    EXPECT_EQ(boxes.Boxes[0].Text, "Delete it?");
    EXPECT_EQ(boxes.Boxes[0].Icon, TMessageIcon::Question);
    EXPECT_EQ(boxes.Boxes[0].Buttons, TMessageButtons::OKCancel);
    // The Error, Success and Warning boxes are expected to follow the stop rule: "Saved" gains
    // one, and "Careful!" stays as it is.
    EXPECT_EQ(boxes.Boxes[2].Caption, "");  // the error box has no caption of its own
    EXPECT_EQ(boxes.Boxes[2].Text, "Not connected.");
    EXPECT_EQ(boxes.Boxes[2].Icon, TMessageIcon::Error);
    EXPECT_EQ(boxes.Boxes[3].Icon, TMessageIcon::Information);
    EXPECT_EQ(boxes.Boxes[3].Text, "Saved.");
    EXPECT_EQ(boxes.Boxes[4].Icon, TMessageIcon::Warning);
    EXPECT_EQ(boxes.Boxes[4].Text, "Careful!");
}

}  // namespace
}  // namespace nimbrel
