/*
 * Picks a small icon for a remote file from its attributes and name only. Directories get the
 * provider's folder icon, and other names are typed by extension through Qt's MIME database. Each
 * type's icon is cached under its MIME type name.
 */
#include "frames/file_icons.h"

#include <QMimeDatabase>
#include <QMimeType>

namespace nimbrel {

QIcon TFileIcons::Icon(const std::string& FileName, std::uint32_t Attributes) {
    // All bits set would otherwise include the directory bit (0x10) and show every unknown entry
    // as a folder.
    if (Attributes == 0xFFFFFFFF) {
        Attributes = 0;
    }
    if ((Attributes & FileAttributeDirectory) != 0) {
        return FProvider.icon(QAbstractFileIconProvider::Folder);
    }
    // MatchExtension: the type follows from the name only; the file is never opened.
    static const QMimeDatabase mimeTypes;
    const QMimeType type =
        mimeTypes.mimeTypeForFile(QString::fromStdString(FileName), QMimeDatabase::MatchExtension);
    const QString key = type.name();
    const auto known = FByType.constFind(key);
    if (known != FByType.constEnd()) {
        return *known;
    }
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) {
        icon = FProvider.icon(QAbstractFileIconProvider::File);
    }
    // The plain-file fallback is cached too, so a type without a theme icon is looked up only
    // once.
    FByType.insert(key, icon);
    return icon;
}

TFileIcons& FileIcons() {
    static TFileIcons icons;
    return icons;
}

}  // namespace nimbrel
