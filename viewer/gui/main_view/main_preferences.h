// The main window's per-user preferences, kept with QSettings (organization "Tallowmere",
// application "Nimbrel") in the groups "Main" and "Colors".
#pragma once

#include <QRect>
#include <string>

#include "main_view/oper_colors.h"
#include "rtl/string_list.h"

class QSettings;

namespace nimbrel {

// The window's state as stored: 0 normal, 1 minimised, 2 maximised.
enum class TStoredWindowState { Normal = 0, Minimized = 1, Maximized = 2 };

struct TMainPreferences {
    TStringList RecentHosts{"localhost"};  // most recent first
    std::string LastUsedHost = "localhost";
    std::string LastUsedPass;  // stored only while AutoConnect is set
    bool AutoConnect = false;
    int State = 0;
    QRect Bounds;  // where and how big the window is in the normal state
    int LastFilter = 0;
    bool LogShowOldestFirst = false;
    bool LogShowErrorsOnly = false;
    // Create..Attributes; the "Any" entry is not stored.
    TOperColors Colors = DefaultOperColors;

    // Reads every value; an absent value takes its default, and the bounds default to
    // DefaultBounds.
    void Load(QSettings& Settings, const QRect& DefaultBounds);
    // Writes every value. The bounds are written only in the normal state, so a maximised window
    // keeps the normal bounds it had.
    void Save(QSettings& Settings) const;
};

// The window of Size centred on a screen of ScreenSize: the halves truncated toward zero.
QRect CentredBounds(const QSize& ScreenSize, const QSize& Size);

}  // namespace nimbrel
