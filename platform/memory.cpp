#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ where it is glibc
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace valtemo::platform {

void give_back_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void share_one_heap() noexcept {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

#if defined(__linux__)

namespace {
constexpr std::uintptr_t PAGE = 4096, LARGE_PAGE = std::uintptr_t{2} << 20;
std::uintptr_t round_up(std::uintptr_t n, std::uintptr_t to) { return (n + to - 1) / to * to; }
}  // namespace

void* allocate_large(std::size_t bytes, bool present_now) {
  const std::uintptr_t length = round_up(bytes ? bytes : 1, PAGE);
  const std::uintptr_t slack = length >= LARGE_PAGE ? LARGE_PAGE : 0;
  // Mapped with room to start on a large-page boundary; what lies outside is unmapped.
  void* mapped = mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = slack ? round_up(start, LARGE_PAGE) : start;
  if (aligned > start) munmap(mapped, aligned - start);
  const std::uintptr_t end = start + length + slack;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  void* block = reinterpret_cast<void*>(aligned);
  // Advice only: without large pages the pages are still made present in one call.
  if (slack) madvise(block, length, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  if (present_now) madvise(block, length, MADV_POPULATE_WRITE);
#endif
  return block;
}

void release_large(void* p, std::size_t bytes) noexcept {
  if (p) munmap(p, round_up(bytes ? bytes : 1, PAGE));
}

#else

void* allocate_large(std::size_t bytes, bool) { return ::operator new(bytes ? bytes : 1); }

void release_large(void* p, std::size_t) noexcept { ::operator delete(p); }

#endif

}  // namespace valtemo::platform
