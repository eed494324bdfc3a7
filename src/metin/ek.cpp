#include "metin/ek.h"

#include <cstdint>

namespace metin {

namespace {

// The last word of an integer read aloud ("2026" → "altı", "1000" → "bin").
std::string_view OkunusSonu(std::string_view rakamlar) {
  // Only the trailing groups matter; long runs keep their last 18 digits.
  if (rakamlar.size() > 18) rakamlar.remove_prefix(rakamlar.size() - 18);
  uint64_t n = 0;
  for (char c : rakamlar) n = n * 10 + uint64_t(c - '0');
  static constexpr std::string_view birler[] = {"", "bir", "iki", "üç", "dört", "beş", "altı", "yedi", "sekiz", "dokuz"};
  static constexpr std::string_view onlar[] = {"", "on", "yirmi", "otuz", "kırk", "elli", "altmış", "yetmiş", "seksen", "doksan"};
  if (n == 0) return "sıfır";
  if (n % 10) return birler[n % 10];
  if (n % 100) return onlar[(n / 10) % 10];
  if (n % 1000) return "yüz";
  if (n % 1000000) return "bin";
  if (n % 1000000000) return "milyon";
  if (n % 1000000000000ULL) return "milyar";
  return "trilyon";
}

// The vowels and consonants that matter, read from the end of a UTF-8 word.
struct Ses {
  char unlu = 'e';  // the last vowel: a e i o u as themselves, ı ö ü as I O U
  bool unluyleBiter = false;
  bool sertSessiz = false;  // ends in f s t k ç ş h p
};

Ses SesBul(std::string_view w) {
  Ses s;
  bool son = true;
  for (size_t i = w.size(); i > 0;) {
    // Step back one code point.
    size_t bas = i - 1;
    while (bas > 0 && (static_cast<unsigned char>(w[bas]) & 0xC0) == 0x80) --bas;
    std::string_view c = w.substr(bas, i - bas);
    i = bas;
    char u = 0;
    if (c == "a" || c == "A") u = 'a';
    else if (c == "e" || c == "E") u = 'e';
    else if (c == "ı" || c == "I") u = 'I';
    else if (c == "i" || c == "İ") u = 'i';
    else if (c == "o" || c == "O") u = 'o';
    else if (c == "ö" || c == "Ö") u = 'O';
    else if (c == "u" || c == "U") u = 'u';
    else if (c == "ü" || c == "Ü") u = 'U';
    if (son) {
      s.unluyleBiter = u != 0;
      static constexpr std::string_view sert[] = {"f", "s", "t", "k", "ç", "ş", "h", "p",
                                                  "F", "S", "T", "K", "Ç", "Ş", "H", "P"};
      for (auto x : sert) s.sertSessiz = s.sertSessiz || c == x;
      son = false;
    }
    if (u) {
      s.unlu = u;
      return s;
    }
  }
  return s;
}

bool Kalin(char u) { return u == 'a' || u == 'I' || u == 'o' || u == 'u'; }

// Loanwords whose suffixes take front vowels although their last vowel is a
// back one ("saattir", "kontrolü").
bool InceEkliKelime(std::string_view w) {
  size_t b = w.rfind(' ');
  if (b != std::string_view::npos) w.remove_prefix(b + 1);
  static constexpr std::string_view istisna[] = {"saat", "hal", "kontrol", "rol", "dikkat", "kalp"};
  for (auto x : istisna)
    if (w == x) return true;
  return false;
}
// The two-way vowel: a / e.
std::string_view A(const Ses& s) { return Kalin(s.unlu) ? "a" : "e"; }
// The four-way vowel: ı / i / u / ü.
std::string_view I(const Ses& s) {
  switch (s.unlu) {
    case 'a': case 'I': return "ı";
    case 'o': case 'u': return "u";
    case 'O': case 'U': return "ü";
    default: return "i";
  }
}

}  // namespace

std::string EkEkle(std::string_view s, Ek ek) {
  if (s.empty()) return std::string(s);
  // A number or a version ends in digits: read its last run of digits.
  size_t r = s.size();
  while (r > 0 && s[r - 1] >= '0' && s[r - 1] <= '9') --r;
  bool sayi = r < s.size();
  Ses ses = SesBul(sayi ? OkunusSonu(s.substr(r)) : s);
  if (!sayi && InceEkliKelime(s)) {
    static constexpr char ince[][2] = {{'a', 'e'}, {'I', 'i'}, {'o', 'O'}, {'u', 'U'}};
    for (auto& [k, i] : ince)
      if (ses.unlu == k) {
        ses.unlu = i;
        break;
      }
  }
  std::string out(s);
  if (sayi) out += '\'';
  std::string_view D = ses.sertSessiz ? "t" : "d";
  switch (ek) {
    case Ek::Ilgi:
      if (ses.unluyleBiter) out += "n";
      out += I(ses);
      out += "n";
      break;
    case Ek::Bulunma:
      out += D;
      out += A(ses);
      break;
    case Ek::Yonelme:
      if (ses.unluyleBiter) out += "y";
      out += A(ses);
      break;
    case Ek::Ayrilma:
      out += D;
      out += A(ses);
      out += "n";
      break;
    case Ek::Kosac:
      out += D;
      out += I(ses);
      out += "r";
      break;
  }
  return out;
}

}  // namespace metin
