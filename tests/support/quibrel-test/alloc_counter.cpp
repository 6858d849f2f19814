/*
 * Routes the global new operators through one function over malloc, which tallies requests in
 * thread-local counters while the calling thread is armed. Each delete form goes straight to free,
 * so it matches whichever of these new forms produced the block. A test arms the counter, runs the
 * code under test, stops, then reads the tallies.
 */
#include "quibrel-test/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool g_armed = false;
thread_local std::size_t g_count = 0;
thread_local std::size_t g_largest = 0;
thread_local std::size_t g_large_size = 0;
thread_local std::size_t g_large_count = 0;

// The tally is taken before malloc runs, so a request that then fails is still included.
void* counted(std::size_t n) {
  if (g_armed) {
    ++g_count;
    if (n > g_largest) g_largest = n;
    // With a threshold of 1000, requests for 1000 and 1001 bytes count and 999 does not. Without
    // the zero check, the default threshold would match every request.
    if (g_large_size != 0 && n >= g_large_size) ++g_large_count;
  }
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace quibrel::test {
void start_counting_allocations() noexcept {
  g_count = 0;
  g_largest = 0;
  g_large_count = 0;
  g_armed = true;
}
// The tallies stay as they are, so they can be read after stopping without the reader's own
// allocations joining them.
void stop_counting_allocations() noexcept { g_armed = false; }
std::size_t counted_allocations() noexcept { return g_count; }
std::size_t largest_counted_allocation() noexcept { return g_largest; }
void set_large_allocation_size(std::size_t bytes) noexcept { g_large_size = bytes; }
std::size_t counted_large_allocations() noexcept { return g_large_count; }
}  // namespace quibrel::test

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The library's own nothrow allocations (std::stable_sort's buffer) must pair with the same free.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // counted() reports failure by throwing, but this form must return null, and an exception
  // leaving a noexcept function would end the program.
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
