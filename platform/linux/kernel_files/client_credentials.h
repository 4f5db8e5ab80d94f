// Who the driver's file services act as. vesk-host runs as root, but a port client that is not
// root (a member of the port's group) must reach through them only what it could reach itself:
// while a ClientCredentialsScope lives on a thread (the port's worker answering that client's
// message), every file-system call of the file services on that thread runs with the client's
// file-system uid, gid and supplementary groups (from the socket's peer credentials), so the
// kernel checks them as the client's own and a refusal comes back as STATUS_ACCESS_DENIED. A root
// client keeps the host's own identity.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "../fuse/request_credentials.h"

namespace linux_files {

struct ClientCredentials {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Names the client whose message the calling thread answers. Scopes nest; the inner one holds.
class ClientCredentialsScope {
  public:
    explicit ClientCredentialsScope(ClientCredentials client);
    ~ClientCredentialsScope();
    ClientCredentialsScope(const ClientCredentialsScope&) = delete;
    ClientCredentialsScope& operator=(const ClientCredentialsScope&) = delete;

  private:
    ClientCredentials client_;
    const ClientCredentials* outer_;
};

// Taken by each file service around its system calls: while it lives the thread's file-system
// identity is the named client's (when one is named and is not root). The outermost one on a
// thread switches; the ones inside it find the switch made.
class AsClient {
  public:
    AsClient();
    ~AsClient();
    AsClient(const AsClient&) = delete;
    AsClient& operator=(const AsClient&) = delete;

    // False when the client's identity could not be taken: the service must fail (access denied)
    // without touching anything.
    bool ok() const { return ok_; }

  private:
    std::optional<linux_fuse::CredentialScope> scope_;
    bool outermost_ = false;
    bool ok_ = true;
};

}  // namespace linux_files
