// Strict JSON for the engine's serialised records (snapshots, the slot trailer, the backlog, the
// favourites): a reader that parses a whole text into a small document tree under the record
// rules, building blocks that each record's from_json reads its fields with, and a compact writer
// that each record's to_json writes its fields with, in declaration order.
//
// The reader's rules:
//   - whitespace (blank, tab, LF, CR) only before and after the one value; any other byte after it,
//     a byte-order mark before it, or nesting deeper than kMaxDepth arrays and objects is an error;
//   - a record is an object (exact keys; unknown keys skipped with their value; a field given twice
//     is an error) or an array of its fields in order (defaults only at the tail);
//   - integers only without fraction or exponent and within the field's width; float fields take any
//     number (an integer goes to the nearest float, any other number through a double);
//   - enumerations as "Name" or {"Name":null}; id-keyed maps as objects keyed by "-"? digits within
//     i32, the later of two equal keys replacing the earlier.
// Every failure is CoreError::invalid_save with a short message that names the problem, the
// expected-type or array-form text and the byte position. No exception leaves this module.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quibrel-core/result.h"

namespace quibrel::record_json {

// The outermost value counts as the first level.
inline constexpr std::size_t kMaxDepth = 127;

enum class Kind : std::uint8_t { Null, Bool, Integer, Float, String, Array, Object };

class Document;
struct DocumentData;

// A handle on one value of a parsed Document; valid while the Document lives.
class Value {
 public:
  class Iterator;

  Kind kind() const noexcept;
  bool is_null() const noexcept { return kind() == Kind::Null; }
  // Byte position in the text where the value starts (for messages).
  std::size_t offset() const noexcept;

  // Bool.
  bool boolean() const noexcept;
  // Integer: whether it is negative, and its value (as i64 when negative, else as u64).
  bool negative() const noexcept;
  std::int64_t int64() const noexcept;
  std::uint64_t uint64() const noexcept;
  // Float: the number as written (for any number not read as an integer).
  std::string_view number_text() const noexcept;
  // String: the unescaped UTF-8 text.
  std::string_view string() const noexcept;

  // Array and Object: the number of elements or members, and the children in order.
  std::size_t size() const noexcept;
  Iterator begin() const noexcept;
  Iterator end() const noexcept;
  // A member of an object: its unescaped key.
  std::string_view key() const noexcept;

  // What the value is, for messages: "null", "boolean `true`", "integer `-1`", "floating point
  // `1.5`", "string \"ab\"" (cut), "sequence", "map".
  std::string describe() const;

 private:
  friend class Document;
  friend class Fields;
  friend struct DocumentData;
  Value(const DocumentData* doc, std::uint32_t index) noexcept : doc_(doc), index_(index) {}
  const DocumentData* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

class Value::Iterator {
 public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  Value operator*() const noexcept { return Value(doc_, index_); }
  Iterator& operator++() noexcept;
  Iterator operator++(int) noexcept { Iterator t = *this; ++*this; return t; }
  bool operator==(const Iterator& o) const noexcept { return index_ == o.index_; }

 private:
  friend class Value;
  Iterator(const DocumentData* doc, std::uint32_t index) noexcept : doc_(doc), index_(index) {}
  const DocumentData* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

// One whole JSON text, parsed under the rules above.
class Document {
 public:
  static Result<Document> parse(std::string_view text);
  static Result<Document> parse(std::span<const std::uint8_t> bytes);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Value root() const noexcept;

 private:
  Document();
  std::unique_ptr<DocumentData> data_;
};

// Parses a whole text and reads its one value with read(Value) -> Result<T>.
template <class F>
auto read_document(std::string_view text, F&& read) -> decltype(read(std::declval<Value>())) {
  auto doc = Document::parse(text);
  if (!doc) return std::move(doc).error();
  return read(doc->root());
}

// ---- Errors ----

// CoreError::invalid_save("invalid type: {found}, expected {expected} at byte {pos}").
CoreError invalid_type(Value v, std::string_view expected);
// CoreError::invalid_save("{what} at byte {pos}").
CoreError error_at(Value v, std::string_view what);

// ---- Scalars ----

Result<bool> read_bool(Value v);
Result<std::string> read_string(Value v);
// Any number: an integer is converted to the nearest float, any other number is read as a double
// and then rounded to float.
Result<float> read_f32(Value v);

// Appends `s` as a JSON string literal: the short escapes, \u00XX for the other control
// characters, everything else (DEL and "/" too) as it stands; malformed UTF-8 as U+FFFD.
void append_string(std::string& out, std::string_view s);

namespace detail {
Result<std::uint64_t> read_unsigned(Value v, std::uint64_t max, std::string_view type_name);
Result<std::int64_t> read_signed(Value v, std::int64_t min, std::int64_t max, std::string_view type_name);
template <class T>
constexpr std::string_view int_type_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_unsigned_v<T>) return "an unsigned integer";
  else return "an integer";
}
}  // namespace detail

// An integer without fraction or exponent, within T.
template <std::integral T>
  requires(!std::is_same_v<T, bool>)
Result<T> read_int(Value v) {
  if constexpr (std::is_unsigned_v<T>) {
    QBR_ASSIGN(auto u, detail::read_unsigned(v, std::numeric_limits<T>::max(), detail::int_type_name<T>()));
    return static_cast<T>(u);
  } else {
    QBR_ASSIGN(auto i, detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                           detail::int_type_name<T>()));
    return static_cast<T>(i);
  }
}

// An enumeration without data: "Name" or {"Name":null}, compared exactly; the index into names.
// Its expected-type text is "variant identifier".
Result<std::size_t> read_variant(Value v, std::span<const std::string_view> names);

// ---- Containers ----

// The value as an array ("invalid type ..., expected {expected}" otherwise).
Result<Value> expect_array(Value v, std::string_view expected = "a sequence");
// An array of exactly n elements; `expected` names it both for a wrong type and a wrong length.
Result<Value> expect_tuple(Value v, std::size_t n, std::string_view expected);

// A list: an array whose elements are read with read(Value) -> Result<T>.
template <class T, class F>
Result<std::vector<T>> read_list(Value v, F&& read) {
  QBR_ASSIGN(Value a, expect_array(v));
  std::vector<T> out;
  out.reserve(a.size());
  for (Value e : a) {
    QBR_ASSIGN(T item, read(e));
    out.push_back(std::move(item));
  }
  return out;
}

// A list of integers within T.
template <std::integral T>
Result<std::vector<T>> read_int_list(Value v) {
  return read_list<T>(v, [](Value e) { return read_int<T>(e); });
}

Result<std::vector<std::string>> read_string_list(Value v);

// A map key: an optional '-' and decimal digits within i32, nothing else.
std::optional<std::int32_t> parse_map_key(std::string_view key) noexcept;

// An id-keyed map: an object (expected-type text "a map") whose keys are map keys and whose values
// are read with read(Value) -> Result<T>; a key given twice keeps its later value.
template <class T, class F>
Result<std::map<std::int32_t, T>> read_id_map(Value v, F&& read) {
  if (v.kind() != Kind::Object) return invalid_type(v, "a map");
  std::map<std::int32_t, T> out;
  for (Value m : v) {
    auto id = parse_map_key(m.key());
    if (!id) return error_at(m, "invalid map key, expected an i32 in decimal");
    QBR_ASSIGN(T item, read(m));
    out.insert_or_assign(*id, std::move(item));
  }
  return out;
}

// ---- Records ----

enum class Presence : std::uint8_t {
  Required,   // missing: an error in both forms
  Optional,   // missing or null: absent; still needs its element in the array form
  Defaulted,  // missing: the field's default, in the object form and at the array's tail
};

struct Field {
  std::string_view name;
  Presence presence = Presence::Required;
};

struct RecordForm {
  std::string_view expected;    // "struct X": the expected-type text
  std::string_view array_form;  // "struct X with N elements"
  std::span<const Field> fields;
};

inline constexpr std::size_t kMaxRecordFields = 32;

// The fields of one record value, matched to its form: open() checks the value's type, duplicate
// and missing fields, and the array length; the record then reads each field's value.
class Fields {
 public:
  static Result<Fields> open(Value v, const RecordForm& form);

  // A field that is there (Required ones always are after open); nullopt when it is missing, and
  // for an Optional field also when it is null.
  std::optional<Value> get(std::size_t i) const noexcept;
  // A Required field.
  Value at(std::size_t i) const noexcept;

 private:
  Fields() = default;
  const DocumentData* doc_ = nullptr;
  const RecordForm* form_ = nullptr;
  std::array<std::uint32_t, kMaxRecordFields> slot_{};
};

// ---- A kept JSON value ----

class Writer;

// One JSON value of any kind, kept as its compact text (keys in their order, numbers as written);
// for fields that hold free-form JSON.
class JsonText {
 public:
  static JsonText from(Value v);
  static Result<JsonText> parse(std::string_view text);
  const std::string& text() const noexcept { return text_; }
  bool operator==(const JsonText&) const = default;

 private:
  static void write(Writer& w, Value v);
  std::string text_;
};

// ---- Writer ----

// Appends the shortest decimal that reads back (through read_f32's path) to the same float;
// "-0.0" for negative zero. NaN is written as 0 and ±infinity as ±3.4028235e38, so that every
// written record reads back.
void append_f32(std::string& out, float f);

// A compact writer: no blank outside strings. Each value after a key or inside an array is
// separated by commas automatically.
class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  void begin_object() { sep(); out_ += '{'; comma_ = false; }
  void end_object() { out_ += '}'; comma_ = true; }
  void begin_array() { sep(); out_ += '['; comma_ = false; }
  void end_array() { out_ += ']'; comma_ = true; }
  // A member name; the next call writes its value.
  void key(std::string_view name);

  void null() { sep(); out_ += "null"; comma_ = true; }
  void boolean(bool b) { sep(); out_ += b ? "true" : "false"; comma_ = true; }
  void integer(std::int64_t v);
  void integer(std::uint64_t v);
  template <std::integral T>
    requires(!std::is_same_v<T, bool> && !std::is_same_v<T, std::int64_t> && !std::is_same_v<T, std::uint64_t>)
  void integer(T v) {
    if constexpr (std::is_signed_v<T>) integer(static_cast<std::int64_t>(v));
    else integer(static_cast<std::uint64_t>(v));
  }
  void f32(float f) { sep(); append_f32(out_, f); comma_ = true; }
  // A UTF-8 text with the standard escapes; malformed UTF-8 is written as U+FFFD.
  void string(std::string_view s);
  void variant(std::string_view name) { string(name); }
  void raw(const JsonText& j) { sep(); out_ += j.text(); comma_ = true; }

  template <class T>
  void optional_string(const std::optional<T>& s) { if (s) string(*s); else null(); }

  // An array of the elements, each written by write(Writer&, const E&).
  template <class C, class F>
  void list(const C& items, F&& write) {
    begin_array();
    for (const auto& e : items) write(*this, e);
    end_array();
  }
  template <class C>
  void int_list(const C& items) {
    begin_array();
    for (auto v : items) integer(v);
    end_array();
  }
  template <class C>
  void string_list(const C& items) {
    begin_array();
    for (const auto& s : items) string(s);
    end_array();
  }
  // An id-keyed map: an object keyed by the decimal ids in ascending order.
  template <class T, class F>
  void id_map(const std::map<std::int32_t, T>& m, F&& write) {
    begin_object();
    for (const auto& [id, v] : m) {
      id_key(id);
      write(*this, v);
    }
    end_object();
  }

  const std::string& text() const noexcept { return out_; }
  std::string take() noexcept { return std::move(out_); }

 private:
  friend class JsonText;
  void sep() { if (comma_) out_ += ','; }
  // A number exactly as a parsed text held it.
  void raw_number(std::string_view text) { sep(); out_ += text; comma_ = true; }
  void id_key(std::int32_t id);
  std::string out_;
  bool comma_ = false;
};

}  // namespace quibrel::record_json
