// SPDX-License-Identifier: MIT
// The replaced allocator: glibc's own functions underneath, a count on top.
#include "counting_allocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// glibc's allocator under its internal names, for the replacements to call:
// the names are glibc's, reserved as they are.
extern "C" {
// Puts a count in front of glibc's heap: the C functions and operators defined here pass requests
// on to these __libc_ functions and, while counting is on, add to two process-wide atomic
// counters. Plain operator new goes through malloc and the aligned form through aligned(), so each
// request is counted once. The flag and counters are shared by all threads, so start and stop
// pairs must not nest or overlap.
void *__libc_malloc(size_t size) noexcept;                      // NOLINT(bugprone-reserved-identifier)
void *__libc_calloc(size_t nmemb, size_t size) noexcept;        // NOLINT(bugprone-reserved-identifier)
void *__libc_realloc(void *ptr, size_t size) noexcept;          // NOLINT(bugprone-reserved-identifier)
void *__libc_memalign(size_t alignment, size_t size) noexcept;  // NOLINT(bugprone-reserved-identifier)
void __libc_free(void *ptr) noexcept;                           // NOLINT(bugprone-reserved-identifier)
}

namespace {

// Constant-initialized, so a malloc made before dynamic initialization already finds counting off.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> frees{0};

void count_allocation()
{
	// Relaxed order loses no increments, but a call on another thread near a start or stop may
	// fall on either side.
	if (counting.load(std::memory_order_relaxed))
		allocations.fetch_add(1, std::memory_order_relaxed);
}

void count_free(const void *ptr)
{
	if (ptr != nullptr && counting.load(std::memory_order_relaxed))
		frees.fetch_add(1, std::memory_order_relaxed);
}

void *aligned(size_t alignment, size_t size)
{
	count_allocation();
	return __libc_memalign(alignment, size);
}

}  // namespace

namespace corvane_alloc {

void start_counting()
{
	allocations = 0;
	frees = 0;
	// Set last, so that the resets above wipe nothing already counted.
	counting = true;
}

Tally stop_counting()
{
	counting = false;
	Tally t;
	t.allocations = allocations;
	t.frees = frees;
	return t;
}

}  // namespace corvane_alloc

extern "C" {

void *malloc(size_t size) noexcept
{
	count_allocation();
	return __libc_malloc(size);
}

void *calloc(size_t nmemb, size_t size) noexcept
{
	count_allocation();
	return __libc_calloc(nmemb, size);
}

void *realloc(void *ptr, size_t size) noexcept
{
	// Counts one allocation whatever ptr and size are, even for a resize in place, and no free for
	// the old block.
	count_allocation();
	return __libc_realloc(ptr, size);
}

void free(void *ptr) noexcept
{
	count_free(ptr);
	__libc_free(ptr);
}

void *aligned_alloc(size_t alignment, size_t size) noexcept
{
	return aligned(alignment, size);
}

void *memalign(size_t alignment, size_t size) noexcept
{
	return aligned(alignment, size);
}

int posix_memalign(void **memptr, size_t alignment, size_t size) noexcept
{
	// *memptr is written only on success; failure shows in the return value.
	void *p = aligned(alignment, size);
	if (p == nullptr)
		return ENOMEM;
	*memptr = p;
	return 0;
}

}  // extern "C"

void *operator new(std::size_t size)
{
	// Zero bytes become one, because malloc(0) may return null while operator new must give a
	// non-null pointer or throw.
	if (void *p = std::malloc(size != 0 ? size : 1))
		return p;
	throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
	return operator new(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
	return std::malloc(size != 0 ? size : 1);
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
	return std::malloc(size != 0 ? size : 1);
}

void *operator new(std::size_t size, std::align_val_t alignment)
{
	if (void *p = aligned(static_cast<size_t>(alignment), size != 0 ? size : 1))
		return p;
	throw std::bad_alloc();
}

void *operator new[](std::size_t size, std::align_val_t alignment)
{
	return operator new(size, alignment);
}

void operator delete(void *ptr) noexcept
{
	std::free(ptr);
}
void operator delete[](void *ptr) noexcept
{
	std::free(ptr);
}
void operator delete(void *ptr, std::size_t) noexcept
{
	std::free(ptr);
}
void operator delete[](void *ptr, std::size_t) noexcept
{
	std::free(ptr);
}
void operator delete(void *ptr, const std::nothrow_t &) noexcept
{
	std::free(ptr);
}
void operator delete[](void *ptr, const std::nothrow_t &) noexcept
{
	std::free(ptr);
}
void operator delete(void *ptr, std::align_val_t) noexcept
{
	// glibc's free also takes memalign blocks, so the aligned deletes can ignore the alignment.
	std::free(ptr);
}
void operator delete[](void *ptr, std::align_val_t) noexcept
{
	std::free(ptr);
}
void operator delete(void *ptr, std::size_t, std::align_val_t) noexcept
{
	std::free(ptr);
}
void operator delete[](void *ptr, std::size_t, std::align_val_t) noexcept
{
	std::free(ptr);
}
