/*
 * SPDX-FileCopyrightText: 2026 The vesk-panel authors
 * SPDX-License-Identifier: MIT
 *
 * Preloaded into the program that panel-emu runs, ahead of umockdev's own
 * preload: when the program closes a descriptor of an emulated node, the
 * emulator is told first, through that very descriptor, with a request
 * whose number it chose for this run. The close is then recorded in its
 * place among the program's requests, and a close that the program made
 * can be told from the end of the process, which closes what is left
 * without a word.
 *
 * PANEL_EMU_CLOSE_NOTE is the request's number; PANEL_EMU_PANEL_NODE and
 * PANEL_EMU_RANDOM_NODE name the files behind the nodes. A descriptor is
 * known by the file it is open on, asked of the kernel directly (statx),
 * past any other preload's wrappers.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

struct identity {
    unsigned long long device, inode;
    int known;
};

static int (*next_close)(int);
static unsigned long note;
static struct identity nodes[2];

static struct identity identity_of(int dirfd, const char *path, int flags)
{
    struct identity id = {0, 0, 0};
    struct statx st;
    if (syscall(SYS_statx, dirfd, path, flags, STATX_INO, &st) == 0) {
        id.device = ((unsigned long long)st.stx_dev_major << 32) | st.stx_dev_minor;
        id.inode = st.stx_ino;
        id.known = 1;
    }
    return id;
}

static void find_next_close(void)
{
    if (!next_close) {
        /* dlsym gives an object pointer; C has no cast from it to a function's. */
        void *symbol = dlsym(RTLD_NEXT, "close");
        memcpy(&next_close, &symbol, sizeof symbol);
    }
}

__attribute__((constructor)) static void start(void)
{
    const char *number = getenv("PANEL_EMU_CLOSE_NOTE");
    const char *paths[2] = {getenv("PANEL_EMU_PANEL_NODE"), getenv("PANEL_EMU_RANDOM_NODE")};
    find_next_close();
    if (number)
        note = strtoul(number, NULL, 10);
    for (int i = 0; i < 2; i++)
        if (paths[i] && *paths[i])
            nodes[i] = identity_of(AT_FDCWD, paths[i], 0);
}

static int is_node(int fd)
{
    const struct identity id = identity_of(fd, "", AT_EMPTY_PATH);
    for (int i = 0; i < 2; i++)
        if (id.known && nodes[i].known && id.device == nodes[i].device && id.inode == nodes[i].inode)
            return 1;
    return 0;
}

int close(int fd)
{
    find_next_close();
    if (note && fd >= 0 && is_node(fd)) {
        const int saved = errno;
        ioctl(fd, note, 0);
        errno = saved;
    }
    if (!next_close) {
        errno = ENOSYS;
        return -1;
    }
    return next_close(fd);
}
