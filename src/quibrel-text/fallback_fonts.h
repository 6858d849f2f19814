// Fallback faces by script (part of the shaping module): which face draws each character of a
// shaped run, through a process-wide cache of faces keyed by path and by content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-text/font_files.h"

struct hb_font_t;

namespace quibrel::text {

enum class ScriptKind : std::uint8_t {
  Arabic = 0, Hebrew, Devanagari, Thai, Lao, Khmer, Myanmar, Bengali, Tamil, Telugu, Kannada,
  Malayalam, Gujarati, Gurmukhi, Oriya, Sinhala, Tibetan, Hangul, Cjk, Other,
};
inline constexpr int kScriptKindCount = 20;

struct FontCandidate {
  std::string file_name;
  std::uint32_t face_index = 0;
  bool operator==(const FontCandidate&) const = default;
};

// The font-source settings of a FontManager, handed unchanged to shaping.
struct FontSourceSettings {
  std::vector<std::string> translation_font_dirs;
  std::vector<std::string> system_fallback_fonts;
  std::optional<std::string> fallback_locale;
  std::optional<std::string> custom_font_path;
  std::uint32_t custom_font_face_index = 0;
  std::optional<std::string> translation_font_path;
  // Prefix of the device font folders ("" on a device; a temp tree in tests).
  std::string system_root;
};

// A loaded fallback face, shared by the cache and the face runs that use it. The bytes outlive
// the rasteriser face and every HarfBuzz blob made over them.
struct FallbackFace {
  std::unique_ptr<RasterFace> face;
  FontBytes bytes;
  std::uint32_t face_index = 0;
  bool large = false;  // CFF/CFF2 with more than 35,000 glyphs
  // The HarfBuzz font of the face, made once at load and immutable, so that each shaping call
  // does not parse the face's layout tables again; null when HarfBuzz refused the face.
  std::shared_ptr<hb_font_t> shaper;
};

// An immutable HarfBuzz font over `bytes` (kept alive by the font) at a scale of one unit per
// em unit, or null.
std::shared_ptr<hb_font_t> make_shaper_font(const FontBytes& bytes, std::uint32_t face_index);
using FallbackFacePtr = std::shared_ptr<const FallbackFace>;

struct FaceRun {
  FallbackFacePtr face;
  std::string text;  // logical order
};

ScriptKind classify_script(char32_t c) noexcept;
std::vector<FontCandidate> fallback_font_names(ScriptKind kind, const std::optional<std::string>& locale);
std::string_view script_keyword(ScriptKind kind) noexcept;
// "/system/fonts", "/product/fonts", "/system_ext/fonts", each behind `root`.
std::vector<std::string> system_font_folders(std::string_view root);
// Every font file of the device folders, built once per process and sorted.
const std::vector<std::string>& system_font_files();
FallbackFacePtr load_fallback_font(const std::string& path, std::uint32_t face_index);
bool font_covers(const FallbackFace& face, char32_t c);
std::vector<FaceRun> split_face_runs(std::string_view text, const FontSourceSettings& settings);

namespace test_hooks {
// Root prefix of the device folders used by system_font_files (set before its first use).
void set_system_font_root(std::string root);
std::string system_font_root();
// Empties the process-wide fallback cache and forgets the system font list.
void reset_fallback_state();
}  // namespace test_hooks

}  // namespace quibrel::text
