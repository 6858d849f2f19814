// Counts operator new calls on the calling thread while armed, and keeps the largest size asked
// for. A test binary that links alloc_counter.cpp replaces the global operator new; add the file
// to its sources (a static library would not be sure to bring it in).
#pragma once

#include <cstddef>

namespace quibrel::test {
// Arms the counter on this thread and resets the count and the largest size.
void start_counting_allocations() noexcept;
void stop_counting_allocations() noexcept;
std::size_t counted_allocations() noexcept;
// The largest single allocation counted since the start, in bytes.
std::size_t largest_counted_allocation() noexcept;
// Of the allocations counted since the start, those of at least `bytes` (picture-sized ones,
// say). The size is kept until changed; 0, the default, counts none.
void set_large_allocation_size(std::size_t bytes) noexcept;
std::size_t counted_large_allocations() noexcept;
}  // namespace quibrel::test
