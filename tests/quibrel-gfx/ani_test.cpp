#include <gtest/gtest.h>

#include <cmath>

#include "quibrel-core/random.h"
#include "quibrel-gfx/ani.h"
#include "quibrel-gfx/ani_assembler.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tg_asm = quibrel::test::gfx::AniAssembler;

std::shared_ptr<const AniProgram> program(const tg_asm& a, RenderMode mode = RenderMode::Modern3D) {
  auto p = AniProgram::parse(a.bytes(), mode);
  EXPECT_TRUE(p) << p.error().fmt();
  return std::make_shared<const AniProgram>(std::move(*p));
}

TEST(AniProgram, ParseCases) {
  const auto legacy_move = [] {
    tg_asm a(RenderMode::Legacy2D);
    a.move(1, 2, 0, 3).stop();
    return a.bytes();
  }();
  EXPECT_EQ(legacy_move.size(), 13u + 1 + 12);
  // Nine 0x13 reach size - 4 without a Stop (the walk reads the trailer as code).
  Bytes no_stop = {0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0, 0, 0, 0};
  Bytes bad_entry = tg_asm().stop().bytes();
  bad_entry[bad_entry.size() - 4] = 0x10;
  Bytes bad_label_target = tg_asm().jump(0).stop().label_at(0, 0x63).bytes();
  struct Case {
    const char* name;
    Bytes bytes;
    RenderMode mode;
    const char* error;  // null: parses
  };
  const std::vector<Case> cases = {
      {"4 bytes", {0xFF, 0, 0, 0}, RenderMode::Modern3D, "invalid script (AniProgram::parse): .ani buffer too small (4 < 5)"},
      {"5-byte stop", {0xFF, 0, 0, 0, 0}, RenderMode::Modern3D,
       "invalid script (AniProgram::parse): trailer alignment mismatch after Stop at 0x1 (rem=0) for Modern3D"},
      {"minimal", tg_asm().stop().bytes(), RenderMode::Modern3D, nullptr},
      {"entry out of bounds", bad_entry, RenderMode::Modern3D,
       "invalid script (AniProgram::parse): entry_pc 0x10 out of bounds for 13 bytes"},
      {"legacy move under Legacy2D", legacy_move, RenderMode::Legacy2D, nullptr},
      {"legacy move under Modern3D", legacy_move, RenderMode::Modern3D,
       "invalid script (ani): unexpected EOF reading u32 at offset 0x1A"},
      {"missing stop", no_stop, RenderMode::Legacy2D, "invalid script (AniProgram::parse): missing 0xFF Stop opcode for Legacy2D"},
      {"opcode 05", tg_asm().rotate(0, 0, 0).raw(0x05).stop().bytes(), RenderMode::Modern3D,
       "invalid script (AniProgram::decode_at): unknown .ani opcode 0x05 at pc=0xD"},
      {"label slot before the file", tg_asm().jump(100).stop().bytes(), RenderMode::Modern3D,
       "invalid script (AniProgram::resolve_label): label_id 100 exceeds .ani buffer size 18"},
      {"start label checked", tg_asm().start(1, 100).stop().bytes(), RenderMode::Modern3D,
       "invalid script (AniProgram::resolve_label): label_id 100 exceeds .ani buffer size 22"},
      {"label target out of bounds", bad_label_target, RenderMode::Modern3D,
       "invalid script (AniProgram::resolve_label): label 0 target pc 0x63 out of bounds"},
      {"truncated operand", Bytes{0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RenderMode::Modern3D,
       "invalid script (ani): unexpected EOF reading u32 at offset 0x9"},
  };
  for (const auto& c : cases) {
    auto p = AniProgram::parse(c.bytes, c.mode);
    if (c.error == nullptr) {
      EXPECT_TRUE(p) << c.name << ": " << p.error().fmt();
    } else {
      ASSERT_FALSE(p) << c.name;
      EXPECT_EQ(p.error().kind(), CoreError::Kind::InvalidScript) << c.name;
      EXPECT_EQ(p.error().fmt(), c.error) << c.name;
    }
  }
  // Minimal file: label 0 reads the u32 at offset 1.
  Bytes minimal = tg_asm().stop().bytes();
  ASSERT_EQ(minimal.size(), 13u);
  minimal[1] = 0;
  auto p = AniProgram::parse(minimal, RenderMode::Modern3D);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p->resolve_label(0), 0u);
  EXPECT_EQ(p->decode_at(9).error().fmt(), "invalid script (AniProgram::decode_at): pc 0x9 out of bounds");
  EXPECT_EQ(p->decode_at(0xABC).error().message(), "pc 0xABC out of bounds");
  // A label number whose 4k product wraps in 32 bits still fails.
  EXPECT_EQ(p->resolve_label(0x40000000u).error().message(), "label_id 1073741824 exceeds .ani buffer size 13");
  EXPECT_EQ(read_ani_u32(minimal, 11).error().fmt(), "invalid script (ani): unexpected EOF reading u32 at offset 0xB");
}

TEST(AniProgram, DecodeForms) {
  tg_asm m(RenderMode::Modern3D), l(RenderMode::Legacy2D);
  for (tg_asm* a : {&m, &l}) a->move(5, 6, 7, 8).rotate(1, 2, 3).move_to(1, 10, 20, 30, 40).stop();
  auto pm = program(m, RenderMode::Modern3D);
  auto pl = program(l, RenderMode::Legacy2D);
  auto i0 = *pm->decode_at(0);
  EXPECT_EQ(i0.kind, 0);
  EXPECT_EQ(i0.next, 17u);
  EXPECT_EQ((std::array<std::uint32_t, 4>{i0.ops[0], i0.ops[1], i0.ops[2], i0.ops[3]}),
            (std::array<std::uint32_t, 4>{5, 6, 7, 8}));
  auto l0 = *pl->decode_at(0);
  EXPECT_EQ(l0.next, 13u);
  EXPECT_EQ((std::array<std::uint32_t, 4>{l0.ops[0], l0.ops[1], l0.ops[2], l0.ops[3]}),
            (std::array<std::uint32_t, 4>{5, 6, 0, 8}));
  auto l1 = *pl->decode_at(13);
  EXPECT_EQ(l1.kind, 5);
  EXPECT_EQ(l1.ops[0], 0u);
  EXPECT_EQ(l1.ops[2], 3u);
  auto l2 = *pl->decode_at(l1.next);
  EXPECT_EQ(l2.kind, 13);
  EXPECT_EQ(l2.ops[3], 0u);
  EXPECT_EQ(l2.ops[4], 40u);
}

TEST(AniInstance, MoveWaitScaleAndEasing) {
  auto mv = program(tg_asm().move(100, 0, 0, 1000).stop());
  AniInstance a(mv, 1);
  a.step(500);
  EXPECT_EQ(a.offset_x(), 0);
  a.step(500);
  EXPECT_EQ(a.offset_x(), 50);
  EXPECT_EQ(a.move_x, 50);
  a.step(500);
  EXPECT_EQ(a.offset_x(), 100);
  EXPECT_EQ(a.base_x, 100);
  EXPECT_FALSE(a.alive());

  auto ws = program(tg_asm().wait(300).scale(100, 100).stop());
  AniInstance b(ws, 1);
  for (int step = 1; step <= 6; ++step) {
    b.step(100);
    EXPECT_FLOAT_EQ(b.scale(), step >= 5 ? 2.0f : 1.0f) << "step " << step;
  }
  EXPECT_NEAR(ani_ease(1, 0.5f), 0.1656f, 1e-4f);
  EXPECT_NEAR(ani_ease(2, 0.5f), 0.7592f, 1e-4f);
  EXPECT_NEAR(ani_ease(3, 0.5f), 0.7071f, 1e-4f);
  EXPECT_EQ(ani_ease(1, 1.0f), 1.0f);
  EXPECT_EQ(ani_ease(2, 0.0f), 0.0f);
  EXPECT_EQ(ani_ease(0, 0.25f), 0.25f);
}

TEST(AniInstance, SteppingRotationOscillationColour) {
  AniInstance s(program(tg_asm().stepping(-10, 0, 10).stop()), 1);
  s.step(0);  // starts the stepping
  s.step(30);
  EXPECT_EQ(s.offset_x(), -3);
  for (int i = 0; i < 10; ++i) s.step(10);
  EXPECT_EQ(s.base_x, -10);
  EXPECT_EQ(s.offset_x(), -10);
  EXPECT_EQ(s.threads[0].state, AniThread::Finished);

  AniInstance r(program(tg_asm().rotate(0, 0, 500).rotate(0, 0, 500).stop()), 1);
  r.step(16);
  EXPECT_EQ(r.rotation(), 488u);

  // Oscillation without commit returns to the start; with commit it keeps the last offset.
  AniInstance o(program(tg_asm().oscillate(false, 128, 0, 10, 0, 0, 0, 0, 0, 100).stop()), 1);
  o.step(0);
  o.step(50);
  EXPECT_EQ(o.offset_x(), 10);  // sin(128 * 2pi / 512) * 10
  o.step(60);
  EXPECT_EQ(o.offset_x(), 0);
  AniInstance oc(program(tg_asm().oscillate(true, 128, 0, 10, 0, 0, 0, 0, 0, 100).stop()), 1);
  oc.step(0);
  oc.step(200);
  EXPECT_EQ(oc.base_x, 10);

  AniInstance c(program(tg_asm().colour(-300, 10, 0, 100).alpha(-55, 100).stop()), 1);
  c.step(0);
  c.step(100);
  EXPECT_EQ(c.colour(), (Rgba8{0, 255, 255, 200}));
}

TEST(AniInstance, RandomWaits) {
  // min = max = 0: no wait, the next instruction runs in the same step.
  AniInstance z(program(tg_asm().random_wait(0, 0).rotate(0, 0, 5).stop()), 1);
  z.step(1);
  EXPECT_EQ(z.rotation(), 5u);
  // Against the reference: time = min + (upper 32 bits) % (max - min).
  const std::uint64_t seed = 0x1234;
  AniInstance a(program(tg_asm().random_wait(10, 1000).random_wait(7, 8).stop()), seed);
  a.step(0);
  std::uint64_t ref = seed;
  const std::uint32_t want = 10 + static_cast<std::uint32_t>(quibrel::test::gfx::reference_splitmix64(ref) >> 32) % 990;
  ASSERT_EQ(a.threads[0].effects.size(), 1u);
  EXPECT_EQ(a.threads[0].effects[0].duration, want);
  // Unsigned comparison: min 0xFFFFFFFF, max 1 is not a range.
  AniInstance u(program(tg_asm().random_wait(0xFFFFFFFFu, 1).stop()), 3);
  u.step(0);
  EXPECT_EQ(u.threads[0].effects.at(0).duration, 0xFFFFFFFFu);
  EXPECT_EQ(u.rng, 3u);  // no draw
  // Seed 0 is the default seed.
  AniInstance d(program(tg_asm().stop()), 0);
  EXPECT_EQ(d.rng, QBR_SEED);
  std::uint64_t s0 = 0;
  EXPECT_EQ(next_u32(s0), 0xE220A839u);
  std::uint64_t r0 = 0;
  EXPECT_EQ(quibrel::test::gfx::reference_splitmix64(r0), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(QBR_SEED, 0x5142525F53454544ull);
}

TEST(AniInstance, Threads) {
  // Thread 0 starts thread 1 at label 0 (a move), then waits; 0x0B naming thread 0 itself later
  // restarts it with its effects dropped.
  tg_asm a;
  a.start(1, 0).move(10, 0, 0, 1000).wait(50).start(0, 1).stop();
  a.label(0).rotate(0, 0, 1).stop();
  a.label(1).stop();
  AniInstance i(program(a), 1);
  i.step(0);
  ASSERT_EQ(i.threads.size(), 2u);
  EXPECT_EQ(i.threads[1].id, 1u);
  EXPECT_EQ(i.rotation(), 0u);  // new threads run from the next step
  i.step(60);                    // thread 1 rotates; thread 0's wait ends, it restarts itself
  EXPECT_EQ(i.rotation(), 1u);
  EXPECT_TRUE(i.threads[0].effects.empty());  // the running move was dropped
  EXPECT_EQ(i.threads[0].state, AniThread::Running);

  // A bad jump finishes only its own thread.
  tg_asm b;
  b.start(1, 0).label(1).rotate(0, 0, 1).jump(1).stop();
  b.label(0).raw(0x05).raw(0).raw(0).raw(0);  // padded so the trailer after the Stop is whole words
  AniInstance j(program(b), 1);
  j.step(0);
  j.step(0);
  EXPECT_EQ(j.threads[1].state, AniThread::Finished);  // bad opcode at label 0
  EXPECT_EQ(j.threads[0].state, AniThread::Running);   // loops rotate / jump
  EXPECT_TRUE(j.alive());

  // A wait-free loop runs exactly 256 instructions per step: 128 rotations of 1.
  tg_asm loop;
  loop.label(0).rotate(0, 0, 1).jump(0).stop();
  AniInstance l(program(loop), 1);
  l.step(16);
  EXPECT_EQ(l.rotation(), 128u);
  l.step(16);
  EXPECT_EQ(l.rotation(), 256u);
}

// Programs that keep starting effects which never end: the live effects stop at 256 a thread and
// 4096 an instance, further ones are dropped with one warning, and waits still count.
TEST(AniInstance, LiveEffectsStayWithinTheLimits) {
  auto flood = [](std::uint32_t threads) {
    tg_asm a;
    for (std::uint32_t t = 1; t <= threads; ++t) a.start(t, 0);
    a.stop();
    a.label(0).move(0, 0, 0, 0xFFFFFFFFu).jump(0).stop();
    return a;
  };
  tg_asm waits;
  for (int k = 0; k < 260; ++k) waits.move(1, 0, 0, 0xFFFFFFFFu);
  waits.wait(100).rotate(0, 0, 5).stop();
  struct Case {
    const char* name;
    tg_asm program;
    std::size_t per_thread, total;
  };
  const std::vector<Case> cases = {
      {"one thread", flood(1), 256, 256},
      {"20 threads", flood(20), 256, 4096},
      {"the repro's 200 threads", flood(200), 256, 4096},
      {"a wait past the limit", waits, 257, 257},
  };
  for (const Case& c : cases) {
    AniInstance inst(program(c.program), 1);
    std::size_t warnings = 0;
    for (int step = 0; step < 40; ++step) {
      inst.step(16);
      if (inst.take_warning()) ++warnings;
      std::size_t total = 0;
      for (const AniThread& t : inst.threads) {
        EXPECT_LE(t.effects.size(), c.per_thread) << c.name;
        total += t.effects.size();
      }
      EXPECT_LE(total, c.total) << c.name;
    }
    std::size_t total = 0;
    for (const AniThread& t : inst.threads) total += t.effects.size();
    EXPECT_EQ(total, c.name == std::string("a wait past the limit") ? 256u : c.total) << c.name;
    EXPECT_EQ(warnings, 1u) << c.name;
  }
  // The wait was kept although its thread was full, and the thread went on after it.
  AniInstance w(program(waits), 1);
  w.step(16);  // 256 moves
  w.step(16);  // 4 moves dropped, the wait starts
  EXPECT_EQ(w.threads[0].state, AniThread::Waiting);
  w.step(100);
  EXPECT_EQ(w.rotation(), 5u);
  // The compositor hands the warning on once.
  Compositor comp(4, 4);
  const std::uint32_t id = comp.add_sprite(share(ImageSurface::filled(1, 1, 0)), 0);
  comp.sprite_mut(id)->set_animation(program(flood(1)), 1);
  for (int step = 0; step < 5; ++step) comp.update_animations(16);
  EXPECT_EQ(comp.animation_warnings.size(), 1u);
}

TEST(AniInstance, IdleResumeAndPicks) {
  AniInstance idle(program(tg_asm().idle().resume().rotate(0, 0, 3).stop()), 1);
  EXPECT_EQ(idle.threads[0].state, AniThread::Idle);
  idle.step(0);  // 0xFC nothing, 0xFD makes it running and ends the turn
  EXPECT_EQ(idle.threads[0].state, AniThread::Running);
  EXPECT_EQ(idle.rotation(), 0u);
  idle.step(0);
  EXPECT_EQ(idle.rotation(), 3u);

  // The compositor turns the picks into the source clip; the rectangle wins.
  Compositor comp(8, 8);
  const std::uint32_t id = comp.add_sprite(share(ImageSurface::filled(32, 16, 0)), 0);
  comp.sprite_mut(id)->cell_size = std::make_pair(8u, 4u);
  comp.sprite_mut(id)->set_animation(program(tg_asm().cell(2, 3).wait(10).clip(1, 2, -5, 6).cell(1, 1).stop()), 7);
  comp.update_animations(0);
  EXPECT_EQ(*comp.sprite(id)->src_clip, (ClipRect{16, 12, 8, 4}));
  comp.update_animations(10);
  EXPECT_EQ(*comp.sprite(id)->src_clip, (ClipRect{1, 2, 0, 6}));
  EXPECT_FALSE(comp.sprite(id)->animation->alive());
  const std::uint64_t g = comp.generation;
  comp.update_animations(10);  // not alive any more: not stepped, no change
  EXPECT_EQ(comp.generation, g);
}

}  // namespace
}  // namespace quibrel::gfx
