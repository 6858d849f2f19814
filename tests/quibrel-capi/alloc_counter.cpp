/*
 * Replaces the global operator new and delete of the binary with versions on malloc and free, and
 * counts the calls to new made by a thread while it is armed. Starting resets the count, and
 * stopping leaves it readable.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
// Per thread, so allocations on other threads do not disturb a measurement.
thread_local bool g_armed = false;
thread_local std::size_t g_count = 0;
}  // namespace

namespace quibrel::test {
void start_counting_allocations() noexcept {
  g_count = 0;
  g_armed = true;
}
void stop_counting_allocations() noexcept { g_armed = false; }
std::size_t counted_allocations() noexcept { return g_count; }
}  // namespace quibrel::test

void* operator new(std::size_t n) {
  if (g_armed) ++g_count;
  // malloc(0) may return null, which would look like a failure, so a size of 0 asks for 1 byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (g_armed) ++g_count;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
