#pragma once
// Log lines on standard error: one plain line each. The panel's lines carry a
// local date-and-time prefix, the agent's none; each program sets this once.
#include <string_view>

namespace metin {

void GunlukOnekiKullan(bool evet);
// Writes one line (a line feed is added) atomically with respect to other lines.
void Gunluk(std::string_view satir);

}  // namespace metin
