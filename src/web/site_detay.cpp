// The site detail page: one site with everything that belongs to it, built
// from the panel database and from the agent's answers. Every agent question
// is optional: the page renders without them.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "db/db.h"
#include "metin/gunluk.h"
#include "web/ayni_anda.h"
#include "web/dns/dns.h"
#include "web/mesajlar.h"
#include "web/sablon_fonk.h"
#include "web/siteler.h"

namespace web {

namespace {

Veri V(int64_t n) { return Veri(std::to_string(n)); }

int64_t Simdi() { return int64_t(::time(nullptr)); }

// The share is rounded to the nearest whole percent and capped at 100, so 2 of 3 gives 66.67 +
// 0.5, cut to 67, and 150 of 100 gives 100. The negated test answers 0 for a zero, negative or NaN
// limit before anything is divided.
int64_t Yuzde(double pay, double payda) {
  if (!(payda > 0)) return 0;
  int64_t y = int64_t(100.0 * pay / payda + 0.5);
  return std::min<int64_t>(y, 100);
}

// The three choices of a subdomain's type.
struct turSecenek {
  const char* Deger;
  const char* Ad;
  const char* Kisa;
};
// TurListesi compares Deger with a subdomain's type. Ad is the long label used in the
// new-subdomain form, Kisa the short one used in each subdomain's own row.
const turSecenek kTurler[] = {
    {"", "Normal (PHP / HTML)", "Normal"},
    {"laravel", "Laravel", "Laravel"},
    {"spa", "React / Vue (SPA)", "React / SPA"},
};

// Builds the options of one select box. The key Secili exists only on the option whose Deger
// equals secili, so a type that is not in kTurler leaves no option marked.
Liste TurListesi(const std::string& secili, bool kisa) {
  Liste l;
  for (auto& t : kTurler) {
    Veri v{Veri::type::object};
    v.set("Deger", t.Deger);
    v.set("Ad", kisa ? t.Kisa : t.Ad);
    if (secili == t.Deger) v.set("Secili", true);
    l.push_back(v);
  }
  return l;
}

}  // namespace

std::string dbRow::Suffix(int64_t site) const {
  // The trailing underscore belongs to the prefix: for site 1, "site1_blog" becomes "blog", while
  // "site12_blog" does not match and comes back whole, as does any name without the prefix.
  std::string on = "site" + std::to_string(site) + "_";
  if (Name.rfind(on, 0) == 0) return Name.substr(on.size());
  return Name;
}

// A failed query throws out of here; renderSiteDetail catches that and ends the page with a 500.
std::vector<dbRow> listDatabases(Server& s, int64_t site) {
  std::vector<dbRow> out;
  for (auto& r : s.DB.Query("SELECT id, name, created_at FROM site_databases WHERE site_id = ? ORDER BY name", site))
    out.push_back({r.Int(0), r.Metin(1), r.Int(2)});
  return out;
}

// Returns the style class and the label. The order of the tests decides: missing names are
// reported only while 20 or more days remain. With 19 days left the label is the countdown "19 gün
// kaldı", even if some names are not covered either.
std::pair<std::string, std::string> sslRow::Durum() const {
  if (!Cert) return {"", "yok"};
  if (Kalan < 0) return {"err", "süresi doldu"};
  if (Kalan >= 20) return Eksik.empty() ? std::pair<std::string, std::string>{"ok", "geçerli"}
                                        : std::pair<std::string, std::string>{"warn", "kısmi"};
  return {"warn", fmt::format("{} gün kaldı", Kalan)};
}

// Joins the site's names with the one certificate filed under its main domain. A null map, meaning
// the agent gave no answer, and a map without this domain both leave Cert empty, so Kalan and
// Deneme are not computed. Eksik collects the names that Kapsar does not confirm.
sslRow newSSLRow(const std::vector<std::string>& etiketler,
                 const std::map<std::string, ajanproto::SSLBilgi>* sertifikalar, int64_t simdi, const siteRow& site) {
  sslRow r;
  r.Site = site;
  r.Adlar = ajanproto::SiteAdlari(site.Domain, etiketler);
  if (sertifikalar) {
    auto it = sertifikalar->find(site.Domain);
    if (it != sertifikalar->end()) r.Cert = it->second;
  }
  for (auto& ad : r.Adlar)
    if (!ajanproto::Kapsar(r.Cert, ad)) r.Eksik.push_back(ad);
  if (r.Cert) {
    int64_t saat = (r.Cert->Bitis - simdi) / 3600;  // toward zero
    // Two whole-number divisions drop the remainder: 2 days and 5 hours are 53 hours, which gives
    // 2 days.
    r.Kalan = saat / 24;
    std::string veren = r.Cert->Veren;
    // The issuer is lowered first so that "staging" is found in any letter case. The lambda takes
    // unsigned char because tolower is undefined for negative char values, which UTF-8 bytes can
    // be.
    std::transform(veren.begin(), veren.end(), veren.begin(), [](unsigned char c) { return std::tolower(c); });
    r.Deneme = veren.find("staging") != std::string::npos;
  }
  return r;
}

// Keeps two cases apart for the caller: nullopt means the agent call failed, with the reason in
// *hata if a pointer was given, while an answer without backup data becomes a default YedekInfo.
std::optional<ajanproto::YedekInfo> backupInfo(Server& s, std::string* hata) {
  ajanproto::Request q;
  q.Komut = "yedek_durum";
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    if (hata) *hata = *c.hata;
    return std::nullopt;
  }
  if (c.yanit && c.yanit->Yedek) return *c.yanit->Yedek;
  return ajanproto::YedekInfo{};
}

// Keeps the agent's order, which matters because renderSiteDetail shows just the first ten of
// these rows.
std::vector<snapRow> siteSnapshots(const ajanproto::YedekInfo& y, const std::string& domain) {
  std::vector<snapRow> out;
  for (auto& a : y.Anliklar)
    if (a.Site == domain) out.push_back({a.ID, a.Kisa, a.Zaman, a.Site, 0});
  return out;
}

int64_t kaynakView::BellekYuzde() const {
  if (!Durum) return 0;
  // The limit is held in MiB and the usage in bytes, hence the factor: 64 MiB used under a limit
  // of 256 is 67108864 / 268435456, or 25.
  return Yuzde(double(Durum->Bellek), double(Sinir.Bellek) * 1048576.0);
}
int64_t kaynakView::CPUYuzde() const {
  if (!Durum) return 0;
  return Yuzde(Durum->CPU, double(Sinir.CPU));
}
int64_t kaynakView::IslemYuzde() const {
  if (!Durum) return 0;
  return Yuzde(double(Durum->Islem), double(Sinir.Islem));
}
// The CPU limit is counted in hundredths of a core and printed with a decimal comma: 200 gives
// "2", 150 gives "1,50" and 205 gives "2,05". The two-digit padding keeps 205 from reading as
// "2,5".
std::string kaynakView::Cekirdek() const {
  if (Sinir.CPU % 100 == 0) return std::to_string(Sinir.CPU / 100);
  return fmt::format("{},{:02d}", Sinir.CPU / 100, Sinir.CPU % 100);
}

// The limits come from the stored settings and the usage from the agent. If the call fails, Sinir
// is still filled and Durum stays empty, which KaynakVerisi turns into the "Yok" state.
kaynakView siteKaynak(Server& s, const siteRow& site, const ajanproto::SiteAyar& ayar) {
  kaynakView v;
  v.Sinir = ayar.Kaynak;
  ajanproto::Request q;
  q.Komut = "kaynak";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  auto c = s.Ajan.Call(q);
  if (!c.hata && c.yanit && c.yanit->Kaynak) v.Durum = *c.yanit->Kaynak;
  return v;
}

// Maps each site with a health record to its newest one, where newest means the highest id, not
// the latest checked_at. The query covers the sites of all accounts, so callers pick out the ids
// they are entitled to show.
std::map<int64_t, saglikKarne> saglikSonlar(Server& s) {
  std::map<int64_t, saglikKarne> out;
  try {
    for (auto& r : s.DB.Query("SELECT site_id, checked_at, score, grade FROM site_health\n"
                              "WHERE id IN (SELECT MAX(id) FROM site_health GROUP BY site_id)")) {
      saglikKarne k;
      k.SiteID = r.Int(0);
      k.Zaman = r.Int(1);
      k.Puan = r.Int(2);
      k.Not = r.Metin(3);
      out[k.SiteID] = std::move(k);
    }
  } catch (const std::exception&) {
    // A failure halfway through the rows drops those already read: callers get the complete map or
    // an empty one, never a part of it.
    out.clear();
  }
  return out;
}

// The scheme follows the certificate: https only if it covers exactly this host, otherwise http.
// Ports 443 and 80 are left out as defaults, and 0 is left out because it means the agent did not
// report a port; 8443 would be appended as ":8443".
std::string siteAdresi(const std::string& host, const std::optional<ajanproto::SSLBilgi>& cert, int64_t http_port,
                       int64_t https_port) {
  if (ajanproto::Kapsar(cert, host)) {
    if (https_port != 443 && https_port != 0) return fmt::format("https://{}:{}/", host, https_port);
    return "https://" + host + "/";
  }
  if (http_port != 80 && http_port != 0) return fmt::format("http://{}:{}/", host, http_port);
  return "http://" + host + "/";
}

std::string siteDetayMesaji(const Istek& r, const siteRow& site) {
  // A notice from Bildirim wins over the text for a new site. The dns values tested below are the
  // ones addSite appends to its redirect, so the two places must change together.
  if (auto m = Bildirim(r); !m.empty()) return m;
  if (r.SorguDegeri("eklendi").empty()) return {};
  std::string m = site.Domain + " eklendi. Sıradaki adımlar: veritabanı oluşturun, SFTP ile dosyalarınızı yükleyin.";
  std::string dns = r.SorguDegeri("dns");
  if (dns == "hata")
    m += " DNS güncellenemedi (ayrıntı İşlem Kayıtları'nda); aşağıdaki DNS kartından tekrar deneyin.";
  else if (dns == "tamam")
    m += " DNS bu sunucuya yönlendirildi; SSL sertifikası DNS yayılınca kendiliğinden alınır.";
  else if (dns == "eksik")
    m += " DNS bu sunucuya yönlendirildi, ama eski sunucudaki bazı kayıtlar Cloudflare'e kopyalanamadı "
         "(hangileri olduğu İşlem Kayıtları'nda); onları Cloudflare'de elle ekleyin.";
  return m;
}

void siteDetail(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  renderSiteDetail(s, w, se, u, site, siteDetayMesaji(r, site), {}, "");
}

// Sets exactly one of three state keys: Yok without a measurement, Uygulanmadi when the agent
// reports the limits as not in force, Olcum when there are figures. The figure keys exist only in
// the last state.
Veri KaynakVerisi(const kaynakView& k) {
  Veri v{Veri::type::object};
  if (!k.Durum) {
    v.set("Yok", true);
    return v;
  }
  auto& d = *k.Durum;
  if (!d.Etkin) {
    v.set("Uygulanmadi", true);
    return v;
  }
  v.set("Olcum", true);
  v.set("Bellek", boyut(d.Bellek));
  v.set("BellekSinir", boyut(k.SinirBayt()));
  v.set("BellekW", V(pct(k.BellekYuzde())));
  v.set("BellekSeviye", seviye(k.BellekYuzde()));
  // CPU is the measured figure itself, while CPUW below is its share of the limit: a use of 100
  // under a limit of 200 is one full core and half of the bar.
  v.set("CPU", V(pctf(d.CPU)));
  v.set("CPUSinir", V(k.Sinir.CPU));
  v.set("Cekirdek", k.Cekirdek());
  v.set("CPUW", V(pct(k.CPUYuzde())));
  v.set("CPUSeviye", seviye(k.CPUYuzde()));
  v.set("Islem", V(d.Islem));
  v.set("IslemSinir", V(k.Sinir.Islem));
  v.set("IslemW", V(pct(k.IslemYuzde())));
  v.set("IslemSeviye", seviye(k.IslemYuzde()));
  v.set("PHPAktif", d.PHPAktif);
  v.set("PHPIslem", V(k.Sinir.PHPIslem));
  v.set("Tepe", boyut(d.BellekTepe));
  // OOM and Yavaslama are set only when above zero, so the template can test for the key and stay
  // silent otherwise.
  if (d.OOM > 0) v.set("OOM", V(d.OOM));
  if (d.Yavaslama > 0) v.set("Yavaslama", V(d.Yavaslama));
  return v;
}

void renderSiteDetail(Server& s, Yanit& w, auth::Session& se, auth::User& u, siteRow site, const std::string& mesaj,
                      const siteDetailSeed& seed, const std::string& hata) {
  // The databases are read before any background call starts, so the early return below leaves no
  // agent question running. This is the one read here whose failure is answered with a 500.
  std::vector<dbRow> dbler;
  try {
    dbler = listDatabases(s, site.ID);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("veritabanları: ") + e.what());
    w.Metin(500, "Veritabanları okunamadı");
    return;
  }

  // The agent's slower readings (every site's disk use, the backup list,
  // this site's usage) go out together, while the rest is read.
  auto disk_okuma = AyniAnda([&s] {
    ajanproto::Request q;
    q.Komut = "disk";
    return s.Ajan.Call(q);
  });
  // Both lambdas hold the server by reference and run beside this function; their results are
  // collected with get() further down, before the view model is built.
  auto yedek_okuma = AyniAnda([&s] { return backupInfo(s); });
  // Without the settings record the limits are unknown, so nothing is
  // measured: the card says the figures could not be had instead of vanishing.
  std::future<kaynakView> kaynak_okuma;
  // The lambda takes its own copy of site because this function writes site.URL while the reading
  // may still be running. If the settings cannot be read the future stays invalid, which is tested
  // with valid() before get().
  if (auto a = siteAyar(s, site.ID); a.hata.empty())
    kaynak_okuma = AyniAnda([&s, site, ayar = std::move(a.ayar)] { return siteKaynak(s, site, ayar); });

  // Zero stands for "not known" from here on: the site's URL is then not set here, and siteAdresi
  // adds no port to the subdomain links.
  int64_t http_port = 0, https_port = 0;
  {
    ajanproto::Request q;
    q.Komut = "bilgi";
    auto c = s.Ajan.Call(q);
    if (!c.hata && c.yanit) {
      http_port = c.yanit->HTTPPort;
      https_port = c.yanit->HTTPSPort;
    }
  }
  std::vector<subdomainRow> subs;
  try {
    subs = listSubdomains(s, site.ID);
  } catch (const std::exception&) {
  }
  auto etiketler = subdomainNames(s, site.ID);

  std::map<std::string, ajanproto::SSLBilgi> sertifikalar;
  // Remembers whether the agent answered at all; newSSLRow gets a null map if it did not.
  bool ssl_var = false;
  {
    ajanproto::Request q;
    q.Komut = "ssl_durum";
    auto c = s.Ajan.Call(q);
    if (!c.hata && c.yanit) {
      sertifikalar = c.yanit->SSL;
      ssl_var = true;
    }
  }
  sslRow ssl = newSSLRow(etiketler, ssl_var ? &sertifikalar : nullptr, Simdi(), site);
  // The DNS lookup gets a time limit of its own, 15 seconds, because the page waits for it right
  // here.
  siteDNS dns = siteDNSStatus(s, metin::Baglam::Sureli(std::chrono::seconds(15)), site);

  int64_t kutular = 0;
  try {
    if (auto r = s.DB.QueryRow("SELECT COUNT(*) FROM mailboxes WHERE site_id = ?", site.ID)) kutular = r->Int(0);
  } catch (const std::exception&) {
  }
  if (http_port != 0) site.URL = siteAdresi(site.Domain, ssl.Cert, http_port, https_port);

  int64_t disk = 0;
  std::map<std::string, int64_t> db_boyut;
  {
    // Waits for the disk answer. A site missing from it shows as 0 bytes; db_boyut is keyed by the
    // full database name, prefix included.
    auto c = disk_okuma.get();
    if (!c.hata && c.yanit) {
      auto it = c.yanit->SiteDisk.find(site.Domain);
      if (it != c.yanit->SiteDisk.end()) disk = it->second;
      db_boyut = c.yanit->DBBoyut;
    }
  }

  auto yedek = yedek_okuma.get();
  std::vector<snapRow> anliklar;
  std::optional<ajanproto::GeriYukleme> geri;
  bool geri_suruyor = false;
  if (yedek) {
    geri_suruyor = yedek->GeriYukleniyor;
    anliklar = siteSnapshots(*yedek, site.Domain);
    // The snapshot list is cut only after filtering by site, so ten rows of this site remain, not
    // ten of the whole server.
    if (anliklar.size() > 10) anliklar.resize(10);
    // SonGeri is the last restore on the server, whichever site it was for, so it is shown only if
    // its domain is this one.
    if (yedek->SonGeri && yedek->SonGeri->Domain == site.Domain) geri = yedek->SonGeri;
  }

  // An invalid future becomes a default kaynakView; its empty Durum makes KaynakVerisi report
  // "Yok".
  std::optional<kaynakView> kaynak = kaynak_okuma.valid() ? kaynak_okuma.get() : kaynakView{};

  std::optional<saglikKarne> saglik;
  {
    auto sonlar = saglikSonlar(s);
    if (auto it = sonlar.find(site.ID); it != sonlar.end()) saglik = it->second;
  }
  site.Onizleme = onizlemeZamani(s, site.ID);

  // ---- The page's view model ----
  Veri d{Veri::type::object};
  Veri sv{Veri::type::object};
  sv.set("ID", V(site.ID));
  sv.set("Domain", site.Domain);
  sv.set("Status", site.Status);
  sv.set("StatusEtiket", durumEtiketi(site.Status));
  // Puts the status into the key itself, "Durum_aktif" for instance, so that the template can
  // branch on the presence of a key instead of comparing strings.
  sv.set("Durum_" + site.Status, true);
  sv.set("PHPVersion", site.PHPVersion);
  sv.set("CreatedAt", gun(site.CreatedAt));
  if (!site.URL.empty()) sv.set("URL", site.URL);
  sv.set("SFTPEnabled", site.SFTPEnabled);
  if (site.Onizleme != 0) sv.set("Onizleme", V(site.Onizleme));
  if (!site.Node.empty()) sv.set("Uygulama", "Node.js " + site.Node);
  else if (!site.Python.empty()) sv.set("Uygulama", "Python " + site.Python);
  d.set("Site", sv);

  Liste dl;
  for (auto& x : dbler) {
    Veri v{Veri::type::object};
    v.set("ID", V(x.ID));
    v.set("Name", x.Name);
    auto it = db_boyut.find(x.Name);
    v.set("Boyut", boyut(it == db_boyut.end() ? int64_t(0) : it->second));
    v.set("CreatedAt", gun(x.CreatedAt));
    dl.push_back(v);
  }
  d.set("Databases", dl);
  d.set("DBSayisi", V(int64_t(dbler.size())));
  d.set("VarDB", !dbler.empty());
  if (!s.PMAURL.empty()) d.set("PMAURL", s.PMAURL);
  d.set("SFTPHost", s.SFTPHost);
  d.set("SFTPPort", s.SFTPPort);
  // Passwords reach the page only through seed. siteDetail passes an empty one, so an ordinary
  // page load shows no credentials.
  if (seed.Creds) {
    Veri c{Veri::type::object};
    c.set("Name", seed.Creds->Name);
    c.set("User", seed.Creds->User);
    c.set("Password", seed.Creds->Password);
    d.set("Creds", c);
  }
  if (seed.SFTPCreds) {
    Veri c{Veri::type::object};
    c.set("Host", seed.SFTPCreds->Host);
    c.set("Port", seed.SFTPCreds->Port);
    c.set("User", seed.SFTPCreds->User);
    c.set("Password", seed.SFTPCreds->Password);
    d.set("SFTPCreds", c);
  }
  d.set("FormDBEk", seed.FormDBEk);
  d.set("DiskBytes", boyut(disk));

  // Without an agent answer the Backup key is missing altogether, which differs from a Backup
  // whose Kurulu is false.
  if (yedek) {
    Veri b{Veri::type::object};
    b.set("Kurulu", yedek->Kurulu);
    d.set("Backup", b);
    Liste al;
    for (auto& a : anliklar) {
      Veri v{Veri::type::object};
      v.set("ID", a.ID);
      v.set("Kisa", a.Kisa);
      v.set("Zaman", tarih(a.Zaman));
      al.push_back(v);
    }
    d.set("Snapshots", al);
    d.set("VarSnapshot", !anliklar.empty());
  }
  if (geri) {
    Veri g{Veri::type::object};
    g.set("Baslangic", tarih(geri->Baslangic));
    // A record without an end runs only while the restore unit does; one
    // whose job died is a failure, not a restore running forever.
    if (geri->Bitis == 0 && geri_suruyor) g.set("Suruyor", true);
    else if (geri->Bitis != 0 && geri->OK)
      g.set("Basarili", geri->Mesaj.empty() ? std::string("Geri yükleme tamamlandı.") : geri->Mesaj);
    else g.set("Hata", geri->Hata.empty() ? std::string("hata") : geri->Hata);
    d.set("Restore", g);
  }

  Liste sl;
  for (auto& a : subs) {
    Veri v{Veri::type::object};
    v.set("ID", V(a.ID));
    v.set("Name", a.Name);
    std::string host = a.Name + "." + site.Domain;
    v.set("Host", host);
    v.set("URL", siteAdresi(host, ssl.Cert, http_port, https_port));
    // A Laravel subdomain is served from the project's inner public folder: "blog" gives
    // "public/blog/public", and any other type gives "public/blog".
    v.set("Klasor", "public/" + a.Name + (a.Tur == "laravel" ? "/public" : ""));
    v.set("Turler", TurListesi(a.Tur, true));
    sl.push_back(v);
  }
  d.set("Subs", sl);
  d.set("VarSub", !subs.empty());
  d.set("FormSub", seed.FormSub);
  d.set("Turler", TurListesi(seed.FormSubTur, false));
  d.set("HTTPPort", V(http_port));
  d.set("HTTPSPort", V(https_port));

  Veri sslv{Veri::type::object};
  sslv.set("Sinif", ssl.DurumSinif());
  sslv.set("Metin", ssl.DurumMetin());
  sslv.set("Deneme", ssl.Deneme);
  if (ssl.Cert) {
    Veri c{Veri::type::object};
    c.set("Bitis", gun(ssl.Cert->Bitis));
    c.set("Kalan", V(ssl.Kalan));
    c.set("Veren", ssl.Cert->Veren);
    sslv.set("Cert", c);
  }
  Liste adl;
  for (auto& ad : ssl.Adlar) {
    Veri v{Veri::type::object};
    v.set("Ad", ad);
    v.set("Kapsar", ajanproto::Kapsar(ssl.Cert, ad));
    adl.push_back(v);
  }
  sslv.set("Adlar", adl);
  // The offer to fetch a certificate depends on a missing certificate or an uncovered name; the
  // days left play no part in it.
  sslv.set("Al", !ssl.Cert || !ssl.Eksik.empty());
  d.set("SSL", sslv);

  d.set("Mailboxes", V(kutular));
  // With no mailbox yet, the link jumps straight to the form that adds one. A failed count also
  // leaves kutular at 0 and so leads there.
  d.set("PostaLink", "/eposta?site=" + std::to_string(site.ID) + (kutular == 0 ? "#kutu-ekle" : ""));
  d.set("DNS", siteDNSVerisi(dns, se.CSRF, site.ID));
  if (kaynak) d.set("Kaynak", KaynakVerisi(*kaynak));
  else d.set("Kaynak", Veri(Veri::type::object));
  if (saglik) {
    Veri k{Veri::type::object};
    k.set("Not", saglik->Not);
    k.set("Puan", V(saglik->Puan));
    d.set("Saglik", k);
  }

  auto p = siteSayfaVerisi(site.Domain, se, u);
  p.Mesaj = mesaj;
  p.Error = hata;
  p.Data = std::move(d);
  s.render(w, "site", std::move(p));
}

}  // namespace web
