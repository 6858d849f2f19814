/*
 * Converts favourite lines to and from JSON through the shared record reader and writer. Reading
 * applies read_entry to the elements of the array, and writing emits the keys in the order of
 * kFields.
 */
#include "quibrel-save/favorites.h"

#include "quibrel-core/record_json.h"

namespace quibrel {

namespace rj = record_json;

namespace {

// The order matters: read_entry fetches fields by index, so f.at(0) is slot_id and f.at(4) is
// flags. Moving a name here means moving its index there.
constexpr rj::Field kFields[] = {{"slot_id"}, {"voice"}, {"text"}, {"speaker"}, {"flags"}};
constexpr rj::RecordForm kForm{"struct FavoriteEntry", "struct FavoriteEntry with 5 elements", kFields};

Result<FavoriteEntry> read_entry(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kForm));
  FavoriteEntry e;
  QBR_ASSIGN(e.slot_id, rj::read_int<std::int32_t>(f.at(0)));
  QBR_ASSIGN(e.voice, rj::read_string(f.at(1)));
  QBR_ASSIGN(e.text, rj::read_string(f.at(2)));
  QBR_ASSIGN(e.speaker, rj::read_string(f.at(3)));
  QBR_ASSIGN(e.flags, rj::read_int<std::int32_t>(f.at(4)));
  return e;
}

}  // namespace

std::string FavoriteEntry::to_json(std::span<const FavoriteEntry> entries) {
  std::size_t reserve = 2;
  // An estimate of 80 bytes for keys, punctuation and numbers plus the raw strings; escaped
  // characters can take more.
  for (const FavoriteEntry& e : entries) reserve += 80 + e.voice.size() + e.text.size() + e.speaker.size();
  rj::Writer w(reserve);
  w.list(entries, [](rj::Writer& out, const FavoriteEntry& e) {
    out.begin_object();
    out.key("slot_id"); out.integer(e.slot_id);
    out.key("voice"); out.string(e.voice);
    out.key("text"); out.string(e.text);
    out.key("speaker"); out.string(e.speaker);
    out.key("flags"); out.integer(e.flags);
    out.end_object();
  });
  return w.take();
}

Result<std::vector<FavoriteEntry>> FavoriteEntry::from_json(std::string_view text) {
  return rj::read_document(text, [](rj::Value v) { return rj::read_list<FavoriteEntry>(v, read_entry); });
}

}  // namespace quibrel
