// The text-layout export: the text on screen as JSON blocks with one box per character
// cluster, and a generation that moves only when that description changes.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "quibrel-capi/runtime.h"
#include "quibrel-capi/text_layout.h"
#include "quibrel-core/record_json.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-engine/text_ui_sys/layout_blocks.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::capi {
namespace {

// The largest 64-bit value has 20 digits, so the buffer always suffices. to_chars writes no NUL;
// r.ptr marks the end.
void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// One box number in tenths, half away from zero; a non-finite value and negative zero as 0.0.
void append_tenths(std::string& out, float value) {
  // 12.34 rounds to 123 tenths and is written as "12.3"; -0.04 rounds to negative zero, which the
  // next test catches because it equals 0.0.
  const double tenths = std::isfinite(value) ? std::round(static_cast<double>(value) * 10.0) : 0.0;
  if (tenths == 0.0) {
    out += "0.0";
    return;
  }
  if (std::fabs(tenths) < 1e15) {  // exact as an integer
    const auto t = static_cast<std::int64_t>(tenths);
    // The sign is written apart from the digits: -5 tenths must give "-0.5", and a whole part of 0
    // could not carry the minus.
    if (t < 0) out += '-';
    const std::uint64_t u = t < 0 ? static_cast<std::uint64_t>(-t) : static_cast<std::uint64_t>(t);
    append_uint(out, u / 10);
    out += '.';
    out += static_cast<char>('0' + u % 10);
    return;
  }
  // The largest float has 39 digits before the point, so the sign and ".0" fit as well and nothing
  // is cut off.
  char buf[64];
  const auto r = fmt::format_to_n(buf, sizeof buf, "{:.1f}", tenths / 10.0);
  out.append(buf, r.out);
}

// The block's text as valid UTF-8 (each byte that starts no valid sequence as U+FFFD), with
// the offset in it of every character start of the recorded bytes.
struct CleanText {
  std::string text;
  std::vector<std::uint32_t> offset;  // by recorded offset; empty when the bytes were valid
};

// Valid input returns an empty result, which tells the caller to use its own bytes and offsets.
// This spares a copy in the usual case.
CleanText clean_text(std::string_view bytes) {
  CleanText c;
  if (is_valid_utf8(bytes)) return c;
  // One entry more than there are bytes, because a cluster may end at the end of the text. Only
  // character starts and that end are filled in; offsets inside a character keep 0.
  c.offset.assign(bytes.size() + 1, 0);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    c.offset[start] = static_cast<std::uint32_t>(c.text.size());
    (void)text::decode_utf8_at(bytes, pos);
    // A single byte of 0x80 or more cannot be a character by itself, so it is replaced by three
    // bytes. The bytes 'a', 0xFF, 'b' become five bytes, with the offsets 0, 1, 4 and 5.
    if (pos - start == 1 && static_cast<unsigned char>(bytes[start]) >= 0x80) c.text += "\xEF\xBF\xBD";
    else c.text.append(bytes.data() + start, pos - start);
  }
  c.offset[bytes.size()] = static_cast<std::uint32_t>(c.text.size());
  return c;
}

void append_block(std::string& out, const text::LayoutBlock& b) {
  const CleanText clean = clean_text(b.text);
  // Maps a recorded offset to the cleaned text. With valid text, or beyond the recorded end, the
  // offset is returned unchanged.
  auto at = [&](std::uint32_t offset) {
    return clean.offset.empty() || offset >= clean.offset.size() ? offset : clean.offset[offset];
  };
  out += "{\"block_id\":";
  json_escape(out, b.block_id);
  out += ",\"role\":";
  json_escape(out, text::layout_role_name(b.role));
  out += ",\"writing_mode\":";
  json_escape(out, text::writing_mode_name(b.writing_mode));
  out += ",\"utf8_text\":";
  // The s and e of the clusters count bytes of this text before JSON escaping: a quote is one byte
  // there, though its escape is longer.
  json_escape(out, clean.offset.empty() ? std::string_view(b.text) : std::string_view(clean.text));
  out += ",\"clusters\":[";
  bool first = true;
  for (const text::LayoutCluster& c : b.clusters) {
    if (!first) out += ',';
    first = false;
    out += "{\"s\":";
    append_uint(out, at(c.start));
    out += ",\"e\":";
    append_uint(out, at(c.end));
    out += ",\"x\":";
    append_tenths(out, c.x);
    out += ",\"y\":";
    append_tenths(out, c.y);
    out += ",\"w\":";
    append_tenths(out, c.w);
    out += ",\"h\":";
    append_tenths(out, c.h);
    out += '}';
  }
  out += "]}";
}

std::string layout_document(const text::TextLayoutSnapshot& s) {
  std::string doc;
  doc.reserve(4096);
  // Doubled braces are fmt's way to write one literal brace. The snapshot's generation goes out as
  // "sequence".
  fmt::format_to(std::back_inserter(doc), "{{\"schema\":1,\"sequence\":{},\"canvas_width\":{},\"canvas_height\":{},\"blocks\":[",
                 s.generation, s.canvas_width, s.canvas_height);
  std::string block;
  bool first = true;
  const std::size_t count = std::min(s.blocks.size(), text::kMaxLayoutBlocks);
  for (std::size_t i = 0; i < count; ++i) {
    // Each block is built on its own first, so one that does not fit is dropped whole and the
    // document stays well formed.
    block.clear();
    block.reserve(1024);
    append_block(block, s.blocks[i]);
    // Counts the comma before the block and the two closing characters. The first block that does
    // not fit ends the loop, so the blocks kept are the leading ones, even if a later one were
    // small enough.
    if (doc.size() + (first ? 0 : 1) + block.size() + 2 > kMaxTextLayoutJsonBytes) break;
    if (!first) doc += ',';
    first = false;
    doc += block;
  }
  doc += "]}";
  return doc;
}

}  // namespace

void json_escape(std::string& out, std::string_view text) {
  const CleanText clean = clean_text(text);
  record_json::append_string(out, clean.offset.empty() ? text : std::string_view(clean.text));
}

std::int32_t write_text_layout_json(Poisonable<text::TextLayoutSnapshot>& snapshot, std::uint64_t* generation,
                                    char* out, std::size_t capacity) {
  // The lock is held until the function returns, so the document cannot be replaced between
  // measuring and copying it.
  auto s = snapshot.lock();
  if (s.poisoned()) return kPluginError;
  // A hash left by store_text_layout is used again; only a snapshot without one is hashed here.
  const text::TextLayoutSnapshot::Update update =
      s->stored_hash ? s->apply_description_hash(*s->stored_hash) : s->update_generation();
  // Written before the outcomes below, so the caller gets the generation even with no text or too
  // small a buffer.
  if (generation != nullptr) *generation = update.generation;
  if (!update.has_content) {
    if (out != nullptr && capacity != 0) out[0] = '\0';
    return kPluginOk;
  }
  // While the generation stays, the description and so the document stay the same.
  if (s->document.empty() || s->document_generation != update.generation) {
    // The document is kept in the snapshot: asking for the length with a NULL buffer and then
    // calling again with a buffer builds it once if the screen did not change.
    s->document = layout_document(*s);
    s->document_generation = update.generation;
  }
  const std::string& doc = s->document;
  // The cast cannot overflow, as layout_document keeps the size within kMaxTextLayoutJsonBytes.
  const auto length = static_cast<std::int32_t>(doc.size());
  if (out == nullptr) return length;
  // Strictly greater, to leave room for the NUL: a document of 100 bytes needs a capacity of 101.
  if (capacity > doc.size()) {
    std::memcpy(out, doc.data(), doc.size());
    out[doc.size()] = '\0';
    return length;
  }
  // Nothing is copied in part. The buffer is made an empty string, so it shows no text left from
  // an earlier call.
  if (capacity != 0) out[0] = '\0';
  return kPluginBufferTooSmall;
}

void EngineRuntime::store_text_layout(Poisonable<text::TextLayoutSnapshot>& snapshot, std::uint32_t canvas_width,
                                      std::uint32_t canvas_height, std::vector<text::LayoutBlock> blocks) {
  auto s = snapshot.lock();
  if (s.poisoned()) return;
  // The same description as before keeps its hash: an unchanged screen is not hashed again.
  const bool same = s->stored_hash && s->canvas_width == canvas_width && s->canvas_height == canvas_height &&
                    s->blocks == blocks;
  if (!same) {
    s->canvas_width = canvas_width;
    s->canvas_height = canvas_height;
    s->blocks = std::move(blocks);
    // Computed after the fields above, which it describes; a snapshot without content gets 0.
    // Either way stored_hash is set from here on, and the dereference below relies on that.
    s->stored_hash = s->has_content() ? s->description_hash() : 0;
  }
  (void)s->apply_description_hash(*s->stored_hash);
}

text::TextLayoutRecorder EngineRuntime::collect_text_layout() {
  QuibrelEngine& e = engine();
  text::TextLayoutRecorder recorder;
  recorder.canvas_width = e.frame.width;
  recorder.canvas_height = e.frame.height;
  // Text drawn into layers first, then the text window's own (speaker, dialogue, choices, history).
  layout_ui_layer_blocks(e.gfx, recorder);
  layout_message_blocks(e.text_ui, recorder);
  return recorder;
}

// Switching on stores the current screen at once. Switching off does nothing and leaves the last
// snapshot in place; no flag is kept here.
std::int32_t EngineRuntime::set_text_layout_tracking(EngineRuntime* rt, bool on) {
  if (rt == nullptr) return kPluginError;
  if (on) {
    text::TextLayoutRecorder r = rt->collect_text_layout();
    store_text_layout(rt->engine().text_layout, r.canvas_width, r.canvas_height, std::move(r.blocks));
  }
  return kPluginOk;
}

std::int32_t copy_text_layout(PluginHandle* h, std::uint64_t* generation, char* out, std::size_t capacity) {
  if (h == nullptr || !h->runtime) return kPluginError;
  EngineRuntime& rt = *h->runtime;
  text::TextLayoutRecorder r = rt.collect_text_layout();
  // Storing and writing take the lock separately. On a poisoned snapshot the store returns
  // silently and the write then reports kPluginError.
  EngineRuntime::store_text_layout(rt.engine().text_layout, r.canvas_width, r.canvas_height, std::move(r.blocks));
  return write_text_layout_json(rt.engine().text_layout, generation, out, capacity);
}

}  // namespace quibrel::capi
