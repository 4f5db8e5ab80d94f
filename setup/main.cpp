// setup: installs (or with /uninstall removes) the Vesk engine driver vesk.sys lying next to it.
// Options: /ask asks first, /silent shows nothing after success. It speaks only through message
// boxes; the exit status is the low byte of the error code shown (see ExitStatusOf).
#include <QApplication>
#include <string>
#include <vector>

#include "installation_utility.h"
#include "qt_setup_boxes.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    vesk::setup::TQtSetupBoxes boxes;
    const std::uint32_t code = vesk::setup::RunSetup(
        arguments, QCoreApplication::applicationDirPath().toStdString(), boxes);
    return vesk::setup::ExitStatusOf(code);
}
