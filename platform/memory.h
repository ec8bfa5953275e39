#pragma once
// The process's heap, for work that allocates far more than the program holds at rest.

#include <cstddef>

namespace valtemo::platform {

// Hands the heap's free pages back to the system where the allocator keeps them (glibc
// keeps freed memory of large work for the process otherwise); nothing elsewhere.
void give_back_free_memory() noexcept;

// Makes every thread allocate from the one heap where the allocator keeps a heap per thread
// (glibc): blocks a helper thread allocates and the interface thread frees then serve the
// next large work again, instead of staying free in a heap only that helper uses. Call it
// before starting such threads; nothing elsewhere.
void share_one_heap() noexcept;

// A block for tens of megabytes filled once from start to end, such as a file read whole:
// mapped on its own where the system offers it, backed by large pages (a few page faults
// instead of thousands) and given back to the system whole when released. Throws
// std::bad_alloc.
// present_now false leaves each page to be made present when first written.
void* allocate_large(std::size_t bytes, bool present_now = true);
// p and bytes as given to and returned by allocate_large.
void release_large(void* p, std::size_t bytes) noexcept;

}  // namespace valtemo::platform
