/*
 * Tests TMainPreferences and CentredBounds against an INI file in a fresh temporary directory for
 * each test. Each Store() call opens a new QSettings on the same file, so values saved through one
 * object can be read back raw through another once they reach the file. The cases cover the
 * defaults, the text and number formats written, the password rule, bounds kept while maximised,
 * lenient number parsing and truncated centring.
 */
#include "main_view/main_preferences.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

namespace nimbrel {
namespace {

class MainPreferencesTest : public ::testing::Test {
  protected:
    QSettings Store() const {
        // A change made through one of these objects reaches the file for the others when that
        // object is synced or destroyed.
        return QSettings(FDir.filePath("Nimbrel.conf"), QSettings::IniFormat);
    }

    QTemporaryDir FDir;
    // These are what CentredBounds gives for a 1920x1080 screen and a 1000x640 window: 960 - 500 =
    // 460 and 540 - 320 = 220.
    const QRect FDefaultBounds{460, 220, 1000, 640};
};

TEST_F(MainPreferencesTest, AnEmptyStoreGivesTheDefaults) {
    QSettings store = Store();
    TMainPreferences prefs;
    prefs.Load(store, FDefaultBounds);
    EXPECT_EQ(prefs.RecentHosts, TStringList{"localhost"});
    EXPECT_EQ(prefs.LastUsedHost, "localhost");
    EXPECT_EQ(prefs.LastUsedPass, "");
    EXPECT_FALSE(prefs.AutoConnect);
    EXPECT_EQ(prefs.State, 0);
    EXPECT_EQ(prefs.Bounds, FDefaultBounds);
    EXPECT_EQ(prefs.LastFilter, 0);
    EXPECT_EQ(prefs.Colors, DefaultOperColors);
}

TEST_F(MainPreferencesTest, ValuesAreWrittenInTheirGroupsAndFormats) {
    TMainPreferences prefs;
    prefs.RecentHosts = {"server one", "10.0.0.1", "localhost"};
    prefs.LastUsedHost = "server one";
    prefs.LastUsedPass = "pw";
    prefs.AutoConnect = true;
    prefs.Bounds = QRect(10, 20, 800, 600);
    prefs.LastFilter = 2;
    prefs.LogShowErrorsOnly = true;
    prefs.Colors[okRead] = 0x00112233;
    {
        QSettings store = Store();
        prefs.Save(store);
    }
    QSettings raw = Store();
    // Only the entry containing a space is quoted in the comma text.
    EXPECT_EQ(raw.value("Main/RecentHosts").toString(), "\"server one\",10.0.0.1,localhost");
    EXPECT_EQ(raw.value("Main/AutoConnect").toString(), "1");
    EXPECT_EQ(raw.value("Main/LogShowOldestFirst").toString(), "0");
    EXPECT_EQ(raw.value("Main/LastUsedPass").toString(), "pw");
    EXPECT_EQ(raw.value("Main/Left").toInt(), 10);
    EXPECT_EQ(raw.value("Main/LastFilter").toInt(), 2);
    EXPECT_EQ(raw.value("Colors/Read").toInt(), 0x00112233);
    // Write was left untouched, so this pins its default to the int made from clWindow's bits.
    EXPECT_EQ(raw.value("Colors/Write").toInt(), static_cast<int>(clWindow));
    // Any lies outside okCreate..okAttributes, so no key is ever written for it.
    EXPECT_FALSE(raw.contains("Colors/Any"));

    TMainPreferences back;
    back.Load(raw, FDefaultBounds);
    EXPECT_EQ(back.RecentHosts, prefs.RecentHosts);
    EXPECT_EQ(back.LastUsedPass, "pw");
    EXPECT_TRUE(back.AutoConnect);
    EXPECT_TRUE(back.LogShowErrorsOnly);
    EXPECT_EQ(back.Bounds, prefs.Bounds);
    EXPECT_EQ(back.Colors, prefs.Colors);
}

TEST_F(MainPreferencesTest, NoPasswordIsKeptWithoutAutomaticConnect) {
    TMainPreferences prefs;
    prefs.LastUsedPass = "pw";
    prefs.AutoConnect = false;
    QSettings store = Store();
    prefs.Save(store);
    // The password was set, but AutoConnect is off, so Save wrote the empty text.
    EXPECT_EQ(store.value("Main/LastUsedPass").toString(), "");
    EXPECT_EQ(store.value("Main/AutoConnect").toString(), "0");
}

TEST_F(MainPreferencesTest, AMaximisedWindowKeepsItsNormalBounds) {
    QSettings store = Store();
    TMainPreferences prefs;
    prefs.Bounds = QRect(1, 2, 300, 400);
    prefs.Save(store);
    // The second save, with State 2, does not touch the bounds written by the first.
    prefs.State = 2;
    prefs.Bounds = QRect(0, 0, 1920, 1080);
    prefs.Save(store);
    EXPECT_EQ(store.value("Main/State").toInt(), 2);
    EXPECT_EQ(store.value("Main/Width").toInt(), 300);
}

TEST_F(MainPreferencesTest, IntegersAndBooleansAreReadFromNumbersOrDecimalText) {
    QSettings store = Store();
    // A number, decimal text and text that does not convert cover each path through ReadInteger.
    store.setValue("Main/AutoConnect", 7);
    store.setValue("Main/LastFilter", "3");
    store.setValue("Main/State", "junk");
    TMainPreferences prefs;
    prefs.Load(store, FDefaultBounds);
    EXPECT_TRUE(prefs.AutoConnect);
    EXPECT_EQ(prefs.LastFilter, 3);
    EXPECT_EQ(prefs.State, 0);
}

TEST(CentredBounds, HalvesAreTruncated) {
    // 1921/2 = 960 and 1000/2 = 500 give 460; 1081/2 = 540 and 641/2 = 320 give 220.
    EXPECT_EQ(CentredBounds(QSize(1921, 1081), QSize(1000, 641)), QRect(460, 220, 1000, 641));
}

}  // namespace
}  // namespace nimbrel
