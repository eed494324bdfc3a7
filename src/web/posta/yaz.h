#pragma once
// A mail change's database statement, checked before anything goes to the
// agent: it must run and touch exactly its one row. A change that did not
// reach the database must not be sent as if it had.
#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
#include "metin/gunluk.h"

namespace web::posta_ic {

template <class... A>
std::optional<std::string> tekSatir(db::DB& d, std::string_view sql, const A&... a) {
  try {
    auto r = d.Exec(sql, a...);
    if (r.degisen != 1) return std::string("kayıt bulunamadı");
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// The error of an agent refusal, with the failed undo named after it (and
// logged): the database then no longer matches what the page shows.
inline std::string geriAlHatasi(const std::string& hata, const std::optional<std::string>& geri,
                                const std::string& adres) {
  if (!geri) return hata;
  metin::Gunluk("posta " + adres + ": geri alınamadı: " + *geri);
  return hata + " (değişiklik geri alınamadı: " + *geri + ")";
}

}  // namespace web::posta_ic
