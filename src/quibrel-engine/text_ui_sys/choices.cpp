// Group 6: the select list, its layout, the choice wait and the re-translation of a shown list.
#include <algorithm>

#include "quibrel-core/rounding.h"
#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-engine/text_ui_sys/ui_values.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using Kind = TextUiEffect::Kind;

// Pixels between two stacked options. layout_choices counts it n - 1 times in the block height and
// once per step, and the two must agree for the list to stay centred.
constexpr std::int32_t kChoiceGap = 14;

// A process label is present when it is above 0.
std::optional<std::int32_t> process_label(std::int32_t v) noexcept {
  return v > 0 ? std::optional<std::int32_t>(v) : std::nullopt;
}

// Rounds towards negative infinity, while plain division rounds towards zero: -3 gives -((3 + 1) /
// 2) = -2, not -1.
std::int64_t floor_half(std::int64_t v) noexcept { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

// Keeps the image's own grid when that has several frames. Otherwise it guesses the frame count
// from the smallest vertical distance p between options that carry a position: with ys 100, 150
// and 200, p is 50, so an image 150 high becomes three frames of 50 and one 100 high becomes two.
// layout_choices and draw both call it with the same list, so they agree on the cell size.
text_ui::FrameGrid choice_frame_grid(const gfx::ImageSurface& frame, const std::vector<ChoiceEntry>& choices) {
  const text_ui::FrameGrid grid = text_ui::frame_grid(frame);
  if (grid.frames > 1) return grid;
  std::vector<std::int32_t> ys;
  for (const ChoiceEntry& c : choices) {
    // A position of (0, 0) means none was given, so it must not enter the distances.
    if (c.pos_x != 0 || c.pos_y != 0) ys.push_back(c.pos_y);
  }
  std::sort(ys.begin(), ys.end());
  // Without this, two options side by side would give p = 0, and the height tests below would pass
  // for nearly every image.
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  if (ys.size() < 2) return grid;
  std::int64_t p = INT64_MAX;
  for (std::size_t i = 1; i < ys.size(); ++i) p = std::min(p, std::int64_t{ys[i]} - ys[i - 1]);
  const std::int64_t h = frame.height;
  // Three frames must be tried before two: a height of 150 with p = 50 passes both tests, and the
  // second would cut it into halves of 75.
  if (h % 3 == 0 && h >= 3 * p) return {3, frame.width, frame.height / 3};
  if (h >= 2 * p && h % 2 == 0) return {2, frame.width, frame.height / 2};
  return grid;
}

// Recomputes every rect from the current list, because the centred start depends on the number of
// options. For example, without a frame image, a screen height of 720, font size 24 and three
// options give h = 44 and y = (720 - 28 - 132) / 2 = 280, then 338 and 396. A list too tall for
// the screen starts at 24 and runs off the bottom.
void TextUiState::layout_choices() {
  if (choices.empty()) return;
  const auto n = static_cast<std::int64_t>(choices.size());
  std::int64_t w = 0, h = 0;
  if (choice_frame) {
    const text_ui::FrameGrid grid = choice_frame_grid(*choice_frame, choices);
    w = std::max<std::int64_t>(grid.cell_width, 120);
    h = std::max<std::int64_t>(grid.cell_height, 32);
  } else {
    w = std::clamp<std::int64_t>(std::int64_t{screen_width} * 3 / 5, 280, 680);
    h = message_box.font_size <= 20 ? 40 : std::int64_t{message_box.font_size} + 20;
  }
  std::int64_t y = std::max<std::int64_t>((std::int64_t{screen_height} - kChoiceGap * (n - 1) - h * n) / 2, 24);
  const std::int64_t x0 = std::max<std::int64_t>((std::int64_t{screen_width} - w) / 2, 16);
  for (ChoiceEntry& c : choices) {
    // True when the option has no position of its own and takes the computed one. A single
    // non-zero coordinate is enough to use both given values.
    const bool placed = c.pos_x == 0 && c.pos_y == 0;
    c.rect = PixelRect{placed ? saturate_i32(x0) : c.pos_x, placed ? saturate_i32(y) : c.pos_y, saturate_i32(w),
                       saturate_i32(h)};
    // Advances for options with their own position too, so an automatic one keeps the slot of its
    // index.
    y += h + kChoiceGap;
  }
}

// Changes display_text only; text stays the lookup key, so turning translation off can restore it.
// The rects do not depend on the texts and stay as they are.
void TextUiState::retranslate_choices() {
  if (!choices_shown) return;
  const bool active = translation_active();
  for (ChoiceEntry& c : choices) {
    if (!active) {
      c.display_text = c.text;
    } else if (auto t = translation.lookup_exact(c.text)) {
      // On a failed lookup the text already displayed stays.
      c.display_text = std::move(*t);
    }
  }
}

void TextUiState::clear_choices() noexcept { choices.clear(); }

// Argument 0 names the frame image and arguments 1 to 3 give the colours; choice_text uses the
// first for normal and the second for hovered options. An empty name leaves no image, and draw
// then fills plain rectangles.
void TextUiState::set_select_frame(VmContext& vm, const TextSyscallEnv& env) {
  std::string name = vm.files().get(vm.arg(0), vm.string_regs()).value_or(std::string());
  choice_frame = !name.empty() && env.files ? text_ui::load_ui_image(*env.files, name) : nullptr;
  choice_frame_name = std::move(name);
  for (std::size_t i = 0; i < 3; ++i) choice_colors[i] = text_ui::opaque_color(static_cast<std::uint32_t>(vm.arg(i + 1)));
  clear_choices();
  choices_shown = false;
  decided_choice.reset();
}

void TextUiState::add_choice(VmContext& vm) {
  vm.history_skip() = 0;
  queue_effect({Kind::EndHistorySkip, 0, 0, {}});
  TextLookup fetched = vm.texts().get(vm.arg(0), vm.string_regs());
  ChoiceEntry c;
  // The lookup has to come before the next line, which moves the source text away.
  c.display_text = translation.lookup_exact(fetched.text).value_or(fetched.text);
  c.text = std::move(fetched.text);
  c.index = choices.size();
  c.jump_label = vm.arg(1);
  c.pos_x = vm.arg(2);
  c.pos_y = vm.arg(3);
  c.extra = vm.arg(4);
  choices.push_back(std::move(c));
  // Each new option moves the whole centred block up by half a step, so the earlier rects are out
  // of date as well.
  layout_choices();
  choices_shown = true;
  if (!hovered_choice) hovered_choice = 0;
}

// k must be a valid index into choices. The answer is either a jump to the option's label or, when
// the label is not above 0 or does not resolve, the value k.
SyscallControl TextUiState::decide(VmContext& vm, std::size_t k) {
  // A copy, since clear_choices destroys the entry before its label is read.
  const ChoiceEntry chosen = choices[k];
  decided_choice = k;
  choices_shown = false;
  clear_choices();
  if (on_decide_label) queue_effect({Kind::CallLabel, 1, *on_decide_label, {}});
  bump_change_counter();  // the list leaves the screen, also when the answer is a value
  if (chosen.jump_label > 0) {
    if (const auto address = vm.resolve_label(chosen.jump_label)) {
      vm.pc() = *address;
      return C::continue_void();
    }
  }
  return C::return_value(static_cast<std::int32_t>(std::min<std::size_t>(k, INT32_MAX)));
}

SyscallControl TextUiState::choice_wait(VmContext& vm, const TextSyscallEnv& env) {
  // 1.
  if (choices.empty()) return C::return_value(-1);
  const std::size_t n = choices.size();
  // A hovered index that names no option (the list was refilled) counts as none.
  if (hovered_choice && *hovered_choice >= n) hovered_choice.reset();
  // Both snapshots are taken before the list is shown below, so that showing it counts as a change
  // at the end.
  const bool shown_at_start = choices_shown;
  const std::optional<std::size_t> hovered_at_start = hovered_choice;
  // 2.-3.
  if (!choices_shown) {
    layout_choices();
    choices_shown = true;
    hovered_choice = 0;
  }
  if (!options_requested) {
    // Set even when translation is disabled, so the texts are handed over at most once until
    // select_begin clears the flag.
    options_requested = true;
    if (translation.enabled) {
      std::vector<std::string> texts;
      texts.reserve(n);
      for (const ChoiceEntry& c : choices) texts.push_back(c.text);
      translation.translate_options(std::move(texts));
    }
  }
  std::optional<std::size_t> decision;
  // 4. A locked list only waits.
  if (!choices_locked) {
    const InputEdges& in = env.input;
    // Taken after the default highlight above, so that the first highlight does not trigger the
    // move label.
    const std::optional<std::size_t> hovered_before = hovered_choice;
    // 5. The pointer: the hit option whose centre is nearest.
    const bool moved = in.dx != 0 || in.dy != 0;
    const bool clicked = (in.pushed & key_flag::kLeftButton) != 0;
    std::optional<std::size_t> hit;
    std::uint64_t best = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const PixelRect& r = choices[i].rect;
      const std::int64_t px = in.x, py = in.y;
      // The right and bottom edges are exclusive, so options that touch never both match. The sums
      // are 64-bit, as x plus width may exceed 32 bits.
      if (px < r.x || px >= std::int64_t{r.x} + r.width || py < r.y || py >= std::int64_t{r.y} + r.height) continue;
      const std::int64_t ddx = px - (r.x + floor_half(r.width)), ddy = py - (r.y + floor_half(r.height));
      const std::uint64_t d = static_cast<std::uint64_t>(ddx * ddx) + static_cast<std::uint64_t>(ddy * ddy);
      // Matters when rects overlap: with centres at y = 20 and y = 50 and the pointer at 36, the
      // squares 256 and 196 pick the second. On a tie the lower index stays.
      if (!hit || d < best) {
        hit = i;
        best = d;
      }
    }
    // A resting pointer is ignored, otherwise it would undo each move made with the keys.
    if (hit && (moved || clicked)) {
      hovered_choice = hit;
      if (clicked) decision = hit;
    }
    // 6. Keys.
    if (in.pushed & key_flag::kUp) {
      // Wraps around: with three options, Up from 0 goes to 2. With nothing hovered, Up starts at
      // the last option and Down at the first.
      hovered_choice = hovered_choice ? (*hovered_choice == 0 ? n - 1 : *hovered_choice - 1) : n - 1;
    } else if (in.pushed & key_flag::kDown) {
      hovered_choice = hovered_choice ? (*hovered_choice + 1) % n : 0;
    }
    // Runs after the arrow keys, so Down and Enter in the same call choose the newly hovered
    // option. A click takes precedence.
    if (!decision && (in.pushed & (key_flag::kSpace | key_flag::kEnter))) decision = hovered_choice.value_or(0);
    // 7. Process labels.
    if (hovered_choice != hovered_before && on_move_label) queue_effect({Kind::CallLabel, 1, *on_move_label, {}});
    // Cancelling only queues its label; it makes no decision, so the list stays open.
    if ((in.pushed & (key_flag::kEscape | key_flag::kRightButton)) && on_cancel_label) {
      queue_effect({Kind::CallLabel, 1, *on_cancel_label, {}});
    }
  }
  // 8.
  if (decision) return decide(vm, *decision);
  // 9. The wait bumps the counter only when something about the list changed.
  skip_bump_ = choices_shown == shown_at_start && hovered_choice == hovered_at_start;
  return C::rewind_and_yield(WaitKind::choice());
}

SyscallControl TextUiState::select_syscall(VmContext& vm, const TextSyscallEnv& env) {
  const std::size_t argc = vm.argc();
  const bool early = vm.era() == ScriptEra::Era0 || vm.era() == ScriptEra::Era1;
  // Without an argument this unlocks the list.
  auto lock = [&] { choices_locked = argc > 0 && vm.arg(0) != 0; };
  switch (vm.number()) {
    case 0x00: set_select_frame(vm, env); return C::continue_void();  // select
    case 0x01:                                                        // select_begin
      vm.history_skip() = 0;
      queue_effect({Kind::EndHistorySkip, 0, 0, {}});
      clear_choices();
      choices_shown = false;
      decided_choice.reset();
      // Lets add_choice highlight option 0 again. Frame, colours, process labels and lock carry
      // over to the new list.
      hovered_choice.reset();
      options_requested = false;
      return C::continue_void();
    case 0x02: add_choice(vm); return C::continue_void();  // select_add
    case 0x03: return choice_wait(vm, env);                // SELECT
    case 0x04:                                              // select_clear
      choices_shown = false;
      clear_choices();
      hovered_choice.reset();
      return C::continue_void();
    case 0x05:  // select_set_offset
      if (argc > 0) {
        const std::int32_t i = vm.arg(0);
        // An index outside the list is ignored. draw adds the offset to the frame it picks for
        // this option.
        if (i >= 0 && static_cast<std::size_t>(i) < choices.size()) choices[static_cast<std::size_t>(i)].cell_offset = vm.arg(1);
      } else if (!choices.empty()) {
        choices.front().cell_offset = 0;
      }
      return C::continue_void();
    case 0x06:  // select_set_process; select_lock in the early eras and with one argument
      // The early eras always lock or unlock here, whatever the argument count; later ones do so
      // only with exactly one argument.
      if (early || argc == 1) {
        lock();
      } else if (argc == 0) {
        on_move_label.reset();
        on_decide_label.reset();
        on_cancel_label.reset();
      } else {
        // A value of 0 or below switches that label off.
        on_move_label = process_label(vm.arg(0));
        on_decide_label = process_label(vm.arg(1));
        on_cancel_label = process_label(vm.arg(2));
      }
      return C::continue_void();
    case 0x07: lock(); return C::continue_void();                                   // select_lock
    case 0x08: return C::return_value(static_cast<std::int32_t>(env.input.held));     // get_select_on_key
    case 0x09: return C::return_value(static_cast<std::int32_t>(env.input.released)); // get_select_pull_key
    case 0x0a: return C::return_value(static_cast<std::int32_t>(env.input.pushed));   // get_select_push_key
    default: return C::continue_with(0);
  }
}

}  // namespace quibrel
