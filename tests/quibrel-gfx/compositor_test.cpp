/*
 * Checks the state that surrounds drawing: ids, sequence numbers, the generation counter, filtered
 * copies, frame resets and the timed parts. update_animations is the clock: it takes a step in
 * milliseconds and advances crossfades, shake, transition and cell animations, removing finished
 * crossfades and transitions. Tests set public fields or call sprite_mut, advance the time and
 * read the fields back, without calling compose. Sprite pointers are fetched anew through the id
 * when a step may have removed or replaced the sprite. Cell animations are also ticked directly,
 * without a compositor.
 */
#include <gtest/gtest.h>

#include "quibrel-gfx/compositor.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The default colour has red in its lowest byte: 0xFF204080 is red 0x80, green 0x40, blue 0x20,
// opaque.
SharedSurface img(std::uint32_t w, std::uint32_t h, std::uint32_t colour = 0xFF204080u) {
  return share(ImageSurface::filled(w, h, colour));
}

TEST(Compositor, InitialState) {
  // A size of 0 x 0 is raised to one pixel, so the frame has a pixel to fill with the opaque black
  // background.
  Compositor c(0, 0);
  EXPECT_EQ(c.frame.width, 1u);
  EXPECT_EQ(c.frame.height, 1u);
  EXPECT_EQ(c.frame.pixels, (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(c.generation, 1u);
  EXPECT_EQ(c.next_seq, 1u);
  EXPECT_EQ(c.next_id, 1u);
  EXPECT_EQ(c.background, 0xFF000000u);
  EXPECT_TRUE(c.has_content);
  EXPECT_FALSE(c.fade);
  EXPECT_FALSE(c.transition);
  EXPECT_EQ(render_mode_name(RenderMode::Modern3D), "Modern3D");
  EXPECT_EQ(render_mode_name(RenderMode::Legacy2D), "Legacy2D");
}

TEST(Sprite, Defaults) {
  Compositor c(8, 8);
  ImageSurface s = ImageSurface::filled(2, 2, 0);
  // The surface offsets have to arrive as the sprite's origin, signs included.
  s.offset_x = -3;
  s.offset_y = 5;
  const std::uint32_t id = c.add_sprite(share(s), 7);
  const Sprite* sp = c.sprite(id);
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->id, id);
  EXPECT_EQ(sp->priority, 7);
  EXPECT_EQ(sp->seq, 1u);
  EXPECT_EQ(sp->origin_x, -3.0f);
  EXPECT_EQ(sp->origin_y, 5.0f);
  EXPECT_EQ(sp->scale_x, 1.0f);
  EXPECT_EQ(sp->color, (Rgba8{255, 255, 255, 255}));
  EXPECT_TRUE(sp->tone.is_neutral());
  EXPECT_EQ(sp->blend, BlendMode::Alpha);
  EXPECT_TRUE(sp->visible);
  EXPECT_TRUE(sp->shakes);
  EXPECT_FALSE(sp->animation);
  EXPECT_FALSE(sp->filtered);
  EXPECT_EQ(sp->fx.kind, 0u);
}

// Each operation and whether it moves the generation.
TEST(Compositor, GenerationRules) {
  // The operations run in list order on this one compositor. remove_sprite depends on the id 50
  // inserted earlier, and copy_channel on sprite a still being there.
  Compositor c(4, 4);
  const std::uint32_t a = c.add_sprite(img(2, 2), 0);
  const ImageSurface mask = ImageSurface::filled(2, 2, 0xFFFFFFFFu);
  struct Op {
    const char* name;
    std::function<void()> run;
    // Requesting a sprite for writing counts as a change even if the id does not exist, whereas a
    // failed removal or channel copy does not.
    bool moves;
  };
  const std::vector<Op> ops = {
      {"add_sprite", [&] { c.add_sprite(img(1, 1), 0); }, true},
      {"insert_sprite", [&] { c.insert_sprite(50, img(1, 1), 0); }, true},
      {"sprite (read)", [&] { (void)c.sprite(a); }, false},
      {"sprite_mut found", [&] { (void)c.sprite_mut(a); }, true},
      {"sprite_mut missing", [&] { (void)c.sprite_mut(999); }, true},
      {"remove_sprite found", [&] { (void)c.remove_sprite(50); }, true},
      {"remove_sprite missing", [&] { (void)c.remove_sprite(999); }, false},
      {"copy_channel found", [&] { EXPECT_TRUE(c.copy_channel(a, 0, 0, 1, 1, mask, 0, 0)); }, true},
      {"copy_channel missing", [&] { EXPECT_FALSE(c.copy_channel(999, 0, 0, 1, 1, mask, 0, 0)); }, false},
      {"set_crossfade", [&] { c.set_crossfade(std::nullopt, std::nullopt, 255, 100); }, true},
      {"reset_frame", [&] { c.reset_frame(4, 4); }, true},
      {"shrink_to_fit", [&] { c.shrink_to_fit(); }, false},
  };
  for (const auto& op : ops) {
    const std::uint64_t before = c.generation;
    op.run();
    // Only whether the counter moved is compared, not by how much, so an operation may raise it
    // more than once.
    EXPECT_EQ(c.generation != before, op.moves) << op.name;
  }
  // update_animations: nothing running, no base shake -> still; a base shake offset moves it.
  Compositor quiet(4, 4);
  quiet.add_sprite(img(1, 1), 0);
  std::uint64_t g = quiet.generation;
  quiet.update_animations(16);
  EXPECT_EQ(quiet.generation, g);
  // The step after this moves the counter by exactly one, although no timed effect is running.
  quiet.shake.base_x = 2;
  quiet.update_animations(16);
  EXPECT_EQ(quiet.generation, g + 1);
}

TEST(Compositor, Ids) {
  Compositor c(4, 4);
  // After the highest id the counter wraps to 1 and skips 0.
  c.next_id = 0xFFFFFFFFu;
  EXPECT_EQ(c.add_sprite(img(1, 1), 0), 0xFFFFFFFFu);
  EXPECT_EQ(c.add_sprite(img(1, 1), 0), 1u);
  // An explicit id at or above next_id pushes it to id + 1, here 8. Below, with next_id at 20, the
  // same id 7 leaves it alone.
  c.next_id = 3;
  c.insert_sprite(7, img(1, 1), 0);
  EXPECT_EQ(c.next_id, 8u);
  c.next_id = 20;
  c.insert_sprite(7, img(1, 1), 0);
  EXPECT_EQ(c.next_id, 20u);
  // Id + 1 would wrap to 0 here, so next_id stays at the maximum instead.
  c.insert_sprite(0xFFFFFFFFu, img(1, 1), 0);
  EXPECT_EQ(c.next_id, 0xFFFFFFFFu);
  // Insertion replaces and takes a new seq.
  const std::uint64_t seq = c.sprite(7)->seq;
  // The returned reference belongs to the new sprite, so x lands on the replacement. The higher
  // seq puts it behind older sprites of equal priority in drawing order.
  c.insert_sprite(7, img(1, 1), 3).x = 9;
  EXPECT_GT(c.sprite(7)->seq, seq);
  EXPECT_EQ(c.sprite(7)->x, 9.0f);
  EXPECT_EQ(c.sprite(7)->priority, 3);
}

TEST(Sprite, FiltersAndChannelCopies) {
  Compositor c(4, 4);
  const std::uint32_t id = c.add_sprite(img(2, 1, 0xFF0000FFu), 0);  // red 255
  const ImageSurface mask = ImageSurface::filled(2, 1, 0xFF000000u);  // blue 0
  Sprite* s = c.sprite_mut(id);
  s->set_filter(2, 0);  // grey
  ASSERT_TRUE(s->filtered);
  // Grey of pure red: 0.299 * 255 is about 76.
  EXPECT_EQ(s->filtered->pixels[0], 76);
  // The channel copy works on the grey copy.
  ASSERT_TRUE(c.copy_channel(id, 0, 0, 1, 1, mask, 0, 0));
  // The copied rectangle is one pixel: the mask's blue of 0 becomes the alpha of pixel 0, while
  // its grey value and the alpha of pixel 1 (byte 7) remain.
  EXPECT_EQ(c.sprite(id)->filtered->pixels[0], 76);
  EXPECT_EQ(c.sprite(id)->filtered->pixels[3], 0);
  EXPECT_EQ(c.sprite(id)->filtered->pixels[7], 255);
  // Mode 0 after a channel copy drops it.
  s = c.sprite_mut(id);
  s->set_filter(0, 0);
  EXPECT_FALSE(s->filtered);
  // A later filter starts again from the source, so the channel copy is lost.
  ASSERT_TRUE(c.copy_channel(id, 0, 0, 2, 1, mask, 0, 0));
  s = c.sprite_mut(id);
  // Mode 4 builds a new copy from the source. Alpha is 255 again and red 255 turns into 0; working
  // on the earlier copy would have kept alpha 0.
  s->set_filter(4, 0);
  EXPECT_EQ(s->filtered->pixels[3], 255);
  EXPECT_EQ(s->filtered->pixels[0], 0);  // negative of red 255
  EXPECT_EQ(s->source->pixels[0], 255);  // the source is untouched
}

TEST(Compositor, Crossfades) {
  Compositor c(4, 4);
  const std::uint32_t out = c.add_sprite(img(1, 1), 0), in = c.add_sprite(img(1, 1), 0);
  // A duration of 0 applies the final alphas at once, but the outgoing sprite survives until the
  // next update, even one with a step of 0.
  c.set_crossfade(out, in, 200, 0);
  EXPECT_EQ(c.sprite(out)->color.a, 0);
  EXPECT_EQ(c.sprite(in)->color.a, 200);
  c.update_animations(0);
  EXPECT_EQ(c.sprite(out), nullptr);
  EXPECT_TRUE(c.crossfades.empty());
  // Timed: halfway both are at 100 of 200.
  const std::uint32_t a = c.add_sprite(img(1, 1), 0), b = c.add_sprite(img(1, 1), 0);
  // A timed fade starts from the outer values: the outgoing sprite at the full 200 and the
  // incoming one at 0.
  c.set_crossfade(a, b, 200, 100);
  EXPECT_EQ(c.sprite(a)->color.a, 200);
  EXPECT_EQ(c.sprite(b)->color.a, 0);
  // 50 of 100 ms is half way, so 200 * 50 / 100 = 100 on both sides.
  c.update_animations(50);
  EXPECT_EQ(c.sprite(a)->color.a, 100);
  EXPECT_EQ(c.sprite(b)->color.a, 100);
  EXPECT_EQ(c.crossfades.at(0).elapsed_ms, 50u);
  // 50 + 60 passes the end at 100. The incoming sprite has to stop at 200, without overshooting,
  // and the outgoing one is removed.
  c.update_animations(60);
  EXPECT_EQ(c.sprite(a), nullptr);
  EXPECT_EQ(c.sprite(b)->color.a, 200);
  EXPECT_TRUE(c.crossfades.empty());
}

TEST(Compositor, ShakeAndTransitionTime) {
  Compositor c(4, 4);
  c.shake.active = true;
  c.shake.duration_ms = 100;
  c.update_animations(60);
  EXPECT_TRUE(c.shake.active);
  // 60 + 60 is 120, but the elapsed time is held at the duration of 100 when the shake ends.
  c.update_animations(60);
  EXPECT_FALSE(c.shake.active);
  EXPECT_EQ(c.shake.elapsed_ms, 100u);
  Transition t;
  t.kind = 1;
  t.duration_ms = 50;
  c.transition = t;
  c.update_animations(0);
  EXPECT_EQ(c.transition->blur_pending, 0u);  // no time step, no blur pass owed
  c.update_animations(20);
  EXPECT_EQ(c.transition->blur_pending, 1u);
  EXPECT_EQ(c.transition->elapsed_ms, 20u);
  const std::uint64_t g = c.generation;
  // 20 + 30 reaches the 50 ms exactly, and reaching the duration is enough to drop the transition.
  c.update_animations(30);
  EXPECT_FALSE(c.transition);
  EXPECT_EQ(c.generation, g + 1);
}

TEST(CellAnimation, StripAndSequence) {
  // The values are width, height, frame time, elapsed time, frame count, current frame,
  // horizontal, looped and running. 250 ms is two frames of 100 and a rest of 50, so x is 2 * 10.
  CellAnimation strip{CellStrip{10, 20, 100, 0, 4, 0, true, false, true}};
  auto r = strip.tick(250);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ClipRect{20, 0, 10, 20}));
  EXPECT_EQ(std::get<CellStrip>(strip.form).elapsed_ms, 50u);
  // 50 + 450 is five frames: 2 + 5 = 7, which wraps over 4 frames to 3.
  r = strip.tick(450);
  EXPECT_EQ(*r, (ClipRect{30, 0, 10, 20}));
  EXPECT_EQ(std::get<CellStrip>(strip.form).elapsed_ms, 0u);
  EXPECT_TRUE(std::get<CellStrip>(strip.form).looped);
  // Vertical strip, and a strip with frame_ms 0 holds still.
  CellAnimation vert{CellStrip{10, 20, 100, 0, 4, 1, false, false, true}};
  // Stepping down instead of across, frame 1 starts at y 20.
  EXPECT_EQ(*vert.tick(0), (ClipRect{0, 20, 10, 20}));
  // A frame time of 0 must not be used as a divisor, and no loop may be reported.
  CellAnimation still{CellStrip{10, 20, 0, 0, 4, 2, true, false, true}};
  EXPECT_EQ(*still.tick(1000), (ClipRect{20, 0, 10, 20}));
  EXPECT_FALSE(std::get<CellStrip>(still.form).looped);
  CellAnimation stopped{CellStrip{10, 20, 100, 0, 4, 0, true, false, false}};
  EXPECT_FALSE(stopped.tick(500));

  CellSequence seq;
  // The last two numbers are duration and next frame, with -1 ending the sequence. The ticks add
  // up: 50 stays in frame 0, 150 enters frame 1 with 50 left over, and another 100 runs past its
  // end.
  seq.frames = {{0, 0, 8, 8, 100, 1}, {8, 0, 8, 8, 100, -1}};
  CellAnimation s{seq};
  EXPECT_EQ(*s.tick(50), (ClipRect{0, 0, 8, 8}));
  EXPECT_EQ(*s.tick(100), (ClipRect{8, 0, 8, 8}));
  EXPECT_FALSE(s.tick(100));  // next -1: stops
  EXPECT_FALSE(std::get<CellSequence>(s.form).running);
  // The compositor keeps the last rectangle.
  Compositor c(4, 4);
  const std::uint32_t id = c.add_sprite(img(16, 8), 0);
  CellSequence q2;
  q2.frames = {{8, 0, 8, 8, 10, -1}};
  c.sprite_mut(id)->cells = CellAnimation{q2};
  c.update_animations(5);
  EXPECT_EQ(*c.sprite(id)->src_clip, (ClipRect{8, 0, 8, 8}));
  // 5 + 10 passes the 10 ms and ends the sequence; the clip must stay as it was instead of being
  // cleared.
  c.update_animations(10);
  EXPECT_EQ(*c.sprite(id)->src_clip, (ClipRect{8, 0, 8, 8}));
  // A frame of duration 0 holds forever.
  CellSequence hold;
  hold.frames = {{1, 2, 3, 4, 0, -1}};
  CellAnimation h{hold};
  EXPECT_EQ(*h.tick(1000000), (ClipRect{1, 2, 3, 4}));
}

// The strip advance against a frame-by-frame reference, including frames past the count and a
// count of 0, and a long step over a 1 ms frame time.
TEST(CellAnimation, StripAdvanceMatchesStepping) {
  // Takes the strip by value and steps it one frame at a time. A frame time of 0 would keep the
  // loop going forever, so the values below start at 1.
  auto reference = [](CellStrip s, std::uint32_t dt) {
    const std::uint64_t sum = std::uint64_t{s.elapsed_ms} + dt;
    // The sum is formed in 64 bits and held at the 32-bit maximum instead of wrapping.
    s.elapsed_ms = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
    while (s.elapsed_ms >= s.frame_ms) {
      s.frame = static_cast<std::uint16_t>(s.frame + 1);
      // A frame beyond the count falls back to 0 at its first step: frame 9 of 7 becomes 10, then
      // 0. With a count of 0 each step lands on 0 and marks a loop.
      if (s.frame >= s.frame_count) {
        s.frame = 0;
        s.looped = true;
      }
      s.elapsed_ms -= s.frame_ms;
    }
    return s;
  };
  for (std::uint16_t count : {0, 1, 3, 7}) {
    for (std::uint16_t frame : {0, 2, 9}) {
      for (std::uint32_t frame_ms : {1u, 3u, 100u}) {
        for (std::uint32_t dt : {0u, 1u, 2u, 99u, 100u, 250u, 1001u}) {
          // 5 % frame_ms keeps the starting rest below one frame: 0, 2 and 5 for the three frame
          // times.
          CellStrip start{4, 4, frame_ms, 5 % frame_ms, count, frame, true, false, true};
          CellAnimation a{start};
          a.tick(dt);
          const CellStrip got = std::get<CellStrip>(a.form), want = reference(start, dt);
          EXPECT_EQ(got.frame, want.frame) << count << " " << frame << " " << frame_ms << " " << dt;
          EXPECT_EQ(got.elapsed_ms, want.elapsed_ms);
          EXPECT_EQ(got.looped, want.looped) << count << " " << frame << " " << frame_ms << " " << dt;
        }
      }
    }
  }
  CellAnimation fast{CellStrip{4, 4, 1, 0, 5, 0, true, false, true}};
  // Stepping singly would take 4294967295 rounds, so the advance has to be computed by division.
  fast.tick(0xFFFFFFFFu);
  EXPECT_EQ(std::get<CellStrip>(fast.form).frame, 0xFFFFFFFFu % 5);
}

TEST(Compositor, ResetFrameAndThumbnail) {
  Compositor c(4, 4);
  c.reset_frame(0, 0);
  EXPECT_EQ(c.frame.width, 1u);
  EXPECT_EQ(c.frame.pixels, (Bytes{0, 0, 0, 255}));
  Bytes px(4 * 4 * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 3);
  // With the mosaic flag off, the thumbnail is just the resized picture.
  const Bytes t = make_thumbnail(px, 4, 4, 2, 2, false, 0);
  EXPECT_EQ(t, resize_rgba(px, 4, 4, 2, 2));
  Bytes m = t;
  // mosaic changes its argument in place, so it works on a copy and t stays available for the last
  // check. The order is resize first, then blocks of 2 on the small picture.
  mosaic(m, 2, 2, 2);
  EXPECT_EQ(make_thumbnail(px, 4, 4, 2, 2, true, 2), m);
  // Blocks of one pixel change nothing, even with the flag on.
  EXPECT_EQ(make_thumbnail(px, 4, 4, 2, 2, true, 1), t);
}

}  // namespace
}  // namespace quibrel::gfx
