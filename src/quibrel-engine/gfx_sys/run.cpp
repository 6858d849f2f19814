// The run: every pending layer change shown at once, with or without a screen transition.
#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-engine/gfx_sys/image_lookup.h"
#include "quibrel-gfx/colour.h"

namespace quibrel {

std::optional<TransitionChoice> transition_for_kind(std::int32_t kind) noexcept {
  using K = gfx::TransitionKind;
  auto pick = [](K k, std::int32_t number, std::optional<std::uint8_t> mask = std::nullopt) {
    return TransitionChoice{k, static_cast<std::uint8_t>(number), mask};
  };
  if (kind <= 0) return std::nullopt;
  switch (kind) {
    case 1: return pick(K::CrossFade, 1);
    case 2: return pick(K::Blur, 2);
    case 3: return pick(K::ShrinkingBox, 3);
    case 4: return pick(K::CrossFade, 4);
    case 5: return pick(K::WhiteOut, 5);
    case 6: return pick(K::Mosaic, 6);
    default: break;
  }
  if (kind < 10) return pick(K::CrossFade, kind);
  const auto mask = static_cast<std::uint8_t>(kind - 10);
  if (kind < 30) return pick(K::Rule, kind - 10, mask);
  if (kind < 50) return pick(K::Rule, 19, mask);
  return pick(K::CrossFade, kind & 0xFF);
}

void GfxState::run_no_wait() {
  // 1. The old pictures kept on screen leave.
  for (const auto& [number, id] : pending_removals) compositor.remove_sprite(id);
  pending_removals.clear();
  // 2. Released layers.
  for (auto it = layers.begin(); it != layers.end();) {
    if (it->second.release_at_run) {
      remove_layer(it++);
    } else {
      ++it;
    }
  }
  // 3. Pending values (the alpha after the colour); every sprite takes the layer's values again.
  for (auto& [number, l] : layers) {
    if (l.show_at_run) {
      l.visible = true;
      l.show_at_run = false;
    }
    if (l.pending_position) {
      l.x = static_cast<float>(l.pending_position->first);
      l.y = static_cast<float>(l.pending_position->second);
      l.pending_position.reset();
    }
    if (l.pending_color) {
      l.color_argb = *l.pending_color;
      l.pending_color.reset();
    }
    if (l.pending_alpha) {
      l.color_argb = (l.color_argb & 0x00FFFFFFu) | std::uint32_t{*l.pending_alpha} << 24;
      l.pending_alpha.reset();
    }
    compositor.touch();
    if (gfx::Sprite* s = find_sprite(l.sprite_id)) {
      s->visible = l.visible;
      s->x = l.x;
      s->y = l.y;
      s->z = l.z;
      s->origin_x = l.offset_x;
      s->origin_y = l.offset_y;
      s->color = gfx::argb_to_rgba8(l.color_argb);
    }
  }
  // 4.
  sync_children();
}

SyscallControl GfxState::run_transition(std::int32_t kind, std::int32_t ms, std::int32_t cut_mode,
                                        const FileSource* files, bool effects_on, bool skipping, bool cut) {
  gfx::Compositor& c = compositor;
  if (run_waiting) {
    // The same run again in a later frame: wait while the transition runs, unless it is cut.
    if (c.transition && c.transition->duration_ms != 0 && c.transition->elapsed_ms < c.transition->duration_ms) {
      if (!(skipping || (cut && c.transition->skippable))) {
        return SyscallControl::rewind_and_yield(WaitKind::transition());
      }
      c.end_transition();
      c.touch();
    }
    run_waiting = false;
    return SyscallControl::continue_void();
  }
  // The outgoing picture is the scene as it stands before the run, taken only when a transition
  // shows it. It takes the frame's buffer over, and the frame the spare one: the frame is
  // composed again in full (c.touch() below) before anything reads it.
  const auto choice = transition_for_kind(kind);
  const bool shown = !skipping && ms > 0 && choice && effects_on;
  refresh();
  Framebuffer outgoing;
  if (shown) {
    outgoing.width = c.frame.width;
    outgoing.height = c.frame.height;
    const std::size_t size = c.frame.pixels.size();
    outgoing.pixels = std::move(c.frame.pixels);
    c.frame.pixels = std::move(c.spare_frame_pixels);
    c.spare_frame_pixels = {};
    c.frame.pixels.resize(size);
  }
  run_no_wait();
  if (shown) {
    gfx::Transition tr;
    tr.old = std::move(outgoing);
    // A mask that cannot be loaded leaves the rule form without one.
    if (choice->mask) tr.mask = load_mask(files, *choice->mask);
    tr.duration_ms = static_cast<std::uint32_t>(ms);
    tr.kind = static_cast<std::uint8_t>(choice->kind);
    tr.number = choice->number;
    tr.skippable = cut_mode >= 0;
    tr.awaited = true;
    c.transition = std::move(tr);
    c.has_content = true;
    c.touch();
    run_waiting = true;
    return SyscallControl::rewind_and_yield(WaitKind::transition());
  }
  refresh();
  return SyscallControl::yield_frame();
}

}  // namespace quibrel
