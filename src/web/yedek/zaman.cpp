/*
 * Builds a site's snapshot timeline and drives its live preview. renderZaman gathers the snapshot
 * list, the preview state, the ports and the certificates in separate agent calls, so one failing
 * leaves the rest of the page usable. The preview state names a single site, which is why
 * zamanDurumu sorts it into this site's or another's. The actions ask the agent and then either
 * render the page again with an error or redirect.
 */
#include "web/yedek/zaman.h"

#include <ctime>

#include <fmt/format.h>

#include "ajanproto/kurallar.h"
#include "db/db.h"
#include "metin/metin.h"
#include "web/mesajlar.h"
#include "web/sablon_fonk.h"

namespace web {

namespace {

int64_t Simdi() { return static_cast<int64_t>(::time(nullptr)); }

// Hazir, Hazirlaniyor and Hatali exclude one another: an active preview is ready or being
// prepared, and only an inactive one with an error text counts as failed. An inactive one without
// an error sets none of them.
Veri DurumVerisi(const ajanproto::ZamanDurum& z) {
  Veri v{Veri::type::object};
  v.set("Domain", z.Domain);
  v.set("YedekID", z.YedekID);
  v.set("Kisa", z.YedekID.substr(0, 8));
  v.set("Zaman", z.YedekZaman != 0 ? tarih(z.YedekZaman) : std::string("–"));
  v.set("Adres", z.Adres);
  v.set("Asama", z.Asama);
  v.set("Hata", z.Hata);
  v.set("Hazir", z.Aktif && z.Hazir);
  v.set("Hazirlaniyor", z.Aktif && !z.Hazir);
  v.set("Hatali", !z.Aktif && !z.Hata.empty());
  return v;
}

}  // namespace

std::string kalanMetni(int64_t bitis, int64_t simdi) {
  int64_t fark = bitis - simdi;
  // Adding half a minute before the division rounds: 89 seconds give 119 / 60 = 1, 90 give 120 /
  // 60 = 2. Integer division cuts toward zero, so a negative difference is negated first to round
  // the same way.
  int64_t dk = fark >= 0 ? (fark + 30) / 60 : -((-fark + 30) / 60);
  // Covers less than 30 seconds left and an end already past. From 3570 seconds on the result is
  // 60 minutes, shown as "1 sa 0 dk".
  if (dk <= 0) return "birazdan";
  if (dk < 60) return fmt::format("{} dk", dk);
  return fmt::format("{} sa {} dk", dk / 60, dk % 60);
}

// Empty when there is no preview of this site or the agent gave no end time.
std::string zamanData::Kalan(int64_t simdi) const {
  if (!Durum || Durum->Bitis == 0) return "";
  return kalanMetni(Durum->Bitis, simdi);
}

std::vector<zamanGun> gunlereAyir(const std::vector<snapRow>& yedekler) {
  std::vector<zamanGun> out;
  for (const auto& a : yedekler) {
    int64_t g = GeceYarisi(a.Zaman);
    // Only the last group is compared, so the input must be in time order; a day met again after
    // another day would open a second group.
    if (out.empty() || out.back().Gun != g) out.push_back({g, {}});
    out.back().Yedekler.push_back(a);
  }
  return out;
}

std::string canliAdres(const std::string& domain, int64_t http_port, int64_t https_port,
                       const std::map<std::string, ajanproto::SSLBilgi>* ssl) {
  if (ssl) {
    auto it = ssl->find(domain);
    if (it != ssl->end() && it->second.Kapsar(domain))
      return https_port == 443 || https_port == 0 ? "https://" + domain + "/"
                                                  : fmt::format("https://{}:{}/", domain, https_port);
  }
  return http_port == 80 || http_port == 0 ? "http://" + domain + "/" : fmt::format("http://{}:{}/", domain, http_port);
}

// Needs d.Site set beforehand. A preview of this site that ended without an error is not shown,
// and neither is another site's failed one.
void zamanDurumu(zamanData& d, const std::optional<ajanproto::ZamanDurum>& z) {
  if (!z) return;
  if (z->SiteID == d.Site.ID) {
    if (z->Aktif || !z->Hata.empty()) {
      d.Durum = z;
      // The page refreshes itself only while the preview is being prepared.
      d.Yenile = z->Aktif && !z->Hazir;
    }
  } else if (z->Aktif) {
    d.Baska = z;
  }
}

std::string panelAdresi(const Server& s, const Istek& r) {
  // The forwarded header counts only when TrustProxy is set, since a client can send that header
  // itself.
  bool https = r.tls || (s.TrustProxy && r.Baslik("X-Forwarded-Proto") == "https");
  return std::string(https ? "https" : "http") + "://" + metin::Kucuk(r.Baslik("Host"));
}

void renderZaman(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site, const std::string& mesaj,
                 const std::string& hata) {
  // Callers pass an empty hata for a normal view; any text turns the answer into a 400, agent
  // errors included.
  if (!hata.empty()) w.Durum(400);
  zamanData z;
  z.Site = site;
  std::string ajan_hata;
  if (auto info = backupInfo(s, &ajan_hata)) {
    z.Kurulu = info->Kurulu;
    z.Gunler = gunlereAyir(siteSnapshots(*info, site.Domain));
  } else {
    z.AjanHata = ajan_hata;
  }
  {
    ajanproto::Request q;
    q.Komut = "zaman_durum";
    auto c = s.Ajan.Call(q);
    if (!c.hata && c.yanit && c.yanit->Zaman) zamanDurumu(z, c.yanit->Zaman);
  }
  {
    ajanproto::Request q;
    q.Komut = "bilgi";
    auto c = s.Ajan.Call(q);
    if (!c.hata && c.yanit) {
      // Without the ports CanliURL stays empty. If only the certificate call fails, the address
      // falls back to http.
      int64_t http = c.yanit->HTTPPort, https = c.yanit->HTTPSPort;
      ajanproto::Request q2;
      q2.Komut = "ssl_durum";
      auto c2 = s.Ajan.Call(q2);
      z.CanliURL = canliAdres(site.Domain, http, https, !c2.hata && c2.yanit ? &c2.yanit->SSL : nullptr);
    }
  }

  Veri d{Veri::type::object};
  Veri sv{Veri::type::object};
  sv.set("ID", std::to_string(site.ID));
  sv.set("Domain", site.Domain);
  d.set("Site", sv);
  if (z.Durum) {
    Veri dv = DurumVerisi(*z.Durum);
    dv.set("Kalan", z.Kalan(Simdi()));
    d.set("Durum", dv);
  }
  if (z.Baska) d.set("Baska", DurumVerisi(*z.Baska));
  std::string secili = z.Durum ? z.Durum->YedekID : "";
  Liste gl;
  for (const auto& g : z.Gunler) {
    Veri gv{Veri::type::object};
    gv.set("Gun", gun(g.Gun));
    Liste yl;
    for (const auto& a : g.Yedekler) {
      Veri av{Veri::type::object};
      av.set("ID", a.ID);
      av.set("Kisa", a.Kisa);
      av.set("Saat", SaatDakika(a.Zaman));
      // The snapshot of this site's preview, even a failed one, is marked in the timeline. The
      // empty check keeps rows unmarked when there is no preview.
      av.set("Secili", !secili.empty() && a.ID == secili);
      yl.push_back(av);
    }
    gv.set("Yedekler", yl);
    gl.push_back(gv);
  }
  d.set("Gunler", gl);
  d.set("VarGunler", !z.Gunler.empty());
  d.set("Kurulu", z.Kurulu);
  d.set("AjanHata", z.AjanHata);
  d.set("VarAjanHata", !z.AjanHata.empty());
  d.set("CanliURL", z.CanliURL);
  d.set("Yenile", z.Yenile);

  auto p = siteSayfaVerisi("Zaman makinesi · " + site.Domain, se, u);
  p.Nav = "siteler";
  p.Mesaj = mesaj;
  p.Error = hata;
  p.Data = std::move(d);
  s.render(w, "zaman", std::move(p));
}

void zamanPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  renderZaman(s, w, se, u, site, Bildirim(r), "");
}

// The identifier's form and the panel's address are checked before the agent is asked, since both
// go into the request.
void zamanAc(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string yedek = r.FormDegeri("yedek");
  if (!ajanproto::YedekIDRe(yedek)) {
    renderZaman(s, w, se, u, site, "", "Geçersiz yedek.");
    return;
  }
  std::string adres = panelAdresi(s, r);
  if (!ajanproto::ValidPanelURL(adres)) {
    renderZaman(s, w, se, u, site, "", "Panel adresi anlaşılamadı (" + adres + "); paneli alan adıyla açın.");
    return;
  }
  ajanproto::Request q;
  q.Komut = "zaman_ac";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  q.PHP = site.PHPVersion;
  q.YedekID = yedek;
  // For this command Ad carries the panel's base address.
  q.Ad = adres;
  auto c = s.Ajan.Call(q);
  std::string ip = r.IstemciIP();
  if (c.hata) {
    s.DB.Audit(u.ID, "zaman_hata", site.Domain + ": " + *c.hata, ip);
    renderZaman(s, w, se, u, site, "", "Önizleme açılamadı: " + *c.hata);
    return;
  }
  s.DB.Audit(u.ID, "zaman_acildi", site.Domain + ": " + yedek.substr(0, 8), ip);
  w.Yonlendir("/siteler/" + std::to_string(site.ID) + "/zaman");
}

void zamanKapat(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  ajanproto::Request q;
  q.Komut = "zaman_kapat";
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    renderZaman(s, w, se, u, site, "", "Önizleme kapatılamadı: " + *c.hata);
    return;
  }
  w.Yonlendir(Bildirimli("/siteler/" + std::to_string(site.ID) + "/zaman", "onizleme_kapandi"));
}

// The snapshot comes from the agent's preview state, not from the form, so what is restored is
// what was being previewed. The preview must belong to this site, be active and be ready; a failed
// state call is refused the same way.
void zamanDon(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::optional<ajanproto::ZamanDurum> z;
  {
    ajanproto::Request q;
    q.Komut = "zaman_durum";
    auto c = s.Ajan.Call(q);
    if (!c.hata && c.yanit && c.yanit->Zaman) z = c.yanit->Zaman;
  }
  if (!z || z->SiteID != site.ID || !z->Aktif || !z->Hazir) {
    renderZaman(s, w, se, u, site, "", "Bu site için açık bir önizleme yok.");
    return;
  }
  if (ajanproto::NormalizeDomain(r.FormDegeri("onay")) != site.Domain) {
    renderZaman(s, w, se, u, site, "", "Onay için domain adını aynen yazın.");
    return;
  }
  std::string detay = site.Domain + ": " + z->YedekID.substr(0, 8) + " yedeği (" + tarih(z->YedekZaman) +
                      "), zaman makinesinden, önce yedek alınarak";
  {
    // The preview is closed before the restore is requested, and its answer does not decide
    // whether the restore goes ahead. z is a local copy, so its snapshot identifier remains
    // available afterwards.
    ajanproto::Request q;
    q.Komut = "zaman_kapat";
    s.Ajan.Call(q);
  }
  ajanproto::Request q;
  q.Komut = "geri_yukle";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  q.YedekID = z->YedekID;
  // No scope is offered here: files and databases go back together. OnceYedek asks for a backup of
  // the present state first, which restoreSubmit does not request.
  q.Kapsam = "hepsi";
  q.OnceYedek = true;
  auto c = s.Ajan.Call(q);
  std::string ip = r.IstemciIP();
  if (c.hata) {
    s.DB.Audit(u.ID, "geri_yukle_hata", detay + ": " + *c.hata, ip);
    renderZaman(s, w, se, u, site, "", "Geri yükleme başlatılamadı: " + *c.hata);
    return;
  }
  s.DB.Audit(u.ID, "geri_yukleme_baslatildi", detay, ip);
  w.Yonlendir("/siteler/" + std::to_string(site.ID) + "#yedekler");
}

}  // namespace web
