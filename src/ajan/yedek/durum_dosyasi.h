#pragma once
// The agent's JSON status files (backup run, restore, time machine, update):
// two-space indentation, keys in the record's order with its "left out when
// empty" rules, mode 0600, replaced whole through <path>.tmp and a rename, so
// a reader sees either the whole old or the whole new file.
#include <string>

#include "ajan/ortak.h"
#include "ajanproto/jsonyardim.h"
#include "metin/json.h"

namespace ajan {

// Reads the whole file into the record. False when it cannot be read, is not
// JSON or does not fit the record; the record is then left as it was.
template <class T>
bool readJSON(const std::string& path, T& kayit) {
  std::string metin;
  if (!DosyaOku(path, metin)) return false;
  try {
    auto j = metin::json::parse(metin);
    T yeni{};
    ajanproto::JOku(j, yeni);
    kayit = std::move(yeni);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Writes the record; the folder must exist. Throws the encoding or writing error.
template <class T>
void writeJSON(const std::string& path, const T& kayit) {
  metin::json j = kayit;
  writeAtomic(path, metin::JSONYaz(j, 2), 0600);
}

}  // namespace ajan
