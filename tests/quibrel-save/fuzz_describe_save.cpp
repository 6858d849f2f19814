// The host hands over any file of a save folder: any bytes give a summary or none, never a crash,
// and never an allocation from a size the bytes cannot fill. The replay build counts allocations:
// none may be larger than the input plus the thumbnail it recognised plus a fixed budget (the
// 1024 script values of a slot, the reader's messages and the small trees of a trailer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "quibrel-save/save_summary.h"

#ifdef QUIBREL_COUNT_ALLOCATIONS
#include "quibrel-test/alloc_counter.h"
#endif

namespace {
#ifdef QUIBREL_COUNT_ALLOCATIONS
constexpr std::size_t kFixedBudget = std::size_t{8} << 10;
#endif

void check(const quibrel::SaveSummary& s) {
  using quibrel::SaveFileKind;
  if (s.slot_index != -1 || s.label.empty()) std::abort();
  if (s.thumbnail && s.thumbnail->size() != std::uint64_t{s.thumb_width} * s.thumb_height * 4) std::abort();
  if (s.thumbnail && s.thumbnail->empty()) std::abort();
  if (s.year != 0 && (s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31)) std::abort();
  if (s.hour > 23 || s.minute > 59 || s.second > 59) std::abort();
  switch (s.kind) {
    case SaveFileKind::Slot:
      if (s.version != 1) std::abort();
      break;
    case SaveFileKind::System:
    case SaveFileKind::Config:
      if (s.thumbnail || s.thumb_width != 0 || s.thumb_height != 0 || s.year != 0 || s.month != 0) std::abort();
      if (s.kind == SaveFileKind::Config && (s.version != 1 || !s.message.empty())) std::abort();
      break;
    default:
      std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
#ifdef QUIBREL_COUNT_ALLOCATIONS
  quibrel::test::start_counting_allocations();
#endif
  const auto summary = quibrel::describe_save_bytes(bytes);
#ifdef QUIBREL_COUNT_ALLOCATIONS
  quibrel::test::stop_counting_allocations();
  const std::size_t thumb = summary && summary->thumbnail ? summary->thumbnail->size() : 0;
  if (quibrel::test::largest_counted_allocation() > size + thumb + kFixedBudget) std::abort();
#endif
  if (summary) check(*summary);
  return 0;
}
