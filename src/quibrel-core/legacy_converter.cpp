// glibc iconv backend. Descriptors are not shareable across threads, so each thread keeps its
// own, opened on first use and reset before every conversion.
#include "quibrel-core/legacy_converter.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "quibrel-core/path.h"

namespace quibrel {

namespace {

// Names follow glibc's iconv. CP932, CP949 and CP950 are the Windows variants of Shift-JIS, EUC-KR
// and Big5, which cover more characters than the plain standards.
const char* iconv_name(TextEncoding enc) {
  switch (enc) {
    case TextEncoding::ShiftJis: return "CP932";
    case TextEncoding::Gbk: return "GBK";
    case TextEncoding::Big5: return "CP950";
    case TextEncoding::EucKr: return "CP949";
    case TextEncoding::Cp1251: return "CP1251";
    case TextEncoding::Utf8: return "UTF-8";
  }
  return "CP932";
}

// Owned by one thread through descriptors(). An iconv descriptor carries conversion state, so a
// caller must finish one conversion before asking for the same direction and encoding again.
class Descriptors {
 public:
  ~Descriptors() {
    for (auto* table : {&dec_, &enc_}) {
      for (iconv_t cd : *table) {
        if (cd != kNone) iconv_close(cd);
      }
    }
  }
  // iconv_open takes the target before the source, so decoder and encoder pass the same two names
  // in opposite order.
  iconv_t decoder(TextEncoding e) { return get(dec_, e, "UTF-8", iconv_name(e)); }
  iconv_t encoder(TextEncoding e) { return get(enc_, e, iconv_name(e), "UTF-8"); }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  iconv_t get(std::array<iconv_t, kTextEncodingCount>& t, TextEncoding e, const char* to, const char* from) {
    auto& cd = t[static_cast<std::size_t>(e)];
    // A failed open leaves kNone in the slot, so the next request tries again and the destructor
    // has nothing to close.
    if (cd == kNone) cd = iconv_open(to, from);
    // All-null arguments return the descriptor to its initial state, which drops what an earlier
    // conversion that stopped midway left behind.
    if (cd != kNone) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
  }
  // Each slot needs an explicit kNone. A zero-filled one would compare unequal to it and pass for
  // an open descriptor, so a new encoding needs another entry in both tables.
  std::array<iconv_t, kTextEncodingCount> dec_{kNone, kNone, kNone, kNone, kNone, kNone};
  std::array<iconv_t, kTextEncodingCount> enc_{kNone, kNone, kNone, kNone, kNone, kNone};
};

Descriptors& descriptors() {
  thread_local Descriptors d;
  return d;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::optional<std::string> legacy_decode(std::span<const std::uint8_t> bytes, TextEncoding enc, bool strict) {
  iconv_t cd = descriptors().decoder(enc);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (strict) return std::nullopt;
    // One question mark per input byte, not per character.
    return std::string(bytes.size(), '?');
  }
  std::string out;
  out.reserve(bytes.size() * 2 + 8);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  std::size_t in_left = bytes.size();
  char buf[1024];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r == static_cast<std::size_t>(-1)) {
      // iconv has already moved in and in_left past what it converted, so the next round goes on
      // from there with an empty buffer.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated at the end): one replacement, resume at the next byte.
      if (strict) return std::nullopt;
      out.append(kReplacement);
      // Stepping one byte by hand guarantees progress. A lone CP932 lead byte 0x82 at the end
      // gives EINVAL, one U+FFFD, and the loop ends.
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::vector<std::uint8_t> legacy_encode(std::string_view utf8, TextEncoding enc) {
  iconv_t cd = descriptors().encoder(enc);
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size() + 8);
  auto append_reference = [&](char32_t cp) {
    const std::string ref = "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
    out.insert(out.end(), ref.begin(), ref.end());
  };
  // Without a converter ASCII still passes through and the rest becomes references: U+00E9 is
  // written as &#233;.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::size_t pos = 0;
    while (auto cp = next_code_point(utf8, pos)) {
      if (*cp < 0x80) out.push_back(static_cast<std::uint8_t>(*cp));
      else append_reference(*cp);
    }
    return out;
  }
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char buf[1024];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.insert(out.end(), buf, o);
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // The character at `in` has no form in this code page.
      std::string_view rest(in, in_left);
      std::size_t pos = 0;
      const char32_t cp = next_code_point(rest, pos).value_or(0xFFFD);
      append_reference(cp);
      // Forces at least one byte of progress, since the loop could not end if the position stayed
      // at 0.
      if (pos == 0) pos = 1;
      in += pos;
      in_left -= pos;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else {
      // Flush any shift state.
      o = buf;
      o_left = sizeof buf;
      iconv(cd, nullptr, nullptr, &o, &o_left);
      out.insert(out.end(), buf, o);
    }
  }
  return out;
}

}  // namespace quibrel
