#pragma once
// The process's heap, for work that allocates far more than the program holds at rest.

namespace valtemo::platform {

// Hands the heap's free pages back to the system where the allocator keeps them (glibc
// keeps freed memory of large work for the process otherwise); nothing elsewhere.
void give_back_free_memory() noexcept;

}  // namespace valtemo::platform
