// Screen transitions: the captured old frame blended with each newly composed frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quibrel-core/framebuffer.h"
#include "quibrel-gfx/image.h"

namespace quibrel::gfx {

class Compositor;

enum class TransitionKind : std::uint8_t { CrossFade = 0, Blur = 1, ShrinkingBox = 2, WhiteOut = 3, Mosaic = 4, Rule = 5 };

struct Transition {
  Framebuffer old;
  std::optional<ImageSurface> mask;
  std::uint32_t duration_ms = 0;
  std::uint32_t elapsed_ms = 0;
  std::uint32_t blur_pending = 0;
  std::uint8_t kind = 0;  // TransitionKind value
  std::uint8_t number = 0;
  bool skippable = false;
  bool awaited = false;
  bool captured = false;

  // Kept between the steps of a rule transition: the rule values of the frame's columns for each
  // mask row (one row when there is no mask, every row being the same), for the frame size and
  // mask they were made for; made again when either changes.
  struct RuleValues {
    std::vector<std::uint8_t> values;
    std::uint32_t width = 0, height = 0, rows = 0;
    const std::uint8_t* mask_pixels = nullptr;
    std::uint32_t mask_width = 0, mask_height = 0;
  };
  RuleValues rule_values;

  // c: 1 when the duration is 0, else min(1, elapsed / duration).
  float progress() const noexcept;
  // f: (1 - c) * 255, clamped and truncated.
  std::uint8_t old_weight() const noexcept;

  // Rewrites the compositor's frame for the current progress.
  void step(Compositor& compositor);
};

// Puts `src` (nearest-neighbour stretched) over `dst` with `weight` as its alpha; alpha 255 written.
void transition_blend(Framebuffer& dst, const std::uint8_t* src, std::uint32_t src_w, std::uint32_t src_h,
                      std::uint8_t weight);

}  // namespace quibrel::gfx
