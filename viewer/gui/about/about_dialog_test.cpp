/*
 * Checks that the about window shows the expected title, caption and link texts. It also checks
 * that its version line begins with the viewer's own version text and carries the bitness followed
 * by CR LF.
 */
#include "about/about_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "gui_types/version_text.h"

namespace nimbrel {
namespace {

TEST(AboutDialog, ShowsTheProductAndTheViewersOwnVersion) {
    TfmAbout about;
    EXPECT_EQ(about.windowTitle(), "About Nimbrel");
    EXPECT_EQ(about.lbProductName->text(), "Tallowmere Nimbrel");
    const QString version = about.lbVerInfo->text();
    EXPECT_TRUE(version.startsWith(QString::fromStdString("Version " + VersionText() + " ")))
        << version.toStdString();
    EXPECT_TRUE(version.contains("-bit\r\n")) << version.toStdString();
    EXPECT_EQ(about.lbWebSite->text(), "Web-site");
    EXPECT_EQ(about.lbContact->text(), "Contact us");
    EXPECT_FALSE(about.lbLegal->text().isEmpty());
}

}  // namespace
}  // namespace nimbrel
