/*
 * Turns assembly text into the script, text, file, point and memory tables of a game and writes
 * them to disk. A first pass reads the lines into statements, labels, symbols and points; layout
 * then fixes the offsets and builds the text table; a second pass encodes the operands, and a last
 * step packs the tables. The order matters, because an operand may name a label defined further
 * down, and its value depends on final offsets and on the final number of points. The first
 * assembly error ends the run and carries a source line number.
 */
#include "quibrel-asm/assembler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "quibrel-core/number_text.h"
#include "quibrel-script/data_tables.h"
#include "quibrel-script/instruction.h"
#include "quibrel-script/script_program.h"
#include "quibrel-script/syscall_catalogue.h"

namespace quibrel::qasm {
namespace {

struct LineError {
  int line;
  std::string message;
};

CoreError line_error(int line, const std::string& msg) {
  return CoreError::invalid_script("assemble", fmt::format("line {}: {}", line, msg));
}

// The cast is needed because std::isalpha and its kin are undefined for negative char values,
// which UTF-8 bytes can have. A dot may stand inside a name but not begin it, which keeps
// directives apart from labels.
bool is_ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool is_ident(std::string_view s) {
  if (s.empty() || !is_ident_start(s[0])) return false;
  return std::all_of(s.begin(), s.end(), is_ident_char);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Removes a ';' comment that is not inside a string.
std::string_view strip_comment(std::string_view s) {
  // A backslash skips the character after it, so an escaped quote does not end the string. A
  // string left open runs to the end of the line and keeps any ';' in it.
  bool in_str = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_str) {
      if (c == '\\') ++i;
      else if (c == '"') in_str = false;
    } else if (c == '"') {
      in_str = true;
    } else if (c == ';') {
      return s.substr(0, i);
    }
  }
  return s;
}

// Splits at commas outside strings and parentheses.
std::vector<std::string> split_operands(std::string_view s) {
  std::vector<std::string> out;
  s = trim(s);
  // Blank text gives no operands at all, while a stray comma gives an empty one: "r1," splits into
  // "r1" and "", and both are counted.
  if (s.empty()) return out;
  bool in_str = false;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_str) {
      if (c == '\\') ++i;
      else if (c == '"') in_str = false;
    } else if (c == '"') {
      in_str = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.emplace_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  out.emplace_back(trim(s.substr(start)));
  return out;
}

// Splits at white space outside strings.
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size()) break;
    const std::size_t start = i;
    bool in_str = false;
    while (i < s.size() && (in_str || !std::isspace(static_cast<unsigned char>(s[i])))) {
      if (in_str && s[i] == '\\') ++i;
      else if (s[i] == '"') in_str = !in_str;
      ++i;
    }
    out.emplace_back(s.substr(start, std::min(i, s.size()) - start));
  }
  return out;
}

std::optional<std::int64_t> parse_int(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  const auto magnitude = parse_u32_literal(s);
  if (!magnitude) return std::nullopt;
  std::int64_t v = *magnitude;
  if (neg) {
    if (v > 0x80000000ll) return std::nullopt;
    v = -v;
  }
  return v;
}

// A 32-bit word from an integer literal (negative values wrap).
std::optional<std::uint32_t> parse_word(std::string_view s) {
  auto v = parse_int(s);
  if (!v) return std::nullopt;
  // The conversion is modulo 2^32, so -2 becomes 0xFFFFFFFE.
  return static_cast<std::uint32_t>(*v);
}

// A quoted string with \n \t \r \" \\ \xNN escapes.
std::optional<std::string> parse_string(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // An unescaped quote in the middle means that the text is not one single string, as in "a""b".
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash with nothing behind it means that the closing quote was itself escaped, so the
    // string never ended.
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        // Both digits must be there: i stands on the 'x', so i + 2 is the index of the second one.
        // \x41 gives the single byte 'A'; a character outside ASCII needs one escape for each byte
        // of its UTF-8 form, since .text and .file check the finished string.
        if (i + 2 >= s.size()) return std::nullopt;
        auto v = parse_int("0x" + std::string(s.substr(i + 1, 2)));
        if (!v) return std::nullopt;
        out.push_back(static_cast<char>(*v));
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

// Names that read as register operands or keywords cannot be labels.
bool looks_reserved(std::string_view n) {
  if (n == "none") return true;
  for (std::string_view p : {"r", "l", "g", "t", "f", "m", "s"}) {
    // Digits must follow the letter and nothing else may: r12 is reserved, while r, r1a and loop
    // are free. A label called r12 could never be reached as a bare operand, because operand()
    // tries registers before labels.
    if (n.size() > p.size() && n.substr(0, p.size()) == p &&
        std::all_of(n.begin() + static_cast<std::ptrdiff_t>(p.size()), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

// Operands stay as text until pass2(), since label offsets are not known while the source is being
// read. offset is filled in by layout(), and bytes is used by .bytes statements alone.
struct Stmt {
  enum class Kind { Instr, Bytes } kind = Kind::Instr;
  int line = 0;
  Opcode op = Opcode::Nop;
  std::vector<std::string> operands;
  Bytes bytes;
  std::uint32_t offset = 0;
};

// index points into texts_ or files_, depending on is_text. Texts and files share one set of
// names, so a text and a file cannot both be called the same.
struct Symbol {
  bool is_text;
  std::size_t index;
};

// Holds the state of one assembly. The passes add to the members and do not clear them, so an
// object is good for a single run().
class Assembler {
 public:
  explicit Assembler(const AssembleOptions& o) : opt_(o) {}

  Result<AssembledGame> run(std::string_view src) {
    QBR_TRY(pass1(src));
    QBR_TRY(layout());
    QBR_ASSIGN(Bytes code, pass2());
    return finish(code);
  }

 private:
  Status pass1(std::string_view src) {
    int line_no = 0;
    std::size_t pos = 0;
    while (pos <= src.size()) {
      std::size_t eol = src.find('\n', pos);
      if (eol == std::string_view::npos) eol = src.size();
      ++line_no;
      std::string_view line = trim(strip_comment(src.substr(pos, eol - pos)));
      pos = eol + 1;
      // Label definitions.
      while (true) {
        std::size_t i = 0;
        while (i < line.size() && is_ident_char(line[i])) ++i;
        // The colon must touch the name, so in "syscall 1:2" the scan stops at the space and no
        // label is seen. The loop repeats because several labels may share a line, as in "a: b:
        // nop".
        if (i == 0 || i >= line.size() || line[i] != ':' || !is_ident_start(line[0])) break;
        const std::string name(line.substr(0, i));
        if (labels_.count(name)) return line_error(line_no, fmt::format("label '{}' defined twice", name));
        if (looks_reserved(name)) return line_error(line_no, fmt::format("'{}' cannot name a label", name));
        // A label is tied to the index of the next statement, which may not exist yet or ever;
        // layout() turns the index into a byte offset.
        labels_[name] = {static_cast<std::uint32_t>(stmts_.size()), line_no};
        line = trim(line.substr(i + 1));
      }
      if (line.empty()) {
        if (eol == src.size()) break;
        continue;
      }
      if (line[0] == '.') {
        QBR_TRY(directive(line_no, line));
      } else {
        QBR_TRY(instruction(line_no, line));
      }
      if (eol == src.size()) break;
    }
    if (!era_) return line_error(line_no, "missing .era");
    return ok();
  }

  Status directive(int ln, std::string_view line) {
    const auto words = split_words(line);
    const std::string& d = words[0];
    // The line is already trimmed, so the first word begins at 0 and its length is where the rest
    // starts.
    const std::string_view rest = trim(line.substr(d.size()));
    // The count takes in the directive itself, so need(2) asks for one operand and the message
    // reports n - 1.
    auto need = [&](std::size_t n) -> Status {
      if (words.size() != n) return line_error(ln, fmt::format("{} takes {} operand(s)", d, n - 1));
      return ok();
    };
    if (d == ".era") {
      QBR_TRY(need(2));
      if (era_) return line_error(ln, ".era given twice");
      // instruction() uses the era to judge each opcode, so it must be settled before the first
      // statement. Labels, texts and settings may stand above it.
      if (!stmts_.empty()) return line_error(ln, ".era must come before the code");
      static const std::map<std::string, ScriptEra> kEras = {{"0", ScriptEra::Era0}, {"1", ScriptEra::Era1},
                                                             {"2", ScriptEra::Era2}, {"3a", ScriptEra::Era3a},
                                                             {"3b", ScriptEra::Era3b}};
      auto it = kEras.find(words[1]);
      if (it == kEras.end()) return line_error(ln, fmt::format("unknown era '{}'", words[1]));
      era_ = it->second;
    } else if (d == ".encoding") {
      QBR_TRY(need(2));
      bool found = false;
      for (int i = 0; i < kTextEncodingCount; ++i) {
        const auto e = static_cast<TextEncoding>(i);
        if (text_encoding_name(e) == words[1]) {
          encoding_ = e;
          found = true;
        }
      }
      if (!found) return line_error(ln, fmt::format("unknown encoding '{}'", words[1]));
    } else if (d == ".first_setting") {
      QBR_TRY(need(2));
      auto v = parse_word(words[1]);
      if (!v) return line_error(ln, fmt::format("bad number '{}'", words[1]));
      // Going through a 32-bit word lets the source write the same value either way: -1 and
      // 0xFFFFFFFF both store -1. When this directive is repeated the last one wins, unlike .era.
      first_setting_ = static_cast<std::int32_t>(*v);
    } else if (d == ".entry") {
      QBR_TRY(need(2));
      // The name is only stored here and looked up in finish(), so the entry label may be defined
      // later in the source. The line is kept for the error given then.
      entry_ = {words[1], ln};
    } else if (d == ".scramble") {
      QBR_TRY(need(2));
      if (words[1] != "on" && words[1] != "off") return line_error(ln, ".scramble takes on or off");
      scramble_ = words[1] == "on";
    } else if (d == ".text" || d == ".file") {
      if (words.size() < 3 || words.size() > 4) return line_error(ln, fmt::format("{} takes a name and a string", d));
      if (!is_ident(words[1])) return line_error(ln, fmt::format("bad name '{}'", words[1]));
      if (symbols_.count(words[1])) return line_error(ln, fmt::format("name '{}' defined twice", words[1]));
      auto s = parse_string(words[2]);
      if (!s) return line_error(ln, fmt::format("bad string {}", words[2]));
      if (!is_valid_utf8(*s)) return line_error(ln, "string is not valid UTF-8");
      if (d == ".file") {
        if (words.size() != 3) return line_error(ln, ".file takes a name and a string");
        // The size is read before push_back, so it is the index that the new entry is about to
        // get.
        symbols_[words[1]] = {false, files_.size()};
        files_.push_back(*s);
      } else {
        // An entry is pushed to text_ids_ even when no id is given, which keeps that list parallel
        // to texts_.
        std::optional<std::uint32_t> id;
        if (words.size() == 4) {
          if (words[3].rfind("id=", 0) != 0) return line_error(ln, fmt::format("expected id=N, got '{}'", words[3]));
          id = parse_word(std::string_view(words[3]).substr(3));
          if (!id) return line_error(ln, fmt::format("bad id '{}'", words[3]));
        }
        symbols_[words[1]] = {true, texts_.size()};
        texts_.push_back(*s);
        text_ids_.push_back(id);
      }
    } else if (d == ".mem") {
      // Unlike the other directives this one is split at commas, so its values may have spaces
      // around them. Repeated .mem lines append to the same list.
      for (const std::string& v : split_operands(rest)) {
        auto w = parse_word(v);
        if (!w) return line_error(ln, fmt::format("bad number '{}'", v));
        mem_.push_back(static_cast<std::int32_t>(*w));
      }
    } else if (d == ".point") {
      QBR_TRY(need(2));
      // The number is tried first, then none, then a label. Numbers and none leave the name empty,
      // which tells layout() that the value is already final.
      if (auto v = parse_word(words[1])) {
        points_.push_back({{}, *v, ln});
      } else if (words[1] == "none") {
        points_.push_back({{}, kNoLabelTarget, ln});
      } else if (is_ident(words[1])) {
        points_.push_back({words[1], 0, ln});
      } else {
        return line_error(ln, fmt::format("bad label '{}'", words[1]));
      }
    } else if (d == ".bytes") {
      Stmt s;
      s.kind = Stmt::Kind::Bytes;
      s.line = ln;
      for (std::size_t i = 1; i < words.size(); ++i) {
        auto v = parse_int(words[i]);
        // parse_int lets through values far beyond a byte, so the range is checked here: 255 is
        // accepted, while 256 and -1 are refused instead of being cut to 8 bits.
        if (!v || *v < 0 || *v > 0xFF) return line_error(ln, fmt::format("bad byte '{}'", words[i]));
        s.bytes.push_back(static_cast<std::uint8_t>(*v));
      }
      stmts_.push_back(std::move(s));
    } else {
      return line_error(ln, fmt::format("unknown directive '{}'", d));
    }
    return ok();
  }

  Status instruction(int ln, std::string_view line) {
    if (!era_) return line_error(ln, "missing .era before the code");
    std::size_t i = 0;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::string mnem(line.substr(0, i));
    std::transform(mnem.begin(), mnem.end(), mnem.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    const auto op = opcode_from_name(mnem);
    if (!op) return line_error(ln, fmt::format("unknown instruction '{}'", mnem));
    if (!opcode_allowed_in(*op, *era_)) {
      return line_error(ln, fmt::format("'{}' is not available in {}", mnem, script_era_name(*era_)));
    }
    Stmt s;
    s.line = ln;
    s.op = *op;
    s.operands = split_operands(line.substr(i));
    // Syscalls are left out of the operand_count check, because their argc may be omitted and Era0
    // code has no word for it.
    if (*op == Opcode::Syscall) {
      if (s.operands.empty() || s.operands.size() > 2) return line_error(ln, "syscall takes an id and an optional argc");
      if (s.operands.size() == 2 && *era_ == ScriptEra::Era0) {
        return line_error(ln, "Era0 syscalls have no argc word");
      }
    } else if (s.operands.size() != opcode_info(*op).operand_count) {
      return line_error(ln, fmt::format("'{}' takes {} operand(s), got {}", mnem, opcode_info(*op).operand_count,
                                        s.operands.size()));
    }
    // Label operands add POINT.DAT entries in order of first use.
    for (const std::string& o : s.operands) {
      // A numeric form such as @16 does not pass is_ident and adds no entry; operand() uses its
      // number as it stands.
      if (o.size() > 1 && o[0] == '@' && is_ident(std::string_view(o).substr(1))) {
        const std::string name = o.substr(1);
        // A name already present, whether from .point or an earlier operand, is used again, so
        // repeated references share one entry.
        const bool known = std::any_of(points_.begin(), points_.end(), [&](const Point& p) { return p.name == name; });
        if (!known) points_.push_back({name, 0, ln});
      }
    }
    stmts_.push_back(std::move(s));
    return ok();
  }

  // Sets the byte offset of each statement from sizes alone, before any code exists. The sizes
  // must match what pass2() emits: one word for the opcode and one for each operand, so an
  // instruction with two operands takes 4 + 8 = 12 bytes. If they differ, labels behind that
  // statement point to the wrong place.
  Status layout() {
    std::uint32_t off = 0;
    for (Stmt& s : stmts_) {
      s.offset = off;
      if (s.kind == Stmt::Kind::Bytes) off += static_cast<std::uint32_t>(s.bytes.size());
      else if (s.op == Opcode::Syscall) off += syscall_size(*era_);
      else off += 4 + 4u * opcode_info(s.op).operand_count;
    }
    code_size_ = off;
    for (auto& [name, def] : labels_) {
      // A label after the last statement has an index equal to stmts_.size() and gets the offset
      // just past the code.
      def.offset = def.stmt < stmts_.size() ? stmts_[def.stmt].offset : code_size_;
    }
    // Texts: ids are written up to the last entry with an explicit id.
    std::size_t id_count = 0;
    for (std::size_t i = 0; i < text_ids_.size(); ++i) {
      if (text_ids_[i]) id_count = i + 1;
    }
    // Texts without an id below the last explicit one get their own index. With ids (none, 7,
    // none) id_count is 2 and the list becomes 0, 7; with no explicit id the list stays empty.
    for (std::size_t i = 0; i < id_count; ++i) ids_.push_back(text_ids_[i].value_or(static_cast<std::uint32_t>(i)));
    // The text table is built now and not in finish(), because % operands read its offsets during
    // pass2(). Encoding and key are settled by then, as the whole source has been read.
    text_dat_ = write_text_dat(texts_, ids_, encoding(), key());
    for (Point& p : points_) {
      if (p.name.empty()) continue;
      auto it = labels_.find(p.name);
      if (it == labels_.end()) return line_error(p.line, fmt::format("unknown label '{}'", p.name));
      p.value = it->second.offset;
    }
    return ok();
  }

  // A value given in the options wins over the directive in the source, for the encoding and for
  // scrambling alike.
  TextEncoding encoding() const { return opt_.encoding.value_or(encoding_); }
  bool scrambled() const { return opt_.scramble.value_or(scramble_); }
  std::optional<std::uint32_t> key() const { return scrambled() ? std::optional<std::uint32_t>(opt_.key) : std::nullopt; }

  // Turns the text of one operand into a kind and a value. The order of the tests decides what a
  // spelling means: numbers come first, then the marked forms, then letter and index, and a label
  // name last.
  Result<Operand> operand(int ln, const std::string& o) {
    auto err = [&](const std::string& m) { return line_error(ln, m); };
    if (o.empty()) return err("empty operand");
    if (auto v = parse_word(o)) return Operand{OperandKind::Immediate, *v};
    if (o == "none") return Operand{OperandKind::Immediate, kNoTextOperand};
    if (o[0] == '#' || o[0] == '%') {
      auto it = symbols_.find(o.substr(1));
      if (it == symbols_.end()) return err(fmt::format("unknown text or file '{}'", o.substr(1)));
      // '#' gives the position in the text or file list, while '%' gives the offset of a text
      // inside the text table and so is refused for files.
      if (o[0] == '#') return Operand{OperandKind::Immediate, static_cast<std::uint32_t>(it->second.index)};
      if (!it->second.is_text) return err(fmt::format("'{}' is a file, it has no text offset", o.substr(1)));
      return Operand{OperandKind::Immediate, text_dat_.offsets[it->second.index]};
    }
    if (o.rfind("str(", 0) == 0 && o.back() == ')') {
      // The 5 characters taken off are "str(" and ")". The number must stay below the flag bit, or
      // the bitwise or would merge the two.
      auto v = parse_word(std::string_view(o).substr(4, o.size() - 5));
      if (!v || *v >= kStringRegisterBit) return err(fmt::format("bad string register '{}'", o));
      return Operand{OperandKind::Immediate, kStringRegisterBit | *v};
    }
    if (o[0] == '@') {
      const std::string name = o.substr(1);
      if (auto v = parse_word(name)) return Operand{OperandKind::Label, *v};
      for (std::size_t e = 0; e < points_.size(); ++e) {
        if (points_[e].name == name) {
          // Entries are numbered from the end, starting at 1: of three points the first gets 3 and
          // the last gets 1. One more point would shift all the numbers before it, so points_ must
          // not grow once pass2() has begun.
          return Operand{OperandKind::Label, static_cast<std::uint32_t>(points_.size() - e)};
        }
      }
      return err(fmt::format("unknown label '{}'", name));
    }
    // There are three outcomes: nullopt means that the text has another form and the next one is
    // tried, an error means that the form fits but the index is too large, and otherwise the
    // operand is ready. Requiring digits lets labels such as loop or main pass the "l" and "m"
    // prefixes.
    auto indexed = [&](std::string_view prefix, OperandKind k, std::uint32_t limit) -> std::optional<Result<Operand>> {
      if (o.size() <= prefix.size() || o.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
      const std::string_view digits = std::string_view(o).substr(prefix.size());
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
      auto v = parse_word(digits);
      if (!v || *v >= limit) return Result<Operand>(err(fmt::format("index out of range in '{}'", o)));
      return Result<Operand>(Operand{k, *v});
    };
    const std::uint32_t temp_limit = is_early_era(*era_) ? 128 : 4096;
    if (auto r = indexed("&f", OperandKind::FrameAddress, 0xFFFFFFFFu)) return *r;
    if (auto r = indexed("r", OperandKind::Register, 256)) return *r;
    if (auto r = indexed("l", OperandKind::Local, 1024)) return *r;
    if (auto r = indexed("g", OperandKind::Global, 1024)) return *r;
    if (auto r = indexed("t", OperandKind::Temp, temp_limit)) return *r;
    if (auto r = indexed("f", OperandKind::FrameVar, 0xFFFFFFFFu)) return *r;
    if (auto r = indexed("m", OperandKind::MemValue, 0xFFFFFFFFu)) return *r;
    if (is_ident(o)) {
      auto it = labels_.find(o);
      if (it == labels_.end()) return err(fmt::format("unknown label '{}'", o));
      // A bare label gives its byte offset in the code, whereas @label gives a number in the point
      // table.
      return Operand{OperandKind::CodeAddress, it->second.offset};
    }
    return err(fmt::format("bad operand '{}'", o));
  }

  Status syscall(const Stmt& s, Bytes& code) {
    const int ln = s.line;
    const std::string& id_text = s.operands[0];
    SyscallId id = 0;
    const SyscallInfo* info = nullptr;
    const auto colon = id_text.find(':');
    if (colon != std::string::npos) {
      // Both halves are read as hexadecimal without a prefix, so 1A:10 means group 0x1A and number
      // 0x10. An empty half or one above 0xFFFF is refused.
      auto g = parse_int("0x" + id_text.substr(0, colon));
      auto n = parse_int("0x" + id_text.substr(colon + 1));
      if (colon == 0 || colon + 1 >= id_text.size() || !g || !n || *g > 0xFFFF || *n > 0xFFFF) {
        return line_error(ln, fmt::format("bad syscall id '{}'", id_text));
      }
      id = make_syscall_id(static_cast<std::uint32_t>(*g), static_cast<std::uint32_t>(*n));
    } else {
      info = find_syscall_by_name(id_text);
      if (!info) {
        return line_error(ln, fmt::format("'{}' is not a unique catalogue name: use the GG:NN form", id_text));
      }
      id = info->id();
    }
    // This word is written when the source gives no argc. A call by name must then have a
    // catalogue count in this era; a call by number leaves info null and skips that check.
    std::uint32_t argc = kArgcFromCatalogue;
    if (s.operands.size() == 2) {
      auto v = parse_word(s.operands[1]);
      if (!v) return line_error(ln, fmt::format("bad argc '{}'", s.operands[1]));
      argc = *v;
    } else if (info && !info->count_for(*era_) && *era_ != ScriptEra::Era0) {
      return line_error(ln, fmt::format("'{}' has no catalogue count in {}: give the argc", id_text,
                                        script_era_name(*era_)));
    }
    append_le32(code, static_cast<std::uint32_t>(Opcode::Syscall));
    append_le32(code, id);
    if (*era_ != ScriptEra::Era0) append_le32(code, argc);
    return ok();
  }

  Result<Bytes> pass2() {
    Bytes code;
    for (const Stmt& s : stmts_) {
      if (s.kind == Stmt::Kind::Bytes) {
        code.insert(code.end(), s.bytes.begin(), s.bytes.end());
        continue;
      }
      if (s.op == Opcode::Syscall) {
        QBR_TRY(syscall(s, code));
        continue;
      }
      const OpcodeInfo& info = opcode_info(s.op);
      std::uint32_t word = static_cast<std::uint32_t>(s.op);
      std::vector<std::uint32_t> values;
      for (std::size_t i = 0; i < s.operands.size(); ++i) {
        // The copy can lose its leading 's', turning s3 into the plain number 3, while the error
        // below still quotes the operand as it was written.
        std::string text = s.operands[i];
        // The string register of SSET is written sN.
        if (s.op == Opcode::Sset && i == 0 && text.size() > 1 && text[0] == 's') text = text.substr(1);
        QBR_ASSIGN(const Operand o, operand(s.line, text));
        // instruction() has already matched the operand count to the opcode, so i stays within the
        // roles of this instruction.
        if (!kind_fits_role(o.kind, info.roles[i])) {
          return line_error(s.line, fmt::format("operand {} ('{}') of '{}' has the wrong kind", i + 1, s.operands[i],
                                                info.name));
        }
        // The kind of operand i goes into four bits of the opcode word, starting at bit 8 + 4 * i.
        // Kinds 2 and 5 for the first two operands add 0x200 and 0x5000.
        word |= static_cast<std::uint32_t>(o.kind) << (8 + 4 * i);
        values.push_back(o.value);
      }
      append_le32(code, word);
      for (std::uint32_t v : values) append_le32(code, v);
    }
    return code;
  }

  Result<AssembledGame> finish(const Bytes& code) {
    // Without .entry the program starts at offset 0, the first byte of the code.
    std::uint32_t entry = 0;
    if (entry_) {
      auto it = labels_.find(entry_->first);
      if (it == labels_.end()) return line_error(entry_->second, fmt::format("unknown label '{}'", entry_->first));
      entry = it->second.offset;
    }
    AssembledGame g;
    g.era = *era_;
    g.encoding = encoding();
    g.scrambled = scrambled();
    // The key is not passed to the script file; it goes to the four data tables.
    g.script_src = write_script_src(*era_, first_setting_, entry, code);
    g.text_dat = text_dat_.bytes;
    g.file_dat = write_file_dat(files_, encoding(), key());
    std::vector<std::uint32_t> pts;
    for (const Point& p : points_) pts.push_back(p.value);
    g.point_dat = write_point_dat(pts, key());
    g.mem_dat = write_mem_dat(mem_, key());
    return g;
  }

  struct LabelDef {
    std::uint32_t stmt = 0;
    int line = 0;
    std::uint32_t offset = 0;
  };
  // line is where the point was first named, so that an unknown label is reported at its use.
  struct Point {
    std::string name;  // empty for a literal offset
    std::uint32_t value;
    int line;
  };

  AssembleOptions opt_;
  std::optional<ScriptEra> era_;
  TextEncoding encoding_ = TextEncoding::ShiftJis;
  std::int32_t first_setting_ = 0;
  std::optional<std::pair<std::string, int>> entry_;
  bool scramble_ = false;
  std::vector<Stmt> stmts_;
  std::map<std::string, LabelDef> labels_;
  std::map<std::string, Symbol> symbols_;
  std::vector<std::string> texts_;
  std::vector<std::optional<std::uint32_t>> text_ids_;
  std::vector<std::uint32_t> ids_;
  std::vector<std::string> files_;
  std::vector<std::int32_t> mem_;
  std::vector<Point> points_;
  std::uint32_t code_size_ = 0;
  TextDat text_dat_;
};

Status write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return CoreError::io(fmt::format("cannot write {}", p.string()));
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out) return CoreError::io(fmt::format("cannot write {}", p.string()));
  return ok();
}

}  // namespace

Result<AssembledGame> assemble(std::string_view source, const AssembleOptions& options) {
  Assembler a(options);
  return a.run(source);
}

Status write_game_assets(const std::vector<GameAsset>& assets, const std::filesystem::path& dir) {
  for (const GameAsset& a : assets) {
    const std::filesystem::path p = dir / a.path;
    // The error_code form reports a failure as a value where the plain call would throw. A folder
    // that already exists is not an error.
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) return CoreError::io(fmt::format("cannot create {}: {}", p.parent_path().string(), ec.message()));
    QBR_TRY(write_file(p, a.bytes));
  }
  return ok();
}

// The files are written one after another and the first failure returns, so the ones written
// before it stay on disk.
Status write_game_files(const AssembledGame& g, const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return CoreError::io(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  QBR_TRY(write_file(dir / "SCRIPT.SRC", g.script_src));
  QBR_TRY(write_file(dir / "TEXT.DAT", g.text_dat));
  QBR_TRY(write_file(dir / "FILE.DAT", g.file_dat));
  QBR_TRY(write_file(dir / "POINT.DAT", g.point_dat));
  QBR_TRY(write_file(dir / "MEM.DAT", g.mem_dat));
  return ok();
}

}  // namespace quibrel::qasm
