/*
 * Shows and changes the hourly limits for outgoing mail, reopens stopped senders and checks the
 * server's address against DNS blocklists. The limits live in the database settings, while the
 * agent enforces them and reports the counts, so a save goes to the agent first and is stored only
 * after it agrees. The page handlers meet in renderGonderim, which collects agent state, sender
 * rows and blocklist result for one template. Blocklist answers come from a cache in the server
 * object guarded by its mutex, so a page view normally causes no DNS traffic.
 */
#include "web/posta/gonderim.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <ctime>
#include <future>

#include "ajanproto/kurallar.h"
#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/metin.h"
#include "web/dns/dns.h"
#include "web/mesajlar.h"
#include "web/sablon_fonk.h"
#include "web/server.h"
#include "web/siteler.h"

namespace web {

namespace {

// Messages per hour, used until a limit has been stored; the mailbox value stays below the site
// value, as the rule for the pair demands.
constexpr int64_t kSiteVarsayilan = 500, kKutuVarsayilan = 200;
// In seconds, like the clock it is compared with: 1800.
constexpr int64_t kDnsblOmru = 30 * 60;
constexpr auto kDnsblSuresi = std::chrono::seconds(5);

// Accepts a minus sign, so range checks remain the caller's task. v may already be changed when
// the result is false, as with "12a".
bool TamSayi(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// A stored text that is not a whole number, the empty text included, counts as not set and gives
// the default.
int64_t AyarSayi(Server& s, const char* anahtar, int64_t varsayilan) {
  int64_t v = 0;
  return TamSayi(s.DB.Setting(anahtar), v) ? v : varsayilan;
}

Veri V(int64_t n) { return Veri(std::to_string(n)); }

// Durduruldu is a Unix time where 0 means not stopped; it becomes a flag and a text here, so that
// 0 is not shown as a date in 1970.
Veri SatirVerisi(const gonderimSatir& r) {
  Veri v{Veri::type::object};
  v.set("Kimlik", r.Kimlik);
  v.set("Ad", r.Ad);
  v.set("Site", r.Site);
  v.set("Saat", V(r.Saat));
  v.set("Gun", V(r.Gun));
  v.set("Sinir", V(r.Sinir));
  v.set("Yuzde", V(r.Yuzde()));
  v.set("W", V(pct(r.Yuzde())));
  v.set("Seviye", seviye(r.Yuzde()));
  v.set("Durdu", r.Durduruldu != 0);
  v.set("Durduruldu", r.Durduruldu != 0 ? tarih(r.Durduruldu) : std::string());
  return v;
}

// The site's domain in the account, or site<N>.
std::string SiteAdi(Server& s, int64_t hesap, const std::string& no) {
  // The name only serves the audit entry. A database error is therefore logged and the number used
  // instead, so that gonderimAc can still reopen the sender.
  int64_t n = 0;
  if (TamSayi(no, n)) {
    try {
      if (auto r = s.DB.QueryRow("SELECT domain FROM sites WHERE id = ? AND account_id = ?", n, hesap))
        return r->Metin(0);
    } catch (const std::exception& e) {
      metin::Gunluk(std::string("gonderim: ") + e.what());
    }
  }
  return "site" + no;
}

int64_t Simdi() { return static_cast<int64_t>(::time(nullptr)); }

}  // namespace

int64_t gonderimSatir::Yuzde() const {
  // Without a limit there is nothing to divide by. Otherwise the share is rounded half up and
  // capped: 125 of 200 is 62.5 and shows as 63, 600 of 500 shows as 100.
  if (Sinir <= 0) return 0;
  auto y = static_cast<int64_t>(std::floor(static_cast<double>(Saat) * 100.0 / static_cast<double>(Sinir) + 0.5));
  return std::min<int64_t>(y, 100);
}

ajanproto::GonderimSinir gonderimSiniri(Server& s) {
  return {AyarSayi(s, "gonderim_site", kSiteVarsayilan), AyarSayi(s, "gonderim_kutu", kKutuVarsayilan)};
}

// Joins three maps of the agent, all keyed by sender ID, into rows. Son24 takes its senders from
// the daily counts and Durdurulan from the stopped ones, so a sender may appear in both lists.
gonderimSatirlari_ gonderimSatirlari(Server& s, int64_t hesap, const ajanproto::GonderimDurum& d,
                                     const ajanproto::GonderimSinir& sinir) {
  std::map<std::string, std::string> adlar;
  try {
    for (const auto& site : listSites(s, hesap, 0)) adlar["site:" + std::to_string(site.ID)] = site.Domain;
  } catch (const std::exception&) {
    // Names are a convenience: without them the rows read "site12" and the page still works.
    adlar.clear();
  }
  // Stands in for a map the agent left out. It is static so that the references below can bind to
  // it.
  static const std::map<std::string, int64_t> bos;
  const auto& saat = d.Saat ? *d.Saat : bos;
  const auto& gun = d.Gun ? *d.Gun : bos;
  const auto& dur = d.Durdurulan ? *d.Durdurulan : bos;
  auto satir = [&](const std::string& kimlik) {
    gonderimSatir r;
    r.Kimlik = kimlik;
    if (auto it = saat.find(kimlik); it != saat.end()) r.Saat = it->second;
    if (auto it = gun.find(kimlik); it != gun.end()) r.Gun = it->second;
    if (auto it = dur.find(kimlik); it != dur.end()) r.Durduruldu = it->second;
    // Both prefixes, "site:" and "kutu:", are five characters long, which is what substr(5) relies
    // on. "site:12" is shown under its domain if known, else as "site12"; the prefix also decides
    // which of the two limits applies.
    if (metin::BasliyorMu(kimlik, "site:")) {
      r.Site = true;
      auto it = adlar.find(kimlik);
      r.Ad = it != adlar.end() ? it->second : "site" + kimlik.substr(5);
      r.Sinir = sinir.Site;
    } else {
      r.Ad = metin::BasliyorMu(kimlik, "kutu:") ? kimlik.substr(5) : kimlik;
      r.Sinir = sinir.Kutu;
    }
    return r;
  };
  gonderimSatirlari_ out;
  for (const auto& [k, v] : gun) out.Son24.push_back(satir(k));
  for (const auto& [k, v] : dur) out.Durdurulan.push_back(satir(k));
  // Busiest sender of the day first, equal counts by name, so that the order does not jump between
  // page views.
  std::sort(out.Son24.begin(), out.Son24.end(), [](const gonderimSatir& a, const gonderimSatir& b) {
    return a.Gun != b.Gun ? a.Gun > b.Gun : a.Ad < b.Ad;
  });
  // Latest stop first; a stable sort leaves senders stopped in the same second in key order.
  std::stable_sort(out.Durdurulan.begin(), out.Durdurulan.end(),
                   [](const gonderimSatir& a, const gonderimSatir& b) { return a.Durduruldu > b.Durduruldu; });
  return out;
}

// Sends the stored limits again without a user behind it, hence audit user 0 and no IP. An error
// that contains "kurulu değil" is passed over, because a server without that component has no
// limits to apply.
void syncGonderim(Server& s) {
  ajanproto::Request q;
  q.Komut = "gonderim_yaz";
  q.Gonderim = gonderimSiniri(s);
  auto c = s.Ajan.Call(q);
  if (c.hata && c.hata->find("kurulu değil") == std::string::npos) s.DB.Audit(0, "gonderim_sinir_hata", *c.hata, "");
}

// --- the page ---

namespace {

struct gonderimData {
  ajanproto::GonderimDurum Durum;
  std::string AjanHata;
  ajanproto::GonderimSinir Sinir;
  gonderimSatirlari_ Satirlar;
  dnsblSonuc Liste;
};

// form fills only the two input boxes, so a rejected entry comes back as typed, while the rows are
// measured against the stored limits.
void renderGonderim(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u,
                    const ajanproto::GonderimSinir& form, const std::string& yesil, const std::string& kirmizi) {
  gonderimData g;
  g.Sinir = form;
  {
    ajanproto::Request q;
    q.Komut = "gonderim_durum";
    auto c = s.Ajan.Call(q);
    // Three outcomes: an error text, an agent that reports the component as not installed, and a
    // usable state. In the first two g.Durum keeps its defaults and the rows stay empty.
    if (c.hata) {
      g.AjanHata = *c.hata;
    } else if (c.yanit && c.yanit->GonderimDurum && c.yanit->GonderimDurum->Kurulu) {
      g.Durum = *c.yanit->GonderimDurum;
      g.Satirlar = gonderimSatirlari(s, u.AccountID, g.Durum, gonderimSiniri(s));
    }
  }
  g.Liste = dnsblDenetle(s, metin::Baglam(), r.SorguDegeri("yenile") == "1");

  Veri d{Veri::type::object};
  // A text counts as set even when empty, so the boxes test flags.
  d.set("VarAjanHata", !g.AjanHata.empty());
  d.set("AjanHata", g.AjanHata);
  d.set("Kurulu", g.Durum.Kurulu);
  Liste son24, durdu;
  for (const auto& x : g.Satirlar.Son24) son24.push_back(SatirVerisi(x));
  for (const auto& x : g.Satirlar.Durdurulan) durdu.push_back(SatirVerisi(x));
  d.set("Satirlar", son24);
  d.set("VarSatir", !g.Satirlar.Son24.empty());
  d.set("Durdurulan", durdu);
  d.set("SiteSinir", V(g.Sinir.Site));
  d.set("KutuSinir", V(g.Sinir.Kutu));
  d.set("Min", V(ajanproto::GonderimEnAz));
  d.set("Max", V(ajanproto::GonderimEnCok));
  Veri l{Veri::type::object};
  l.set("IP", g.Liste.IP);
  l.set("VarIP", !g.Liste.IP.empty());
  l.set("Listede", V(g.Liste.Listede()));
  // "Clean" is a finding: it needs at least one list that answered.
  l.set("Temiz", g.Liste.Listede() == 0 && g.Liste.Yanitlayan() > 0);
  // Covers an empty result too, as returned for a server address without IPv4 form. With six
  // lists, two failed and four clean, this flag is false and Temiz true; with all six failed it is
  // the other way round.
  l.set("Denetlenemedi", g.Liste.Yanitlayan() == 0);
  l.set("Zaman", g.Liste.Zaman ? tarih(g.Liste.Zaman) : std::string("—"));
  Liste sonuclar;
  for (const auto& x : g.Liste.Sonuclar) {
    Veri v{Veri::type::object};
    v.set("Ad", x.Liste.Ad);
    v.set("Bolge", x.Liste.Bolge);
    v.set("Adres", x.Liste.Adres);
    v.set("Durum", x.Durum);
    v.set("Cevap", x.Cevap);
    v.set("Temiz", x.Durum == "temiz");
    v.set("Listede", x.Durum == "listede");
    v.set("Hata", x.Durum == "hata");
    sonuclar.push_back(v);
  }
  l.set("Sonuclar", sonuclar);
  d.set("Kara", l);

  pageData p;
  p.Title = "Giden Posta";
  p.Nav = "gonderim";
  p.User = u;
  p.CSRF = se.CSRF;
  p.Mesaj = yesil;
  p.Error = kirmizi;
  p.Data = std::move(d);
  if (!kirmizi.empty()) w.Durum(400);
  s.render(w, "gonderim", std::move(p));
}

}  // namespace

void gonderimPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  renderGonderim(s, w, r, se, u, gonderimSiniri(s), Bildirim(r), "");
}

// The order matters: check, agent, database. Limits the agent refuses are never stored, so a later
// syncGonderim cannot send them again.
void gonderimSave(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  ajanproto::GonderimSinir yeni;
  // A field that is not a number fails the range test below.
  if (!TamSayi(r.FormDegeri("site"), yeni.Site)) yeni.Site = 0;
  if (!TamSayi(r.FormDegeri("kutu"), yeni.Kutu)) yeni.Kutu = 0;
  if (auto h = yeni.Validate()) {
    renderGonderim(s, w, r, se, u, yeni, "", *h);
    return;
  }
  ajanproto::Request q;
  q.Komut = "gonderim_yaz";
  q.Gonderim = yeni;
  auto c = s.Ajan.Call(q);
  const std::string ip = r.IstemciIP();
  if (c.hata) {
    s.DB.Audit(u.ID, "gonderim_sinir_hata", *c.hata, ip);
    renderGonderim(s, w, r, se, u, yeni, "", "Sınır uygulanamadı: " + *c.hata);
    return;
  }
  // The pair is one rule (a mailbox never above its site): stored together
  // or not at all, so the stored pair is always one the agent accepts.
  auto kayit = Yazim(s.DB, [&](db::DB& d) {
    d.SetSetting("gonderim_site", std::to_string(yeni.Site));
    d.SetSetting("gonderim_kutu", std::to_string(yeni.Kutu));
  });
  // Written even if storing failed, because the agent has already applied the limits. In that case
  // the page shows the success notice together with the warning.
  s.DB.Audit(u.ID, "gonderim_sinir_degisti",
             "site " + std::to_string(yeni.Site) + "/saat, kutu " + std::to_string(yeni.Kutu) + "/saat", ip);
  std::string uyari;
  if (!kayit.Tamam()) {
    uyari = kayitGeride(s, u, ip, "gönderim sınırı", kayit.neden);
    w.Durum(500);
  }
  renderGonderim(s, w, r, se, u, yeni, "Gönderim sınırı uygulandı.", uyari);
}

void gonderimAc(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  std::string kimlik = r.FormDegeri("kimlik");
  // Must come before the substr calls below, which throw on a text shorter than five characters
  // and expect one of the two prefixes.
  if (!ajanproto::ValidGonderimKimlik(kimlik)) {
    w.Metin(400, "Geçersiz gönderen");
    return;
  }
  std::string ad = metin::BasliyorMu(kimlik, "kutu:") ? kimlik.substr(5) : SiteAdi(s, u.AccountID, kimlik.substr(5));
  ajanproto::Request q;
  q.Komut = "gonderim_ac";
  q.Kimlik = kimlik;
  auto c = s.Ajan.Call(q);
  const std::string ip = r.IstemciIP();
  if (c.hata) {
    s.DB.Audit(u.ID, "gonderim_ac_hata", ad + ": " + *c.hata, ip);
    renderGonderim(s, w, r, se, u, gonderimSiniri(s), "", "Gönderim açılamadı: " + *c.hata);
    return;
  }
  s.DB.Audit(u.ID, "gonderim_acildi", ad, ip);
  // The key travels in the address, and gonderimPage turns it into the green notice through
  // Bildirim.
  w.Yonlendir(Bildirimli("/eposta/gonderim", "gonderim_acildi"));
}

// --- blocklists ---

int dnsblSonuc::Listede() const {
  return static_cast<int>(std::count_if(Sonuclar.begin(), Sonuclar.end(),
                                        [](const dnsblDurum& d) { return d.Durum == "listede"; }));
}

int dnsblSonuc::Yanitlayan() const {
  // Counts both "temiz" and "listede", since either means that the list gave an answer.
  return static_cast<int>(std::count_if(Sonuclar.begin(), Sonuclar.end(),
                                        [](const dnsblDurum& d) { return d.Durum != "hata"; }));
}

// The clock is a member, so the age test in dnsblDenetle follows whatever function is set there.
dnsblCache::dnsblCache() : listeler(dnsblListeleri()), saat(Simdi) {}

std::vector<dnsbl> dnsblListeleri(const std::string& bolgeler, const std::string& sayfalar) {
  std::vector<dnsbl> l = {
      {"Spamhaus ZEN", "zen.spamhaus.org", "https://check.spamhaus.org/"},
      {"Barracuda", "b.barracudacentral.org", "https://www.barracudacentral.org/lookups"},
      {"SpamCop", "bl.spamcop.net", "https://www.spamcop.net/bl.shtml"},
      {"Mailspike", "bl.mailspike.net", "https://mailspike.org/iplookup.html"},
      {"PSBL", "psbl.surriel.com", "https://psbl.org/"},
      {"UCEPROTECT 1", "dnsbl-1.uceprotect.net", "https://www.uceprotect.net/en/rblcheck.php"},
  };
  // Replacements go by position and need exactly as many entries as the table has rows, here six.
  // With any other number the built-in values stay, since a shifted list would pair names with the
  // wrong zones. Zones and pages are replaced independently.
  auto b = metin::Bol(bolgeler, ',');
  if (!bolgeler.empty() && b.size() == l.size())
    for (size_t i = 0; i < l.size(); ++i) l[i].Bolge = std::string(metin::Kirp(b[i]));
  auto p = metin::Bol(sayfalar, ',');
  if (!sayfalar.empty() && p.size() == l.size())
    for (size_t i = 0; i < l.size(); ++i) l[i].Adres = std::string(metin::Kirp(p[i]));
  return l;
}

dnsblDurum dnsblSorgu(const metin::Baglam& b, dnsLookup& ara, const std::string& ters, const dnsbl& liste) {
  dnsblDurum d{liste, "temiz", ""};
  std::vector<std::string> adresler;
  if (auto h = ara.LookupHost(b, ters + "." + liste.Bolge, adresler)) {
    // A name that does not exist, or one without addresses, is not listed.
    if (metin::BitiyorMu(*h, ": no such host")) return d;
    d.Durum = "hata";
    d.Cevap = "sorgulanamadı";
    return d;
  }
  for (const auto& a : adresler) {
    in_addr x{};
    if (::inet_pton(AF_INET, a.c_str(), &x) != 1) continue;
    uint32_t v = ntohl(x.s_addr);
    if ((v >> 24) != 127) continue;
    if ((v >> 8) == 0x7fffff) {
      d.Durum = "hata";
      d.Cevap = "liste sorguyu reddetti (" + a + ")";
    } else {
      d.Durum = "listede";
      d.Cevap = a;
    }
  }
  return d;
}

namespace {

// Dotted IPv4 (also written as IPv4-mapped IPv6) reversed; empty otherwise.
std::string TersIPv4(const std::string& ip) {
  unsigned char o[4];
  in_addr a4{};
  in6_addr a6{};
  if (::inet_pton(AF_INET, ip.c_str(), &a4) == 1) {
    std::memcpy(o, &a4, 4);
  } else if (::inet_pton(AF_INET6, ip.c_str(), &a6) == 1 && IN6_IS_ADDR_V4MAPPED(&a6)) {
    std::memcpy(o, a6.s6_addr + 12, 4);
  } else {
    return "";
  }
  return std::to_string(o[3]) + "." + std::to_string(o[2]) + "." + std::to_string(o[1]) + "." + std::to_string(o[0]);
}

}  // namespace

dnsblSonuc dnsblDenetle(Server& s, const metin::Baglam& b, bool zorla) {
  dnsblCache& c = *s.dnsbl;
  // Held during the lookups as well: a second page view waits and then finds the fresh result
  // instead of querying all lists again.
  std::lock_guard kilit(c.mu);
  const int64_t simdi = c.saat();
  // A result 1799 seconds old is reused, one of 1800 is not. A changed server address also makes
  // it useless, whatever its age.
  if (!zorla && c.son && c.son->IP == s.SunucuIP && simdi - c.son->Zaman < kDnsblOmru) return *c.son;
  std::string ters = TersIPv4(s.SunucuIP);
  if (ters.empty()) return {};

  std::shared_ptr<dnsLookup> ara = s.DNSBL;
  if (!ara) {
    std::string adres = s.DNSBLCozucu.empty() ? "127.0.0.1:5335" : s.DNSBLCozucu;
    size_t k = adres.rfind(':');
    uint16_t port = 53;
    std::string host = adres;
    if (k != std::string::npos) {
      host = adres.substr(0, k);
      int64_t p = 0;
      if (TamSayi(adres.substr(k + 1), p) && p > 0 && p < 65536) port = static_cast<uint16_t>(p);
    }
    ara = std::make_shared<Cozucu>(host, port);
  }
  dnsblSonuc sonuc;
  sonuc.IP = s.SunucuIP;
  sonuc.Zaman = simdi;
  // Sized before the tasks start, so each writes to its own slot without a lock and the vector
  // never moves under them.
  sonuc.Sonuclar.resize(c.listeler.size());
  std::vector<std::future<void>> isler;
  // The lists are queried in parallel, so the wait is set by the slowest one and not by their sum.
  // i is captured by value because the loop goes on changing it.
  for (size_t i = 0; i < c.listeler.size(); ++i)
    isler.push_back(std::async(std::launch::async, [&, i] {
      try {
        sonuc.Sonuclar[i] = dnsblSorgu(b.Sinirla(kDnsblSuresi), *ara, ters, c.listeler[i]);
      } catch (const std::exception&) {
        sonuc.Sonuclar[i] = {c.listeler[i], "hata", "sorgulanamadı"};
      }
    }));
  // The tasks use locals by reference, so all must have finished before the result is cached and
  // returned.
  for (auto& f : isler) f.get();
  c.son = sonuc;
  return sonuc;
}

}  // namespace web
