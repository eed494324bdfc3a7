// The two wrappers between the route table and the per-site handlers: the
// site lookup within the signed-in account and the long-request wrapper.
#include <fmt/format.h>

#include <charconv>

#include "db/db.h"
#include "metin/gunluk.h"
#include "web/siteler.h"
#include "web/sablon_fonk.h"

namespace web {

std::optional<siteRow> siteByNumber(Server& s, int64_t id, int64_t hesap) {
  auto r = s.DB.QueryRow(std::string("SELECT ") + kSiteSutunlari + " FROM sites s WHERE s.id = ? AND s.account_id = ?",
                         id, hesap);
  if (!r) return std::nullopt;
  return siteSatiri(*r);
}

std::optional<siteRow> siteByID(Server& s, const Istek& r, int64_t hesap) {
  std::string v = r.YolDegeri("id");
  int64_t id = 0;
  // A base-10 number and nothing else ("12a", "", "+1" and " 1" are no site).
  auto [son, ec] = std::from_chars(v.data(), v.data() + v.size(), id, 10);
  if (v.empty() || ec != std::errc() || son != v.data() + v.size()) return std::nullopt;
  return siteByNumber(s, id, hesap);
}

authedHandler sitePage(Server& s, siteHandler h) {
  return [&s, h = std::move(h)](Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
    std::optional<siteRow> site;
    try {
      site = siteByID(s, r, u.AccountID);
    } catch (const std::exception& e) {
      metin::Gunluk(std::string("site okunamadı: ") + e.what());
      w.Metin(500, "Site okunamadı");
      return;
    }
    if (!site) {
      w.Metin(404, "404 page not found");
      return;
    }
    h(w, r, se, u, *site);
  };
}

authedHandler sitePage(Server& s, siteIslemi f) {
  return sitePage(s, siteHandler([&s, f](Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
                    f(s, w, r, se, u, site);
                  }));
}

authedHandler siteBagla(Server& s, siteSayfasi f) {
  return [&s, f](Yanit& w, Istek& r, auth::Session& se, auth::User& u) { f(s, w, r, se, u); };
}

std::string buyukDosyaMetni(int64_t cap) {
  // Whole gigabytes or megabytes read as such ("2 GB"); anything else in the
  // pages' own unit ("1.5 GB"), never rounded down to "0 GB".
  constexpr int64_t mb = int64_t(1) << 20, gb = int64_t(1) << 30;
  std::string birim = cap >= gb && cap % gb == 0   ? std::to_string(cap / gb) + " GB"
                      : cap >= mb && cap % mb == 0 ? std::to_string(cap / mb) + " MB"
                                                   : humanBytes(double(cap));
  return fmt::format(
      "Dosya çok büyük. Panelden en fazla {} yüklenebilir; daha büyük dosyalar için SFTP kullanın.", birim);
}

uzunIstek longRequest(int64_t cap, Isleyici h) {
  // The HTTP server reads these before the body: once the session is seen
  // to be good the deadlines move to three hours, and a body announced (or
  // growing) past the cap is refused with the text below.
  uzunIstek u;
  u.sinir.uzun = true;
  u.sinir.govde_siniri = cap > 0 ? cap : 0;
  if (cap > 0) u.sinir.asim_metni = buyukDosyaMetni(cap);
  // A body past the memory limit goes to a temporary file; the route table
  // allows that only once the session is seen to be full.
  u.sinir.diske = cap > kFormBellekSiniri;
  u.isle = std::move(h);
  return u;
}

}  // namespace web
