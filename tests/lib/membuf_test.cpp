// Memory faulted in at once and buffers that keep their room: the contents
// are never touched by the faulting, a buffer reuses its room for any size
// it has held, and the comparison of two copies sees every byte.
#include "zelmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

TEST(MemoryBuffers, FaultingInKeepsWhatTheMemoryHolds) {
    // A heap block of rows already written in part (as a list of rows whose
    // room grew) and a buffer of several huge pages, each faulted in over a
    // range that starts and ends inside a page.
    std::vector<unsigned char> heap(3 << 20);
    std::iota(heap.begin(), heap.begin() + 100000, static_cast<unsigned char>(7));
    zel::prefault_for_write(heap.data() + 1, heap.size() - 2);
    for (std::size_t i = 0; i < 100000; ++i) ASSERT_EQ(heap[i], static_cast<unsigned char>(7 + i)) << i;
    for (std::size_t i = 100000; i < heap.size(); i += 4096) ASSERT_EQ(heap[i], 0) << i;

    zel::ByteBuffer b;
    char* at = b.resize((5 << 20) + 12);
    ASSERT_NE(at, nullptr);
    for (std::size_t i = 0; i < b.size(); i += 997) at[i] = static_cast<char>(i % 251);
    zel::prefault_for_write(at + 5, b.size() - 10);
    for (std::size_t i = 0; i < b.size(); i += 997) ASSERT_EQ(at[i], static_cast<char>(i % 251)) << i;

    // Nothing to fault: an empty range, a null pointer, a range inside one page.
    errno = EINTR;
    zel::prefault_for_write(nullptr, 0);
    zel::prefault_for_write(at + 10, 0);
    zel::prefault_for_write(at + 10, 100);
    EXPECT_EQ(errno, EINTR);
}

TEST(MemoryBuffers, ABufferKeepsItsRoomAndComparesEveryByte) {
    zel::ByteBuffer a, c;
    const std::size_t table = 9999 * 400 + 12;
    char* first = a.resize(table);
    ASSERT_NE(first, nullptr);
    std::memset(first, 'x', table);
    // A smaller size and the same size again: the same room.
    EXPECT_EQ(a.resize(100), first);
    EXPECT_EQ(a.size(), 100u);
    EXPECT_EQ(a.resize(table), first);
    EXPECT_EQ(a.size(), table);

    ASSERT_NE(c.resize(table), nullptr);
    std::memset(c.data(), 'x', table);
    EXPECT_TRUE(a.same_bytes(c));
    for (std::size_t at : {std::size_t{0}, table / 2, table - 1}) {
        c.data()[at] = 'y';
        EXPECT_FALSE(a.same_bytes(c)) << at;
        c.data()[at] = 'x';
    }
    c.resize(table - 1);
    EXPECT_FALSE(a.same_bytes(c));  // the same bytes as far as they go, not the same size

    // Swapped and moved, each room goes with its bytes.
    a.swap(c);
    EXPECT_EQ(c.data(), first);
    EXPECT_EQ(a.size(), table - 1);
    zel::ByteBuffer moved(std::move(c));
    EXPECT_EQ(moved.data(), first);
    EXPECT_EQ(c.data(), nullptr);
    EXPECT_EQ(c.size(), 0u);
    c = std::move(moved);
    EXPECT_EQ(c.data(), first);
    EXPECT_EQ(c.data()[table - 1], 'x');
    // Grown past its room, a buffer gets a new one.
    ASSERT_NE(c.resize(table * 2), nullptr);
    EXPECT_EQ(c.size(), table * 2);
}

}  // namespace
