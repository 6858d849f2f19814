// The report texts: any bytes (a file name, a log line, a fault text) pass the scrubbing in
// bounded time, and no home-folder prefix is left in what comes out. The first bytes, up to a
// NUL, serve as the game root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quibrel-engine/report/scrub.h"

namespace {

void expect_no_prefix(std::string_view s) {
  for (const std::string_view p : quibrel::kHomePrefixes) {
    if (s.find(p) != std::string_view::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = all.find('\0');
  const std::string_view root = nul == std::string_view::npos ? std::string_view() : all.substr(0, nul);
  const std::string_view text = nul == std::string_view::npos ? all : all.substr(nul + 1);

  expect_no_prefix(quibrel::redact_user_paths(text));
  expect_no_prefix(quibrel::scrub_roots(root, "/save", std::nullopt, text));
  expect_no_prefix(quibrel::normalize_report_path(text));
  const std::string capped = quibrel::cap_text(text, 512);
  if (capped.size() > 512 || text.substr(0, capped.size()) != capped) std::abort();
  return 0;
}
