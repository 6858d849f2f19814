/*
 * Checks that an engine snapshot survives being packed into a save slot's byte blob and read back,
 * and that malformed blobs give no snapshot. A blob is a four-byte magic, a four-byte length and
 * JSON text. The decoding tests build such bytes by hand around sample JSON, while the encoding
 * tests start from snapshot structs and inspect the resulting slot. The last tests damage a
 * complete save file bit by bit and shorten the declared length. Expected values come from the
 * shared samples, so the sample structs and sample JSON must describe the same data.
 */
#include "quibrel-engine/snapshot/blob.h"

#include <gtest/gtest.h>

#include <random>

#include "quibrel-engine/snapshot/vm_snapshot_json.h"
#include "quibrel-engine/snapshot/snapshot_samples.h"

namespace quibrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::with;

// Writes the length low byte first, so 258 becomes 02 01 00 00. Passing `n` makes the declared
// length disagree with the text, and `after` adds bytes that the length doesn't count. Left out,
// `n` is the real size of `json`.
Bytes blob(std::string_view magic, std::string_view json, std::optional<std::uint32_t> n = std::nullopt,
           std::string_view after = {}) {
  Bytes b(magic.begin(), magic.end());
  const std::uint32_t len = n.value_or(static_cast<std::uint32_t>(json.size()));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  b.insert(b.end(), json.begin(), json.end());
  b.insert(b.end(), after.begin(), after.end());
  return b;
}

// Fills in just the blob and leaves the other slot fields at their defaults, so the outcome rests
// on these bytes.
std::optional<FullEngineSnapshot> decode(Bytes b) {
  SlotSave s;
  s.snapshot = std::move(b);
  return decode_snapshot_blob(s);
}

// Whether any blank, tab or line break stands outside a string.
bool blank_outside_strings(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character too, so the quote in \" doesn't end the string. Without this,
      // a blank later in the same string would be counted as outside it.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return true;
    }
  }
  return false;
}

FullEngineSnapshot small_full() {
  FullEngineSnapshot s;
  s.vm = test::small_vm();
  s.gfx = test::small_gfx();
  s.text_ui = test::small_text_ui();
  return s;
}

// Must stay above `kFull`: globals in one source file are initialised in order of definition, and
// `kFull` copies this text.
const std::string kVm(test::kSmallVmJson);
const std::string kFull = "{\"vm\":" + kVm + ",\"gfx\":" + std::string(test::kSmallGfxJson) +
                          ",\"text_ui\":" + std::string(test::kSmallTextUiJson) + "}";

// Pins the text byte for byte, key order included. The second half shows that absent parts are
// written as null instead of being left out.
TEST(SnapshotBlob, GoldenText) {
  auto text = small_full().to_json();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kFull);
  FullEngineSnapshot vm_only;
  vm_only.vm = test::small_vm();
  EXPECT_EQ(*vm_only.to_json(), "{\"vm\":" + kVm + ",\"gfx\":null,\"text_ui\":null}");
}

// Each row gives a blob and what must come out. A "TNF1" blob may hold an object or an array of
// one to three elements, with a non-null VM required in both, while "TNVM" holds a bare VM.
// Unknown keys are skipped, even with a "vm" nested inside, but a repeated known key is refused,
// null or not. One bad part rejects the whole blob instead of dropping that part.
TEST(SnapshotBlob, DecodeTable) {
  const std::string gfx(test::kSmallGfxJson);
  const std::string ui(test::kSmallTextUiJson);
  struct Case {
    const char* name;
    Bytes bytes;
    bool gives;  // a snapshot
    // The defaults let rows for refused or VM-only blobs stop after `gives`.
    bool gfx = false;
    bool text_ui = false;
  };
  // An empty text still gives eight bytes, magic plus length, so removing one leaves a blob one
  // byte short of a full prefix.
  Bytes seven = blob("TNF1", "");
  seven.pop_back();
  const Case cases[] = {
      {"0 bytes", {}, false},
      {"7 bytes", seven, false},
      {"n = 0", blob("TNF1", ""), false},
      {"n one too large", blob("TNF1", kFull, static_cast<std::uint32_t>(kFull.size() + 1)), false},
      {"n at u32 max", blob("TNF1", kFull, 0xFFFFFFFFu), false},
      {"n smaller: the rest ignored", blob("TNF1", kFull, std::nullopt, "}garbage"), true, true, true},
      {"whole", blob("TNF1", kFull), true, true, true},
      {"magic in lower case", blob("tnf1", kFull), false},
      {"other magic", blob("TNF2", kFull), false},
      {"vm only", blob("TNF1", "{\"vm\":" + kVm + "}"), true},
      {"nulls", blob("TNF1", "{\"vm\":" + kVm + ",\"gfx\":null,\"text_ui\":null}"), true},
      {"reordered keys", blob("TNF1", "{\"text_ui\":" + ui + ",\"vm\":" + kVm + ",\"gfx\":" + gfx + "}"), true, true, true},
      {"extra key", blob("TNF1", "{\"x\":[{\"vm\":1}],\"vm\":" + kVm + "}"), true},
      {"vm twice", blob("TNF1", "{\"vm\":" + kVm + ",\"vm\":" + kVm + "}"), false},
      {"gfx twice", blob("TNF1", "{\"vm\":" + kVm + ",\"gfx\":" + gfx + ",\"gfx\":" + gfx + "}"), false},
      {"gfx null twice", blob("TNF1", "{\"vm\":" + kVm + ",\"gfx\":null,\"gfx\":null}"), false},
      {"vm missing", blob("TNF1", "{\"gfx\":" + gfx + "}"), false},
      {"vm null", blob("TNF1", "{\"vm\":null}"), false},
      {"[]", blob("TNF1", "[]"), false},
      {"[null]", blob("TNF1", "[null]"), false},
      {"[vm]", blob("TNF1", "[" + kVm + "]"), true},
      {"[vm,null]", blob("TNF1", "[" + kVm + ",null]"), true},
      {"[vm,gfx,text_ui]", blob("TNF1", "[" + kVm + "," + gfx + "," + ui + "]"), true, true, true},
      {"[vm,null,text_ui]", blob("TNF1", "[" + kVm + ",null," + ui + "]"), true, false, true},
      {"4 elements", blob("TNF1", "[" + kVm + ",null,null,null]"), false},
      {"a string", blob("TNF1", "\"vm\""), false},
      {"null", blob("TNF1", "null"), false},
      {"whitespace after", blob("TNF1", kFull + "\r\n  "), true, true, true},
      {"whitespace before", blob("TNF1", " \t" + kFull), true, true, true},
      {"another byte after", blob("TNF1", kFull + "\r\n x"), false},
      {"a bad layer", blob("TNF1", with(kFull, "\"visible\":true,", "")), false},
      {"a bad text UI", blob("TNF1", with(kFull, "\"window_alpha\":200", "\"window_alpha\":256")), false},
      {"a bad VM", blob("TNF1", with(kFull, "\"pc\":100", "\"pc\":-100")), false},
      {"TNVM with a VM", blob("TNVM", kVm), true},
      {"TNVM with a VM, trailing blanks", blob("TNVM", kVm + "  "), true},
      {"TNVM with a whole snapshot", blob("TNVM", kFull), false},
      {"TNVM array", blob("TNVM", "[" + kVm + "]"), false},
  };
  for (const auto& c : cases) {
    auto s = decode(c.bytes);
    // ASSERT, not EXPECT, because the checks below dereference the result. Refused rows that match
    // leave at the `continue`.
    ASSERT_EQ(s.has_value(), c.gives) << c.name;
    if (!s) continue;
    EXPECT_EQ(s->vm, test::small_vm()) << c.name;
    EXPECT_EQ(s->gfx.has_value(), c.gfx) << c.name;
    EXPECT_EQ(s->text_ui.has_value(), c.text_ui) << c.name;
    if (s->gfx) {
      EXPECT_EQ(*s->gfx, test::small_gfx()) << c.name;
    }
    if (s->text_ui) {
      EXPECT_EQ(*s->text_ui, test::small_text_ui()) << c.name;
    }
  }
}

TEST(SnapshotBlob, EncodeBuildsTheWholeRecord) {
  FullEngineSnapshot s = small_full();
  // 1500 values exceed the 1024 the slot holds, so this shows both the cut and what the blob
  // keeps.
  s.vm.local_vars.assign(1500, 0);
  for (std::size_t i = 0; i < 1500; ++i) s.vm.local_vars[i] = static_cast<std::int32_t>(i) - 3;
  const Bytes rgba = {10, 20, 30, 40, 11, 21, 31, 41};
  const SlotSave slot = encode_snapshot_blob(s, 2, 1, rgba, 77, "Title", "bgm07", true);

  ASSERT_EQ(slot.local_vars.size(), 1024u);
  EXPECT_EQ(slot.local_vars[0], -3);
  // The last slot entry is index 1023, and 1023 - 3 = 1020, so the first 1024 values are kept.
  EXPECT_EQ(slot.local_vars[1023], 1020);
  EXPECT_FALSE(slot.locked);
  EXPECT_EQ(slot.title_text_id, 77);
  EXPECT_EQ(slot.title, "Title");
  EXPECT_EQ(slot.reserved_a, 0);
  EXPECT_EQ(slot.reserved_b, 0);
  EXPECT_EQ(slot.pc, 100u);
  EXPECT_EQ(slot.thumb_width, 2u);
  EXPECT_EQ(slot.thumb_height, 1u);
  EXPECT_EQ(slot.thumb_flag, 1);
  // Red and blue trade places in each pixel while green and alpha stay: 10, 20, 30, 40 becomes 30,
  // 20, 10, 40.
  EXPECT_EQ(slot.thumbnail, (Bytes{30, 20, 10, 40, 31, 21, 11, 41}));

  ASSERT_TRUE(slot.engine_state);
  const StructuredEngineState& t = *slot.engine_state;
  EXPECT_EQ(t.pc, 100u);
  EXPECT_EQ(t.call_stack, (std::vector<std::uint32_t>{100, 200}));
  EXPECT_EQ(t.eval_stack, (std::vector<std::int32_t>{1, -2}));
  // The structured state leaves its local variables empty although the slot has 1024 of them. The
  // JSON check below makes sure the key is still written, as an empty array.
  EXPECT_TRUE(t.local_vars.empty());
  EXPECT_TRUE(t.string_regs.empty());
  EXPECT_TRUE(t.active_sprites.empty());
  EXPECT_TRUE(t.history_lines.empty());
  EXPECT_EQ(t.bgm_name, "bgm07");
  EXPECT_TRUE(t.bgm_loop);
  EXPECT_FALSE(t.saved_at_unix);
  EXPECT_FALSE(t.extra_json);
  EXPECT_NE(t.to_json()->find("\"local_vars\":[],"), std::string::npos);

  // "TNF1", the text's byte length, the text.
  const std::string text = *s.to_json();
  ASSERT_EQ(slot.snapshot.size(), text.size() + 8);
  EXPECT_EQ(std::string(slot.snapshot.begin(), slot.snapshot.begin() + 4), "TNF1");
  // The top byte is cast before shifting because a `uint8_t` promotes to signed int, where a shift
  // by 24 could reach the sign bit.
  const std::uint32_t n = slot.snapshot[4] | (slot.snapshot[5] << 8) | (slot.snapshot[6] << 16) |
                          (static_cast<std::uint32_t>(slot.snapshot[7]) << 24);
  EXPECT_EQ(n, text.size());
  EXPECT_EQ(std::string(slot.snapshot.begin() + 8, slot.snapshot.end()), text);
  EXPECT_FALSE(blank_outside_strings(text));

  auto back = decode_snapshot_blob(slot);
  ASSERT_TRUE(back);
  // Equality covers all 1500 local variables, so the blob carries the full list that the slot's
  // own array cuts to 1024.
  EXPECT_EQ(*back, s);
}

// An unusable thumbnail must drop just the picture, leaving the blob and the other fields intact.
// The ten local variables also show the short case, where the slot is padded with zeros up to
// 1024.
TEST(SnapshotBlob, EncodeValuesAndThumbnailCases) {
  FullEngineSnapshot s;
  s.vm = test::small_vm();
  s.vm.local_vars = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Sixteen bytes fit 2 x 2 pixels at four bytes each. A 3 x 2 picture would need 24. For -2 x -2
  // the product is again 16, so a length check alone would accept it.
  const Bytes px(16, 9);
  struct Case {
    const char* name;
    std::int32_t w, h;
    std::optional<Bytes> pixels;
    bool thumbnail;
  };
  const Case cases[] = {
      {"2x2", 2, 2, px, true},
      {"width 0", 0, 2, px, false},
      {"height 0", 2, 0, px, false},
      {"no pixels", 2, 2, std::nullopt, false},
      {"wrong length", 3, 2, px, false},
      {"negative width", -2, -2, px, false},
  };
  for (const auto& c : cases) {
    std::optional<std::span<const std::uint8_t>> pixels;
    // The span only views the row's pixels. `c` refers to an element of `cases`, which outlives
    // the call.
    if (c.pixels) pixels = *c.pixels;
    const SlotSave slot = encode_snapshot_blob(s, c.w, c.h, pixels, 0, "t", std::nullopt, false);
    EXPECT_EQ(!slot.thumbnail.empty(), c.thumbnail) << c.name;
    EXPECT_EQ(slot.thumb_width != 0, c.thumbnail) << c.name;
    EXPECT_EQ(slot.thumb_flag, c.thumbnail ? 1 : 0) << c.name;
    // Everything else is there all the same.
    ASSERT_EQ(slot.local_vars.size(), 1024u) << c.name;
    EXPECT_EQ(slot.local_vars[9], 10) << c.name;
    EXPECT_EQ(slot.local_vars[10], 0) << c.name;
    EXPECT_EQ(slot.local_vars[1023], 0) << c.name;
    ASSERT_TRUE(slot.engine_state) << c.name;
    EXPECT_FALSE(slot.engine_state->bgm_name) << c.name;
    EXPECT_FALSE(slot.engine_state->bgm_loop) << c.name;
    auto back = decode_snapshot_blob(slot);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->vm, s.vm) << c.name;
    EXPECT_FALSE(back->gfx) << c.name;
    EXPECT_FALSE(back->text_ui) << c.name;
  }
}

// Graphics and text UI are each included on a coin flip, so the rounds can mix present and absent
// parts.
TEST(SnapshotBlob, RandomSnapshotsRoundTrip) {
  std::mt19937 rng(101);
  for (int round = 0; round < 60; ++round) {
    FullEngineSnapshot s;
    s.vm = test::random_vm(rng);
    if (rng() & 1) s.gfx = test::random_gfx(rng);
    if (rng() & 1) s.text_ui = test::random_text_ui(rng);
    const SlotSave slot = encode_snapshot_blob(s, 0, 0, std::nullopt, 0, "", std::nullopt, true);
    auto back = decode_snapshot_blob(slot);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    if (s.gfx) {
      test::expect_same_bits(*back->gfx, *s.gfx);
    }
  }
}

// A full saved game, bit-flipped with a fixed seed over its header, trailer and blob: the slot
// parse succeeds or fails with InvalidSave, and the blob gives a complete snapshot or nothing.
TEST(SnapshotBlob, BitFlipsOverAWholeSavedGame) {
  FullEngineSnapshot s = small_full();
  s.vm.regs.assign(256, 3);
  s.vm.local_vars.assign(1024, -1);
  const Bytes rgba(4 * 4 * 3, 0x7F);
  const SlotSave slot = encode_snapshot_blob(s, 4, 3, rgba, 1, "セーブ", "bgm", true);
  auto file = write_slot_file(slot, TextEncoding::ShiftJis);
  ASSERT_TRUE(file);
  // The 48 bytes are the 4 x 3 thumbnail at four bytes a pixel, and 4096 is 1024 local variables
  // of four bytes. Both lie between the header and the trailer and are left undamaged.
  const std::size_t trailer_at = 548 + 48 + 4096;
  const std::size_t blob_at = trailer_at + 12 + slot.engine_state->to_json()->size();
  // Confirms the computed offsets against the real file. If the layout changed, the flips would
  // otherwise land in the wrong regions unnoticed.
  ASSERT_EQ(file->size(), blob_at + slot.snapshot.size());
  struct Region {
    std::size_t begin, end;
  };
  const Region regions[] = {{0, 548}, {trailer_at, blob_at}, {blob_at, file->size()}};

  std::mt19937 rng(41);
  // Counted so that the test can't pass with every file refused, which would leave the checks on
  // decoded snapshots unrun.
  std::size_t parsed = 0, decoded = 0;
  for (int round = 0; round < 1500; ++round) {
    Bytes damaged = *file;
    const Region r = regions[round % 3];
    // Even rounds flip one bit, odd rounds two to seven. As the region cycles by three, each
    // region gets both kinds.
    const int flips = round % 2 == 0 ? 1 : 2 + static_cast<int>(rng() % 6);
    for (int k = 0; k < flips; ++k) {
      const std::size_t at = r.begin + rng() % (r.end - r.begin);
      damaged[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    auto p = parse_slot_file(damaged, TextEncoding::ShiftJis);
    if (!p) {
      ASSERT_EQ(p.error().kind(), CoreError::Kind::InvalidSave) << round;
      continue;
    }
    ++parsed;
    auto d = decode_snapshot_blob(*p);
    // Giving nothing is an accepted outcome for a damaged blob, so only decoded snapshots are
    // checked further.
    if (!d) continue;
    ++decoded;
    // A complete snapshot: it writes and reads back to itself.
    auto text = d->to_json();
    ASSERT_TRUE(text);
    auto again = FullEngineSnapshot::from_json(*text);
    ASSERT_TRUE(again) << round;
    EXPECT_EQ(*again->to_json(), *text) << round;
  }
  // The header's free fields and the strings keep some damaged files readable; most blob flips
  // break the JSON.
  EXPECT_GT(parsed, 0u);
  EXPECT_GT(decoded, 0u);
}

// The blob cut anywhere inside its JSON gives nothing (a shorter n than the text).
TEST(SnapshotBlob, EveryShortenedLengthGivesNothingOrAWholeSnapshot) {
  const std::string text = kFull;
  // The full text stays in the bytes while the declared length shrinks, so a decoder that read
  // past `n` would succeed and fail this check. The outer brace closes at the last character,
  // which leaves every shorter prefix incomplete.
  for (std::size_t n = 0; n < text.size(); n += 7) {
    EXPECT_FALSE(decode(blob("TNF1", text, static_cast<std::uint32_t>(n)))) << n;
  }
  // The same text with its true length decodes, which ties the refusals above to the length alone.
  EXPECT_TRUE(decode(blob("TNF1", text)));
}

}  // namespace
}  // namespace quibrel
