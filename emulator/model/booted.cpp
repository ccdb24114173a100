// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "booted.h"

#include "box_root.h"
#include "launch.h"
#include "machine.h"
#include "names.h"
#include "relay.h"
#include "tunnel.h"

#include <linux/fuse.h>

#include <endian.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace emu {
namespace {

using namespace std::chrono_literals;

// What boots a box for each box target: Debian's architecture of its
// kernel (armel's programs run on the armhf kernel), qemu-system's
// program and machine, the kernel's console, the virtio-serial device that
// the machine's bus takes, what its kernel's command line says besides.
struct BoxKind {
    const char *triplet, *architecture, *qemu, *package;
    std::vector<std::string> machine;
    const char *console, *serial_device;
    const char *kernel_options = "";
};

// The virtio device of a kind on the bus that the box's kernel takes:
// Debian's kernels are fetched with virtio's PCI transport, which the
// list of the modules they load names, and which costs an ARM box less
// time a request than MMIO does; a kernel of one's own, the machine's
// own bus. `device` is "serial" or "blk".
std::string virtio_device(const BoxKind &kind, const std::filesystem::path &kernel_folder, const char *device)
{
    bool pci = std::string(kind.serial_device).ends_with("-pci");
    if (!kernel_folder.empty()) {
        std::ifstream order(kernel_folder / "modules/order");
        for (std::string module; std::getline(order, module);)
            pci = pci || module == "virtio_pci.ko";
    }
    return std::string("virtio-") + device + (pci ? "-pci" : "-device");
}

const BoxKind box_kinds[] = {
    {"arm-linux-gnueabihf",
     "armhf",
     "qemu-system-arm",
     "qemu-system-arm",
     {"-M", "virt,highmem=off", "-cpu", "cortex-a15"},
     "ttyAMA0",
     "virtio-serial-device"},
    {"arm-linux-gnueabi",
     "armhf",
     "qemu-system-arm",
     "qemu-system-arm",
     {"-M", "virt,highmem=off", "-cpu", "cortex-a15"},
     "ttyAMA0",
     "virtio-serial-device"},
    {"aarch64-linux-gnu",
     "arm64",
     "qemu-system-aarch64",
     "qemu-system-arm",
     {"-M", "virt", "-cpu", "cortex-a53"},
     "ttyAMA0",
     "virtio-serial-device",
     // The kernel unmaps itself from processes when qemu's device tree
     // gives it a seed for KASLR: each entry to it and each return then
     // changes the ASID, at which qemu 7.2 flushes its whole TLB. The box
     // needs no guard against Meltdown.
     "kpti=0"},
    {"mipsel-linux-gnu",
     "mipsel",
     "qemu-system-mipsel",
     "qemu-system-mips",
     {"-M", "malta"},
     "ttyS0",
     "virtio-serial-pci"},
    {"mips-linux-gnu",
     "mips",
     "qemu-system-mips",
     "qemu-system-mips",
     {"-M", "malta"},
     "ttyS0",
     "virtio-serial-pci"},
    {"powerpc-linux-gnu",
     "powerpc",
     "qemu-system-ppc",
     "qemu-system-ppc",
     {"-M", "ppce500", "-cpu", "e500mc"},
     "ttyS0",
     "virtio-serial-pci"},
};

const BoxKind *box_kind(const std::string &triplet)
{
    for (const BoxKind &k : box_kinds)
        if (k.triplet == triplet)
            return &k;
    return nullptr;
}

std::string box_names()
{
    std::string names;
    for (const BoxKind &k : box_kinds)
        names += (names.empty() ? "" : ", ") + std::string(k.triplet);
    return names;
}

// How long a builder's root may take to power off in order when the run
// ends it, before qemu-system is ended.
constexpr std::chrono::seconds root_power_off(20);

// The port's descriptor in qemu-system, and a builder's root's console's.
constexpr int qemu_port_number = 3, qemu_console_number = 4;

const char *device_names[RELAY_DEVICES] = {RELAY_DEVICE_NAME_PANEL, RELAY_DEVICE_NAME_RANDOM};

std::filesystem::path our_folder()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : exe.parent_path();
}

// The box's early stage for a target: the one PANEL_EMU_BOX_INIT names,
// installed beside panel-emu (lib/vesk-panel/TRIPLET), or this build's.
std::filesystem::path box_init_program(const std::string &triplet)
{
    if (const char *named = std::getenv("PANEL_EMU_BOX_INIT"); named && *named)
        return named;
    const std::filesystem::path candidates[] = {
        our_folder().parent_path() / "lib/vesk-panel" / triplet / "vesk-box-init",
        std::filesystem::path(PANEL_EMU_BOX_BUILT_DIR) / triplet / "vesk-box-init"};
    for (const std::filesystem::path &c : candidates)
        if (access(c.c_str(), R_OK) == 0)
            return c;
    throw std::runtime_error("the booted box's early stage for " + triplet + " is not built: none of " +
                             candidates[0].string() + ", " + candidates[1].string() + " (" + triplet +
                             "-gcc builds it with panel-emu)");
}

// The early stage for a box: panel-emu's own for its target, or a
// development image's own where panel-emu has none (a panel-emu built
// without that target's cross compiler); panel-emu's first, whose relay
// is always its own version.
std::filesystem::path early_stage_for(const std::string &triplet, const std::optional<BuilderRoot> &root)
{
    try {
        return box_init_program(triplet);
    } catch (const std::runtime_error &none) {
        if (root && !root->early_stage.empty())
            return root->early_stage;
        throw std::runtime_error(
            std::string(none.what()) +
            (root ? ", nor has the root one of its own (" + std::string(ROOT_EARLY_STAGE) + ")" : ""));
    }
}

bool write_all(int fd, const void *bytes, std::size_t size)
{
    const auto *p = static_cast<const char *>(bytes);
    while (size) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void append_string(std::vector<std::uint8_t> &bytes, const std::string &text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}

void append_u32(std::vector<std::uint8_t> &bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The zone file of TZ (or of this machine, when TZ is not set), for the
// box's C library to read as this machine's does: its path in the box and
// here; none for a zone given as a rule.
std::optional<std::pair<std::string, std::filesystem::path>> zone_file()
{
    const char *tz = std::getenv("TZ");
    if (!tz)
        return std::pair<std::string, std::filesystem::path>{"/etc/localtime", "/etc/localtime"};
    std::string name = tz;
    if (!name.empty() && name[0] == ':')
        name.erase(0, 1);
    if (name.empty())
        return std::nullopt;
    const std::filesystem::path file =
        name[0] == '/' ? std::filesystem::path(name) : std::filesystem::path("/usr/share/zoneinfo") / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    return std::pair<std::string, std::filesystem::path>{file.string(), file};
}

}  // namespace

long long box_clock_of(const std::string &fake_time)
{
    if (fake_time.find(" x") != std::string::npos || fake_time.starts_with('x'))
        throw std::runtime_error("a booted box's clock runs at its own pace: --speed cannot make it faster");
    if (!fake_time.empty() && fake_time[0] == '@') {
        std::tm local{};
        std::istringstream in(fake_time.substr(1));
        char dash1, dash2, colon1, colon2;
        in >> local.tm_year >> dash1 >> local.tm_mon >> dash2 >> local.tm_mday >> local.tm_hour >> colon1 >>
            local.tm_min >> colon2 >> local.tm_sec;
        if (!in)
            throw std::runtime_error("a clock of \"" + fake_time + "\", which the box cannot be given");
        local.tm_year -= 1900;
        local.tm_mon -= 1;
        local.tm_isdst = -1;
        return static_cast<long long>(std::mktime(&local));
    }
    return static_cast<long long>(std::time(nullptr)) + std::stoll(fake_time);
}

std::filesystem::path box_kernel_folder(const std::string &architecture)
{
    if (const char *named = std::getenv("PANEL_EMU_BOOT_DIR"); named && *named)
        return std::filesystem::path(named) / architecture;
    std::filesystem::path cache;
    if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        cache = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        cache = std::filesystem::path(home) / ".cache";
    else
        cache = "/nonexistent";
    return cache / "vesk-panel/boot" / architecture;
}

BootedBox::BootedBox(FrontEnd::Handler &handler, BootSettings settings, std::filesystem::path workdir)
    : handler_(handler), settings_(std::move(settings)), workdir_(std::move(workdir))
{
    if (settings_.command.empty() && !settings_.rootfs)
        throw std::invalid_argument("no program to run");
    name_ = settings_.rootfs ? settings_.rootfs->string() : settings_.command[0];
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    end_told_ = Descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_ < 0 || !end_told_)
        throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
    devices_ = (1u << RELAY_PANEL) | (settings_.random ? 1u << RELAY_RANDOM : 0u);
}

BootedBox::~BootedBox()
{
    end_box();
    for (int fd : {qemu_port_, wake_, qemu_console_, console_log_})
        if (fd >= 0)
            close(fd);
}

namespace {

// What boots the box for a program (a script's: for the first of `files`
// that is a program): its kind, qemu-system's program and the kernel's
// folder. Throws ExecError when there is none of them.
struct BoxPlan {
    const BoxKind *kind;
    std::filesystem::path qemu, kernel_folder, kernel;
};

// `name`: what the messages call the program (a root's init, say);
// `files`: the program, or the files a script runs, the first ELF file
// of which says the CPU; `kernel`: one of one's own, or none.
BoxPlan plan_box(const std::string &name, const std::vector<std::filesystem::path> &files,
                 const std::optional<std::filesystem::path> &kernel)
{
    std::optional<ElfIdentity> elf;
    for (std::size_t i = 0; !elf && i < files.size(); i++)
        elf = read_elf(files[i]);
    if (!elf)
        throw ExecError(name +
                        " is no program of a box's (no ELF file): --boot boots a box for a program "
                        "built for one of " +
                        box_names());
    const BoxTarget *target = box_target_of(*elf);
    const BoxKind *kind = target ? box_kind(target->triplet) : nullptr;
    if (!kind)
        throw ExecError(name + " is a program for " + machine_name(*elf) +
                        ", which panel-emu has no box to boot for (it boots boxes for " + box_names() + ")");
    const std::optional<std::string> qemu = on_path(kind->qemu);
    if (!qemu)
        throw ExecError(name + " is a program for " + kind->triplet + ", and " + kind->qemu +
                        " is not installed to boot its box (Debian package " + kind->package + ")");
    const std::filesystem::path folder = box_kernel_folder(kind->architecture);
    if (kernel) {
        if (access(kernel->c_str(), R_OK) != 0)
            throw ExecError("--kernel " + shown_name(kernel->string()) +
                            " cannot be read: " + std::strerror(errno));
        return {kind, *qemu, "", *kernel};
    }
    if (access((folder / "vmlinuz").c_str(), R_OK) != 0)
        throw ExecError(name + " is a program for " + kind->triplet + ", and there is no kernel for its box in " +
                        folder.string() + ": scripts/box-kernel " + kind->architecture +
                        " fetches Debian's (PANEL_EMU_BOOT_DIR names another folder of kernels)");
    return {kind, *qemu, folder, folder / "vmlinuz"};
}

}  // namespace

std::optional<std::string> box_missing(const std::filesystem::path &program)
{
    try {
        plan_box(program.string(), {program}, std::nullopt);
        return std::nullopt;
    } catch (const ExecError &e) {
        return e.what();
    }
}

std::optional<std::filesystem::path> box_kernel_of(const std::filesystem::path &program)
{
    const std::optional<ElfIdentity> elf = read_elf(program);
    const BoxTarget *target = elf ? box_target_of(*elf) : nullptr;
    const BoxKind *kind = target ? box_kind(target->triplet) : nullptr;
    if (!kind)
        return std::nullopt;
    return box_kernel_folder(kind->architecture);
}

void BootedBox::start()
{
    std::vector<std::filesystem::path> files = {name_};
    files.insert(files.end(), settings_.files.begin(), settings_.files.end());
    std::string said = shown_name(name_);
    if (settings_.rootfs) {
        root_ = find_builder_root(*settings_.rootfs, workdir_);
        files = {root_->init};
        said = shown_name(root_->path.string()) + "'s /sbin/init";
    }
    const BoxPlan plan = plan_box(said, files, settings_.kernel);
    const BoxKind *kind = plan.kind;
    qemu_program_ = plan.qemu;
    kernel_folder_ = plan.kernel_folder;
    kernel_ = plan.kernel;
    try {
        prepare();
        make_root(kind->triplet, early_stage_for(kind->triplet, root_));
        Launch launch;
        launch.argv = qemu_line(kind->triplet);
        for (char **e = environ; *e; ++e)
            launch.env.emplace_back(*e);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        const int log = open((workdir_ / "qemu.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        launch.descriptors = {{null, 0}, {log, 1}, {log, 2}, {qemu_port_, qemu_port_number}};
        if (qemu_console_ >= 0)
            launch.descriptors.emplace_back(qemu_console_, qemu_console_number);
        try {
            qemu_.start(launch);
        } catch (...) {
            close(null);
            close(log);
            throw;
        }
        close(null);
        close(log);
        close(qemu_port_);
        qemu_port_ = -1;
        if (qemu_console_ >= 0) {
            close(qemu_console_);
            qemu_console_ = -1;
        }
        thread_ = std::thread([this] { loop(); });
        // A boot under TCG on a loaded machine takes a few seconds: the
        // bound is for a box that hangs. A signal that would end the run
        // (blocked meanwhile, and pending) ends the boot.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (!wait_until([this] { return started_ || failure_.has_value(); }, 100ms)) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            for (int sig = 1; sig < NSIG; sig++)
                if (sigismember(&pending, sig) == 1)
                    throw BootInterrupted(name_ + "'s box was ended by SIG" + std::string(sigabbrev_np(sig)) +
                                          " while it booted");
            if (std::chrono::steady_clock::now() >= deadline) {
                fail("the box did not start " + name_ + " within 180 s" + console_tail());
                break;
            }
        }
        std::unique_lock lock(mutex_);
        if (failure_) {
            const std::string why = *failure_;
            const bool cannot_run = cannot_run_;
            lock.unlock();
            end_box();
            if (cannot_run)
                throw ExecError(why);
            throw std::runtime_error(why);
        }
    } catch (...) {
        end_box();
        throw;
    }
}

// The port: a socketpair, whose other end qemu-system takes as the
// virtio-serial port's chardev; no path that another run could meet.
void BootedBox::prepare()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair: " + std::string(std::strerror(errno)));
    port_ = ends[0];
    qemu_port_ = ends[1];
    if (!settings_.rootfs)
        return;
    // A builder's root's console is the run's output, kept in console.log
    // too for messages.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair: " + std::string(std::strerror(errno)));
    console_ = ends[0];
    qemu_console_ = ends[1];
    console_log_ =
        open((workdir_ / "console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (console_log_ < 0)
        throw std::runtime_error("cannot write the box's console.log: " + std::string(std::strerror(errno)));
}

// The nodes the kernel opens for the box's first process, the early stage
// at `at`, and the modules of Debian's kernel in the order they load (those
// for a root on a disk too, with `disk`); a kernel of one's own brings
// what the box needs built in.
void BootedBox::add_early_stage(Cpio &root, const std::filesystem::path &init, const std::string &at, bool disk)
{
    root.character_device("/dev/console", 0600, 5, 1);
    root.character_device("/dev/null", 0666, 1, 3);
    root.copy(at, init, 0755);
    if (kernel_folder_.empty())
        return;
    const std::filesystem::path modules = kernel_folder_ / "modules";
    std::string listed;
    for (const char *list : {"order", "disk-order"}) {
        if (list == std::string("disk-order") && !disk)
            continue;
        std::ifstream order(modules / list);
        for (std::string module; std::getline(order, module);)
            if (!module.empty() && listed.find(module + "\n") == std::string::npos) {
                root.copy(RELAY_OWN_FOLDER "/modules/" + module, modules / module, 0644);
                listed += module + "\n";
            }
    }
    if (disk && listed.find("ext4.ko\n") == std::string::npos &&
        access((modules / "disk-order").c_str(), R_OK) != 0 && access((modules / "order").c_str(), R_OK) == 0)
        throw std::runtime_error("the kernel in " + shown_name(kernel_folder_.string()) +
                                 " was fetched without the modules of a root on a disk: scripts/box-kernel " +
                                 kernel_folder_.filename().string() + " fetches them");
    if (!listed.empty())
        root.file(RELAY_OWN_FOLDER "/modules/order", listed);
}

void BootedBox::make_root(const std::string &triplet, const std::filesystem::path &init)
{
    if (root_)
        return make_builders_root(init);
    Cpio root(workdir_ / "box.cpio");
    add_early_stage(root, init, "/init", false);
    if (access((kernel_folder_ / "busybox").c_str(), R_OK) == 0) {
        root.copy("/bin/busybox", kernel_folder_ / "busybox", 0755);
        root.symlink("/bin/sh", "busybox");
    }
    // The program, and what the box holds besides, where they are here,
    // and their C library where its loader looks: the target's sysroot's
    // /lib, as /lib.
    std::vector<std::filesystem::path> programs = {name_};
    programs.insert(programs.end(), settings_.files.begin(), settings_.files.end());
    std::set<std::string> written;
    const auto put = [&](const std::string &path, const std::filesystem::path &from, unsigned mode) {
        if (written.insert(path).second)
            root.copy(path, from, mode);
    };
    for (const std::filesystem::path &given : programs) {
        const std::filesystem::path program = std::filesystem::absolute(given).lexically_normal();
        put(program.string(), program, 0755);
        const std::optional<ElfIdentity> elf = read_elf(program);
        if (!elf || elf->interpreter.empty())
            continue;
        const std::filesystem::path sysroot = settings_.sysroot.value_or("/usr/" + triplet);
        const std::filesystem::path loader = sysroot / std::filesystem::path(elf->interpreter).relative_path();
        if (access(loader.c_str(), R_OK) != 0)
            throw ExecError(given.string() + " is a program for " + triplet + ", and " + sysroot.string() +
                            " has no C library for it (no " + elf->interpreter + ")");
        put(elf->interpreter, loader, 0755);
        for (const std::filesystem::path &library :
             needed_libraries(program, {sysroot / "lib", sysroot / "lib" / triplet, sysroot / "usr/lib"}))
            put("/lib/" + library.filename().string(), library, 0755);
    }
    if (const auto zone = zone_file())
        root.copy(zone->first, zone->second, 0644);
    root.finish();
}

namespace {

// `first`'s bytes, then `second`'s from a 4-byte boundary, as the kernel
// unpacks one archive after another, into `out`.
void concatenate(const std::filesystem::path &first, const std::filesystem::path &second,
                 const std::filesystem::path &out)
{
    std::ofstream to(out, std::ios::binary | std::ios::trunc);
    for (const std::filesystem::path &from : {first, second}) {
        std::ifstream in(from, std::ios::binary);
        if (!in)
            throw RootError("cannot read " + shown_name(from.string()) + ": " + std::strerror(errno));
        to << in.rdbuf();
        static const char zeros[4] = {};
        to.write(zeros, static_cast<std::streamsize>((4 - static_cast<std::uint64_t>(to.tellp()) % 4) % 4));
    }
    to.close();
    if (!to)
        throw std::runtime_error("cannot write the box's initramfs " + shown_name(out.string()));
}

}  // namespace

// A builder's root: its folder packed with the early stage into the
// box's initramfs, its initramfs image with the early stage's archive
// after it, or its disk image, which the early stage mounts (or the
// builder's own initramfs does, with --initrd).
void BootedBox::make_builders_root(const std::filesystem::path &init)
{
    const BuilderRoot &root = *root_;
    const bool disk = root.kind == BuilderRoot::Kind::disk;
    if (settings_.initrd && !disk)
        throw RootError("--initrd goes with a root image on the box's disk, which its initramfs mounts: " +
                        shown_name(root.path.string()) + " is a root in the box's initramfs already");
    hand_over_to_ = "/sbin/init";
    if (settings_.initrd && cpio_reader(*settings_.initrd)->read("/init"))
        hand_over_to_ = "/init";
    const std::filesystem::path archive = workdir_ / "box.cpio";
    if (root.kind == BuilderRoot::Kind::folder) {
        Cpio box(archive);
        pack_root_folder(box, root.path);
        add_early_stage(box, init, RELAY_OWN_FOLDER "/init", false);
        box.finish();
        return;
    }
    const std::filesystem::path own = workdir_ / "early-stage.cpio";
    Cpio box(own);
    add_early_stage(box, init, RELAY_OWN_FOLDER "/init", disk);
    box.finish();
    if (root.kind == BuilderRoot::Kind::initramfs)
        concatenate(root.path, own, archive);
    else if (settings_.initrd)
        concatenate(*settings_.initrd, own, archive);
    else
        std::filesystem::rename(own, archive);
}

unsigned box_memory_mib(std::uintmax_t initramfs_bytes, bool root_in_initramfs)
{
    if (!root_in_initramfs)
        return 256;
    const std::uintmax_t mib = 256 + 3 * ((initramfs_bytes + (1u << 20) - 1) >> 20);
    return static_cast<unsigned>(std::min<std::uintmax_t>(mib, 1024));
}

namespace {

// A file's name in a qemu option, where a comma is written twice.
std::string qemu_option_value(const std::string &text)
{
    std::string out;
    for (const char c : text)
        out += c == ',' ? std::string(",,") : std::string(1, c);
    return out;
}

}  // namespace

std::string BootedBox::kernel_line() const
{
    std::string line = "quiet panic=-1 cryptomgr.notests rdinit=";
    line += root_ ? RELAY_OWN_FOLDER "/init" : "/init";
    // Which root, for the early stage to mount a disk and load a builder's
    // kernel's modules from the root before it opens the port.
    if (root_)
        line +=
            root_->kind == BuilderRoot::Kind::disk && !settings_.initrd ? " vesk.root=disk" : " vesk.root=here";
    if (root_ && settings_.initrd && settings_.append.find("root=") == std::string::npos)
        line += " root=" RELAY_ROOT_DISK_DEVICE;
    if (!settings_.append.empty())
        line += " " + settings_.append;
    return line;
}

std::vector<std::string> BootedBox::qemu_line(const std::string &triplet)
{
    const BoxKind &kind = *box_kind(triplet);
    std::vector<std::string> argv = {qemu_program_};
    argv.insert(argv.end(), kind.machine.begin(), kind.machine.end());
    std::error_code ignored;
    const bool in_initramfs = root_ && root_->kind != BuilderRoot::Kind::disk;
    const unsigned memory =
        box_memory_mib(std::filesystem::file_size(workdir_ / "box.cpio", ignored), in_initramfs);
    // One CPU is faster than more under TCG.
    argv.insert(argv.end(), {"-m",
                             std::to_string(memory),
                             "-smp",
                             "1",
                             "-nodefaults",
                             "-no-user-config",
                             "-display",
                             "none",
                             "-monitor",
                             "none",
                             "-no-reboot",
                             "-kernel",
                             kernel_.string(),
                             "-initrd",
                             (workdir_ / "box.cpio").string(),
                             "-append",
                             "console=" + std::string(kind.console) + " " + kind.kernel_options +
                                 (*kind.kernel_options ? " " : "") + kernel_line(),
                             "-device",
                             virtio_device(kind, kernel_folder_, "serial"),
                             "-chardev",
                             "socket,id=relay,fd=" + std::to_string(qemu_port_number),
                             "-device",
                             std::string("virtserialport,chardev=relay,name=") + RELAY_PORT_NAME});
    if (console_ >= 0)
        argv.insert(argv.end(), {"-chardev", "socket,id=console,fd=" + std::to_string(qemu_console_number),
                                 "-serial", "chardev:console"});
    else
        argv.insert(argv.end(), {"-serial", "file:" + (workdir_ / "console.log").string()});
    if (root_ && root_->kind == BuilderRoot::Kind::disk)
        argv.insert(argv.end(),
                    {"-drive",
                     "file=" + qemu_option_value(root_->path.string()) + ",if=none,format=raw,id=root,snapshot=on",
                     "-device", virtio_device(kind, kernel_folder_, "blk") + ",drive=root"});
    return argv;
}

void BootedBox::loop()
{
    for (;;) {
        pollfd fds[3] = {{wake_, POLLIN, 0}, {port_, POLLIN, 0}, {console_, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        // The console first: what the box said before its end.
        if (fds[2].revents && !read_console()) {
            close(console_);
            console_ = -1;
        }
        if (fds[1].revents && !read_port())
            return;
    }
}

// A builder's root's console, on to the run's output and into console.log;
// false at its end.
bool BootedBox::read_console()
{
    char bytes[16384];
    const ssize_t n = read(console_, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    (void)!write_all(console_log_, bytes, static_cast<std::size_t>(n));
    write_all(settings_.stdout_fd, bytes, static_cast<std::size_t>(n));
    return true;
}

// The box's first console line that holds `text`, if any.
std::optional<std::string> BootedBox::console_line_with(const std::string &text) const
{
    std::ifstream console(workdir_ / "console.log");
    for (std::string line; std::getline(console, line);)
        if (line.find(text) != std::string::npos) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            return line;
        }
    return std::nullopt;
}

// A builder's root's box has ended, its init having powered it off (or
// rebooted it, which ends qemu-system too): the run's end, status 0;
// unless its kernel panicked.
void BootedBox::box_powered_off()
{
    while (console_ >= 0 && read_console()) {
    }
    if (const std::optional<std::string> panic = console_line_with("Kernel panic")) {
        fail("the box's kernel panicked: " + panic->substr(panic->find("Kernel panic")));
        return;
    }
    std::lock_guard lock(mutex_);
    exit_ = ExitStatus{0, 0};
}

// What the port has, taken frame by frame; false once it has ended.
bool BootedBox::read_port()
{
    std::uint8_t bytes[65536];
    const ssize_t n = read(port_, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0) {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        if (root_ && started_ && !exit_)
            box_powered_off();
        if (!exit_)
            fail("the box ended before " + name_ + " did" + console_tail());
        tell_changed();
        return false;
    }
    inbox_.insert(inbox_.end(), bytes, bytes + n);
    std::size_t at = 0;
    while (inbox_.size() - at >= sizeof(relay_frame)) {
        const fuse_wire::Fields header({inbox_.data() + at, sizeof(relay_frame)}, false);
        const std::uint32_t size = header.u32(0);
        if (size > RELAY_MOST_BYTES) {
            fail("the box's relay sent a frame of " + std::to_string(size) + " bytes");
            return false;
        }
        if (inbox_.size() - at < sizeof(relay_frame) + size)
            break;
        take_frame(static_cast<std::uint16_t>(header.get(4, 2)), inbox_[at + 6], inbox_[at + 7],
                   {inbox_.data() + at + sizeof(relay_frame), size});
        at += sizeof(relay_frame) + size;
        std::lock_guard lock(mutex_);
        if (failure_)
            return false;
    }
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

void BootedBox::take_frame(std::uint16_t kind, std::uint8_t channel, std::uint8_t flags,
                           std::span<const std::uint8_t> payload)
{
    if (!abi_ && kind != RELAY_HELLO && kind != RELAY_FAILED)
        return fail("the box's relay sent a frame of kind " + std::to_string(kind) + " before its hello");
    switch (kind) {
    case RELAY_HELLO:
        return abi_ ? fail("the box's relay said hello twice") : hello(payload);
    case RELAY_FUSE:
        if (channel >= RELAY_DEVICES || !(devices_ & (1u << channel)))
            return fail("the box's relay sent a message of device " + std::to_string(channel) +
                        ", which it was never asked to make");
        return device_message(channel, flags, payload);
    case RELAY_OUTPUT:
        if (channel != 1 && channel != 2)
            return fail("the box's relay sent output of stream " + std::to_string(channel));
        write_all(channel == 1 ? settings_.stdout_fd : settings_.stderr_fd, payload.data(), payload.size());
        return;
    case RELAY_STARTED:
        if (settings_.started)
            settings_.started();
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        tell_changed();
        return;
    case RELAY_EXIT: {
        if (payload.size() != 8)
            return fail("the box's relay sent an end of " + std::to_string(payload.size()) + " bytes");
        const fuse_wire::Fields f(payload, false);
        const auto code = static_cast<std::int32_t>(f.u32(0));
        const auto signal = static_cast<int>(f.u32(4));
        {
            std::lock_guard lock(mutex_);
            exit_ = code >= 0 ? ExitStatus{code, 0} : ExitStatus{-1, abi_->host_signal(signal)};
        }
        tell_changed();
        return;
    }
    case RELAY_FAILED: {
        {
            std::lock_guard lock(mutex_);
            cannot_run_ = channel == 127;
        }
        return fail(std::string(payload.begin(), payload.end()));
    }
    default:
        return fail("the box's relay sent a frame of kind " + std::to_string(kind));
    }
}

void BootedBox::hello(std::span<const std::uint8_t> payload)
{
    std::string why;
    abi_ = fuse_wire::read_hello(payload, why);
    if (!abi_)
        return fail("the box's relay sent " + why);
    std::vector<std::uint8_t> setup;
    append_u32(setup, devices_);
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;
    if (root_) {
        // A builder's root's init, with what the kernel gives an init: the
        // root keeps its own zone, language and search path.
        append_u32(setup, root_->kind == BuilderRoot::Kind::disk && !settings_.initrd ? RELAY_ROOT_DISK
                                                                                      : RELAY_ROOT_HERE);
        argv = {hand_over_to_};
        env = {{"HOME", "/"}, {"TERM", "linux"}};
    } else {
        append_u32(setup, RELAY_ROOT_OWN);
        argv = settings_.command;
        argv[0] = std::filesystem::absolute(argv[0]).lexically_normal().string();
        env = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"HOME", "/"}};
        for (const char *name : {"TERM", "TZ", "LANG", "LC_ALL"})
            if (const char *value = std::getenv(name))
                env.emplace_back(name, value);
    }
    for (const auto &setting : settings_.environment) {
        std::erase_if(env, [&](const auto &kv) { return kv.first == setting.first; });
        env.push_back(setting);
    }
    append_u32(setup, static_cast<std::uint32_t>(argv.size()));
    append_u32(setup, static_cast<std::uint32_t>(env.size()));
    for (const std::string &arg : argv)
        append_string(setup, arg);
    for (const auto &[name, value] : env)
        append_string(setup, name + "=" + value);
    send(RELAY_SETUP, 0, setup);
}

void BootedBox::device_message(int device, std::uint8_t flags, std::span<const std::uint8_t> message)
{
    std::string why;
    // An ioctl's argument, read from the caller, follows its message.
    std::span<const std::uint8_t> argument;
    if ((flags & RELAY_ARGUMENT_READ) && message.size() >= 4) {
        const std::size_t length = fuse_wire::Fields(message, abi_->big_endian).u32(0);
        if (length > message.size())
            return fail("the box's relay sent a message longer than its frame");
        argument = message.subspan(length);
        message = message.first(length);
    }
    const std::optional<fuse_wire::Request> request = fuse_wire::read_request(message, abi_->big_endian, why);
    if (!request)
        return fail("the box's relay sent " + why + " for " + device_names[device]);
    if (request->opcode == FUSE_INTERRUPT)
        return;  // every request is answered at once: none is left to interrupt
    const std::vector<std::uint8_t> reply = answer(device, flags, *request, argument);
    if (!reply.empty())
        send(RELAY_REPLY, static_cast<std::uint8_t>(device), reply);
    if (request->opcode == CUSE_INIT) {
        made_ |= 1u << device;
        if (made_ == devices_) {
            // The box's clock, set just before the program starts.
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            const long long seconds = settings_.clock.value_or(static_cast<long long>(now.tv_sec));
            std::vector<std::uint8_t> start;
            append_u32(start, static_cast<std::uint32_t>(static_cast<unsigned long long>(seconds)));
            append_u32(start, static_cast<std::uint32_t>(static_cast<unsigned long long>(seconds) >> 32));
            append_u32(start, settings_.clock ? 0u : static_cast<std::uint32_t>(now.tv_nsec));
            send(RELAY_START, 0, start);
        }
    }
}

// The reply to one message of the box's kernel: what the driver model
// answers, in the box's ABI.
std::vector<std::uint8_t> BootedBox::answer(int device, std::uint8_t flags, const fuse_wire::Request &r,
                                            std::span<const std::uint8_t> argument)
{
    using namespace fuse_wire;
    const BoxAbi &abi = *abi_;
    const bool big = abi.big_endian;
    const Node node = device == RELAY_PANEL ? Node::panel : Node::random;
    const auto malformed = [&](const char *what) {
        fail(std::string("the box's relay sent a malformed ") + what + " for " + device_names[device]);
        return std::vector<std::uint8_t>{};
    };
    const auto of_reply = [&](const Reply &reply, const std::vector<std::uint8_t> &body) {
        return reply.result < 0 ? error_reply(abi, r.unique, reply.error) : fuse_wire::reply(abi, r.unique, body);
    };
    switch (r.opcode) {
    case CUSE_INIT: {
        const auto in = read_cuse_init(r, big);
        if (!in || in->major != FUSE_KERNEL_VERSION)
            return malformed("CUSE_INIT");
        const std::uint32_t minor = std::min<std::uint32_t>(in->minor, FUSE_KERNEL_MINOR_VERSION);
        return fuse_wire::reply(abi, r.unique, cuse_init_out(abi, minor, RELAY_MAX_WRITE, device_names[device]));
    }
    case FUSE_OPEN: {
        const auto in = read_open(r, big);
        if (!in)
            return malformed("open");
        const std::uint32_t flags_recorded = abi.recorded_flags(in->flags);
        const Reply opened = handler_.open(node, flags_recorded);
        if (opened.result < 0)
            return error_reply(abi, r.unique, opened.error);
        opens_[++last_open_] = {node, flags_recorded};
        return fuse_wire::reply(abi, r.unique, open_out(abi, last_open_, FOPEN_DIRECT_IO | FOPEN_NONSEEKABLE));
    }
    case FUSE_READ: {
        const auto in = read_read(r, big);
        if (!in)
            return malformed("read");
        const auto open = opens_.find(in->fh);
        if (open == opens_.end())
            return error_reply(abi, r.unique, EBADF);
        NodeCall call;
        call.call = Call::read;
        call.file = open->second.file;
        call.a = std::min<std::uint32_t>(in->count, most_bytes);
        const Answer answer = handler_.call(call);
        return of_reply(answer.reply, answer.bytes);
    }
    case FUSE_WRITE: {
        const auto in = read_write(r, big);
        if (!in)
            return malformed("write");
        const auto open = opens_.find(in->fh);
        if (open == opens_.end())
            return error_reply(abi, r.unique, EBADF);
        NodeCall call;
        call.call = Call::write;
        call.file = open->second.file;
        call.a = in->data.size();
        // A driver with a buffer of most_bytes takes at most that much.
        call.bytes = in->data.first(std::min<std::size_t>(in->data.size(), most_bytes));
        const Answer answer = handler_.call(call);
        return of_reply(answer.reply,
                        write_out(abi, static_cast<std::uint32_t>(std::max<long>(answer.reply.result, 0))));
    }
    case FUSE_IOCTL:
        return ioctl(r, argument);
    case FUSE_FLUSH: {
        const auto in = read_handle(r, big);
        if (!in)
            return malformed("flush");
        return fuse_wire::reply(abi, r.unique);
    }
    case FUSE_RELEASE: {
        const auto in = read_handle(r, big);
        if (!in)
            return malformed("release");
        if (auto open = opens_.find(in->fh); open != opens_.end()) {
            // The last close was the program's close(), or the end of a process.
            handler_.let_go(open->second.file.node, !(flags & RELAY_CALLER_EXITING));
            opens_.erase(open);
        }
        return fuse_wire::reply(abi, r.unique);
    }
    case FUSE_POLL:
        // A driver without a poll method: the kernel answers for it, as
        // always readable and writable, once told.
        return error_reply(abi, r.unique, ENOSYS);
    case FUSE_FSYNC:
        return error_reply(abi, r.unique, EINVAL);  // a driver without fsync
    default:
        return error_reply(abi, r.unique, ENOSYS);
    }
}

// An unrestricted ioctl: the kernel copies nothing until asked, so a
// request whose argument the driver reads is asked again with the bytes
// at its pointer; a pointer that cannot be read is the box's kernel's
// EFAULT, which never comes here.
std::vector<std::uint8_t> BootedBox::ioctl(const fuse_wire::Request &r, std::span<const std::uint8_t> read)
{
    using namespace fuse_wire;
    const BoxAbi &abi = *abi_;
    const auto in = read_ioctl(r, abi.big_endian);
    if (!in) {
        fail("the box's relay sent a malformed ioctl");
        return {};
    }
    const auto open = opens_.find(in->fh);
    if (open == opens_.end())
        return error_reply(abi, r.unique, EBADF);
    const std::size_t size = open->second.file.node == Node::panel ? argument_size(in->command) : 0;
    // The bytes the kernel copied in, or those the box read from the caller.
    std::span<const std::uint8_t> given = in->in_size ? in->data : read;
    if (size && given.size() < size)
        return fuse_wire::reply(abi, r.unique, ioctl_retry(abi, in->argument, size));
    std::vector<std::uint8_t> argument(given.begin(),
                                       given.begin() + static_cast<std::ptrdiff_t>(size ? size : given.size()));
    // An int argument comes in the box's byte order: in this machine's now.
    const auto is_int = [](std::uint32_t request) {
#define INT_REQUEST(number, kind, bytes)                                                                          \
    if (request == (number) && (kind) == TUNNEL_ARGUMENT_INT)                                                     \
        return true;
        TUNNEL_REQUESTS(INT_REQUEST)
#undef INT_REQUEST
        return false;
    };
    if (argument.size() == 4 && is_int(in->command)) {
        const auto value = static_cast<std::uint32_t>(Fields(argument, abi.big_endian).u32(0));
        std::memcpy(argument.data(), &value, sizeof value);
    }
    NodeCall call;
    call.call = Call::ioctl;
    call.file = open->second.file;
    call.a = in->command;
    call.bytes = argument;
    const Answer answer = handler_.call(call);
    if (answer.reply.result < 0)
        return error_reply(abi, r.unique, answer.reply.error);
    return fuse_wire::reply(abi, r.unique, ioctl_out(abi, static_cast<std::int32_t>(answer.reply.result)));
}

void BootedBox::send(std::uint16_t kind, std::uint8_t channel, std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> frame;
    append_u32(frame, static_cast<std::uint32_t>(payload.size()));
    frame.push_back(static_cast<std::uint8_t>(kind));
    frame.push_back(static_cast<std::uint8_t>(kind >> 8));
    frame.push_back(channel);
    frame.push_back(0);
    frame.insert(frame.end(), payload.begin(), payload.end());
    static std::mutex sending;
    std::lock_guard lock(sending);
    // A box that has gone takes nothing; its end comes on the port.
    if (port_ >= 0)
        (void)!write_all(port_, frame.data(), frame.size());
}

void BootedBox::fail(const std::string &what)
{
    {
        std::lock_guard lock(mutex_);
        if (!failure_)
            failure_ = what;
    }
    tell_changed();
}

// What the box's console said last, for a message: its early stage's
// last word if it said one, or its kernel's last line.
std::string BootedBox::console_tail() const
{
    std::ifstream console(workdir_ / "console.log");
    std::string line, last, ours;
    while (std::getline(console, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (!line.empty())
            last = line;
        if (line.rfind("vesk-box: ", 0) == 0)
            ours = line.substr(10);
    }
    if (!ours.empty())
        return ": " + ours;
    if (!last.empty())
        return "; its console said last: " + last;
    std::ifstream log(workdir_ / "qemu.log");
    while (std::getline(log, line))
        if (!line.empty())
            last = line;
    return last.empty() ? std::string(" (its console is empty)") : "; " + last;
}

// Every change is told to those who wait: the program's end, the box's, a
// failure among them, once, on the end's eventfd too.
void BootedBox::tell_changed()
{
    bool over_now = false;
    {
        std::lock_guard lock(mutex_);
        over_now = over() && !end_was_told_;
        end_was_told_ = end_was_told_ || over_now;
    }
    if (over_now) {
        const std::uint64_t one = 1;
        (void)!::write(end_told_.get(), &one, sizeof one);
    }
    changed_.notify_all();
}

bool BootedBox::ended_within(std::chrono::milliseconds timeout)
{
    return wait_until([this] { return over(); }, timeout);
}

bool BootedBox::wait_until(const std::function<bool()> &done, std::chrono::milliseconds most)
{
    // The relay's thread tells every change, a box that ended among them.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, most, done);
}

std::optional<ExitStatus> BootedBox::reap(bool block)
{
    {
        std::unique_lock lock(mutex_);
        if (block)
            changed_.wait(lock, [this] { return over(); });
        if (!over())
            return std::nullopt;
    }
    end_box();
    std::lock_guard lock(mutex_);
    return exit_ ? *exit_ : ExitStatus{-1, SIGKILL};
}

void BootedBox::stop()
{
    bool running;
    {
        std::lock_guard lock(mutex_);
        running = started_ && !over();
    }
    if (running) {
        send(RELAY_STOP, 0, {});
        // The box sends SIGKILL two seconds after SIGTERM; a box that has
        // not told the end by then is ended with its program. A builder's
        // root powers off in order, its services stopped by its init.
        if (!wait_until([this] { return over(); }, root_ ? root_power_off : 3s)) {
            std::lock_guard lock(mutex_);
            exit_ = ExitStatus{-1, SIGKILL};
        }
    }
    end_box();
}

std::optional<std::string> BootedBox::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

void BootedBox::end_box()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (qemu_.started()) {
        qemu_.reap(false);
        qemu_.end_group();
    }
    if (port_ >= 0) {
        close(port_);
        port_ = -1;
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    tell_changed();
    // The program's output ends with the box.
    for (int *fd : {&settings_.stdout_fd, &settings_.stderr_fd})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

}  // namespace emu
