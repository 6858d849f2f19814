#include "quibrel-core/record_json.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quibrel-core/text_encoding.h"

namespace quibrel::record_json {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

struct Node {
  Kind kind = Kind::Null;
  bool negative = false;
  std::uint32_t offset = 0;
  std::uint32_t next = kNone;   // next sibling
  std::uint32_t first = kNone;  // first child
  std::uint32_t count = 0;      // children
  std::uint32_t key_at = 0, key_len = 0;
  std::uint32_t text_at = 0, text_len = 0;  // string content, or a float's text
  std::uint64_t bits = 0;                   // bool, integer magnitude (u64 / i64 bits)
};

struct DocumentData {
  std::vector<Node> nodes;
  std::string arena;

  const Node& node(std::uint32_t i) const noexcept { return nodes[i]; }
  std::string_view view(std::uint32_t at, std::uint32_t len) const noexcept {
    return std::string_view(arena).substr(at, len);
  }
  static Value make(const DocumentData* d, std::uint32_t i) noexcept { return Value(d, i); }
};

// ---- Value ----

Kind Value::kind() const noexcept { return doc_->node(index_).kind; }
std::size_t Value::offset() const noexcept { return doc_->node(index_).offset; }
bool Value::boolean() const noexcept { return doc_->node(index_).bits != 0; }
bool Value::negative() const noexcept { return doc_->node(index_).negative; }
std::int64_t Value::int64() const noexcept { return static_cast<std::int64_t>(doc_->node(index_).bits); }
std::uint64_t Value::uint64() const noexcept { return doc_->node(index_).bits; }
std::string_view Value::number_text() const noexcept {
  const Node& n = doc_->node(index_);
  return n.kind == Kind::Float ? doc_->view(n.text_at, n.text_len) : std::string_view{};
}
std::string_view Value::string() const noexcept {
  const Node& n = doc_->node(index_);
  return n.kind == Kind::String ? doc_->view(n.text_at, n.text_len) : std::string_view{};
}
std::size_t Value::size() const noexcept { return doc_->node(index_).count; }
Value::Iterator Value::begin() const noexcept { return Iterator(doc_, doc_->node(index_).first); }
Value::Iterator Value::end() const noexcept { return Iterator(doc_, kNone); }
std::string_view Value::key() const noexcept {
  const Node& n = doc_->node(index_);
  return doc_->view(n.key_at, n.key_len);
}

Value::Iterator& Value::Iterator::operator++() noexcept {
  index_ = doc_->node(index_).next;
  return *this;
}

std::string Value::describe() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::Integer:
      return negative() ? fmt::format("integer `{}`", int64()) : fmt::format("integer `{}`", uint64());
    case Kind::Float: return fmt::format("floating point `{}`", number_text());
    case Kind::String: {
      std::string_view s = string();
      if (s.size() > 32) {
        std::size_t cut = 32;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        return fmt::format("string \"{}...\"", s.substr(0, cut));
      }
      return fmt::format("string \"{}\"", s);
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// ---- Parsing ----

namespace {

// An input iterator whose position is shared with the builder, so that every node knows where its
// token ended.
struct CursorIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char** cursor = nullptr;  // the begin iterator advances the shared cursor
  const char* fixed = nullptr;    // the end iterator

  const char* pos() const noexcept { return cursor ? *cursor : fixed; }
  reference operator*() const noexcept { return **cursor; }
  CursorIterator& operator++() noexcept { ++*cursor; return *this; }
  CursorIterator operator++(int) noexcept { CursorIterator t = *this; ++*cursor; return t; }
  bool operator==(const CursorIterator& o) const noexcept { return pos() == o.pos(); }
};

// nlohmann's messages start with "[json.exception.parse_error.101] parse error at line 1,
// column 2: "; keep what follows.
std::string plain_parser_message(const char* what) {
  std::string_view m(what);
  if (!m.empty() && m.front() == '[') {
    auto close = m.find("] ");
    if (close != std::string_view::npos) m.remove_prefix(close + 2);
  }
  if (m.starts_with("parse error")) {
    auto colon = m.find(": ");
    if (colon != std::string_view::npos) m.remove_prefix(colon + 2);
  }
  return sanitize_utf8(m);
}

class Builder {
 public:
  using json = nlohmann::json;

  Builder(DocumentData& d, const char* base, const char** cursor) : d_(d), base_(base), cursor_(cursor) {}

  bool null() { return leaf(Kind::Null).ok; }
  bool boolean(bool v) {
    Leaf l = leaf(Kind::Bool);
    if (l.ok) d_.nodes[l.index].bits = v ? 1 : 0;
    return l.ok;
  }
  bool number_integer(json::number_integer_t v) {
    Leaf l = leaf(Kind::Integer);
    if (l.ok) {
      d_.nodes[l.index].bits = static_cast<std::uint64_t>(v);
      d_.nodes[l.index].negative = v < 0;
    }
    return l.ok;
  }
  bool number_unsigned(json::number_unsigned_t v) {
    Leaf l = leaf(Kind::Integer);
    if (l.ok) d_.nodes[l.index].bits = v;
    return l.ok;
  }
  bool number_float(json::number_float_t /*value*/, const json::string_t& text) {
    Leaf l = leaf(Kind::Float);
    if (l.ok) put_text(l.index, text);
    return l.ok;
  }
  bool string(json::string_t& s) {
    Leaf l = leaf(Kind::String);
    if (l.ok) put_text(l.index, s);
    return l.ok;
  }
  bool binary(json::binary_t& /*bytes*/) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t /*elements*/) { return open(Kind::Object); }
  bool start_array(std::size_t /*elements*/) { return open(Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    if (d_.arena.size() + k.size() > kNone) return fail("text too large");
    key_at_ = static_cast<std::uint32_t>(d_.arena.size());
    key_len_ = static_cast<std::uint32_t>(k.size());
    d_.arena += k;
    return true;
  }
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = fmt::format("syntax error at byte {}: {}", position, plain_parser_message(ex.what()));
    return false;
  }

  const std::string& error() const noexcept { return error_; }

 private:
  struct Leaf {
    bool ok;
    std::uint32_t index;
  };
  struct Open {
    std::uint32_t node;
    std::uint32_t last;
  };

  std::uint32_t position() const noexcept { return static_cast<std::uint32_t>(*cursor_ - base_); }

  bool fail(std::string what) {
    if (error_.empty()) error_ = fmt::format("{} at byte {}", what, position());
    return false;
  }

  Leaf leaf(Kind k) {
    if (d_.nodes.size() >= kNone) return {fail("too many values"), 0};
    const auto index = static_cast<std::uint32_t>(d_.nodes.size());
    Node n;
    n.kind = k;
    n.offset = position();
    if (!stack_.empty()) {
      Open& parent = stack_.back();
      Node& p = d_.nodes[parent.node];
      if (p.kind == Kind::Object) {
        n.key_at = key_at_;
        n.key_len = key_len_;
      }
      if (parent.last == kNone) p.first = index;
      else d_.nodes[parent.last].next = index;
      parent.last = index;
      ++p.count;
    }
    d_.nodes.push_back(n);
    return {true, index};
  }

  bool open(Kind k) {
    if (stack_.size() >= kMaxDepth) return fail(fmt::format("nesting deeper than {} arrays and objects", kMaxDepth));
    Leaf l = leaf(k);
    if (!l.ok) return false;
    stack_.push_back({l.index, kNone});
    return true;
  }

  bool close() {
    if (stack_.empty()) return fail("unbalanced end");
    stack_.pop_back();
    return true;
  }

  void put_text(std::uint32_t index, std::string_view s) {
    Node& n = d_.nodes[index];
    n.text_at = static_cast<std::uint32_t>(d_.arena.size());
    n.text_len = static_cast<std::uint32_t>(s.size());
    d_.arena += s;
  }

  DocumentData& d_;
  const char* base_;
  const char** cursor_;
  std::vector<Open> stack_;
  std::uint32_t key_at_ = 0, key_len_ = 0;
  std::string error_;
};

}  // namespace

Document::Document() : data_(std::make_unique<DocumentData>()) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Value Document::root() const noexcept { return DocumentData::make(data_.get(), 0); }

Result<Document> Document::parse(std::span<const std::uint8_t> bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<Document> Document::parse(std::string_view text) {
  // Offsets are 32-bit; the arena never holds more than the text.
  if (text.size() >= kNone) return CoreError::invalid_save("JSON text too large");
  if (text.empty()) return CoreError::invalid_save("syntax error at byte 0: empty input");
  // The parser would skip a UTF-8 byte-order mark; only whitespace may stand before the value.
  if (static_cast<unsigned char>(text[0]) == 0xEF) {
    return CoreError::invalid_save("syntax error at byte 0: unexpected byte-order mark");
  }
  // The parser takes a zero byte for the end of the input; JSON has none outside strings, and
  // inside them it must be escaped.
  if (const void* zero = std::memchr(text.data(), 0, text.size())) {
    return CoreError::invalid_save(
        fmt::format("syntax error at byte {}: unexpected zero byte", static_cast<const char*>(zero) - text.data()));
  }
  try {
    Document doc;
    DocumentData& d = *doc.data_;
    d.nodes.reserve(std::min<std::size_t>(text.size() / 4 + 1, 1u << 16));
    d.arena.reserve(text.size());
    const char* base = text.data();
    const char* cursor = base;
    Builder builder(d, base, &cursor);
    CursorIterator first{&cursor, nullptr};
    CursorIterator last{nullptr, base + text.size()};
    const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok || d.nodes.empty()) {
      return CoreError::invalid_save(builder.error().empty() ? std::string("invalid JSON text") : builder.error());
    }
    return doc;
  } catch (const std::exception& e) {
    return CoreError::invalid_save(fmt::format("JSON reader failed: {}", e.what()));
  } catch (...) {
    return CoreError::invalid_save("JSON reader failed");
  }
}

// ---- Errors ----

CoreError invalid_type(Value v, std::string_view expected) {
  return CoreError::invalid_save(fmt::format("invalid type: {}, expected {} at byte {}", v.describe(), expected, v.offset()));
}

CoreError error_at(Value v, std::string_view what) {
  return CoreError::invalid_save(fmt::format("{} at byte {}", what, v.offset()));
}

namespace {

CoreError invalid_value(Value v, std::string_view expected) {
  return CoreError::invalid_save(fmt::format("invalid value: {}, expected {} at byte {}", v.describe(), expected, v.offset()));
}

CoreError invalid_length(Value v, std::size_t n, std::string_view expected) {
  return CoreError::invalid_save(fmt::format("invalid length {}, expected {} at byte {}", n, expected, v.offset()));
}

}  // namespace

// ---- Scalars ----

Result<bool> read_bool(Value v) {
  if (v.kind() != Kind::Bool) return invalid_type(v, "a boolean");
  return v.boolean();
}

Result<std::string> read_string(Value v) {
  if (v.kind() != Kind::String) return invalid_type(v, "a string");
  return std::string(v.string());
}

Result<std::vector<std::string>> read_string_list(Value v) {
  return read_list<std::string>(v, [](Value e) { return read_string(e); });
}

namespace {

// A number that is not an integer in the reader's sense (a fraction or exponent, or an integer
// beyond 64 bits) rounded to float: integer-looking text goes to the nearest float directly, any
// other through a double.
float float_from_text(std::string_view t) {
  const char* b = t.data();
  const char* e = b + t.size();
  const bool integral = t.find_first_of(".eE") == std::string_view::npos;
  if (integral) {
    float f = 0;
    auto r = std::from_chars(b, e, f);
    if (r.ec == std::errc::result_out_of_range) {
      return t.starts_with('-') ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return f;
  }
  double d = 0;
  auto r = std::from_chars(b, e, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range the parser refuses the text; below it the value is a signed zero.
    const bool neg = t.starts_with('-');
    const auto exp = t.find_first_of("eE");
    const bool tiny = exp != std::string_view::npos && exp + 1 < t.size() && t[exp + 1] == '-';
    if (tiny) return neg ? -0.0f : 0.0f;
    return neg ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

}  // namespace

Result<float> read_f32(Value v) {
  switch (v.kind()) {
    case Kind::Integer:
      return v.negative() ? static_cast<float>(v.int64()) : static_cast<float>(v.uint64());
    case Kind::Float: return float_from_text(v.number_text());
    default: return invalid_type(v, "f32");
  }
}

namespace detail {

Result<std::uint64_t> read_unsigned(Value v, std::uint64_t max, std::string_view type_name) {
  if (v.kind() != Kind::Integer) return invalid_type(v, type_name);
  if (v.negative() || v.uint64() > max) return invalid_value(v, type_name);
  return v.uint64();
}

Result<std::int64_t> read_signed(Value v, std::int64_t min, std::int64_t max, std::string_view type_name) {
  if (v.kind() != Kind::Integer) return invalid_type(v, type_name);
  if (v.negative()) {
    if (v.int64() < min) return invalid_value(v, type_name);
    return v.int64();
  }
  if (v.uint64() > static_cast<std::uint64_t>(max)) return invalid_value(v, type_name);
  return static_cast<std::int64_t>(v.uint64());
}

}  // namespace detail

namespace {

std::string variant_list(std::span<const std::string_view> names) {
  if (names.empty()) return "no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Result<std::size_t> variant_index(Value at, std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  std::string shown = name.size() > 32 ? std::string(name.substr(0, 32)) + "..." : std::string(name);
  return CoreError::invalid_save(fmt::format("unknown variant `{}`, expected {} at byte {}", sanitize_utf8(shown),
                                             variant_list(names), at.offset()));
}

}  // namespace

Result<std::size_t> read_variant(Value v, std::span<const std::string_view> names) {
  if (v.kind() == Kind::String) return variant_index(v, v.string(), names);
  if (v.kind() == Kind::Object) {
    if (v.size() != 1) return invalid_value(v, "a map with a single key");
    Value m = *v.begin();
    QBR_ASSIGN(std::size_t i, variant_index(m, m.key(), names));
    if (!m.is_null()) return invalid_type(m, "unit variant");
    return i;
  }
  return invalid_type(v, "variant identifier");
}

// ---- Containers ----

Result<Value> expect_array(Value v, std::string_view expected) {
  if (v.kind() != Kind::Array) return invalid_type(v, expected);
  return v;
}

Result<Value> expect_tuple(Value v, std::size_t n, std::string_view expected) {
  if (v.kind() != Kind::Array) return invalid_type(v, expected);
  if (v.size() != n) return invalid_length(v, v.size(), expected);
  return v;
}

std::optional<std::int32_t> parse_map_key(std::string_view key) noexcept {
  std::string_view digits = key;
  const bool neg = digits.starts_with('-');
  if (neg) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::int64_t mag = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    mag = mag * 10 + (c - '0');
    if (mag > 2147483648LL) return std::nullopt;
  }
  const std::int64_t value = neg ? -mag : mag;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// ---- Records ----

Result<Fields> Fields::open(Value v, const RecordForm& form) {
  const std::size_t n = form.fields.size();
  if (n > kMaxRecordFields) return CoreError::internal("record form with too many fields");
  Fields f;
  f.doc_ = v.doc_;
  f.form_ = &form;
  f.slot_.fill(kNone);
  if (v.kind() == Kind::Object) {
    for (Value m : v) {
      const std::string_view k = m.key();
      for (std::size_t i = 0; i < n; ++i) {
        if (form.fields[i].name != k) continue;
        if (f.slot_[i] != kNone) {
          return CoreError::invalid_save(fmt::format("duplicate field `{}` at byte {}", form.fields[i].name, m.offset()));
        }
        f.slot_[i] = m.index_;
        break;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (f.slot_[i] == kNone && form.fields[i].presence == Presence::Required) {
        return CoreError::invalid_save(fmt::format("missing field `{}` at byte {}", form.fields[i].name, v.offset()));
      }
    }
    return f;
  }
  if (v.kind() == Kind::Array) {
    const std::size_t count = v.size();
    if (count > n) return invalid_length(v, count, form.array_form);
    std::size_t i = 0;
    for (Value e : v) f.slot_[i++] = e.index_;
    for (; i < n; ++i) {
      if (form.fields[i].presence != Presence::Defaulted) return invalid_length(v, count, form.array_form);
    }
    return f;
  }
  return invalid_type(v, form.expected);
}

std::optional<Value> Fields::get(std::size_t i) const noexcept {
  if (i >= form_->fields.size() || slot_[i] == kNone) return std::nullopt;
  Value v(doc_, slot_[i]);
  if (form_->fields[i].presence == Presence::Optional && v.is_null()) return std::nullopt;
  return v;
}

Value Fields::at(std::size_t i) const noexcept { return Value(doc_, slot_[i]); }

// ---- Writer ----

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// The float that `text` reads back to through read_f32's path.
float read_back(std::string_view text) {
  if (text.find_first_of(".eE") == std::string_view::npos) {
    // Integer form: through a 64-bit integer, as the reader takes it.
    if (text.starts_with('-')) {
      std::int64_t i = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), i).ec == std::errc{}) return static_cast<float>(i);
    } else {
      std::uint64_t u = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), u).ec == std::errc{}) return static_cast<float>(u);
    }
  }
  return float_from_text(text);
}

}  // namespace

void append_f32(std::string& out, float f) {
  if (std::isnan(f)) f = 0.0f;
  if (std::isinf(f)) f = f > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  if (f == 0.0f) {
    out += std::signbit(f) ? "-0.0" : "0";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  if (std::bit_cast<std::uint32_t>(read_back(text)) != std::bit_cast<std::uint32_t>(f)) {
    // 17 significant digits give the float's exact double, which rounds back to it.
    r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(f), std::chars_format::general, 17);
    text = std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
  }
  out += text;
}

void Writer::key(std::string_view name) {
  sep();
  append_escaped(out_, name);
  out_ += ':';
  comma_ = false;
}

void Writer::integer(std::int64_t v) {
  sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  comma_ = true;
}

void Writer::integer(std::uint64_t v) {
  sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  comma_ = true;
}

void Writer::string(std::string_view s) {
  sep();
  if (is_valid_utf8(s)) append_escaped(out_, s);
  else append_escaped(out_, sanitize_utf8(s));
  comma_ = true;
}

void Writer::id_key(std::int32_t id) {
  sep();
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, id);
  out_ += '"';
  out_.append(buf, r.ptr);
  out_ += "\":";
  comma_ = false;
}

// ---- JsonText ----

void JsonText::write(Writer& w, Value v) {
  switch (v.kind()) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(v.boolean()); break;
    case Kind::Integer:
      if (v.negative()) w.integer(v.int64());
      else w.integer(v.uint64());
      break;
    case Kind::Float: w.raw_number(v.number_text()); break;
    case Kind::String: w.string(v.string()); break;
    case Kind::Array:
      w.begin_array();
      for (Value e : v) write(w, e);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (Value m : v) {
        w.key(m.key());
        write(w, m);
      }
      w.end_object();
      break;
  }
}

JsonText JsonText::from(Value v) {
  Writer w;
  write(w, v);
  JsonText j;
  j.text_ = w.take();
  return j;
}

Result<JsonText> JsonText::parse(std::string_view text) {
  QBR_ASSIGN(Document doc, Document::parse(text));
  return from(doc.root());
}

}  // namespace quibrel::record_json
