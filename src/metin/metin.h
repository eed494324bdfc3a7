#pragma once
// Text rules shared by both programs: the quoting of %q, Unicode white space,
// UTF-8 checks, and the plain forms of durations and lists.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace metin {

// A double-quoted string with backslash escapes, as the messages' %q shows it.
std::string Q(std::string_view s);

// True for the Unicode white-space code points.
bool BeyazMi(char32_t c);
// Removes Unicode white space at both ends.
std::string_view Kirp(std::string_view s);

bool GecerliUTF8(std::string_view s);
// Replaces each invalid byte sequence by U+FFFD; valid text comes back as is.
std::string UTF8Duzelt(std::string_view s);
// Decodes one code point at s[i]; returns the code point and advances i.
// An invalid byte gives U+FFFD and advances by one.
char32_t UTF8Cozum(std::string_view s, size_t& i);
void UTF8Ekle(std::string& out, char32_t c);
// Number of code points.
size_t KodNoktaSayisi(std::string_view s);
// The text cut to at most en_cok code points on a code point's boundary; a
// cut text ends in "…" (counted in en_cok), so the cut is visible.
std::string KodNoktaKes(std::string_view s, size_t en_cok);

// ASCII lower case; bytes above 0x7F are kept.
std::string Kucuk(std::string_view s);

bool BasliyorMu(std::string_view s, std::string_view on);
bool BitiyorMu(std::string_view s, std::string_view son);
std::vector<std::string> Bol(std::string_view s, char ayrac);
// The words of s between spaces, tabs and line ends; none for blank text.
std::vector<std::string> Kelimeler(std::string_view s);
std::string Birlestir(const std::vector<std::string>& parcalar, std::string_view ayrac);

// A duration in its plain form: 0s, 12ms, 1.5s, 2m3.25s, 1h2m3s.
std::string Sure(std::chrono::nanoseconds d);

// A list of texts in its plain form: [8.2 8.3], and [] when empty.
std::string Liste(const std::vector<std::string>& l);

}  // namespace metin
