// Memory that a reader of thousands of records writes whole at once (the
// rows made of a copy of the request table): its pages are faulted in with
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

}  // namespace zel
