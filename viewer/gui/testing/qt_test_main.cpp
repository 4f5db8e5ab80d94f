// The main of the window tests: one application object for all tests, on the offscreen platform
// unless the environment chooses another, with preferences in a directory of their own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>

#include "locale/locale_format.h"
#include "remoting/remotable.h"

int main(int argc, char** argv) {
    // Test discovery runs this program at build time, where no display may exist.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QTemporaryDir preferences;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, preferences.path());
    nimbrel::VolatileMode = 1;
    // Texts in the formats the expected texts are written in, whatever this machine's locale.
    nimbrel::SetCurrentLocaleFormat(nimbrel::LocaleFormat{});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
