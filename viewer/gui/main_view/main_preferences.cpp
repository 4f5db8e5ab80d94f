/*
 * Moves the main window's preferences between a TMainPreferences and a QSettings store. Load reads
 * the "Main" group and then one colour for each operation kind from "Colors", and Save writes the
 * same keys back. Booleans are stored as the text "0" or "1", and integers and colours as numbers.
 * Each read falls back to its default when the key is absent or does not convert, so an empty
 * store yields the struct's defaults.
 */
#include "main_view/main_preferences.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace nimbrel {
namespace {

// Integers are read from a number or from a decimal text, as either may be stored.
int ReadInteger(const QSettings& Settings, const char* Name, int Default) {
    // An absent key gives an invalid QVariant, which keeps a missing value apart from a stored
    // zero.
    const QVariant value = Settings.value(Name);
    if (!value.isValid()) {
        return Default;
    }
    bool ok = false;
    // toInt accepts a stored int as well as decimal text such as "3"; text like "junk" clears ok,
    // so the default comes back rather than 0.
    const int number = value.toInt(&ok);
    return ok ? number : Default;
}

// A Boolean is stored as the text "0" or "1" and read as an integer: anything non-zero is true.
bool ReadBool(const QSettings& Settings, const char* Name, bool Default) {
    // The default goes in as 1 or 0, so a missing key keeps it, and a stored 7 reads as true.
    return ReadInteger(Settings, Name, Default ? 1 : 0) != 0;
}

void WriteBool(QSettings& Settings, const char* Name, bool Value) {
    Settings.setValue(Name, QString(Value ? "1" : "0"));
}

std::string ReadString(const QSettings& Settings, const char* Name, const char* Default) {
    return Settings.value(Name, QString(Default)).toString().toStdString();
}

void WriteString(QSettings& Settings, const char* Name, const std::string& Value) {
    Settings.setValue(Name, QString::fromStdString(Value));
}

}  // namespace

void TMainPreferences::Load(QSettings& Settings, const QRect& DefaultBounds) {
    Settings.beginGroup("Main");
    // An entry that holds a space is written quoted in the comma text, as "\"server one\"" in the
    // tests.
    RecentHosts = CommaTextToStrings(ReadString(Settings, "RecentHosts", "localhost"));
    LastUsedHost = ReadString(Settings, "LastUsedHost", "localhost");
    LastUsedPass = ReadString(Settings, "LastUsedPass", "");
    AutoConnect = ReadBool(Settings, "AutoConnect", false);
    State = ReadInteger(Settings, "State", 0);
    // Each side defaults on its own, so a store holding only Left keeps DefaultBounds' other three
    // values.
    Bounds = QRect(ReadInteger(Settings, "Left", DefaultBounds.left()),
                   ReadInteger(Settings, "Top", DefaultBounds.top()),
                   ReadInteger(Settings, "Width", DefaultBounds.width()),
                   ReadInteger(Settings, "Height", DefaultBounds.height()));
    LastFilter = ReadInteger(Settings, "LastFilter", 0);
    LogShowOldestFirst = ReadBool(Settings, "LogShowOldestFirst", false);
    LogShowErrorsOnly = ReadBool(Settings, "LogShowErrorsOnly", false);
    Settings.endGroup();

    Settings.beginGroup("Colors");
    // Only the kinds from okCreate to okAttributes are read; any other entry of Colors keeps the
    // value the struct already had.
    for (int kind = okCreate; kind <= okAttributes; ++kind) {
        const QString name = QString::fromUtf8(OperKindName(static_cast<TOperKind>(kind)).data());
        Colors[kind] = static_cast<TColor>(ReadInteger(
            Settings, name.toUtf8().constData(), static_cast<int>(DefaultOperColors[kind])));
    }
    Settings.endGroup();
}

void TMainPreferences::Save(QSettings& Settings) const {
    Settings.beginGroup("Main");
    WriteString(Settings, "RecentHosts", StringsToCommaText(RecentHosts));
    WriteString(Settings, "LastUsedHost", LastUsedHost);
    // With AutoConnect off, an empty text overwrites any password stored earlier.
    WriteString(Settings, "LastUsedPass", AutoConnect ? LastUsedPass : std::string());
    WriteBool(Settings, "AutoConnect", AutoConnect);
    Settings.setValue("State", State);
    // For a minimised or maximised State the old Left/Top/Width/Height stay in the store. Saving
    // 300 wide and then maximised at 1920 still reads Width back as 300.
    if (State == static_cast<int>(TStoredWindowState::Normal)) {
        Settings.setValue("Left", Bounds.left());
        Settings.setValue("Top", Bounds.top());
        Settings.setValue("Width", Bounds.width());
        Settings.setValue("Height", Bounds.height());
    }
    Settings.setValue("LastFilter", LastFilter);
    WriteBool(Settings, "LogShowOldestFirst", LogShowOldestFirst);
    WriteBool(Settings, "LogShowErrorsOnly", LogShowErrorsOnly);
    Settings.endGroup();

    Settings.beginGroup("Colors");
    for (int kind = okCreate; kind <= okAttributes; ++kind) {
        const std::string_view name = OperKindName(static_cast<TOperKind>(kind));
        // Stored as the signed 32-bit number the colour's bits make, so system colours read back.
        Settings.setValue(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                          static_cast<int>(Colors[kind]));
    }
    Settings.endGroup();
}

QRect CentredBounds(const QSize& ScreenSize, const QSize& Size) {
    // A screen narrower than the window gives a negative left: an 800-wide screen and a 1000-wide
    // window give 400 - 500 = -100.
    return QRect(ScreenSize.width() / 2 - Size.width() / 2,
                 ScreenSize.height() / 2 - Size.height() / 2, Size.width(), Size.height());
}

}  // namespace nimbrel
