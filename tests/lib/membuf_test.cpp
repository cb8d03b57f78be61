// Memory faulted in at once: the contents are never touched by the
// faulting.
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

    std::vector<char> rows((5 << 20) + 12);
    char* at = rows.data();
    for (std::size_t i = 0; i < rows.size(); i += 997) at[i] = static_cast<char>(i % 251);
    zel::prefault_for_write(at + 5, rows.size() - 10);
    for (std::size_t i = 0; i < rows.size(); i += 997) ASSERT_EQ(at[i], static_cast<char>(i % 251)) << i;

    // Nothing to fault: an empty range, a null pointer, a range inside one page.
    errno = EINTR;
    zel::prefault_for_write(nullptr, 0);
    zel::prefault_for_write(at + 10, 0);
    zel::prefault_for_write(at + 10, 100);
    EXPECT_EQ(errno, EINTR);
}

}  // namespace
