// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Whether a path that the program opens names an emulated node, walked as
// the kernel walks it: from the thread's working folder or the folder of
// an openat's descriptor when it is relative, ".", ".." and repeated
// slashes taken as they come, and each symbolic link on the way followed
// (at most 40, as the kernel does), "/proc/self" being the program's own.
// "/dev/vesk" is the node's folder, whatever the PC has there; a path that
// goes on past the node is no folder's (ENOTDIR).
#pragma once

#include "driver.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace emu {

struct NamedNode {
    // The node the path names; none when it goes past the node.
    std::optional<Node> node;
    int error = 0;  // ENOTDIR when it goes past the node
};

struct PathWalk {
    pid_t thread = 0, process = 0;
    int dirfd = -100;         // AT_FDCWD, or an openat's descriptor
    bool follow_last = true;  // false with O_NOFOLLOW: a link at the end is not followed
    bool random = false;      // "/dev/urandom" is emulated
    // A file that is an emulated node's already (a slave of an open, which
    // a path such as /proc/self/fd/3 names): its node, if it is one.
    std::function<std::optional<Node>(dev_t, ino_t)> node_of_file;
};

// The node that `path` names, or none (nullopt) when it names none: then
// the path is the kernel's to open, and to refuse.
std::optional<NamedNode> node_at(const std::string &path, const PathWalk &walk);

}  // namespace emu
