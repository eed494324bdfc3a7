// Subdomains and suspension: each handler changes one thing in the site's
// whole settings record, sends the record with site_ayarla, and only after
// the agent accepted it writes its own row and the audit trail.
#include <chrono>

#include "ajanproto/kurallar.h"
#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/metin.h"
#include "web/dns/dns.h"
#include "web/site/hizmet.h"

namespace web {

namespace {

// Counted against the names already in the record: with 99 present one more is accepted and
// becomes the hundredth, with 100 present the add is refused.
inline constexpr size_t kAltAlanSiniri = 100;

// Lowers ASCII letters only, whatever the locale: "Blog" becomes "blog", while the bytes of a
// letter such as "Ş" pass unchanged and are left for the name check to judge.
std::string Kucuk(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The empty text is a valid type too: it stands for the plain PHP/HTML site.
bool GecerliTur(const std::string& t) { return t.empty() || t == "laravel" || t == "spa"; }

// The tail for a success message, with its own leading space so that callers append it directly;
// the plain type adds nothing. "laravel" with "blog" names the folder public/blog/public.
std::string TurNotu(const std::string& tur, const std::string& etiket) {
  if (tur == "laravel") return " (site public/" + etiket + "/public klasöründen açılır)";
  if (tur == "spa") return " (bütün adresler index.html'e yönlendirilir)";
  return "";
}

// Returns the agent's error text, or nullopt on success, so a caller's `if (auto h = ...)` is the
// failure branch. The whole record is sent, not a difference: the caller must have read it under
// the site's lock and still hold that lock.
std::optional<std::string> SiteAyarla(Server& s, const siteRow& site, const ajanproto::SiteAyar& ayar) {
  ajanproto::Request q;
  q.Komut = "site_ayarla";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  q.Ayar = ayar;
  auto c = s.Ajan.Call(q);
  if (c.hata) return *c.hata;
  return std::nullopt;
}

// The subdomain of the path's {aid} when it belongs to the site.
std::optional<subdomainRow> AltAlanBul(Server& s, const Istek& r, int64_t site) {
  int64_t aid = formSayi(r.YolDegeri("aid"));
  try {
    auto satir = s.DB.QueryRow("SELECT name FROM site_subdomains WHERE id = ? AND site_id = ?", aid, site);
    if (!satir) return std::nullopt;
    // Only the id and the name are filled in; the name is what the settings record is keyed by.
    subdomainRow a;
    a.ID = aid;
    a.Name = satir->Metin(0);
    return a;
  } catch (const std::exception&) {
    // A failed query looks the same as a missing row, so the callers answer 404 and change
    // nothing.
    return std::nullopt;
  }
}

}  // namespace

// Anything but the two known types, the empty text included, gets the plain name.
std::string turAdi(const std::string& tur) {
  if (tur == "spa") return "React / Vue (SPA)";
  if (tur == "laravel") return "Laravel";
  return "Normal (PHP / HTML)";
}

void addSubdomain(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  const std::string ip = r.IstemciIP();
  std::string etiket = Kucuk(std::string(metin::Kirp(r.FormDegeri("ad"))));
  const std::string son = "." + site.Domain;
  // A full name typed in place of the label is cut down to it: for example.com, "blog.example.com"
  // (16 characters) ends in ".example.com" (12) and leaves "blog". The strict comparison keeps a
  // bare ".example.com" whole instead of turning it into an empty label.
  if (etiket.size() > son.size() && etiket.compare(etiket.size() - son.size(), son.size(), son) == 0)
    etiket.resize(etiket.size() - son.size());
  const std::string tur = r.FormDegeri("tur");
  // The typed label and type go back into the form on every refusal, so the user can correct them.
  siteDetailSeed seed;
  seed.FormSub = etiket;
  seed.FormSubTur = tur;
  auto red = [&](const std::string& hata) {
    w.Durum(400);
    renderSiteDetail(s, w, se, u, site, "", seed, hata);
  };
  if (!GecerliTur(tur)) return red("Geçersiz uygulama türü.");
  const std::string tam = etiket + "." + site.Domain;
  // Both forms are checked, since a label that is valid alone can still make a full name that is
  // not, for instance one that is too long.
  if (!ajanproto::ValidAltAlan(etiket) || !ajanproto::ValidDomain(tam))
    return red("Geçersiz alt alan adı. Küçük harf, rakam ve tire kullanın (ör. blog, magaza, test-1).");
  try {
    if (domainTaken(s, tam)) return red(tam + " panelde zaten var.");
  } catch (const std::exception& e) {
    // When the lookup fails the name counts as neither free nor taken: the add stops before
    // anything reaches the agent.
    metin::Gunluk("ad denetimi: " + std::string(e.what()));
    return red("Adın kullanılıp kullanılmadığı denetlenemedi (panel veritabanı okunamadı); daha sonra tekrar deneyin.");
  }
  // Read, sent and stored under the site's lock, like every other push of
  // the record, so no push sends an older record after this one.
  auto kilit = s.SiteKilit.Al(site.ID);
  auto a = siteAyar(s, site.ID);
  if (!a.hata.empty()) return red("Site ayarları okunamadı.");
  auto& ayar = a.ayar;
  if (ayar.AltAlanlar.size() >= kAltAlanSiniri) return red("Bu sitenin alt alan adı sayısı sınıra ulaştı.");
  ayar.AltAlanlar.push_back(etiket);
  // The plain type is kept as the absence of an entry, so a leftover entry under the same label
  // has to go as well.
  if (!tur.empty()) ayar.AltAlanTur[etiket] = tur;
  else ayar.AltAlanTur.erase(etiket);

  if (auto h = SiteAyarla(s, site, ayar)) {
    s.DB.Audit(u.ID, "altalan_ekle_hata", tam + ": " + *h, ip);
    return red("Alt alan adı eklenemedi: " + *h);
  }
  std::string uyari;
  try {
    s.DB.Exec("INSERT INTO site_subdomains (site_id, name, app_type) VALUES (?, ?, ?)", site.ID, etiket, tur);
  } catch (const std::exception& e) {
    // The agent has already applied the change, so a failed insert does not undo it: the request
    // goes on and ends with status 500, showing the success message and this warning together.
    uyari = kayitGeride(s, u, ip, tam, e.what());
  }
  s.DB.Audit(u.ID, "altalan_eklendi", tam + " (" + turAdi(tur) + ")", ip);
  std::string mesaj = tam + " eklendi. Dosyaları public/" + etiket + " klasöründe" + TurNotu(tur, etiket) +
                      "; DNS'te " + tam + " için A kaydı sunucu IP'sini göstermeli.";
  // DNS only where the site's own domain already points here at Cloudflare;
  // every failure or the deadline leaves the plain notice.
  if (auto c = cf(s); c && !s.SunucuIP.empty()) {
    // One 30-second deadline covers all three Cloudflare steps. The site's lock is held until the
    // handler returns, so another settings change of this site waits meanwhile.
    auto b = metin::Baglam::Sureli(std::chrono::seconds(30));
    auto z = zoneFor(b, *c, site.Domain, false);
    if (!z.hata && z.zone) {
      auto g = c->PointsHere(b, *z.zone, site.Domain, s.SunucuIP);
      if (!g.hata && g.burada) {
        auto d = c->PointA(b, *z.zone, tam, s.SunucuIP);
        if (!d.hata) {
          // Replaces the whole message, because the earlier one asks the user to create the A
          // record by hand.
          mesaj = tam + " eklendi. Dosyaları public/" + etiket + " klasöründe" + TurNotu(tur, etiket) +
                  ". DNS kaydı açıldı; SSL kendiliğinden alınacak.";
          s.DB.Audit(u.ID, "dns_yonlendirildi", tam + ": " + metin::Birlestir(d.satirlar, "; "), ip);
          autoSSLKick(s);
        }
      }
    }
  }
  if (!uyari.empty()) w.Durum(500);
  renderSiteDetail(s, w, se, u, site, mesaj, {}, uyari);
}

void deleteSubdomain(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  const std::string ip = r.IstemciIP();
  auto alt = AltAlanBul(s, r, site.ID);
  if (!alt) return w.Metin(404, "404 page not found");
  // The row was looked up before the lock. If a parallel request removed the same subdomain
  // meanwhile, the erasures and the DELETE find nothing and this request still ends as a success.
  auto kilit = s.SiteKilit.Al(site.ID);
  auto a = siteAyar(s, site.ID);
  if (!a.hata.empty()) return w.Metin(500, "Site ayarları okunamadı");
  auto& ayar = a.ayar;
  // The name sits in two places of the record, the list and the type map, and must leave both.
  std::erase(ayar.AltAlanlar, alt->Name);
  ayar.AltAlanTur.erase(alt->Name);
  const std::string tam = alt->Name + "." + site.Domain;
  if (auto h = SiteAyarla(s, site, ayar)) {
    s.DB.Audit(u.ID, "altalan_sil_hata", tam + ": " + *h, ip);
    w.Durum(502);
    return renderSiteDetail(s, w, se, u, site, "", {}, "Alt alan adı kaldırılamadı: " + *h);
  }
  std::string uyari;
  try {
    // The id alone is enough here: AltAlanBul has already matched it to this site.
    s.DB.Exec("DELETE FROM site_subdomains WHERE id = ?", alt->ID);
  } catch (const std::exception& e) {
    uyari = kayitGeride(s, u, ip, tam, e.what());
  }
  s.DB.Audit(u.ID, "altalan_silindi", tam, ip);
  if (!uyari.empty()) w.Durum(500);
  renderSiteDetail(s, w, se, u, site,
                   tam + " kaldırıldı. Dosyaları public/" + alt->Name + " klasöründe duruyor.", {}, uyari);
}

void setSubdomainType(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  const std::string ip = r.IstemciIP();
  auto alt = AltAlanBul(s, r, site.ID);
  if (!alt) return w.Metin(404, "404 page not found");
  const std::string tur = r.FormDegeri("tur");
  if (!GecerliTur(tur)) {
    w.Durum(400);
    return renderSiteDetail(s, w, se, u, site, "", {}, "Geçersiz uygulama türü.");
  }
  auto kilit = s.SiteKilit.Al(site.ID);
  auto a = siteAyar(s, site.ID);
  if (!a.hata.empty()) return w.Metin(500, "Site ayarları okunamadı");
  auto& ayar = a.ayar;
  // Sets or overwrites the entry; the plain type removes it, while the row below stores the empty
  // text.
  if (!tur.empty()) ayar.AltAlanTur[alt->Name] = tur;
  else ayar.AltAlanTur.erase(alt->Name);
  const std::string tam = alt->Name + "." + site.Domain;
  if (auto h = SiteAyarla(s, site, ayar)) {
    s.DB.Audit(u.ID, "altalan_tur_hata", tam + ": " + *h, ip);
    w.Durum(502);
    return renderSiteDetail(s, w, se, u, site, "", {}, "Uygulama türü değiştirilemedi: " + *h);
  }
  std::string uyari;
  try {
    s.DB.Exec("UPDATE site_subdomains SET app_type = ? WHERE id = ?", tur, alt->ID);
  } catch (const std::exception& e) {
    uyari = kayitGeride(s, u, ip, tam, e.what());
  }
  s.DB.Audit(u.ID, "altalan_tur", tam + ": " + turAdi(tur), ip);
  if (!uyari.empty()) w.Durum(500);
  renderSiteDetail(s, w, se, u, site,
                   tam + " artık " + turAdi(tur) + " olarak çalışıyor" + TurNotu(tur, alt->Name) + ".", {}, uyari);
}

void setSuspended(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  const std::string ip = r.IstemciIP();
  // Only "1" suspends; any other value puts the site back on air.
  const bool askida = r.FormDegeri("askida") == "1";
  auto kilit = s.SiteKilit.Al(site.ID);
  auto a = siteAyar(s, site.ID);
  if (!a.hata.empty()) return w.Metin(500, "Site ayarları okunamadı");
  a.ayar.Askida = askida;
  if (auto h = SiteAyarla(s, site, a.ayar)) {
    s.DB.Audit(u.ID, "askiya_alma_hata", site.Domain + ": " + *h, ip);
    w.Durum(502);
    return renderSiteDetail(s, w, se, u, site, "", {}, "İşlem yapılamadı: " + *h);
  }
  const std::string durum = askida ? "askida" : "aktif";
  std::string uyari;
  try {
    s.DB.Exec("UPDATE sites SET status = ? WHERE id = ?", durum, site.ID);
  } catch (const std::exception& e) {
    uyari = kayitGeride(s, u, ip, site.Domain, e.what());
  }
  // Set even when the UPDATE failed, so that the cron sync and the page below work with the state
  // the agent has applied.
  site.Status = durum;
  s.DB.Audit(u.ID, askida ? "site_askiya_alindi" : "site_etkinlestirildi", site.Domain, ip);
  std::string mesaj = askida ? site.Domain +
                                   " askıya alındı. Ziyaretçiler \"geçici olarak hizmet dışı\" sayfası görüyor; "
                                   "dosyalar ve veritabanları duruyor."
                             : site.Domain + " yeniden yayında.";
  // Runs after the new status is in place. A failure here is audited and added to the message, but
  // neither undoes the change nor alters the response status.
  if (auto h = syncCrons(s, site, u.AccountID)) {
    s.DB.Audit(u.ID, "cron_hata", site.Domain + ": " + *h, ip);
    mesaj += " Uyarı: cron görevleri güncellenemedi: " + *h;
  }
  if (!uyari.empty()) w.Durum(500);
  renderSiteDetail(s, w, se, u, site, mesaj, {}, uyari);
}

}  // namespace web
