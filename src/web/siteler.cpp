// The sites page, site creation and site deletion.
#include "web/siteler.h"

#include <algorithm>
#include <unordered_map>

#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/metin.h"
#include "web/dns/dns.h"
#include "web/mesajlar.h"
#include "web/posta/kutular.h"
#include "web/sablon_fonk.h"

namespace web {

namespace {

Veri V(int64_t n) { return Veri(std::to_string(n)); }

const char* kOrnekDomain = "ornek.com.tr";

std::string GecersizDomainMetni() {
  return std::string("Geçersiz domain. Örnek: ") + kOrnekDomain +
         " (Türkçe karakterli domainleri xn-- ile başlayan biçimde yazın).";
}

// True only for a real subdomain: "blog.ornek.com.tr" ends in "ornek.com.tr" after a dot, while
// "yeniornek.com.tr" does not, and a domain is not under itself. The size test comes first because
// the subtractions after it would wrap around on a shorter string.
bool SonundaMi(const std::string& s, const std::string& son) {
  return s.size() > son.size() + 1 && s.compare(s.size() - son.size(), son.size(), son) == 0 &&
         s[s.size() - son.size() - 1] == '.';
}

// The row with the longest domain D such that `domain` ends in "." + D.
const siteRow* EnYakinUst(const std::vector<siteRow>& siteler, const std::string& domain) {
  // The result points into siteler, so it is valid only as long as that vector lives unchanged;
  // null means no parent. For "x.blog.ornek.com.tr" the 17 characters of "blog.ornek.com.tr" beat
  // the 12 of "ornek.com.tr".
  const siteRow* en = nullptr;
  for (auto& s : siteler)
    if (SonundaMi(domain, s.Domain) && (!en || s.Domain.size() > en->Domain.size())) en = &s;
  return en;
}

// Shared by the list, the delete page and the suggestion in addSite. Only renderSites fills in
// disk use, certificate, health and depth first; elsewhere those fields carry the row's defaults.
// Saglik, Uygulama, Onizleme, Ust and Alt are left out when there is nothing to show.
Veri SiteVerisi(const siteRow& s) {
  Veri v{Veri::type::object};
  v.set("ID", V(s.ID));
  v.set("Domain", s.Domain);
  v.set("Status", s.Status);
  v.set("StatusEtiket", durumEtiketi(s.Status));
  v.set("Durum_" + s.Status, true);
  v.set("PHPVersion", s.PHPVersion);
  v.set("CreatedAt", gun(s.CreatedAt));
  v.set("URL", s.URL);
  v.set("SFTPEnabled", s.SFTPEnabled);
  v.set("DBCount", V(s.DBCount));
  v.set("Disk", boyut(s.DiskBytes));
  v.set("SSL", s.SSL);
  if (s.Saglik) {
    Veri k{Veri::type::object};
    k.set("Not", s.Saglik->Not);
    k.set("Puan", V(s.Saglik->Puan));
    k.set("Zaman", tarih(s.Saglik->Zaman));
    k.set("NotSinif", "not-" + s.Saglik->Not);
    v.set("Saglik", k);
  }
  if (!s.Node.empty()) v.set("Uygulama", "Node " + s.Node);
  else if (!s.Python.empty()) v.set("Uygulama", "Python " + s.Python);
  if (s.Onizleme != 0) v.set("Onizleme", V(s.Onizleme));
  if (!s.Ust.empty()) v.set("Ust", s.Ust);
  v.set("Derinlik", V(s.Derinlik));
  if (s.Derinlik > 0) v.set("Alt", true);
  return v;
}

std::string Istemci(Istek& r) { return r.IstemciIP(); }

}  // namespace

pageData siteSayfaVerisi(const std::string& baslik, auth::Session& se, auth::User& u) {
  pageData p;
  p.Title = baslik;
  p.Nav = "siteler";
  p.User = u;
  p.CSRF = se.CSRF;
  return p;
}

std::string siteURL(const std::string& domain, int64_t port) { return siteurl(domain, port); }

// Reads by position, so the order here must match the eight columns of kSiteSutunlari. A column
// added there also shifts the database count that listSites reads at index 8.
siteRow siteSatiri(const db::Satir& r) {
  siteRow x;
  x.ID = r.Int(0);
  x.Domain = r.Metin(1);
  x.Status = r.Metin(2);
  x.PHPVersion = r.Metin(3);
  x.CreatedAt = r.Int(4);
  x.SFTPEnabled = r.Bool(5);
  x.Node = r.Metin(6);
  x.Python = r.Metin(7);
  return x;
}

// The LEFT JOIN keeps sites that have no database, and COALESCE turns their missing count into 0.
// The URL is the plain one for http_port; renderSites replaces it once a certificate is known to
// cover the domain.
std::vector<siteRow> listSites(Server& s, int64_t hesap, int64_t http_port) {
  // The database counts in one pass, joined: as a subquery per site, with
  // no index on site_id, each site scanned every database row, most of the
  // list's time at a few hundred sites.
  auto satirlar = s.DB.Query(std::string("SELECT ") + kSiteSutunlari +
                                 ", COALESCE(d.n, 0) FROM sites s LEFT JOIN (SELECT site_id, COUNT(*) AS n FROM "
                                 "site_databases GROUP BY site_id) d ON d.site_id = s.id "
                                 "WHERE s.account_id = ? ORDER BY s.domain",
                             hesap);
  std::vector<siteRow> out;
  out.reserve(satirlar.size());
  for (auto& r : satirlar) {
    siteRow x = siteSatiri(r);
    x.DBCount = r.Int(8);
    x.URL = siteURL(x.Domain, http_port);
    out.push_back(std::move(x));
  }
  return out;
}

void ustleriBul(std::vector<siteRow>& siteler) {
  // Parents are looked up by suffix: at most one map probe per dot of the domain.
  std::unordered_map<std::string, size_t> dizin;
  // Only domains in the given list can become parents, so with the list of one account a site
  // never shows another account's domain as its parent.
  for (size_t i = 0; i < siteler.size(); ++i) dizin.emplace(siteler[i].Domain, i);
  for (auto& s : siteler) {
    s.Ust.clear();
    // Cuts one label after the other from the left: "x.blog.ornek.com.tr" tries
    // "blog.ornek.com.tr", then "ornek.com.tr", "com.tr" and "tr". Starting after the first dot
    // means a domain is never tried as its own parent.
    for (size_t nokta = s.Domain.find('.'); nokta != std::string::npos; nokta = s.Domain.find('.', nokta + 1)) {
      std::string aday = s.Domain.substr(nokta + 1);
      if (!aday.empty() && dizin.count(aday)) {
        s.Ust = aday;  // the first hit from the left is the longest
        break;
      }
    }
  }
}

// Reorders the list so that each site is followed by the sites under it, and sets Derinlik for the
// indent. It relies on Ust, so ustleriBul must run first. Each site gets the chain of names from
// its topmost ancestor down to itself, and the chains are what is sorted.
void siteleriGrupla(std::vector<siteRow>& siteler) {
  std::unordered_map<std::string, std::string> ust;
  // Copies the names out first, because the loop below moves the rows away while later sites still
  // need to look up their parents.
  for (auto& s : siteler) ust.emplace(s.Domain, s.Ust);
  std::vector<std::pair<std::vector<std::string>, siteRow>> zincirli;
  zincirli.reserve(siteler.size());
  for (auto& s : siteler) {
    std::vector<std::string> z{s.Domain};
    // Ten names is the limit of a chain, which also ends the walk if the parents ever formed a
    // circle. Derinlik can therefore not exceed 9.
    while (z.size() < 10) {
      auto it = ust.find(z.front());
      if (it == ust.end() || it->second.empty()) break;
      z.insert(z.begin(), it->second);
    }
    zincirli.emplace_back(std::move(z), std::move(s));
  }
  // Chains compare name by name and a chain sorts before its own extensions, so {ornek.com.tr}
  // comes before {ornek.com.tr, blog.ornek.com.tr}. Sorting by domain alone would put
  // "blog.ornek.com.tr" ahead of its parent.
  std::stable_sort(zincirli.begin(), zincirli.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < zincirli.size(); ++i) {
    siteler[i] = std::move(zincirli[i].second);
    // The depth is the number of ancestors: a chain of three names gives 2, a top-level site 0.
    siteler[i].Derinlik = int(zincirli[i].first.size()) - 1;
  }
}

// Looks at every account and at both kinds of name: a subdomain "blog" of "ornek.com.tr" blocks
// "blog.ornek.com.tr" as a new site. It throws metin::Hata when the check cannot be made, so
// callers have to catch it and must not read that as "free".
bool domainTaken(Server& s, const std::string& domain) {
  try {
    auto r = s.DB.QueryRow(
        "SELECT EXISTS (SELECT 1 FROM sites WHERE domain = ?1) OR EXISTS (SELECT 1 FROM site_subdomains a "
        "JOIN sites s ON s.id = a.site_id WHERE a.name || '.' || s.domain = ?1)",
        domain);
    return r && r->Bool(0);
  } catch (const std::exception& e) {
    // An unreadable table proves nothing: the caller refuses rather than
    // letting a clash through.
    throw metin::Hata(std::string("ad denetlenemedi: ") + e.what());
  }
}

// ---- Seams toward DNS and mail ----

bool cfVar(Server& s) { return cf(s).has_value(); }
// Does nothing on a server that has no OtoSSL object.
void autoSSLKick(Server& s) {
  if (s.OtoSSL) s.OtoSSL->kick();
}

// ---- The sites page ----

void renderSites(Server& s, Yanit& w, auth::Session& se, auth::User& u, const std::string& mesaj,
                 const std::string& hata, sitesForm form, const std::optional<Veri>& oneri) {
  // An agent error is kept for a notice on the page and does not stop it: the sites still come
  // from the database. Callers that answer with an error set the HTTP status before calling, since
  // this function sets one only when the list is unreadable.
  std::string ajan_hata;
  std::vector<std::string> surumler;
  int64_t http_port = 0, https_port = 0;
  {
    ajanproto::Request q;
    q.Komut = "bilgi";
    auto c = s.Ajan.Call(q);
    if (c.hata) {
      ajan_hata = *c.hata;
    } else if (c.yanit) {
      surumler = c.yanit->PHPSurumleri;
      http_port = c.yanit->HTTPPort;
      https_port = c.yanit->HTTPSPort;
    }
  }
  // The last version the agent lists is preselected, but only for a form without a choice, so a
  // form shown again after an error keeps what the user picked.
  if (form.FormPHP.empty() && !surumler.empty()) form.FormPHP = surumler.back();

  std::vector<siteRow> siteler;
  try {
    siteler = listSites(s, u.AccountID, http_port);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("siteler: ") + e.what());
    w.Metin(500, "Siteler okunamadı");
    return;
  }

  int64_t toplam = 0;
  {
    ajanproto::Request q;
    q.Komut = "disk";
    auto c = s.Ajan.Call(q);
    if (!c.hata && c.yanit) {
      for (auto& x : siteler) {
        auto it = c.yanit->SiteDisk.find(x.Domain);
        x.DiskBytes = it == c.yanit->SiteDisk.end() ? 0 : it->second;
        toplam += x.DiskBytes;
      }
    }
    // The same request object is sent again with another command. The two answers are independent:
    // if one call fails, the other still fills its columns.
    q.Komut = "ssl_durum";
    c = s.Ajan.Call(q);
    if (!c.hata && c.yanit) {
      for (auto& x : siteler) {
        auto it = c.yanit->SSL.find(x.Domain);
        // A certificate filed under the domain is not enough, it must also cover that name;
        // otherwise the row keeps its http address and no SSL mark.
        if (it != c.yanit->SSL.end() && it->second.Kapsar(x.Domain)) {
          x.SSL = true;
          x.URL = (https_port == 443 || https_port == 0)
                      ? "https://" + x.Domain + "/"
                      : "https://" + x.Domain + ":" + std::to_string(https_port) + "/";
        }
      }
    }
  }

  auto sonlar = saglikSonlar(s);
  // The parents must be known before siteleriGrupla sorts by them, and that call comes last
  // because it moves the rows to new positions.
  ustleriBul(siteler);
  for (auto& x : siteler) {
    x.Onizleme = onizlemeZamani(s, x.ID);
    auto it = sonlar.find(x.ID);
    if (it != sonlar.end()) x.Saglik = it->second;
  }
  siteleriGrupla(siteler);

  Veri d{Veri::type::object};
  Liste liste;
  for (auto& x : siteler) liste.push_back(SiteVerisi(x));
  d.set("Sites", liste);
  d.set("SiteSayisi", V(int64_t(siteler.size())));
  d.set("VarSite", !siteler.empty());
  Liste sl;
  for (auto& v : surumler) {
    Veri o{Veri::type::object};
    o.set("Surum", v);
    if (v == form.FormPHP) o.set("Secili", true);
    sl.push_back(o);
  }
  d.set("PHPVersions", sl);
  if (!ajan_hata.empty()) d.set("AjanHata", ajan_hata);
  d.set("FormDomain", form.FormDomain);
  d.set("FormPHP", form.FormPHP);
  d.set("TotalDisk", boyut(toplam));
  d.set("CF", cfVar(s));
  d.set("FormDNS", form.FormDNS);
  d.set("OrnekDomain", kOrnekDomain);
  if (oneri) d.set("Oneri", *oneri);

  auto p = siteSayfaVerisi("Siteler", se, u);
  p.Mesaj = mesaj;
  p.Error = hata;
  p.Data = std::move(d);
  s.render(w, "siteler", std::move(p));
}

void sitesPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  std::string mesaj;
  // The notice about a started health check takes precedence over any message Bildirim would give.
  if (!r.SorguDegeri("saglik").empty()) {
    mesaj = "Bütün sitelerin sağlık denetimi başladı; bir iki dakika içinde notlar yenilenir.";
  } else {
    mesaj = Bildirim(r);
  }
  renderSites(s, w, se, u, mesaj, "", {});
}

namespace {

// Marks a site that the agent accepted as active; the failure of that write is
// the administrator's to see, not a silent success.
std::string Etkinlestir(Server& s, const siteRow& site, int64_t kullanici, const std::string& ip) {
  // Returns an empty string on success and the text for the user on failure. After a failed write
  // the row is still "kuruluyor", the one status retrySite works on, so the user can repeat the
  // step from the list.
  try {
    s.DB.Exec("UPDATE sites SET status = 'aktif' WHERE id = ?", site.ID);
  } catch (const std::exception& e) {
    metin::Gunluk("site " + site.Domain + ": durum yazılamadı: " + e.what());
    s.DB.Audit(kullanici, "site_ekle_hata", site.Domain + ": durum yazılamadı: " + e.what(), ip);
    return "Site sunucuda oluşturuldu ama panelde etkin olarak işaretlenemedi (" + std::string(e.what()) +
           "). Site listesinden yeniden deneyin.";
  }
  s.DB.Audit(kullanici, "site_eklendi", site.Domain, ip);
  ekranYenile(s, site);
  return {};
}

}  // namespace

// Checks run from cheap to costly and nothing is stored until all have passed. The row is then
// written as "kuruluyor" first, because the agent needs its id; the agent builds the site,
// Etkinlestir marks it active, and DNS comes last since its failure must not undo a working site.
void addSite(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  std::string domain = ajanproto::NormalizeDomain(r.FormDegeri("domain"));
  std::string php = r.FormDegeri("php");
  bool dns = r.FormDegeri("dns") == "1";
  sitesForm form{domain, php, dns};
  std::string ip = Istemci(r);
  // Sets the status and shows the sites page again with the entered values kept. It returns void,
  // which lets the checks below leave with a single "return red(...)".
  auto red = [&](int kod, const std::string& metin) {
    w.Durum(kod);
    renderSites(s, w, se, u, "", metin, form);
  };

  if (!ajanproto::ValidDomain(domain)) return red(400, GecersizDomainMetni());
  try {
    if (domainTaken(s, domain)) return red(400, domain + " panelde zaten var (site veya alt alan adı olarak).");
  } catch (const std::exception& e) {
    metin::Gunluk(e.what());
    return red(500, "Adın kullanılıp kullanılmadığı denetlenemedi (panel veritabanı okunamadı); daha sonra tekrar deneyin.");
  }

  // Without ayri=1, a domain below one of the account's own sites is not created yet: the page
  // comes back with a suggestion that names the parent. The form sends ayri=1 to go on with a
  // separate site.
  if (r.FormDegeri("ayri") != "1") {
    std::vector<siteRow> siteler;
    bool okundu = true;
    try {
      siteler = listSites(s, u.AccountID, 0);
    } catch (const std::exception&) {
      // The suggestion is only a help, so an unreadable list skips it and the creation goes on.
      okundu = false;
    }
    if (okundu) {
      if (const siteRow* ust = EnYakinUst(siteler, domain)) {
        Veri o{Veri::type::object};
        // Removes the parent and the dot before it: "blog.ornek.com.tr" under "ornek.com.tr" keeps
        // 17 - 12 - 1 = 4 characters, "blog". EnYakinUst guarantees that at least one character is
        // left.
        std::string ad = domain.substr(0, domain.size() - ust->Domain.size() - 1);
        o.set("Domain", domain);
        o.set("Ust", SiteVerisi(*ust));
        o.set("Ad", ad);
        o.set("Olur", ajanproto::ValidAltAlan(ad));
        renderSites(s, w, se, u, "", "", form, o);
        return;
      }
    }
  }

  {
    ajanproto::Request q;
    q.Komut = "bilgi";
    auto c = s.Ajan.Call(q);
    if (c.hata) return red(400, "Sunucu ajanına ulaşılamadı: " + *c.hata);
    auto& l = c.yanit->PHPSurumleri;
    if (std::find(l.begin(), l.end(), php) == l.end())
      return red(400, "Seçilen PHP sürümü sunucuda kurulu değil.");
  }

  siteRow site;
  site.Domain = domain;
  site.PHPVersion = php;
  site.Status = "kuruluyor";
  try {
    site.ID = s.DB.Exec("INSERT INTO sites (account_id, domain, status, php_version) VALUES (?, ?, 'kuruluyor', ?)",
                        u.AccountID, domain, php)
                  .son_id;
  } catch (const db::Hata& e) {
    // domainTaken ran earlier and holds no lock, so another request may have inserted the same
    // name since then. The database's uniqueness rule settles that race, and the loser gets this
    // answer.
    if (e.Benzersizlik()) return red(400, domain + " zaten ekli.");
    return red(400, "Site kaydedilemedi.");
  } catch (const std::exception&) {
    return red(400, "Site kaydedilemedi.");
  }

  ajanproto::Request q;
  q.Komut = "site_ekle";
  q.SiteID = site.ID;
  q.Domain = domain;
  q.PHP = php;
  auto c = AjanCagir(s.Ajan, q);
  if (!c.Tamam()) {
    s.DB.Audit(u.ID, "site_ekle_hata", domain + ": " + c.neden, ip);
    if (c.Ret()) {
      // The agent refused and undid its own steps: the row goes too.
      auto sil = Yazim(s.DB, [&](db::DB& d) { d.Exec("DELETE FROM sites WHERE id = ?", site.ID); });
      // If the row cannot be removed either, the user hears both reasons and is told to delete the
      // entry from the list, as it would otherwise keep the domain occupied.
      if (!sil.Tamam()) {
        metin::Gunluk("site " + domain + ": kayıt silinemedi: " + sil.neden);
        return red(400, "Site oluşturulamadı: " + c.neden + " Panel kaydı da silinemedi (" + sil.neden +
                            "); kaydı site listesinden silin.");
      }
      return red(400, "Site oluşturulamadı: " + c.neden);
    }
    // No answer: the agent may still finish the site, so the row stays to
    // show it; the list offers to finish or delete it.
    return red(502, "Site oluşturulamadı: " + c.neden +
                        ". Ajan cevap vermedi; site \"kuruluyor\" durumunda listede kaldı, oradan yeniden "
                        "deneyebilir veya silebilirsiniz.");
  }

  if (auto hata = Etkinlestir(s, site, u.ID, ip); !hata.empty()) return red(500, hata);

  std::string hedef = "/siteler/" + std::to_string(site.ID) + "?eklendi=1";
  // From here on the site exists and is active. The DNS result only changes the audit log and the
  // dns parameter of the redirect, which siteDetayMesaji turns into a sentence.
  if (dns && cfVar(s)) {
    siteRow kisa;
    kisa.ID = site.ID;
    kisa.Domain = site.Domain;
    // A zone a failed earlier attempt left half copied is completed here too.
    auto sonuc = pointSite(s, metin::Baglam::Sureli(std::chrono::seconds(60)), kisa, true);
    if (sonuc.hata) {
      s.DB.Audit(u.ID, "dns_hata", domain + ": " + *sonuc.hata, ip);
      hedef += "&dns=hata";
    } else {
      s.DB.Audit(u.ID, "dns_yonlendirildi", domain + ": " + metin::Birlestir(sonuc.Degisiklikler, "; "), ip);
      if (!sonuc.Atlanan.empty())
        s.DB.Audit(u.ID, "dns_kayit_atlandi", domain + ": " + metin::Birlestir(sonuc.Atlanan, "; "), ip);
      // Records that could not be copied give "eksik" instead of "tamam", but the domain points
      // here in both cases, so the certificate job is woken either way.
      hedef += sonuc.Atlanan.empty() ? "&dns=tamam" : "&dns=eksik";
      autoSSLKick(s);
    }
  }
  w.Yonlendir(hedef);
}

void retrySite(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string ip = Istemci(r);
  auto red = [&](int kod, const std::string& metin) {
    w.Durum(kod);
    renderSites(s, w, se, u, "", metin, {});
  };
  // A repeated click, or a site finished in the meantime, ends at the detail page without another
  // agent call.
  if (site.Status != "kuruluyor") {
    w.Yonlendir("/siteler/" + std::to_string(site.ID));
    return;
  }
  // A site the agent finished after the panel stopped waiting takes its
  // settings; one it never made is created now.
  auto ayar = siteAyar(s, site.ID);
  AjanSonucu c;
  if (ayar.hata.empty()) {
    ajanproto::Request q;
    q.Komut = "site_ayarla";
    q.SiteID = site.ID;
    q.Domain = site.Domain;
    q.Ayar = ayar.ayar;
    c = AjanCagir(s.Ajan, q);
    // An agent that cannot be reached ends the attempt here. A refusal is different: it falls
    // through to site_ekle, as the settings may exist for a site that was never made.
    if (c.Ulasilamadi()) return red(502, "Site oluşturulamadı: " + c.neden);
  }
  // When the settings were unreadable no call was made and c is still a default value, so that
  // case is tested first and decides by itself.
  if (!ayar.hata.empty() || !c.Tamam()) {
    ajanproto::Request q;
    q.Komut = "site_ekle";
    q.SiteID = site.ID;
    q.Domain = site.Domain;
    q.PHP = site.PHPVersion;
    auto ekle = AjanCagir(s.Ajan, q);
    if (!ekle.Tamam()) {
      s.DB.Audit(u.ID, "site_ekle_hata", site.Domain + ": " + ekle.neden, ip);
      // Unlike addSite, a refusal here leaves the row in place, so the user can try again or
      // delete the site.
      return red(ekle.HTTPKodu(), "Site oluşturulamadı: " + ekle.neden);
    }
  }
  if (auto hata = Etkinlestir(s, site, u.ID, ip); !hata.empty()) return red(500, hata);
  w.Yonlendir("/siteler/" + std::to_string(site.ID) + "?eklendi=1");
}

// ---- Deletion ----

namespace {

// Like renderSites, it leaves the HTTP status to the caller, which must set it before this writes
// the page.
void SilSayfasi(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site, const std::string& hata) {
  auto p = siteSayfaVerisi("Site sil", se, u);
  p.Error = hata;
  Veri d{Veri::type::object};
  d.set("Site", SiteVerisi(site));
  p.Data = std::move(d);
  s.render(w, "site-sil", std::move(p));
}

}  // namespace

void deleteSitePage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  std::optional<siteRow> site;
  try {
    // The lookup is tied to the account, so another account's site gives the same 404 as an id
    // that does not exist.
    site = siteByID(s, r, u.AccountID);
  } catch (const std::exception&) {
  }
  if (!site) {
    w.Metin(404, "404 page not found");
    return;
  }
  SilSayfasi(s, w, se, u, *site, "");
}

// The server side goes first and the row second: if the agent fails, the row remains and the
// deletion can be repeated. In the other order a failure would leave files on the server with no
// entry in the panel.
void deleteSite(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  std::optional<siteRow> site;
  try {
    site = siteByID(s, r, u.AccountID);
  } catch (const std::exception&) {
    w.Metin(500, "Site okunamadı");
    return;
  }
  if (!site) {
    w.Metin(404, "404 page not found");
    return;
  }
  std::string ip = Istemci(r);
  // The typed name passes through NormalizeDomain as the domain did in addSite, so both sides are
  // compared in the same form. Nothing has been changed yet at this point.
  if (ajanproto::NormalizeDomain(r.FormDegeri("onay")) != site->Domain) {
    w.Durum(400);
    SilSayfasi(s, w, se, u, *site, "Onay için domain adını aynen yazın.");
    return;
  }
  // A site still "kuruluyor" goes the same way: the agent takes away
  // whatever part of it exists, so a creation that never finished cannot
  // keep the row and the domain forever.
  ajanproto::Request q;
  q.Komut = "site_sil";
  q.SiteID = site->ID;
  q.Domain = site->Domain;
  auto c = AjanCagir(s.Ajan, q);
  if (!c.Tamam()) {
    s.DB.Audit(u.ID, "site_sil_hata", site->Domain + ": " + c.neden, ip);
    w.Durum(502);
    SilSayfasi(s, w, se, u, *site, "Site silinemedi: " + c.neden);
    return;
  }
  // Mailboxes and forwards are counted while the site row still exists. The sum decides whether
  // applyMail has to run after the deletion.
  int64_t posta = 0;
  try {
    if (auto x = s.DB.QueryRow("SELECT (SELECT COUNT(*) FROM mailboxes WHERE site_id = ?1) + "
                               "(SELECT COUNT(*) FROM mail_forwards WHERE site_id = ?1)",
                               site->ID))
      posta = x->Int(0);
  } catch (const std::exception&) {
  }
  try {
    s.DB.Exec("DELETE FROM sites WHERE id = ?", site->ID);
  } catch (const std::exception& e) {
    // The server side is gone; the row must not pretend otherwise unnoticed.
    metin::Gunluk("site " + site->Domain + ": kayıt silinemedi: " + e.what());
    s.DB.Audit(u.ID, "site_sil_hata", site->Domain + ": kayıt silinemedi: " + e.what(), ip);
    w.Durum(500);
    SilSayfasi(s, w, se, u, *site,
               "Site sunucudan kaldırıldı (dosyaları /srv/silinen klasöründe) ama panel kaydı silinemedi: " +
                   std::string(e.what()));
    return;
  }
  s.DB.Audit(u.ID, "site_silindi", site->Domain, ip);
  if (posta > 0) {
    // applyMail returns a text only on failure. That goes to the audit log and the redirect still
    // reports success, because the site itself is gone.
    if (auto h = applyMail(s)) s.DB.Audit(u.ID, "posta_hata", site->Domain + ": " + *h, ip);
  }
  w.Yonlendir(Bildirimli("/siteler", "site_silindi"));
}

}  // namespace web
