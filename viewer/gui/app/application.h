// Start and end of the viewer program.
#pragma once

#include <QApplication>

namespace nimbrel {

// The application object. An error that escapes an event handler (every window guards its own,
// so this is the last resort) goes to the default error display instead of ending the program.
class TApplication : public QApplication {
  public:
    TApplication(int& Argc, char** Argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
};

// Runs the viewer: marks it as running, creates the main window (which connects), runs the event
// loop until the main window closes, and saves the preferences. Returns the exit code.
int RunViewer(int Argc, char** Argv);

}  // namespace nimbrel
