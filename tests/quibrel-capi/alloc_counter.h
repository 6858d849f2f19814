// Counts operator new calls on the calling thread while armed (this test binary replaces the
// global operator new).
#pragma once

#include <cstddef>

namespace quibrel::test {
void start_counting_allocations() noexcept;
void stop_counting_allocations() noexcept;
std::size_t counted_allocations() noexcept;
}  // namespace quibrel::test
