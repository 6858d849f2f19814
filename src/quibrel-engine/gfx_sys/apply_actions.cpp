// Action commands on layers: each changes the layer record and, when it has one, its sprite.
#include <algorithm>
#include <tuple>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/gfx_sys/gfx_state.h"

namespace quibrel {
namespace {

namespace cmd = action_command;

// Replaces the top byte only: 0x80112233 with alpha 0xFF gives 0xFF112233.
std::uint32_t with_alpha(std::uint32_t argb, std::uint8_t alpha) noexcept {
  return std::uint32_t{alpha} << 24 | (argb & 0x00FFFFFFu);
}

// The cell (column, row) of the sprite's cell grid: cell_size, else the current clip's size, else
// the picture's. The products wrap at 32 bits.
gfx::ClipRect cell_rect(const gfx::Sprite& s, std::int32_t column, std::int32_t row) noexcept {
  // With cells of 64x48, column 2 and row 1 give the rectangle at (128, 48) of size 64x48.
  // Negative columns and rows count as 0, and a sprite with no size source gives an empty
  // rectangle.
  std::uint32_t w = 0, h = 0;
  if (s.cell_size) {
    std::tie(w, h) = *s.cell_size;
  } else if (s.src_clip) {
    // A clip set by an earlier SelectCell has the size of one cell, so further selections keep the
    // same grid.
    w = s.src_clip->width, h = s.src_clip->height;
  } else if (s.source) {
    w = s.source->width, h = s.source->height;
  }
  const auto c = static_cast<std::uint32_t>(std::max(column, 0));
  const auto r = static_cast<std::uint32_t>(std::max(row, 0));
  return gfx::ClipRect{static_cast<std::int32_t>(c * w), static_cast<std::int32_t>(r * h), w, h};
}

}  // namespace

void GfxState::apply_action_commands(const ActionCommand& c) {
  if (apply_action_command(c)) sync_children();
}

void GfxState::apply_action_commands(std::span<const ActionCommand> commands) {
  // Applying a command adds or removes no layer and changes no parent, so the list is gathered
  // once per batch.
  std::vector<Layer*> linked;
  for (auto& [number, l] : layers) {
    if (l.parent) linked.push_back(&l);
  }
  for (const ActionCommand& c : commands) {
    if (!apply_action_command(c)) continue;
    // Synced after each command rather than once at the end, so a later command on a child starts
    // from its synced state.
    for (Layer* child : linked) sync_child(*child);
  }
}

bool GfxState::apply_action_command(const ActionCommand& c) {
  // Sounds are the frame step's.
  if (c.kind() == ActionCommandKind::PlaySe) return false;
  const auto it = layers.find(static_cast<std::int32_t>(c.target));
  if (it == layers.end()) return false;
  Layer& l = it->second;
  compositor.touch();
  gfx::Sprite* s = find_sprite(l.sprite_id);
  bool follow = false;  // children follow a moved or faded layer
  switch (c.kind()) {
    case ActionCommandKind::MoveBy: {
      const auto& m = std::get<cmd::MoveBy>(c.params);
      l.x += m.dx;
      l.y += m.dy;
      l.z += m.dz;
      // Copied from the record rather than moved by the same delta, so the two agree even if they
      // differed before.
      if (s) s->x = l.x, s->y = l.y, s->z = l.z;
      follow = true;
      break;
    }
    case ActionCommandKind::SetPosition: {
      const auto& m = std::get<cmd::SetPosition>(c.params);
      l.x = m.x;
      l.y = m.y;
      if (s) s->x = m.x, s->y = m.y;
      follow = true;
      break;
    }
    case ActionCommandKind::SetOffset: {
      const auto& m = std::get<cmd::SetOffset>(c.params);
      l.offset_x = m.x;
      l.offset_y = m.y;
      if (s) s->origin_x = m.x, s->origin_y = m.y;
      break;
    }
    case ActionCommandKind::SetAlpha:
      l.color_argb = with_alpha(l.color_argb, c.c1);
      if (s) s->color.a = c.c1;
      follow = true;
      break;
    case ActionCommandKind::SetTone:
      // The alpha byte stays: 0x80FFFFFF with the tone bytes 0x10, 0x20 and 0x30 becomes
      // 0x80102030.
      l.color_argb = (l.color_argb & 0xFF000000u) | std::uint32_t{c.c1} << 16 | std::uint32_t{c.c2} << 8 | c.c3;
      if (s) s->color.r = c.c1, s->color.g = c.c2, s->color.b = c.c3;
      break;
    case ActionCommandKind::SetScale: {
      const auto& m = std::get<cmd::SetScale>(c.params);
      // The record holds whole percentages, so a scale of 1.5 is stored as 150, while the sprite
      // keeps the float.
      l.scale_x_pct = round_sat<std::int32_t>(m.scale_x * 100.0f);
      l.scale_y_pct = round_sat<std::int32_t>(m.scale_y * 100.0f);
      if (s) s->scale_x = m.scale_x, s->scale_y = m.scale_y;
      break;
    }
    case ActionCommandKind::ZoomBy:
      // The layer's percentages follow the sprite, so without one nothing changes.
      if (s) {
        const float delta = std::get<cmd::ZoomBy>(c.params).delta;
        s->scale_x += delta;
        s->scale_y += delta;
        // Derived from the sprite's float scale, not added to the old percentage, so many small
        // zooms do not pile up rounding errors.
        l.scale_x_pct = round_sat<std::int32_t>(100.0f * s->scale_x);
        l.scale_y_pct = round_sat<std::int32_t>(100.0f * s->scale_y);
      }
      break;
    case ActionCommandKind::SetRotation: {
      const auto& m = std::get<cmd::SetRotation>(c.params);
      l.rotate_xyz = {m.rx, m.ry, m.rz};
      // Only rz reaches the sprite; rx and ry are kept in the record alone.
      if (s) s->rotation_steps = m.rz;
      break;
    }
    case ActionCommandKind::SelectCell:
      if (s) {
        const auto& m = std::get<cmd::SelectCell>(c.params);
        s->src_clip = cell_rect(*s, m.column, m.row);
      }
      break;
    case ActionCommandKind::SetSourceClip:
      if (s) {
        const auto& m = std::get<cmd::SetSourceClip>(c.params);
        // Negative sizes become 0 before the cast, which would otherwise turn -1 into 4294967295.
        s->src_clip = gfx::ClipRect{m.x, m.y, static_cast<std::uint32_t>(std::max(m.width, 0)),
                                    static_cast<std::uint32_t>(std::max(m.height, 0))};
      }
      break;
    case ActionCommandKind::PlaySe: break;
  }
  return follow;
}

}  // namespace quibrel
