// The text-layout export's record of what is on screen: blocks of UTF-8 text with one box per
// character cluster, which the host uses for selection, read-aloud, accessibility and overlay
// translation. The recorder only collects; writing the export belongs to the host interface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quibrel::text {

enum class LayoutRole : std::uint8_t { Dialogue = 0, Speaker = 1, Choice = 2, Ui = 3 };
enum class WritingMode : std::uint8_t { Ltr = 0, Rtl = 1, VerticalRl = 2 };

// "dialogue", "speaker", "choice", "ui"; "" for a value outside the enumeration.
std::string_view layout_role_name(LayoutRole role) noexcept;
// "ltr", "rtl", "vertical_rl"; "" for a value outside the enumeration.
std::string_view writing_mode_name(WritingMode mode) noexcept;

// One box: the byte range [start, end) of the block's text and its rectangle in frame pixels.
struct LayoutCluster {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const LayoutCluster&) const = default;
};

struct LayoutBlock {
  std::string block_id;  // at most 64 bytes
  LayoutRole role = LayoutRole::Dialogue;
  WritingMode writing_mode = WritingMode::Ltr;
  std::string text;  // at most 8192 bytes
  std::vector<LayoutCluster> clusters;  // at most 2048
  bool operator==(const LayoutBlock&) const = default;
};

inline constexpr std::size_t kMaxLayoutBlocks = 64;
inline constexpr std::size_t kMaxLayoutBlockIdBytes = 64;
inline constexpr std::size_t kMaxLayoutTextBytes = 8192;
inline constexpr std::size_t kMaxLayoutClusters = 2048;

// The blocks collected for one export, with the canvas they were drawn on (0 in either side: no
// canvas test).
struct TextLayoutRecorder {
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  std::vector<LayoutBlock> blocks;  // in the order their ids were first recorded
};

// What the host's text-layout export last described, with the generation that tells the host
// whether anything changed. Held by the engine behind its own lock.
struct TextLayoutSnapshot {
  std::vector<LayoutBlock> blocks;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  std::uint64_t generation = 0;  // 0 until the first description with text, never 0 after it
  std::uint64_t last_hash = 0;   // 0: the last description held no text
  bool had_content = false;
  // The description hash of the blocks as the last store left them (none: not known), so that
  // the export does not hash them again; whoever changes the blocks otherwise resets it.
  std::optional<std::uint64_t> stored_hash;
  // The last document written and the generation it was written for.
  std::string document;
  std::uint64_t document_generation = 0;

  struct Update {
    std::uint64_t generation = 0;
    bool has_content = false;
  };
  // Hashes the description and moves the generation when it changed, or when text went away.
  Update update_generation();
  // The same step for a given description hash (0 is taken as 1); for tests of the generation.
  Update apply_description_hash(std::uint64_t hash);
  // FNV-1a over the canvas, the blocks and their boxes in tenths.
  std::uint64_t description_hash() const;
  bool has_content() const noexcept { return canvas_width != 0 && canvas_height != 0 && !blocks.empty(); }
};

// Records or replaces the block `id`. Never fails: texts and ids are cut at character
// boundaries, invalid clusters are dropped, and a block without a valid cluster, or a new block
// beyond the 64th, is not recorded.
void track_text_layout(TextLayoutRecorder& recorder, std::string_view id, LayoutRole role, WritingMode writing_mode,
                       std::string_view text, std::span<const LayoutCluster> clusters);

}  // namespace quibrel::text
