/*
 * SPDX-FileCopyrightText: 2026 The vesk-panel authors
 * SPDX-License-Identifier: MIT
 *
 * The early stage of the box that panel-emu --boot boots: PID 1 of its
 * initramfs, linked statically, built for each box target. It mounts what
 * the box needs, loads the kernel's modules for CUSE and the virtio
 * console, finds the virtio-serial port to panel-emu, and relays: the
 * panel (and, when panel-emu scripts it, the random source) is a real
 * character device of this kernel, made through CUSE, whose messages go
 * to panel-emu raw and whose answers come back from it (relay.h says
 * how). It starts the program as the box's init would, carries its output
 * to panel-emu and says how it ended. It stops only when the machine is
 * switched off.
 *
 * In a builder's root it is the init of the root's initramfs only until
 * the panel is made: the root's own init then takes over PID 1, the root
 * on the disk mounted and switched to first, and a child of it goes on
 * relaying.
 */
#define _GNU_SOURCE
#include "relay.h"
#include "tunnel.h"

#include <linux/fuse.h>

#include <dirent.h>
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MODULES RELAY_OWN_FOLDER "/modules"

static int port = -1;
static int devices[RELAY_DEVICES] = {-1, -1};
static int output[3] = {-1, -1, -1}; /* our ends of the program's stdout and stderr */
static pid_t program = 0;
static char **program_argv, **program_env;
static unsigned setup_devices, setup_root;
static char module_failures[1024];
static struct timespec kill_at; /* after a stop: when SIGKILL follows */
static int stopping, powering_off;

/* A message on the box's console, which panel-emu keeps. */
static void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("vesk-box: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

static void power_off(void)
{
    sync();
    reboot(RB_POWER_OFF);
    for (;;)
        pause();
}

/* The port is not blocking: a blocking write to a virtio console waits,
 * spinning, until qemu has taken the bytes, which a single CPU under TCG
 * makes slow; one that finds the queue full waits for room in poll. */
static int write_all(int fd, struct iovec *parts, int count)
{
    while (count > 0) {
        const ssize_t n = writev(fd, parts, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd room = {fd, POLLOUT, 0};
            poll(&room, 1, -1);
            continue;
        }
        if (n <= 0)
            return -1;
        size_t done = (size_t)n;
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            parts++;
            count--;
        }
        if (count > 0) {
            parts->iov_base = (char *)parts->iov_base + done;
            parts->iov_len -= done;
        }
    }
    return 0;
}

/* A frame in one write: one buffer of the port's queue. */
static void send_frame(unsigned kind, unsigned channel, unsigned flags, const void *payload, size_t size)
{
    struct relay_frame header;
    header.size = htole32((uint32_t)size);
    header.kind = htole16((uint16_t)kind);
    header.channel = (uint8_t)channel;
    header.flags = (uint8_t)flags;
    struct iovec parts[2] = {{&header, sizeof header}, {(void *)payload, size}};
    if (write_all(port, parts, size ? 2 : 1) != 0) {
        say("panel-emu's port is gone: %s", strerror(errno));
        power_off();
    }
}

static void send_text(unsigned kind, unsigned channel, const char *text)
{
    send_frame(kind, channel, 0, text, strlen(text));
}

static void mount_what_the_box_needs(void)
{
    mkdir("/proc", 0755);
    mkdir("/sys", 0755);
    mkdir("/dev", 0755);
    mkdir("/tmp", 01777);
    if (mount("proc", "/proc", "proc", 0, NULL) != 0)
        say("mount /proc: %s", strerror(errno));
    if (mount("sysfs", "/sys", "sysfs", 0, NULL) != 0)
        say("mount /sys: %s", strerror(errno));
    if (mount("devtmpfs", "/dev", "devtmpfs", 0, NULL) != 0 && errno != EBUSY)
        say("mount /dev: %s", strerror(errno));
}

/* The modules in the order that the list names them, each after those
 * it needs. What fails is told to panel-emu once the port is there. */
static void load_modules(void)
{
    FILE *order = fopen(MODULES "/order", "r");
    if (!order)
        return; /* a kernel with all of it built in */
    char name[256];
    while (fgets(name, sizeof name, order)) {
        name[strcspn(name, "\n")] = '\0';
        if (!*name)
            continue;
        char path[512];
        snprintf(path, sizeof path, MODULES "/%s", name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || (syscall(SYS_finit_module, fd, "", 0) != 0 && errno != EEXIST)) {
            const size_t used = strlen(module_failures);
            snprintf(module_failures + used, sizeof module_failures - used, "%s%s: %s", used ? "; " : "", name,
                     strerror(errno));
        }
        if (fd >= 0)
            close(fd);
    }
    fclose(order);
}

static int has_word(const char *text, const char *word)
{
    const size_t length = strlen(word);
    for (const char *at = strstr(text, word); at; at = strstr(at + 1, word))
        if ((at == text || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\n' || at[length] == '\0'))
            return 1;
    return 0;
}

/* The kernel's command line, or an empty one where it cannot be read. */
static void read_command_line(char *line, size_t size)
{
    line[0] = '\0';
    const int fd = open("/proc/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t n = read(fd, line, size - 1);
    line[n > 0 ? n : 0] = '\0';
    close(fd);
}

/* Whether the kernel's command line says "rw": the root is mounted
 * read-only otherwise, as the kernel mounts a root, for its init to
 * remount. */
static int root_read_write(void)
{
    char line[4096];
    read_command_line(line, sizeof line);
    return has_word(line, "rw");
}

/* A module of the root's (`file`, a path below `folder`), compressed or
 * not: the kernel unpacks it where it can. */
static void load_root_module(const char *folder, const char *file)
{
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", folder, file);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    const size_t length = strlen(file);
    const int packed = length > 3 && strcmp(file + length - 3, ".ko") != 0;
    /* MODULE_INIT_COMPRESSED_FILE */
    if (fd < 0 || (syscall(SYS_finit_module, fd, "", packed ? 4 : 0) != 0 && errno != EEXIST)) {
        const size_t used = strlen(module_failures);
        snprintf(module_failures + used, sizeof module_failures - used, "%s%s: %s", used ? "; " : "", file,
                 strerror(errno));
    }
    if (fd >= 0)
        close(fd);
}

/* A module's name as modules.dep's path has it, without its folders and
 * its .ko (and .xz, .gz or .zst), '-' read as '_'. */
static int module_named(const char *path, size_t length, const char *name)
{
    const char *base = path;
    for (size_t i = 0; i < length; i++)
        if (path[i] == '/')
            base = path + i + 1;
    const char *dot = memchr(base, '.', (size_t)(path + length - base));
    const size_t size = dot ? (size_t)(dot - base) : (size_t)(path + length - base);
    if (size != strlen(name))
        return 0;
    for (size_t i = 0; i < size; i++)
        if ((base[i] == '-' ? '_' : base[i]) != name[i])
            return 0;
    return 1;
}

/* What the box needs that a kernel of the builder's has as modules of the
 * root's (below `root`, in lib/modules/RELEASE, as modules.dep names
 * them), each after those it needs; what its kernel has built in, or
 * panel-emu gave already, is no module there, or one loaded. */
static void load_root_modules(const char *root)
{
    struct utsname box;
    uname(&box);
    char folder[512], path[600];
    snprintf(folder, sizeof folder, "%s/lib/modules/%s", root, box.release);
    snprintf(path, sizeof path, "%s/modules.dep", folder);
    FILE *dep = fopen(path, "r");
    if (!dep)
        return;
    static const char *const wanted[] = {"virtio_mmio", "virtio_pci", "virtio_console", "cuse"};
    char line[4096];
    while (fgets(line, sizeof line, dep)) {
        const char *colon = strchr(line, ':');
        if (!colon)
            continue;
        int needed = 0;
        for (size_t i = 0; i < sizeof wanted / sizeof wanted[0]; i++)
            needed |= module_named(line, (size_t)(colon - line), wanted[i]);
        if (!needed)
            continue;
        /* What it needs, listed first to last: loaded last to first. */
        char *needs[64];
        int count = 0;
        for (char *word = strtok((char *)colon + 1, " \n"); word && count < 64; word = strtok(NULL, " \n"))
            needs[count++] = word;
        while (count > 0)
            load_root_module(folder, needs[--count]);
        line[colon - line] = '\0';
        load_root_module(folder, line);
    }
    fclose(dep);
}

/* Which root the kernel's command line says the box runs (panel-emu's
 * vesk.root=): the project's, one in the initramfs, or one on the disk. */
static unsigned root_of_command_line(void)
{
    char line[4096];
    read_command_line(line, sizeof line);
    if (has_word(line, "vesk.root=disk"))
        return RELAY_ROOT_DISK;
    return has_word(line, "vesk.root=here") ? RELAY_ROOT_HERE : RELAY_ROOT_OWN;
}

/* The virtio-serial port that qemu names RELAY_PORT_NAME: its node, once
 * the console's driver has made it. */
static int open_port(void)
{
    for (int tries = 0; tries < 200; tries++) {
        DIR *ports = opendir("/sys/class/virtio-ports");
        struct dirent *entry;
        while (ports && (entry = readdir(ports))) {
            if (entry->d_name[0] == '.')
                continue;
            char path[300], name[64] = "";
            snprintf(path, sizeof path, "/sys/class/virtio-ports/%s/name", entry->d_name);
            FILE *f = fopen(path, "r");
            if (f) {
                if (!fgets(name, sizeof name, f))
                    name[0] = '\0';
                fclose(f);
            }
            name[strcspn(name, "\n")] = '\0';
            if (strcmp(name, RELAY_PORT_NAME) == 0) {
                snprintf(path, sizeof path, "/dev/%s", entry->d_name);
                const int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
                if (fd >= 0) {
                    closedir(ports);
                    return fd;
                }
            }
        }
        if (ports)
            closedir(ports);
        const struct timespec pause = {0, 25 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    return -1;
}

static void hello(void)
{
#define VALUE(name) htole32((uint32_t)(name)),
    const uint32_t flags[] = {RELAY_OPEN_FLAGS(VALUE)};
    const uint32_t errnos[] = {RELAY_ERRNOS(VALUE)};
    const uint32_t signals[] = {RELAY_SIGNALS(VALUE)};
#undef VALUE
    struct relay_hello h;
    h.version = htole32(RELAY_VERSION);
    h.big_endian = htole32(__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
    h.word_bits = htole32((uint32_t)(sizeof(long) * 8));
    h.ioc_nrbits = htole32(_IOC_NRBITS);
    h.ioc_typebits = htole32(_IOC_TYPEBITS);
    h.ioc_sizebits = htole32(_IOC_SIZEBITS);
    h.ioc_dirbits = htole32(_IOC_DIRBITS);
    h.ioc_none = htole32(_IOC_NONE);
    h.ioc_write = htole32(_IOC_WRITE);
    h.ioc_read = htole32(_IOC_READ);
    h.open_flags = htole32(sizeof flags / sizeof flags[0]);
    h.errnos = htole32(sizeof errnos / sizeof errnos[0]);
    h.signals = htole32(sizeof signals / sizeof signals[0]);
    char bytes[sizeof h + sizeof flags + sizeof errnos + sizeof signals];
    memcpy(bytes, &h, sizeof h);
    memcpy(bytes + sizeof h, flags, sizeof flags);
    memcpy(bytes + sizeof h + sizeof flags, errnos, sizeof errnos);
    memcpy(bytes + sizeof h + sizeof flags + sizeof errnos, signals, sizeof signals);
    send_frame(RELAY_HELLO, 0, 0, bytes, sizeof bytes);
}

/* The port's bytes, gathered into whole frames. */
static unsigned char inbox[sizeof(struct relay_frame) + RELAY_MOST_BYTES];
static size_t inbox_used;

/* The next whole frame in the inbox, or NULL; its payload follows it. */
static const struct relay_frame *next_frame(struct relay_frame *header)
{
    if (inbox_used < sizeof *header)
        return NULL;
    memcpy(header, inbox, sizeof *header);
    header->size = le32toh(header->size);
    header->kind = le16toh(header->kind);
    if (header->size > RELAY_MOST_BYTES) {
        say("panel-emu sent a frame of %u bytes", (unsigned)header->size);
        power_off();
    }
    return inbox_used >= sizeof *header + header->size ? header : NULL;
}

static void drop_frame(const struct relay_frame *header)
{
    const size_t used = sizeof *header + header->size;
    memmove(inbox, inbox + used, inbox_used - used);
    inbox_used -= used;
}

/* Reads what the port has; panel-emu's end is the box's end. */
static void fill_inbox(void)
{
    const ssize_t n = read(port, inbox + inbox_used, sizeof inbox - inbox_used);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0)
        power_off();
    inbox_used += (size_t)n;
}

static uint32_t u32_at(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return le32toh(v);
}

/* NUL-ended strings from p on, `count` of them, within `end`. */
static char **strings(const unsigned char **p, const unsigned char *end, uint32_t count)
{
    char **list = calloc((size_t)count + 1, sizeof *list);
    for (uint32_t i = 0; list && i < count; i++) {
        const unsigned char *nul = memchr(*p, '\0', (size_t)(end - *p));
        if (!nul)
            return NULL;
        list[i] = (char *)*p;
        *p = nul + 1;
    }
    return list;
}

static void take_setup(const struct relay_frame *header)
{
    static unsigned char kept[RELAY_MOST_BYTES];
    memcpy(kept, inbox + sizeof *header, header->size);
    const unsigned char *p = kept, *end = kept + header->size;
    if (header->size < 16) {
        say("a setup of %u bytes", (unsigned)header->size);
        power_off();
    }
    setup_devices = u32_at(p);
    setup_root = u32_at(p + 4);
    const uint32_t argc = u32_at(p + 8), envc = u32_at(p + 12);
    p += 16;
    program_argv = strings(&p, end, argc);
    program_env = program_argv ? strings(&p, end, envc) : NULL;
    if (!program_argv || !program_env || argc == 0) {
        say("a setup without its command line");
        power_off();
    }
}

/* Waits for panel-emu's setup, the first thing it sends. */
static void wait_for_setup(void)
{
    for (;;) {
        struct relay_frame header;
        while (!next_frame(&header)) {
            struct pollfd in = {port, POLLIN, 0};
            poll(&in, 1, -1);
            fill_inbox();
        }
        const int setup = header.kind == RELAY_SETUP;
        if (setup)
            take_setup(&header);
        drop_frame(&header);
        if (setup)
            return;
    }
}

static void open_devices(void)
{
    for (int d = 0; d < RELAY_DEVICES; d++) {
        if (!(setup_devices & (1u << d)))
            continue;
        /* Not blocking: a request that poll saw may be gone by the read
         * (an interrupt whose request has been answered meanwhile). */
        devices[d] = open("/dev/cuse", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (devices[d] < 0) {
            char text[1200];
            snprintf(text, sizeof text, "the box's kernel has no CUSE: /dev/cuse: %s%s%s", strerror(errno),
                     *module_failures ? "; its modules: " : "", module_failures);
            send_text(RELAY_FAILED, 0, text);
            power_off();
        }
    }
}

/* Whether a process of the box is on its way out (PF_EXITING, and no
 * kernel thread): a release comes without the process it is for, and
 * the release of the last descriptor while a process ends is that end,
 * not a close() of its own. The releasing process waits for the answer
 * meanwhile. */
static int a_process_is_ending(void)
{
    DIR *processes = opendir("/proc");
    struct dirent *entry;
    int ending = 0;
    while (processes && !ending && (entry = readdir(processes))) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char path[300], text[512];
        snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0)
            continue;
        text[n] = '\0';
        const char *after = strrchr(text, ')');
        unsigned long flags = 0;
        /* state ppid pgrp session tty_nr tpgid flags */
        if (after && sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) == 1)
            ending = (flags & 0x4) && !(flags & 0x00200000); /* PF_EXITING, PF_KTHREAD */
    }
    if (processes)
        closedir(processes);
    return ending;
}

/* The size of what a driver request's argument points to, 0 for none. */
static size_t argument_size(uint32_t request)
{
#define SIZE_OF(number, kind, bytes)                                                                              \
    if (request == (number))                                                                                      \
        return (bytes);
    TUNNEL_REQUESTS(SIZE_OF)
#undef SIZE_OF
    return 0;
}

/* An unrestricted ioctl of the driver's comes without its argument, which
 * the kernel copies in only when asked again: read here from the caller,
 * which waits meanwhile, and sent with it, so that one round trip does.
 * A pointer that cannot be read is left to the kernel's own copy (and its
 * EFAULT). Returns the bytes appended to `message`. */
static size_t read_ioctl_argument(unsigned char *message, size_t size, const struct fuse_in_header *in)
{
    struct fuse_ioctl_in ioctl;
    if (in->opcode != FUSE_IOCTL || size < sizeof *in + sizeof ioctl)
        return 0;
    memcpy(&ioctl, message + sizeof *in, sizeof ioctl);
    const size_t wanted = argument_size(ioctl.cmd);
    if (ioctl.in_size != 0 || wanted == 0)
        return 0;
    struct iovec here = {message + size, wanted};
    struct iovec there = {(void *)(uintptr_t)ioctl.arg, wanted};
    const ssize_t got = process_vm_readv((pid_t)in->pid, &here, 1, &there, 1, 0);
    return got == (ssize_t)wanted ? wanted : 0;
}

/* One message of the box's kernel for a device, on to panel-emu. */
static void relay_device(int d)
{
    static unsigned char message[RELAY_MAX_WRITE + 4096 + 64];
    const ssize_t n = read(devices[d], message, RELAY_MAX_WRITE + 4096);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
        return;
    if (n < (ssize_t)sizeof(struct fuse_in_header)) {
        say("the device's connection ended: %s", n < 0 ? strerror(errno) : "a short message");
        close(devices[d]);
        devices[d] = -1;
        return;
    }
    struct fuse_in_header in;
    memcpy(&in, message, sizeof in);
    unsigned flags = 0;
    if (in.opcode == FUSE_RELEASE && a_process_is_ending())
        flags |= RELAY_CALLER_EXITING;
    const size_t argument = read_ioctl_argument(message, (size_t)n, &in);
    if (argument)
        flags |= RELAY_ARGUMENT_READ;
    send_frame(RELAY_FUSE, (unsigned)d, flags, message, (size_t)n + argument);
}

static void wait_for_node(const char *path)
{
    struct stat st;
    for (int tries = 0; tries < 400 && stat(path, &st) != 0; tries++) {
        const struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
}

static void set_clock(const struct relay_frame *header)
{
    if (header->size < 12)
        return;
    uint64_t seconds;
    memcpy(&seconds, inbox + sizeof *header, sizeof seconds);
    struct timespec now;
    now.tv_sec = (time_t)(int64_t)le64toh(seconds);
    now.tv_nsec = (long)u32_at(inbox + sizeof *header + 8);
    if (clock_settime(CLOCK_REALTIME, &now) != 0)
        say("the box's clock cannot be set: %s", strerror(errno));
}

__attribute__((noreturn)) static void become_program(int stdout_end, int stderr_end, int told)
{
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(stdout_end, 1);
    dup2(stderr_end, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    execve(program_argv[0], program_argv, program_env);
    const int error = errno;
    if (write(told, &error, sizeof error) < 0)
        _exit(127);
    _exit(127);
}

/* What the early stage brought into a builder's initramfs, gone before
 * the root's init sees it: a folder of files and folders of files. */
static void remove_own_files(const char *folder)
{
    DIR *d = opendir(folder);
    struct dirent *entry;
    while (d && (entry = readdir(d))) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        char path[512];
        snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        if (unlink(path) != 0 && errno == EISDIR)
            remove_own_files(path);
    }
    if (d)
        closedir(d);
    rmdir(folder);
}

/* Why the root on the disk could not be mounted, when it could not. */
static char disk_failure[1400];

/* The root on the box's disk, mounted on /root before the port is
 * opened: a kernel of the builder's may have the virtio console as a
 * module of the root's. */
static void mount_disk(void)
{
    struct stat st;
    for (int tries = 0; tries < 400 && stat(RELAY_ROOT_DISK_DEVICE, &st) != 0; tries++) {
        const struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    if (stat(RELAY_ROOT_DISK_DEVICE, &st) != 0) {
        snprintf(disk_failure, sizeof disk_failure, "the box's kernel has no disk %s: no virtio block device%s%s",
                 RELAY_ROOT_DISK_DEVICE, *module_failures ? "; its modules: " : "", module_failures);
        return;
    }
    const char *types[] = {"ext4", "ext3", "ext2"};
    const unsigned long flags = root_read_write() ? 0 : MS_RDONLY;
    int error = 0;
    mkdir("/root", 0755);
    for (size_t i = 0; i < sizeof types / sizeof types[0]; i++) {
        if (mount(RELAY_ROOT_DISK_DEVICE, "/root", types[i], flags, NULL) == 0) {
            error = 0;
            break;
        }
        error = errno;
    }
    if (error)
        snprintf(disk_failure, sizeof disk_failure,
                 "the box cannot mount its root %s as ext4, ext3 or ext2: %s%s%s", RELAY_ROOT_DISK_DEVICE,
                 strerror(error), *module_failures ? "; its modules: " : "", module_failures);
}

/* The root on the disk made the root, with /dev, /proc and /sys moved into
 * it. False, and why in `why`, when it cannot be. */
static int switch_to_disk(char *why, size_t size)
{
    if (*disk_failure) {
        snprintf(why, size, "%s", disk_failure);
        return 0;
    }
    const char *moved[] = {"/dev", "/proc", "/sys"};
    for (size_t i = 0; i < sizeof moved / sizeof moved[0]; i++) {
        char there[64];
        snprintf(there, sizeof there, "/root%s", moved[i]);
        if (mount(moved[i], there, NULL, MS_MOVE, NULL) != 0)
            umount2(moved[i], MNT_DETACH);
    }
    if (chdir("/root") != 0 || mount("/root", "/", NULL, MS_MOVE, NULL) != 0 || chroot(".") != 0 ||
        chdir("/") != 0) {
        snprintf(why, size, "the box cannot switch to its root %s: %s", RELAY_ROOT_DISK_DEVICE, strerror(errno));
        return 0;
    }
    return 1;
}

/* A builder's root: its init takes PID 1 over, and a child goes on
 * relaying. */
static void hand_over(void)
{
    char why[1400];
    remove_own_files(RELAY_OWN_FOLDER);
    if (setup_root == RELAY_ROOT_DISK && !switch_to_disk(why, sizeof why)) {
        send_text(RELAY_FAILED, 0, why);
        power_off();
    }
    if (access(program_argv[0], X_OK) != 0) {
        snprintf(why, sizeof why, "the root has no %s to hand the box over to: %s", program_argv[0],
                 strerror(errno));
        send_text(RELAY_FAILED, 0, why);
        power_off();
    }
    send_frame(RELAY_STARTED, 0, 0, NULL, 0);
    const pid_t relay = fork();
    if (relay < 0) {
        send_text(RELAY_FAILED, 0, "the box cannot start its relay");
        power_off();
    }
    if (relay == 0) {
        /* The relay keeps a /proc of its own, which the root's init never
         * sees, to tell a process's end from a close. */
        setsid();
        struct stat st;
        if (unshare(CLONE_NEWNS) == 0 && mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) == 0 &&
            stat("/proc/self", &st) != 0 && mount("proc", "/proc", "proc", 0, NULL) != 0)
            say("the relay's /proc: %s", strerror(errno));
        program = -1;
        return;
    }
    /* The root's init finds /dev with the panel in it, and mounts the
     * rest itself, as after the kernel's own start. */
    umount2("/proc", MNT_DETACH);
    umount2("/sys", MNT_DETACH);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    execve(program_argv[0], program_argv, program_env);
    snprintf(why, sizeof why, "%s: %s", program_argv[0], strerror(errno));
    send_text(RELAY_FAILED, 127, why);
    power_off();
}

static void start_program(void)
{
    wait_for_node("/dev/" RELAY_DEVICE_NAME_PANEL);
    if (setup_devices & (1u << RELAY_RANDOM)) {
        wait_for_node("/dev/" RELAY_DEVICE_NAME_RANDOM);
        if (mount("/dev/" RELAY_DEVICE_NAME_RANDOM, "/dev/urandom", NULL, MS_BIND, NULL) != 0)
            say("bind /dev/urandom: %s", strerror(errno));
    }
    if (setup_root != RELAY_ROOT_OWN) {
        hand_over();
        return;
    }
    int out[2], err[2], exec_told[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(exec_told, O_CLOEXEC) != 0) {
        send_text(RELAY_FAILED, 0, "the box cannot make a pipe");
        power_off();
    }
    program = fork();
    if (program == 0)
        become_program(out[1], err[1], exec_told[1]);
    close(out[1]);
    close(err[1]);
    close(exec_told[1]);
    output[1] = out[0];
    output[2] = err[0];
    int error = 0;
    ssize_t n;
    do
        n = read(exec_told[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    close(exec_told[0]);
    if (program < 0 || n == sizeof error) {
        char text[600];
        snprintf(text, sizeof text, "%s: %s", program_argv[0], strerror(program < 0 ? errno : error));
        send_text(RELAY_FAILED, 127, text);
        program = 0;
        return;
    }
    send_frame(RELAY_STARTED, 0, 0, NULL, 0);
}

/* A builder's root is stopped as its own poweroff stops it: its init
 * stops what its scripts started, ends the rest and powers the box off.
 * A root without poweroff is asked as BusyBox's init is (SIGUSR2). */
static void power_off_in_order(void)
{
    if (powering_off)
        return;
    powering_off = 1;
    if (fork() != 0)
        return;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    char *const argv[] = {"poweroff", NULL};
    execv("/sbin/poweroff", argv);
    execv("/bin/poweroff", argv);
    execv("/usr/sbin/poweroff", argv);
    kill(1, SIGUSR2);
    _exit(1);
}

static void stop_program(void)
{
    if (setup_root != RELAY_ROOT_OWN) {
        power_off_in_order();
        return;
    }
    if (program <= 0 || stopping)
        return;
    kill(-program, SIGTERM);
    clock_gettime(CLOCK_MONOTONIC, &kill_at);
    kill_at.tv_sec += 2;
    stopping = 1;
}

/* The frames in the inbox, taken; returns the devices replied to, a bit
 * for each. */
static unsigned take_frames(void)
{
    unsigned replied = 0;
    struct relay_frame header;
    while (next_frame(&header)) {
        const unsigned char *payload = inbox + sizeof header;
        if (header.kind == RELAY_REPLY && header.channel < RELAY_DEVICES && devices[header.channel] >= 0) {
            /* A reply to a request that was interrupted and is gone:
             * ENOENT, which is no fault. */
            if (write(devices[header.channel], payload, header.size) < 0 && errno != ENOENT)
                say("a reply refused by the kernel: %s", strerror(errno));
            replied |= 1u << header.channel;
        } else if (header.kind == RELAY_START && program == 0) {
            set_clock(&header);
            start_program();
        } else if (header.kind == RELAY_STOP) {
            stop_program();
        }
        drop_frame(&header);
    }
    return replied;
}

/* What the program wrote, on to panel-emu; false at the stream's end. */
static int carry_output(int stream)
{
    char bytes[16384];
    const ssize_t n = read(output[stream], bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return 1;
    if (n <= 0) {
        close(output[stream]);
        output[stream] = -1;
        return 0;
    }
    send_frame(RELAY_OUTPUT, (unsigned)stream, 0, bytes, (size_t)n);
    return 1;
}

/* The children that have ended; the program's end is told, after what it
 * wrote before it ended. */
static void reap(void)
{
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid != program)
            continue;
        for (int stream = 1; stream <= 2; stream++) {
            if (output[stream] < 0)
                continue;
            fcntl(output[stream], F_SETFL, O_NONBLOCK);
            while (output[stream] >= 0 && carry_output(stream)) {
                struct pollfd more = {output[stream], POLLIN, 0};
                if (poll(&more, 1, 0) != 1)
                    break;
            }
        }
        int32_t ended[2];
        ended[0] = (int32_t)htole32((uint32_t)(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        ended[1] = (int32_t)htole32((uint32_t)(WIFSIGNALED(status) ? WTERMSIG(status) : 0));
        send_frame(RELAY_EXIT, 0, 0, ended, sizeof ended);
        program = -1;
        stopping = 0;
    }
}

static int milliseconds_to_kill(void)
{
    if (!stopping)
        return -1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = (kill_at.tv_sec - now.tv_sec) * 1000LL + (kill_at.tv_nsec - now.tv_nsec) / 1000000;
    return left > 0 ? (int)left : 0;
}

static void relay(int children)
{
    for (;;) {
        struct pollfd fds[2 + RELAY_DEVICES + 2];
        int n = 0;
        fds[n++] = (struct pollfd){port, POLLIN, 0};
        fds[n++] = (struct pollfd){children, POLLIN, 0};
        for (int d = 0; d < RELAY_DEVICES; d++)
            fds[n++] = (struct pollfd){devices[d], POLLIN, 0};
        for (int stream = 1; stream <= 2; stream++)
            fds[n++] = (struct pollfd){output[stream], POLLIN, 0};
        const int ready = poll(fds, (nfds_t)n, milliseconds_to_kill());
        if (ready < 0 && errno != EINTR)
            power_off();
        if (stopping && milliseconds_to_kill() == 0) {
            kill(-program, SIGKILL);
            stopping = 0;
        }
        if (ready <= 0)
            continue;
        if (fds[0].revents) {
            fill_inbox();
            /* A reply wakes its caller, which the kernel runs at once:
             * its next request is often there when the write returns,
             * and is read without a poll (a device with none says
             * EAGAIN). */
            const unsigned replied = take_frames();
            for (int d = 0; d < RELAY_DEVICES; d++)
                if ((replied & (1u << d)) && devices[d] >= 0)
                    relay_device(d);
        }
        for (int d = 0; d < RELAY_DEVICES; d++)
            if (fds[2 + d].revents && devices[d] >= 0)
                relay_device(d);
        for (int stream = 1; stream <= 2; stream++)
            if (fds[1 + RELAY_DEVICES + stream].revents && output[stream] >= 0)
                carry_output(stream);
        if (fds[1].revents) {
            struct signalfd_siginfo info;
            while (read(children, &info, sizeof info) == sizeof info) {
            }
            reap();
        }
    }
}

int main(void)
{
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, NULL);
    const int children = signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
    mount_what_the_box_needs();
    load_modules();
    const unsigned root = root_of_command_line();
    if (root == RELAY_ROOT_DISK)
        mount_disk();
    if (root != RELAY_ROOT_OWN)
        load_root_modules(root == RELAY_ROOT_DISK ? "/root" : "");
    port = open_port();
    if (port < 0) {
        say("no virtio-serial port named %s: the kernel has no virtio console%s%s", RELAY_PORT_NAME,
            *module_failures ? "; its modules: " : "", module_failures);
        power_off();
    }
    hello();
    wait_for_setup();
    open_devices();
    relay(children);
    return 0;
}
