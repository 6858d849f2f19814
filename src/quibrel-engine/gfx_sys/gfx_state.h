// GfxState: the engine's graphics state. Scripts name pictures by layer number; each number maps
// to a Layer record that remembers how the script set the picture up and which compositor sprite
// shows it. Changes made to hidden layers wait for the next run, which shows them all at once,
// often through a transition.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quibrel-core/file_source.h"
#include "quibrel-core/framebuffer.h"
#include "quibrel-engine/actions/actions.h"
#include "quibrel-engine/gfx_sys/snapshot.h"
#include "quibrel-engine/gfx_sys/text_drawing.h"
#include "quibrel-gfx/compositor.h"
#include "quibrel-gfx/graphic_catalog.h"
#include "quibrel-gfx/image.h"
#include "quibrel-script/scramble.h"
#include "quibrel-vm/syscall_control.h"

namespace quibrel {

// Layer-number ranges.
inline constexpr std::int32_t kFaceLayerBase = 10000;    // face_set: 10000 + slot
inline constexpr std::int32_t kNumberLayerBase = 20000;  // number layers of the early eras
inline constexpr std::int32_t kMovieLayerBase = 30000;   // movie n: 30000 + n

// The image cache's bounds.
inline constexpr std::size_t kImageCacheEntries = 64;
inline constexpr std::uint64_t kImageCacheBytes = 0x2000000;  // 32 MiB of pixels

// A text drawn into a layer, at (x, y) of the layer's picture.
struct LayerText {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::shared_ptr<const text::TextLayout> layout;
};

struct LayerShake {
  std::int32_t active = 0;  // 1 running
  std::int32_t amplitude_x = 0;
  std::int32_t amplitude_y = 0;
  std::uint32_t duration_ms = 0;  // 0: until stopped
  std::uint32_t elapsed_ms = 0;
  std::int32_t jitter_x = 0;  // the offset of the current frame
  std::int32_t jitter_y = 0;
};

// A raster wave; state 0 endless, 1 fading out over duration_ms, 2 none.
struct LayerRaster {
  float amplitude = 0;
  float frequency = 0;
  float speed = 0;
  float phase = 0;  // radians
  std::uint32_t duration_ms = 0;
  std::uint32_t elapsed_ms = 0;
  std::uint8_t state = 2;
};
using ScreenRaster = LayerRaster;

// A flush (the fade colour shown and faded out); state 0 running, 1 running with wait, 2 none.
struct FlushState {
  std::uint32_t duration_ms = 0;
  std::uint32_t elapsed_ms = 0;
  std::uint8_t r = 0, g = 0, b = 0;
  std::uint8_t alpha = 0;
  std::uint8_t state = 2;
};

struct FaceSlot {
  std::int32_t x = -1;
  std::int32_t y = -1;
  std::int32_t priority = 100;
};

struct EffectTimer {
  bool active = false;
  std::int32_t elapsed = 0;
  std::int32_t duration = 0;
};

// A layer follows its parent layer at (dx, dy); link_mode is kept for the script only.
struct LayerParent {
  std::int32_t layer = 0;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t link_mode = 0;
};

struct Layer {
  std::string filename;  // as the script gave it; empty for canvases and movie frames
  std::vector<LayerText> texts;
  std::optional<std::string> ani_name;
  std::optional<std::uint32_t> pending_color;  // ARGB
  std::optional<std::pair<std::int32_t, std::int32_t>> pending_position;
  std::optional<LayerParent> parent;
  LayerShake shake;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> created_canvas;
  LayerRaster raster;
  std::int32_t layer = 0;
  std::uint32_t sprite_id = 0;
  std::int32_t priority = 0;
  float x = 0, y = 0;
  float z = 0;
  float offset_x = 0, offset_y = 0;
  float pivot_x = 0, pivot_y = 0;
  std::int32_t scale_x_pct = 100, scale_y_pct = 100;
  std::array<std::int32_t, 3> rotate_xyz{};
  std::uint32_t color_argb = 0xFFFFFFFFu;
  std::uint32_t render_mode = 1;
  std::int32_t filter_mode = 0;
  std::int32_t aspect_pos_type = 0;
  std::optional<std::uint8_t> pending_alpha;
  bool locked = false;
  bool visible = false;
  bool show_at_run = true;
  bool release_at_run = false;
};

// One part laid over a layer's base picture. width / height <= 0 mean the image's.
struct LayerPart {
  gfx::SharedSurface image;
  std::int32_t dst_x = 0;
  std::int32_t dst_y = 0;
  std::int32_t src_x = 0;
  std::int32_t src_y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint8_t mode = 0;  // blit mode (gfx::BlendMode)
};

// The parts composition of one layer. `last_composite` refers to the picture this record made
// last without keeping it alive, so a freed picture never looks current.
struct PartsRecord {
  std::array<std::optional<LayerPart>, 8> parts;
  gfx::SharedSurface base;
  std::weak_ptr<const gfx::ImageSurface> last_composite;
};

struct Particle {
  float x = 0, y = 0;    // screen pixels
  float vx = 0, vy = 0;  // pixels per second
  float phase = 0;       // radians
  std::int32_t radius = 0;
  std::uint8_t alpha = 0;
};

struct ParticleSystem {
  std::vector<Particle> particles;
  gfx::SharedSurface image;  // null: discs
  float sway = 0;
  bool sakura = false;  // false: snow
};

// A rectangle a script gives in picture pixels; it may reach outside the picture.
struct LayerRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct CachedImage {
  gfx::SharedSurface image;
  std::uint64_t last_use = 0;
};

class GfxState {
 public:
  // A side of 0 becomes 1. The frame is opaque black.
  GfxState(std::uint32_t screen_width, std::uint32_t screen_height);

  // ---- catalogue, images and layer creation ----

  // graphic.dat through the game files; an unreadable or rejected file leaves an empty catalogue.
  void load_catalog(const FileSource& files, std::uint32_t key = kDefaultDataScrambleKey);
  // A picture by the script's name: catalogue substitution, colour names ("#AARRGGBB"), the image
  // cache, then the game files. Null when there is none; errors are dropped.
  gfx::SharedSurface load_layer_image(const FileSource* files, std::string_view name);
  // sp_set and its family: the picture (a 1 x 1 transparent one when missing) on a new sprite.
  // Without visible_now a visible old picture stays on screen until the next run.
  void set_layer_image(std::int32_t layer, std::string_view name, std::int32_t x, std::int32_t y,
                       std::int32_t priority, bool visible_now, const FileSource* files);
  void insert_layer(std::int32_t layer, std::uint32_t sprite_id, std::string filename, std::int32_t x,
                    std::int32_t y, std::int32_t priority, bool visible,
                    std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas);
  // A blank transparent canvas, shown at the next run. A side below 1 counts as 1. Returns false
  // (and changes nothing) for a canvas above gfx::kMaxImagePixels.
  bool create_sprite_surface(std::int32_t layer, std::int32_t width, std::int32_t height, std::int32_t priority);
  // The layer shows `image` at once (get_backbuffer).
  void layer_from_image(std::int32_t layer, gfx::SharedSurface image, std::int32_t priority);
  // A new picture under the layer's sprite id, keeping what the script set on the sprite.
  void replace_layer_image(std::int32_t layer, gfx::SharedSurface image);
  // The kept old sprites of the layer leave the screen now (sp_draw).
  void drop_kept_sprites(std::int32_t layer);
  // Marks the layer (a negative number: every layer up to 9999) for release at the next run; locked
  // layers are never marked.
  void clear_layers(std::int32_t layer);

  // ---- layer properties and drawing into layers ----

  // Now, or pending until the next run for a hidden layer unless `immediate`.
  void set_layer_position(std::int32_t layer, std::int32_t x, std::int32_t y, bool immediate);
  void move_layer_by(std::int32_t layer, std::int32_t dx, std::int32_t dy);
  // A negative layer: every layer below 10000. Pending, and now when visible.
  void set_layer_alpha(std::int32_t layer, std::uint8_t alpha);
  void set_layer_pivot(std::int32_t layer, float pivot_x, float pivot_y);
  // Children follow their parents: position, combined alpha and visibility on their sprites.
  void sync_children();
  void set_layer_part(std::int32_t layer, std::uint32_t slot, LayerPart part);
  void blit_into_layer(std::int32_t layer, const gfx::ImageSurface& image, std::int32_t dst_x, std::int32_t dst_y,
                       std::int32_t src_x, std::int32_t src_y, std::int32_t width, std::int32_t height,
                       std::uint8_t mode);
  void draw_text_layer(std::int32_t layer, std::string_view text, std::int32_t x, std::int32_t y,
                       TextDrawing& drawing, bool create);
  // Paints `colour` (pixel order) over the rectangle, or the whole picture, of a copy of the
  // layer's picture, which then replaces it. A missing layer first gets a transparent canvas of the
  // rectangle's size (or the screen's). Painting the whole picture drops the layer's texts.
  void fill_layer(std::int32_t layer, std::uint32_t colour, std::optional<LayerRect> rect);

  // ---- rendering and per-frame effects ----

  void update_effects(std::uint32_t dt_ms, bool skipping, std::uint64_t& rng);
  // (particle_frames rotated left by 17) + the compositor's generation.
  std::uint64_t redraw_key() const noexcept;
  // Composes when needed, then copies into `out`.
  void render(Framebuffer& out);
  // Composes when needed.
  void refresh();
  void compose(std::span<const gfx::ExtraDraw> extras = {});
  void copy_to_frame(Framebuffer& out) const;
  // copy_to_frame, or, when the frame is composed again before it is next read anyway (a
  // transition, particles or caller's extras recompose it every redraw) and `out` has its size,
  // an exchange of the two buffers; the compositor's frame is then composed again when next
  // needed.
  void present(Framebuffer& out);
  // The smallest stepped priority (1000 - 134k, k >= 1) among the visible layers below 30000.
  std::optional<std::int32_t> lowest_stepped_priority() const;
  // A movie frame as layer 30000 + movie (locked, visible); a frame of the wrong length is dropped.
  void add_raw_sprite(std::int32_t movie, std::int32_t x, std::int32_t y, std::int32_t priority, std::uint32_t width,
                      std::uint32_t height, std::vector<std::uint8_t> rgba);
  // The frame layer of `movie`, or every frame layer for a negative one.
  void release_layer(std::int32_t movie);
  // The click handling of the frame step: while an awaited transition, a shake with wait or a flush
  // with wait runs, a press or skipping ends the skippable transition, the waited shake and flush,
  // and the fade. True when the press was consumed.
  bool end_waits_on_click(bool press, bool skipping);
  // Empties the image cache and lets the compositor release spare capacity.
  void trim_caches();

  // ---- snapshot and reset ----

  // The saved picture: every layer below 30000 not about to be released, ascending; a layer waiting
  // for the next run counts as visible. Only the records are copied, no pixels.
  GfxSnapshot snapshot() const;
  // An empty scene for a new game or a restore. The catalogue, the image cache, the parts records,
  // the face slots, the last layer, the sprite ids and the timers' counts stay.
  void reset();
  // Rebuilds the layers and their sprites from a (possibly damaged) saved snapshot: reset, then
  // every layer in the order saved, pictures reloaded by name through the game files, canvases made
  // empty. Never fails: a missing picture becomes a transparent canvas of the saved size.
  void restore_snapshot(const GfxSnapshot& snap, const FileSource& files);

  // ---- action commands ----

  // One command of an action on its layer and the layer's sprite; commands for other targets
  // (missing layers, text-window elements) and sounds change nothing.
  void apply_action_commands(const ActionCommand& command);
  // The same for a frame's commands in order. Commands neither add nor remove layers nor change
  // their links, so the linked layers are found once and only they are synced after each move or
  // fade.
  void apply_action_commands(std::span<const ActionCommand> commands);

  // ---- run ----

  void run_no_wait();
  SyscallControl run_transition(std::int32_t kind, std::int32_t ms, std::int32_t cut_mode, const FileSource* files,
                                bool effects_on, bool skipping, bool cut);

  // Draws the particles into the compositor's frame.
  void draw_particles();

  // ---- the record ----
  gfx::Compositor compositor;
  std::map<std::int32_t, Layer> layers;
  std::vector<std::pair<std::int32_t, std::uint32_t>> pending_removals;  // (layer, sprite id)
  gfx::GraphicCatalog catalog;
  std::map<std::string, CachedImage> image_cache;
  std::uint64_t cache_bytes = 0;
  std::uint64_t cache_clock = 0;
  std::map<std::int32_t, PartsRecord> parts;
  std::vector<ParticleSystem> particles;
  FlushState flush;
  ScreenRaster screen_raster;
  std::vector<std::int32_t> merge_list;
  std::array<FaceSlot, 8> face_slots{};
  EffectTimer particle_timer;
  EffectTimer wind_timer;
  std::uint64_t particle_frames = 0;
  std::uint64_t drawn_key = ~std::uint64_t{0};
  std::uint32_t screen_width = 1;
  std::uint32_t screen_height = 1;
  std::int32_t default_priority = 1000;
  std::int32_t last_layer = 0;
  bool shake_wait = false;
  bool run_waiting = false;

 private:
  // One child at its parent's position, with the combined alpha and visibility.
  void sync_child(Layer& child);
  // One command without syncing the children; true when they must follow (a move or a fade).
  bool apply_action_command(const ActionCommand& command);
  // The sprite without moving the generation (Compositor::sprite_mut moves it).
  gfx::Sprite* find_sprite(std::uint32_t id);
  // The old record of `layer` leaves the table; its sprite is kept on screen (when `keep_visible`
  // and it is visible) or removed.
  void take_out_layer(std::int32_t layer, bool keep_visible);
  void remove_layer(std::map<std::int32_t, Layer>::iterator it);
  // A shake with wait is still moving the screen.
  bool shake_waits() const noexcept;
  // Ends the skippable transition, the waited shake and flush, and the fade.
  void end_skippable_effects();
};

// What a run's kind number selects; none for kind 0.
struct TransitionChoice {
  gfx::TransitionKind kind = gfx::TransitionKind::CrossFade;
  std::uint8_t number = 0;
  std::optional<std::uint8_t> mask;
};
std::optional<TransitionChoice> transition_for_kind(std::int32_t kind) noexcept;

// 30000 + movie, saturating at INT32_MAX.
std::int32_t movie_layer_number(std::int32_t movie) noexcept;

}  // namespace quibrel
