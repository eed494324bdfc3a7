// The certificates page and the manual certificate request. The rows come
// from the agent's certificate list; the agent itself runs certbot.
#include <ctime>

#include "db/db.h"
#include "metin/gunluk.h"
#include "web/sablon_fonk.h"
#include "web/server.h"
#include "web/siteler.h"

namespace web {

namespace {

Veri V(int64_t n) { return Veri(std::to_string(n)); }

// Certificates renew 30 days before their end; fewer days than this left
// means renewal is not working.
constexpr int64_t kSSLUyari = 20;

Veri SSLSatiri(const sslRow& r) {
  Veri v{Veri::type::object};
  v.set("ID", V(r.Site.ID));
  v.set("Domain", r.Site.Domain);
  v.set("Sinif", r.DurumSinif());
  v.set("Metin", r.DurumMetin());
  v.set("Deneme", r.Deneme);
  Liste adlar;
  for (const auto& ad : r.Adlar) {
    Veri a{Veri::type::object};
    a.set("Ad", ad);
    a.set("Kapsar", ajanproto::Kapsar(r.Cert, ad));
    adlar.push_back(a);
  }
  v.set("Adlar", adlar);
  v.set("Bitis", r.Cert ? gun(r.Cert->Bitis) : std::string("—"));
  v.set("Al", !r.Cert || !r.Eksik.empty());
  return v;
}

}  // namespace

void sslPage(Server& s, Yanit& w, Istek&, auth::Session& se, auth::User& u) {
  std::vector<siteRow> siteler;
  try {
    siteler = listSites(s, u.AccountID, 0);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("ssl: ") + e.what());
    w.Metin(500, "Siteler okunamadı");
    return;
  }
  // An agent that cannot be asked leaves every site without a certificate.
  std::optional<std::map<std::string, ajanproto::SSLBilgi>> sertifikalar;
  {
    ajanproto::Request q;
    q.Komut = "ssl_durum";
    auto c = s.Ajan.Call(q);
    if (!c.hata && c.yanit) sertifikalar = std::move(c.yanit->SSL);
  }
  const int64_t simdi = int64_t(::time(nullptr));
  Liste satirlar;
  for (const auto& site : siteler)
    satirlar.push_back(
        SSLSatiri(newSSLRow(subdomainNames(s, site.ID), sertifikalar ? &*sertifikalar : nullptr, simdi, site)));

  Veri d{Veri::type::object};
  d.set("Sites", satirlar);
  d.set("VarSite", !siteler.empty());
  d.set("Uyari", V(kSSLUyari));
  auto p = siteSayfaVerisi("SSL Sertifikaları", se, u);
  p.Nav = "ssl";
  p.Data = std::move(d);
  s.render(w, "ssl", std::move(p));
}

void obtainSSL(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  auto ayar = siteAyar(s, site.ID);
  if (!ayar.hata.empty()) {
    w.Metin(500, "Site ayarları okunamadı");
    return;
  }
  ajanproto::Request q;
  q.Komut = "ssl_al";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  q.Ayar = ayar.ayar;
  // The agent may work up to 300 s here. The server's write limit counts from
  // the moment the answer is written, so the page still reaches the browser.
  auto c = s.Ajan.Call(q);
  const std::string ip = r.IstemciIP();
  if (c.hata) {
    s.DB.Audit(u.ID, "ssl_hata", site.Domain + ": " + *c.hata, ip);
    w.Durum(502);
    renderSiteDetail(s, w, se, u, site, "", {}, "SSL sertifikası alınamadı: " + *c.hata);
    return;
  }
  const std::string mesaj = c.yanit ? c.yanit->Mesaj : "";
  s.DB.Audit(u.ID, "ssl_alindi", site.Domain + ": " + mesaj, ip);
  renderSiteDetail(s, w, se, u, site, mesaj, {}, "");
}

}  // namespace web
