// Utility group (0x12): string registers, the player's name and typed text, script files,
// quibrel.ini and the favourite list.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "quibrel-core/atomic_file.h"
#include "quibrel-core/path.h"
#include "quibrel-core/regular_file.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-engine/engine.h"
#include "quibrel-engine/script_files.h"
#include "quibrel-engine/syscalls/service_groups.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using R = Result<SyscallControl>;

// A register operand: bit 28 cleared, every other bit kept (so a negative index is out of range).
constexpr std::uint32_t kRegisterMask = 0xEFFFFFFFu;
// favorites.json is read up to this size.
constexpr std::size_t kMaxFavoritesFileBytes = std::size_t{16} << 20;
// str_cat cuts a longer result.
constexpr std::size_t kMaxConcatBytes = 65536;

// Only the low part of the operand picks the register: 0x10000005 and 5 both give 5, while -1
// gives 0xEFFFFFFF, which the range tests of the callers turn away.
std::uint32_t reg_index(std::int32_t a) noexcept { return static_cast<std::uint32_t>(a) & kRegisterMask; }

// Returns a copy, so a caller may go on to set the same register. An index past the end reads as
// empty text, not as an error.
std::string reg_text(const VmContext& vm, std::int32_t a) {
  const auto regs = vm.string_regs();
  const std::uint32_t i = reg_index(a);
  return i < regs.size() ? regs[i] : std::string();
}

// Registers from 256 up are dropped.
void set_reg(VmContext& vm, std::int32_t a, std::string text) { vm.set_string_reg(reg_index(a), std::move(text)); }

// set_reg gives no sign of a dropped text. Handlers that take something off a queue or answer 1
// for a filled register ask here first.
bool reg_settable(std::int32_t a) noexcept { return reg_index(a) < kMaxStringRegisters; }

// Resolves a text operand with the string registers at hand, whereas reg_text takes its operand as
// a register index and nothing else.
std::string text_of(const VmContext& vm, std::int32_t a) { return vm.texts().get(a, vm.string_regs()).text; }

// An int32 or a bool picks its overload exactly. A size_t would be ambiguous between the two,
// which is why callers cast sizes first.
R ret(std::int32_t v) { return C::return_value(v); }
R ret(bool b) { return C::return_value(b ? 1 : 0); }
R none() { return C::continue_void(); }

// Cuts UTF-8 text to at most max bytes without splitting a character.
void cut_utf8(std::string& s, std::size_t max) {
  if (s.size() <= max) return;
  // s[n] is the first byte to be dropped, and it exists because the size is above max. While it is
  // a continuation byte the cut would fall inside a character, so n moves back to the lead byte:
  // "aé" (3 bytes) cut to 2 steps from n = 2 to n = 1 and leaves "a".
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Leading blanks, an optional sign, then decimal digits up to the first other character;
// saturating; 0 without digits.
std::int32_t text_to_int(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  bool negative = false;
  // At most one sign is consumed, so "+-5" stops at the second sign and gives 0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t v = 0;
  // 2147483648, the magnitude of the lowest i32, so that "-2147483648" converts exactly.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  // Clamping at each digit keeps v * 10 + 9 far inside 64 bits however long the text is; once at
  // the limit, v stays there while the remaining digits are passed over.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min(v * 10 + (s[i] - '0'), kLimit);
  if (negative) return static_cast<std::int32_t>(-v);
  // The positive side ends one lower: "2147483648" gives 2147483647.
  return static_cast<std::int32_t>(std::min<std::int64_t>(v, kLimit - 1));
}

// ---- string registers ----

R str_set(QuibrelEngine&, VmContext& vm) {
  set_reg(vm, vm.arg(0), text_of(vm, vm.arg(1)));
  return none();
}

R str_copy(QuibrelEngine&, VmContext& vm) {
  // Both operands are register indices here; a source out of range empties the destination.
  set_reg(vm, vm.arg(0), reg_text(vm, vm.arg(1)));
  return none();
}

R str_cat(QuibrelEngine&, VmContext& vm) {
  // a0 is both the left part and the destination. The joined text is built in a copy and stored
  // last, so a1 may name the same register.
  std::string s = reg_text(vm, vm.arg(0));
  s += text_of(vm, vm.arg(1));
  cut_utf8(s, kMaxConcatBytes);
  set_reg(vm, vm.arg(0), std::move(s));
  return none();
}

R str_cmp(QuibrelEngine&, VmContext& vm) {
  const int c = text_of(vm, vm.arg(0)).compare(text_of(vm, vm.arg(1)));
  // compare promises only the sign of its result, so it is reduced to exactly -1, 0 or 1 for the
  // script.
  return ret(c < 0 ? -1 : (c > 0 ? 1 : 0));
}

R str_len(QuibrelEngine& e, VmContext& vm) {
  // The length counts bytes in the game's encoding, not characters and not UTF-8 bytes. If that
  // encoding is Shift_JIS, a kanji counts 2, though it takes 3 bytes in UTF-8.
  const std::size_t n = encode_text(text_of(vm, vm.arg(0)), e.config.encoding).size();
  return ret(static_cast<std::int32_t>(std::min<std::size_t>(n, std::numeric_limits<std::int32_t>::max())));
}

R str_from_int(QuibrelEngine&, VmContext& vm) {
  set_reg(vm, vm.arg(0), std::to_string(vm.arg(1)));
  return none();
}

R str_to_int(QuibrelEngine&, VmContext& vm) { return ret(text_to_int(text_of(vm, vm.arg(0)))); }

// ---- the player's name and typed text ----

R player_name_set(QuibrelEngine& e, VmContext& vm) {
  e.utility.player_name = text_of(vm, vm.arg(0));
  return none();
}

R player_name_get(QuibrelEngine& e, VmContext& vm) {
  set_reg(vm, vm.arg(0), e.utility.player_name);
  return none();
}

// The text stays queued when the register cannot hold it.
R text_input_get(QuibrelEngine& e, VmContext& vm) {
  auto& queue = e.input.committed_texts;
  if (queue.empty() || !reg_settable(vm.arg(0))) return ret(0);
  // The front string is moved from, so it has to be popped before the next call looks at the
  // queue. Each successful call delivers one text, oldest first.
  set_reg(vm, vm.arg(0), std::move(queue.front()));
  queue.pop_front();
  return ret(1);
}

// ---- script files ----

R file_write(QuibrelEngine& e, VmContext& vm) {
  // Files hold text in the game's encoding, and file_read decodes with the same setting; the two
  // have to change together.
  const auto bytes = encode_text(text_of(vm, vm.arg(1)), e.config.encoding);
  return ret(static_cast<bool>(write_script_file(e.roots.save, text_of(vm, vm.arg(0)), bytes)));
}

R file_read(QuibrelEngine& e, VmContext& vm) {
  // Tested before the file is read, so an answer of 1 means the text has a register to go to. On
  // any failure the register keeps its old text.
  if (!reg_settable(vm.arg(1))) return ret(0);
  const auto bytes = read_script_file(e.roots.save, text_of(vm, vm.arg(0)));
  if (!bytes) return ret(0);
  set_reg(vm, vm.arg(1), decode_text(*bytes, e.config.encoding));
  return ret(1);
}

R file_exists(QuibrelEngine& e, VmContext& vm) { return ret(script_file_exists(e.roots.save, text_of(vm, vm.arg(0)))); }

R file_delete(QuibrelEngine& e, VmContext& vm) { return ret(delete_script_file(e.roots.save, text_of(vm, vm.arg(0)))); }

// ---- quibrel.ini ----

R ini_get(QuibrelEngine& e, VmContext& vm) {
  const auto v = e.utility.ini.get(text_of(vm, vm.arg(0)));
  // Unlike file_read, a miss overwrites the register with empty text. The returned flag tells a
  // missing key from one whose value is empty.
  set_reg(vm, vm.arg(1), v.value_or(std::string()));
  return ret(v.has_value());
}

R ini_set(QuibrelEngine& e, VmContext& vm) {
  return ret(static_cast<bool>(e.utility.ini.set(text_of(vm, vm.arg(0)), text_of(vm, vm.arg(1)))));
}

// ---- the favourite list ----

// The message on screen as a favourite: the text window's last message, with its voice from the
// message's backlog entry; "" for what there is not.
R fav_add(QuibrelEngine& e, VmContext& vm) {
  FavoriteEntry line;
  line.slot_id = vm.arg(0);
  // Without a last message the entry is still added, carrying only its slot id.
  if (const std::optional<LastMessage>& m = e.text_ui.last_message) {
    line.text = m->text;
    line.speaker = m->speaker;
    const text::BacklogEntry* entry = e.text_ui.backlog.newest();
    if (entry && entry->voice_cue) line.voice = *entry->voice_cue;
  }
  return ret(static_cast<std::int32_t>(e.utility.add_favorite(std::move(line))));
}

R fav_delete(QuibrelEngine& e, VmContext& vm) {
  auto& list = e.utility.favorites;
  // The erase relies on favorite_at giving null for every index outside the list, negative ones
  // included. Later entries move down: deleting 1 from A, B, C leaves C at 1, so indices a script
  // has kept may go stale.
  if (e.utility.favorite_at(vm.arg(0))) list.erase(list.begin() + vm.arg(0));
  return none();
}

R fav_count(QuibrelEngine& e, VmContext&) { return ret(static_cast<std::int32_t>(e.utility.favorites.size())); }

R fav_get_slot(QuibrelEngine& e, VmContext& vm) {
  const FavoriteEntry* f = e.utility.favorite_at(vm.arg(0));
  // -1 stands for a missing entry, but fav_add stores a0 unchecked, so an entry added with -1
  // reads the same.
  return ret(f ? f->slot_id : -1);
}

R fav_get_flags(QuibrelEngine& e, VmContext& vm) {
  const FavoriteEntry* f = e.utility.favorite_at(vm.arg(0));
  return ret(f ? f->flags : 0);
}

R fav_set_flags(QuibrelEngine& e, VmContext& vm) {
  if (FavoriteEntry* f = e.utility.favorite_at(vm.arg(0))) f->flags = vm.arg(1);
  return none();
}

// Replaces the list with the file's when the whole file reads; keeps it otherwise.
R favload(QuibrelEngine& e, VmContext&) {
  const auto bytes = read_regular_file(e.utility.favorites_path(), kMaxFavoritesFileBytes);
  if (!bytes) return C::continue_with(0);
  auto list = FavoriteEntry::from_json(*bytes);
  if (!list || list->size() > kMaxFavorites) return C::continue_with(0);
  // Reached only after parsing and the count check have passed. Favourites added or changed since
  // the last favsave are lost here.
  e.utility.favorites = std::move(list).value();
  return C::continue_with(1);
}

// A text favload would refuse is not written, so the file on disk stays loadable.
R favsave(QuibrelEngine& e, VmContext&) {
  const std::string text = FavoriteEntry::to_json(e.utility.favorites);
  if (text.size() > kMaxFavoritesFileBytes) return ret(false);
  return ret(static_cast<bool>(write_file_atomic(e.utility.favorites_path(), text)));
}

// The member pointer selects which string of the entry is read, so one body serves the voice, text
// and speaker calls. A missing index empties the register, leaving no text from an earlier call in
// it.
template <std::string FavoriteEntry::*Field>
R fav_get_text(QuibrelEngine& e, VmContext& vm) {
  const FavoriteEntry* f = e.utility.favorite_at(vm.arg(0));
  set_reg(vm, vm.arg(1), f ? f->*Field : std::string());
  return none();
}

}  // namespace

void add_utility_handlers(std::map<std::string_view, CoreHandler>& names) {
  // The spelled-out function pointer type lets plain handlers and fav_get_text instantiations
  // share one table. The table is local, but its names are string literals, so the string_view
  // keys stay valid in the map.
  const std::pair<std::string_view, R (*)(QuibrelEngine&, VmContext&)> rows[] = {
      {"str_set", str_set},
      {"str_copy", str_copy},
      {"str_cat", str_cat},
      {"str_cmp", str_cmp},
      {"str_len", str_len},
      {"str_from_int", str_from_int},
      {"str_to_int", str_to_int},
      {"player_name_set", player_name_set},
      {"player_name_get", player_name_get},
      {"text_input_get", text_input_get},
      {"file_write", file_write},
      {"file_read", file_read},
      {"file_exists", file_exists},
      {"file_delete", file_delete},
      {"ini_get", ini_get},
      {"ini_set", ini_set},
      {"fav_add", fav_add},
      {"favload", favload},
      {"favsave", favsave},
      {"fav_delete", fav_delete},
      {"fav_count", fav_count},
      {"fav_get_slot", fav_get_slot},
      {"fav_get_flags", fav_get_flags},
      {"fav_set_flags", fav_set_flags},
      {"fav_get_voice", fav_get_text<&FavoriteEntry::voice>},
      {"fav_get_text", fav_get_text<&FavoriteEntry::text>},
      {"fav_get_speaker", fav_get_text<&FavoriteEntry::speaker>},
  };
  // emplace keeps an entry already present, so for a name added twice the earlier handler wins.
  for (const auto& [name, fn] : rows) names.emplace(name, fn);
}

}  // namespace quibrel
