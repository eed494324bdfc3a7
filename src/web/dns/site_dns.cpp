// The Cloudflare client from the stored token, the zone lookup every DNS page
// shares, pointing a site's names at this server, and the reads behind the
// site page's DNS card.
#include <fmt/format.h>

#include "ajanproto/kurallar.h"
#include "db/db.h"
#include "metin/metin.h"
#include "web/dns/dns.h"

namespace web {

namespace {

// Turns the stored Cloudflare token into a client, then uses it to change a site's DNS or to
// report on it. pointSite finds or creates the zone through bolgeyeAktar, which also copies the
// old name server's records, and then points the site's names at SunucuIP; mesaj puts the outcome
// into words. siteDNSStatus reads through zoneFor, creates nothing, and filters the zone's records
// with siteninKayitlari. Both take their names from siteAdlariFor, so the page checks the same
// names that pointSite sets, and both report Cloudflare errors in a field of the result.
bool altinda(const std::string& ad, const std::string& alan) {
  return ad == alan || metin::BitiyorMu(ad, "." + alan);
}

}  // namespace

cloudflare::Client cfIstemci(Server& s, const std::string& token) {
  auto c = cloudflare::Client::New(token);
  if (!s.CFBaseURL.empty()) c.BaseURL = s.CFBaseURL;
  return c;
}

// No stored token is an ordinary state, reported as nullopt, so a caller must test the result
// before using it: pointSite turns it into kAnahtarYok, siteDNSStatus returns before it sets Var.
std::optional<cloudflare::Client> cf(Server& s) {
  std::string t = s.DB.Setting("cloudflare_token");
  if (t.empty()) return std::nullopt;
  return cfIstemci(s, t);
}

// No error and no zone together mean that the zone does not exist, which can happen only with
// create false. Callers therefore check hata first and zone second.
bolgeSonuc zoneFor(const metin::Baglam& b, const cloudflare::Client& c, const std::string& domain, bool create) {
  bolgeSonuc o;
  if ((o.hata = c.FindZone(b, domain, o.zone))) return o;
  if (!o.zone && create) {
    cloudflare::Zone z;
    if ((o.hata = c.CreateZone(b, domain, z))) return o;
    o.zone = std::move(z);
    o.created = true;
  }
  return o;
}

// An existing zone is returned untouched unless eksigi_tamamla is set and its status is not
// active. The old server's records are read before a zone is created, and the import comes last
// because it needs the zone.
bolgeSonuc bolgeyeAktar(Server& s, const metin::Baglam& b, const cloudflare::Client& c, const std::string& domain,
                        const std::vector<std::string>& adlar, bool eksigi_tamamla) {
  bolgeSonuc o;
  if ((o.hata = c.FindZone(b, domain, o.zone))) return o;
  // An active zone is what the world asks already: nothing left to copy.
  if (o.zone && (!eksigi_tamamla || o.zone->Status == "active")) return o;
  auto apex = cloudflare::ApexOf(domain);
  if (apex.hata) {
    o.hata = apex.hata;
    return o;
  }
  // Records to copy. A domain without a name server, or one that does not
  // answer, only makes the copy smaller: the probe gets half of the time left,
  // so an old host that is gone cannot leave none for making the zone.
  std::vector<cloudflare::Record> kopya;
  auto yb = b.Sinirla(b.Kalan() / 2);
  if (s.AuthDNS) {
    kopya = mevcutKayitlar(yb, *s.AuthDNS, apex.alan, adlar);
  } else if (auto a = authResolver(s, yb, apex.alan); !a.hata && a.kaynak) {
    kopya = mevcutKayitlar(yb, *a.kaynak, apex.alan, adlar);
  }
  if (!o.zone) {
    cloudflare::Zone z;
    if ((o.hata = c.CreateZone(b, domain, z))) return o;
    o.zone = z;
    o.created = true;
  }
  // Copied and skipped rows are kept even when the import fails, so hata can be set together with
  // a zone and a partial list.
  auto d = c.ImportRecords(b, *o.zone, kopya);
  o.satirlar = std::move(d.satirlar);
  o.atlanan = std::move(d.atlanan);
  o.hata = d.hata;
  return o;
}

std::vector<std::string> siteAdlariFor(Server& s, const siteRow& site) {
  return ajanproto::SiteAdlari(site.Domain, subdomainNames(s, site.ID));
}

// Works through the names in order and stops at the first one that fails; changes already made
// stay, and Degisiklikler lists them beside the error. Token and server address are checked first,
// so a missing setting is reported before a zone is created.
dnsSonuc pointSite(Server& s, const metin::Baglam& b, const siteRow& site, bool eksigi_tamamla) {
  dnsSonuc o;
  auto c = cf(s);
  if (!c) {
    o.hata = kAnahtarYok;
    return o;
  }
  if (s.SunucuIP.empty()) {
    o.hata = kIPYok;
    return o;
  }
  auto bz = bolgeyeAktar(s, b, *c, site.Domain, siteAdlariFor(s, site), eksigi_tamamla);
  o.Kopyalanan = bz.satirlar;
  o.Atlanan = bz.atlanan;
  if (bz.hata || !bz.zone) {
    o.hata = bz.hata ? bz.hata : cloudflare::Hata("Cloudflare bölgesi bulunamadı");
    return o;
  }
  // At most one of the two is set. A zone made in this call counts as new whatever its status; an
  // older one is reported only while it is not active.
  if (bz.created) o.YeniBolge = bz.zone;
  else if (bz.zone->Status != "active") o.BekleyenBolge = bz.zone;
  for (auto& ad : siteAdlariFor(s, site)) {
    auto d = c->PointA(b, *bz.zone, ad, s.SunucuIP);
    o.Degisiklikler.insert(o.Degisiklikler.end(), d.satirlar.begin(), d.satirlar.end());
    if (d.hata) {
      o.hata = d.hata;
      return o;
    }
  }
  return o;
}

std::string dnsSonuc::mesaj() const {
  std::string m = Degisiklikler.empty() ? "DNS güncel, değişiklik gerekmedi."
                                        : "DNS güncellendi: " + metin::Birlestir(Degisiklikler, "; ") + ".";
  if (YeniBolge) {
    m += " " + YeniBolge->Name + " Cloudflare'e eklendi";
    if (!Kopyalanan.empty())
      m += fmt::format("; mevcut {} kayıt kopyalandı ({})", Kopyalanan.size(), metin::Birlestir(Kopyalanan, ", "));
    m += ". Alan adı sağlayıcınızın panelinde ad sunucularını şunlar yapın: " +
         metin::Birlestir(YeniBolge->NameServers, ", ") + ".";
  } else if (BekleyenBolge) {
    if (!Kopyalanan.empty())
      m += fmt::format(" Eski sunucudan eksik kalan {} kayıt kopyalandı ({}).", Kopyalanan.size(),
                       metin::Birlestir(Kopyalanan, ", "));
    m += " Not: " + BekleyenBolge->Name + " bölgesi Cloudflare'de henüz etkin değil; alan adı sağlayıcısındaki ad " +
         "sunucuları " + metin::Birlestir(BekleyenBolge->NameServers, ", ") + " olmalı.";
  }
  if (!Atlanan.empty()) m += " Kopyalanamayan kayıtlar: " + metin::Birlestir(Atlanan, "; ") + ".";
  return m;
}

std::optional<std::string> hostOf(const std::string& adres) {
  for (unsigned char c : adres)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  // A scheme: a letter, then letters, digits, '+', '-', '.', up to ':'.
  size_t i = 0;
  if (adres.empty() || !std::isalpha(static_cast<unsigned char>(adres[0]))) return std::string();
  while (i < adres.size() && (std::isalnum(static_cast<unsigned char>(adres[i])) || adres[i] == '+' ||
                              adres[i] == '-' || adres[i] == '.'))
    ++i;
  if (i >= adres.size() || adres[i] != ':') return std::string();
  // "localhost:8080" passes the scheme scan but has "80" after the colon, so it counts as having
  // no host.
  if (adres.compare(i + 1, 2, "//") != 0) return std::string();
  std::string yetki = adres.substr(i + 3);
  yetki = yetki.substr(0, yetki.find_first_of("/?#"));
  if (auto at = yetki.rfind('@'); at != std::string::npos) yetki = yetki.substr(at + 1);
  std::string host, port;
  // An IPv6 address holds colons itself, so the brackets mark its end: "[::1]:8080" gives host
  // "::1" and port "8080".
  if (!yetki.empty() && yetki[0] == '[') {
    size_t k = yetki.find(']');
    if (k == std::string::npos) return std::nullopt;
    host = yetki.substr(1, k - 1);
    std::string kalan = yetki.substr(k + 1);
    if (!kalan.empty()) {
      if (kalan[0] != ':') return std::nullopt;
      port = kalan.substr(1);
    }
  } else {
    size_t k = yetki.rfind(':');
    host = yetki.substr(0, k);
    if (k != std::string::npos) port = yetki.substr(k + 1);
  }
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return host;
}

dokunulmaz dokunulmazAdlar(Server& s, const siteRow& site) {
  dokunulmaz d;
  try {
    for (auto& r : s.DB.Query("SELECT domain FROM sites WHERE id != ?", site.ID)) {
      std::string a = r.Metin(0);
      // Other sites matter here only when they lie below this one: for example.com the site
      // shop.example.com is listed, an unrelated domain is not.
      if (metin::BitiyorMu(a, "." + site.Domain)) d.digerSiteler.push_back(a);
    }
  } catch (const std::exception&) {
    d.digerSiteler.clear();
  }
  auto ekle = [&](const std::string& h) {
    if (!h.empty()) d.panelAdlari.push_back(metin::Kucuk(h));
  };
  ekle(s.Posta.Sunucu);
  ekle(s.SFTPHost);
  ekle(hostOf(s.WebmailURL).value_or(""));
  ekle(hostOf(s.PMAURL).value_or(""));
  return d;
}

std::vector<cloudflare::Record> siteninKayitlari(Server& s, const siteRow& site,
                                                 const std::vector<cloudflare::Record>& kayitlar) {
  auto d = dokunulmazAdlar(s, site);
  std::vector<cloudflare::Record> o;
  for (auto& r : kayitlar) {
    std::string ad = metin::Kucuk(r.Name);
    if (!altinda(ad, site.Domain)) continue;
    bool disla = false;
    for (auto& p : d.panelAdlari) disla = disla || ad == p;
    for (auto& x : d.digerSiteler) disla = disla || altinda(ad, x);
    if (!disla) o.push_back(r);
  }
  return o;
}

std::optional<std::string> allMailDomains(Server& s, std::vector<std::string>& out) {
  out.clear();
  try {
    for (auto& r : s.DB.Query(
             "SELECT DISTINCT s.domain FROM sites s WHERE EXISTS (SELECT 1 FROM mailboxes m WHERE m.site_id = "
             "s.id) OR EXISTS (SELECT 1 FROM mail_forwards f WHERE f.site_id = s.id) ORDER BY s.domain"))
      out.push_back(r.Metin(0));
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// Tamam starts as "the zone exists" and falls to false with a name that does not point here.
// Without a zone the names are still listed, but unchecked.
siteDNS siteDNSStatus(Server& s, const metin::Baglam& b, const siteRow& site) {
  siteDNS d;
  d.SunucuIP = s.SunucuIP;
  auto c = cf(s);
  if (!c) return d;
  d.Var = true;
  auto bz = zoneFor(b, *c, site.Domain, false);
  if (bz.hata) {
    d.Hata = *bz.hata;
    return d;
  }
  d.Bolge = bz.zone;
  d.Tamam = bz.zone.has_value();
  if (bz.zone) {
    std::vector<cloudflare::Record> hepsi;
    if (auto h = c->AllRecords(b, bz.zone->ID, hepsi)) {
      d.Hata = *h;
      return d;
    }
    d.TumKayitlar = siteninKayitlari(s, site, hepsi);
  }
  for (auto& ad : siteAdlariFor(s, site)) {
    adDurum a;
    a.Ad = ad;
    if (bz.zone) {
      auto g = c->PointsHere(b, *bz.zone, ad, s.SunucuIP);
      if (g.hata) {
        d.Hata = *g.hata;
        return d;
      }
      a.Burada = g.burada;
      a.Degerler = std::move(g.degerler);
      if (!a.Burada) d.Tamam = false;
    }
    d.Adlar.push_back(std::move(a));
  }
  return d;
}

}  // namespace web
