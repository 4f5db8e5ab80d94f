// The path pairs of a process's mount table, the translation of host paths through them, the
// context's wire form, and the table's life cycle on this machine's /proc.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process_context_frame.h"
#include "process_context_reader.h"
#include "process_context_table.h"

namespace linux_containers {
namespace {

using port_socket::PathInContext;
using port_socket::ProcessContext;

mounts::MountEntry Mount(std::string device, std::string root, std::string point) {
    mounts::MountEntry entry;
    entry.device = std::move(device);
    entry.root = std::move(root);
    entry.mountPoint = std::move(point);
    return entry;
}

TEST(ProcessContextPaths, ContainerViewOfHostPaths) {
    // The host: its root file system, a data disk, and a container's overlay mounted for it.
    const std::vector<mounts::MountEntry> host = {
        Mount("8:1", "/", "/"),
        Mount("8:17", "/", "/srv"),
        Mount("0:55", "/", "/var/lib/docker/overlay2/abc/merged"),
    };
    // The container: the overlay as its root, a volume from the data disk, a file bound alone.
    const std::vector<mounts::MountEntry> seen = {
        Mount("0:55", "/", "/"),
        Mount("8:17", "/www/site", "/usr/share/nginx/html"),
        Mount("8:1", "/etc/resolv.conf", "/etc/resolv.conf"),
        Mount("0:4", "/", "/proc"),
    };
    ProcessContext context;
    context.paths = PathPairs(host, seen);
    const std::pair<std::string, std::string> cases[] = {
        {"/srv/www/site/index.html", "/usr/share/nginx/html/index.html"},
        {"/srv/www/site", "/usr/share/nginx/html"},
        {"/var/lib/docker/overlay2/abc/merged/etc/nginx/nginx.conf", "/etc/nginx/nginx.conf"},
        {"/var/lib/docker/overlay2/abc/merged", "/"},
        {"/etc/resolv.conf", "/etc/resolv.conf"},
    };
    for (const auto& [hostPath, inside] : cases) {
        EXPECT_EQ(PathInContext(context.paths, hostPath), inside) << hostPath;
    }
    // What the container does not see has no name inside it.
    for (const char* hostPath : {"/srv/www/other", "/home/a", "/srv/www/site2", "/etc/passwd"}) {
        EXPECT_EQ(PathInContext(context.paths, hostPath), std::nullopt) << hostPath;
    }
}

TEST(ProcessContextPaths, BindMountInACopiedNamespace) {
    // unshare -m, then a bind mount of a host directory elsewhere: the bind's place is the more
    // specific one, the rest of the copy names paths as the host does.
    const std::vector<mounts::MountEntry> host = {Mount("0:30", "/", "/"), Mount("0:31", "/", "/tmp")};
    const std::vector<mounts::MountEntry> seen = {Mount("0:30", "/", "/"), Mount("0:31", "/", "/tmp"),
                                                  Mount("0:31", "/watched", "/mnt/data")};
    ProcessContext context;
    context.paths = PathPairs(host, seen);
    EXPECT_EQ(PathInContext(context.paths, "/tmp/watched/a/b"), "/mnt/data/a/b");
    EXPECT_EQ(PathInContext(context.paths, "/tmp/other"), "/tmp/other");
    EXPECT_EQ(PathInContext(context.paths, "/usr/bin/sh"), "/usr/bin/sh");
}

TEST(ProcessContextPaths, ChrootPair) {
    ProcessContext context;
    context.paths = {{"/srv/jail", "/"}};
    EXPECT_EQ(PathInContext(context.paths, "/srv/jail/etc/x"), "/etc/x");
    EXPECT_EQ(PathInContext(context.paths, "/srv/jail"), "/");
    EXPECT_EQ(PathInContext(context.paths, "/srv/jailbreak"), std::nullopt);
}

TEST(ProcessContextWire, RoundTripAndEveryCutBodyRefused) {
    ProcessContext context;
    context.flags = port_socket::kContextOtherMountNamespace;
    context.cgroupId = 0x1122334455667788ULL;
    context.mountNamespaceId = 4026532000;
    context.cgroup = "/system.slice/docker-ab.scope";
    context.runtime = "docker";
    context.containerId = "ab";
    context.containerName = "nginx";
    context.podUid = "";
    context.paths = {{"/srv", "/data"}, {"/", "/host"}};
    const auto body = port_socket::EncodeProcessContext(0, context);
    std::uint32_t error = 1;
    ProcessContext decoded;
    ASSERT_TRUE(port_socket::DecodeProcessContext(body, &error, &decoded));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(decoded, context);
    for (std::size_t length = 0; length < body.size(); ++length) {
        ProcessContext cut;
        EXPECT_FALSE(port_socket::DecodeProcessContext(
            std::span(body.data(), length), &error, &cut)) << length;
    }
    auto longer = body;
    longer.push_back(0);
    EXPECT_FALSE(port_socket::DecodeProcessContext(longer, &error, &decoded));
    const auto refusal = port_socket::EncodeProcessContext(87, context);
    ASSERT_TRUE(port_socket::DecodeProcessContext(refusal, &error, &decoded));
    EXPECT_EQ(error, 87u);
}

TEST(ProcessContextTable, ForkCopiesExitKeepsNewProcessReplaces) {
    ProcessContextTable table;
    const auto self = static_cast<std::uint32_t>(getpid());
    const auto mine = table.Lookup(self);
    ASSERT_TRUE(mine.has_value());
    EXPECT_NE(mine->mountNamespaceId, 0u);
    EXPECT_EQ(mine->flags & port_socket::kContextOtherMountNamespace, 0u);
    EXPECT_TRUE(mine->paths.empty());

    // A child that has already gone: what its fork copied is still answered after its exit.
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const auto id = static_cast<std::uint32_t>(child);
    EXPECT_EQ(table.Lookup(id), std::nullopt);
    table.Forked(id, self);
    table.Exited(id);
    const auto ended = table.Lookup(id);
    ASSERT_TRUE(ended.has_value());
    EXPECT_NE(ended->flags & port_socket::kContextEnded, 0u);
    EXPECT_EQ(ended->cgroup, mine->cgroup);
    // The id used again: the new process's context, not the ended one's.
    table.Forked(id, self);
    EXPECT_EQ(table.Lookup(id)->flags & port_socket::kContextEnded, 0u);
}

}  // namespace
}  // namespace linux_containers
