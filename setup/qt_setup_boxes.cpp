/*
 * Shows the utility's boxes as modal Qt message boxes titled kBoxTitle: AskYesNo offers Yes and
 * No, and Show offers only OK with an icon chosen from TBoxIcon.
 */
#include "qt_setup_boxes.h"

#include <QMessageBox>

namespace vesk::setup {

bool TQtSetupBoxes::AskYesNo(const std::string& Text) {
    QMessageBox box(QMessageBox::Question, kBoxTitle, QString::fromStdString(Text),
                    QMessageBox::Yes | QMessageBox::No);
    // Any result other than Yes, including closing the box some other way, counts as No.
    return box.exec() == QMessageBox::Yes;
}

void TQtSetupBoxes::Show(const std::string& Text, TBoxIcon Icon) {
    const QMessageBox::Icon icon = Icon == TBoxIcon::Error         ? QMessageBox::Critical
                                   : Icon == TBoxIcon::Information ? QMessageBox::Information
                                                                   : QMessageBox::Question;
    QMessageBox box(icon, kBoxTitle, QString::fromStdString(Text), QMessageBox::Ok);
    box.exec();
}

}  // namespace vesk::setup
