// The host's numbered commands (slot 17), the app's life-cycle events (slot 5), the frame rate
// and text scale (slot 18), the system data written on request (slot 6), and the runtime
// settings behind them that creation and the settings by key share.
#include "quibrel-capi/commands.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "quibrel-capi/guard.h"
#include "quibrel-capi/last_error.h"
#include "quibrel-capi/runtime.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-engine/save_sys/engine_save.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::capi {

// Pure translation without touching the runtime. The value travels in two forms, as a byte and as
// a 32-bit number, and from_code has the last word on whether the code exists.
std::optional<HostCommand> map_host_command(std::int32_t code, std::int32_t value) noexcept {
  std::uint8_t byte = 0;
  std::int32_t i32 = value;
  switch (code) {
    // Clamped before it is narrowed: 300 becomes 100, whereas a bare cast to eight bits would make
    // it 44. Negative values become 0.
    case 14: case 15: case 16: byte = static_cast<std::uint8_t>(std::clamp(value, 0, 100)); break;
    case 19: i32 = std::max(value, 0); break;
    case 20: byte = value != 0 ? 1 : 0; break;
    default: break;
  }
  // For codes without a case above, the byte is 0 and the number is the host's value unchanged.
  return HostCommand::from_code(code, byte, i32);
}

std::int32_t EngineRuntime::command(EngineRuntime* rt, std::int32_t code, std::int32_t value) noexcept {
  if (rt == nullptr) return kPluginError;
  // An exception leaving a noexcept function would end the process, so the work runs inside the
  // guard, which is given the value to return and a way to record the text.
  return guard_fault(
      kPluginError,
      [&] {
        const std::optional<HostCommand> cmd = map_host_command(code, value);
        if (!cmd) {
          // An unknown code is the caller's mistake and only sets the error text; a command that
          // fails in the engine is recorded as a fault below.
          rt->set_error(fmt::format("unknown command id {}", code));
          return kPluginError;
        }
        if (Status st = rt->engine().host_command(*cmd); !st) {
          rt->record_fault(st.error().fmt());
          return kPluginError;
        }
        return kPluginOk;
      },
      [&](const std::string& text) { rt->record_fault(text); });
}

// Text already laid out was measured with the old fonts, so the setters here call this after a
// change of scale, font or policy.
void EngineRuntime::relayout_message_box() {
  TextUiState& ui = engine().text_ui;
  ui.message_box.relayout(ui.fonts);
}

std::int32_t EngineRuntime::set_text_scale(EngineRuntime* rt, float scale) noexcept {
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] {
    if (rt == nullptr) {
      // There is no runtime to keep the text in, so it goes to set_last_error instead.
      set_last_error("runtime is NULL");
      return kPluginError;
    }
    // The result of set_ui_scale decides whether the message box is laid out again.
    if (rt->engine().text_ui.fonts.set_ui_scale(scale)) rt->relayout_message_box();
    return kPluginOk;
  });
}

namespace {

// With the error code overload, a path that cannot be examined counts as no file instead of
// throwing.
bool names_regular_file(const char* path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);  // links followed
}

}  // namespace

std::int32_t EngineRuntime::set_custom_font(EngineRuntime* rt, const char* path) noexcept {
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] {
    if (rt == nullptr) {
      set_last_error("runtime is NULL");
      return kPluginError;
    }
    // The cleaned copy serves only the blank test and the message. The file is looked up and
    // loaded by the original bytes, because a file name need not be valid UTF-8.
    const std::string text = path != nullptr ? sanitize_utf8(path) : std::string();
    // Stays empty for a null or blank path, which skips the file check and hands nullopt to
    // load_custom_font.
    std::optional<std::string> font;
    if (!text::trim_white_space(text).empty()) {
      // The path as given, untrimmed.
      if (!names_regular_file(path)) {
        rt->set_error(fmt::format("custom font file does not exist: {}", text));
        return kPluginError;
      }
      font = std::string(path);
    }
    if (Status st = rt->engine().text_ui.fonts.load_custom_font(font); !st) {
      rt->set_error(st.error().fmt());
      return kPluginError;
    }
    rt->relayout_message_box();
    return kPluginOk;
  });
}

namespace {

// Expects a trimmed key in lower case. False means preserve, true means force and nullopt an
// unknown word. The empty key counts as preserve, so a null policy does too.
std::optional<bool> custom_font_policy_force(std::string_view policy) {
  constexpr std::string_view kPreserve[] = {"", "preserve", "preservespecial", "preserve_special",
                                            "preservespecialfonts"};
  constexpr std::string_view kForce[] = {"force", "forceall", "force_all"};
  if (std::find(std::begin(kPreserve), std::end(kPreserve), policy) != std::end(kPreserve)) return false;
  if (std::find(std::begin(kForce), std::end(kForce), policy) != std::end(kForce)) return true;
  return std::nullopt;
}

}  // namespace

std::int32_t EngineRuntime::set_custom_font_policy(EngineRuntime* rt, const char* policy) noexcept {
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] {
    if (rt == nullptr) {
      set_last_error("runtime is NULL");
      return kPluginError;
    }
    const std::string text = policy != nullptr ? sanitize_utf8(policy) : std::string();
    std::string key(text::trim_white_space(text));
    // Only ASCII letters are folded, independent of the locale, and the bytes of other characters
    // stay as they are. " Force_All " ends up as "force_all" and is accepted.
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::optional<bool> force = custom_font_policy_force(key);
    if (!force) {
      rt->set_error(fmt::format("unsupported custom font policy: {}", key));
      return kPluginError;
    }
    rt->engine().text_ui.fonts.set_custom_font_policy(*force);
    rt->relayout_message_box();
    return kPluginOk;
  });
}

std::int32_t EngineRuntime::save_system_data(EngineRuntime* rt) noexcept {
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] {
    if (rt == nullptr) return kPluginError;
    if (Status st = sync_global_flags(rt->engine()); !st) {
      rt->set_error(st.error().fmt());
      return kPluginError;
    }
    return kPluginOk;
  });
}

// ---- the creation steps that reach the runtime ----

void CreationSteps::set_custom_font_policy(EngineRuntime& rt, const std::string& policy) {
  (void)EngineRuntime::set_custom_font_policy(&rt, policy.c_str());
}

// The result is dropped, so a missing font file does not stop the creation here; the setter has
// already left its text in the runtime.
void CreationSteps::set_custom_font(EngineRuntime& rt, const std::string& path) {
  (void)EngineRuntime::set_custom_font(&rt, path.c_str());
}

// Unlike set_text_scale, this leaves the message box as it was. Laying it out again is the
// separate step below, for the caller to run.
bool CreationSteps::set_ui_scale(EngineRuntime& rt, float scale) { return rt.engine().text_ui.fonts.set_ui_scale(scale); }

void CreationSteps::relayout_message_box(EngineRuntime& rt) { rt.relayout_message_box(); }

void CreationSteps::command(EngineRuntime& rt, std::int32_t code, std::int32_t value) {
  (void)EngineRuntime::command(&rt, code, value);
}

// ---- slots ----

namespace {

// The engine's mute follows the handle's mute flag and the suspension together.
void apply_silence(PluginHandle& h) noexcept {
  // Either flag alone is enough for silence, so a resume does not bring the sound back while the
  // host has muted it.
  const bool silent = h.audio_muted.load(std::memory_order_relaxed) || h.suspended.load(std::memory_order_relaxed);
  if (h.runtime) h.runtime->engine().set_audio_muted(silent);
}

// Time spent in the background never counts as a frame interval.
void forget_frame_instant(PluginHandle& h) {
  auto stats = h.frame_stats.lock();
  // Without an earlier instant, the next frame has nothing to measure its interval from.
  if (!stats.poisoned()) stats->last_sample_ns.reset();
}

}  // namespace

std::int32_t command_slot(PluginHandle* h, std::int32_t code, std::int32_t value) {
  if (h == nullptr) return kPluginError;
  // Handled ahead of the runtime's own commands: the flag lives in the handle, so it is kept even
  // when there is no runtime yet to apply it to.
  if (code == kMuteCommand || code == kSetMuteCommand) {
    const bool was = h->audio_muted.load(std::memory_order_relaxed);
    // Only kMuteCommand toggles, and only for a negative value. With kSetMuteCommand, -1 is simply
    // non-zero and mutes.
    h->audio_muted.store(code == kMuteCommand && value < 0 ? !was : value != 0, std::memory_order_relaxed);
    apply_silence(*h);
    return kPluginOk;
  }
  return EngineRuntime::command(h->runtime.get(), code, value);
}

void lifecycle_event(PluginHandle* h, std::uint32_t event) {
  if (h == nullptr || !h->runtime) return;
  EngineRuntime& rt = *h->runtime;
  switch (event) {
    case 2: case 3:  // background
      h->backgrounded.store(true, std::memory_order_relaxed);
      forget_frame_instant(*h);
      reset_input(h);
      rt.engine().set_paused(true);
      break;
    case 1: case 4:  // foreground
      h->backgrounded.store(false, std::memory_order_relaxed);
      forget_frame_instant(*h);
      rt.engine().set_paused(false);
      break;
    case 5:  // memory trim
      (void)EngineRuntime::command(&rt, kTrimCachesCommand, 0);
      break;
    case 6: case 7:  // suspend, resume
      // Suspension only silences the engine, while the background events above pause it; the two
      // are kept in separate flags and do not cancel each other.
      h->suspended.store(event == 6, std::memory_order_relaxed);
      apply_silence(*h);
      break;
    default: break;
  }
}

std::int32_t set_frame_rate(PluginHandle* h, std::int32_t fps, float text_scale) {
  // A scale that is NaN, infinite, zero or negative leaves the current one alone. This runs before
  // the handle is checked, so a null handle with a usable scale also leaves "runtime is NULL" as
  // the last error. The outcome does not affect the value returned.
  if (std::isfinite(text_scale) && text_scale > 0.0f) {
    (void)EngineRuntime::set_text_scale(h != nullptr ? h->runtime.get() : nullptr, text_scale);
  }
  if (h == nullptr || !h->runtime) return kPluginError;
  // 0 and negative rates become 60, 500 becomes 240, and 1 to 240 pass unchanged.
  h->runtime->engine().frame_rate_cap = fps <= 0 ? 60 : std::min(fps, 240);
  return kPluginOk;
}

std::int32_t save_system(PluginHandle* h) {
  if (h == nullptr) return kPluginError;
  return EngineRuntime::save_system_data(h->runtime.get());
}

}  // namespace quibrel::capi
