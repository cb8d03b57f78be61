// Memory faulted in at once and buffers that keep their room (zelmem.h).
#include "zelmem.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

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

ByteBuffer::~ByteBuffer() {
    if (base_ != nullptr) ::munmap(base_, room_);
}

ByteBuffer::ByteBuffer(ByteBuffer&& o) noexcept
    : base_(std::exchange(o.base_, nullptr)), room_(std::exchange(o.room_, 0)), size_(std::exchange(o.size_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
        ByteBuffer gone(std::move(*this));
        swap(o);
    }
    return *this;
}

void ByteBuffer::swap(ByteBuffer& o) noexcept {
    std::swap(base_, o.base_);
    std::swap(room_, o.room_);
    std::swap(size_, o.size_);
}

char* ByteBuffer::resize(std::size_t size) {
    if (size <= room_) {
        size_ = size;
        return base_;
    }
    if (base_ != nullptr) ::munmap(base_, room_);
    base_ = nullptr;
    room_ = size_ = 0;
    // Whole huge pages, so that all of the room may be given them; a room
    // smaller than one huge page is kept to whole small pages.
    const std::size_t unit = size >= kHugePage ? kHugePage : page_size();
    std::size_t room = (size + unit - 1) & ~(unit - 1);
    void* at = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    base_ = static_cast<char*>(at);
    room_ = room;
    size_ = size;
    prefault_for_write(base_, room_);
    return base_;
}

bool ByteBuffer::same_bytes(const ByteBuffer& o) const {
    return size_ == o.size_ && (size_ == 0 || std::memcmp(base_, o.base_, size_) == 0);
}

}  // namespace zel
