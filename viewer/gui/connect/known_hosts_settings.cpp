/*
 * Stores trusted certificate fingerprints as string values under the KnownHosts group of the
 * user's native settings, one value per key. Each call opens the settings anew.
 */
#include "connect/known_hosts_settings.h"

#include <QSettings>

namespace nimbrel {
namespace {

QSettings Open() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Tallowmere", "Nimbrel");
}

// A key is one name inside the group: the separators of QSettings stand for themselves here.
QString Name(const std::string& Key) {
    // For example, the key "a/b" becomes the name "KnownHosts/a_b".
    return "KnownHosts/" + QString::fromStdString(Key).replace('/', '_').replace('\\', '_');
}

}  // namespace

std::optional<std::string> TSettingsKnownHosts::Fingerprint(const std::string& Key) {
    QSettings settings = Open();
    const QVariant value = settings.value(Name(Key));
    // An empty stored string counts the same as no entry.
    if (!value.isValid() || value.toString().isEmpty()) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

void TSettingsKnownHosts::Remember(const std::string& Key, const std::string& Fingerprint) {
    QSettings settings = Open();
    settings.setValue(Name(Key), QString::fromStdString(Fingerprint));
    // sync writes the change before the local settings object goes away.
    settings.sync();
}

void TSettingsKnownHosts::Forget(const std::string& Key) {
    QSettings settings = Open();
    settings.remove(Name(Key));
    settings.sync();
}

}  // namespace nimbrel
