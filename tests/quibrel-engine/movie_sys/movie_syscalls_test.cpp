// The movie lookup on a real game folder, and the movie syscall group 0x0b through scripts over a
// MovieState with the scripted container player, a real mixer and a graphics state.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quibrel-archive/game_dir.h"
#include "quibrel-archive/pac_writer.h"
#include "quibrel-audio/mixer_helpers.h"
#include "quibrel-engine/audio_sys/sound_harness.h"
#include "quibrel-engine/movie_sys/movie_syscalls.h"
#include "quibrel-video/scripted_backend.h"

namespace quibrel {
namespace {

using test::ScriptedMovie;
using test::TempGameDir;
using C = SyscallControl;
using Names = std::vector<std::string>;

const std::vector<std::uint8_t> kMpegHead = {0, 0, 1, 0xBA, 0x44, 0, 4, 0};

// EXPECT_TRUE is used because ASSERT_TRUE needs a function returning void. The streamed error() is
// evaluated only when the open failed.
std::unique_ptr<Vfs> mount(const TempGameDir& dir) {
  auto v = Vfs::open_game(dir.path());
  EXPECT_TRUE(v) << v.error().fmt();
  return std::move(v).value();
}

// ---- lookup ----

TEST(ResolveMoviePath, CandidatesAndMisses) {
  TempGameDir dir;
  dir.write("game/movie/op.mpg", kMpegHead);
  // Lies beside the mounted folder, not in it: the existing target for the escape attempts at the
  // end of the test.
  dir.write("outside.mpg", kMpegHead);
  // The entry names are in capitals, while the lookups below use small letters and must still
  // match.
  auto pac = test::write_pac(PacVersion::V2, {{"OP.MPG", test::to_bytes("archived")}, {"em/ED.MPEG", test::to_bytes("ed")}});
  ASSERT_TRUE(pac);
  dir.write("game/data.pac", *pac);
  dir.write("game/op.mpg", kMpegHead);  // a loose file of the same name wins over the archive
  auto vfs = Vfs::open_game(dir.path() / "game");
  ASSERT_TRUE(vfs);
  Vfs& v = **vfs;

  // The blank and the tab around the name are trimmed. The bare name is tried before movie/op.mpg,
  // so the first candidate hits and no miss is logged.
  MovieSource s = resolve_movie_path(&v, " op.mpg\t");
  ASSERT_EQ(s.kind, MovieSource::Kind::File);
  EXPECT_EQ(s.path, dir.path() / "game/op.mpg");
  EXPECT_TRUE(v.missing_assets().empty());

  // Without the loose file the archive's entry is read.
  dir.remove("game/op.mpg");
  // The assignment destroys the first Vfs, so v dangles from here on and only w may be used.
  vfs = Vfs::open_game(dir.path() / "game");
  Vfs& w = **vfs;
  // movie/op.mpg is still on disk, but the order of the names counts first: the archive's entry
  // for the bare name beats a loose file under a later candidate.
  s = resolve_movie_path(&w, "op.mpg");
  ASSERT_EQ(s.kind, MovieSource::Kind::Bytes);
  EXPECT_EQ(s.bytes, test::to_bytes("archived"));
  EXPECT_EQ(s.extension, "mpg");

  // A bare name: the archive's em/ED.MPEG after 11 misses, the extension lower-cased.
  s = resolve_movie_path(&w, "ed");
  ASSERT_EQ(s.kind, MovieSource::Kind::Bytes);
  EXPECT_EQ(s.bytes, test::to_bytes("ed"));
  EXPECT_EQ(s.extension, "mpeg");
  // The candidates are four places (the root, movie, em, battle) times four endings (none, .mpg,
  // .wmv, .mpeg). em/ed.mpeg is number 4 + 4 + 4 = 12, so 11 names miss before it.
  EXPECT_EQ(w.missing_assets(), (Names{"ed", "ed.mpg", "ed.wmv", "ed.mpeg", "movie/ed", "movie/ed.mpg",
                                       "movie/ed.wmv", "movie/ed.mpeg", "em/ed", "em/ed.mpg", "em/ed.wmv"}));
  // Misses pile up over the lookups, so the list is emptied before each new expectation.
  w.clear_missing_assets();

  // Not found: a name with a dot tries 4 names, one without 16.
  EXPECT_EQ(resolve_movie_path(&w, "none.mpg").kind, MovieSource::Kind::NotFound);
  EXPECT_EQ(w.missing_assets(), (Names{"none.mpg", "movie/none.mpg", "em/none.mpg", "battle/none.mpg"}));
  w.clear_missing_assets();
  EXPECT_EQ(resolve_movie_path(&w, "none").kind, MovieSource::Kind::NotFound);
  EXPECT_EQ(w.missing_assets().size(), 16u);
  w.clear_missing_assets();

  // Nothing is touched for an empty name or without game files.
  EXPECT_EQ(resolve_movie_path(&w, " \t\u3000").kind, MovieSource::Kind::NotFound);
  EXPECT_EQ(resolve_movie_path(&w, "").kind, MovieSource::Kind::NotFound);
  EXPECT_TRUE(w.missing_assets().empty());
  EXPECT_EQ(resolve_movie_path(nullptr, "op.mpg").kind, MovieSource::Kind::NotFound);

  // Names from scripts stay inside the game.
  EXPECT_EQ(resolve_movie_path(&w, "../outside.mpg").kind, MovieSource::Kind::NotFound);
  // An absolute path is refused too, although the file it names exists.
  EXPECT_EQ(resolve_movie_path(&w, (dir.path() / "outside.mpg").string()).kind, MovieSource::Kind::NotFound);
}

// ---- syscalls ----

// A game folder with two movies (op.mpg, ed.mpg) played by the scripted container player.
struct Movies {
  TempGameDir dir;
  std::unique_ptr<Vfs> files;
  // state is built from mixer, so mixer has to be declared before it; members are constructed in
  // this order and destroyed in reverse.
  Mixer mixer{44100};
  MovieState state{mixer};
  GfxState gfx{64, 48};
  std::shared_ptr<ScriptedMovie> movie = std::make_shared<ScriptedMovie>();

  // The files are written before the mount. The name "op" is only found through the movie folder
  // and an added ending, "ed.mpg" directly in the root.
  Movies() {
    dir.write("movie/op.mpg", kMpegHead);
    dir.write("ed.mpg", kMpegHead);
    files = mount(dir);
    // 50 frames of 40 ms make 2 s, so the last frame starts at 49 * 40 = 1960 ms. All players
    // share this one script, which lets a case change outputs, open_error or fail_at before the
    // call under test.
    movie->outputs = test::scripted_frames(50, 40, 10);
    state.set_backend_factory(test::scripted_factory(movie));
  }
  void sprite(std::int32_t id, bool locked = false) {
    ASSERT_TRUE(state.set_sprite(files.get(), id, "op", 0, 0, 0, false, 0, 0).value());
    // The lock is set after the sprite is made, because set_sprite always leaves it unlocked.
    state.sprite(id)->locked = locked;
  }
  // Adds a 1 x 1 picture on layer 30000 + id: layer(4) gives 30004, and an id of -30000 + 100
  // gives the ordinary layer 100.
  void layer(std::int32_t id) { gfx.add_raw_sprite(id, 0, 0, 0, 1, 1, std::vector<std::uint8_t>(4, 1)); }
  std::vector<std::int32_t> layers() const {
    std::vector<std::int32_t> out;
    for (const auto& [n, l] : gfx.layers) out.push_back(n);
    return out;
  }
  std::vector<std::int32_t> sprite_ids() const {
    std::vector<std::int32_t> out;
    for (const auto& [id, s] : state.sprites()) out.push_back(id);
    return out;
  }
  bool stream_empty() { return test::stream_runs(mixer, 4410).empty(); }
};

constexpr std::string_view kPrelude = R"(.file f_op "op"
.file f_none "nothing"
.file f_ed "ed.mpg")";
// These are positions in the .file list of kPrelude, so both must be changed together. A larger
// operand, such as 99, names no file.
constexpr std::int32_t kOp = 0, kNone = 1, kEd = 2;

// era and number choose the call that is compiled into the script, and skipping is the skip state
// handed to movie_syscall. before prepares the state ahead of the call; check looks at what the
// call left behind.
struct MovieCase {
  const char* what;
  const char* era;
  std::uint32_t number;
  std::vector<std::int32_t> args;
  bool skipping;
  std::function<void(Movies&)> before;  // may be empty
  SyscallControl want;
  std::function<void(Movies&)> check;  // may be empty
};

void run_movie_cases(const std::vector<MovieCase>& cases) {
  for (const MovieCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "era " << c.era << " 0b:" << c.number << " " << c.what);
    // Each case gets its own folder, mixer and state, so no movie, layer or open count carries
    // over to the next.
    Movies m;
    if (c.before) c.before(m);
    auto vm = test::make_vm(test::one_call_script(c.era, 0x0b, c.number, c.args, kPrelude));
    std::vector<SyscallControl> answers;
    FunctionSyscallHandler handler([&](VmContext& ctx) -> Result<SyscallControl> {
      answers.push_back(movie_syscall(m.state, m.gfx, m.files.get(), ctx, c.skipping));
      return answers.back();
    });
    ASSERT_TRUE(vm->run_main(64, handler));
    // This also holds for kWait: the call is rewound, but the yield ends the run before it is made
    // a second time.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], c.want) << syscall_control_name(answers[0].tag) << " " << answers[0].value;
    if (c.check) c.check(m);
  }
}

const C kCv = C::continue_void();
const C kYield = C::yield_frame();
// A wait is rewound so that the script asks again after the yield, whereas kYield goes on behind
// the call.
const C kWait = C::rewind_and_yield(WaitKind::movie());
C rv(std::int32_t v) { return C::return_value(v); }

void main_ed(Movies& m) { ASSERT_TRUE(m.state.play(m.files.get(), "ed.mpg", true).value()); }
void main_is(Movies& m, bool playing, bool skippable = true) {
  EXPECT_EQ(m.state.main_movie() != nullptr, playing);
  // skippable describes the current main movie, so it is compared only when there is one.
  if (playing) {
    EXPECT_EQ(m.state.skippable, skippable);
  }
}

// In the skip state a skippable movie_play changes nothing. Otherwise the name is looked up: a
// movie that opens replaces the main movie and yields, while a miss or an open error leaves no
// main movie and the script continues at once. Only from Era2 on can the second argument make a
// movie unskippable.
TEST(MovieSyscalls, MoviePlay) {
  run_movie_cases({
      {"starts", "2", 0, {kOp}, false, main_ed, kYield, [](Movies& m) { main_is(m, true); }},
      {"skippable 0 in Era2", "2", 0, {kOp, 0}, false, nullptr, kYield, [](Movies& m) { main_is(m, true, false); }},
      {"Era0 with its one argument", "0", 0, {kEd}, false, nullptr, kYield, [](Movies& m) { main_is(m, true); }},
      {"skip state with the default flag: nothing, the main movie stays", "2", 0, {kOp}, true, main_ed, kCv,
       [](Movies& m) {
         main_is(m, true);
         // The one open is that of main_ed; the skipped call did not even open its file.
         EXPECT_EQ(m.movie->opens, 1u);
       }},
      {"skip state, skippable 0 in Era2: starts", "3a", 0, {kOp, 0}, true, nullptr, kYield,
       [](Movies& m) { main_is(m, true, false); }},
      {"before Era2 the second argument is ignored", "1", 0, {kOp, 0}, true, nullptr, kCv,
       [](Movies& m) { main_is(m, false); }},
      {"not found stops the main movie", "2", 0, {kNone}, false, main_ed, kCv,
       [](Movies& m) {
         main_is(m, false);
         EXPECT_TRUE(m.stream_empty());
       }},
      {"an operand beyond FILE.DAT is the empty name", "2", 0, {99}, false, nullptr, kCv,
       [](Movies& m) { EXPECT_TRUE(m.files->missing_assets().empty()); }},
      {"an open error is discarded", "2", 0, {kOp}, false,
       [](Movies& m) { m.movie->open_error = CoreError::invalid_video("mpeg decode", "bad"); }, kCv,
       [](Movies& m) { main_is(m, false); }},
      {"a movie without pictures starts ended", "2", 0, {kOp}, false,
       [](Movies& m) { m.movie->outputs.clear(); }, kYield,
       [](Movies& m) { EXPECT_FALSE(m.state.main_playing()); }},
  });
}

TEST(MovieSyscalls, SpriteSetAndClear) {
  // A segment needs start < end once negative times have become 0. 1000 to 3000 loops although the
  // loop flag is 0; 3000 to 1000 is no segment, so the flag decides. -500 and -100 would look like
  // a valid range, but both become 0 and the flag decides again.
  auto sprite_is = [](Movies& m, std::int32_t id, std::int32_t x, std::int32_t y, std::int32_t z, bool looping,
                      std::optional<std::uint64_t> loop_end, std::uint64_t loop_start) {
    const MovieSprite* s = m.state.sprite(id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->x, x);
    EXPECT_EQ(s->y, y);
    EXPECT_EQ(s->z, z);
    EXPECT_EQ(s->player.looping, looping);
    EXPECT_EQ(s->player.loop_end, loop_end);
    EXPECT_EQ(s->player.loop_start, loop_start);
    // A new sprite starts with the volume of the state. In the replacing case that is 7000, not
    // the 5 set on the old sprite.
    EXPECT_EQ(s->volume, m.state.volume);
    EXPECT_FALSE(s->locked);
    EXPECT_TRUE(s->player.has_mixer());
  };
  run_movie_cases({
      {"Era1: the fifth argument is the loop flag", "1", 1, {3, kOp, 10, 20, 1}, false, nullptr, rv(1),
       [&](Movies& m) { sprite_is(m, 3, 10, 20, 0, true, std::nullopt, 0); }},
      {"Era2: the fifth is z, the sixth the loop flag", "2", 1, {3, kOp, 10, 20, 7, 0, 0, 0}, false, nullptr, rv(1),
       [&](Movies& m) { sprite_is(m, 3, 10, 20, 7, false, std::nullopt, 0); }},
      {"Era2 with 5 arguments reads the fifth as the loop flag", "2", 1, {3, kOp, 10, 20, 7}, false, nullptr, rv(1),
       [&](Movies& m) { sprite_is(m, 3, 10, 20, 0, true, std::nullopt, 0); }},
      {"a segment", "3b", 1, {4, kOp, 0, 0, 1, 0, 1000, 3000}, false, nullptr, rv(1),
       [&](Movies& m) { sprite_is(m, 4, 0, 0, 1, true, 3000, 1000); }},
      {"start >= end: the loop flag", "2", 1, {4, kOp, 0, 0, 1, 1, 3000, 1000}, false, nullptr, rv(1),
       [&](Movies& m) { sprite_is(m, 4, 0, 0, 1, true, std::nullopt, 0); }},
      {"negative times count as 0", "2", 1, {4, kOp, 0, 0, 1, 0, -500, -100}, false, nullptr, rv(1),
       [&](Movies& m) { sprite_is(m, 4, 0, 0, 1, false, std::nullopt, 0); }},
      {"replacing resets lock and volume", "2", 1, {3, kEd, 1, 2, 3, 0, 0, 0}, false,
       [](Movies& m) {
         m.sprite(3, true);
         m.state.sprite(3)->volume = 5;
         m.state.volume = 7000;
       },
       rv(1), [&](Movies& m) { sprite_is(m, 3, 1, 2, 3, false, std::nullopt, 0); }},
      {"not found leaves the sprite", "2", 1, {3, kNone, 9, 9, 9, 0, 0, 0}, false, [](Movies& m) { m.sprite(3, true); },
       rv(0),
       [](Movies& m) {
         // The old sprite is given up only once the new movie is found, so a miss keeps it with
         // its lock.
         ASSERT_NE(m.state.sprite(3), nullptr);
         EXPECT_TRUE(m.state.sprite(3)->locked);
       }},
      {"an open error answers 0", "2", 1, {3, kOp, 0, 0, 0, 0, 0, 0}, false,
       [](Movies& m) { m.movie->fail_at = 0; }, rv(0), [](Movies& m) { EXPECT_TRUE(m.sprite_ids().empty()); }},
      {"msp_cls() keeps locked sprites and releases every movie layer", "2", 2, {}, false,
       [](Movies& m) {
         m.sprite(1);
         m.sprite(2, true);
         m.layer(1);
         m.layer(2);
         m.layer(-30000 + 100);  // layer 100
       },
       kCv,
       [](Movies& m) {
         // The lock protects the sprite but not its picture: layers 30001 and 30002 both go, and
         // only the ordinary layer 100 is left.
         EXPECT_EQ(m.sprite_ids(), (std::vector<std::int32_t>{2}));
         EXPECT_EQ(m.layers(), (std::vector<std::int32_t>{100}));
       }},
      {"msp_cls(3) removes a locked sprite and its layer", "2", 2, {3}, false,
       [](Movies& m) {
         // Clearing by id ignores the lock, unlike the call without an argument.
         m.sprite(3, true);
         m.sprite(4);
         m.layer(3);
         m.layer(4);
       },
       kCv,
       [](Movies& m) {
         EXPECT_EQ(m.sprite_ids(), (std::vector<std::int32_t>{4}));
         EXPECT_EQ(m.layers(), (std::vector<std::int32_t>{30004}));
         EXPECT_TRUE(m.stream_empty());
       }},
      {"msp_cls(5) without a sprite still releases its layer", "2", 2, {5}, false, [](Movies& m) { m.layer(5); }, kCv,
       [](Movies& m) { EXPECT_TRUE(m.layers().empty()); }},
  });
}

TEST(MovieSyscalls, SpriteControl) {
  auto ended = [](Movies& m) {
    m.sprite(3);
    // 10 s is far beyond the 2 s of the movie, so advance answers false: no error, but no longer
    // playing. The sprite itself stays in the state.
    ASSERT_FALSE(m.state.sprite(3)->player.advance(10.0).value());
  };
  // msp_wait holds the script only while a matching sprite plays and the skip state is off. A
  // missing or ended sprite must not wait, or the script would never go on.
  run_movie_cases({
      {"msp_wait(-1) while a sprite plays", "2", 3, {-1}, false, [](Movies& m) { m.sprite(3); }, kWait, nullptr},
      {"msp_wait() is msp_wait(-1)", "2", 3, {}, false, [](Movies& m) { m.sprite(3); }, kWait, nullptr},
      {"msp_wait(-1) in the skip state", "2", 3, {-1}, true, [](Movies& m) { m.sprite(3); }, kCv, nullptr},
      {"msp_wait(3) on an ended sprite", "2", 3, {3}, false, ended, kCv, nullptr},
      {"msp_wait(4) without a sprite", "2", 3, {4}, false, [](Movies& m) { m.sprite(3); }, kCv, nullptr},
      {"msp_lock", "2", 4, {3}, false, [](Movies& m) { m.sprite(3); }, kCv,
       [](Movies& m) { EXPECT_TRUE(m.state.sprite(3)->locked); }},
      {"msp_unlock", "2", 5, {3}, false, [](Movies& m) { m.sprite(3, true); }, kCv,
       [](Movies& m) { EXPECT_FALSE(m.state.sprite(3)->locked); }},
      {"msp_play sets looping and clears pause, but does not restart", "2", 6, {3, 1}, false,
       [&](Movies& m) {
         // The sprite has ended and is then paused as well, which shows that msp_play changes the
         // two flags but does not set playing again.
         ended(m);
         m.state.sprite(3)->player.paused = true;
       },
       kCv,
       [](Movies& m) {
         const VideoPlayer& p = m.state.sprite(3)->player;
         EXPECT_TRUE(p.looping);
         EXPECT_FALSE(p.paused);
         EXPECT_FALSE(p.playing);
       }},
      {"msp_stop stops, empties the stream and releases the layer", "2", 7, {3}, false,
       [](Movies& m) {
         m.sprite(3);
         m.layer(3);
       },
       kCv,
       [](Movies& m) {
         const VideoPlayer& p = m.state.sprite(3)->player;
         EXPECT_FALSE(p.playing);
         // The sprite was never advanced, so this is the picture it already had after opening.
         EXPECT_NE(p.current_frame(), nullptr);  // its last picture stays
         EXPECT_TRUE(m.stream_empty());
         EXPECT_TRUE(m.layers().empty());
       }},
      {"msp_stop without a sprite releases the layer", "2", 7, {9}, false, [](Movies& m) { m.layer(9); }, kCv,
       [](Movies& m) { EXPECT_TRUE(m.layers().empty()); }},
      {"sys_0b_0c", "3b", 12, {3}, false, [](Movies& m) { m.sprite(3); }, rv(1), nullptr},
      {"sys_0b_0c of an ended sprite", "3b", 12, {3}, false, ended, rv(0), nullptr},
      {"sys_0b_0d clamps the sprite volume", "3b", 13, {3, 20000}, false, [](Movies& m) { m.sprite(3); }, kCv,
       [](Movies& m) { EXPECT_EQ(m.state.sprite(3)->volume, 10000); }},
      {"sys_0b_0d without a sprite", "3b", 13, {4, 20}, false, nullptr, kCv, nullptr},
  });
}

TEST(MovieSyscalls, VolumeAndMute) {
  run_movie_cases({
      {"sys_0b_08 stores its value", "3b", 8, {42}, false, nullptr, kCv,
       [](Movies& m) { EXPECT_EQ(m.state.aux_value, 42); }},
      {"volume 20000 is 10000", "3b", 9, {20000}, false, [](Movies& m) { m.state.volume = 5; }, kCv,
       [](Movies& m) { EXPECT_EQ(m.state.volume, 10000); }},
      {"volume -5 is 0", "3b", 9, {-5}, false, nullptr, kCv, [](Movies& m) { EXPECT_EQ(m.state.volume, 0); }},
      {"movie_get_volume", "3b", 10, {}, false, [](Movies& m) { m.state.volume = 1234; }, rv(1234), nullptr},
      {"movie_mute(1) empties the stream once", "3b", 11, {1}, false,
       [](Movies& m) {
         main_ed(m);
         m.sprite(3);
       },
       kCv,
       [](Movies& m) {
         EXPECT_TRUE(m.state.muted);
         // Must be checked before the advance below, which fills the stream again through the
         // mixer the running player has kept.
         EXPECT_TRUE(m.stream_empty());
         // The movies already playing go on feeding the stream; a later main movie is silent.
         ASSERT_TRUE(m.state.main_movie()->advance(0.1).value());
         EXPECT_FALSE(m.stream_empty());
         ASSERT_TRUE(m.state.play(m.files.get(), "op", true).value());
         EXPECT_FALSE(m.state.main_movie()->has_mixer());
         ASSERT_TRUE(m.state.set_sprite(m.files.get(), 4, "op", 0, 0, 0, false, 0, 0).value());
         // Muting decides about the mixer only when a main movie starts; a sprite gets one even
         // while muted.
         EXPECT_TRUE(m.state.sprite(4)->player.has_mixer());
       }},
      {"movie_mute() unmutes", "3b", 11, {}, false, [](Movies& m) { m.state.muted = true; }, kCv,
       [](Movies& m) { EXPECT_FALSE(m.state.muted); }},
      {"movie_mute(0) leaves the stream", "3b", 11, {0}, false,
       [](Movies& m) { m.mixer.push_stream(std::vector<std::int16_t>(20, 5), 44100); }, kCv,
       [](Movies& m) { EXPECT_FALSE(m.stream_empty()); }},
  });
}

// ---- the movie state over time ----

TEST(MovieStateTest, UpdateDrawsTheMainMovieAndAdvancesTheSprites) {
  Movies m;
  ASSERT_TRUE(m.state.play(m.files.get(), "ed.mpg", true).value());
  m.sprite(3);
  // Twice the movie size in both directions, so the picture covers the target without bars.
  Framebuffer target(8, 4);
  // The main movie's 4 x 2 frames fill the 8 x 4 target.
  ASSERT_TRUE(m.state.update(target, 0.1).value());
  // Each frame's first byte is its index: 100 ms falls into frame 2 (80 to 120 ms), and the last
  // of the 50 frames gives 49 below.
  EXPECT_EQ(target.pixels[0], 2);  // the frame at 80 ms
  EXPECT_EQ(target.pixels[3], 255);
  EXPECT_EQ(m.state.sprite(3)->player.current_frame()->time_ms, 80u);
  // The main movie ends (2 s) and is dropped in that update; its last frame is drawn.
  ASSERT_TRUE(m.state.update(target, 2.0).value());
  EXPECT_EQ(m.state.main_movie(), nullptr);
  EXPECT_EQ(target.pixels[0], 49);
  // The result tells whether a main movie was drawn: still true in the update that dropped it,
  // false from the next one on.
  EXPECT_FALSE(m.state.update(target, 0.1).value());
  // The ended sprite stays with its last frame.
  ASSERT_EQ(m.state.visible_sprites().size(), 1u);
  EXPECT_EQ(m.state.visible_sprites()[0].frame->time_ms, 49u * 40);
  EXPECT_FALSE(m.state.sprite_playing(-1));

  // An advance error ends the update; the failing player stays.
  m.movie->fail_at = 3;
  ASSERT_TRUE(m.state.set_sprite(m.files.get(), 5, "op", 0, 0, 0, false, 0, 0).value());
  // Only success is asked for here; the value is false because no main movie is left. The player
  // gets to 50 ms without needing the failing output and meets it on the way to 100 ms.
  ASSERT_TRUE(m.state.update(target, 0.05));
  auto failed = m.state.update(target, 0.05);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), m.movie->error);
  EXPECT_NE(m.state.sprite(5), nullptr);

  m.state.reset();
  EXPECT_TRUE(m.state.sprites().empty());
  EXPECT_EQ(m.state.main_movie(), nullptr);
}

}  // namespace
}  // namespace quibrel
