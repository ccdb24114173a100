// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "descriptor.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace emu {

namespace {

// Room for one descriptor of the message's control data.
union OneDescriptor {
    // Sharing storage with a cmsghdr gives the byte array the alignment that the CMSG macros need.
    cmsghdr header;
    char space[CMSG_SPACE(sizeof(int))];
};

}  // namespace

bool send_descriptor(int socket, int value, int fd) noexcept
{
    iovec part{&value, sizeof value};
    OneDescriptor control{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // With a negative fd the control fields stay null and zero, so the value travels alone and
    // receive_descriptor() returns -1 for it.
    if (fd >= 0) {
        message.msg_control = control.space;
        message.msg_controllen = sizeof control.space;
        cmsghdr *attached = CMSG_FIRSTHDR(&message);
        attached->cmsg_level = SOL_SOCKET;
        attached->cmsg_type = SCM_RIGHTS;
        attached->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(attached), &fd, sizeof fd);
    }
    ssize_t sent;
    do
        sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // sendmsg counts only the int's bytes, not the control data, so the expected result is the
    // same with or without a descriptor.
    return sent == static_cast<ssize_t>(sizeof value);
}

int receive_descriptor(int socket, int &value) noexcept
{
    // Set ahead of the call, so that a failed receive, an end of stream or a partial int all leave
    // -EPIPE behind.
    value = -EPIPE;
    int sent = 0;
    iovec part{&sent, sizeof sent};
    OneDescriptor control{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.space;
    message.msg_controllen = sizeof control.space;
    ssize_t got;
    do
        got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    int fd = -1;
    for (cmsghdr *c = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            // Should more than one descriptor arrive, the last is kept and the earlier ones are
            // closed, since nobody else would hold their numbers.
            if (fd >= 0)
                close(fd);
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        }
    if (got == static_cast<ssize_t>(sizeof sent))
        value = sent;
    return fd;
}

}  // namespace emu
