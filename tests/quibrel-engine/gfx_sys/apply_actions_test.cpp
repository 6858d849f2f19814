// Action commands on layers: what each command changes on the layer and its sprite, with and
// without a sprite, for a missing layer, and the cell and clip rectangles.
#include <gtest/gtest.h>

#include <functional>

#include "gfx_call_harness.h"
#include "quibrel-engine/gfx_sys/gfx_state.h"

namespace quibrel {
namespace {

namespace cmd = action_command;
using test::state_digest;

// Runs action commands on a prepared scene and compares a digest of the whole state with that of a
// second scene edited by hand to the expected result. The case table pairs a command with that
// edit and says whether child layers follow. Further tests check the children of a moved or faded
// layer, a frame's commands given as one batch against the same commands one by one, and how a
// cell number becomes a source rectangle. Both scenes of a comparison start out alike, so a
// difference comes from the command.
ActionCommand command(ActionCommand::Params p, std::uint32_t target, std::uint8_t c1 = 0, std::uint8_t c2 = 0,
                      std::uint8_t c3 = 0) {
  ActionCommand c;
  c.params = p;
  c.target = target;
  c.c1 = c1;
  c.c2 = c2;
  c.c3 = c3;
  return c;
}

// Layer 5 with a sprite, its child 6 (at +3, +4), and layer 8 whose sprite has gone. Both states
// of a case share the picture, so their digests compare equal.
void scene(GfxState& g, const gfx::SharedSurface& img) {
  for (const std::int32_t n : {5, 6, 8}) g.layer_from_image(n, img, 100);
  Layer& l = g.layers.at(5);
  l.x = 10, l.y = 20, l.z = 1;
  // Layer and sprite hold the same values in two forms and must agree before a command runs:
  // 0x80112233 here is {0x11, 0x22, 0x33, 0x80} on the sprite, and a scale of 1.5 is 150 percent
  // on the layer.
  l.color_argb = 0x80112233u;
  gfx::Sprite& s = g.compositor.sprites.at(l.sprite_id);
  s.x = 10, s.y = 20, s.z = 1;
  s.color = {0x11, 0x22, 0x33, 0x80};
  s.scale_x = 1.5f, s.scale_y = 0.5f;
  l.scale_x_pct = 150, l.scale_y_pct = 50;
  g.layers.at(6).parent = LayerParent{5, 3, 4, 0};
  // The layer itself stays in place, so at(8) still finds it while the lookup of its sprite finds
  // nothing.
  g.compositor.remove_sprite(g.layers.at(8).sprite_id);
  // Puts child 6 at (13, 24), the parent's (10, 20) plus its own (3, 4), before a command runs.
  g.sync_children();
}

struct Case {
  const char* name;
  ActionCommand::Params params;
  // Byte arguments of the command: SetAlpha reads its alpha from c1, SetTone its red, green and
  // blue from c1 to c3.
  std::uint8_t c1, c2, c3;
  // The sprite is null when the layer has none, so an edit must test it before use.
  std::function<void(Layer&, gfx::Sprite*)> edit;  // the expected change
  // True for the moves and the alpha, which child layers inherit; offset, tone, scale, zoom,
  // rotation and clip stay with the layer itself.
  bool children_follow;
};

TEST(ApplyActionCommands, EachCommandOnTheLayerAndItsSprite) {
  const Case cases[] = {
      {"MoveBy", cmd::MoveBy{5, -2, 0.5f}, 0, 0, 0,
       [](Layer& l, gfx::Sprite* s) {
         l.x += 5, l.y -= 2, l.z += 0.5f;
         if (s) s->x = l.x, s->y = l.y, s->z = l.z;
       },
       true},
      {"SetPosition", cmd::SetPosition{-7, 9.5f}, 0, 0, 0,
       [](Layer& l, gfx::Sprite* s) {
         l.x = -7, l.y = 9.5f;
         if (s) s->x = -7, s->y = 9.5f;
       },
       true},
      {"SetOffset", cmd::SetOffset{2, -3}, 0, 0, 0,
       [](Layer& l, gfx::Sprite* s) {
         l.offset_x = 2, l.offset_y = -3;
         if (s) s->origin_x = 2, s->origin_y = -3;
       },
       false},
      {"SetAlpha keeps the colour", cmd::SetAlpha{}, 40, 0, 0,
       [](Layer& l, gfx::Sprite* s) {
         // 0x80112233 becomes 0x28112233: the colour bits stay and 40 goes into the top byte.
         l.color_argb = (l.color_argb & 0xFFFFFFu) | 40u << 24;
         if (s) s->color.a = 40;
       },
       true},
      {"SetTone keeps the alpha", cmd::SetTone{}, 1, 2, 3,
       [](Layer& l, gfx::Sprite* s) {
         l.color_argb = (l.color_argb & 0xFF000000u) | 0x010203u;
         if (s) s->color.r = 1, s->color.g = 2, s->color.b = 3;
       },
       false},
      {"SetScale", cmd::SetScale{1.125f, -0.125f}, 0, 0, 0,
       [](Layer& l, gfx::Sprite* s) {
         l.scale_x_pct = 113, l.scale_y_pct = -13;  // rounded half away from zero
         if (s) s->scale_x = 1.125f, s->scale_y = -0.125f;
       },
       false},
      {"ZoomBy only with a sprite", cmd::ZoomBy{0.25f}, 0, 0, 0,
       [](Layer& l, gfx::Sprite* s) {
         // The percentages are worked out from the sprite's scale, 1.5 + 0.25 = 1.75 giving 175.
         // With no sprite the layer keeps its 150 and 50.
         if (!s) return;
         s->scale_x += 0.25f, s->scale_y += 0.25f;
         l.scale_x_pct = 175, l.scale_y_pct = 75;
       },
       false},
      {"SetRotation", cmd::SetRotation{1, -2, 30}, 0, 0, 0,
       [](Layer& l, gfx::Sprite* s) {
         l.rotate_xyz = {1, -2, 30};
         // Of the three angles the sprite takes the third; the layer stores them all.
         if (s) s->rotation_steps = 30;
       },
       false},
      {"SelectCell", cmd::SelectCell{1, 0}, 0, 0, 0,
       [](Layer&, gfx::Sprite* s) {
         if (s) s->src_clip = gfx::ClipRect{16, 0, 16, 8};
       },
       false},
      {"SetSourceClip", cmd::SetSourceClip{-4, 5, -6, 7}, 0, 0, 0,
       [](Layer&, gfx::Sprite* s) {
         // The negative width is raised to 0, while the negative left edge is kept.
         if (s) s->src_clip = gfx::ClipRect{-4, 5, 0, 7};
       },
       false},
  };
  const auto img = gfx::share(gfx::ImageSurface::filled(16, 8, 0xFF0000FFu));
  for (const Case& c : cases) {
    for (const std::int32_t target : {5, 8}) {
      SCOPED_TRACE(std::string(c.name) + (target == 5 ? " with a sprite" : " without a sprite"));
      GfxState got(64, 48), want(64, 48);
      scene(got, img);
      scene(want, img);
      got.apply_action_commands(command(c.params, static_cast<std::uint32_t>(target), c.c1, c.c2, c.c3));
      Layer& l = want.layers.at(target);
      const auto it = want.compositor.sprites.find(l.sprite_id);
      c.edit(l, it == want.compositor.sprites.end() ? nullptr : &it->second);
      // One change of the scene is expected per command, also for layer 8, where some edits change
      // nothing else.
      want.compositor.touch();
      // Has to come after the edit, since the child's place and alpha are taken from the parent's
      // new values.
      if (c.children_follow) want.sync_children();
      EXPECT_EQ(state_digest(got), state_digest(want));
    }
    // A missing layer, a text-window element and a sound change nothing, not even the generation.
    GfxState g(64, 48);
    scene(g, img);
    const std::string before = state_digest(g);
    g.apply_action_commands(command(c.params, 99, c.c1, c.c2, c.c3));
    // The low bits of this target are 5, so cutting it down to a layer number would hit the
    // existing layer 5 and show up in the digest.
    g.apply_action_commands(command(c.params, 0x2000005, c.c1, c.c2, c.c3));
    g.apply_action_commands(command(cmd::PlaySe{1, 0}, 5, 1));
    EXPECT_EQ(state_digest(g), before) << c.name;
  }
}

TEST(ApplyActionCommands, ChildrenFollowMovesAndFades) {
  GfxState g(64, 48);
  scene(g, gfx::share(gfx::ImageSurface::filled(16, 8, 0xFF0000FFu)));
  g.apply_action_commands(command(cmd::MoveBy{10, 0, 0}, 5));
  // Layer 5 goes from x 10 to 20, and the child sits 3 to its right.
  EXPECT_EQ(g.layers.at(6).x, 23.0f);
  EXPECT_EQ(g.layers.at(6).y, 24.0f);
  g.apply_action_commands(command(cmd::SetAlpha{}, 5, 128));
  const gfx::Sprite& child = g.compositor.sprites.at(g.layers.at(6).sprite_id);
  EXPECT_EQ(child.color.a, 128);  // 255 x 128 / 255
  // The fade leaves the child where the move before it had put it.
  EXPECT_EQ(child.x, 23.0f);
}

TEST(ApplyActionCommands, AFramesCommandsAtOnceEqualOneByOne) {
  const auto img = gfx::share(gfx::ImageSurface::filled(16, 8, 0xFF0000FFu));
  // Links in both directions of the layer order: 6 follows 5, and 2 follows 6.
  auto linked_scene = [&](GfxState& g) {
    scene(g, img);
    g.layer_from_image(2, img, 100);
    // Layer 2 has a lower number than its parent, so a single pass in ascending order would place
    // it before layer 6 had moved.
    g.layers.at(2).parent = LayerParent{6, -1, -1, 0};
  };
  // Order matters here: layer 5 moves to (15, 21) and is then set to (-4, 7), whereas setting
  // first and moving after would end at (1, 8). The sound and the missing layer 99 sit among the
  // rest to show that they do not disturb the batch.
  const std::vector<ActionCommand> frame = {
      command(cmd::MoveBy{5, 1, 0}, 5),     command(cmd::SetAlpha{}, 6, 90),
      command(cmd::MoveBy{2, 2, 0}, 6),     command(cmd::SetOffset{3, 3}, 2),
      command(cmd::SetPosition{-4, 7}, 5), command(cmd::PlaySe{0, 0}, 77),
      command(cmd::SetAlpha{}, 5, 20),      command(cmd::MoveBy{1, 1, 1}, 99),
  };
  GfxState one(64, 48), all(64, 48);
  linked_scene(one);
  linked_scene(all);
  for (const ActionCommand& c : frame) one.apply_action_commands(c);
  all.apply_action_commands(frame);
  EXPECT_EQ(state_digest(all), state_digest(one));
}

TEST(ApplyActionCommands, CellsAndClips) {
  struct CellCase {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> cell_size;
    std::optional<gfx::ClipRect> clip;
    std::int32_t column, row;
    gfx::ClipRect want;
  };
  // The cell's size comes from cell_size, else from the size of the present clip, else from the
  // whole 300 x 100 picture. The old clip's corner (7, 7) plays no part: column 2 of a 30 wide
  // clip starts at 60. Negative columns and rows count as 0. In the last case 0x10001 x 0x10000 is
  // 0x100010000, which leaves 0x10000 in 32 bits.
  const CellCase cases[] = {
      {std::nullopt, std::nullopt, 2, 1, {600, 100, 300, 100}},  // outside the picture: kept
      {std::pair{100u, 50u}, std::nullopt, 2, 1, {200, 50, 100, 50}},
      {std::nullopt, gfx::ClipRect{7, 7, 30, 20}, 2, 1, {60, 20, 30, 20}},
      {std::pair{100u, 50u}, gfx::ClipRect{7, 7, 30, 20}, -3, -1, {0, 0, 100, 50}},
      // The products wrap at 32 bits.
      {std::pair{0x10000u, 1u}, std::nullopt, 0x10001, 0, {0x10000, 0, 0x10000, 1}},
  };
  for (const CellCase& c : cases) {
    GfxState g(64, 48);
    ASSERT_TRUE(g.create_sprite_surface(3, 300, 100, 10));
    gfx::Sprite& s = g.compositor.sprites.at(g.layers.at(3).sprite_id);
    s.cell_size = c.cell_size;
    s.src_clip = c.clip;
    g.apply_action_commands(command(cmd::SelectCell{c.column, c.row}, 3));
    EXPECT_EQ(s.src_clip, c.want) << c.column << "," << c.row;
  }
}

}  // namespace
}  // namespace quibrel
