#include "app/application.h"

#include "app/error_display.h"
#include "app/instance_marker.h"
#include "base/dialog_message.h"
#include "gui_types/version_text.h"
#include "locale/locale_format.h"
#include "main_view/main_view.h"
#include "remoting/remotable.h"

namespace nimbrel {

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
    setOrganizationName("Tallowmere");
    setApplicationName(QString::fromUtf8(ApplicationTitle.data(), ApplicationTitle.size()));
    setApplicationDisplayName(QString::fromUtf8(ApplicationTitle.data(), ApplicationTitle.size()));
    setApplicationVersion(QString::fromStdString(VersionText()));
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        ShowCurrentException();
        return false;
    }
}

int RunViewer(int Argc, char** Argv) {
    TApplication application(Argc, Argv);
    // Objects cross the wire with their volatile properties.
    VolatileMode = 1;
    // Marks for other programs that a viewer runs; a second viewer starts all the same.
    const TInstanceMarker marker(TInstanceMarker::DefaultDirectories());
    // The toolkit has set the C library's locale from the environment: the texts follow it.
    SetCurrentLocaleFormat(LocaleFormat::FromSystem());
    int result = 0;
    {
        TfmMainView mainView;
        mainView.ShowInStoredState();
        result = TApplication::exec();
    }  // the main window saves the preferences and frees the controller here
    return result;
}

}  // namespace nimbrel
