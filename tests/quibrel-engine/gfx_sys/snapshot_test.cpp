// The graphics snapshot: what capture takes, what reset clears and keeps, and what restore
// rebuilds, from the state and from the script's calls; damaged snapshots.
#include "quibrel-engine/gfx_sys/snapshot.h"

#include <gtest/gtest.h>

#include "gfx_call_harness.h"
#include "quibrel-gfx/ani.h"
#include "quibrel-gfx/ani_assembler.h"
#include "quibrel-engine/snapshot/snapshot_samples.h"

namespace quibrel {
namespace {

using test::GfxCall;
using test::GfxHarness;

// Width and height differ, so a swap of the two shows up in the canvas checks.
constexpr std::uint32_t kW = 64, kH = 48;

// Const all the way, for states that are only read.
const gfx::Sprite& sprite_of(const GfxState& g, std::int32_t layer) {
  return g.compositor.sprites.at(g.layers.at(layer).sprite_id);
}

// One saved layer with every field set, and a picture from the game files.
LayerSnapshot full_layer(std::int32_t n) {
  // Nearly every field gets its own value, so two fields mixed up on saving or restoring make a
  // comparison fail. The fractions are exact in binary and can be compared with ==.
  LayerSnapshot l;
  l.layer = n;
  l.filename = "bg";
  l.priority = 120 + n;
  l.locked = true;
  l.visible = true;
  l.x = 1.5f, l.y = -2.25f, l.z = 3;
  l.offset_x = 4, l.offset_y = -5;
  l.pivot_x = 6, l.pivot_y = 7;
  l.scale_x_pct = 150, l.scale_y_pct = 80;
  l.rotate_xyz = {10, 20, 30};
  l.color_argb = 0x80402010u;
  l.render_mode = 2;
  l.filter_mode = 2;
  l.aspect_pos_type = 1;
  l.ani_name = "walk";
  return l;
}

class GfxSnapshotTest : public ::testing::Test {
 protected:
  // Only these two files exist for the tests here, so any other name a snapshot mentions is a
  // failed lookup unless the test adds it. Layers name them without the extension.
  void SetUp() override {
    files.add("bg.png", test::solid_png(8, 4, 0xFF00FF00));
    test::gfx::AniAssembler a;
    a.move(10, 0, 0, 1000).stop();
    files.add("walk.ani", a.bytes());
  }
  test::RecordingFiles files;
};

TEST_F(GfxSnapshotTest, CaptureRestoreCaptureGivesEqualRecords) {
  GfxSnapshot snap;
  snap.default_priority = 333;
  // Listed in ascending order, as snapshot() returns them; the comparison of the whole records
  // depends on the order.
  snap.layers = {full_layer(-4), full_layer(2), full_layer(10003), full_layer(20001)};
  snap.layers[1].filename.clear();
  snap.layers[1].created_canvas = std::array<std::uint32_t, 2>{5, 6};
  snap.layers[1].parent = std::array<std::int32_t, 4>{-4, 10, 20, 3};
  // The name has to survive even so, or saving again after a restore would lose it.
  snap.layers[1].ani_name = "no-such-program";  // kept although nothing loads under it
  snap.layers[1].visible = false;
  // Also no valid blend mode, yet the record must give the same number back.
  snap.layers[2].render_mode = 7;
  snap.layers[3].ani_name.reset();
  snap.screen_raster = std::array{2.5f, 0.25f, 1.0f, 0.75f};
  GfxState g(kW, kH);
  g.restore_snapshot(snap, files);
  // The child follows its parent (the saved position is replaced), so compare after that rule.
  GfxSnapshot want = snap;
  // The parent entry holds the parent's layer and the child's distance from it, here 10 and 20:
  // 1.5 + 10 = 11.5 and -2.25 + 20 = 17.75. The child's colour stays as saved, since the parent's
  // alpha reaches only the sprite and not the record.
  want.layers[1].x = snap.layers[0].x + 10;
  want.layers[1].y = snap.layers[0].y + 20;
  EXPECT_EQ(g.snapshot(), want);
  // And once more through a second restore.
  GfxState h(kW, kH);
  h.restore_snapshot(g.snapshot(), files);
  // Nothing may drift on the second pass. If the parent's offset were added to the child's old
  // position, the child would move on every load.
  EXPECT_EQ(h.snapshot(), want);
  // The JSON form carries it unchanged.
  auto back = test::read_json<GfxSnapshot>(test::json_of(g.snapshot()));
  ASSERT_TRUE(back) << back.error().fmt();
  // The outer check is for a reading error, this one for an empty result.
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, want);
}

TEST_F(GfxSnapshotTest, RestoreSetsTheSprites) {
  GfxSnapshot snap;
  snap.layers = {full_layer(3)};
  snap.layers[0].render_mode = 7;
  GfxState g(kW, kH);
  g.restore_snapshot(snap, files);
  const gfx::Sprite& s = sprite_of(g, 3);
  EXPECT_EQ(s.source->width, 8u);
  EXPECT_EQ(s.priority, 123);
  EXPECT_EQ(s.x, 1.5f);
  EXPECT_EQ(s.y, -2.25f);
  EXPECT_EQ(s.z, 3.0f);
  EXPECT_EQ(s.origin_x, 4.0f);  // the saved offsets replace the picture's
  EXPECT_EQ(s.origin_y, -5.0f);
  EXPECT_EQ(s.pivot_x, 6.0f);
  // The saved scales are percentages: 150 becomes 1.5 and 80 becomes 0.8.
  EXPECT_EQ(s.scale_x, 1.5f);
  EXPECT_EQ(s.scale_y, 0.8f);
  // Only the third of the saved angles, 10, 20 and 30, reaches the sprite's rotation.
  EXPECT_EQ(s.rotation_steps, 30);
  // 0x80402010 is ARGB, so the alpha 0x80 moves from the front to the end.
  EXPECT_EQ(s.color, (gfx::Rgba8{0x40, 0x20, 0x10, 0x80}));
  EXPECT_EQ(s.blend, gfx::BlendMode::Alpha);  // 7 is no blend mode
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.filter_mode, filter_mode_params(2).first);
  EXPECT_TRUE(s.filtered);
  // The program starts from seed 0, like any fresh instance with seed 0.
  ASSERT_TRUE(s.animation);
  EXPECT_EQ(s.animation->rng, gfx::AniInstance(nullptr, 0).rng);
  const Layer& l = g.layers.at(3);
  // The layer keeps the unknown mode although its sprite falls back to Alpha, so the next snapshot
  // still carries 7.
  EXPECT_EQ(l.render_mode, 7u);
  EXPECT_FALSE(l.show_at_run);
  EXPECT_FALSE(l.release_at_run);
  // A restored layer is complete at once and leaves nothing for the next run to apply.
  EXPECT_FALSE(l.pending_alpha || l.pending_color || l.pending_position);
  EXPECT_EQ(l.sprite_id, s.id);
  EXPECT_FALSE(l.created_canvas);
}

TEST_F(GfxSnapshotTest, WhatTheScriptSetIsSavedAsItWillBeShown) {
  GfxHarness h(kW, kH);
  h.files.add("bg.png", test::solid_png(8, 4, 0xFF00FF00));
  // Each call gets the same list of strings, which holds just the picture's name.
  auto call = [&](std::string_view name, std::vector<std::int32_t> args) {
    h.call(GfxCall{name, std::move(args), "2", {"bg"}});
  };
  call("sp_set", {0, 1, 10, 20});  // pending until the next run
  call("sp_set", {0, 2, 0, 0});
  call("run_no_wait", {});
  call("sp_cls", {2});  // released at the next run
  // Makes layer 9 a canvas of the screen's size with no file behind it, so only its size can be
  // saved.
  call("get_backbuffer", {9});
  // 2 x 2 pixels of 4 bytes. This frame goes to a movie layer, and those are not saved.
  h.gfx.add_raw_sprite(1, 0, 0, 5, 2, 2, std::vector<std::uint8_t>(16, 255));
  h.gfx.set_layer_image(kFaceLayerBase + 1, "bg", 0, 0, 5, true, &h.files);
  h.gfx.set_layer_image(kNumberLayerBase + 1, "bg", 0, 0, 5, true, &h.files);
  call("sp_set", {0, 1, 10, 20});
  ASSERT_TRUE(h.gfx.layers.at(1).show_at_run);
  const GfxSnapshot snap = h.gfx.snapshot();
  std::vector<std::int32_t> numbers;
  for (const LayerSnapshot& l : snap.layers) numbers.push_back(l.layer);
  // Layer 2 is missing because it was going to be released at the next run, and the movie layer
  // because its movie supplies it. The face and number layers are saved like ordinary ones.
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 9, kFaceLayerBase + 1, kNumberLayerBase + 1}));
  // Layer 1 was still waiting for a run, but it is saved as visible because the run would have
  // shown it.
  EXPECT_TRUE(snap.layers[0].visible);
  EXPECT_EQ(snap.layers[1].created_canvas, (std::array<std::uint32_t, 2>{kW, kH}));
  EXPECT_TRUE(snap.layers[1].filename.empty());
  EXPECT_FALSE(snap.screen_raster);
  // After the restore the pending layer shows at once; the back buffer is an empty canvas.
  GfxState g(kW, kH);
  g.restore_snapshot(snap, h.files);
  EXPECT_TRUE(g.layers.at(1).visible);
  EXPECT_TRUE(sprite_of(g, 1).visible);
  const gfx::Sprite& back = sprite_of(g, 9);
  EXPECT_EQ(back.source->width, kW);
  EXPECT_EQ(back.source->height, kH);
  // The canvas comes back at its size but transparent, since its pixels are not part of the
  // snapshot.
  EXPECT_EQ(test::argb_at(*back.source, 3, 3), 0u);
  EXPECT_EQ(g.layers.size(), 4u);
  EXPECT_EQ(g.compositor.sprites.size(), 4u);
  // The snapshot holds no screen raster, and that restores as off.
  EXPECT_EQ(g.screen_raster.state, 2);
}

TEST_F(GfxSnapshotTest, ScreenRasterRunsEndlessFromItsPhase) {
  GfxState g(kW, kH);
  g.screen_raster = ScreenRaster{3, 0.5f, 2, 1.25f, 900, 300, 1};  // fading out
  GfxSnapshot snap = g.snapshot();
  // Only the four wave values are saved, the phase last. The duration, the elapsed time and the
  // fading state are dropped.
  ASSERT_EQ(snap.screen_raster, (std::array{3.0f, 0.5f, 2.0f, 1.25f}));
  GfxState h(kW, kH);
  h.screen_raster.state = 0;
  h.restore_snapshot(snap, files);
  EXPECT_EQ(h.screen_raster.phase, 1.25f);
  EXPECT_EQ(h.screen_raster.state, 0);
  // A duration of 0 in state 0 means the wave no longer fades, although it was 300 ms into a 900
  // ms fade when saved.
  EXPECT_EQ(h.screen_raster.duration_ms, 0u);
  EXPECT_EQ(h.screen_raster.elapsed_ms, 0u);
  snap.screen_raster.reset();
  // A snapshot without a raster must stop the one already running, not leave it as it is.
  h.restore_snapshot(snap, files);
  EXPECT_EQ(h.screen_raster.state, 2);
}

TEST_F(GfxSnapshotTest, EqualPrioritiesDrawInLayerOrderAfterARestore) {
  GfxState g(kW, kH);
  // A name that starts with # is a plain colour, so no files are needed.
  g.set_layer_image(9, "#FFFF0000", 0, 0, 50, true, nullptr);
  g.set_layer_image(3, "#FF0000FF", 0, 0, 50, true, nullptr);
  // Finds the layer behind each draw item by its sprite id, which gives the real drawing order as
  // layer numbers.
  auto order = [](const GfxState& s) {
    std::vector<std::int32_t> layers;
    for (const gfx::DrawItem& d : s.compositor.draw_list()) {
      for (const auto& [n, l] : s.layers) {
        if (l.sprite_id == d.ref) layers.push_back(n);
      }
    }
    return layers;
  };
  EXPECT_EQ(order(g), (std::vector<std::int32_t>{9, 3}));
  GfxState h(kW, kH);
  h.restore_snapshot(g.snapshot(), files);
  // Among equal priorities the sprite made first is drawn first. The restore makes them by layer
  // number, so 9, which was below 3 before, now comes after it.
  EXPECT_EQ(order(h), (std::vector<std::int32_t>{3, 9}));
  h.render(h.compositor.frame);
  EXPECT_EQ(test::argb_at(h.compositor.frame, 0, 0), 0xFFFF0000u);  // 9 on top
}

TEST_F(GfxSnapshotTest, AChildTakesItsParentsPositionAndAlpha) {
  GfxSnapshot snap;
  snap.layers = {full_layer(1), full_layer(2)};
  snap.layers[0].color_argb = 0x80FFFFFFu;  // alpha 128
  snap.layers[1].color_argb = 0xC8FFFFFFu;  // alpha 200
  snap.layers[1].parent = std::array<std::int32_t, 4>{1, 30, -5, 0};
  GfxState g(kW, kH);
  g.restore_snapshot(snap, files);
  const gfx::Sprite& child = sprite_of(g, 2);
  // 1.5 + 30 = 31.5, and -2.25 - 5 = -7.25 below.
  EXPECT_EQ(child.x, 31.5f);
  EXPECT_EQ(child.y, -7.25f);
  EXPECT_EQ(child.color.a, 100);  // 200 x 128 / 255, rounded
  // A cycle of links is one pass, not a loop.
  snap.layers[0].parent = std::array<std::int32_t, 4>{2, 1, 1, 0};
  // The two layers now name each other as parent. The test passes only if the call returns, and
  // both layers must remain.
  g.restore_snapshot(snap, files);
  EXPECT_EQ(g.layers.size(), 2u);
}

// Every field is first given a value that differs from its cleared one, so a field that reset
// forgets is noticed.
TEST_F(GfxSnapshotTest, ResetClearsTheSceneAndKeepsTheCaches) {
  GfxState g(kW, kH);
  g.set_layer_image(1, "bg", 0, 0, 10, true, &files);
  ASSERT_TRUE(g.create_sprite_surface(2, 4, 4, 10));
  g.merge_list = {1};
  g.shake_wait = g.run_waiting = true;
  g.flush.state = 0;
  g.flush.alpha = 77;
  g.screen_raster.state = 0;
  g.screen_raster.amplitude = 5;
  g.particles.emplace_back();
  g.pending_removals.emplace_back(1, 99);
  g.default_priority = 5;
  g.face_slots[2] = FaceSlot{1, 2, 3};
  g.particle_timer = EffectTimer{true, 10, 20};
  g.wind_timer = EffectTimer{true, 1, 2};
  g.parts[1] = PartsRecord{};
  g.compositor.fade = gfx::Rgba8{1, 2, 3, 4};
  g.compositor.shake.active = true;
  g.compositor.overlays.emplace_back();
  g.compositor.frame_fx.emplace_back();
  g.compositor.background = 0xFF112233u;
  // Composes once, so the frame holds the coloured background and the stored key is a real one
  // before the reset.
  g.render(g.compositor.frame);
  // Taken after the render, because composing may itself move these counters.
  const std::uint32_t next_id = g.compositor.next_id;
  const std::uint64_t next_seq = g.compositor.next_seq, gen = g.compositor.generation;
  const std::uint64_t frames = g.particle_frames;
  const std::int32_t last = g.last_layer;
  g.reset();
  EXPECT_TRUE(g.layers.empty());
  EXPECT_TRUE(g.compositor.sprites.empty());
  EXPECT_TRUE(g.merge_list.empty() && g.particles.empty() && g.pending_removals.empty());
  EXPECT_FALSE(g.shake_wait || g.run_waiting);
  EXPECT_EQ(g.flush.state, 2);
  EXPECT_EQ(g.flush.alpha, 77);  // only the state
  EXPECT_EQ(g.screen_raster.state, 2);
  EXPECT_EQ(g.screen_raster.amplitude, 5.0f);
  EXPECT_EQ(g.default_priority, 1000);
  EXPECT_FALSE(g.compositor.fade || g.compositor.transition || g.compositor.shake.active);
  EXPECT_TRUE(g.compositor.overlays.empty() && g.compositor.frame_fx.empty() && g.compositor.crossfades.empty());
  EXPECT_EQ(g.compositor.background, 0xFF000000u);
  // Samples every seventh row to see that the old background was painted over as part of the
  // reset, not at the next render.
  for (std::uint32_t y = 0; y < kH; y += 7) EXPECT_EQ(test::argb_at(g.compositor.frame, 5, y), 0xFF000000u);
  EXPECT_GT(g.compositor.generation, gen);
  EXPECT_EQ(g.particle_frames, frames + 1);
  // Marks the stored key as stale, so the next render composes even if the counters happen to
  // match.
  EXPECT_EQ(g.drawn_key, ~std::uint64_t{0});
  EXPECT_FALSE(g.particle_timer.active || g.wind_timer.active);
  // The timer is only switched off; its elapsed time stays, as the flush alpha and the raster
  // amplitude do above.
  EXPECT_EQ(g.particle_timer.elapsed, 10);
  // Kept: ids, face slots, the last layer, the parts records, the image cache.
  EXPECT_EQ(g.compositor.next_id, next_id);
  // Both counters go on from where they were, so the numbering does not start over for sprites
  // made after a reset.
  EXPECT_EQ(g.compositor.next_seq, next_seq);
  EXPECT_EQ(g.face_slots[2].priority, 3);
  EXPECT_EQ(g.last_layer, last);
  EXPECT_EQ(g.parts.size(), 1u);
  files.clear_log();
  g.set_layer_image(1, "bg", 0, 0, 10, true, &files);
  // No file was read for the picture, so it came from the cache that outlived the reset.
  EXPECT_TRUE(files.reads.empty());
  EXPECT_EQ(sprite_of(g, 1).source->width, 8u);
}

TEST_F(GfxSnapshotTest, DamagedSnapshotsRestoreSafely) {
  GfxSnapshot snap;
  LayerSnapshot huge = full_layer(1);
  // A name that cannot be loaded makes the restore depend on the canvas size, which is far too
  // large to allocate.
  huge.filename = "missing";
  huge.created_canvas = std::array<std::uint32_t, 2>{0xFFFFFFFFu, 0xFFFFFFFFu};
  LayerSnapshot flat = full_layer(2);
  flat.filename.clear();
  flat.created_canvas = std::array<std::uint32_t, 2>{0, 7};
  LayerSnapshot movie = full_layer(kMovieLayerBase + 2);
  LayerSnapshot first = full_layer(4), again = full_layer(4);
  // The second record for layer 4 differs in x alone, which shows which of the two is kept.
  again.x = 99;
  LayerSnapshot outside = full_layer(5);
  outside.filename = "../../etc/passwd";
  outside.ani_name = "/etc/passwd";
  snap.layers = {huge, flat, movie, first, again, outside};
  GfxState g(kW, kH);
  g.restore_snapshot(snap, files);
  // A canvas beyond any picture is 1 x 1; sides below 1 count as 1.
  EXPECT_EQ(sprite_of(g, 1).source->width, 1u);
  EXPECT_EQ(g.layers.at(1).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_EQ(sprite_of(g, 2).source->width, 1u);
  EXPECT_EQ(sprite_of(g, 2).source->height, 7u);
  // Movie frame layers are the movies'; a duplicate number leaves one layer and one sprite.
  EXPECT_FALSE(g.layers.contains(kMovieLayerBase + 2));
  EXPECT_EQ(g.layers.at(4).x, 99.0f);
  // Equal counts prove that the first record for layer 4 left no sprite behind without a layer.
  EXPECT_EQ(g.compositor.sprites.size(), g.layers.size());
  // Names are looked up in the game files only.
  EXPECT_EQ(sprite_of(g, 5).source->width, 1u);
  EXPECT_FALSE(sprite_of(g, 5).animation);
}

TEST_F(GfxSnapshotTest, ACellSheetShowsItsFirstCellAfterARestore) {
  test::tg::GeHeader hdr;
  // The canvas is 4 x 2 and the picture 8 x 4, so it is taken as a sheet of 2 x 2 cells and the
  // clip shows one of them.
  hdr.canvas_width = 4;
  hdr.canvas_height = 2;
  files.add("sheet.pgd", test::solid_ge(8, 4, 0xFF0000FFu, hdr));
  GfxState g(kW, kH);
  g.set_layer_image(1, "sheet", 0, 0, 10, true, &files);
  ASSERT_EQ(sprite_of(g, 1).src_clip, (gfx::ClipRect{0, 0, 4, 2}));
  // Moves the clip to the last cell, as if the sheet had been advanced.
  g.compositor.sprites.at(g.layers.at(1).sprite_id).src_clip = gfx::ClipRect{4, 2, 4, 2};
  GfxState h(kW, kH);
  h.restore_snapshot(g.snapshot(), files);
  // The current cell is not in the snapshot. The restore loads the picture anew and so starts at
  // the cell in the top-left corner.
  EXPECT_EQ(sprite_of(h, 1).src_clip, (gfx::ClipRect{0, 0, 4, 2}));
  EXPECT_EQ(sprite_of(h, 1).cell_size, (std::pair<std::uint32_t, std::uint32_t>{4, 2}));
}

}  // namespace
}  // namespace quibrel
