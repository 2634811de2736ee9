// SPDX-License-Identifier: MIT
// A count of the heap allocations and frees the whole process makes while
// counting is on: malloc and its kin and operator new and delete are
// replaced in the test executable, so the shared libraries it loads (the
// simulated stick among them) are counted too.
#ifndef CORVANE_COUNTING_ALLOCATOR_H
#define CORVANE_COUNTING_ALLOCATOR_H

namespace corvane_alloc {

struct Tally {
	long allocations = 0;  // malloc, calloc, realloc, the aligned ones, operator new
	long frees = 0;        // free of a non-null pointer, operator delete
};

// Starts counting from zero.
void start_counting();
// Stops and gives what was counted since start_counting.
Tally stop_counting();

}  // namespace corvane_alloc

#endif
