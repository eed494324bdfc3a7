// The DNS management page: the Cloudflare token (checked before it is
// stored, never shown again), the account's zones, and what the panel does
// with DNS on its own.
#include <fmt/format.h>

#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/metin.h"
#include "web/dns/dns.h"

namespace web {

namespace {

// Verify and the zone listing share one such deadline when a token is saved; drawing the page
// afterwards starts a new one.
constexpr auto kSayfaSuresi = std::chrono::seconds(20);

// A cheap test before any network call: 20 to 200 bytes, both ends included, and no space, tab or
// line break inside. It catches half-copied text, while Cloudflare decides whether the token
// works.
bool anahtarBicimi(const std::string& t) {
  if (t.size() < 20 || t.size() > 200) return false;
  return t.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// Draws the page for plain visits and for the outcome of a save alike. A red message makes the
// status 400, while a failure to list the zones appears inside the page and leaves the status as
// it was.
void renderDNSPage(Server& s, Yanit& w, Istek&, auth::Session& se, auth::User& u, const std::string& yesil,
                   const std::string& kirmizi) {
  Veri d{Veri::type::object};
  d.set("SunucuIP", s.SunucuIP);
  auto c = cf(s);
  if (c) {
    d.set("Var", true);
    std::vector<cloudflare::Zone> zl;
    if (auto h = c->Zones(metin::Baglam::Sureli(kSayfaSuresi), zl)) {
      d.set("Hata", *h);
      // Drops zones read before the error, so the count shows 0 beside the error text instead of a
      // partial number.
      zl.clear();
    }
    Liste l;
    for (auto& z : zl) {
      Veri x{Veri::type::object};
      x.set("Name", z.Name);
      x.set("Etkin", z.Status == "active");
      x.set("NS", metin::Birlestir(z.NameServers, ", "));
      l.push_back(x);
    }
    d.set("Zones", l);
    d.set("Sayi", std::to_string(zl.size()));
  }
  w.Durum(kirmizi.empty() ? 200 : 400);
  pageData p;
  p.Title = "DNS Yönetimi";
  p.Nav = "dns";
  p.User = u;
  p.CSRF = se.CSRF;
  p.Mesaj = yesil;
  p.Error = kirmizi;
  p.Data = std::move(d);
  s.render(w, "dns", std::move(p));
}

void dnsPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  renderDNSPage(s, w, r, se, u, "", "");
}

// Either removes the stored token or checks and replaces it. A new token must pass the format
// test, Verify and a zone listing before it is stored, so a mistyped one leaves the working token
// in place.
void dnsSaveToken(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  std::string token(metin::Kirp(r.FormDegeri("anahtar")));
  std::string ip = r.IstemciIP();
  // Tested before the format, because a removal request need not carry a token and would otherwise
  // be turned away as invalid.
  if (r.FormDegeri("sil") == "1") {
    // A store that fails keeps the old token, and says so.
    try {
      s.DB.SetSetting("cloudflare_token", "");
    } catch (const std::exception& e) {
      metin::Gunluk(std::string("cloudflare anahtarı silinemedi: ") + e.what());
      return renderDNSPage(s, w, r, se, u, "", std::string("Anahtar silinemedi: ") + e.what());
    }
    s.DB.Audit(u.ID, "cloudflare_anahtar_silindi", "", ip);
    return renderDNSPage(s, w, r, se, u, "Cloudflare anahtarı silindi. Panel DNS kayıtlarına artık dokunmaz.", "");
  }
  if (!anahtarBicimi(token))
    return renderDNSPage(s, w, r, se, u, "",
                         "Anahtar geçersiz görünüyor; Cloudflare'de oluşturulan API Token'ı aynen yapıştırın.");
  // This client is built from the typed token, so the checks below test that one and not the token
  // already stored.
  auto c = cfIstemci(s, token);
  auto b = metin::Baglam::Sureli(kSayfaSuresi);
  if (auto h = c.Verify(b)) {
    s.DB.Audit(u.ID, "cloudflare_anahtar_hata", *h, ip);
    return renderDNSPage(s, w, r, se, u, "", "Anahtar doğrulanamadı: " + *h);
  }
  std::vector<cloudflare::Zone> zl;
  // A valid token may still lack permission to read zones, which Verify alone does not show; the
  // listing is made for that answer.
  if (auto h = c.Zones(b, zl))
    return renderDNSPage(s, w, r, se, u, "", "Anahtar geçerli ama bölgeleri okuyamıyor (izinleri kontrol edin): " + *h);
  try {
    s.DB.SetSetting("cloudflare_token", token);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("cloudflare anahtarı kaydedilemedi: ") + e.what());
    return renderDNSPage(s, w, r, se, u, "", std::string("Anahtar kaydedilemedi: ") + e.what());
  }
  // The detail is left empty so that the token does not end up in the audit trail.
  s.DB.Audit(u.ID, "cloudflare_anahtar_kaydedildi", "", ip);
  renderDNSPage(s, w, r, se, u, "Cloudflare anahtarı doğrulandı ve kaydedildi.", "");
}

}  // namespace web
