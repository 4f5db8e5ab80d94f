/*
 * Reads the target as UTF-8, turns it into a URL, taking text that is not a web address as a local
 * file, and throws when the desktop reports failure.
 */
#include "base/open_document.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <stdexcept>
#include <string>

namespace nimbrel {

void OpenDocument(std::string_view Target) {
    const QString text = QString::fromUtf8(Target.data(), static_cast<qsizetype>(Target.size()));
    const QUrl url = QUrl::fromUserInput(text, QString(), QUrl::AssumeLocalFile);
    if (!QDesktopServices::openUrl(url)) {
        throw std::runtime_error("Cannot open \"" + std::string(Target) + "\"");
    }
}

}  // namespace nimbrel
