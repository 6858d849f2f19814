// The engine's own handlers (the utility, math and debug handlers among them), reached through the
// dispatcher by the numbers the catalogue gives them.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "quibrel-core/file_seam.h"
#include "quibrel-engine/engine.h"
#include "quibrel-engine/reference_random.h"
#include "quibrel-engine/service_calls.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using test::kNoResult;
using test::ServiceCall;
using test::sreg;

// Runs small scripts in a real engine. boot() creates and starts the engine, finish() steps it
// until the script ends, and run() does both for a list of calls. A test that has to set engine
// state first calls boot(), changes e_, and then calls finish(). Answers are read from the
// script's globals and texts from its string registers.
class ServiceTest : public test::EngineTest {
 protected:
  // Builds the game and an engine over base_/save, adds the extra rows when given, and starts it.
  void boot(const std::string& src, TextEncoding enc = TextEncoding::ShiftJis, EngineSettings settings = {},
            std::string_view rows = {}) {
    // A new log for each boot, so a test that counts lines sees those of the latest engine only.
    log_ = std::make_shared<test::LogCapture>();
    GameConfig cfg;
    cfg.width = 16;
    cfg.height = 16;
    cfg.encoding = enc;
    // The game folder is new on each boot, but the save folder stays the same. That is how a
    // second engine can read what the first one wrote.
    auto made = QuibrelEngine::create({write_game(src, fmt::format("game{}", games_++)), base_ / "save", std::nullopt},
                                      cfg, settings, log_);
    ASSERT_TRUE(made) << made.error().fmt();
    e_ = std::move(made).value();
    // Extra rows are added before start_game(), so they are in place when the script's calls are
    // bound.
    if (!rows.empty()) {
      ASSERT_TRUE(e_->add_syscall_rows(rows));
    }
    ASSERT_TRUE(e_->start_game());
  }
  // Runs the script to its end.
  void finish() {
    // Ten frames are the limit, so a script that never ends fails the next check instead of
    // hanging the test.
    for (int i = 0; i < 10 && e_->started; ++i) ASSERT_TRUE(e_->step(0.016));
    ASSERT_TRUE(e_->vm->exited());
  }
  void run(const std::vector<std::pair<std::string, std::string>>& texts, const std::vector<ServiceCall>& calls,
           TextEncoding enc = TextEncoding::ShiftJis) {
    // The encoding is given twice, to the script source and to the engine's config, and the two
    // must agree for the texts to be read correctly.
    boot(test::service_program(texts, calls, enc == TextEncoding::Utf8 ? "utf8" : "cp932"), enc);
    finish();
  }
  // Global i holds the answer of call i of a service_program, and kNoResult where the call stored
  // none.
  std::int32_t result(std::size_t i) const { return e_->vm->state().globals.at(i); }
  std::string reg(std::size_t i) const {
    const auto& r = e_->vm->state().string_vars;
    return i < r.size() ? r[i] : "<none>";
  }
  std::size_t reg_count() const { return e_->vm->state().string_vars.size(); }
  fs::path save() const { return base_ / "save"; }
  std::string read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::unique_ptr<QuibrelEngine> e_;
  // Numbers the game folders, so that several boots in one test do not share one.
  int games_ = 0;
};

constexpr std::string_view kHeader = "group,number,name,first_era,era0,era1,era2,era3,returns_value,remark\n";

// ---- binding ----

// The engine's handlers by the group the catalogue numbers them in. Every handler the engine
// registers by name is listed here, so one added without a catalogue row fails below.
struct HandlerGroup {
  std::uint32_t group;
  std::vector<std::string_view> names;
};
// Names are grouped by the high part of their id. A handler listed under the wrong group fails the
// comparison with its catalogue row.
const HandlerGroup kHandlerGroups[] = {
    {0x07, {"wait_time", "wait_click", "sync_mark", "sync_wait", "sync_release", "get_clock"}},
    {0x09, {"auto_get_time", "set_hide_cursor_time", "get_hide_cursor_time"}},
    {0x0c, {"sysbtn_set", "sysbtn_enable", "sysbtn_clear"}},
    {0x0f, {"debug_print"}},
    {0x12, {"str_set", "str_copy", "str_cat", "str_cmp", "str_len", "str_from_int", "str_to_int", "player_name_set",
            "player_name_get", "text_input_get", "file_write", "file_read", "file_exists", "file_delete", "ini_get",
            "ini_set", "fav_add", "favload", "favsave", "fav_delete", "fav_count", "fav_get_slot", "fav_get_flags",
            "fav_set_flags", "fav_get_voice", "fav_get_text", "fav_get_speaker"}},
    {0x14, {"math_rand", "math_sin", "math_cos", "math_tan", "math_atan", "math_log", "math_log10", "math_pow"}},
};

TEST_F(ServiceTest, EveryEngineHandlerHasACatalogueNumberInEveryEra) {
  std::set<std::string_view> listed;
  for (const HandlerGroup& g : kHandlerGroups) listed.insert(g.names.begin(), g.names.end());
  std::set<std::string_view> registered;
  for (const auto& [name, fn] : core_handler_names()) registered.insert(name);
  // Comparing the two sets fails in both directions: for a handler missing from the table above
  // and for a listed name that no handler carries.
  EXPECT_EQ(listed, registered);

  for (const char* era : {"0", "1", "2", "3a", "3b"}) {
    SCOPED_TRACE(era);
    // Each era needs its own engine, since the bindings depend on the era of the game.
    boot(fmt::format(".era {}\nmain:\n    end\n", era));
    std::set<SyscallId> ids;
    for (const HandlerGroup& g : kHandlerGroups) {
      for (std::string_view name : g.names) {
        const SyscallInfo* row = find_syscall_by_name(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->group, g.group) << name;
        EXPECT_TRUE(row->exists_in(e_->vm->era())) << name;
        EXPECT_EQ(e_->bindings.id_of(name), std::optional<SyscallId>(row->id())) << name;
        EXPECT_TRUE(e_->core_handlers.contains(row->id())) << name;
        // insert() reports false for an id already present, so two names cannot share a number.
        EXPECT_TRUE(ids.insert(row->id()).second) << name;
      }
    }
    EXPECT_EQ(e_->core_handlers.size(), ids.size());  // nothing else is bound by name
  }
}

TEST_F(ServiceTest, ExtraRowsMoveAHandlerToAnotherNumberForOneRun) {
  // The script prints twice: once by the number 0f:40, which the extra row gives to debug_print,
  // and once by name, which is assembled to the catalogue's 0f:00.
  const std::string src = ".era 2\n.text t \"moved\"\nmain:\n    push %t\n    syscall 0f:40, 1\n"
                          "    push %t\n    syscall debug_print\n    end\n";
  boot(src, TextEncoding::ShiftJis, {}, std::string(kHeader) + "0x0f,0x40,debug_print,Era0,1,1,1,1,0,\n");
  // An id is the group shifted left by 16 bits plus the number, so 0f:40 is 0x0f0040.
  EXPECT_EQ(e_->bindings.id_of("debug_print"), std::optional<SyscallId>(0x0f0040));
  EXPECT_TRUE(e_->core_handlers.contains(0x0f0040));
  EXPECT_FALSE(e_->core_handlers.contains(0x0f0000));
  finish();
  std::size_t lines = 0;
  // The comparison adds 1 for each matching line. Two would mean that the old number still reached
  // the handler.
  for (const auto& l : log_->lines) lines += l.text == "QuibREL debug: moved";
  EXPECT_EQ(lines, 1u);  // the catalogue's 0f:00 is then an unserved number of the debug group
  EXPECT_TRUE(e_->diagnostics.unimplemented_syscalls.empty());
}

TEST_F(ServiceTest, BadExtraRowsAreRefusedWithTheirLine) {
  boot(".era 2\nmain:\n    end\n");
  const std::string header(kHeader);
  const std::pair<std::string, const char*> cases[] = {
      {"# only a comment\n", "no header line"},
      {"0x12,0x40,str_set,Era0,2,2,2,2,0\n", "line 1: the header must begin"},
      {"group,number,name\n", "the header must begin"},
      {header + "0x12,0x40,str_set,Era0,2,2,2\n", "fewer than 9 fields"},
      {header + "0x12,0x140,str_set,Era0,2,2,2,2,0,\n", "hex values up to 0xff"},
      {header + "0x12,zz,str_set,Era0,2,2,2,2,0,\n", "hex values"},
      {header + "0x12,0x40,str-set,Era0,2,2,2,2,0,\n", "bad name"},
      {header + "0x12,0x40,str_set,Era9,2,2,2,2,0,\n", "bad first era"},
      {header + "0x12,0x40,str_set,Era0,2,256,2,2,0,\n", "bad argument count"},
      {header + "0x12,0x40,str_set,Era0,2,2,2,2,yes,\n", "returns_value"},
      {header + "0x12,0x40,str_set,Era0,2,2,2,2,0,\n0x12,0x40,str_cat,Era0,2,2,2,2,0,\n", "line 3: id 12:40 repeats"},
      {header + "# a comment\n\n0x12,0x40,no_such_call,Era0,2,2,2,2,0,\n", "line 4: no engine handler is named 'no_such_call'"},
      {header + "0x12,0x0c,str_set,Era0,2,2,2,2,0,\n", "12:0c is the catalogue's sys_12_0c"},
      {header + "0x12,0x40,str_cat,Era0,2,2,2,2,0,\n0x12,0x20,str_cat,Era0,2,2,2,2,0,\n", "12:20 is the catalogue's str_set"},
      {header + "0x12,0x40,str_set,Era0,2,2,2,2,0,\n0x12,0x41,str_set,Era0,2,2,2,2,0,\n", "given twice"},
  };
  for (const auto& [text, want] : cases) {
    const Status s = e_->add_syscall_rows(text);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().kind(), CoreError::Kind::InvalidConfig);
    // Only a part of the message is looked for, so the wording around it may change freely.
    EXPECT_NE(s.error().fmt().find(want), std::string::npos) << s.error().fmt();
  }
  EXPECT_TRUE(e_->extra_syscall_rows.empty());  // nothing of a refused text is kept
}

// debug_print is bound into 0x0f, so that group is the debug group: its other numbers answer
// ContinueVoid and are not recorded. The other groups record their unserved numbers.
TEST_F(ServiceTest, UnservedNumbersAreRecordedOutsideTheDebugGroup) {
  boot(".era 2\nmain:\n    syscall 07:7f, 0\n    syscall 0c:7f, 0\n    syscall 0f:7f, 0\n    syscall 12:7f, 0\n"
       "    syscall 14:7f, 0\n    syscall 12:00, 0\n    syscall 09:7f, 0\n    end\n");
  finish();
  // Seven calls are made and six ids recorded; 0x0f007f is the one left out. 12:00 is recorded
  // too, so a low number is no guarantee of a handler.
  EXPECT_EQ(e_->diagnostics.unimplemented_syscalls,
            (std::set<std::uint32_t>{0x07007f, 0x0c007f, 0x12007f, 0x14007f, 0x120000, 0x09007f}));
}

TEST_F(ServiceTest, ExtraRowsSayWhichResultsReachTheScript) {
  // The remark is the last field and may hold commas itself. The second row has "-" for the eras
  // before Era3 and starts with Era3a, so it has no effect in an Era2 game.
  auto rows = parse_catalogue_rows(std::string(kHeader) +
                                   "0x0f,0x02,debug_print,Era0,1,1,1,1,1,a remark, with a comma\n"
                                   "0x0f,0x03,math_rand,Era3a,-,-,-,1,0,\n");
  ASSERT_TRUE(rows);
  const auto b = SyscallBindings::build(ScriptEra::Era2, *rows);
  // The row's ninth field decides this, whatever the catalogue says about debug_print.
  EXPECT_TRUE(b.returns_value(0x0f0002));
  EXPECT_FALSE(b.returns_value(0x0f0003));
  EXPECT_EQ(b.id_of("math_rand"), find_syscall_by_name("math_rand")->id());  // the row is not in Era2
  // Extra rows must not disturb the flags of the catalogue's own numbers.
  for (const SyscallInfo& info : SYSCALL_TABLE) EXPECT_EQ(b.returns_value(info.id()), info.returns_value) << info.name;
  EXPECT_FALSE(b.returns_value(0x0f0009));  // no row
}

// ---- string registers ----

TEST_F(ServiceTest, StringRegisters) {
  // The number beside each call is its index, and also the global that receives its answer. Later
  // calls rely on earlier ones: call 10 appends the register filled by call 5, and call 22 reads
  // back the one written by call 16.
  run({{"t_abc", "abc"}, {"t_ab", "ab"}, {"t_hi", "hi"}, {"t_jp", "日本"}, {"t_minus", "  -12x"}, {"t_plus", "+7"},
       {"t_empty", ""}, {"t_big", "99999999999"}, {"t_nbig", "-99999999999"}, {"t_min", "-2147483648"}},
      {
          {"str_set", {"3", "%t_abc"}},                // 0
          {"str_set", {"31", "%t_abc"}},               // 1
          {"str_set", {"32", "%t_hi"}},                // 2: grows the list to 33
          {"str_set", {"255", "%t_hi"}},               // 3: to 256
          {"str_set", {"256", "%t_abc"}},              // 4: dropped
          {"str_set", {"0x10000005", "%t_hi"}},        // 5: bit 28 is cleared
          {"str_set", {"0xFFFFFFFF", "%t_abc"}},       // 6: bit 31 stays: dropped
          {"str_copy", {"6", "300"}},                  // 7: past the end copies ""
          {"str_copy", {"7", "0x10000003"}},           // 8
          {"str_cat", {"7", "%t_hi"}},                 // 9
          {"str_cat", {"7", sreg(5)}},                 // 10
          {"str_cmp", {"%t_abc", "%t_abc"}},           // 11
          {"str_cmp", {"%t_ab", "%t_abc"}},            // 12
          {"str_cmp", {"%t_hi", "%t_abc"}},            // 13
          {"str_len", {"%t_abc"}},                     // 14
          {"str_len", {"%t_jp"}},                      // 15: two cp932 characters
          {"str_from_int", {"8", "0x80000000"}},       // 16
          {"str_to_int", {"%t_minus"}},                // 17
          {"str_to_int", {"%t_plus"}},                 // 18
          {"str_to_int", {"%t_empty"}},                // 19
          {"str_to_int", {"%t_big"}},                  // 20
          {"str_to_int", {"%t_nbig"}},                 // 21
          {"str_to_int", {sreg(8)}},                   // 22
          {"str_len", {sreg(200)}},                    // 23: an empty register
      });
  EXPECT_EQ(reg(3), "abc");
  EXPECT_EQ(reg(31), "abc");
  EXPECT_EQ(reg(32), "hi");
  // Never written, but inside the list since call 3 grew it to 256; registers added by growth are
  // empty.
  EXPECT_EQ(reg(100), "");
  EXPECT_EQ(reg(255), "hi");
  EXPECT_EQ(reg_count(), 256u);
  EXPECT_EQ(reg(5), "hi");
  // The source index 300 lies past the end of the list, so the copy stores an empty text and does
  // not grow the list.
  EXPECT_EQ(reg(6), "");
  // "abc" copied from register 3, then "hi" from the text, then "hi" again from register 5.
  EXPECT_EQ(reg(7), "abchihi");
  EXPECT_EQ(reg(8), "-2147483648");
  for (std::size_t i = 0; i <= 10; ++i) EXPECT_EQ(result(i), kNoResult) << i;  // these store no result
  // Starts at call 11. Lengths are counted in bytes of the game's encoding: the two characters of
  // call 15 take two bytes each in cp932 and give 4. Numbers are read past leading spaces up to
  // the first character that does not fit, so "  -12x" gives -12, and values beyond 32 bits are
  // held at INT_MAX or INT_MIN.
  const std::int32_t want[] = {0, -1, 1, 3, 4, kNoResult, -12, 7, 0, INT_MAX, INT_MIN, INT_MIN, 0};
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(result(11 + i), want[i]) << "call " << 11 + i;
}

TEST_F(ServiceTest, ConcatenationIsCutAtACharacterBoundary) {
  std::string kana;
  for (int i = 0; i < 3000; ++i) kana += "あ";  // 9000 bytes of UTF-8
  std::vector<ServiceCall> calls;
  // Seven calls bring the register to 63000 bytes, and the eighth would make it 72000. Of its 3000
  // characters only 845 are taken: 63000 + 845 * 3 = 65535.
  for (int i = 0; i < 8; ++i) calls.push_back({"str_cat", {"4", "%t_kana"}});
  run({{"t_kana", kana}}, calls);
  EXPECT_EQ(reg(4).size(), 65535u);  // 21845 whole characters
  // The last three bytes must form one whole character, which a cut in the middle of one would
  // break.
  EXPECT_EQ(reg(4).substr(65532), "あ");
}

TEST_F(ServiceTest, PlayerNameAndTypedText) {
  // boot() and finish() are called separately here, because the typed texts have to be queued
  // after the engine exists and before the script asks for them.
  boot(test::service_program({{"t_name", "Hanako"}, {"t_keep", "keep"}},
                             {{"player_name_set", {"%t_name"}},
                              {"player_name_get", {"9"}},
                              {"str_set", {"12", "%t_keep"}},
                              {"text_input_get", {"10"}},
                              {"text_input_get", {"11"}},
                              {"text_input_get", {"12"}}}));
  EXPECT_EQ(e_->utility.player_name, "");  // empty until the script sets it
  // Two texts for three text_input_get calls. They are handed out in the order of this list.
  e_->input.committed_texts = {"名前", "second"};
  finish();
  EXPECT_EQ(e_->utility.player_name, "Hanako");
  EXPECT_EQ(reg(9), "Hanako");
  EXPECT_EQ(reg(10), "名前");
  EXPECT_EQ(reg(11), "second");
  EXPECT_EQ(result(3), 1);
  EXPECT_EQ(result(4), 1);
  // The third call finds the queue empty: it answers 0 and leaves register 12 with the text it
  // had.
  EXPECT_EQ(result(5), 0);
  EXPECT_EQ(reg(12), "keep");
  EXPECT_TRUE(e_->input.committed_texts.empty());
}

// ---- script files and quibrel.ini ----

TEST_F(ServiceTest, ScriptFilesRoundTripInTheGamesCodePage) {
  for (const TextEncoding enc : {TextEncoding::ShiftJis, TextEncoding::Utf8}) {
    SCOPED_TRACE(std::string(text_encoding_name(enc)));
    // Clears what the round with the other encoding left behind, keep.txt among it.
    fs::remove_all(save());
    run({{"t_name", "memo.txt"}, {"t_upper", "MEMO.TXT"}, {"t_body", "日本語 text"}, {"t_bad", "../up.txt"}},
        {{"file_write", {"%t_name", "%t_body"}},
         {"file_exists", {"%t_upper"}},
         {"file_read", {"%t_upper", "20"}},
         {"file_write", {"%t_bad", "%t_body"}},
         {"file_read", {"%t_bad", "21"}},
         {"file_delete", {"%t_upper"}},
         {"file_exists", {"%t_name"}},
         {"file_read", {"%t_name", "22"}}},
        enc);
    const auto want = encode_text("日本語 text", enc);
    EXPECT_FALSE(fs::exists(save() / "memo.txt"));  // deleted at the end
    // One value per call, in the order of the script. The file is found under its upper-case name,
    // the name with ".." is refused for writing and reading, and after the delete both the check
    // and the read answer 0.
    EXPECT_EQ((std::vector<std::int32_t>{result(0), result(1), result(2), result(3), result(4), result(5),
                                         result(6), result(7)}),
              (std::vector<std::int32_t>{1, 1, 1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(reg(20), "日本語 text");
    EXPECT_EQ(reg(21), "");  // unchanged on a failed read
    EXPECT_FALSE(fs::exists(base_ / "up.txt"));
    // The bytes on disk are the game's code page.
    run({{"t_name", "keep.txt"}, {"t_body", "日本語 text"}}, {{"file_write", {"%t_name", "%t_body"}}}, enc);
    const std::string disk = read(save() / "keep.txt");
    EXPECT_EQ(std::vector<std::uint8_t>(disk.begin(), disk.end()), want);
  }
}

TEST_F(ServiceTest, EngineIniThroughTheScript) {
  // The key "a=b" is refused, as the "=" would be read as the separator in a line of the file.
  run({{"t_key", "Volume"}, {"t_val", " 80 "}, {"t_bad", "a=b"}, {"t_missing", "none"}},
      {{"ini_set", {"%t_key", "%t_val"}}, {"ini_set", {"%t_bad", "%t_val"}}, {"ini_get", {"%t_missing", "30"}}});
  EXPECT_EQ(result(0), 1);
  EXPECT_EQ(result(1), 0);
  EXPECT_EQ(result(2), 0);
  EXPECT_EQ(reg(30), "");
  // The key is stored in lower case and the value without its surrounding spaces.
  EXPECT_EQ(read(save() / "quibrel.ini"), "[quibrel]\nvolume=80\n");
  // A new engine reads the file.
  run({{"t_key", "VOLUME"}}, {{"ini_get", {"%t_key", "31"}}});
  EXPECT_EQ(result(0), 1);
  EXPECT_EQ(reg(31), "80");
  // A failed write answers 0 and keeps the value.
  boot(test::service_program({{"t_key", "volume"}, {"t_val", "10"}},
                             {{"ini_set", {"%t_key", "%t_val"}}, {"ini_get", {"%t_key", "32"}}}));
  {
    test::FileSeam seam;
    seam.fail("fsync", EIO);
    finish();
  }
  EXPECT_EQ(result(0), 0);
  // The read happens in the same script, after the failed write. Getting "80" shows that the value
  // in memory was not changed ahead of the file.
  EXPECT_EQ(reg(32), "80");
  EXPECT_EQ(read(save() / "quibrel.ini"), "[quibrel]\nvolume=80\n");
}

// ---- favourites ----

TEST_F(ServiceTest, FavouriteListCalls) {
  boot(test::service_program({}, {{"fav_count", {}},
                                  {"fav_get_slot", {"1"}},
                                  {"fav_get_slot", {"2"}},
                                  {"fav_get_flags", {"0"}},
                                  {"fav_set_flags", {"0", "9"}},
                                  {"fav_set_flags", {"7", "9"}},
                                  {"fav_get_flags", {"0"}},
                                  {"fav_get_voice", {"1", "40"}},
                                  {"fav_get_text", {"1", "41"}},
                                  {"fav_get_speaker", {"1", "42"}},
                                  {"fav_get_text", {"0xFFFFFFFF", "43"}},
                                  {"fav_delete", {"0"}},
                                  {"fav_delete", {"5"}},
                                  {"fav_delete", {"0xFFFFFFFF"}},
                                  {"fav_count", {}},
                                  {"fav_get_slot", {"0"}}}));
  // Replaces the empty list after the start and before the script's first step. The comments on
  // the checks below count the calls in the order of the program above.
  e_->utility.favorites = {{10, "v0", "t0", "s0", 0}, {11, "v1", "t1", "s1", 3}};
  finish();
  // Index 2 is just past the end of the two entries, so its slot is -1. Setting the flags at index
  // 7 has no effect, while setting them at index 0 is seen by call 6 as 9.
  const std::int32_t want[] = {2, 11, -1, 0, kNoResult, kNoResult, 9};
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(result(i), want[i]) << "call " << i;
  EXPECT_EQ(reg(40), "v1");
  EXPECT_EQ(reg(41), "t1");
  EXPECT_EQ(reg(42), "s1");
  // 0xFFFFFFFF is index -1. It names no entry, so the register ends up empty.
  EXPECT_EQ(reg(43), "");
  EXPECT_EQ(result(14), 1);
  // Deleting index 0 moved the second entry down to its place. The deletes at 5 and -1 removed
  // nothing, or the count would not be 1.
  EXPECT_EQ(result(15), 11);
  ASSERT_EQ(e_->utility.favorites.size(), 1u);
}

TEST_F(ServiceTest, FavouritesSaveAndLoadInANewEngine) {
  const std::vector<FavoriteEntry> list = {{10, "v0", "「今日は」", "s0", 0}, {11, "v1", "t1", "", 3}};
  // The list is assigned between boot() and finish(), so the script saves exactly these two
  // entries.
  boot(test::service_program({}, {{"favsave", {}}}));
  e_->utility.favorites = list;
  finish();
  EXPECT_EQ(result(0), 1);
  EXPECT_EQ(read(save() / "favorites.json"), FavoriteEntry::to_json(list));

  // A new engine starts empty; favload takes the file's list and answers 1.
  run({}, {{"fav_count", {}}, {"favload", {}}, {"fav_count", {}}, {"fav_get_text", {"0", "40"}}});
  EXPECT_EQ(result(0), 0);
  EXPECT_EQ(result(1), 1);
  EXPECT_EQ(result(2), 2);
  EXPECT_EQ(reg(40), "「今日は」");
  EXPECT_EQ(e_->utility.favorites, list);

  // A file that does not read whole, or is no file, keeps the list the engine has.
  const std::vector<FavoriteEntry> kept = {{5, "v", "t", "s", 1}};
  // In turn: JSON cut off after 20 characters, a good entry followed by one of the wrong shape, an
  // object where a list is needed, and an empty file. The second text shows that one bad entry
  // refuses the whole list, the good entry included.
  const std::string broken[] = {
      FavoriteEntry::to_json(list).substr(0, 20),
      R"([{"slot_id":1,"voice":"v","text":"t","speaker":"s","flags":0},[1,"v","t","s"]])",
      "{}",
      "",
  };
  for (const std::string& text : broken) {
    std::ofstream(save() / "favorites.json", std::ios::binary | std::ios::trunc) << text;
    boot(test::service_program({}, {{"favload", {}}, {"fav_count", {}}}));
    e_->utility.favorites = kept;
    finish();
    EXPECT_EQ(result(0), 0) << text;
    // The list has the one entry from kept, neither emptied nor filled with the entries that could
    // be read.
    EXPECT_EQ(result(1), 1) << text;
    EXPECT_EQ(e_->utility.favorites, kept) << text;
  }
  // The file has to go first, since a folder cannot be created under a name that is taken.
  fs::remove(save() / "favorites.json");
  fs::create_directory(save() / "favorites.json");
  boot(test::service_program({}, {{"favload", {}}, {"favsave", {}}}));
  e_->utility.favorites = kept;
  finish();
  EXPECT_EQ(result(0), 0);
  EXPECT_EQ(result(1), 0);  // a folder in the file's place is not replaced
  EXPECT_EQ(e_->utility.favorites, kept);
}

TEST_F(ServiceTest, AFailedFavouritesWriteKeepsTheOldFile) {
  const std::string old = FavoriteEntry::to_json(std::vector<FavoriteEntry>{{1, "old", "line", "", 0}});
  // Each step of the write fails in its own round, so the old file must survive whichever of them
  // goes wrong.
  for (const char* op : {"write", "fsync", "rename", "open", "close"}) {
    fs::remove_all(save());
    fs::create_directories(save());
    std::ofstream(save() / "favorites.json", std::ios::binary) << old;
    // Booted before the seam is set, so the failure does not hit the engine's own start.
    boot(test::service_program({}, {{"favsave", {}}}));
    e_->utility.favorites = {{2, "new", "line", "x", 1}};
    {
      // The seam lives in its own block, so the checks that follow use the file system normally
      // again.
      test::FileSeam seam;
      seam.fail(op, op == std::string_view("write") ? ENOSPC : EIO);
      finish();
    }
    EXPECT_EQ(result(0), 0) << op;
    EXPECT_EQ(read(save() / "favorites.json"), old) << op;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(save())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"favorites.json"}) << op;  // no temporary file is left
  }
}

TEST_F(ServiceTest, TheFavouriteListStopsAtItsCap) {
  UtilityState u(save());
  u.favorites.resize(kMaxFavorites - 1);
  // The first add fills the last free place. The second returns the same size and drops its entry,
  // so the last one is still slot 1.
  EXPECT_EQ(u.add_favorite({1, "v", "t", "s", 0}), kMaxFavorites);
  EXPECT_EQ(u.add_favorite({2, "v", "t", "s", 0}), kMaxFavorites);
  EXPECT_EQ(u.favorites.back().slot_id, 1);
  EXPECT_EQ(u.favorites_path(), save() / "favorites.json");
}

// ---- math ----

TEST_F(ServiceTest, RandomCallsDrawOnceEachFromTheSharedState) {
  EngineSettings s;
  // A fixed seed lets the test work out the same sequence with the reference generator.
  s.seed = 42;
  boot(test::service_program({}, {{"math_rand", {"1000"}},
                                  {"math_rand", {"0"}},
                                  {"math_rand", {"0xFFFFFFFB"}},  // -5
                                  {"math_rand", {"7"}},
                                  {"math_rand", {"0x7FFFFFFF"}}}) ,
       TextEncoding::ShiftJis, s);
  finish();
  std::uint64_t ref = 42;
  // Mirrors what a random call does: advance the state once, take the upper 32 bits, then reduce
  // them by the given limit. ref moves along with each draw.
  auto draw = [&] { return static_cast<std::uint32_t>(test::reference_splitmix(ref) >> 32); };
  EXPECT_EQ(result(0), static_cast<std::int32_t>(draw() % 1000));
  // The calls with the limits 0 and -5 answer 0 but still use up one draw each. Without these two
  // lines the later results would not match.
  draw();
  draw();
  EXPECT_EQ(result(1), 0);
  EXPECT_EQ(result(2), 0);
  EXPECT_EQ(result(3), static_cast<std::int32_t>(draw() % 7));
  EXPECT_EQ(result(4), static_cast<std::int32_t>(draw() % 0x7FFFFFFFu));
  // Equal states after five calls mean five draws in all, no more and no fewer.
  EXPECT_EQ(e_->random_state, ref);
}

TEST_F(ServiceTest, AnotherUserOfTheRandomStateShiftsTheSequence) {
  EngineSettings s;
  s.seed = 7;
  // Between the two draws the snow starts with one flake, which takes six draws of its own.
  const std::string src = ".era 2\nmain:\n    push 1000000\n    syscall math_rand, 1\n    mov g0, r0\n"
                          "    push 0\n    push 1\n    push 10\n    push 0\n    syscall 10:03, 4\n    push 1000000\n"
                          "    syscall math_rand, 1\n    mov g1, r0\n    end\n";
  boot(src, TextEncoding::ShiftJis, s);
  finish();
  // The count of six draws below holds for a single flake only, so this is checked first.
  ASSERT_EQ(e_->gfx.particles.size(), 1u);
  ASSERT_EQ(e_->gfx.particles[0].particles.size(), 1u);
  std::uint64_t ref = 7;
  auto draw = [&] { return static_cast<std::int32_t>((test::reference_splitmix(ref) >> 32) % 1000000); };
  EXPECT_EQ(result(0), draw());
  // Skips the draws taken by the flake. The second answer is the eighth value of the sequence:
  // one, then six, then one.
  for (int i = 0; i < 6; ++i) draw();
  EXPECT_EQ(result(1), draw());
}

TEST_F(ServiceTest, MathFunctionsScaleByAThousand) {
  // Negative numbers are written as unsigned hex: 0xFFFFFFA6 is -90 and 0x80000000 is INT32_MIN.
  const std::vector<std::string> angles = {"0", "30", "90", "0xFFFFFFA6", "180", "390", "0x80000000"};
  std::vector<ServiceCall> calls;
  // All seven angles for one function come before the next function, which gives calls 0 to 20 in
  // the same order as the first three rows of the table below.
  for (const char* f : {"math_sin", "math_cos", "math_tan"}) {
    for (const std::string& a : angles) calls.push_back({f, {a}});
  }
  const std::vector<ServiceCall> others = {
      {"math_atan", {"1"}},         {"math_atan", {"0xFFFFFFFF"}}, {"math_atan", {"0"}},
      {"math_log", {"1"}},          {"math_log", {"0"}},           {"math_log", {"0xFFFFFFFF"}},
      {"math_log", {"10"}},         {"math_log10", {"1000"}},      {"math_log10", {"0x80000000"}},
      {"math_pow", {"2", "10"}},    {"math_pow", {"2", "0xFFFFFFFF"}}, {"math_pow", {"0", "0xFFFFFFFF"}},
      {"math_pow", {"10", "9"}},    {"math_pow", {"0xFFFFFFFE", "3"}}, {"math_pow", {"0", "0"}},
  };
  calls.insert(calls.end(), others.begin(), others.end());
  run({}, calls);
  // Worked out by hand: sin, cos and tan of 0, 30, 90, -90, 180, 390 (= 30) and INT32_MIN (= -128
  // after the reduction modulo 360) degrees.
  const std::int32_t want[] = {
      0,    500,  1000,    -1000,   0,     500,  -788,  // sin
      1000, 866,  0,       0,       -1000, 866,  -616,  // cos
      0,    577,  INT_MAX, INT_MIN, 0,     577,  1280,  // tan
      45000, -45000, 0,                                 // atan
      0,    0,    0,       2303,    3000,  0,           // log, log10
      1024000, 500, INT_MAX, INT_MAX, -8000, 1000,      // pow
  };
  // The loop indexes calls by the table's length, so a call added without its expected value must
  // stop the test here.
  ASSERT_EQ(calls.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(result(i), want[i]) << calls[i].name << " " << calls[i].args[0];
}

// ---- debug ----

TEST_F(ServiceTest, DebugPrintWritesOneLogLine) {
  run({{"t_msg", "checkpoint 3"}, {"t_reg", "from a register"}},
      {{"debug_print", {"%t_msg"}}, {"str_set", {"2", "%t_reg"}}, {"debug_print", {sreg(2)}}});
  std::vector<std::string> debug;
  for (const auto& l : log_->lines) {
    // rfind() with position 0 matches only at the start of the line, so other engine messages are
    // passed over.
    if (l.text.rfind("QuibREL debug: ", 0) == 0) {
      EXPECT_EQ(l.level, 0);
      debug.push_back(l.text);
    }
  }
  // The second text went through register 2 first, which shows that the call takes a register as
  // well as a text of the program.
  EXPECT_EQ(debug, (std::vector<std::string>{"QuibREL debug: checkpoint 3", "QuibREL debug: from a register"}));
  EXPECT_EQ(result(0), kNoResult);
}

}  // namespace
}  // namespace quibrel
