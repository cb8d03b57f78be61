#include "zelprefault.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace zel {

namespace {

constexpr std::uintptr_t kPage = 4096;
// The part of the stack below the caller's frame that is mapped with it:
// within what the kernel gives a new process at once.
constexpr std::uintptr_t kStackAhead = 64 * 1024;
constexpr std::size_t kHeapAtMost = 1024 * 1024;

std::uintptr_t page_down(std::uintptr_t a) { return a & ~(kPage - 1); }
std::uintptr_t page_up(std::uintptr_t a) { return (a + kPage - 1) & ~(kPage - 1); }

void populate(std::uintptr_t from, std::uintptr_t to, int advice) {
    from = page_down(from);
    to = page_up(to);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, advice);
}

// One loaded object. Its read-only pages (code, constants, and the part of
// the writable segment made read-only after relocation) are populated for
// reading, the rest of the writable segment for writing; segments that lie
// one after another are one call. The program itself comes first; a
// non-null `all` goes on to the shared objects (not the kernel's own).
int each_object(dl_phdr_info* info, size_t, void* all) {
    const int next = all != nullptr ? 0 : 1;
    if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "linux-vdso") != nullptr) return next;
    struct Range {
        std::uintptr_t from, to;
        int advice;
    };
    Range ranges[16];
    int count = 0;
    std::uintptr_t relro_end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_GNU_RELRO) relro_end = page_down(info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    auto add = [&](std::uintptr_t from, std::uintptr_t to, int advice) {
        from = page_down(from);
        to = page_up(to);
        if (to <= from || count == 16) return;
        ranges[count++] = {from, to, advice};
    };
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        std::uintptr_t from = info->dlpi_addr + ph.p_vaddr, to = from + ph.p_memsz;
        if ((ph.p_flags & PF_W) == 0) {
            add(from, to, MADV_POPULATE_READ);
        } else if (relro_end > from) {
            add(from, std::min(relro_end, to), MADV_POPULATE_READ);
            add(relro_end, to, MADV_POPULATE_WRITE);
        } else {
            add(from, to, MADV_POPULATE_WRITE);
        }
    }
    std::sort(ranges, ranges + count, [](const Range& a, const Range& b) { return a.from < b.from; });
    for (int i = 0; i < count;) {
        Range r = ranges[i++];
        while (i < count && ranges[i].advice == r.advice && ranges[i].from <= r.to) r.to = std::max(r.to, ranges[i++].to);
        populate(r.from, r.to, r.advice);
    }
    return next;
}

void populate_stack_top() {
    auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    populate(sp - kStackAhead, sp - kPage, MADV_POPULATE_WRITE);
}

}  // namespace

void prefault_image() {
    ::dl_iterate_phdr(each_object, nullptr);
    // The heap as the first allocation sets it up (the C library takes some
    // hundred kilobytes from the break at once).
    if (void* first = std::malloc(1)) {
        void* brk_now = ::sbrk(0);
        if (brk_now != reinterpret_cast<void*>(-1) && brk_now > first)
            populate(reinterpret_cast<std::uintptr_t>(first), reinterpret_cast<std::uintptr_t>(brk_now),
                     MADV_POPULATE_WRITE);
        std::free(first);
    }
    populate_stack_top();
}

void prefault_after_fork() {
    static int all = 1;
    ::dl_iterate_phdr(each_object, &all);
    // The heap of the main arena, when it is small enough that copying it
    // whole costs less than the faults of the pages the child writes.
    const std::size_t arena = ::mallinfo2().arena;
    void* brk_now = ::sbrk(0);
    if (arena > 0 && arena <= kHeapAtMost && brk_now != reinterpret_cast<void*>(-1)) {
        auto top = reinterpret_cast<std::uintptr_t>(brk_now);
        populate(top - arena, top, MADV_POPULATE_WRITE);
    }
    populate_stack_top();
}

}  // namespace zel
