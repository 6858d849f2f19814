// The text window's part of a snapshot, as a save file brings it: any bytes read to a whole
// snapshot or fail, and a snapshot that reads restores into a text window without harm; the
// restored window captures a snapshot that reads back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quibrel-core/record_json.h"
#include "quibrel-engine/text_ui_sys/text_ui_state.h"

namespace {

// A game folder of one damaged picture, so that a base frame named "frame" is read and refused.
class OneFile final : public quibrel::FileSource {
 public:
  quibrel::Result<std::vector<std::uint8_t>> read(std::string_view name) const override {
    if (name == "frame") return std::vector<std::uint8_t>{'B', 'M', 0, 0};
    return quibrel::CoreError::asset_not_found(std::string(name));
  }
  bool exists(std::string_view name) const override { return name == "frame"; }
  std::vector<std::string> list() const override { return {"frame"}; }
  std::vector<std::string> list_with_extension(std::string_view) const override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = record_json::read_document(text, [](record_json::Value v) { return TextUiSnapshot::from_json(v); });
  if (!read || !*read) return 0;
  const OneFile files;
  TextUiState ui(640, 480, TextEncoding::Utf8);
  ui.restore_snapshot(**read, &files);
  record_json::Writer w;
  ui.capture_snapshot().to_json(w);
  const std::string again = w.take();
  auto back = record_json::read_document(again, [](record_json::Value v) { return TextUiSnapshot::from_json(v); });
  if (!back || !*back || **back != ui.capture_snapshot()) std::abort();
  return 0;
}
