/*
 * Tracks, per thread, the innermost named client and how many AsClient objects are open; only the
 * outermost AsClient takes the identity of a named client that is not root.
 */
#include "client_credentials.h"

#include <utility>

namespace linux_files {
namespace {

thread_local const ClientCredentials* named = nullptr;  // the innermost ClientCredentialsScope's
thread_local int depth = 0;                             // AsClient scopes open on this thread

}  // namespace

ClientCredentialsScope::ClientCredentialsScope(ClientCredentials client)
    : client_(std::move(client)), outer_(named) {
    named = &client_;
}

ClientCredentialsScope::~ClientCredentialsScope() {
    named = outer_;
}

AsClient::AsClient() {
    // Every AsClient counts, even one that switches nothing, so the ones nested inside never
    // switch again.
    outermost_ = depth++ == 0;
    if (!outermost_ || named == nullptr || named->uid == 0) {
        return;
    }
    scope_.emplace(linux_fuse::Credentials{named->uid, named->gid, named->groups});
    ok_ = scope_->ok();
}

AsClient::~AsClient() {
    scope_.reset();
    --depth;
}

}  // namespace linux_files
