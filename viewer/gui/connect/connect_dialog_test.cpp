/*
 * Tests the login dialog. OK accepts host names and IPv4 or IPv6 addresses, with or without a
 * port, and refuses the rest with exactly one message box. The constructor's texts, the masked
 * password and the drop-down size are checked as well.
 */
#include "connect/connect_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/modal_ctl_wide.h"
#include "testing/window_hooks.h"

namespace nimbrel {
namespace {

TEST(ConnectDialog, AcceptsHostNamesAndAddressesAndRefusesTheRest) {
    const struct {
        const char* host;
        bool accepted;
    } cases[] = {
        {"localhost", true},  {"10.0.0.1", true},   {"::1", true},
        {"fe80::1", true},    {"my-server.example", true},
        {"my-server:9000", true}, {"[::1]:9000", true}, {"my-server:0", false},
        {"my_server", false}, {"two words", false}, {"", false},
    };
    for (const auto& c : cases) {
        // A fresh recorder and dialog for each case, so neither the boxes nor the result of one
        // case carry over.
        testing::TBoxRecorder boxes;
        TfmConnect dialog;
        dialog.show();
        dialog.cmbHostName->setEditText(c.host);
        dialog.fmModalCtlWide->btnOK->click();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.host;
        if (!c.accepted) {
            // The reason given to RejectInput reaches the user wrapped as "Incorrect input: ..."
            // with a period added.
            ASSERT_EQ(boxes.Boxes.size(), 1u) << c.host;
            EXPECT_EQ(boxes.Boxes[0].Text,
                      "Incorrect input: Not a valid host name or IP address.");
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(dialog.focusWidget(), dialog.cmbHostName);
        } else {
            EXPECT_TRUE(boxes.Boxes.empty()) << c.host;
        }
    }
}

TEST(ConnectDialog, HasItsTextsAndAMaskedPassword) {
    TfmConnect dialog;
    EXPECT_EQ(dialog.windowTitle(), "Login");
    EXPECT_EQ(dialog.lbWelcome->text(), "Please specify a host name and password");
    EXPECT_EQ(dialog.cbAutoConnect->text(), "Save password to connect automatically");
    EXPECT_EQ(dialog.lePassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.cmbHostName->isEditable());
    // 20 is HostDropDownCount.
    EXPECT_EQ(dialog.cmbHostName->maxVisibleItems(), 20);
}

}  // namespace
}  // namespace nimbrel
