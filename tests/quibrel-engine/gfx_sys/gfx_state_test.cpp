/*
 * Drives the graphics state directly, with no engine or script around it. Picture names are
 * resolved through the catalogue and the cache, the pictures become layers with a sprite in the
 * compositor, and a run then swaps the sprites kept on screen for the new ones. Each test builds
 * its own state, and most feed it from in-memory files. A layer refers to its sprite by id, so the
 * checks go from the layer to the compositor. In the replacement tests the order of calls matters,
 * because the outcome depends on whether a run has already made the layer visible.
 */
#include "quibrel-engine/gfx_sys/gfx_state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "gfx_sys_fixture.h"
#include "quibrel-gfx/ani.h"
#include "quibrel-gfx/ani_assembler.h"

namespace quibrel {
namespace {

using test::Bytes;
using test::solid_ge;
namespace tg = test::gfx;

// A missing layer throws from at(), while a missing sprite is recorded as a failure and answered
// with a static empty one, so the reference can still be read. Fetch it again after
// set_layer_image, which gives the layer another sprite.
const gfx::Sprite& sprite_of(const GfxState& g, std::int32_t layer) {
  const gfx::Sprite* s = g.compositor.sprite(g.layers.at(layer).sprite_id);
  EXPECT_NE(s, nullptr) << layer;
  static const gfx::Sprite none;
  return s ? *s : none;
}

TEST(GfxState, NewState) {
  // Zero sizes are raised to 1, so the frame has a pixel at (0, 0) for the read below.
  GfxState g(0, 0);
  EXPECT_EQ(g.screen_width, 1u);
  EXPECT_EQ(g.screen_height, 1u);
  ASSERT_EQ(g.compositor.frame.width, 1u);
  ASSERT_EQ(g.compositor.frame.height, 1u);
  EXPECT_EQ(test::argb_at(g.compositor.frame, 0, 0), 0xFF000000u);
  EXPECT_EQ(g.drawn_key, ~std::uint64_t{0});
  EXPECT_EQ(g.default_priority, 1000);
  // State 2 is also what a flush reads after skip mode has ended it, so a new state starts with no
  // flush running.
  EXPECT_EQ(g.flush.state, 2);
  EXPECT_EQ(g.screen_raster.state, 2);
  EXPECT_EQ(g.face_slots[7].x, -1);
  EXPECT_EQ(g.face_slots[7].priority, 100);
  EXPECT_TRUE(g.catalog.empty());
  // Width and height are raised separately: 640 stays and only the 0 becomes 1.
  GfxState wide(640, 0);
  EXPECT_EQ(wide.screen_width, 640u);
  EXPECT_EQ(wide.compositor.frame.height, 1u);
}

TEST(GfxState, ColourNames) {
  GfxState g(4, 3);
  struct Case {
    const char* name;
    std::optional<std::uint32_t> argb;
  };
  // The digits are read as one hexadecimal number, not padded to eight, so "#FF0000" has alpha 0.
  // Leading zeros do not count towards the size: fifteen digits worth FFFFFFFF pass, while
  // 1FFFFFFFF needs 33 bits and gives none. One plus sign is accepted, a minus sign or a second
  // plus is not, and surrounding spaces and letter case are ignored.
  const Case cases[] = {
      {"#80FF0000", 0x80FF0000u}, {"#+80FF0000", 0x80FF0000u},  {"#FF0000", 0x00FF0000u},
      {"#FFFF0000", 0xFFFF0000u}, {"#0000000FFFFFFFF", 0xFFFFFFFFu}, {"#00000000000000000000FF", 0x000000FFu},
      {"#1FFFFFFFF", std::nullopt}, {"#", std::nullopt},       {"#+", std::nullopt},
      {"#-", std::nullopt},       {"#-1", std::nullopt},       {"#GG", std::nullopt},
      {"#++1", std::nullopt},     {" #ff00ff00 ", 0xFF00FF00u},
  };
  for (const Case& c : cases) {
    // Colour names need no files, so the file source may be null here.
    const gfx::SharedSurface img = g.load_layer_image(nullptr, c.name);
    ASSERT_EQ(img != nullptr, c.argb.has_value()) << c.name;
    if (!img) continue;
    EXPECT_EQ(img->width, 4u) << c.name;
    EXPECT_EQ(img->height, 3u) << c.name;
    EXPECT_EQ(img->canvas_width, 4u) << c.name;
    // Pixel (3, 2) is the last one of the 4 x 3 picture, so the fill has to reach the far corner.
    EXPECT_EQ(test::argb_at(*img, 3, 2), *c.argb) << c.name;
  }
  // Colour pictures are made fresh and never cached.
  EXPECT_TRUE(g.image_cache.empty());
  // This compares the pointers, not the pixels: the same name gives two separate surfaces.
  EXPECT_NE(g.load_layer_image(nullptr, "#FF000000"), g.load_layer_image(nullptr, "#FF000000"));
  // A name that gives none shows a 1 x 1 transparent picture.
  g.set_layer_image(3, "#GG", 0, 0, 1000, true, nullptr);
  // The layer is made even though the name gives no picture, and it keeps that name.
  const gfx::Sprite& s = sprite_of(g, 3);
  ASSERT_TRUE(s.source);
  EXPECT_EQ(s.source->width, 1u);
  EXPECT_EQ(test::argb_at(*s.source, 0, 0), 0u);
  EXPECT_EQ(g.layers.at(3).filename, "#GG");
}

TEST(GfxState, CacheKeepsSixtyFourImagesLeastRecentlyUsedFirstOut) {
  test::MemoryFileSource files;
  // That makes 65 files, one more than the cache holds. At 4 bytes a picture the count is reached
  // long before the byte bound.
  for (int i = 0; i <= 64; ++i) files.add(fmt::format("img{:02}.pgd", i), solid_ge(1, 1, 0xFF000000u | i));
  // Without reuse img00 is the oldest entry and goes out. With reuse the extra load makes it the
  // newest, so img01 goes out instead.
  for (const bool reuse : {false, true}) {
    GfxState g(8, 8);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(g.load_layer_image(&files, fmt::format("img{:02}", i)));
    EXPECT_EQ(g.image_cache.size(), 64u);
    EXPECT_EQ(g.cache_bytes, 64u * 4);
    if (reuse) {
      const gfx::SharedSurface again = g.load_layer_image(&files, "IMG00");
      EXPECT_EQ(again, g.image_cache.at("img00").image);  // shared, not copied
    }
    ASSERT_TRUE(g.load_layer_image(&files, "img64"));
    // One entry in and one out: the count stays at 64 and the bytes at 256.
    EXPECT_EQ(g.image_cache.size(), 64u);
    EXPECT_EQ(g.cache_bytes, 64u * 4);
    EXPECT_EQ(g.image_cache.contains("img00"), reuse);
    EXPECT_EQ(g.image_cache.contains("img01"), !reuse);
    EXPECT_TRUE(g.image_cache.contains("img64"));
  }
}

TEST(GfxState, CacheByteBound) {
  test::MemoryFileSource files;
  // 2048 x 2048 pixels of 4 bytes are 16,777,216 bytes, so two such pictures make 33,554,432,
  // which is 0x2000000.
  files.add("half1.png", test::solid_png(2048, 2048, 0xFF010203));  // 16 MiB each
  files.add("half2.png", test::solid_png(2048, 2048, 0xFF010203));
  files.add("small.png", test::solid_png(1, 1, 0xFF010203));
  // 4096 x 2049 x 4 is 16,384 bytes above the bound, so this picture could not fit even in an
  // empty cache.
  files.add("big.png", test::solid_png(4096, 2049, 0xFF010203));  // 33,570,816 bytes
  GfxState g(8, 8);
  ASSERT_TRUE(g.load_layer_image(&files, "half1"));
  ASSERT_TRUE(g.load_layer_image(&files, "half2"));
  EXPECT_EQ(g.cache_bytes, 0x2000000u);  // exactly the bound: nothing evicted
  EXPECT_EQ(g.image_cache.size(), 2u);
  // Too large to cache: returned, and the cache is left alone.
  const gfx::SharedSurface big = g.load_layer_image(&files, "big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->pixels.size(), 33'570'816u);
  // Both halves are still there: an oversized picture must not push out entries, since that could
  // never make room for it.
  EXPECT_EQ(g.image_cache.size(), 2u);
  EXPECT_FALSE(g.image_cache.contains("big"));
  // One more byte than the bound evicts the least recently used.
  ASSERT_TRUE(g.load_layer_image(&files, "small"));
  EXPECT_EQ(g.image_cache.size(), 2u);
  EXPECT_FALSE(g.image_cache.contains("half1"));
  // The 4 new bytes would make 33,554,436. Dropping half1 leaves half2 and the small picture,
  // 16,777,220 bytes.
  EXPECT_EQ(g.cache_bytes, 0x1000000u + 4);
}

TEST(GfxState, TrimmedNamesShareTheCacheAndTheLayerKeepsItsName) {
  test::RecordingFiles files;
  files.add("bg01.pgd", solid_ge(2, 2, 0xFF112233));
  GfxState g(8, 8);
  g.set_layer_image(1, "  bg01 ", 0, 0, 1000, false, &files);
  // The count is taken after the first load, so the check does not depend on how many reads a
  // lookup takes.
  const std::size_t reads = files.reads.size();
  g.set_layer_image(2, "BG01", 0, 0, 1000, false, &files);
  EXPECT_EQ(files.reads.size(), reads);  // served from the cache
  EXPECT_EQ(g.image_cache.size(), 1u);
  // Only the cache key is trimmed and lowered, to "bg01"; the layer keeps the name exactly as it
  // was given.
  EXPECT_EQ(g.layers.at(1).filename, "  bg01 ");
  EXPECT_EQ(g.layers.at(2).filename, "BG01");
  EXPECT_EQ(sprite_of(g, 1).source, sprite_of(g, 2).source);
  // Undecodable files give none and are not cached.
  files.add("bad.pgd", Bytes{1, 2, 3});
  EXPECT_EQ(g.load_layer_image(&files, "bad"), nullptr);
  // A name of spaces only is empty once trimmed and gives no picture.
  EXPECT_EQ(g.load_layer_image(&files, "   "), nullptr);
  EXPECT_EQ(g.load_layer_image(nullptr, "bg01"), g.image_cache.at("bg01").image);  // a hit needs no files
  EXPECT_EQ(g.load_layer_image(nullptr, "other"), nullptr);
}

Bytes catalogue(std::vector<tg::CatalogRecord> records) { return tg::graphic_dat({std::move(records)}); }

TEST(GfxState, CatalogueNamesAndParams) {
  tg::CatalogRecord bg;
  bg.name = "BG01";
  bg.image_file = "Real.pgd";
  // These two parameters act as the x and y offsets that are added to the position a layer is set
  // at.
  bg.params[2] = 10;
  bg.params[3] = -4;
  tg::CatalogRecord anim;
  anim.name = "chara";
  anim.flags = 0x4000;
  anim.image_file = "chara.pgd";
  anim.animation_file = "chara_walk";
  // Apart from its name this record differs from the animated one only in the flags, so the checks
  // below show that the flag, not the animation file's name, decides whether an animation starts.
  tg::CatalogRecord still = anim;
  still.name = "still";
  still.flags = 0;
  tg::AniAssembler program;
  program.wait(100).stop();
  test::MemoryFileSource files;
  Bytes dat = catalogue({bg, anim, still});
  // The bytes are scrambled in place before they are added, so load_catalog has to undo this to
  // find the three records.
  tg::scramble_catalog(dat, kDefaultDataScrambleKey);
  files.add("graphic.dat", dat);
  files.add("real.pgd", solid_ge(2, 2, 0xFF445566));
  files.add("chara.pgd", solid_ge(2, 2, 0xFF778899));
  files.add("chara_walk.ani", program.bytes());

  GfxState g(8, 8);
  g.load_catalog(files);
  ASSERT_EQ(g.catalog.size(), 3u);
  const gfx::SharedSurface img = g.load_layer_image(&files, "bg01");
  ASSERT_TRUE(img);
  EXPECT_EQ(test::argb_at(*img, 0, 0), 0xFF445566u);
  // The cache key is the record's image file in lower case, not the catalogue name, so records
  // that name the same file can share one entry.
  EXPECT_TRUE(g.image_cache.contains("real.pgd"));
  EXPECT_FALSE(g.image_cache.contains("bg01"));

  g.set_layer_image(1, " BG01 ", 100, 100, 1000, true, &files);
  // 100 + 10 gives 110, and 100 - 4 gives 96.
  EXPECT_EQ(g.layers.at(1).x, 110.0f);
  EXPECT_EQ(g.layers.at(1).y, 96.0f);
  EXPECT_EQ(sprite_of(g, 1).x, 110.0f);
  // Setting it again at the layer's own position (what 0xFFFF gives) adds the offset again.
  g.set_layer_image(1, "BG01", 110, 96, 1000, true, &files);
  // 110 + 10 gives 120 and 96 - 4 gives 92: setting a picture at its current position moves it on.
  EXPECT_EQ(g.layers.at(1).x, 120.0f);
  EXPECT_EQ(g.layers.at(1).y, 92.0f);

  g.set_layer_image(2, "chara", 0, 0, 1000, true, &files);
  EXPECT_NE(sprite_of(g, 2).animation, nullptr);
  // An animation that comes from the catalogue runs on the sprite without being noted as the
  // layer's own animation name.
  EXPECT_FALSE(g.layers.at(2).ani_name);
  g.set_layer_image(3, "still", 0, 0, 1000, true, &files);
  EXPECT_EQ(sprite_of(g, 3).animation, nullptr);

  // An unreadable or short catalogue is an empty one.
  test::MemoryFileSource short_files;
  short_files.add("graphic.dat", Bytes(2055, 0));
  // Three records were loaded before this, so the check shows that a failed load clears the old
  // catalogue instead of keeping it.
  g.load_catalog(short_files);
  EXPECT_TRUE(g.catalog.empty());
  // The good catalogue is loaded again so that the missing file, too, has something to clear.
  g.load_catalog(files);
  g.load_catalog(test::MemoryFileSource{});
  EXPECT_TRUE(g.catalog.empty());
}

TEST(GfxState, CellSheetShowsItsFirstCell) {
  // The header's 64 x 64 canvas is smaller than the 256 x 64 picture, and that turns the picture
  // into a sheet of cells. The plain file has the same pixels without this header and is shown
  // whole.
  tg::GeHeader hdr;
  hdr.canvas_width = 64;
  hdr.canvas_height = 64;
  test::MemoryFileSource files;
  files.add("sheet.pgd", solid_ge(256, 64, 0xFF000000, hdr));
  files.add("plain.pgd", solid_ge(256, 64, 0xFF000000));
  GfxState g(320, 240);
  g.set_layer_image(1, "sheet", 0, 0, 1000, true, &files);
  const gfx::Sprite& s = sprite_of(g, 1);
  ASSERT_TRUE(s.src_clip);
  EXPECT_EQ(*s.src_clip, (gfx::ClipRect{0, 0, 64, 64}));
  EXPECT_EQ(s.cell_size, (std::pair<std::uint32_t, std::uint32_t>{64, 64}));
  g.set_layer_image(2, "plain", 0, 0, 1000, true, &files);
  EXPECT_FALSE(sprite_of(g, 2).src_clip);
  EXPECT_FALSE(sprite_of(g, 2).cell_size);
}

TEST(GfxState, SetLayerImageKeepsAVisiblePictureUntilTheRun) {
  test::MemoryFileSource files;
  files.add("a.pgd", solid_ge(2, 2, 0xFFFF0000));
  files.add("b.pgd", solid_ge(2, 2, 0xFF00FF00));
  GfxState g(8, 8);
  g.set_layer_image(5, "a", 1, 2, 700, false, &files);
  EXPECT_EQ(g.last_layer, 5);
  const Layer& hidden = g.layers.at(5);
  EXPECT_FALSE(hidden.visible);
  EXPECT_TRUE(hidden.show_at_run);
  EXPECT_EQ(hidden.priority, 700);
  EXPECT_FALSE(sprite_of(g, 5).visible);
  // Replacing a hidden layer removes its sprite at once.
  const std::uint32_t first = g.layers.at(5).sprite_id;
  // The layer has not been shown yet, so there is nothing to keep on screen and no removal is
  // queued.
  g.set_layer_image(5, "b", 0, 0, 700, false, &files);
  EXPECT_EQ(g.compositor.sprite(first), nullptr);
  EXPECT_TRUE(g.pending_removals.empty());
  g.run_no_wait();
  ASSERT_TRUE(g.layers.at(5).visible);
  // Replacing the visible layer keeps the old picture on screen and hides the new one.
  const std::uint32_t shown = g.layers.at(5).sprite_id;
  // Removing the old sprite now would leave a gap on screen until the run, so it is queued and the
  // new one waits hidden.
  g.set_layer_image(5, "a", 0, 0, 700, false, &files);
  ASSERT_EQ(g.pending_removals.size(), 1u);
  // An entry pairs the layer number with the id of the kept sprite, because the layer itself
  // already refers to the new sprite.
  EXPECT_EQ(g.pending_removals[0], (std::pair<std::int32_t, std::uint32_t>{5, shown}));
  ASSERT_NE(g.compositor.sprite(shown), nullptr);
  EXPECT_TRUE(g.compositor.sprite(shown)->visible);
  EXPECT_FALSE(sprite_of(g, 5).visible);
  // The run removes the kept sprite and shows the new one.
  g.run_no_wait();
  EXPECT_EQ(g.compositor.sprite(shown), nullptr);
  EXPECT_TRUE(g.pending_removals.empty());
  EXPECT_TRUE(sprite_of(g, 5).visible);
  // A visible set of the same number drops kept sprites at once, and shows at once.
  const std::uint32_t again = g.layers.at(5).sprite_id;
  // The layer is visible after the run, so this hidden set queues its sprite again for the two
  // sets that follow.
  g.set_layer_image(5, "b", 0, 0, 700, false, &files);
  ASSERT_EQ(g.pending_removals.size(), 1u);
  g.set_layer_image(6, "b", 0, 0, 700, false, &files);  // another number keeps them
  g.set_layer_image(5, "a", 0, 0, 700, true, &files);
  EXPECT_TRUE(g.pending_removals.empty());
  EXPECT_EQ(g.compositor.sprite(again), nullptr);
  EXPECT_TRUE(sprite_of(g, 5).visible);
  EXPECT_TRUE(g.layers.at(5).visible);
  // The layer is already on screen, so nothing is left for the next run to show.
  EXPECT_FALSE(g.layers.at(5).show_at_run);
  // Only kept sprites and the layer sprites exist.
  EXPECT_EQ(g.compositor.sprites.size(), 2u);
}

TEST(GfxState, CanvasesAndSharedPictures) {
  GfxState g(8, 8);
  ASSERT_TRUE(g.create_sprite_surface(4, 3, 2, 500));
  EXPECT_EQ(g.last_layer, 4);
  const Layer& l = g.layers.at(4);
  EXPECT_EQ(l.created_canvas, (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
  EXPECT_TRUE(l.filename.empty());
  EXPECT_FALSE(l.visible);
  const gfx::Sprite& s = sprite_of(g, 4);
  EXPECT_FALSE(s.visible);
  EXPECT_EQ(s.source->width, 3u);
  // A new canvas starts out transparent, checked here at its last pixel.
  EXPECT_EQ(test::argb_at(*s.source, 2, 1), 0u);
  // Sizes from scripts: beyond the picture limit nothing is made.
  g.last_layer = 0;
  // The size must be checked without overflowing, as this product does not fit in 32 bits. The
  // next two are just past 16384 x 16384: 16384 x 16385 is 268,451,840 pixels.
  EXPECT_FALSE(g.create_sprite_surface(9, INT32_MAX, INT32_MAX, 500));
  EXPECT_FALSE(g.create_sprite_surface(9, 16384, 16385, 500));
  EXPECT_FALSE(g.create_sprite_surface(4, 16385, 16384, 500));
  EXPECT_FALSE(g.layers.contains(9));
  EXPECT_EQ(g.last_layer, 0);
  // A refused size must fail before the existing layer is touched, so the sprite id is unchanged
  // and s can still be read.
  EXPECT_EQ(g.layers.at(4).sprite_id, s.id);  // the old canvas stays
  // A visible canvas is kept on screen when replaced by a new one.
  g.run_no_wait();
  const std::uint32_t old = g.layers.at(4).sprite_id;
  // Zero and negative sizes are raised to 1, so -5 never turns into a huge unsigned height.
  ASSERT_TRUE(g.create_sprite_surface(4, 0, -5, 500));
  EXPECT_EQ(g.layers.at(4).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_EQ(g.pending_removals.size(), 1u);
  g.drop_kept_sprites(4);
  EXPECT_TRUE(g.pending_removals.empty());
  EXPECT_EQ(g.compositor.sprite(old), nullptr);

  // A picture shown at once, without changing last_layer; the old sprite goes at once.
  const gfx::SharedSurface pic = gfx::share(gfx::ImageSurface::filled(5, 6, 0xFFFFFFFFu));
  // The run makes the canvas visible. Unlike a hidden set, layer_from_image then removes this
  // visible sprite directly and queues nothing.
  g.run_no_wait();
  const std::uint32_t canvas = g.layers.at(4).sprite_id;
  g.layer_from_image(4, pic, 300);
  EXPECT_EQ(g.last_layer, 4);
  EXPECT_EQ(g.compositor.sprite(canvas), nullptr);
  EXPECT_TRUE(g.pending_removals.empty());
  EXPECT_TRUE(g.layers.at(4).visible);
  EXPECT_TRUE(sprite_of(g, 4).visible);
  EXPECT_EQ(sprite_of(g, 4).source, pic);
  // The canvas size follows the new picture, 5 x 6, and no longer the 1 x 1 canvas.
  EXPECT_EQ(g.layers.at(4).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{5, 6}));
}

TEST(GfxState, ReplaceLayerImageCarriesTheScriptsSettings) {
  test::MemoryFileSource files;
  tg::GeHeader hdr;
  hdr.offset_x = 3;
  hdr.offset_y = 4;
  files.add("a.pgd", solid_ge(4, 4, 0xFF808080, hdr));
  GfxState g(8, 8);
  g.set_layer_image(1, "a", 10, 20, 900, true, &files);
  // The layer's mode 3 differs from the sprite's mode 1 set below, so the checks can tell which of
  // the two is reset.
  g.layers.at(1).filter_mode = 3;
  gfx::Sprite& s = *g.compositor.sprite_mut(g.layers.at(1).sprite_id);
  EXPECT_EQ(s.origin_x, 3.0f);
  s.set_filter(1, 0);
  ASSERT_TRUE(s.filtered);
  s.scale_x = 2;
  s.rotation_steps = 7;
  s.color = {1, 2, 3, 4};
  s.blend = gfx::BlendMode::Add;
  s.flip_y = true;
  s.src_clip = gfx::ClipRect{1, 1, 2, 2};
  s.fx.kind = 1;
  s.shakes = false;
  s.set_animation(std::make_shared<const gfx::AniProgram>(*gfx::AniProgram::parse(tg::AniAssembler().stop().bytes(),
                                                                                   gfx::RenderMode::Modern3D)),
                  0);
  // The number is copied out first, because s refers to the sprite that the replacement is about
  // to change.
  const std::uint64_t seq = s.seq;
  const gfx::SharedSurface pic = gfx::share(gfx::ImageSurface::filled(2, 2, 0xFFFFFFFFu));
  g.replace_layer_image(1, pic);
  const gfx::Sprite& r = sprite_of(g, 1);
  EXPECT_EQ(r.source, pic);
  // The filtered copy was made from the old pixels, so it has to go with them, as do the sprite's
  // filter mode and its animation.
  EXPECT_FALSE(r.filtered);
  EXPECT_EQ(r.filter_mode, 0);
  EXPECT_EQ(g.layers.at(1).filter_mode, 3);
  EXPECT_EQ(r.animation, nullptr);
  EXPECT_TRUE(r.shakes);
  EXPECT_GT(r.seq, seq);
  EXPECT_EQ(r.x, 10.0f);
  EXPECT_EQ(r.y, 20.0f);
  // The origin came from the old file's header offsets. The new picture has no header, yet the
  // origin stays, so the layer does not jump.
  EXPECT_EQ(r.origin_x, 3.0f);
  EXPECT_EQ(r.origin_y, 4.0f);
  EXPECT_EQ(r.scale_x, 2.0f);
  EXPECT_EQ(r.rotation_steps, 7);
  EXPECT_EQ(r.color, (gfx::Rgba8{1, 2, 3, 4}));
  EXPECT_EQ(r.blend, gfx::BlendMode::Add);
  EXPECT_TRUE(r.flip_y);
  // The clip is carried over as it was, not fitted to the new 2 x 2 picture.
  EXPECT_EQ(r.src_clip, (gfx::ClipRect{1, 1, 2, 2}));
  EXPECT_EQ(r.fx.kind, 1u);
  EXPECT_EQ(r.priority, 900);
  EXPECT_TRUE(r.visible);
  // Missing layers and sprites drop the picture.
  g.replace_layer_image(2, pic);
  EXPECT_FALSE(g.layers.contains(2));
  // The layer stays while its sprite is gone; replacing its picture must not create a new sprite.
  g.compositor.remove_sprite(g.layers.at(1).sprite_id);
  g.replace_layer_image(1, pic);
  EXPECT_EQ(g.compositor.sprite(g.layers.at(1).sprite_id), nullptr);
}

}  // namespace
}  // namespace quibrel
