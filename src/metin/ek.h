#pragma once
// Turkish case and copula suffixes after a word, a number or a version. The
// suffix follows the last word as it is read aloud: "8.2" ends in "iki",
// "12.2026" in "altı", so the vowel harmony and the hardening of the first
// consonant come from that word, not from the digits.
#include <string>
#include <string_view>

namespace metin {

enum class Ek {
  Ilgi,      // -(n)In:  8.2'nin, saatin
  Bulunma,   // -DA:     12.2026'da, üç'te
  Yonelme,   // -(y)A:   2026'ya
  Ayrilma,   // -DAn:    2026'dan
  Kosac,     // -DIr:    saniyedir, saattir
};

// s with the suffix: after a number or a version (its last digits decide)
// with an apostrophe, after a word without. An empty s is returned as is.
// Words are taken as written (no consonant softening: "saat" stays "saat").
std::string EkEkle(std::string_view s, Ek ek);

}  // namespace metin
