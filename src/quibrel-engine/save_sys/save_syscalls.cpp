#include "quibrel-engine/save_sys/save_syscalls.h"

#include <fmt/format.h>

#include <algorithm>

#include "quibrel-gfx/compositor.h"
#include "quibrel-save/slot_files.h"

namespace quibrel {
namespace {

using C = SyscallControl;

constexpr std::uint32_t kRegisterForm = 0x10000000;

C flag(bool b) noexcept { return C::return_value(b ? 1 : 0); }

// A load queued: the script stops for the rest of the frame and the engine applies the game at the
// end of the frame's script phase.
C load_answer(const Result<bool>& loaded) noexcept {
  return loaded && *loaded ? C::yield_frame() : C::return_value(0);
}

// Value `index` of a slot's 1024 values (0 beyond them); none when the file is missing or unreadable.
std::optional<std::int32_t> slot_value(const SaveFolder& folder, std::int32_t slot, std::int32_t index) {
  auto record = load_slot_file(folder, slot);
  if (!record || !*record) return std::nullopt;
  const std::vector<std::int32_t>& values = (*record)->local_vars;
  const auto i = static_cast<std::size_t>(std::max(index, 0));
  return i < values.size() ? values[i] : 0;
}

// save: the save point (taken from the state after this call when nothing better exists), the slot
// file, then the global values and system.dat, written also when the slot is locked.
C save(SaveState& s, VmContext& vm, SaveCallEnv& env) {
  if (!s.capture_save_record(env.scene) && !s.save_point) s.set_save_point(vm, env.scene, env.bgm_name, true);
  const auto saved = s.save_slot(vm.arg(0), nullptr, env.scene, env.bgm_name, true);
  s.copy_globals(vm.globals());
  (void)s.write_system();
  return flag(saved && *saved);
}

// open (0x03): the slot's date into a string register.
C slot_date(SaveState& s, VmContext& vm) {
  const auto t = slot_file_time(s.folder, vm.arg(0));
  if (!t) return C::return_value(0);
  const auto a1 = static_cast<std::uint32_t>(vm.arg(1));
  if (vm.argc() >= 2 && (a1 & kRegisterForm) && (a1 & ~kRegisterForm) <= 255) {
    vm.set_string_reg(a1 & ~kRegisterForm, fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", t->year, t->month,
                                                       t->day, t->hour, t->minute, t->second));
  }
  return C::return_value(1);
}

C set_text_rect(SaveState& s, const VmContext& vm) {
  if (vm.argc() >= 4) {
    s.text_rect = {vm.arg(0), vm.arg(1), vm.arg(2), vm.arg(3)};
  } else {
    s.text_rect[2] = vm.arg(0);
    s.text_rect[3] = vm.arg(1);
  }
  return C::continue_void();
}

// thumbnail_renew: the save point gets the thumbnail of the frame shown now.
C renew_thumbnail(SaveState& s, const SaveScene& scene) {
  if (s.save_point && s.thumb_width > 0 && s.thumb_height > 0) {
    const Framebuffer& f = scene.frame();
    const auto w = static_cast<std::uint32_t>(s.thumb_width), h = static_cast<std::uint32_t>(s.thumb_height);
    const auto pixels = gfx::make_thumbnail(f.pixels, f.width, f.height, w, h,
                                            s.thumbnail_mosaic || s.all_mosaic_thumbnail, kThumbMosaicBlock);
    (void)save_thumbnail(*s.save_point, w, h, pixels);
  }
  return C::continue_void();
}

}  // namespace

SyscallControl save_syscall(SaveState& s, VmContext& vm, SaveCallEnv env) {
  const std::int32_t a0 = vm.arg(0), a1 = vm.arg(1);
  switch (vm.number()) {
    case 0x00: return save(s, vm, env);
    case 0x01: return load_answer(s.load_slot(a0, env.program));
    case 0x02: {  // save_set_title
      TextLookup t = vm.texts().get(a0, vm.string_regs());
      s.title_text_id = static_cast<std::int32_t>(t.id);
      s.title = std::move(t.text);
      return C::continue_void();
    }
    case 0x03: return slot_date(s, vm);
    case 0x04:  // save_set_thumbnail_size
      s.thumb_width = std::clamp(a0, 0, 640);
      s.thumb_height = std::clamp(a1, 0, 480);
      return C::continue_void();
    case 0x05: case 0x06: case 0x08: case 0x09: case 0x0d: case 0x0e: case 0x10:
      return flag(slot_file_exists(s.folder, a0));
    case 0x07:  // save_set_font_size
      s.save_font_size = a0 > 7 ? std::min(a0, 72) : 8;
      return C::continue_void();
    case 0x0a: return C::return_value(slot_value(s.folder, a0, a1).value_or(0));
    case 0x0b:  // save_point
      s.pending_save_point.reset();
      s.set_save_point(vm, env.scene, std::move(env.bgm_name), true);
      return C::continue_void();
    case 0x0c: s.thumbnail_mosaic = a0 != 0; return C::continue_void();
    case 0x0f: return set_text_rect(s, vm);
    case 0x11: return C::return_value(s.system.settings_i32(24));  // get_new_savefile: the slot saved last
    case 0x12: s.autosave_enabled = a0 != 0; return C::continue_void();
    case 0x13: return flag(s.autosave_enabled && slot_file_exists(s.folder, kContinueSlot));
    case 0x14: return load_answer(s.load_slot(kContinueSlot, env.program));
    case 0x15: s.save_text = vm.texts().get(a0, vm.string_regs()).text; return C::continue_void();
    case 0x16: return renew_thumbnail(s, env.scene);
    case 0x17: s.save_font_type = a0; return C::continue_void();
    case 0x18:  // set_load_after_process
      s.after_load_enabled = a0 > 0;
      s.after_load_label = a0;
      return C::continue_void();
    case 0x1a: s.save_font_effect = a0; return C::continue_void();
    case 0x1b: s.save_font_color = {a0, a1}; return C::continue_void();
    case 0x1c: {
      const auto r = delete_slot_file(s.folder, a0);
      return flag(r && *r);
    }
    case 0x1d: {
      const auto r = move_slot_file(s.folder, a0, a1);
      return flag(r && *r);
    }
    case 0x1e: {
      const auto r = copy_slot_file(s.folder, a0, a1);
      return flag(r && *r);
    }
    case 0x1f: return C::continue_void();  // load_thumbnail
    case 0x20: {
      const auto r = set_slot_lock(s.folder, a0, a1 != 0);
      return flag(r && *r);
    }
    case 0x21: {  // is_save_lock
      const auto r = load_slot_file(s.folder, a0);
      return flag(r && *r && (*r)->locked);
    }
    case 0x22: return flag(s.save_point.has_value());
    case 0x23: s.save_point.reset(); return C::continue_void();
    case 0x24: s.save_point_locked = a0 != 0; return C::continue_void();
    case 0x26: return load_answer(s.load_history(static_cast<std::uint32_t>(std::max(a0, 0)), env.program));
    case 0x27: return flag(history_file_exists(s.folder, static_cast<std::uint32_t>(std::max(a0, 0))));
    case 0x28: {  // No: whether a slot value is the one expected
      const auto v = slot_value(s.folder, a0, a1);
      return flag(v && *v == vm.arg(2));
    }
    default:  // 0x19, 0x25 and everything above 0x28
      return C::continue_with(0);
  }
}

}  // namespace quibrel
