/*
 * Serves the server-wide backups page and the page that restores one site from one snapshot.
 * renderBackup joins the agent's record with the panel's site list through buildBackupData, which
 * makes no calls of its own, and then turns the result into template values. restorePage and
 * restoreSubmit both begin with findSnapshot, so an identifier from the path counts only if the
 * agent lists it for that site. Starting a backup or a restore writes an audit entry either way;
 * success redirects to the backups page with a query flag that backupPage turns into a message.
 */
#include <algorithm>
#include <chrono>
#include <map>

#include "ajanproto/kurallar.h"
#include "db/db.h"
#include "web/sablon_fonk.h"
#include "web/yedek/yedek.h"

namespace web {

namespace {

constexpr size_t kSonYedekler = 30;
constexpr size_t kSistemYedekleri = 5;

Veri V(int64_t n) { return Veri(std::to_string(n)); }

// restoreState picks exactly one of Suruyor, Basarili and Hatali; the other two stay unset rather
// than false.
Veri GeriVerisi(const ajanproto::GeriYukleme& g, bool geri_yukleniyor) {
  Veri v{Veri::type::object};
  v.set("Domain", g.Domain);
  v.set("Kisa", g.YedekID.substr(0, 8));
  v.set("Kapsam", kapsam(g.Kapsam));
  v.set("Baslangic", tarih(g.Baslangic));
  switch (restoreState(g, geri_yukleniyor)) {
    case geriDurum::suruyor: v.set("Suruyor", true); break;
    case geriDurum::basarili: v.set("Basarili", true); break;
    case geriDurum::hata: v.set("Hatali", true); break;
  }
  // Without an end time there is no outcome yet, so a message or error already in the record is
  // held back.
  if (g.Bitis != 0) {
    v.set("Bitti", true);
    if (!g.Mesaj.empty()) v.set("Mesaj", g.Mesaj);
    if (!g.Hata.empty()) v.set("Hata", g.Hata);
  }
  return v;
}

// The audit text shared by both outcomes of a restore, such as "ornek.com: 1a2b3c4d yedeği (...),
// hepsi". It holds the raw scope key from the form, not the label that kapsam() gives for the
// page.
std::string YedekDetayi(const siteRow& site, const snapRow& a, const std::string& kapsam_degeri) {
  return site.Domain + ": " + a.Kisa + " yedeği (" + tarih(a.Zaman) + "), " + kapsam_degeri;
}

// Used for the first view and for each refused submission. It sets no status code, so the caller
// must set one before calling when hata is filled.
void GeriSayfasi(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site, const snapRow& a,
                 const ajanproto::YedekInfo& info, const std::string& hata) {
  auto p = siteSayfaVerisi("Yedekten geri yükle", se, u);
  p.Nav = "yedekleme";
  p.Error = hata;
  Veri d{Veri::type::object};
  Veri sv{Veri::type::object};
  sv.set("ID", V(site.ID));
  sv.set("Domain", site.Domain);
  d.set("Site", sv);
  Veri av{Veri::type::object};
  av.set("ID", a.ID);
  av.set("Kisa", a.Kisa);
  av.set("Zaman", tarih(a.Zaman));
  d.set("Snap", av);
  d.set("GeriYukleniyor", info.GeriYukleniyor);
  p.Data = std::move(d);
  s.render(w, "geri-yukle", std::move(p));
}

}  // namespace

// Once Bitis is set only OK decides, so a finished record keeps its result even if geri_yukleniyor
// is true.
geriDurum restoreState(const ajanproto::GeriYukleme& g, bool geri_yukleniyor) {
  if (g.Bitis == 0) return geri_yukleniyor ? geriDurum::suruyor : geriDurum::hata;
  return g.OK ? geriDurum::basarili : geriDurum::hata;
}

// Rows come out as the panel's sites in the given order, followed by deleted sites in the order
// their first snapshot appears. With no info the default record is used, so the sites are still
// listed, with zero counts and no results.
backupData buildBackupData(const std::optional<ajanproto::YedekInfo>& info, const std::string& ajan_hata,
                           const std::vector<siteRow>& siteler) {
  backupData b;
  b.AjanHata = ajan_hata;
  if (info) b.Info = *info;
  const auto& y = b.Info;
  b.Refresh = y.Calisiyor || y.GeriYukleniyor;
  if (y.Sonraki > 0) b.Next = y.Sonraki;
  std::map<std::string, ajanproto::SiteSonucu> sonuclar;
  if (y.Son) {
    b.Last = y.Son->Bitis;
    b.Took = y.Son->Bitis - y.Son->Baslangic;
    for (auto& r : y.Son->Siteler) {
      // The totals add up the run's entries, including those of sites the panel no longer has;
      // such sites get no Result on their row.
      sonuclar[r.Domain] = r;  // a later duplicate wins
      b.Total += r.Boyut;
      b.Added += r.Eklenen;
    }
  }
  b.Restore = y.SonGeri;
  // Domain to position in b.Sites. Positions are kept instead of pointers because push_back may
  // move the rows.
  std::map<std::string, size_t> satir;
  for (auto& st : siteler) {
    backupSiteRow r;
    r.ID = st.ID;
    r.Domain = st.Domain;
    if (auto it = sonuclar.find(st.Domain); it != sonuclar.end()) r.Result = it->second;
    // The size before push_back is the position the new row will take.
    satir.emplace(st.Domain, b.Sites.size());
    b.Sites.push_back(std::move(r));
  }
  std::vector<snapRow> site_yedekleri;
  for (auto& a : y.Anliklar) {
    snapRow sr{a.ID, a.Kisa, a.Zaman, a.Site, 0};
    // A snapshot without a site is a system one: it goes into SystemCount, not Count. Nothing is
    // sorted here, so the lists hold the newest entries only if the agent lists newest first.
    if (a.Site.empty()) {
      ++b.SystemCount;
      if (b.System.size() < kSistemYedekleri) b.System.push_back(sr);
      continue;
    }
    ++b.Count;
    auto it = satir.find(a.Site);
    // Snapshots of a domain missing from the site list get one row marked deleted, with ID 0;
    // later snapshots of that domain find it through satir.
    if (it == satir.end()) {
      backupSiteRow r;
      r.Domain = a.Site;
      r.Deleted = true;
      it = satir.emplace(a.Site, b.Sites.size()).first;
      b.Sites.push_back(std::move(r));
    }
    auto& r = b.Sites[it->second];
    ++r.Count;
    if (a.Zaman > r.Last) r.Last = a.Zaman;
    site_yedekleri.push_back(sr);
  }
  // The size check matters because resize also grows: 42 rows become 30, but 12 would gain 18
  // blank ones, and their empty Site would make satir.at below throw.
  if (site_yedekleri.size() > kSonYedekler) site_yedekleri.resize(kSonYedekler);
  // The loop above gave each of these domains a row, so at() finds it. Deleted sites yield 0, and
  // renderBackup then leaves SiteID out.
  for (auto& sr : site_yedekleri) sr.SiteID = b.Sites[satir.at(sr.Site)].ID;
  b.Recent = std::move(site_yedekleri);
  return b;
}

void renderBackup(Server& s, Yanit& w, auth::Session& se, auth::User& u, const std::string& mesaj,
                  const std::string& hata) {
  std::string ajan_hata;
  // An agent failure does not stop the page: the error text is shown beside the sites. Only an
  // unreadable site list ends the request, with 500.
  auto info = backupInfo(s, &ajan_hata);
  std::vector<siteRow> siteler;
  try {
    siteler = listSites(s, u.AccountID, 0);
  } catch (const std::exception&) {
    w.Metin(500, "Siteler okunamadı");
    return;
  }
  auto b = buildBackupData(info, ajan_hata, siteler);
  // An error passed in comes from an agent call that failed, hence 502. A failed listing alone
  // leaves the status as it is.
  if (!hata.empty()) w.Durum(502);
  const auto& y = b.Info;

  Veri d{Veri::type::object};
  d.set("Refresh", b.Refresh);
  if (!b.AjanHata.empty()) d.set("AjanHata", b.AjanHata);
  d.set("Kurulu", y.Kurulu);
  d.set("Calisiyor", y.Calisiyor);
  d.set("GeriYukleniyor", y.GeriYukleniyor);
  d.set("Yerel", y.Yerel);
  d.set("Depo", y.Depo);
  if (!y.Hata.empty()) d.set("ListeHata", y.Hata);
  if (y.Son) {
    d.set("Last", yakin(b.Last));
    d.set("SonDurum", y.Son->OK ? "başarılı" : "hatalı");
    d.set("SonSinif", y.Son->OK ? "ok" : "kritik");
    d.set("Veri", boyut(b.Total) + " · " + boyut(b.Added) + " yeni");
    d.set("Took", sure(std::chrono::seconds(b.Took)));
    d.set("VarSon", true);
    if (!y.Son->OK) d.set("SonHata", y.Son->Hata);
  } else {
    d.set("Last", "Hiç");
    d.set("Veri", "–");
  }
  d.set("Next", b.Next > 0 ? yakin(b.Next) : std::string("–"));
  d.set("Count", V(b.Count));

  Liste sl;
  for (auto& r : b.Sites) {
    Veri v{Veri::type::object};
    v.set("ID", V(r.ID));
    v.set("Domain", r.Domain);
    v.set("Deleted", r.Deleted);
    v.set("Panelde", !r.Deleted);
    v.set("Last", r.Last > 0 ? yakin(r.Last) : std::string("henüz yok"));
    v.set("Count", V(r.Count));
    if (r.Result) {
      v.set("Iyi", r.Result->OK);
      v.set("Hatali", !r.Result->OK);
      v.set("HataMetni", r.Result->Hata);
      std::string bt = boyut(r.Result->Boyut);
      // The database count is added only when there is one, giving for example the size followed
      // by " · 2 vt".
      if (r.Result->DBSayisi > 0) bt += " · " + std::to_string(r.Result->DBSayisi) + " vt";
      v.set("Boyut", bt);
    } else {
      v.set("Boyut", "–");
    }
    sl.push_back(v);
  }
  d.set("Sites", sl);
  d.set("VarSites", !b.Sites.empty());

  Liste rl;
  for (auto& a : b.Recent) {
    Veri v{Veri::type::object};
    v.set("Zaman", yakin(a.Zaman));
    v.set("Site", a.Site);
    v.set("Kisa", a.Kisa);
    v.set("ID", a.ID);
    if (a.SiteID != 0) v.set("SiteID", V(a.SiteID));
    rl.push_back(v);
  }
  d.set("Recent", rl);
  d.set("VarRecent", !b.Recent.empty());
  if (!b.System.empty()) {
    Veri sv{Veri::type::object};
    sv.set("Zaman", yakin(b.System.front().Zaman));
    sv.set("Sayi", V(int64_t(b.System.size())));
    d.set("System", sv);
  }
  if (b.Restore) d.set("Restore", GeriVerisi(*b.Restore, y.GeriYukleniyor));

  auto p = siteSayfaVerisi("Yedekleme", se, u);
  p.Nav = "yedekleme";
  p.Mesaj = mesaj;
  p.Error = hata;
  p.Data = std::move(d);
  s.render(w, "yedekleme", std::move(p));
}

void backupPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  std::string mesaj;
  if (!r.SorguDegeri("basladi").empty())
    mesaj = "Yedekleme başladı. Site sayısına göre birkaç dakika sürebilir; bu sayfa kendini yeniler.";
  else if (!r.SorguDegeri("geri").empty())
    mesaj = "Geri yükleme başladı. Bitince sonucu aşağıda \"Son geri yükleme\" bölümünde görebilirsiniz.";
  renderBackup(s, w, se, u, mesaj, "");
}

// A failure renders the page in place with the error; success redirects, so reloading the page
// does not start another backup.
void backupNow(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  ajanproto::Request q;
  q.Komut = "yedek_al";
  auto c = s.Ajan.Call(q);
  std::string ip = r.IstemciIP();
  if (c.hata) {
    s.DB.Audit(u.ID, "yedek_baslat_hata", *c.hata, ip);
    renderBackup(s, w, se, u, "", "Yedekleme başlatılamadı: " + *c.hata);
    return;
  }
  s.DB.Audit(u.ID, "yedek_baslatildi", "elle", ip);
  w.Yonlendir("/yedekleme?basladi=1");
}

// Three outcomes: no Info with Hata filled, Info without Snap when the site has no such snapshot,
// or both. Callers must test Info first, then Snap. Another site's identifier ends in the second
// case.
bulunanYedek findSnapshot(Server& s, const Istek& r, const siteRow& site) {
  bulunanYedek b;
  b.Info = backupInfo(s, &b.Hata);
  if (!b.Info) return b;
  std::string istenen = r.YolDegeri("yedek");
  for (auto& a : siteSnapshots(*b.Info, site.Domain))
    if (a.ID == istenen) {
      b.Snap = a;
      break;
    }
  return b;
}

void restorePage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  auto b = findSnapshot(s, r, site);
  if (!b.Info) {
    w.Metin(502, "Yedekler okunamadı: " + b.Hata);
    return;
  }
  if (!b.Snap) {
    w.Metin(404, "404 page not found");
    return;
  }
  GeriSayfasi(s, w, se, u, site, *b.Snap, *b.Info, "");
}

// Checks run from snapshot to scope to typed domain, and the agent is asked only after all three
// pass. A success means the restore has started; its result appears later on the backups page.
void restoreSubmit(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  auto b = findSnapshot(s, r, site);
  if (!b.Info) {
    w.Metin(502, "Yedekler okunamadı: " + b.Hata);
    return;
  }
  if (!b.Snap) {
    w.Metin(404, "404 page not found");
    return;
  }
  std::string kapsam_degeri = r.FormDegeri("kapsam");
  // Only these three keys are passed on to the agent; a missing choice is refused as well.
  if (kapsam_degeri != "hepsi" && kapsam_degeri != "dosyalar" && kapsam_degeri != "veritabanlari") {
    w.Durum(400);
    GeriSayfasi(s, w, se, u, site, *b.Snap, *b.Info, "Neyin geri yükleneceğini seçin.");
    return;
  }
  // Only the typed text is normalized, so the comparison relies on site.Domain being stored in
  // normalized form.
  if (ajanproto::NormalizeDomain(r.FormDegeri("onay")) != site.Domain) {
    w.Durum(400);
    GeriSayfasi(s, w, se, u, site, *b.Snap, *b.Info, "Onay için domain adını aynen yazın.");
    return;
  }
  ajanproto::Request q;
  q.Komut = "geri_yukle";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  q.YedekID = b.Snap->ID;
  q.Kapsam = kapsam_degeri;
  auto c = s.Ajan.Call(q);
  std::string detay = YedekDetayi(site, *b.Snap, kapsam_degeri);
  std::string ip = r.IstemciIP();
  if (c.hata) {
    s.DB.Audit(u.ID, "geri_yukle_hata", detay + ": " + *c.hata, ip);
    w.Durum(502);
    GeriSayfasi(s, w, se, u, site, *b.Snap, *b.Info, "Geri yükleme başlatılamadı: " + *c.hata);
    return;
  }
  s.DB.Audit(u.ID, "geri_yukleme_baslatildi", detay, ip);
  w.Yonlendir("/yedekleme?geri=1");
}

}  // namespace web
