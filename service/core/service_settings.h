// The service's settings: kept in the store as one document, handed out as copies, changed as a
// whole. The run-time values (version, database path and size) are filled in when read.
//
// On first start the access password is random and written to a file only root can read in the
// state directory; there is never a fixed default password.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "settings/common_settings.h"
#include "store/event_store.h"

namespace nimbrel::service {

class TServiceSettings {
  public:
    // Loads the settings from Store, or makes the first ones (every operation kind recorded,
    // records kept one month, a random password). PasswordFile, when not empty, receives the
    // password (mode 0600) whenever it is made or changed.
    TServiceSettings(IEventStore& Store, std::string PasswordFile);

    // A copy with the run-time values filled in.
    TCommonSettings Get();
    std::string Password();
    // Stores Settings (their run-time values are ignored); raises when the store fails, and then
    // nothing changed. An empty password is refused (ESoftException): the service would be open.
    void Set(const TCommonSettings& Settings);
    // Reads the settings again from the store, which another service sharing it may have
    // changed; true (and the observer called) when they changed. Raises when the store fails.
    bool Reload();
    // Called with the new settings after every successful Set or Reload (on the caller's thread).
    void SetObserver(std::function<void(const TCommonSettings&)> Observer);

  private:
    void Save(const TCommonSettings& Settings);

    IEventStore& FStore;
    const std::string FPasswordFile;
    std::mutex FLock;  // protects FSettings
    TCommonSettings FSettings;
    std::string FDocument;  // as last read or written, to tell another service's change
    std::function<void(const TCommonSettings&)> FObserver;
};

// 24 random characters from an alphabet without look-alikes, from the kernel's generator.
std::string RandomPassword();

}  // namespace nimbrel::service
