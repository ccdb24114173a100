// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Which paths name an emulated node, walked as the kernel walks them: a
// table of paths, some through links of a folder of the test's own.
#include "node_paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A folder with links to the node, to the random source, to each other.
struct Links {
    fs::path folder;
    int folder_fd = -1;
    // Opened on "plain", an ordinary file; the table reaches it through the /proc and /dev/fd
    // paths that are built from this number.
    int file_fd = -1;  // a file that the walk is told is a node's already
    // Its device and inode are what node_of_file compares to recognise the file.
    struct stat file {};

    Links()
    {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string, and
        // the folder's name differs from run to run.
        std::string pattern = testing::TempDir() + "node-paths.XXXXXX";
        folder = mkdtemp(pattern.data());
        fs::create_symlink("/dev/vesk/lcd0", folder / "panel");
        fs::create_symlink("panel", folder / "to-panel");
        // Leaves the folder and comes back by its own name, which is known only now: for a folder
        // "node-paths.Ab12Cd" the target is "../node-paths.Ab12Cd/panel".
        fs::create_symlink("../" + folder.filename().string() + "/panel", folder / "up-and-back");
        fs::create_symlink("/dev/vesk", folder / "folder");
        fs::create_symlink("/dev/urandom", folder / "random");
        // A link may be made before its target exists, so the two can point at each other and
        // following either never reaches a file.
        fs::create_symlink("loop-b", folder / "loop-a");
        fs::create_symlink("loop-a", folder / "loop-b");
        // The temporary stream closes at the end of the statement, so the file is there before it
        // is opened below.
        std::ofstream(folder / "plain") << "x";
        folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        file_fd = open((folder / "plain").c_str(), O_RDONLY | O_CLOEXEC);
        fstat(file_fd, &file);
    }
    ~Links()
    {
        close(folder_fd);
        close(file_fd);
        // With an error code remove_all reports a failure instead of throwing out of the
        // destructor; it removes the links themselves, not what they point to.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // A copy would close the same descriptors and remove the same folder a second time.
    Links(const Links &) = delete;
    Links &operator=(const Links &) = delete;
};

// The order is that of the names in PrintTo, which indexes them by value: a new value needs its
// name at the same place.
enum class Named { none, panel, random, not_a_folder };

// GoogleTest finds this by the argument's type and prints a failed case's result as a word.
void PrintTo(Named n, std::ostream *out)
{
    const char *const names[] = {"none", "panel", "random", "ENOTDIR"};
    *out << names[static_cast<int>(n)];
}

// The table fills this by position, so the order of the fields matters: the "/dev/urandom" row
// with three falses turns off the last one, random.
struct PathCase {
    std::string path;
    Named named;
    bool from_folder = false;  // relative to the folder's descriptor (openat)
    bool no_follow = false;    // O_NOFOLLOW
    bool random = true;        // "/dev/urandom" is emulated
};

Named named_of(const std::optional<emu::NamedNode> &n)
{
    if (!n)
        return Named::none;
    // An answer may carry an error in place of a node. ENOTDIR alone has a name of its own here;
    // any other error counts as none, like no answer at all.
    if (!n->node)
        return n->error == ENOTDIR ? Named::not_a_folder : Named::none;
    // Whatever is not the panel counts as the random source, so a third kind of node would need
    // its own branch.
    return *n->node == emu::Node::panel ? Named::panel : Named::random;
}

TEST(NodePaths, AreWalkedAsTheKernelWalksThem)
{
    Links links;
    const std::string in = links.folder.string() + "/";
    const PathCase cases[] = {
        {"/dev/vesk/lcd0", Named::panel},
        {"//dev//./vesk/../vesk/lcd0", Named::panel},
        {"/dev/vesk/lcd0/", Named::not_a_folder},
        {"/dev/vesk/lcd0/.", Named::not_a_folder},
        {"/dev/vesk/lcd0/..", Named::not_a_folder},
        {"/dev/vesk/lcd0/more", Named::not_a_folder},
        {"/dev/vesk/lcd1", Named::none},
        {"/dev/vesk", Named::none},  // the folder, which is the PC's /dev's
        {"/dev/vesk/", Named::none},
        {"", Named::none},
        {in + "panel", Named::panel},
        {in + "to-panel", Named::panel},
        {in + "up-and-back", Named::panel},
        {in + "folder/lcd0", Named::panel},
        {in + "folder/../vesk/lcd0", Named::panel},
        {in + "panel", Named::none, false, true},  // the link itself
        {in + "folder/lcd0", Named::panel, false, true},
        {in + "loop-a", Named::none},
        {in + "plain/lcd0", Named::none},  // the kernel's ENOTDIR, for a file that is no node
        {"panel", Named::panel, true},
        {"./folder/./lcd0", Named::panel, true},
        {"../" + links.folder.filename().string() + "/panel", Named::panel, true},
        {"/dev/urandom", Named::random},
        {in + "random", Named::random},
        {"/dev/urandom", Named::none, false, false, false},
        {"/dev/random", Named::none},
        {"/proc/self/fd/" + std::to_string(links.file_fd), Named::panel},
        {"/proc/thread-self/fd/" + std::to_string(links.file_fd), Named::panel},
        {"/dev/fd/" + std::to_string(links.file_fd), Named::panel},
        {"/proc/self/fd/" + std::to_string(links.file_fd) + "/x", Named::not_a_folder},
    };
    for (const PathCase &c : cases) {
        emu::PathWalk walk;
        walk.thread = static_cast<pid_t>(gettid());
        walk.process = getpid();
        // AT_FDCWD starts a relative path at the working directory, as a plain open does; an
        // absolute path uses neither.
        walk.dirfd = c.from_folder ? links.folder_fd : AT_FDCWD;
        walk.follow_last = !c.no_follow;
        walk.random = c.random;
        const struct stat file = links.file;
        // Stands in for knowing which open files are nodes: "plain" is declared the panel's by
        // device and inode, so "/proc/self/fd/N" has to give panel although the file's own path
        // names no node.
        walk.node_of_file = [file](dev_t device, ino_t inode) -> std::optional<emu::Node> {
            if (device == file.st_dev && inode == file.st_ino)
                return emu::Node::panel;
            return std::nullopt;
        };
        EXPECT_EQ(named_of(emu::node_at(c.path, walk)), c.named)
            << c.path << (c.from_folder ? " from the folder" : "") << (c.no_follow ? " O_NOFOLLOW" : "");
    }
}

}  // namespace
