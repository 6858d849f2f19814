#include "quibrel-text/backlog.h"

#include <array>
#include <limits>
#include <utility>

#include "quibrel-core/record_json.h"

namespace quibrel::text {

namespace rj = record_json;

void Backlog::push(BacklogEntry message, std::optional<std::int32_t> text_id, bool already_read) {
  if (next_serial != std::numeric_limits<std::uint64_t>::max()) ++next_serial;
  message.serial = next_serial;
  message.text_id = text_id;
  if (already_read && text_id) read_text_ids.insert(*text_id);
  message.read = text_id && read_text_ids.count(*text_id) != 0;
  if (!entries.empty() && entries.size() >= capacity) entries.pop_front();
  entries.push_back(std::move(message));
}

void Backlog::clear(bool also_read_ids) {
  entries.clear();
  if (also_read_ids) read_text_ids.clear();
}

// ---- JSON ----

namespace {

constexpr std::array<rj::Field, 4> kBacklogFields{{
    {"capacity", rj::Presence::Required},
    {"next_serial", rj::Presence::Required},
    {"entries", rj::Presence::Required},
    {"read_text_ids", rj::Presence::Required},
}};
constexpr rj::RecordForm kBacklogForm{"struct Backlog", "struct Backlog with 4 elements", kBacklogFields};

constexpr std::array<rj::Field, 8> kEntryFields{{
    {"serial", rj::Presence::Required},
    {"text_id", rj::Presence::Optional},
    {"speaker", rj::Presence::Required},
    {"raw_text", rj::Presence::Required},
    {"rendered_text", rj::Presence::Required},
    {"translated_text", rj::Presence::Optional},
    {"voice_cue", rj::Presence::Optional},
    {"read", rj::Presence::Required},
}};
constexpr rj::RecordForm kEntryForm{"struct BacklogEntry", "struct BacklogEntry with 8 elements", kEntryFields};

Result<std::optional<std::string>> read_optional_string(const rj::Fields& f, std::size_t i) {
  auto v = f.get(i);
  if (!v) return std::optional<std::string>{};
  QBR_ASSIGN(std::string s, rj::read_string(*v));
  return std::optional<std::string>(std::move(s));
}

Result<BacklogEntry> read_entry(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kEntryForm));
  BacklogEntry e;
  QBR_ASSIGN(e.serial, rj::read_int<std::uint64_t>(f.at(0)));
  if (auto id = f.get(1)) {
    QBR_ASSIGN(std::int32_t text_id, rj::read_int<std::int32_t>(*id));
    e.text_id = text_id;
  }
  QBR_ASSIGN(e.speaker, rj::read_string(f.at(2)));
  QBR_ASSIGN(e.raw_text, rj::read_string(f.at(3)));
  QBR_ASSIGN(e.rendered_text, rj::read_string(f.at(4)));
  QBR_ASSIGN(e.translated_text, read_optional_string(f, 5));
  QBR_ASSIGN(e.voice_cue, read_optional_string(f, 6));
  QBR_ASSIGN(e.read, rj::read_bool(f.at(7)));
  return e;
}

Result<Backlog> read_backlog(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kBacklogForm));
  Backlog b;
  QBR_ASSIGN(b.capacity, rj::read_int<std::size_t>(f.at(0)));
  QBR_ASSIGN(b.next_serial, rj::read_int<std::uint64_t>(f.at(1)));
  QBR_ASSIGN(rj::Value entries, rj::expect_array(f.at(2)));
  for (rj::Value e : entries) {
    QBR_ASSIGN(BacklogEntry entry, read_entry(e));
    b.entries.push_back(std::move(entry));
  }
  QBR_ASSIGN(rj::Value ids, rj::expect_array(f.at(3)));
  for (rj::Value id : ids) {
    QBR_ASSIGN(std::int32_t i, rj::read_int<std::int32_t>(id));
    b.read_text_ids.insert(i);
  }
  return b;
}

CoreError with_prefix(std::string_view prefix, const CoreError& e) {
  return CoreError::invalid_save(std::string(prefix) + e.message());
}

}  // namespace

Result<std::string> Backlog::serialize() const {
  // The writer cannot fail: malformed UTF-8 in a text is written as U+FFFD.
  rj::Writer w(64 + entries.size() * 96);
  w.begin_object();
  w.key("capacity");
  w.integer(static_cast<std::uint64_t>(capacity));
  w.key("next_serial");
  w.integer(next_serial);
  w.key("entries");
  w.begin_array();
  for (const BacklogEntry& e : entries) {
    w.begin_object();
    w.key("serial");
    w.integer(e.serial);
    w.key("text_id");
    if (e.text_id) w.integer(*e.text_id);
    else w.null();
    w.key("speaker");
    w.string(e.speaker);
    w.key("raw_text");
    w.string(e.raw_text);
    w.key("rendered_text");
    w.string(e.rendered_text);
    w.key("translated_text");
    w.optional_string(e.translated_text);
    w.key("voice_cue");
    w.optional_string(e.voice_cue);
    w.key("read");
    w.boolean(e.read);
    w.end_object();
  }
  w.end_array();
  w.key("read_text_ids");
  w.int_list(read_text_ids);
  w.end_object();
  return w.take();
}

Result<Backlog> Backlog::deserialize(std::string_view json) {
  auto b = rj::read_document(json, read_backlog);
  if (!b) return with_prefix("backlog deserialize: ", b.error());
  return b;
}

}  // namespace quibrel::text
