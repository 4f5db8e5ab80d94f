// nimbrelgui: the graphical viewer of a monitoring service's recorded file activity.
#include "app/application.h"

int main(int argc, char** argv) {
    return nimbrel::RunViewer(argc, argv);
}
