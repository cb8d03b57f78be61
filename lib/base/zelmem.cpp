// Memory faulted in at once (zelmem.h).
#include "zelmem.h"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace zel {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t page_size() {
    static const std::size_t size = [] {
        long n = ::sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
    }();
    return size;
}

}  // namespace

void prefault_for_write(void* p, std::size_t bytes) {
    const int saved = errno;
    const std::size_t page = page_size();
    auto from = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t first = (from + page - 1) & ~(page - 1), end = (from + bytes) & ~(page - 1);
    if (p != nullptr && first < end) {
        // Huge pages only where whole ones fit: asked for before the fault,
        // a huge page is one fault for 512 small ones.
        std::uintptr_t hfirst = (from + kHugePage - 1) & ~(kHugePage - 1), hend = (from + bytes) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
        if (hfirst < hend) (void)::madvise(reinterpret_cast<void*>(hfirst), hend - hfirst, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
        (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#endif
    }
    errno = saved;
}

}  // namespace zel
