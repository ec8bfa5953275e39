#pragma once
// The process's heap, for work that allocates far more than the program holds at rest.

namespace valtemo::platform {

// Hands the heap's free pages back to the system where the allocator keeps them (glibc
// keeps freed memory of large work for the process otherwise); nothing elsewhere.
void give_back_free_memory() noexcept;

// Makes every thread allocate from the one heap where the allocator keeps a heap per thread
// (glibc): blocks a helper thread allocates and the interface thread frees then serve the
// next large work again, instead of staying free in a heap only that helper uses. Call it
// before starting such threads; nothing elsewhere.
void share_one_heap() noexcept;

}  // namespace valtemo::platform
