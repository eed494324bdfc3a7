#pragma once
// Local-time texts shared by both programs.
#include <cstdint>
#include <string>

namespace metin {

// dd.mm.yyyy HH:MM
std::string Tarih(int64_t unix);
// The same into out, in place of what it held: a caller writing a text per
// row reuses one string instead of allocating one for each.
void Tarih(int64_t unix, std::string& out);
// dd.mm.yyyy
std::string Gun(int64_t unix);
// YYYY-MM-DD
std::string TakvimGunu(int64_t unix);
// YYYYMMDD-HHMMSS (folder stamps)
std::string Damga(int64_t unix);
// YYYY/MM/DD HH:MM:SS followed by a blank (the panel's log prefix)
std::string GunlukOneki(int64_t unix);

}  // namespace metin
