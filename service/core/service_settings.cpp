/*
 * Keeps the settings document in the store and a copy of the password in a file, holding the
 * parsed settings and the exact stored text under FLock. The constructor loads or creates the
 * settings; Set and Reload replace them as a whole, each saving them and then calling the observer
 * outside the lock. Reload tells another service's change by comparing the stored text with
 * FDocument.
 */
#include "core/service_settings.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "gui_types/version_text.h"
#include "remoting/clipboard_text.h"
#include "rtl/memory_stream.h"
#include "streaming/xml_reader.h"
#include "types/soft_exception.h"

namespace nimbrel::service {
namespace {

constexpr TOperKinds kAllKinds = TOperKinds::FromMask(0x1FE);  // okCreate to okAttributes

// Writes to Path.new and renames it over Path, so a reader sees either the old or the whole new
// password; an empty Path writes nothing.
void WritePasswordFile(const std::string& Path, const std::string& Password) {
    if (Path.empty()) {
        return;
    }
    const std::string temporary = Path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("Cannot write " + temporary + ": " + std::strerror(errno));
    }
    // The mode of a file left by an earlier run is not trusted.
    const std::string text = Password + "\n";
    const bool written =
        ::fchmod(fd, 0600) == 0 &&
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    // On any failure the partial temporary file is removed before the error is raised.
    if (!written || ::rename(temporary.c_str(), Path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("Cannot write " + Path + ": " + std::strerror(errno));
    }
}

}  // namespace

std::string RandomPassword() {
    static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    constexpr std::size_t kSize = sizeof(kAlphabet) - 1;
    std::string password;
    while (password.size() < 24) {
        unsigned char bytes[32];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            continue;  // interrupted: ask again
        }
        for (const unsigned char byte : bytes) {
            // Reject the top values that would make some characters likelier than others.
            if (byte < 256 - 256 % kSize && password.size() < 24) {
                password += kAlphabet[byte % kSize];
            }
        }
    }
    return password;
}

TServiceSettings::TServiceSettings(IEventStore& Store, std::string PasswordFile)
    : FStore(Store), FPasswordFile(std::move(PasswordFile)) {
    const std::string document = FStore.LoadSettingsDocument();
    if (!document.empty()) {
        TBytesStream stream(document);
        TXMLReader reader(stream);
        reader.LoadFromStream();
        FSettings.LoadFromXML(reader);
    } else {
        FSettings.SetDBKeepRecords(krOneMonth);
        FSettings.Filter().SetOperKinds(kAllKinds);
    }
    // A stored document without a password gets a fresh random one as well, and is saved.
    if (FSettings.UserPassword().empty()) {
        FSettings.SetUserPassword(RandomPassword());
        Save(FSettings);
    } else if (document.empty()) {
        Save(FSettings);
    } else {
        // A store shared by several machines' services holds one password: each service's
        // state has it too.
        WritePasswordFile(FPasswordFile, FSettings.UserPassword());
    }
    // Read back from the store rather than rebuilt, so Reload compares against the exact stored
    // text.
    FDocument = FStore.LoadSettingsDocument();
}

bool TServiceSettings::Reload() {
    const std::string document = FStore.LoadSettingsDocument();
    TCommonSettings loaded;
    std::function<void(const TCommonSettings&)> observer;
    {
        std::lock_guard lock(FLock);
        if (document.empty() || document == FDocument) {
            return false;
        }
        TBytesStream stream(document);
        TXMLReader reader(stream);
        reader.LoadFromStream();
        loaded.LoadFromXML(reader);
        // A document with an empty password is ignored and FDocument kept, so it is parsed again
        // at each Reload until it changes.
        if (loaded.UserPassword().empty()) {
            return false;
        }
        FDocument = document;
        // The password file is rewritten only when the password changed.
        if (loaded.UserPassword() != FSettings.UserPassword()) {
            WritePasswordFile(FPasswordFile, loaded.UserPassword());
        }
        FSettings = loaded;
        observer = FObserver;
    }
    // Called after the lock is released, so the observer may call Get or Password without
    // deadlocking on the non-recursive mutex.
    if (observer) {
        observer(loaded);
    }
    return true;
}

void TServiceSettings::Save(const TCommonSettings& Settings) {
    // The store is written before the password file.
    FStore.SaveSettingsDocument(ClipboardTextOf(Settings));
    WritePasswordFile(FPasswordFile, Settings.UserPassword());
}

TCommonSettings TServiceSettings::Get() {
    TCommonSettings settings;
    {
        std::lock_guard lock(FLock);
        settings = FSettings;
    }
    // The run-time values are taken from the store on every call, outside the lock.
    settings.SetVersionString(VersionText());
    settings.SetRunTimeDBPath(FStore.Location());
    settings.SetRunTimeDBSize(FStore.SizeBytes());
    return settings;
}

std::string TServiceSettings::Password() {
    std::lock_guard lock(FLock);
    return FSettings.UserPassword();
}

void TServiceSettings::Set(const TCommonSettings& Settings) {
    if (Settings.UserPassword().empty()) {
        throw ESoftException("The service password must not be empty");
    }
    // The run-time values are cleared so they never reach the stored document.
    TCommonSettings stored = Settings;
    stored.SetVersionString("");
    stored.SetRunTimeDBPath("");
    stored.SetRunTimeDBSize(0);
    std::function<void(const TCommonSettings&)> observer;
    {
        std::lock_guard lock(FLock);
        // A raising Save leaves FSettings and FDocument as they were.
        Save(stored);
        FSettings = stored;
        FDocument = ClipboardTextOf(stored);
        observer = FObserver;
    }
    if (observer) {
        observer(stored);
    }
}

void TServiceSettings::SetObserver(std::function<void(const TCommonSettings&)> Observer) {
    std::lock_guard lock(FLock);
    FObserver = std::move(Observer);
}

}  // namespace nimbrel::service
