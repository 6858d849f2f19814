// The message backlog behind the history screen: a bounded ring of the last messages shown, with
// their speaker, their text as stored, as shown and as translated, their voice and whether the
// player had read them before, plus the set of text ids known as read. It travels inside saved
// games as JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "quibrel-core/result.h"

namespace quibrel::text {

struct BacklogEntry {
  std::uint64_t serial = 0;  // 1 for the first message ever appended
  std::optional<std::int32_t> text_id;
  std::string speaker;
  std::string raw_text;       // as stored in the game, markup included
  std::string rendered_text;  // as displayed
  std::optional<std::string> translated_text;
  std::optional<std::string> voice_cue;
  bool read = false;  // the text id was known as read when the entry was appended
  bool operator==(const BacklogEntry&) const = default;
};

struct Backlog {
  std::size_t capacity = 256;
  std::uint64_t next_serial = 0;  // the last serial handed out
  std::deque<BacklogEntry> entries;  // oldest first
  std::set<std::int32_t> read_text_ids;

  // Appends one message; `message` gives its texts and voice, the serial, text id and read mark
  // are set here. At capacity the oldest entry goes first (one entry; capacity 0 keeps one).
  void push(BacklogEntry message, std::optional<std::int32_t> text_id, bool already_read);
  // Drops every entry (and with `also_read_ids` the read set); serials go on from where they were.
  void clear(bool also_read_ids);

  std::size_t size() const noexcept { return entries.size(); }
  bool empty() const noexcept { return entries.empty(); }
  const BacklogEntry& at(std::size_t i) const { return entries.at(i); }
  // The newest entry, or null.
  BacklogEntry* newest() noexcept { return entries.empty() ? nullptr : &entries.back(); }
  const BacklogEntry* newest() const noexcept { return entries.empty() ? nullptr : &entries.back(); }

  // Compact JSON, fields in declaration order, entries oldest first, the read ids ascending.
  Result<std::string> serialize() const;
  // Reads a whole JSON text strictly (object or array forms). Errors are InvalidSave with the
  // detail "backlog deserialize: ...".
  static Result<Backlog> deserialize(std::string_view json);

  bool operator==(const Backlog&) const = default;
};

}  // namespace quibrel::text
