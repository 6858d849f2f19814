// The graphics state: construction, the catalogue, the image cache and the operations that create
// or replace a layer's picture.
#include "quibrel-engine/gfx_sys/gfx_state.h"

#include <algorithm>
#include <limits>

#include "quibrel-core/path.h"
#include "quibrel-engine/gfx_sys/image_lookup.h"
#include "quibrel-gfx/colour.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel {
namespace {

std::uint64_t sat_add_u64(std::uint64_t a, std::uint64_t b) noexcept {
  // Comparing with max - b finds the overflow without causing it, as the subtraction cannot go
  // below zero.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::int32_t wrap_add(std::int32_t a, std::int32_t b) noexcept {
  // Signed overflow is undefined, so the sum is made unsigned: 2147483647 plus 1 gives
  // -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

bool hex_digit(char c, std::uint32_t& v) noexcept {
  if (c >= '0' && c <= '9') v = static_cast<std::uint32_t>(c - '0');
  else if (c >= 'a' && c <= 'f') v = static_cast<std::uint32_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') v = static_cast<std::uint32_t>(c - 'A' + 10);
  else return false;
  return true;
}

// "#AARRGGBB" (one '+' after the '#' allowed): the value, or none for anything else or a value
// beyond 32 bits.
std::optional<std::uint32_t> parse_colour_name(std::string_view name) {
  // The name must not be empty, since substr(1) throws on an empty view; the caller has already
  // seen the '#'.
  std::string_view digits = name.substr(1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : digits) {
    std::uint32_t d = 0;
    if (!hex_digit(c, d)) return std::nullopt;
    // The value is at most 32 bits before the shift, so 64 bits cannot overflow before the test
    // below. Fewer digits are accepted and fill from the right: #FF is 0x000000FF, with an alpha
    // of 0. Leading zeros may run past eight digits.
    v = v << 4 | d;
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

gfx::SharedSurface transparent_pixel() { return gfx::share(gfx::ImageSurface::filled(1, 1, 0)); }

}  // namespace

std::int32_t movie_layer_number(std::int32_t movie) noexcept {
  // Added in 64 bits and then capped, so a huge movie number gives the largest layer number
  // instead of wrapping to a negative one.
  const std::int64_t n = std::int64_t{kMovieLayerBase} + movie;
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

GfxState::GfxState(std::uint32_t width, std::uint32_t height)
    : compositor(std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1)),
      screen_width(std::max<std::uint32_t>(width, 1)),
      screen_height(std::max<std::uint32_t>(height, 1)) {
  // The spare frame buffer the first transition captures into, made (and its pages touched)
  // now rather than on the tick a transition starts.
  compositor.spare_frame_pixels.assign(compositor.frame.pixels.size(), 0);
}

// The pointer leads into the compositor's own container, so it must not be used after that sprite
// is removed.
gfx::Sprite* GfxState::find_sprite(std::uint32_t id) {
  const auto it = compositor.sprites.find(id);
  return it == compositor.sprites.end() ? nullptr : &it->second;
}

void GfxState::load_catalog(const FileSource& files, std::uint32_t key) {
  // Emptied first, so a missing or unreadable file leaves an empty catalogue, not the previous
  // one.
  catalog = gfx::GraphicCatalog();
  // A game without one is not short of a file: nothing is read, nothing recorded.
  if (!files.exists("graphic.dat")) return;
  auto bytes = files.read("graphic.dat");
  if (!bytes) return;
  if (auto parsed = gfx::GraphicCatalog::parse(*bytes, key)) catalog = std::move(*parsed);
}

gfx::SharedSurface GfxState::load_layer_image(const FileSource* files, std::string_view name) {
  // 1.-2. Trimmed, then the catalogue's file for it.
  std::string_view file = text::trim_white_space(name);
  if (file.empty()) return nullptr;
  // This comes before the colour test, so a catalogue entry may itself name a colour.
  if (const gfx::CatalogEntry* entry = catalog.lookup(file)) file = entry->image_file;
  // 3. Colour pictures are screen-sized and never cached.
  if (!file.empty() && file.front() == '#') {
    const auto argb = parse_colour_name(file);
    if (!argb) return nullptr;
    return gfx::share(gfx::ImageSurface::filled(screen_width, screen_height, gfx::argb_to_pixel(*argb)));
  }
  // 4. The cache.
  std::string key = ascii_lowercase(file);
  if (const auto it = image_cache.find(key); it != image_cache.end()) {
    // The counter goes up with each use, so the smallest last_use marks the entry unused for
    // longest.
    it->second.last_use = ++cache_clock;
    return it->second.image;
  }
  // 5.-6. The file and its decoding.
  if (!files) return nullptr;
  const auto bytes = read_image_with_extensions(*files, file, kPictureExtensions);
  // Failures are not cached, so the next call for the same name tries the file again.
  if (!bytes) return nullptr;
  auto decoded = gfx::decode_image_with_loader(*bytes, ExtensionImageLoader(*files));
  if (!decoded) return nullptr;
  gfx::SharedSurface image = gfx::share(std::move(decoded->surface));
  // 7. At most 64 images and 32 MiB, least recently used first out; a larger picture stays out.
  const std::uint64_t n = image->pixels.size();
  // Without this test such a picture would push out every other entry and still not fit.
  if (n > kImageCacheBytes) return image;
  // Room is made before the insertion: with 30 MiB held and 4 MiB coming, entries go until at most
  // 28 MiB are left. Even a small picture pushes one out when the entry count is at its limit.
  while (!image_cache.empty() &&
         (image_cache.size() >= kImageCacheEntries || sat_add_u64(cache_bytes, n) > kImageCacheBytes)) {
    const auto oldest = std::min_element(image_cache.begin(), image_cache.end(), [](const auto& a, const auto& b) {
      return a.second.last_use < b.second.last_use;
    });
    const std::uint64_t freed = oldest->second.image->pixels.size();
    cache_bytes = cache_bytes > freed ? cache_bytes - freed : 0;
    image_cache.erase(oldest);
  }
  cache_bytes = sat_add_u64(cache_bytes, n);
  // The lookup above missed this key, so this adds an entry rather than replacing one and its size
  // is counted once.
  image_cache.insert_or_assign(std::move(key), CachedImage{image, ++cache_clock});
  return image;
}

void GfxState::insert_layer(std::int32_t layer, std::uint32_t sprite_id, std::string filename, std::int32_t x,
                            std::int32_t y, std::int32_t priority, bool visible,
                            std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas) {
  Layer l;
  l.filename = std::move(filename);
  l.created_canvas = canvas;
  l.layer = layer;
  l.sprite_id = sprite_id;
  l.priority = priority;
  l.x = static_cast<float>(x);
  l.y = static_cast<float>(y);
  // The sprite must already be in the compositor, because the record takes its offsets from the
  // sprite's origin.
  if (const gfx::Sprite* s = compositor.sprite(sprite_id)) {
    l.offset_x = s->origin_x;
    l.offset_y = s->origin_y;
  }
  l.visible = visible;
  l.show_at_run = !visible;
  // Overwriting a record here would leave its old sprite in the compositor, so callers run
  // take_out_layer first.
  layers.insert_or_assign(layer, std::move(l));
}

void GfxState::take_out_layer(std::int32_t layer, bool keep_visible) {
  const auto it = layers.find(layer);
  if (it == layers.end()) return;
  // The id and the visibility are read before the erase, which ends the iterator.
  const std::uint32_t id = it->second.sprite_id;
  const bool keep = keep_visible && it->second.visible;
  layers.erase(it);
  if (keep) {
    // The layer number is kept with the sprite, so drop_kept_sprites can find it after the record
    // has gone.
    pending_removals.emplace_back(layer, id);
  } else {
    compositor.remove_sprite(id);
  }
}

// The iterator is invalid afterwards, so a loop over the layers must step past it before calling.
void GfxState::remove_layer(std::map<std::int32_t, Layer>::iterator it) {
  const std::uint32_t id = it->second.sprite_id;
  layers.erase(it);
  compositor.remove_sprite(id);
}

void GfxState::set_layer_image(std::int32_t layer, std::string_view name, std::int32_t x, std::int32_t y,
                               std::int32_t priority, bool visible_now, const FileSource* files) {
  // 1.-2.
  last_layer = layer;
  gfx::SharedSurface image = load_layer_image(files, name);
  // A picture that cannot be loaded still replaces the old one, so the layer exists for later
  // calls on its number.
  if (!image) image = transparent_pixel();
  // 3.-4. The old picture: kept on screen until the run, unless this one shows at once.
  take_out_layer(layer, !visible_now);
  // Earlier replacements made while hidden may have left sprites waiting for the run; they would
  // otherwise stay on screen beside the new picture.
  if (visible_now) drop_kept_sprites(layer);
  // 5. The catalogue's offsets (added on every call) and its animation program.
  std::shared_ptr<const gfx::AniProgram> program;
  // Trimmed as in load_layer_image, which hands back only the image, so that both find the same
  // entry.
  if (const gfx::CatalogEntry* entry = catalog.lookup(text::trim_white_space(name))) {
    x = wrap_add(x, entry->param(2));
    y = wrap_add(y, entry->param(3));
    if ((entry->flags & 0x4000) != 0 && !entry->animation_file.empty()) {
      program = load_ani_program(files, entry->animation_file);
    }
  }
  // 6.-8.
  const std::uint32_t cw = image->canvas_width, ch = image->canvas_height;
  // A canvas smaller than the picture in either direction marks a sheet: 128x128 in a 512x128
  // picture is four cells, and the first one is shown.
  const bool cell_sheet = cw != 0 && ch != 0 && (cw < image->width || ch < image->height);
  // The image is moved away here, so its canvas size had to be read before.
  const std::uint32_t id = compositor.add_sprite(std::move(image), priority);
  gfx::Sprite& s = *find_sprite(id);
  if (program) s.set_animation(std::move(program), static_cast<std::uint64_t>(static_cast<std::int64_t>(layer)));
  s.x = static_cast<float>(x);
  s.y = static_cast<float>(y);
  s.visible = visible_now;
  if (cell_sheet) {
    s.src_clip = gfx::ClipRect{0, 0, cw, ch};
    // Later SelectCell commands step by this size rather than by the current clip's.
    s.cell_size = std::pair{cw, ch};
  }
  compositor.touch();
  // 9. The record keeps the name as the script passed it.
  insert_layer(layer, id, std::string(name), x, y, priority, visible_now, std::nullopt);
}

bool GfxState::create_sprite_surface(std::int32_t layer, std::int32_t width, std::int32_t height,
                                     std::int32_t priority) {
  const auto w = static_cast<std::uint32_t>(std::max(width, 1));
  const auto h = static_cast<std::uint32_t>(std::max(height, 1));
  // Script-made sizes: a canvas beyond what any picture may hold is not made.
  if (std::uint64_t{w} * h > gfx::kMaxImagePixels) return false;
  // Nothing has been changed before this point, so a refused size leaves the old layer and
  // last_layer as they were.
  last_layer = layer;
  take_out_layer(layer, true);
  const std::uint32_t id = compositor.add_sprite(gfx::share(gfx::ImageSurface::filled(w, h, 0)), priority);
  // The new canvas stays hidden and its record is marked to show at the run; until then a visible
  // old picture stays on screen.
  find_sprite(id)->visible = false;
  insert_layer(layer, id, std::string(), 0, 0, priority, false, std::pair{w, h});
  return true;
}

void GfxState::layer_from_image(std::int32_t layer, gfx::SharedSurface image, std::int32_t priority) {
  if (!image) return;
  // The new picture shows at once, so the old sprite is not kept for the run. Unlike the two calls
  // above, this one leaves last_layer alone.
  take_out_layer(layer, false);
  const std::pair<std::uint32_t, std::uint32_t> canvas{image->width, image->height};
  const std::uint32_t id = compositor.add_sprite(std::move(image), priority);
  find_sprite(id)->visible = true;
  insert_layer(layer, id, std::string(), 0, 0, priority, true, canvas);
}

void GfxState::replace_layer_image(std::int32_t layer, gfx::SharedSurface image) {
  const auto it = layers.find(layer);
  if (it == layers.end() || !image) return;
  gfx::Sprite* current = find_sprite(it->second.sprite_id);
  if (!current) return;
  // What the script set on the sprite carries over; animation, cells, filter and tone do not.
  const gfx::Sprite old = std::move(*current);
  // Put in under the same id, so the layer record stays valid without a change. The old sprite was
  // moved out first because the new one takes its place.
  gfx::Sprite& s = compositor.insert_sprite(it->second.sprite_id, std::move(image), it->second.priority);
  s.x = old.x, s.y = old.y, s.z = old.z;
  s.origin_x = old.origin_x, s.origin_y = old.origin_y;
  s.pivot_x = old.pivot_x, s.pivot_y = old.pivot_y;
  s.scale_x = old.scale_x, s.scale_y = old.scale_y;
  s.rotation_steps = old.rotation_steps;
  // Carried over as it is, not fitted to the size of the new picture.
  s.src_clip = old.src_clip;
  s.dst_clip = old.dst_clip;
  s.fx = old.fx;
  s.color = old.color;
  s.flip_x = old.flip_x, s.flip_y = old.flip_y;
  s.visible = old.visible;
  s.blend = old.blend;
}

void GfxState::drop_kept_sprites(std::int32_t layer) {
  for (std::size_t i = 0; i < pending_removals.size();) {
    if (pending_removals[i].first != layer) {
      ++i;
      continue;
    }
    const std::uint32_t id = pending_removals[i].second;
    // The last entry fills the gap and i stays put, so that entry is tested next. The order of the
    // list is not kept.
    pending_removals[i] = pending_removals.back();
    pending_removals.pop_back();
    compositor.remove_sprite(id);
  }
}

void GfxState::trim_caches() {
  image_cache.clear();
  // Must be reset with the map, or the stale total would make later loads push out entries for no
  // reason.
  cache_bytes = 0;
  compositor.shrink_to_fit();
}

}  // namespace quibrel
