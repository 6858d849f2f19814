// Group 8: the script's own clickable screens. Elements come from image sheets (through
// graphic.dat when it lists the name) or are bare hit boxes; they are placed, toggled, slid,
// animated, locked and polled here, while the frame update moves the pointer over them and queues
// their script calls. No call of the group waits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel {
namespace {

using C = SyscallControl;

// A catalogue entry with this flag names an animation program for its element.
constexpr std::uint32_t kCatalogAnimated = 0x4000;

// The element trace: on whenever QUIBREL_TRACE is present, whatever its value.
bool button_trace_on() { return std::getenv("QUIBREL_TRACE") != nullptr; }

void trace_element(std::int32_t group, const WindowElement& el) {
  const gfx::ImageSurface& img = *el.image;
  const std::string line =
      fmt::format("[quibrel-trace] btn g={} id={} file={} image={}x{} canvas={}x{} cells={} cell={}x{} at={},{}\n", group,
                  el.id, el.image_name, img.width, img.height, img.canvas_width, img.canvas_height, el.frame_count,
                  el.cell_width, el.cell_height, el.x, el.y);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// A difference of two script values, made 0 when not above 0.
std::int32_t positive_span(std::int32_t from, std::int32_t to) noexcept {
  return std::max(saturate_i32(std::int64_t{to} - from), 0);
}

std::int32_t slider_offset(std::int32_t p, std::int32_t lo) noexcept { return saturate_i32(std::int64_t{p} - lo); }

}  // namespace

SyscallControl TextUiState::button_syscall(VmContext& vm, const TextSyscallEnv& env) {
  const std::uint32_t n = vm.number();
  auto a = [&](std::size_t i) { return vm.arg(i); };
  const std::int32_t w = a(0);
  TextWindow* group = w >= 0 && static_cast<std::size_t>(w) < windows.size() ? &windows[static_cast<std::size_t>(w)] : nullptr;
  WindowElement* el = find_element(windows, w, a(1));
  // Every element of the group for a negative id, else the one element.
  auto each = [&](std::int32_t id, auto&& fn) {
    if (!group) return;
    if (id < 0) {
      for (auto& [k, e] : group->elements) fn(e);
    } else if (WindowElement* one = find_element(windows, w, id)) {
      fn(*one);
    }
  };
  const std::int32_t id_or_all = vm.argc() >= 2 ? a(1) : -1;

  switch (n) {
    case 0:  // btn_init
      if (group) {
        group->reset();
        group->initialized = true;
        group->shown = true;
        group->priority = default_group_priority;
      }
      return C::continue_void();
    case 1:  // btn_uninit
      if (w < 0) {
        for (TextWindow& g : windows) g.reset();
      } else if (group) {
        group->reset();
      }
      return C::continue_void();
    case 3:   // btn_set
    case 27:  // btn: a hit box without an image
    case 41:  // btn: an image at a given position
      create_element(vm, env);
      return C::continue_void();
    case 4:  // btn_hide: one element, or the group and all its elements
      if (group && id_or_all < 0) group->shown = false;
      each(id_or_all, [](WindowElement& e) { e.visible = false; });
      return C::continue_void();
    case 5:  // btn_show: showing an element shows its group as well
      if (group && (id_or_all < 0 || find_element(windows, w, id_or_all))) group->shown = true;
      each(id_or_all, [](WindowElement& e) { e.visible = true; });
      return C::continue_void();
    case 6:  // btn_set_pos; a hit rectangle moves with the element
      if (el) {
        if (el->has_hit_rect) {
          el->hit_rect.x = saturate_i32(std::int64_t{el->hit_rect.x} + (std::int64_t{a(2)} - el->x));
          el->hit_rect.y = saturate_i32(std::int64_t{el->hit_rect.y} + (std::int64_t{a(3)} - el->y));
        }
        el->x = a(2);
        el->y = a(3);
      }
      return C::continue_void();
    case 7:  // btn_set_rect: two corners
      if (el) {
        const std::int32_t rw = positive_span(a(2), a(4)), rh = positive_span(a(3), a(5));
        el->has_hit_rect = true;
        el->hit_rect = {a(2), a(3), rw, rh};
        if (el->cell_width == 0 && el->cell_height == 0) {
          el->x = a(2);
          el->y = a(3);
          el->cell_width = static_cast<std::uint32_t>(rw);
          el->cell_height = static_cast<std::uint32_t>(rh);
        }
      }
      return C::continue_void();
    case 8:  // btn_release
      if (group) {
        if (a(1) < 0) group->elements.clear();
        else group->elements.erase(a(1));
      }
      return C::continue_void();
    case 9: {  // btn_slide_get: the knob follows the pointer within the range
      if (!el) return C::return_value(0);
      el->slider_axis = a(2);
      el->slider_start = a(3);
      el->slider_end = a(4);
      const std::int32_t lo = std::min(el->slider_start, el->slider_end);
      const std::int32_t hi = std::max(el->slider_start, el->slider_end);
      const std::int32_t p = std::clamp(el->slider_axis == 0 ? env.input.x : env.input.y, lo, hi);
      (el->slider_axis == 0 ? el->x : el->y) = p;
      el->slider_value = el->slider_start == el->slider_end ? 0 : slider_offset(p, lo);
      return C::return_value(el->slider_value);
    }
    case 10:  // btn_slide_set: the value as given, not made relative to the range
      if (el) {
        el->slider_axis = a(2);
        (a(2) == 0 ? el->x : el->y) = a(3);
        el->slider_value = a(3);
      }
      return C::continue_void();
    case 11:  // btn_slide_begin
      if (el) el->dragging = true;
      return C::continue_void();
    case 12: {  // btn_slide_end: 0 while the primary button still holds a drag
      const bool held = (env.input.held & key_flag::kLeftButton) != 0;
      if (!group) return C::return_value(1);
      if (vm.argc() <= 1) {
        if (held) {
          const bool dragging = std::any_of(group->elements.begin(), group->elements.end(),
                                            [](const auto& kv) { return kv.second.dragging; });
          return C::return_value(dragging ? 0 : 1);
        }
        for (auto& [k, e] : group->elements) e.dragging = false;
        return C::return_value(1);
      }
      if (!el) return C::return_value(1);
      if (held) return C::return_value(el->dragging ? 0 : 1);
      el->dragging = false;
      return C::return_value(1);
    }
    case 13:  // btn_set_toggle: a three-frame sheet wide enough becomes two rows of three
      if (el) {
        el->state_row = a(2);
        if (el->image && el->frame_count == 3) {
          const std::uint64_t iw = el->image->width, ih = el->image->height;
          if (iw % 6 == 0 && iw >= 4 * ih) {
            el->frame_count = 6;
            el->cell_width = static_cast<std::uint32_t>(iw / 6);
          }
        }
      }
      return C::continue_void();
    case 14: {  // btn_get_pos: x, then y, into script variables (0 and 0 without the element)
      std::vector<std::int32_t>& vars = vm.frame_vars();
      auto put = [&](std::int32_t index, std::int32_t v) {
        if (index >= 0 && static_cast<std::size_t>(index) < vars.size()) vars[static_cast<std::size_t>(index)] = v;
      };
      put(a(2), el ? el->x : 0);
      put(a(3), el ? el->y : 0);
      return C::continue_void();
    }
    case 15: {  // btn_enable
      const bool on = a(2) != 0;
      each(a(1), [on](WindowElement& e) { e.enabled = on; });
      return C::continue_void();
    }
    case 16: {  // btn_set_alpha
      const auto alpha = static_cast<std::uint8_t>(std::clamp(a(2), 0, 255));
      each(a(1), [alpha](WindowElement& e) { e.alpha = alpha; });
      return C::continue_void();
    }
    case 17:  // btn_get_push: a press is reported once
      if (!group) return C::return_value(-1);
      return C::return_value(std::exchange(group->pushed_id, -1));
    case 18:  // btn_expansion
      if (el) el->depth = a(2);
      return C::continue_void();
    case 19:    // btn_lock: 0 ms lasts until btn_unlock
    case 20: {  // btn_unlock
      auto lock = [&](TextWindow& g) {
        g.locked = n == 19;
        if (n == 19) g.lock_ms = std::max(a(1), 0);
      };
      if (w < 0) {
        for (TextWindow& g : windows) lock(g);
      } else if (group) {
        lock(*group);
      }
      return C::continue_void();
    }
    case 21:  // btn_set_anim
      set_element_animation(vm, env);
      return C::continue_void();
    case 22:  // btn_set_hit: a press from the script
      if (group && !waiting_for_sound && group->initialized && !group->locked && el && el->enabled) {
        group->pushed_id = a(1);
        el->state = ButtonState::Pressed;
        if (el->click_value != 0) queue_effect({TextUiEffect::Kind::CallLabel, 2, el->click_value, {}});
      }
      return C::continue_void();
    case 23:  // btn_get_onmouse: the slot stays
      return C::return_value(group ? group->hover_id : -1);
    case 24:  // btn_anim_clear: dropped without being applied
      each(id_or_all, [](WindowElement& e) {
        e.animation.reset();
        e.animation_playing = 0;
        e.anim_held = false;
      });
      return C::continue_void();
    case 25:  // btn_get_offmouse
      if (!group) return C::return_value(-1);
      return C::return_value(std::exchange(group->left_id, -1));
    case 26:  // btn_onmouse_clear
      if (group) group->hover_id = group->left_id = group->current_hover = -1;
      return C::continue_void();
    case 28: case 29: case 31:  // btn_link and two more without effect
      return C::continue_void();
    case 30: case 32: case 37: case 38: case 39: case 40:
      return C::return_value(0);
    case 33:  // btn_anime_is
      return C::return_value(el && el->animation ? 1 : 0);
    case 34:  // btn_anime_get_status
      return C::return_value(el ? el->animation_playing : 0);
    case 35:  // run to its end and applied
      if (el) el->finish_animation();
      return C::continue_void();
    case 36:  // btn_mode
      for (TextWindow& g : windows) g.mode = a(0);
      return C::continue_void();
    case 42:  // btn_set_invalid_time: input is ignored until it has run down
      for (TextWindow& g : windows) g.invalid_ms = std::max(a(0), 0);
      return C::continue_void();
    case 43:  // btn_run_skip
      for (TextWindow& g : windows) g.run_skip = a(0) != 0;
      return C::continue_void();
    case 44:  // btn_is_lock
      return C::return_value(group && group->locked ? 1 : 0);
    case 45:  // btn_set_child
      if (el) el->children.push_back({a(2), a(3), a(4)});
      return C::continue_void();
    case 46:  // whether an element of the group is being dragged
      return C::return_value(group && std::any_of(group->elements.begin(), group->elements.end(),
                                                  [](const auto& kv) { return kv.second.dragging; })
                                 ? 1
                                 : 0);
    case 47:  // btn_get_onmouse_btn_no
      return C::return_value(group ? group->current_hover : -1);
    case 48:  // btn_get_status: the group's state, or with an id the element's
      if (vm.argc() < 2) return C::return_value(group && group->initialized ? 1 : 0);
      return C::return_value(el ? static_cast<std::int32_t>(el->state) : 0);
    default:  // 2 and everything above 48
      return C::continue_with(0);
  }
}

void TextUiState::create_element(VmContext& vm, const TextSyscallEnv& env) {
  const std::uint32_t n = vm.number();
  auto a = [&](std::size_t i) { return vm.arg(i); };
  const std::int32_t w = a(0), id = a(1);
  // 1.-2. The name, and what graphic.dat says of it.
  std::string name;
  if (n != 27) name = vm.files().get(a(2), vm.string_regs()).value_or(std::string{});
  const std::string_view key = text::trim_white_space(name);
  const gfx::CatalogEntry* entry = key.empty() ? nullptr : catalog.lookup(key);
  const std::string_view file = entry ? std::string_view(entry->image_file) : key;
  const std::int64_t cx = entry ? entry->param(2) : 0, cy = entry ? entry->param(3) : 0;
  // 3. The image.
  gfx::SharedSurface image;
  if (!text::trim_white_space(file).empty() && env.files) image = text_ui::load_ui_image(*env.files, file);
  // 4.-5. The position and the kind.
  Point at;
  if (n == 3) {
    at = {saturate_i32(cx + (image ? image->offset_x : 0)), saturate_i32(cy + (image ? image->offset_y : 0))};
  } else {
    at = {saturate_i32(cx + a(7)), saturate_i32(cy + a(8))};
  }
  // 6. The group; one not initialized becomes so, keeping its priority.
  if (w < 0 || static_cast<std::size_t>(w) >= windows.size()) return;
  TextWindow& g = windows[static_cast<std::size_t>(w)];
  if (!g.initialized) {
    g.initialized = true;
    g.shown = true;
  }
  // 7. The element.
  WindowElement el;
  el.image_name = std::move(name);
  el.id = id;
  el.x = at.x;
  el.y = at.y;
  el.depth = g.priority;
  el.kind = a(6);
  el.click_value = std::max(a(3), 0);
  el.enter_value = std::max(a(4), 0);
  el.leave_value = std::max(a(5), 0);
  if (image) {
    // 8. The frames, the catalogue's animation, the trace.
    el.set_image(std::move(image));
    if (entry && (entry->flags & kCatalogAnimated) != 0 && !entry->animation_file.empty()) {
      if (auto program = text_ui::load_ani_program(env.files, entry->animation_file)) {
        el.animation.emplace(std::move(program), static_cast<std::uint64_t>(id));
        el.animation_playing = 1;
        if (env.skip_mode) el.finish_animation();
      }
    }
    if (button_trace_on()) trace_element(w, el);
  } else if (n == 27 && vm.argc() >= 11 && a(9) > 0 && a(10) > 0) {
    // 9. A bare hit box.
    el.cell_width = static_cast<std::uint32_t>(a(9));
    el.cell_height = static_cast<std::uint32_t>(a(10));
  }
  // 10. An element already under the id is replaced.
  g.elements.insert_or_assign(id, std::move(el));
}

void TextUiState::set_element_animation(VmContext& vm, const TextSyscallEnv& env) {
  const std::string name = vm.files().get(vm.arg(2), vm.string_regs()).value_or(std::string{});
  std::shared_ptr<const gfx::AniProgram> program = text_ui::load_ani_program(env.files, name);
  WindowElement* el = find_element(windows, vm.arg(0), vm.arg(1));
  if (!el) return;
  el->finish_animation();
  if (!program) return;
  el->animation.emplace(std::move(program), static_cast<std::uint64_t>(vm.arg(1)));
  el->anim_held = vm.arg(3) != 0;
  el->animation_playing = 1;
  if (env.skip_mode) el->finish_animation();
}

}  // namespace quibrel
