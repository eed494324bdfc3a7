/*
 * Decodes, checks, quotes, trims, cuts and splits text, and formats durations. The UTF-8 functions
 * rest on UTF8Cozum, which turns a bad byte into U+FFFD and moves on by one, so a loop over it
 * ends on any input. Gecerli1 tells that case from a real U+FFFD, which GecerliUTF8, Q and Kirp
 * need. Kucuk, Bol and Kelimeler compare single bytes; for ASCII this cannot hit the middle of a
 * character, whose bytes are all 0x80 or above. Nothing here keeps state between calls.
 */
#include "metin/metin.h"

#include <fmt/format.h>

namespace metin {

namespace {

// Whether a code point is printable in the sense the quoting keeps as is:
// letters, marks, numbers, punctuation, symbols and the ASCII space. We keep
// the judgement deliberately simple for non-ASCII text: everything outside the
// C0/C1 controls, the format characters people trip over and unassigned
// surrogate/private ranges is kept.
bool Yazdirilir(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c < 0xA0) return false;
  if (c == 0xAD) return false;                  // soft hyphen
  if (c >= 0x200B && c <= 0x200F) return false;  // zero-width and direction marks
  if (c >= 0x2028 && c <= 0x202E) return false;  // separators and embeddings
  if (c >= 0x2060 && c <= 0x206F) return false;
  if (c == 0xFEFF) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  if (c >= 0xFFF0 && c <= 0xFFFB) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  if (c >= 0xE0000 && c <= 0xE007F) return false;  // tag characters
  if (c >= 0xF0000) return false;
  if (BeyazMi(c)) return c == ' ';
  return true;
}

}  // namespace

bool BeyazMi(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The caller makes sure that i < s.size(). The lead byte gives the number of continuation bytes
// and the top bits, and each further byte adds six: E2 82 AC goes 0x2, 0x82, 0x20AC. en_az is the
// smallest value that needs this length.
char32_t UTF8Cozum(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int n;
  char32_t c, en_az;
  if ((b & 0xE0) == 0xC0) { n = 1; c = b & 0x1F; en_az = 0x80; }
  else if ((b & 0xF0) == 0xE0) { n = 2; c = b & 0x0F; en_az = 0x800; }
  else if ((b & 0xF8) == 0xF0) { n = 3; c = b & 0x07; en_az = 0x10000; }
  else { ++i; return 0xFFFD; }
  // i + n is the index of the last byte needed. A sequence cut off by the end of the text is
  // refused one byte at a time.
  if (i + n >= s.size()) { ++i; return 0xFFFD; }
  for (int k = 1; k <= n; ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    c = (c << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are refused. C0 80 would decode to 0,
  // below en_az 0x80, so it gives two U+FFFD, one for each byte.
  if (c < en_az || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { ++i; return 0xFFFD; }
  i += n + 1;
  return c;
}

namespace {
// Like UTF8Cozum but tells an encoded U+FFFD apart from an invalid byte.
bool Gecerli1(std::string_view s, size_t& i, char32_t& c) {
  size_t once = i;
  c = UTF8Cozum(s, i);
  // A real U+FFFD takes three bytes (EF BF BD), so a step of one byte can only mean an invalid
  // one.
  return !(c == 0xFFFD && i == once + 1);
}
}  // namespace

std::string KodNoktaKes(std::string_view s, size_t en_cok) {
  static constexpr std::string_view isaret = "\u2026";
  if (s.size() <= en_cok) return std::string(s);  // bytes bound code points
  size_t i = 0, n = 0, son = 0;
  while (i < s.size() && n < en_cok) {
    UTF8Cozum(s, i);
    ++n;
    // With en_cok 5 and "abcdefg", son stops at 4 after the fourth letter, and the loop goes on to
    // the fifth only to learn whether text remains. The result is "abcd…", five code points.
    if (n + 1 == en_cok) son = i;  // room for the mark after this one
  }
  if (i >= s.size()) return std::string(s);
  if (en_cok == 0) return {};
  std::string out(s.substr(0, en_cok == 1 ? 0 : son));
  out.append(isaret);
  return out;
}

// c is not checked: a surrogate or a value past U+10FFFF would give invalid UTF-8. What UTF8Cozum
// returns always fits.
void UTF8Ekle(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool GecerliUTF8(std::string_view s) {
  size_t i = 0;
  char32_t c;
  while (i < s.size())
    if (!Gecerli1(s, i, c)) return false;
  return true;
}

std::string UTF8Duzelt(std::string_view s) {
  if (GecerliUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) UTF8Ekle(out, UTF8Cozum(s, i));
  return out;
}

size_t KodNoktaSayisi(std::string_view s) {
  size_t i = 0, n = 0;
  while (i < s.size()) {
    UTF8Cozum(s, i);
    ++n;
  }
  return n;
}

std::string Q(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t bas = i;
    char32_t c;
    // The raw byte is shown as \xff, for example, while a real U+FFFD in the text counts as
    // printable and is copied.
    if (!Gecerli1(s, i, c)) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[bas]));
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (Yazdirilir(c)) {
      out.append(s.substr(bas, i - bas));
    } else if (c < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
    }
  }
  out += '"';
  return out;
}

// The result is a view into s and lives only as long as its text. For blank text the first loop
// reaches the end, the second does not run, and the view is empty.
std::string_view Kirp(std::string_view s) {
  // From the front: decode forward.
  size_t bas = 0;
  while (bas < s.size()) {
    size_t j = bas;
    char32_t c;
    if (!Gecerli1(s, j, c) || !BeyazMi(c)) break;
    bas = j;
  }
  // From the back: step over continuation bytes to find code point starts.
  size_t son = s.size();
  while (son > bas) {
    size_t k = son - 1;
    while (k > bas && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && son - k < 4) --k;
    size_t j = k;
    char32_t c;
    // The decoded character must end exactly at son, or a stray continuation byte after it would
    // be cut off too. In "a" C2 A0, k steps back to C2, the pair decodes to U+00A0, and son
    // becomes 1.
    if (!Gecerli1(s, j, c) || j != son || !BeyazMi(c)) break;
    son = k;
  }
  return s.substr(bas, son - bas);
}

std::string Kucuk(std::string_view s) {
  std::string out(s);
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

bool BasliyorMu(std::string_view s, std::string_view on) { return s.substr(0, on.size()) == on; }
bool BitiyorMu(std::string_view s, std::string_view son) {
  return s.size() >= son.size() && s.substr(s.size() - son.size()) == son;
}

// Empty parts are kept: "a,,b" gives three parts, "a," gives two, and an empty text gives one
// empty part.
std::vector<std::string> Bol(std::string_view s, char ayrac) {
  std::vector<std::string> out;
  size_t bas = 0;
  for (;;) {
    size_t p = s.find(ayrac, bas);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(bas));
      return out;
    }
    out.emplace_back(s.substr(bas, p - bas));
    bas = p + 1;
  }
}

std::vector<std::string> Kelimeler(std::string_view s) {
  auto bosluk = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && bosluk(s[i])) ++i;
    size_t bas = i;
    while (i < s.size() && !bosluk(s[i])) ++i;
    if (i > bas) out.emplace_back(s.substr(bas, i - bas));
  }
  return out;
}

std::string Birlestir(const std::vector<std::string>& parcalar, std::string_view ayrac) {
  std::string out;
  for (size_t i = 0; i < parcalar.size(); ++i) {
    if (i) out += ayrac;
    out += parcalar[i];
  }
  return out;
}

namespace {
// Writes v / 10^prec with trailing zeros of the fraction dropped.
std::string Kesirli(uint64_t v, int prec) {
  uint64_t bolen = 1;
  for (int i = 0; i < prec; ++i) bolen *= 10;
  std::string out = std::to_string(v / bolen);
  uint64_t kesir = v % bolen;
  if (kesir) {
    std::string k = std::to_string(kesir);
    // The remainder has lost its leading zeros: 1050 with prec 3 leaves 50, which is padded to 050
    // and trimmed to 05, giving 1.05.
    k.insert(0, static_cast<size_t>(prec) - k.size(), '0');
    while (!k.empty() && k.back() == '0') k.pop_back();
    out += "." + k;
  }
  return out;
}
}  // namespace

std::string Sure(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  std::string isaret = n < 0 ? "-" : "";
  // The smallest int64_t has no positive counterpart, so one is added before negating and given
  // back in unsigned arithmetic.
  uint64_t u = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  if (u < 1000) return isaret + std::to_string(u) + "ns";
  if (u < 1000000) return isaret + Kesirli(u, 3) + "µs";
  if (u < 1000000000) return isaret + Kesirli(u, 6) + "ms";
  uint64_t saniye_ns = u % 60000000000ULL;
  uint64_t dakika = u / 60000000000ULL;
  std::string out = Kesirli(saniye_ns, 9) + "s";
  // Once a larger unit appears the smaller ones stay even when zero: 3723 s is 62 minutes and 3 s,
  // so 1h2m3s, and a full hour is 1h0m0s.
  if (dakika) {
    uint64_t saat = dakika / 60;
    out = std::to_string(dakika % 60) + "m" + out;
    if (saat) out = std::to_string(saat) + "h" + out;
  }
  return isaret + out;
}

std::string Liste(const std::vector<std::string>& l) { return "[" + Birlestir(l, " ") + "]"; }

}  // namespace metin
