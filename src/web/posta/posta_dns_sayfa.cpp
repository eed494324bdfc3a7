// The page "E-posta DNS kayıtları": every mail domain of the account with its
// expected records checked against public DNS now, and the write at Cloudflare.
#include <thread>

#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/metin.h"
#include "web/dns/dns.h"
#include "web/posta/posta_dns.h"
#include "web/server.h"

namespace web {

namespace {

// Shows an account's mail domains with the live state of their DNS records, and writes those
// records on request. mailDNSRender draws both the plain page and the outcome of a write: it reads
// the domains, asks the agent once for all DKIM values, checks the records in parallel threads and
// turns the results into template data. mailDNSApply accepts only a domain from the account's own
// list, writes through postaDNSYaz and then draws the page again, which repeats the checks.
constexpr auto kDenetimSuresi = std::chrono::seconds(8);
constexpr auto kYazmaSuresi = std::chrono::seconds(60);

Veri KayitVerisi(const dnsKaydi& k) {
  Veri v{Veri::type::object};
  v.set("Tur", k.Tur);
  v.set("Ad", k.Ad);
  v.set("Tam", k.Tam);
  v.set("Deger", k.Deger);
  v.set("Oncelik", std::to_string(k.Oncelik));
  v.set("VarOncelik", k.Oncelik != 0);
  v.set("Aciklama", k.Aciklama);
  v.set("Durum", k.Durum);
  v.set("Dogru", k.Durum == "ok");
  v.set("Farkli", k.Durum == "farkli");
  // Any status other than "ok" and "farkli" counts as Yok, so exactly one of the three flags is
  // true.
  v.set("Yok", k.Durum != "ok" && k.Durum != "farkli");
  // The values found in DNS are shown only beside a record that differs; for a correct one they
  // stay hidden even if Mevcut is filled.
  bool goster = k.Durum == "farkli" && !k.Mevcut.empty();
  v.set("VarMevcut", goster);
  v.set("Mevcut", goster ? metin::Birlestir(k.Mevcut, " · ") : std::string());
  return v;
}

}  // namespace

void mailDNSRender(Server& s, Yanit& w, Istek&, auth::Session& se, auth::User& u, const std::string& yesil,
                   const std::string& kirmizi) {
  std::vector<std::string> domainler;
  if (auto h = postaDomains(s, u.AccountID, domainler)) {
    metin::Gunluk("posta alan adları okunamadı: " + *h);
    return w.Metin(500, "Alan adları okunamadı");
  }
  // An agent failure does not stop the page: dkim stays empty, the records are built without a
  // key, and the error text is shown with them.
  std::string ajan_hata;
  std::map<std::string, std::string> dkim;
  {
    ajanproto::Request q;
    q.Komut = "posta_durum";
    auto c = s.Ajan.Call(q);
    if (c.hata) ajan_hata = *c.hata;
    else if (c.yanit && c.yanit->PostaDurum) dkim = c.yanit->PostaDurum->DKIM;
  }
  // This copy of the shared pointer keeps the resolver alive until the threads, which hold only a
  // reference to it, are joined.
  std::shared_ptr<dnsLookup> kaynak = s.DNS;
  dnsLookup& ara = kaynak ? *kaynak : static_cast<dnsLookup&>(disCozucu());
  const std::string sunucu = s.Posta.Sunucu;

  // The threads below keep references into this vector and its records, so it must be complete
  // before the first one starts and must not grow afterwards.
  std::vector<dnsAlan> alanlar;
  alanlar.reserve(domainler.size());
  for (auto& d : domainler) {
    auto it = dkim.find(d);
    alanlar.push_back({d, beklenenKayitlar(sunucu, it == dkim.end() ? "" : it->second), false});
  }
  // Every record of every domain at once, all under one deadline; each task
  // writes only its own record.
  auto b = metin::Baglam::Sureli(kDenetimSuresi);
  std::vector<std::thread> isler;
  for (auto& a : alanlar)
    for (auto& k : a.Kayitlar) {
      try {
        isler.emplace_back([&b, &ara, &a, &k, &sunucu] { denetle(b, ara, a.Domain, sunucu, k); });
      } catch (const std::system_error&) {
        // No thread to be had: check it here, still under the deadline.
        denetle(b, ara, a.Domain, sunucu, k);
      }
    }
  // Durum may be read only after this. The join also has to come before the function returns,
  // because the tasks use its locals by reference.
  for (auto& t : isler) t.join();

  Liste al;
  for (auto& a : alanlar) {
    // One record that is not "ok" makes the whole domain not Tamam: three correct and one "farkli"
    // give false. A domain without records would stay true.
    a.Tamam = true;
    for (auto& k : a.Kayitlar) a.Tamam = a.Tamam && k.Durum == "ok";
    Veri v{Veri::type::object};
    v.set("Domain", a.Domain);
    v.set("Tamam", a.Tamam);
    v.set("Onay", a.Domain +
                      " postası bu sunucuya alınacak: MX ve SPF kayıtları değişir. Eski posta sunucusunda kullanılan "
                      "adresler varsa önce onları burada açın.");
    Liste kl;
    for (auto& k : a.Kayitlar) kl.push_back(KayitVerisi(k));
    v.set("Kayitlar", kl);
    al.push_back(v);
  }
  Veri d{Veri::type::object};
  d.set("Alanlar", al);
  d.set("VarAlan", !alanlar.empty());
  d.set("Sunucu", sunucu);
  d.set("AjanHata", ajan_hata);
  d.set("VarAjanHata", !ajan_hata.empty());
  d.set("CF", cf(s).has_value());
  w.Durum(200);
  pageData p;
  p.Title = "E-posta DNS kayıtları";
  p.Nav = "eposta";
  p.User = u;
  p.CSRF = se.CSRF;
  p.Mesaj = yesil;
  p.Error = kirmizi;
  p.Data = std::move(d);
  s.render(w, "eposta-dns", std::move(p));
}

void mailDNSPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  mailDNSRender(s, w, r, se, u, "", "");
}

void mailDNSApply(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  std::string domain = r.FormDegeri("domain");
  std::vector<std::string> domainler;
  // On an error the list may hold the domains read so far; clearing it means no write is made on a
  // partial list, and the request ends in the 404 below.
  if (postaDomains(s, u.AccountID, domainler)) domainler.clear();
  std::string ip = r.IstemciIP();
  if (std::find(domainler.begin(), domainler.end(), domain) == domainler.end())
    return w.Metin(404, "404 page not found");
  auto hata = [&](const std::string& m) {
    s.DB.Audit(u.ID, "posta_dns_hata", domain + ": " + m, ip);
    w.Durum(502);
    mailDNSRender(s, w, r, se, u, "", m);
  };
  auto c = cf(s);
  if (!c) return hata(kAnahtarYok);
  // One deadline covers both the zone lookup and the writes, so a slow lookup leaves less time for
  // the records.
  auto b = metin::Baglam::Sureli(kYazmaSuresi);
  auto bz = zoneFor(b, *c, domain, false);
  if (bz.hata || !bz.zone) return hata("Alan adı Cloudflare'de bulunamadı; önce siteyi DNS'e yönlendirin.");
  auto d = postaDNSYaz(s, b, *c, *bz.zone, domain);
  if (d.hata) return hata("Cloudflare'e yazılamadı: " + *d.hata);
  std::string satirlar = metin::Birlestir(d.satirlar, "; ");
  s.DB.Audit(u.ID, "posta_dns_yazildi", domain + ": " + satirlar, ip);
  // No change lines without an error means Cloudflare already held the expected values, which gets
  // its own message.
  std::string yesil = d.satirlar.empty()
                          ? domain + " posta kayıtları zaten doğru."
                          : domain + " posta kayıtları Cloudflare'e yazıldı: " + satirlar +
                                ". Yayılması birkaç dakika sürebilir.";
  mailDNSRender(s, w, r, se, u, yesil, "");
}

}  // namespace web
