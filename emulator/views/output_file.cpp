// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "output_file.h"

#include "leftovers.h"
#include "names.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace emu {

namespace {

constexpr std::size_t buffer_size = 1 << 16;

// A name of its own in the target's folder, hidden, that says whose it is
// and nothing of the target's name: 19 bytes, whatever that name's length.
std::string temporary_name()
{
    std::uint32_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random)
        random = static_cast<std::uint32_t>(getpid()) ^ static_cast<std::uint32_t>(std::time(nullptr));
    char name[32];
    std::snprintf(name, sizeof name, ".panel-emu.%08x", random);
    return name;
}

// The descriptor of ours that a path names: /dev/stdout, /dev/stderr,
// /dev/fd/N or /proc/self/fd/N.
std::optional<int> own_descriptor(const std::string &path)
{
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size() || path.size() > prefix.size() + 9)
            continue;
        const std::string number = path.substr(prefix.size());
        if (number.find_first_not_of("0123456789") == std::string::npos)
            return std::stoi(number);
    }
    return std::nullopt;
}

// Where an output goes: the file that the path names, through every link;
// one that does not exist yet is made where the last link points.
std::filesystem::path output_target(const std::filesystem::path &path, std::error_code &error)
{
    std::filesystem::path at = std::filesystem::absolute(path, error);
    for (int links = 0; !error && links <= 40; links++) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return std::filesystem::weakly_canonical(at, error);
        const std::filesystem::path to = std::filesystem::read_symlink(at, error);
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    if (!error)
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return {};
}

std::optional<FileIdentity> identity_of(const struct stat &st)
{
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, {}};
}

// Waits for a pipe's reader as open() would, but gives up with EINTR once
// `give_up` is set: a signal need not cut a wait in open() short, and one
// that comes just before it never does.
int open_pipe(const std::filesystem::path &path, const volatile int *give_up)
{
    for (;;) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO)
            return -1;
        if (give_up && *give_up) {
            errno = EINTR;
            return -1;
        }
        const timespec pause{0, 20'000'000};
        nanosleep(&pause, nullptr);
    }
}

// Waits until the descriptor takes bytes, looking at `give_up` now and
// then: a signal that came before the wait began must end it too. Once
// `give_up` is set, a reader that takes nothing now is not waited for.
bool wait_to_write(int fd, const volatile int *give_up)
{
    for (;;) {
        const bool giving_up = give_up && *give_up;
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, giving_up ? 0 : 50);
        if (ready > 0)
            return true;  // room, or an error that the write will tell
        if (giving_up)
            return false;
    }
}

// A file replaced keeps its owner where we may give it (root may; anyone
// may keep the group, if they are in it), and then its permissions, which
// a change of owner may have cut.
void keep_owner_and_mode(int fd, const struct stat &replaced)
{
    const bool given = fchown(fd, replaced.st_uid, replaced.st_gid) == 0;
    const bool group_kept = given || fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0;
    static_cast<void>(group_kept);  // else it is ours, as any file we make
    fchmod(fd, replaced.st_mode & 07777);
}

// Whether a write to the descriptor can wait for a reader: a pipe or a
// socket.
bool waits_for_reader(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace

std::optional<FileIdentity> input_identity(const std::filesystem::path &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, {}};
}

std::optional<FileIdentity> output_identity(const std::filesystem::path &path)
{
    struct stat st {};
    if (const std::optional<int> fd = own_descriptor(path.string()))
        return fstat(*fd, &st) == 0 ? identity_of(st) : std::nullopt;
    if (stat(path.c_str(), &st) == 0)
        return identity_of(st);
    std::error_code error;
    const std::filesystem::path target = output_target(path, error);
    if (error || stat(target.parent_path().c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, target.filename().string()};
}

std::vector<FileIdentity> output_folders(const std::filesystem::path &path)
{
    struct stat st {};
    if (own_descriptor(path.string()) || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
        return {};
    std::error_code error;
    std::filesystem::path folder = output_target(path, error).parent_path();
    std::vector<FileIdentity> folders;
    for (; !error && !folder.empty(); folder = folder.parent_path()) {
        if (stat(folder.c_str(), &st) == 0)
            folders.push_back({st.st_dev, st.st_ino, {}});
        if (folder == folder.root_path())
            break;
    }
    return folders;
}

OutputFile::OutputFile(const std::filesystem::path &path) : path_(path)
{
    if (path.empty())
        throw std::runtime_error("an empty file name");
    if (const std::optional<int> fd = own_descriptor(path.string())) {
        fd_ = Descriptor(fcntl(*fd, F_DUPFD_CLOEXEC, 3));
        if (!fd_)
            fail(errno);
        pipe_ = waits_for_reader(fd_.get());
        return;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw std::runtime_error("cannot write " + shown_name(path.string()) + ": it is a directory");
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A pipe, a terminal or a device: written into as it is.
        fd_ = Descriptor(S_ISFIFO(st.st_mode) ? open_pipe(path, give_up_)
                                              : open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (!fd_)
            fail(errno);
        pipe_ = waits_for_reader(fd_.get());
        return;
    }
    std::error_code error;
    const std::filesystem::path target = output_target(path, error);
    if (error)
        fail(error.value());
    open_beside(target);
}

// The temporary in the target's folder, which is held from now on.
void OutputFile::open_beside(const std::filesystem::path &target)
{
    const std::filesystem::path folder = target.parent_path();
    name_ = target.filename().string();
    folder_ = Descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folder_synced_ = static_cast<bool>(folder_);
    // A folder that may be written but not read is still one to write in.
    if (!folder_ && errno == EACCES)
        folder_ = Descriptor(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_)
        fail(errno);
    // The file's own name must fit the folder, as the temporary's does: it
    // is given only at the end of the run.
    const long longest = fpathconf(folder_.get(), _PC_NAME_MAX);
    if (longest > 0 && name_.size() > static_cast<std::size_t>(longest))
        fail(ENAMETOOLONG);
    struct stat st {};
    const bool replacing = fstatat(folder_.get(), name_.c_str(), &st, 0) == 0;
    for (int tries = 0; !fd_; tries++) {
        temporary_ = temporary_name();
        fd_ = Descriptor(openat(folder_.get(), temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd_ && (errno != EEXIST || tries == 100)) {
            temporary_.clear();
            fail(errno);
        }
    }
    leftovers::add(folder_.get(), temporary_);
    if (replacing)
        keep_owner_and_mode(fd_.get(), st);
}

OutputFile::OutputFile(int fd, const std::string &name) : path_(name), fd_(fcntl(fd, F_DUPFD_CLOEXEC, 3))
{
    if (!fd_)
        fail(errno);
    pipe_ = waits_for_reader(fd_.get());
}

OutputFile::~OutputFile()
{
    fd_.reset();
    // Unlisted before its folder is closed: a listed folder's number must
    // stay the folder's.
    if (!committed_ && !temporary_.empty()) {
        unlinkat(folder_.get(), temporary_.c_str(), 0);
        leftovers::drop(folder_.get(), temporary_);
    }
}

void OutputFile::fail(int error) const
{
    throw std::runtime_error("cannot write " + shown_name(path_.string()) + ": " + std::strerror(error));
}

void OutputFile::write(std::span<const std::uint8_t> bytes)
{
    write(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

void OutputFile::write(std::string_view text)
{
    buffer_ += text;
    if (buffer_.size() >= buffer_size)
        flush();
}

void OutputFile::flush()
{
    std::size_t done = 0;
    while (done < buffer_.size()) {
        // A pipe is waited for here, not in the write: once poll says it
        // has room, a write of no more than PIPE_BUF bytes never waits.
        std::size_t chunk = buffer_.size() - done;
        if (pipe_) {
            if (!wait_to_write(fd_.get(), give_up_)) {
                buffer_.clear();
                fail(EINTR);
            }
            chunk = std::min<std::size_t>(chunk, PIPE_BUF);
        }
        const ssize_t n = ::write(fd_.get(), buffer_.data() + done, chunk);
        if (n <= 0 && !(n < 0 && errno == EINTR)) {
            buffer_.clear();
            fail(n < 0 ? errno : EIO);
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
        // A signal cuts a write held up by its reader (a terminal, say)
        // short, or makes it fail: the flag says whether to go on waiting.
        if (done < buffer_.size() && give_up_ && *give_up_) {
            buffer_.clear();
            fail(EINTR);
        }
    }
    buffer_.clear();
}

void OutputFile::commit()
{
    flush();
    // The bytes are on the disk before the name is: a crash of the machine
    // leaves the old file or the new one, never a name with no bytes yet.
    if (!temporary_.empty() && fsync(fd_.get()) != 0)
        fail(errno);
    if (close(fd_.release()) != 0 && errno != EINTR)
        fail(errno);
    if (!temporary_.empty()) {
        if (renameat(folder_.get(), temporary_.c_str(), folder_.get(), name_.c_str()) != 0)
            fail(errno);
        leftovers::drop(folder_.get(), temporary_);
        // And the rename reaches the disk too. A file system that cannot
        // sync a folder (EINVAL) keeps it as it keeps any rename.
        if (folder_synced_ && fsync(folder_.get()) != 0 && errno != EINVAL)
            fail(errno);
    }
    committed_ = true;
}

}  // namespace emu
