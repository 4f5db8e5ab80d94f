/*
 * Maps FUSE node ids to file identity, names, lookup counts and pinned filter streams. Three
 * indexes share one mutex: nodes_ by id, byInode_ by device and inode, and byName_ by parent and
 * name. Public methods take lock_, and the *Locked helpers expect it already held. Remember adds
 * names and raises counts, and Forget drops a node at zero. Paths are rebuilt by walking each
 * node's last place up to the root, and stream names are refreshed lazily when a node's named
 * generation differs from names_.
 */
#include "node_table.h"

#include <algorithm>

#include "fltmgr_core.h"
#include "text.h"

namespace linux_fuse {

// The root starts with one lookup, and Forget returns early for it, so its stream stays pinned
// until the destructor.
NodeTable::NodeTable(flt::Volume* volume, std::string directory)
    : volume_(volume), directory_(std::move(directory)) {
    Node root;
    root.lookups = 1;
    root.named = names_;
    root.stream = flt::core::NewPinnedStream(volume_, user::Utf8ToUtf16(directory_));
    nodes_[kRootNode] = root;
}

NodeTable::~NodeTable() {
    // Unpins every node still held, root included, without taking lock_.
    for (auto& [id, node] : nodes_) {
        flt::core::UnpinStream(node.stream);
    }
}

std::uint64_t NodeTable::Remember(std::uint64_t parent, const std::string& name, dev_t device,
                                  ino_t inode, bool current) {
    std::lock_guard lock(lock_);
    // An unknown parent returns 0 before any count or index changes.
    if (nodes_.count(parent) == 0) {
        return 0;
    }
    // A known inode reuses its node: a hard link looked up under a second name adds that place to
    // the same id.
    auto known = byInode_.find({device, inode});
    if (known != byInode_.end()) {
        const std::uint64_t id = known->second;
        // Another file that had this name before (replaced behind the kernel's back) loses it.
        auto previous = byName_.find({parent, name});
        if (previous != byName_.end() && previous->second != id) {
            RemovePlaceLocked(previous->second, {parent, name});
        }
        PlaceLocked(id, {parent, name}, current);
        ++nodes_[id].lookups;
        nodes_[parent].parent = true;
        return id;
    }
    // Ids count up from 2 and are never reused.
    const std::uint64_t id = nextNode_++;
    // Another node holding this name loses that place, but keeps it if it is that node's only one.
    auto previous = byName_.find({parent, name});
    if (previous != byName_.end()) {
        RemovePlaceLocked(previous->second, {parent, name});
    }
    Node& node = nodes_[id];
    node.lookups = 1;
    node.device = device;
    node.inode = inode;
    PlaceLocked(id, {parent, name});
    byInode_[{device, inode}] = id;
    std::string relative;
    // Built after PlaceLocked so the new place is part of the path.
    RelativePathLocked(id, &relative);
    node.stream = flt::core::NewPinnedStream(volume_, user::Utf8ToUtf16(directory_ + "/" + relative));
    // Marks the freshly built name as current for this generation.
    node.named = names_;
    // Lets Renamed tell that moving this node changes paths below it.
    nodes_[parent].parent = true;
    return id;
}

void NodeTable::Forget(std::uint64_t id, std::uint64_t count) {
    flt::Stream* unpin = nullptr;
    {
        std::lock_guard lock(lock_);
        auto it = nodes_.find(id);
        if (it == nodes_.end() || id == kRootNode) {
            return;
        }
        Node& node = it->second;
        // The count saturates: lookups 3 and count 5 give 0.
        node.lookups = count >= node.lookups ? 0 : node.lookups - count;
        if (node.lookups != 0) {
            return;
        }
        // Children still known keep their parent's place; a forgotten parent is rare (the kernel
        // forgets children first) and only makes their paths unknown.
        unpin = node.stream;
        // Index entries are erased only while they still point at this id, since a later node may
        // have taken the inode or a name.
        auto byInode = byInode_.find({node.device, node.inode});
        if (byInode != byInode_.end() && byInode->second == id) {
            byInode_.erase(byInode);
        }
        for (const Place& place : node.places) {
            auto byName = byName_.find({place.parent, place.name});
            if (byName != byName_.end() && byName->second == id) {
                byName_.erase(byName);
            }
        }
        nodes_.erase(it);
    }
    // Unpinned after lock_ is released.
    flt::core::UnpinStream(unpin);
}

std::vector<std::pair<std::uint64_t, std::string>> NodeTable::OtherNames(
    std::uint64_t id, std::uint64_t parent, const std::string& name) {
    std::lock_guard lock(lock_);
    std::vector<std::pair<std::uint64_t, std::string>> others;
    auto it = nodes_.find(id);
    if (it != nodes_.end()) {
        for (const Place& place : it->second.places) {
            // Places (2,"a") and (5,"b"), asked with (2,"a"), give [(5,"b")].
            if (place.parent != parent || place.name != name) {
                others.emplace_back(place.parent, place.name);
            }
        }
    }
    return others;
}

std::size_t NodeTable::NameCount(std::uint64_t id) {
    std::lock_guard lock(lock_);
    auto it = nodes_.find(id);
    return it == nodes_.end() ? 0 : it->second.places.size();
}

std::uint64_t NodeTable::Find(std::uint64_t parent, const std::string& name) {
    std::lock_guard lock(lock_);
    auto it = byName_.find({parent, name});
    return it == byName_.end() ? 0 : it->second;
}

bool NodeTable::RelativePathLocked(std::uint64_t id, std::string* path) {
    if (id == kRootNode) {
        path->assign(1, '.');  // not = ".": GCC 12 warns falsely (-Wrestrict) at -O2
        return true;
    }
    std::vector<const std::string*> parts;
    std::uint64_t at = id;
    while (at != kRootNode) {
        auto it = nodes_.find(at);
        // More than 4096 components ends the walk with false, so a loop in parent links cannot
        // spin forever.
        if (it == nodes_.end() || parts.size() > 4096) {
            return false;
        }
        if (it->second.places.empty()) {
            return false;
        }
        // Each ancestor is followed through its current place.
        parts.push_back(&it->second.places.back().name);
        at = it->second.places.back().parent;
    }
    path->clear();
    // Parts were gathered leaf first and are joined in reverse: "c" under "b" under "a" gives
    // "a/b/c".
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (!path->empty()) {
            *path += '/';
        }
        *path += **part;
    }
    return true;
}

bool NodeTable::RelativePath(std::uint64_t id, std::string* path) {
    std::lock_guard lock(lock_);
    return RelativePathLocked(id, path);
}

bool NodeTable::FullPath(std::uint64_t id, std::string* path) {
    std::string relative;
    if (!RelativePath(id, &relative)) {
        return false;
    }
    *path = relative == "." ? directory_ : directory_ + "/" + relative;
    return true;
}

bool NodeTable::RelativePathOf(std::uint64_t parent, const std::string& name, std::string* path) {
    std::string base;
    if (!RelativePath(parent, &base)) {
        return false;
    }
    *path = base == "." ? name : base + "/" + name;
    return true;
}

std::string NodeTable::FullPathOf(std::uint64_t parent, const std::string& name) {
    std::string base;
    if (!FullPath(parent, &base)) {
        // An unknown parent yields an empty string.
        return {};
    }
    return base + "/" + name;
}

flt::Stream* NodeTable::CurrentStream(std::uint64_t id) {
    std::lock_guard lock(lock_);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) {
        return nullptr;
    }
    Node& node = it->second;
    // The root's stream keeps the name it was created with.
    if (node.named != names_ && id != kRootNode) {
        std::string relative;
        if (RelativePathLocked(id, &relative)) {
            flt::core::SetStreamName(node.stream, user::Utf8ToUtf16(directory_ + "/" + relative));
        }
        node.named = names_;
    }
    return node.stream;
}

flt::Stream* NodeTable::StreamOf(std::uint64_t id) {
    std::lock_guard lock(lock_);
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : it->second.stream;
}

void NodeTable::PlaceLocked(std::uint64_t id, const Place& place, bool current) {
    Node& node = nodes_[id];
    std::vector<Place>& places = node.places;
    // named is reset only when the place is not already current. 0 never equals names_, which
    // starts at 1 and only grows, so the next CurrentStream rebuilds the name.
    if (current && (places.empty() || !(places.back() == place))) {
        node.named = 0;  // its path changed
    }
    // Removing before inserting keeps each place once. A current place goes last, becoming the
    // path; otherwise it goes first.
    places.erase(std::remove(places.begin(), places.end(), place), places.end());
    places.insert(current ? places.end() : places.begin(), place);
    byName_[{place.parent, place.name}] = id;
}

void NodeTable::RemovePlaceLocked(std::uint64_t id, const Place& place) {
    auto byName = byName_.find({place.parent, place.name});
    if (byName != byName_.end() && byName->second == id) {
        byName_.erase(byName);
    }
    auto it = nodes_.find(id);
    if (it == nodes_.end()) {
        return;
    }
    std::vector<Place>& places = it->second.places;
    // A node's only place is kept so its path can still be built, as for a file unlinked while
    // open; its byName_ entry still goes.
    if (places.size() > 1) {
        if (places.back() == place) {
            // Losing the current place makes the previous one the path.
            it->second.named = 0;  // its path is now another of its names
        }
        places.erase(std::remove(places.begin(), places.end(), place), places.end());
    }
}

void NodeTable::Unlinked(std::uint64_t parent, const std::string& name) {
    std::lock_guard lock(lock_);
    auto it = byName_.find({parent, name});
    if (it != byName_.end()) {
        RemovePlaceLocked(it->second, {parent, name});
    }
}

void NodeTable::Renamed(std::uint64_t oldParent, const std::string& oldName,
                        std::uint64_t newParent, const std::string& newName, bool exchange) {
    std::lock_guard lock(lock_);
    auto source = byName_.find({oldParent, oldName});
    const std::uint64_t moved = source != byName_.end() ? source->second : 0;
    auto target = byName_.find({newParent, newName});
    const std::uint64_t other = target != byName_.end() ? target->second : 0;
    // Overwriting a name takes it from the node that held it.
    if (other != 0 && other != moved) {
        RemovePlaceLocked(other, {newParent, newName});
    }
    if ((moved != 0 && nodes_[moved].parent) || (exchange && other != 0 && nodes_[other].parent)) {
        ++names_;  // a directory moved: the paths of what is below it changed
    }
    if (moved != 0) {
        RemovePlaceLocked(moved, {oldParent, oldName});
        // Erased here as well because RemovePlaceLocked keeps a sole place, which a rename must
        // replace.
        std::vector<Place>& places = nodes_[moved].places;
        places.erase(std::remove(places.begin(), places.end(), Place{oldParent, oldName}),
                     places.end());
        PlaceLocked(moved, {newParent, newName});
    }
    // An exchange gives the other node the moved node's old name.
    if (exchange && other != 0 && other != moved) {
        PlaceLocked(other, {oldParent, oldName});
    }
}

// The count includes the root.
std::size_t NodeTable::Size() {
    std::lock_guard lock(lock_);
    return nodes_.size();
}

}  // namespace linux_fuse
