// Memory that a reader of thousands of records writes whole at once (a copy
// of the request table, the rows made of it): its pages are faulted in with
// one call instead of one fault per 4 KiB page as the writes reach them,
// which on a loaded or virtual machine costs far more than the writes. What
// is put in the memory is the caller's.
#pragma once

#include <cstddef>

namespace zel {

// Faults in, for writing, the whole pages inside [p, p + bytes), offering a
// range of several megabytes huge pages first. Nothing is written and the
// contents stay as they are; a kernel without these calls leaves the pages
// to be faulted as the writes reach them. errno is kept.
void prefault_for_write(void* p, std::size_t bytes);

// Bytes kept from one use to the next: the room only grows (mapped in whole
// huge pages and faulted in at once), so a buffer filled again and again
// faults its pages once. Move-only.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& o) noexcept;
    ByteBuffer& operator=(ByteBuffer&& o) noexcept;

    // Room for `size` bytes (whole huge pages from 2 MiB on), which become
    // the buffer's size; what the room held before is not kept. nullptr with errno when no room can be mapped
    // (the size is then 0).
    char* resize(std::size_t size);
    const char* data() const { return base_; }
    char* data() { return base_; }
    std::size_t size() const { return size_; }
    void swap(ByteBuffer& o) noexcept;
    // The same size and the same bytes.
    bool same_bytes(const ByteBuffer& o) const;

private:
    char* base_ = nullptr;
    std::size_t room_ = 0, size_ = 0;
};

}  // namespace zel
