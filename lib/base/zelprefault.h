// Mapping a short-lived program's own pages in a few calls at its start.
#pragma once

namespace zel {

// Asks the kernel to map the program's code and constant data, its
// writable data, its first heap and the top of its stack now, one call for each range,
// instead of one page fault at each first touch. For the programs that run
// once or more for every job: on a virtual machine a fault costs tens of
// microseconds. Ranges the kernel cannot populate (an older kernel) are
// left to fault as before. It pays only where most of the pages mapped are
// touched: zelprint and zelfilter, which touch a small part of their code,
// heap and stack, ran slower with it than with the faults it saves.
void prefault_image();

// The same in a process just forked that does not exec: the kernel copies
// no page table entries of code and constants at a fork, so the child
// faults again on every page it runs; its writable pages, shared with the
// parent, fault once more to be copied. Every loaded object is populated,
// and the heap when it is small.
void prefault_after_fork();

}  // namespace zel
