/*
 * Parses JSON text into a flat table of nodes, reads typed values and records out of it, and
 * writes JSON back. Parser fills a DocumentData, where nodes link to siblings and children by
 * index and strings lie unescaped in one arena. Value is a document pointer with an index, so it
 * and the views it returns need the document alive. The read functions and Fields check kinds and
 * ranges and report failures with the byte offset. Writer produces text, and JsonText joins both
 * halves by parsing a value and writing it again in compact form.
 */
#include "quibrel-core/record_json.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "quibrel-core/text_encoding.h"

namespace quibrel::record_json {

namespace {

// Marks an absent link, child or field slot. Document::parse refuses texts of this size or more,
// so no real node index can equal it.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The length of the well-formed UTF-8 sequence at u (no overlong forms, no surrogates, nothing
// above U+10FFFF) whose lead byte is at least 0x80, or 0.
std::ptrdiff_t utf8_sequence(const unsigned char* u, std::ptrdiff_t left) noexcept {
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const unsigned char c = u[0];
  // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms. The length
  // is tested before any following byte is read.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(u[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After 0xE0 a second byte below 0xA0 would be overlong. After 0xED one above 0x9F would
    // encode a surrogate, U+D800 to U+DFFF.
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return left >= 3 && u[1] >= lo && u[1] <= hi && cont(u[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After 0xF0 a second byte below 0x90 would be overlong, and after 0xF4 one above 0x8F would
    // pass U+10FFFF.
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && u[1] >= lo && u[1] <= hi && cont(u[2]) && cont(u[3]) ? 4 : 0;
  }
  return 0;
}

}  // namespace

// One JSON value of whatever kind. Children form a singly linked list through first and next, and
// an object member is its value's node with the key stored in it. The key and text fields are
// positions in the arena, not pointers, because the arena and the node table may move while they
// grow.
struct Node {
  Kind kind = Kind::Null;
  // Set only for integers below zero; it tells whether bits holds an i64 or a u64.
  bool negative = false;
  std::uint32_t offset = 0;
  std::uint32_t next = kNone;   // next sibling
  std::uint32_t first = kNone;  // first child
  std::uint32_t count = 0;      // children
  std::uint32_t key_at = 0, key_len = 0;
  std::uint32_t text_at = 0, text_len = 0;  // string content, or a float's text
  std::uint64_t bits = 0;                   // bool, integer magnitude (u64 / i64 bits)
};

// Node 0 is the root, as a container is added before its members. Nothing is changed after
// parsing, so indices and arena views stay good for the document's life.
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
// Meaningful when negative() is true, or when the magnitude fits in 63 bits; a larger one must be
// read with uint64().
std::int64_t Value::int64() const noexcept { return static_cast<std::int64_t>(doc_->node(index_).bits); }
std::uint64_t Value::uint64() const noexcept { return doc_->node(index_).bits; }
// Only floats keep their source text; an integer gives an empty view here.
std::string_view Value::number_text() const noexcept {
  const Node& n = doc_->node(index_);
  return n.kind == Kind::Float ? doc_->view(n.text_at, n.text_len) : std::string_view{};
}
std::string_view Value::string() const noexcept {
  const Node& n = doc_->node(index_);
  return n.kind == Kind::String ? doc_->view(n.text_at, n.text_len) : std::string_view{};
}
std::size_t Value::size() const noexcept { return doc_->node(index_).count; }
// A scalar or an empty container has first equal to kNone, which is also end(), so a loop over it
// simply does nothing.
Value::Iterator Value::begin() const noexcept { return Iterator(doc_, doc_->node(index_).first); }
Value::Iterator Value::end() const noexcept { return Iterator(doc_, kNone); }
// Empty for the root and for array elements, which have no key, and also for a member whose key is
// the empty string.
std::string_view Value::key() const noexcept {
  const Node& n = doc_->node(index_);
  return doc_->view(n.key_at, n.key_len);
}

// Must not be applied to end(), whose index names no node.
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
        // Cuts back to the start of a UTF-8 sequence. With 31 ASCII bytes and a two-byte
        // character, byte 32 is a continuation byte, so the cut moves to 31 and the character is
        // left out whole.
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

// A strict single-pass reader into the node tree. Every value is checked as it is read (the
// grammar, string escapes and UTF-8, number syntax and range); the nesting depth is bounded, so
// the recursion is too.
class Parser {
 public:
  Parser(DocumentData& d, std::string_view text)
      : d_(d), base_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // One value with optional white space around it. Empty text fails in value(), and a second value
  // fails as trailing characters.
  bool run() {
    skip_ws();
    if (!value(0)) return false;
    skip_ws();
    if (p_ != end_) return fail("trailing characters");
    return true;
  }

  const std::string& error() const noexcept { return error_; }

 private:
  std::uint32_t pos() const noexcept { return static_cast<std::uint32_t>(p_ - base_); }

  // Keeps the first message only and returns false, so that callers can return its result
  // directly. The position reported is wherever p_ stands, which is why some callers move p_ back
  // first.
  bool fail(std::string_view what) {
    if (error_.empty()) {
      error_ = p_ < end_ ? fmt::format("syntax error at byte {}: {}", pos(), what)
                         : fmt::format("syntax error at byte {}: {} (end of input)", pos(), what);
    }
    return false;
  }

  void skip_ws() noexcept {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // Only the word itself is compared. For truex the leftover x is refused by whoever expects the
  // next separator or the end.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return fail("invalid literal");
    }
    p_ += word.size();
    return true;
  }

  // A new node under the open container (its key taken from key_), at byte `at`.
  std::uint32_t add(Kind k, std::uint32_t at) {
    const auto index = static_cast<std::uint32_t>(d_.nodes.size());
    Node& n = d_.nodes.emplace_back();
    n.kind = k;
    n.offset = at;
    // With no container open the node is the root and gets no links.
    if (!open_.empty()) {
      Open& parent = open_.back();
      Node& p = d_.nodes[parent.node];
      // The key must be copied now, since key_at_ and key_len_ are overwritten as soon as a nested
      // object reads its own keys.
      if (p.kind == Kind::Object) {
        n.key_at = key_at_;
        n.key_len = key_len_;
      }
      // Appends in constant time by remembering the last child, which keeps the members in source
      // order.
      if (parent.last == kNone) p.first = index;
      else d_.nodes[parent.last].next = index;
      parent.last = index;
      ++p.count;
    }
    return index;
  }

  // Expects p_ on the first byte of the value, white space already skipped. depth counts the
  // containers already open around it.
  bool value(std::size_t depth) {
    if (p_ == end_) return fail("expected a value");
    const std::uint32_t at = pos();
    switch (*p_) {
      case '{': return container(Kind::Object, depth);
      case '[': return container(Kind::Array, depth);
      case '"': {
        std::uint32_t text_at = 0, text_len = 0;
        if (!string(text_at, text_len)) return false;
        // The node is added only after the string has been read, but its offset is still that of
        // the opening quote.
        Node& n = d_.nodes[add(Kind::String, at)];
        n.text_at = text_at;
        n.text_len = text_len;
        return true;
      }
      case 't':
        if (!literal("true")) return false;
        d_.nodes[add(Kind::Bool, at)].bits = 1;
        return true;
      case 'f':
        if (!literal("false")) return false;
        // A new node has bits 0, which already means false.
        add(Kind::Bool, at);
        return true;
      case 'n':
        if (!literal("null")) return false;
        add(Kind::Null, at);
        return true;
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number(at);
        return fail("expected a value");
    }
  }

  bool container(Kind k, std::size_t depth) {
    // Checked before anything is opened, so kMaxDepth nested containers pass and one more fails,
    // even when it is empty.
    if (depth >= kMaxDepth) return fail(fmt::format("nesting deeper than {} arrays and objects", kMaxDepth));
    const char close = k == Kind::Object ? '}' : ']';
    // add() runs before the push, so the container is linked to its own parent and not to itself.
    open_.push_back({add(k, pos()), kNone});
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == close) {
      ++p_;
      open_.pop_back();
      return true;
    }
    for (;;) {
      if (k == Kind::Object) {
        if (p_ == end_ || *p_ != '"') return fail("expected a string key");
        // The key is unescaped into the arena, and its place waits in key_at_ and key_len_ until
        // value() adds the member's node. Duplicate keys are kept here.
        if (!string(key_at_, key_len_)) return false;
        skip_ws();
        if (p_ == end_ || *p_ != ':') return fail("expected ':'");
        ++p_;
        skip_ws();
      }
      if (!value(depth + 1)) return false;
      skip_ws();
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        skip_ws();
        // A trailing comma is refused on the next round: an object then wants a quote and an array
        // wants a value, and neither closing bracket is one.
        continue;
      }
      if (p_ != end_ && *p_ == close) {
        ++p_;
        open_.pop_back();
        return true;
      }
      return fail(k == Kind::Object ? "expected ',' or '}'" : "expected ',' or ']'");
    }
  }

  // Checks the JSON grammar by hand while adding up the integer part, then stores either a 64-bit
  // integer or the text as a float.
  bool number(std::uint32_t at) {
    const char* start = p_;
    const bool neg = *p_ == '-';
    if (neg) ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail("invalid number");
    std::uint64_t mag = 0;
    bool overflow = false;
    // A leading zero stands alone. For 012 the number ends after the 0, and the 1 is refused by
    // the caller.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        const auto digit = static_cast<std::uint64_t>(*p_ - '0');
        // Asks whether mag * 10 + digit would pass the maximum without computing it.
        // 18446744073709551615 just fits, and one more sets overflow. Scanning goes on, because
        // the whole number is still needed as text.
        if (mag > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        else mag = mag * 10 + digit;
        ++p_;
      }
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail("invalid number");
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail("invalid number");
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // of the smallest i64
    // Anything written with a fraction or exponent is a float, so 1.0 is not an integer. Without a
    // sign the range runs up to the largest u64, with one down to the smallest i64.
    if (integral && !overflow && (!neg || mag <= kMinMagnitude)) {
      Node& n = d_.nodes[add(Kind::Integer, at)];
      // Minus zero written as an integer becomes plain 0, so its sign is lost. append_f32 writes
      // negative zero differently for that reason.
      n.negative = neg && mag != 0;
      // Negates without signed overflow. For 9223372036854775808, mag - 1 is the largest i64, and
      // negating that and taking 1 more gives the smallest.
      n.bits = n.negative ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(mag - 1) - 1) : mag;
      return true;
    }
    // Not an integer in the 64-bit sense: kept as written. A double overflow is refused.
    const std::string_view text(start, static_cast<std::size_t>(p_ - start));
    double dv = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), dv);
    if (r.ec == std::errc::result_out_of_range && !underflows(text)) {
      p_ = start;
      return fail("number out of range");
    }
    Node& n = d_.nodes[add(Kind::Float, at)];
    n.text_at = static_cast<std::uint32_t>(d_.arena.size());
    n.text_len = static_cast<std::uint32_t>(text.size());
    d_.arena += text;
    return true;
  }

  static bool underflows(std::string_view t) noexcept {
    const auto e = t.find_first_of("eE");
    return e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
  }

  // Reads four hex digits at p_ and moves past them only on success, so an error names the start
  // of the group.
  bool hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return fail("invalid \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = p_[i];
      std::uint32_t v;
      if (c >= '0' && c <= '9') v = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v = static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail("invalid \\u escape");
      out = out << 4 | v;
    }
    p_ += 4;
    return true;
  }

  // A string at p_ (its opening quote); the unescaped bytes go to the arena.
  bool string(std::uint32_t& text_at, std::uint32_t& text_len) {
    ++p_;
    std::string& out = d_.arena;
    const std::size_t first = out.size();
    // Copies runs of plain ASCII in one go and stops only for a quote, an escape, a control
    // character or a byte from 0x80 up. On failure the bytes already copied stay in the arena, but
    // the whole document is then dropped.
    for (;;) {
      const char* run = p_;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++p_;
      }
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return fail("unterminated string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        break;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      const std::ptrdiff_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_), end_ - p_);
      if (n == 0) return fail("invalid UTF-8 in a string");
      out.append(p_, static_cast<std::size_t>(n));
      p_ += n;
    }
    text_at = static_cast<std::uint32_t>(first);
    // The length counts unescaped UTF-8 bytes, and the string may contain NUL from an escape.
    text_len = static_cast<std::uint32_t>(out.size() - first);
    return true;
  }

  // Called with p_ on the backslash and leaves it after the whole escape, including the second
  // half of a surrogate pair.
  bool escape(std::string& out) {
    ++p_;
    if (p_ == end_) return fail("unterminated string");
    const char e = *p_++;
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      // Steps back so that the error names the wrong character and not the one after it.
      default: --p_; return fail("invalid escape");
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("unpaired low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t lo = 0;
      // A high surrogate must be followed directly by a second escape holding a low one; neither
      // has a meaning alone.
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("unpaired high surrogate");
      p_ += 2;
      if (!hex4(lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) return fail("unpaired high surrogate");
      // Each half carries 10 bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(cp));
    return true;
  }

  // A container still being read: its node index and its last child so far, or kNone before the
  // first.
  struct Open {
    std::uint32_t node;
    std::uint32_t last;
  };

  DocumentData& d_;
  const char* base_;
  const char* p_;
  const char* end_;
  std::vector<Open> open_;
  // The arena position of the key read most recently, waiting for add() to attach it to its value.
  std::uint32_t key_at_ = 0, key_len_ = 0;
  std::string error_;
};

}  // namespace

Document::Document() : data_(std::make_unique<DocumentData>()) {}
// Values point at the DocumentData and not at the Document, so they stay usable after the document
// is moved, as long as the new owner lives.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// Needs a successfully parsed document; a default-constructed one has no node 0 to refer to.
Value Document::root() const noexcept { return DocumentData::make(data_.get(), 0); }

Result<Document> Document::parse(std::span<const std::uint8_t> bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<Document> Document::parse(std::string_view text) {
  // Offsets are 32-bit; the arena never holds more than the text.
  if (text.size() >= kNone) return CoreError::invalid_save("JSON text too large");
  try {
    Document doc;
    DocumentData& d = *doc.data_;
    // No more nodes than half the bytes (the smallest value with its separator takes two), no more
    // arena than the text.
    d.nodes.reserve(std::min<std::size_t>(text.size() / 8 + 1, 1u << 16));
    d.arena.reserve(text.size());
    Parser parser(d, text);
    if (!parser.run()) return CoreError::invalid_save(parser.error());
    return doc;
  } catch (const std::exception& e) {
    // Turns a failed allocation or another standard exception into an ordinary error result, so
    // that callers handle one kind of failure.
    return CoreError::invalid_save(fmt::format("JSON reader failed: {}", e.what()));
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

// For a value of the right kind whose content is not acceptable, such as 300 for an eight-bit
// number. A wrong kind goes to invalid_type.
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
  // Copies the bytes, so the result outlives the document.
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
    // Going straight to float rounds once; a detour through double could round twice.
    // 18446744073709551616, one past the largest u64, takes this path.
    float f = 0;
    auto r = std::from_chars(b, e, f);
    if (r.ec == std::errc::result_out_of_range) {
      // A digit string with no exponent can be out of range only by being too large, so the result
      // is infinity with the sign of the text.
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

// Accepts integers too, converted straight from 64 bits with a single rounding: 16777217 becomes
// 16777216. read_back follows the same routes, so the two must change together.
Result<float> read_f32(Value v) {
  switch (v.kind()) {
    case Kind::Integer:
      return v.negative() ? static_cast<float>(v.int64()) : static_cast<float>(v.uint64());
    case Kind::Float: return float_from_text(v.number_text());
    default: return invalid_type(v, "f32");
  }
}

namespace detail {

// Takes the type name as the expected text in both errors. A float is refused as a wrong kind even
// when its value is whole, as in 1.0.
Result<std::uint64_t> read_unsigned(Value v, std::uint64_t max, std::string_view type_name) {
  if (v.kind() != Kind::Integer) return invalid_type(v, type_name);
  if (v.negative() || v.uint64() > max) return invalid_value(v, type_name);
  return v.uint64();
}

Result<std::int64_t> read_signed(Value v, std::int64_t min, std::int64_t max, std::string_view type_name) {
  if (v.kind() != Kind::Integer) return invalid_type(v, type_name);
  // bits holds an i64 only when negative is set, so the two signs are compared in different types.
  if (v.negative()) {
    if (v.int64() < min) return invalid_value(v, type_name);
    return v.int64();
  }
  // Compared as unsigned, because a value above the largest i64 would turn negative in a cast and
  // slip under max. max itself must not be negative.
  if (v.uint64() > static_cast<std::uint64_t>(max)) return invalid_value(v, type_name);
  return static_cast<std::int64_t>(v.uint64());
}

}  // namespace detail

namespace {

// Words the expected names for an error message: one alone, two joined by or, and from three on a
// comma list after one of.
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

// Returns the position in names, so the caller's list must keep the order its indices stand for.
// The match is exact, case included.
Result<std::size_t> variant_index(Value at, std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  // The cut at 32 bytes may split a UTF-8 sequence, so the shortened text is sanitised before it
  // goes into the message.
  std::string shown = name.size() > 32 ? std::string(name.substr(0, 32)) + "..." : std::string(name);
  return CoreError::invalid_save(fmt::format("unknown variant `{}`, expected {} at byte {}", sanitize_utf8(shown),
                                             variant_list(names), at.offset()));
}

}  // namespace

// Takes a variant either as its bare name or as an object with the name as its only key and null
// as the value.
Result<std::size_t> read_variant(Value v, std::span<const std::string_view> names) {
  if (v.kind() == Kind::String) return variant_index(v, v.string(), names);
  if (v.kind() == Kind::Object) {
    if (v.size() != 1) return invalid_value(v, "a map with a single key");
    // Dereferencing begin() needs the size check above, since an empty object has no first member.
    Value m = *v.begin();
    // The name is checked before the payload, so an unknown variant is reported as such whatever
    // its value is.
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

// Reads a 32-bit integer from an object key. Leading zeros are accepted and a plus sign is not, so
// different keys such as 7 and 07 can give the same number.
std::optional<std::int32_t> parse_map_key(std::string_view key) noexcept {
  std::string_view digits = key;
  const bool neg = digits.starts_with('-');
  if (neg) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::int64_t mag = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    mag = mag * 10 + (c - '0');
    // Tested after each digit, so mag stays far below the 64-bit limit. 2147483648 is let through
    // because it is valid after a minus sign.
    if (mag > 2147483648LL) return std::nullopt;
  }
  const std::int64_t value = neg ? -mag : mag;
  // Refuses 2147483648 without the sign, while -2147483648 passes.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// ---- Records ----

Result<Fields> Fields::open(Value v, const RecordForm& form) {
  const std::size_t n = form.fields.size();
  // Guards slot_, which is indexed by field number below.
  if (n > kMaxRecordFields) return CoreError::internal("record form with too many fields");
  Fields f;
  f.doc_ = v.doc_;
  // Only the address is kept, so the form must outlive the Fields object.
  f.form_ = &form;
  f.slot_.fill(kNone);
  if (v.kind() == Kind::Object) {
    for (Value m : v) {
      const std::string_view k = m.key();
      for (std::size_t i = 0; i < n; ++i) {
        // A key that matches no field leaves the inner loop without effect, so unknown members are
        // ignored.
        if (form.fields[i].name != k) continue;
        // Only known fields are checked for duplicates, and the offset given is that of the second
        // value.
        if (f.slot_[i] != kNone) {
          return CoreError::invalid_save(fmt::format("duplicate field `{}` at byte {}", form.fields[i].name, m.offset()));
        }
        f.slot_[i] = m.index_;
        break;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      // In object form both optional and defaulted fields may be left out.
      if (f.slot_[i] == kNone && form.fields[i].presence == Presence::Required) {
        return CoreError::invalid_save(fmt::format("missing field `{}` at byte {}", form.fields[i].name, v.offset()));
      }
    }
    return f;
  }
  if (v.kind() == Kind::Array) {
    const std::size_t count = v.size();
    // In array form the elements fill the fields by position, and the check here keeps slot_ from
    // being overrun.
    if (count > n) return invalid_length(v, count, form.array_form);
    std::size_t i = 0;
    for (Value e : v) f.slot_[i++] = e.index_;
    for (; i < n; ++i) {
      // A short array may drop trailing defaulted fields only; an optional one must be written
      // out, as null if it is absent. With five fields and three elements, the last two must both
      // be defaulted.
      if (form.fields[i].presence != Presence::Defaulted) return invalid_length(v, count, form.array_form);
    }
    return f;
  }
  return invalid_type(v, form.expected);
}

// Gives nothing for an index past the form, an unfilled slot, or a null in an optional field. A
// null in a required or defaulted field is returned as a value.
std::optional<Value> Fields::get(std::size_t i) const noexcept {
  if (i >= form_->fields.size() || slot_[i] == kNone) return std::nullopt;
  Value v(doc_, slot_[i]);
  if (form_->fields[i].presence == Presence::Optional && v.is_null()) return std::nullopt;
  return v;
}

// No check is made, so the slot must be filled. open() guarantees that for required fields; the
// others belong in get().
Value Fields::at(std::size_t i) const noexcept { return Value(doc_, slot_[i]); }

// ---- Writer ----

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends s as a JSON string; false (with `out` partly written) when s is not well-formed UTF-8.
bool append_escaped(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const std::ptrdiff_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p), end - p);
      if (n == 0) return false;
      p += n;
      // A valid sequence stays in the current run and is copied as it is, so non-ASCII text is not
      // escaped.
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Only control characters below 0x20 get here, so two zeros and two hex digits suffice:
        // 0x1F ends in 1f.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    // The next run starts after the escaped byte, which would otherwise be written a second time.
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
  return true;
}

// The float that `text` reads back to through read_f32's path.
float read_back(std::string_view text) {
  if (text.find_first_of(".eE") == std::string_view::npos) {
    // Integer form: through a 64-bit integer, as the reader takes it.
    if (text.starts_with('-')) {
      // An integer too long for 64 bits fails here and falls through to float_from_text, just as
      // the parser would keep it as a float.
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

// Writes the short form of f when the reader gets the same float back from it, and a longer one
// otherwise. Special values are settled first, as JSON has no NaN or infinity: NaN becomes 0 and
// an infinity the largest finite float of its sign.
void append_f32(std::string& out, float f) {
  if (std::isnan(f)) f = 0.0f;
  if (std::isinf(f)) f = f > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  if (f == 0.0f) {
    // The fraction matters: -0 would parse as the integer 0 and lose its sign, while -0.0 stays a
    // float.
    out += std::signbit(f) ? "-0.0" : "0";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  // The short form is sure to return to f only when read straight into a float. The reader takes
  // fractions through a double, and rounding twice can land on a neighbour.
  if (std::bit_cast<std::uint32_t>(read_back(text)) != std::bit_cast<std::uint32_t>(f)) {
    // 17 significant digits give the float's exact double, which rounds back to it.
    r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(f), std::chars_format::general, 17);
    text = std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
  }
  out += text;
}

// A string as JSON; malformed UTF-8 is written as U+FFFD.
void append_string(std::string& out, std::string_view s) {
  const std::size_t mark = out.size();
  if (!append_escaped(out, s)) {
    // Removes the partial output, opening quote included, before the second try.
    out.resize(mark);
    append_escaped(out, sanitize_utf8(s));
  }
}

namespace {

template <class T>
void append_decimal(std::string& out, T v) {
  // The longest results, the smallest i64 and the largest u64, take 20 characters, so the
  // conversion cannot run out of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void Writer::key(std::string_view name) {
  sep();
  append_string(out_, name);
  out_ += ':';
  // Cleared so that no comma comes between the colon and the value; writing the value sets it
  // again for the next member. Exactly one value must follow each key.
  comma_ = false;
}

void Writer::integer(std::int64_t v) {
  sep();
  append_decimal(out_, v);
  comma_ = true;
}

void Writer::integer(std::uint64_t v) {
  sep();
  append_decimal(out_, v);
  comma_ = true;
}

void Writer::string(std::string_view s) {
  sep();
  append_string(out_, s);
  comma_ = true;
}

// Writes an integer as an object key, in the plain decimal form that parse_map_key reads. The text
// needs no escaping, so it skips append_string.
void Writer::id_key(std::int32_t id) {
  sep();
  out_ += '"';
  append_decimal(out_, id);
  out_ += "\":";
  comma_ = false;
}

// ---- JsonText ----

void JsonText::write(Writer& w, Value v) {
  switch (v.kind()) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(v.boolean()); break;
    case Kind::Integer:
      // Picks the overload by sign, since a value above the largest i64 would come out negative
      // through int64().
      if (v.negative()) w.integer(v.int64());
      else w.integer(v.uint64());
      break;
    // Floats are copied as they were written, so 1.50 stays 1.50 and no digits are lost.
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
        // Members keep their source order, and duplicate keys are written out again. The recursion
        // goes no deeper than the parser's nesting limit.
        w.key(m.key());
        write(w, m);
      }
      w.end_object();
      break;
  }
}

// Copies the value into text of its own, so the result no longer needs the document.
JsonText JsonText::from(Value v) {
  Writer w;
  write(w, v);
  JsonText j;
  j.text_ = w.take();
  return j;
}

// Going through the parser means that text which is not valid JSON is refused and white space
// between tokens is dropped.
Result<JsonText> JsonText::parse(std::string_view text) {
  QBR_ASSIGN(Document doc, Document::parse(text));
  return from(doc.root());
}

}  // namespace quibrel::record_json
