// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "node_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace emu {

namespace {

// As the kernel follows them, at most.
constexpr int most_links = 40;

const std::string node_folder = "/dev/vesk";

using Parts = std::vector<std::string>;

// The parts of a path, a "." for a slash at its end (the end must be a
// folder then).
std::deque<std::string> parts_of(const std::string &path)
{
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (!path.empty() && path.back() == '/')
        parts.push_back(".");
    return parts;
}

std::string joined(const Parts &parts)
{
    std::string path;
    for (const std::string &p : parts)
        path += "/" + p;
    return path.empty() ? "/" : path;
}

std::optional<std::string> link_target(const std::string &link)
{
    std::string target(4096, '\0');
    const ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) == target.size())
        return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// The folder that a relative path starts from.
std::optional<Parts> start_of(const PathWalk &walk)
{
    const std::string thread = "/proc/" + std::to_string(walk.thread);
    const std::optional<std::string> folder =
        link_target(walk.dirfd == AT_FDCWD ? thread + "/cwd" : thread + "/fd/" + std::to_string(walk.dirfd));
    if (!folder || folder->empty() || (*folder)[0] != '/')
        return std::nullopt;  // no folder: the kernel's ENOTDIR or EBADF
    const std::deque<std::string> parts = parts_of(*folder);
    return Parts(parts.begin(), parts.end());
}

// "/proc/self" and "/proc/thread-self" are the program's, not ours.
std::string own_proc(const std::string &path, const PathWalk &walk)
{
    if (path == "/proc/self")
        return "/proc/" + std::to_string(walk.process);
    if (path == "/proc/thread-self")
        return "/proc/" + std::to_string(walk.process) + "/task/" + std::to_string(walk.thread);
    return path;
}

bool is_urandom(const struct stat &st)
{
    static struct stat urandom {
    };
    static const bool known = stat("/dev/urandom", &urandom) == 0;
    return known && S_ISCHR(st.st_mode) && st.st_rdev == urandom.st_rdev;
}

// What the file at the end of the walk is: an emulated node's already, or
// the random source.
std::optional<NamedNode> node_of(const std::string &path, const PathWalk &walk)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    if (walk.node_of_file)
        if (std::optional<Node> node = walk.node_of_file(st.st_dev, st.st_ino))
            return NamedNode{node, 0};
    if (walk.random && is_urandom(st))
        return NamedNode{Node::random, 0};
    return std::nullopt;
}

}  // namespace

std::optional<NamedNode> node_at(const std::string &path, const PathWalk &walk)
{
    if (path.empty())
        return std::nullopt;
    Parts at;
    if (path[0] != '/') {
        std::optional<Parts> start = start_of(walk);
        if (!start)
            return std::nullopt;
        at = *start;
    }
    std::deque<std::string> rest = parts_of(path);
    bool at_node = false;
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (at_node)
            return NamedNode{std::nullopt, ENOTDIR};
        if (part == ".")
            continue;
        if (part == "..") {
            if (!at.empty())
                at.pop_back();
            continue;
        }
        const bool in_node_folder = joined(at) == node_folder;
        at.push_back(part);
        const std::string here = own_proc(joined(at), walk);
        if (here == node_folder)
            continue;
        if (in_node_folder) {
            if (part != "lcd0")
                return std::nullopt;
            at_node = true;
            continue;
        }
        struct stat st {};
        if (lstat(here.c_str(), &st) != 0)
            return std::nullopt;
        if (!S_ISLNK(st.st_mode)) {
            const std::deque<std::string> parts = parts_of(here);
            at.assign(parts.begin(), parts.end());
            continue;
        }
        // A link at the end with O_NOFOLLOW is the link itself, no node
        // (the kernel's ELOOP, or an O_PATH descriptor of the link).
        if (rest.empty() && !walk.follow_last)
            return std::nullopt;
        // A link of /proc's own (a descriptor's, say) names a file rather
        // than a path: the file itself may be a node's.
        if (here.rfind("/proc/", 0) == 0)
            if (std::optional<NamedNode> named = node_of(here, walk))
                return rest.empty() ? named : NamedNode{std::nullopt, ENOTDIR};
        const std::optional<std::string> target = link_target(here);
        if (!target || ++links > most_links)
            return std::nullopt;
        at.pop_back();
        if ((*target)[0] == '/')
            at.clear();
        const std::deque<std::string> more = parts_of(*target);
        rest.insert(rest.begin(), more.begin(), more.end());
    }
    if (at_node)
        return NamedNode{Node::panel, 0};
    return node_of(joined(at), walk);
}

}  // namespace emu
