// The small icons of files in the viewer's trees and lists, chosen by a file's name and
// attributes alone: the files live on the server's computer, never on this disk.
#pragma once

#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <cstdint>
#include <string>

namespace nimbrel {

inline constexpr std::uint32_t FileAttributeDirectory = 0x10;

class TFileIcons {
  public:
    // A folder icon for the directory attribute; otherwise the icon of the type the name's
    // extension stands for (the desktop's icon theme), or the plain file icon. 0xFFFFFFFF means
    // "no attributes known" and counts as 0.
    QIcon Icon(const std::string& FileName, std::uint32_t Attributes);

  private:
    QFileIconProvider FProvider;
    QHash<QString, QIcon> FByType;
};

// The one instance the windows share (created with the first use, on the GUI thread).
TFileIcons& FileIcons();

}  // namespace nimbrel
