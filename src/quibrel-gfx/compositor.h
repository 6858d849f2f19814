// The scene: frame buffer, sprite table, overlays, frame effects, cross-fades, transition, shake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quibrel-core/framebuffer.h"
#include "quibrel-gfx/colour.h"
#include "quibrel-gfx/filters.h"
#include "quibrel-gfx/fx.h"
#include "quibrel-gfx/image.h"
#include "quibrel-gfx/transition.h"

namespace quibrel::gfx {

class AniInstance;
class AniProgram;

enum class RenderMode : std::uint8_t { Modern3D = 0, Legacy2D = 1 };
std::string_view render_mode_name(RenderMode m) noexcept;

enum class BlendMode : std::uint8_t { Replace = 0, Alpha = 1, Add = 2, Multiply = 3, SelfMultiply = 4 };

struct CameraShake {
  std::int32_t base_x = 0;
  std::int32_t base_y = 0;
  float amplitude_x = 0;
  float amplitude_y = 0;
  float frequency_x = 0;
  float frequency_y = 0;
  std::uint32_t duration_ms = 0;
  std::uint32_t elapsed_ms = 0;
  bool active = false;
  bool decay = false;
};

struct ClipRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ClipRect&) const = default;
};

struct OverlayRect {
  struct Rect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Rect> rect;  // none: the whole frame
  std::int32_t priority = 0;
  Rgba8 color{};
  bool visible = true;
  BlendMode mode = BlendMode::Alpha;
};

struct Crossfade {
  std::optional<std::uint32_t> outgoing;
  std::optional<std::uint32_t> incoming;
  std::uint32_t duration_ms = 0;
  std::uint32_t elapsed_ms = 0;
  std::uint8_t target_alpha = 0;
};

struct CellFrame {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t duration_ms = 0;
  std::int32_t next = -1;
};

struct CellStrip {
  std::uint32_t cell_width = 0;
  std::uint32_t cell_height = 0;
  std::uint32_t frame_ms = 0;
  std::uint32_t elapsed_ms = 0;
  std::uint16_t frame_count = 0;
  std::uint16_t frame = 0;
  bool horizontal = true;
  bool looped = false;
  bool running = true;
};

struct CellSequence {
  std::vector<CellFrame> frames;
  std::int32_t index = 0;
  std::uint32_t elapsed_ms = 0;
  bool running = true;
};

struct CellAnimation {
  std::variant<CellStrip, CellSequence> form;

  // Advances by dt_ms; the source rectangle to show, if any. A strip with frame_ms 0 holds still.
  std::optional<ClipRect> tick(std::uint32_t dt_ms);
};

struct Sprite {
  std::unique_ptr<AniInstance> animation;
  std::optional<CellAnimation> cells;
  SharedSurface source;
  std::uint64_t seq = 0;
  SharedSurface filtered;  // null when absent
  std::optional<ClipRect> src_clip;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> cell_size;
  std::optional<ClipRect> dst_clip;
  FxItem fx{};  // priority unused
  std::uint32_t id = 0;
  std::int32_t priority = 0;
  float x = 0, y = 0, z = 0;
  float origin_x = 0, origin_y = 0;
  float pivot_x = 0, pivot_y = 0;
  float scale_x = 1, scale_y = 1;
  std::int32_t rotation_steps = 0;
  float rotation_deg = 0;
  Rgba8 color{255, 255, 255, 255};
  SpriteTone tone{};
  std::uint8_t filter_mode = 0;
  std::uint8_t filter_param = 0;
  bool flip_x = false;
  bool flip_y = false;
  bool visible = true;
  bool shakes = true;
  BlendMode blend = BlendMode::Alpha;

  Sprite();
  Sprite(std::uint32_t id, SharedSurface image, std::int32_t priority, std::uint64_t seq);
  ~Sprite();
  Sprite(Sprite&&) noexcept;
  Sprite& operator=(Sprite&&) noexcept;

  // The image drawn: `filtered` when present, else `source`.
  const SharedSurface& image() const noexcept { return filtered ? filtered : source; }

  void set_filter(std::uint8_t mode, std::uint8_t param);
  void copy_channel_from(std::int32_t dst_x, std::int32_t dst_y, std::int32_t width, std::int32_t height,
                         const ImageSurface& mask, std::int32_t src_x, std::int32_t src_y);
  void set_animation(std::shared_ptr<const AniProgram> program, std::uint64_t seed);
};

class Compositor;

// A caller's draw callback placed in the draw order by its priority.
struct ExtraDraw {
  std::function<void(Compositor&)> draw;
  std::int32_t priority = 0;
};

// One entry of the draw list, sorted by (priority, kind, seq).
struct DrawItem {
  enum Kind : std::uint8_t { SpriteItem = 0, OverlayItem = 1, FrameFxItem = 2, ExtraItem = 3 };
  std::uint64_t seq = 0;
  std::int32_t priority = 0;
  Kind kind = SpriteItem;
  std::uint64_t ref = 0;  // sprite id, or the index in overlays / frame_fx / extras
};

// Combines `colour` (pixel order: r | g << 8 | b << 16 | a << 24) into one RGBA pixel.
void blend_pixel(std::uint8_t* dst, std::uint32_t colour, BlendMode mode) noexcept;

class Compositor {
 public:
  Framebuffer frame;
  std::vector<OverlayRect> overlays;
  std::vector<FxItem> frame_fx;
  std::vector<Crossfade> crossfades;
  std::optional<Transition> transition;
  // The buffer of the last finished transition's old frame, kept for the next one to capture
  // into (a frame-sized allocation less at each transition's start).
  std::vector<std::uint8_t> spare_frame_pixels;
  std::unordered_map<std::uint32_t, Sprite> sprites;
  std::uint64_t generation = 1;
  std::uint64_t next_seq = 1;
  CameraShake shake{};
  std::uint32_t next_id = 1;
  std::uint32_t background = 0xFF000000u;  // pixel order
  std::optional<Rgba8> fade;
  bool has_content = true;
  // Warnings of the animation programs (AniInstance::take_warning) for the owner to log and
  // clear; at most kMaxAnimationWarnings are kept.
  static constexpr std::size_t kMaxAnimationWarnings = 16;
  std::vector<std::string> animation_warnings;

  Compositor(std::uint32_t width, std::uint32_t height);

  std::uint32_t add_sprite(SharedSurface image, std::int32_t priority);
  Sprite& insert_sprite(std::uint32_t id, SharedSurface image, std::int32_t priority);
  const Sprite* sprite(std::uint32_t id) const;
  Sprite* sprite_mut(std::uint32_t id);
  std::optional<Sprite> remove_sprite(std::uint32_t id);
  void shrink_to_fit();
  // Ends the transition, keeping its old frame's buffer as the spare.
  void end_transition() noexcept;
  bool copy_channel(std::uint32_t id, std::int32_t dst_x, std::int32_t dst_y, std::int32_t width, std::int32_t height,
                    const ImageSurface& mask, std::int32_t src_x, std::int32_t src_y);
  void set_crossfade(std::optional<std::uint32_t> outgoing, std::optional<std::uint32_t> incoming,
                     std::uint8_t target_alpha, std::uint32_t duration_ms);
  void reset_frame(std::uint32_t width, std::uint32_t height);
  void update_animations(std::uint32_t dt_ms);

  // Draws the frame: background, draw list (sprites, overlays, frame effects, extras), fade.
  void compose(std::span<const ExtraDraw> extras = {});
  void draw_overlay(const OverlayRect& item);
  // The sorted draw list compose uses.
  std::vector<DrawItem> draw_list(std::span<const ExtraDraw> extras = {}) const;

  // The one place the scene's change counter moves.
  void touch() noexcept { ++generation; }

 private:
  void draw_sprite(const Sprite& s, float shake_x, float shake_y);
};

// Resized (bilinear) to width x height, then mosaicked when `use_mosaic` and block > 1.
std::vector<std::uint8_t> make_thumbnail(std::span<const std::uint8_t> pixels, std::uint32_t src_w,
                                         std::uint32_t src_h, std::uint32_t width, std::uint32_t height,
                                         bool use_mosaic, std::uint32_t block);

}  // namespace quibrel::gfx
