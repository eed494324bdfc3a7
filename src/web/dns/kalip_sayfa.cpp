// The DNS template page of a site and its apply: the plan shown as it is now,
// and, on the post, the plan made again and carried out in a fixed order —
// the site's names, the mail records, then only the ticked candidates.
#include <fmt/format.h>

#include <set>

#include "db/db.h"
#include "metin/metin.h"
#include "web/dns/dns.h"
#include "web/dns/kalip.h"
#include "web/posta/posta_dns.h"
#include "web/sablon_fonk.h"

namespace web {

namespace {

// One deadline spans the whole of kalipHazirla, so the zone lookup and the record listing share
// these seconds rather than getting them apiece.
constexpr auto kSayfaSuresi = std::chrono::seconds(30);
// The apply passes a single context through planning, pointing, the mail records and each
// deletion, so a long list of ticked records draws on the same time as the steps before it.
constexpr auto kUygulamaSuresi = std::chrono::seconds(90);

void kalipSiteSayfasi(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site, int kod,
                 const std::string& yesil, const std::string& kirmizi) {
  w.Durum(kod);
  renderSiteDetail(s, w, se, u, site, yesil, {}, kirmizi);
}

// The value "yazilacak" has no branch of its own: it falls through to "eklenecek", as would a
// state added later without a line here.
std::string durumYazisi(const std::string& d) {
  if (d == "var") return "var";
  if (d == "duzeltilecek") return "düzeltilecek";
  return "eklenecek";
}

// Turns the plan into the template's data. Long values go in twice, shortened for the table and
// whole beside it. Rows of Sil are the ones that carry a record ID, since those can be ticked and
// posted back; template and protected rows are for reading.
Veri kalipVerisi(const siteRow& site, const cloudflare::Zone& z, const kalipPlan& p, const std::string& ip) {
  Veri d{Veri::type::object};
  Veri sv{Veri::type::object};
  sv.set("ID", std::to_string(site.ID));
  sv.set("Domain", site.Domain);
  d.set("Site", sv);
  Veri bv{Veri::type::object};
  bv.set("Name", z.Name);
  d.set("Bolge", bv);
  d.set("SunucuIP", ip);
  d.set("Posta", p.Posta);

  Liste kalip;
  for (auto& k : p.Kalip) {
    Veri x{Veri::type::object};
    x.set("Tur", k.Tur);
    x.set("Ad", k.Ad);
    x.set("Deger", kisa(k.Deger, 70));
    x.set("DegerTam", k.Deger);
    std::vector<std::string> m;
    for (auto& e : k.Mevcut) m.push_back(kisa(e, 60));
    // The field is left out when nothing exists yet, so the template can test for its presence
    // instead of for an empty text.
    if (!m.empty()) x.set("Mevcut", metin::Birlestir(m, " · "));
    x.set("Durum", k.Durum);
    x.set("DurumYazi", durumYazisi(k.Durum));
    x.set("Sinif", k.Durum == "var" ? "ok" : k.Durum == "duzeltilecek" ? "uyari" : "");
    kalip.push_back(x);
  }
  d.set("Kalip", kalip);

  Liste sil;
  for (auto& a : p.Sil) {
    Veri x{Veri::type::object};
    x.set("ID", a.Kayit.ID);
    x.set("Tur", a.Kayit.Type);
    x.set("Ad", a.Kayit.Name);
    x.set("Icerik", kisa(a.Kayit.Content, 60));
    x.set("IcerikTam", a.Kayit.Content);
    x.set("Neden", a.Neden);
    x.set("Secili", a.Secili);
    sil.push_back(x);
  }
  d.set("Sil", sil);
  d.set("SilVar", !p.Sil.empty());
  d.set("SilSayi", std::to_string(p.Sil.size()));
  d.set("Onay", site.Domain +
                    " için kalıp yazılacak ve işaretli kayıtlar Cloudflare'den silinecek. Silinen kayıtlar geri gelmez.");

  Liste korunan;
  for (auto& k : p.Korunan) {
    Veri x{Veri::type::object};
    x.set("Tur", k.Kayit.Type);
    x.set("Ad", k.Kayit.Name);
    x.set("Icerik", kisa(k.Kayit.Content, 60));
    x.set("IcerikTam", k.Kayit.Content);
    x.set("Neden", k.Neden);
    korunan.push_back(x);
  }
  d.set("Korunan", korunan);
  d.set("KorunanVar", !p.Korunan.empty());
  return d;
}

}  // namespace

// Gathers the planner's input and stops at the first failed read, leaving the plan empty. Callers
// must test hata first and then zone: a domain that is not in Cloudflare comes back with no error
// and no zone, and the plan means something only when both tests pass.
kalipHazirlik kalipHazirla(Server& s, const metin::Baglam& b, const cloudflare::Client& c, const siteRow& site) {
  kalipHazirlik o;
  auto bz = zoneFor(b, c, site.Domain, false);
  o.zone = bz.zone;
  if ((o.hata = bz.hata) || !o.zone) return o;
  std::vector<cloudflare::Record> kayitlar;
  // The planner compares wanted records with existing ones, so it is not run on a list whose
  // reading failed.
  if ((o.hata = c.AllRecords(b, o.zone->ID, kayitlar))) return o;
  auto altlar = subdomainNames(s, site.ID);
  bool posta = sitePostaVar(s, site.ID);
  // The DKIM value is looked up only for a site with mail; otherwise the planner gets an empty
  // text together with posta false.
  std::string dkim = posta ? dkimFor(s, site.Domain) : "";
  auto d = dokunulmazAdlar(s, site);
  o.plan = kalipPlanla(kayitlar, site.Domain, altlar, s.SunucuIP, s.Posta.Sunucu, dkim, posta, d.digerSiteler,
                       d.panelAdlari);
  return o;
}

// Shows the plan and writes nothing to Cloudflare. A missing key, a missing server address, a read
// error or an absent zone leads back to the site page with a red message and status 200.
void siteDNSKalip(Server& s, Yanit& w, Istek&, auth::Session& se, auth::User& u, siteRow& site) {
  auto c = cf(s);
  if (!c) return kalipSiteSayfasi(s, w, se, u, site, 200, "", kAnahtarYok);
  if (s.SunucuIP.empty()) return kalipSiteSayfasi(s, w, se, u, site, 200, "", kIPYok);
  auto h = kalipHazirla(s, metin::Baglam::Sureli(kSayfaSuresi), *c, site);
  if (h.hata) return kalipSiteSayfasi(s, w, se, u, site, 200, "", "Cloudflare: " + *h.hata);
  if (!h.zone)
    return kalipSiteSayfasi(s, w, se, u, site, 200, "",
                       site.Domain + " Cloudflare'de yok; önce DNS kartından \"Cloudflare'e al\" deyin.");
  w.Durum(200);
  pageData p;
  p.Title = site.Domain + " DNS kalıbı";
  p.Nav = "siteler";
  p.User = u;
  p.CSRF = se.CSRF;
  p.Data = kalipVerisi(site, *h.zone, h.plan, s.SunucuIP);
  s.render(w, "dns-kalip", std::move(p));
}

// Carries the plan out step by step and stops at the first error. Nothing is rolled back: what was
// written before the error stays in the zone, and satirlar keeps the account of it for the audit
// trail. Deletions come last, so a failure while writing the new records leaves the old ones in
// place.
void siteDNSKalipUygula(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  auto c = cf(s);
  if (!c) return kalipSiteSayfasi(s, w, se, u, site, 200, "", kAnahtarYok);
  std::string ip = r.IstemciIP();
  auto b = metin::Baglam::Sureli(kUygulamaSuresi);
  std::vector<std::string> satirlar;
  // Captures satirlar by reference, so the audit line lists what had been done up to the moment of
  // the failure, not at the point where the lambda was made.
  auto basarisiz = [&](const std::string& hata) {
    s.DB.Audit(u.ID, "dns_hata",
               site.Domain + ": kalıp: " + hata + " (yapılan: " + metin::Birlestir(satirlar, "; ") + ")", ip);
    kalipSiteSayfasi(s, w, se, u, site, 502, "", "DNS kalıbı uygulanamadı: " + hata);
  };
  auto ekle = [&](const std::vector<std::string>& l) { satirlar.insert(satirlar.end(), l.begin(), l.end()); };

  // The plan of this moment, not the one the user saw.
  auto h = kalipHazirla(s, b, *c, site);
  if (h.hata) return basarisiz(*h.hata);
  if (!h.zone) return basarisiz(site.Domain + " Cloudflare'de yok");

  auto ps = pointSite(s, b, site);
  // The changes are collected before the error is tested; in the other order, a run that failed
  // halfway would lose its finished changes from the audit line. The mail step below keeps the
  // same order.
  ekle(ps.Degisiklikler);
  if (ps.hata) return basarisiz(*ps.hata);

  if (h.plan.Posta) {
    auto pd = postaDNSYaz(s, b, *c, *h.zone, site.Domain);
    ekle(pd.satirlar);
    if (pd.hata) return basarisiz(*pd.hata);
  }

  // Only a deletion candidate of this plan can go: a posted id of a protected
  // record, a template record or a record no longer there is ignored.
  std::set<std::string> secilen;
  const auto& form = r.FormAl().govde;
  // A form without ticks has no "sil" field at all; the set then stays empty and the loop below
  // deletes nothing.
  if (auto it = form.find("sil"); it != form.end()) secilen.insert(it->second.begin(), it->second.end());
  size_t silinen = 0;
  for (auto& a : h.plan.Sil) {
    // The empty check keeps a record without an ID from being matched by an empty posted value.
    if (a.Kayit.ID.empty() || !secilen.count(a.Kayit.ID)) continue;
    if (auto e = c->DeleteRecord(b, h.zone->ID, a.Kayit.ID)) return basarisiz(*e);
    satirlar.push_back(fmt::format("{} {} → {} silindi", a.Kayit.Name, a.Kayit.Type, a.Kayit.Content));
    // Counted apart because satirlar mixes writes and deletions: with 5 lines of which 2 are
    // deletions, the message reports 3 written and 2 deleted.
    ++silinen;
  }

  s.DB.Audit(u.ID, "dns_kalip_uygulandi", site.Domain + ": " + metin::Birlestir(satirlar, "; "), ip);
  // Wakes the certificate task early, since names may have just started to point here.
  autoSSLKick(s);
  std::string yesil =
      satirlar.empty()
          ? site.Domain + " DNS kayıtları zaten kalıba uygundu."
          : fmt::format("{} DNS kalıbı uygulandı: {} kayıt yazıldı/düzeltildi, {} kayıt silindi. Ayrıntı İşlem "
                        "Kayıtları'nda.",
                        site.Domain, satirlar.size() - silinen, silinen);
  kalipSiteSayfasi(s, w, se, u, site, 200, yesil, "");
}

}  // namespace web
