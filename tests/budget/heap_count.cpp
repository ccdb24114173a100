// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A preload that counts the calls into the heap allocator of the process it
// is loaded into. PANEL_HEAP_COUNT names a file of at least one page that
// the caller made; the count is kept in it, so that it can be read while
// the process runs, and after it has been killed.
//
// It is built like the box's code, without libstdc++, and makes its own
// system calls directly, which no other preload sees.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// The C library's own allocator, under the names it exports for a preload
// like this one.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);
void __libc_free(void *p);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

struct heap_counts {
    uint64_t allocations;  // malloc, calloc, realloc and the aligned forms
    uint64_t frees;
    uint64_t loaded;  // 1 once the preload has been loaded
};

heap_counts *counts;
bool mapping;

// Maps the count file on first use; until it can, nothing is counted (a
// program that runs without PANEL_HEAP_COUNT is not counted at all).
heap_counts *shared_counts()
{
    if (counts || mapping)
        return counts;
    mapping = true;
    const char *path = getenv("PANEL_HEAP_COUNT");
    if (path) {
        const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC));
        if (fd >= 0) {
            void *page = mmap(nullptr, sizeof(heap_counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            syscall(SYS_close, fd);
            if (page != MAP_FAILED)
                counts = static_cast<heap_counts *>(page);
        }
    }
    mapping = false;
    return counts;
}

void count_allocation()
{
    if (heap_counts *c = shared_counts())
        __atomic_fetch_add(&c->allocations, 1, __ATOMIC_RELAXED);
}

// Says that the count is under way, whether or not the process ever
// allocates.
__attribute__((constructor)) void start()
{
    if (heap_counts *c = shared_counts())
        __atomic_store_n(&c->loaded, 1, __ATOMIC_RELAXED);
}

}  // namespace

extern "C" {

void *malloc(size_t size)
{
    count_allocation();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    count_allocation();
    return __libc_calloc(count, size);
}

void *realloc(void *p, size_t size)
{
    count_allocation();
    return __libc_realloc(p, size);
}

void *reallocarray(void *p, size_t count, size_t size)
{
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, bytes);
}

void *memalign(size_t alignment, size_t size)
{
    count_allocation();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **p, size_t alignment, size_t size)
{
    void *block = memalign(alignment, size);
    if (!block && size)
        return ENOMEM;
    *p = block;
    return 0;
}

void *valloc(size_t size)
{
    count_allocation();
    return __libc_valloc(size);
}

void *pvalloc(size_t size)
{
    count_allocation();
    return __libc_pvalloc(size);
}

void free(void *p)
{
    if (p)
        if (heap_counts *c = shared_counts())
            __atomic_fetch_add(&c->frees, 1, __ATOMIC_RELAXED);
    __libc_free(p);
}

}  // extern "C"
