// The creation steps of an instance that hand work to the font, text and command parts. Each
// step is a hook here so that slot 2 calls every one of them in its place, and a test can record
// their order; the defaults call the runtime's own operations (the custom font and its policy,
// the UI scale and the message box's relayout, the font folders and font registration, the option
// commands) and the text library (the system fallback fonts).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quibrel::capi {

class EngineRuntime;

// The two working sets of font registration, shared by every registration of one creation.
struct FontRegistrationSets {
  std::set<std::string> seen_paths;                         // canonical paths
  std::set<std::pair<std::string, std::uint64_t>> seen_keys;  // (lower-cased file name, size)
};

// The number of fonts the system fallback folders may register together.
inline constexpr std::int32_t kFallbackFontBudget = 4;

class CreationSteps {
 public:
  virtual ~CreationSteps() = default;
  // EngineRuntime::set_translation_fonts_dir.
  virtual void set_translation_fonts_dir(EngineRuntime& rt, const std::string& dir);
  // EngineRuntime::set_custom_font_policy and set_custom_font; a refusal stays in the runtime's
  // last error.
  virtual void set_custom_font_policy(EngineRuntime& rt, const std::string& policy);
  virtual void set_custom_font(EngineRuntime& rt, const std::string& path);
  // The font manager's UI scale (not finite: 1.0; clamped to 0.5..2.0); true when it changed by
  // more than 1e-4, which also empties the glyph caches.
  virtual bool set_ui_scale(EngineRuntime& rt, float scale);
  // Lays the message box's texts out again with the fonts' current settings.
  virtual void relayout_message_box(EngineRuntime& rt);
  // EngineRuntime::register_fonts_dir; `budget` is NULL for no budget.
  virtual void register_fonts_dir(EngineRuntime& rt, const std::string& dir, FontRegistrationSets& sets,
                                  std::int32_t* budget);
  virtual void set_system_fallback_fonts(EngineRuntime& rt, const std::vector<std::string>& fonts);
  // A host command by its code; the result is not used at creation.
  virtual void command(EngineRuntime& rt, std::int32_t code, std::int32_t value);
};

// The steps slot 2 uses.
CreationSteps& default_creation_steps() noexcept;

}  // namespace quibrel::capi
