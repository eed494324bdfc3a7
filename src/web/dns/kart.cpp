// The site page's DNS card: its data and its three actions (point the names
// here, take the domain into Cloudflare, delete one record).
#include <fmt/format.h>

#include "db/db.h"
#include "metin/metin.h"
#include "web/dns/dns.h"
#include "web/sablon_fonk.h"

namespace web {

namespace {

constexpr auto kKartSuresi = std::chrono::seconds(15);

// Sets the status before rendering and draws the full site page, not just the card, with the
// outcome as its green or red message.
void sayfayaDon(Server& s, Yanit& w, auth::Session& se, auth::User& u, siteRow& site, int kod,
                const std::string& yesil, const std::string& kirmizi) {
  w.Durum(kod);
  renderSiteDetail(s, w, se, u, site, yesil, {}, kirmizi);
}

}  // namespace

// Fills the card in stages. Without Var only the server address is given, with an error only its
// text is added, and Durum is set once the DNS state is known. The template should therefore look
// at Durum before it relies on the fields that follow it.
Veri siteDNSVerisi(const siteDNS& d, const std::string& csrf, int64_t site) {
  Veri v{Veri::type::object};
  v.set("Var", d.Var);
  v.set("SunucuIP", d.SunucuIP);
  if (!d.Var) return v;
  if (!d.Hata.empty()) {
    v.set("Hata", d.Hata);
    return v;
  }
  v.set("Durum", true);
  v.set("Tamam", d.Tamam);
  if (d.Bolge) {
    Veri b{Veri::type::object};
    b.set("Name", d.Bolge->Name);
    // Any status other than "active" counts as waiting, so a zone in some other state also shows
    // its name servers as still to be set.
    b.set("Bekliyor", d.Bolge->Status != "active");
    b.set("NS", metin::Birlestir(d.Bolge->NameServers, ", "));
    v.set("Bolge", b);
  } else {
    v.set("BolgeYok", true);
  }
  Liste adlar;
  for (auto& a : d.Adlar) {
    Veri x{Veri::type::object};
    x.set("Ad", a.Ad);
    x.set("Burada", a.Burada);
    // A name falls into one of three cases: it points here; it has other values, which are listed;
    // or it has none, which sets KayitYok. The list and KayitYok exclude each other.
    if (!a.Burada && !a.Degerler.empty()) x.set("Degerler", metin::Birlestir(a.Degerler, ", "));
    x.set("KayitYok", !a.Burada && a.Degerler.empty());
    adlar.push_back(x);
  }
  v.set("Adlar", adlar);
  // Without a zone this stays empty, and nisbet gets an empty zone name to shorten against.
  std::string zone = d.Bolge ? d.Bolge->Name : "";
  if (!d.TumKayitlar.empty()) {
    Liste tum;
    for (auto& r : d.TumKayitlar) {
      Veri x{Veri::type::object};
      std::string goreli = nisbet(r.Name, zone);
      x.set("ID", r.ID);
      x.set("Ad", goreli);
      x.set("Tur", r.Type);
      x.set("Icerik", kisa(r.Content, 55));
      x.set("IcerikTam", r.Content);
      // The question repeats type and name because the deletion acts on one record and cannot be
      // undone from the panel.
      x.set("Onay", "Cloudflare'den silinecek: " + r.Type + " " + goreli + ". Bu işlem geri alınamaz.");
      tum.push_back(x);
    }
    v.set("Tum", tum);
    v.set("TumVar", true);
    v.set("TumBaslik", fmt::format("Cloudflare'deki tüm kayıtlar ({}) — gereksiz olanları silebilirsiniz",
                                   d.TumKayitlar.size()));
  }
  v.set("Alt", true);
  // Taking the domain into Cloudflare is offered only while there is no zone, and the template
  // page only once there is one, so the two never appear together.
  v.set("CFAl", !d.Bolge.has_value());
  v.set("Cevir", !d.Tamam);
  v.set("CevirOnay", "Yukarıdaki adların A kaydı " + d.SunucuIP +
                         " yapılacak. Site hâlâ eski sunucudaysa ziyaretçiler buraya gelir; dosyaların hazır olduğundan "
                         "emin olun.");
  v.set("Kalip", d.Bolge.has_value());
  v.set("KalipURL", "/siteler/" + std::to_string(site) + "/dns/kalip");
  return v;
}

// Points the site's names at this server. Both outcomes reach the audit trail, and success also
// wakes the certificate task, which is why the message can promise a certificate without a further
// step by the user.
void siteDNSPoint(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string ip = r.IstemciIP();
  auto sonuc = pointSite(s, metin::Baglam::Sureli(std::chrono::seconds(60)), site);
  if (sonuc.hata) {
    s.DB.Audit(u.ID, "dns_hata", site.Domain + ": " + *sonuc.hata, ip);
    return sayfayaDon(s, w, se, u, site, 502, "", "DNS güncellenemedi: " + *sonuc.hata);
  }
  s.DB.Audit(u.ID, "dns_yonlendirildi", site.Domain + ": " + metin::Birlestir(sonuc.Degisiklikler, "; "), ip);
  // Skipped records get an audit entry under an action of their own, so they can be told from the
  // changes made; with none skipped, no entry is written.
  if (!sonuc.Atlanan.empty())
    s.DB.Audit(u.ID, "dns_kayit_atlandi", site.Domain + ": " + metin::Birlestir(sonuc.Atlanan, "; "), ip);
  autoSSLKick(s);
  sayfayaDon(s, w, se, u, site, 200, sonuc.mesaj() + " SSL sertifikası DNS yayılınca kendiliğinden alınır.", "");
}

// Copies the current records into a Cloudflare zone. The result has four shapes: no zone, a zone
// with an unfinished copy, a zone where nothing was left to copy, and a new or completed copy.
// They are tested in that order, and each has its own message.
void siteDNSZone(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string ip = r.IstemciIP();
  auto c = cf(s);
  if (!c) return sayfayaDon(s, w, se, u, site, 200, "", kAnahtarYok);
  auto bz = bolgeyeAktar(s, metin::Baglam::Sureli(std::chrono::seconds(90)), *c, site.Domain, siteAdlariFor(s, site));
  if (bz.hata || !bz.zone) {
    // The two conditions can hold apart: an error may come with a zone, and a zone may be missing
    // without an error, which is when the fixed text is used. Once the missing zone is dealt with
    // below, the remaining case surely has an error.
    std::string h = bz.hata ? *bz.hata : "Cloudflare bölgesi bulunamadı";
    s.DB.Audit(u.ID, "dns_hata", site.Domain + ": " + h, ip);
    if (!bz.zone) return sayfayaDon(s, w, se, u, site, 502, "", "Cloudflare'e eklenemedi: " + h);
    // The zone stays with what was copied; pressing again copies the rest.
    return sayfayaDon(s, w, se, u, site, 502, "",
                      fmt::format("Kayıtların kopyalanması yarım kaldı: {}. Kopyalanan {} kayıt: {}. Yeniden "
                                  "denediğinizde yalnız eksik kalanlar kopyalanır.",
                                  h, bz.satirlar.size(), metin::Birlestir(bz.satirlar, ", ")));
  }
  // Built as a ready suffix with its own leading space and full stop, and left empty when nothing
  // was skipped, so both success messages can append it without a test.
  std::string atlanan;
  if (!bz.atlanan.empty()) atlanan = " Kopyalanamayan kayıtlar: " + metin::Birlestir(bz.atlanan, "; ") + ".";
  // A zone that already existed and received no record has not changed, so this path writes no
  // audit entry. A newly created zone goes on even with 0 records copied, because creating it is a
  // change in itself.
  if (!bz.created && bz.satirlar.empty())
    return sayfayaDon(s, w, se, u, site, 200, bz.zone->Name + " zaten Cloudflare'de." + atlanan, "");
  s.DB.Audit(u.ID, "dns_bolge_aktarildi",
             bz.zone->Name + ": " + metin::Birlestir(bz.satirlar, "; ") +
                 (bz.atlanan.empty() ? "" : "; atlanan: " + metin::Birlestir(bz.atlanan, "; ")),
             ip);
  const std::string bas = bz.created ? fmt::format("{} Cloudflare'e eklendi ve şu anki {} kaydı kopyalandı: {}.",
                                                   bz.zone->Name, bz.satirlar.size(),
                                                   metin::Birlestir(bz.satirlar, ", "))
                                     : fmt::format("{} Cloudflare'de vardı; eksik kalan {} kayıt kopyalandı: {}.",
                                                   bz.zone->Name, bz.satirlar.size(),
                                                   metin::Birlestir(bz.satirlar, ", "));
  // The copy alone moves no traffic. The domain follows the Cloudflare zone only after its name
  // servers are changed at the registrar, so the message ends with the exact servers to enter.
  sayfayaDon(s, w, se, u, site, 200,
             fmt::format("{}{} Hiçbir kayıt değişmedi; site ve posta eski sunucuda çalışmaya devam eder. Şimdi alan "
                         "adı sağlayıcınızın panelinde ad sunucularını şunlar yapın: {}.",
                         bas, atlanan, metin::Birlestir(bz.zone->NameServers, ", ")),
             "");
}

// Deletes one record after reading the zone afresh. The posted ID is only a key into the records
// siteninKayitlari returns for this site; an ID outside that list ends in a 404, even if the zone
// holds such a record.
void siteDNSKayitSil(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string id = r.FormDegeri("kayit_id");
  auto c = cf(s);
  if (!c) return sayfayaDon(s, w, se, u, site, 200, "", kAnahtarYok);
  // The zone lookup, the listing and the deletion share this one deadline.
  auto b = metin::Baglam::Sureli(std::chrono::seconds(20));
  auto bz = zoneFor(b, *c, site.Domain, false);
  if (bz.hata || !bz.zone) return sayfayaDon(s, w, se, u, site, 200, "", "Cloudflare bölgesi bulunamadı.");
  std::vector<cloudflare::Record> hepsi;
  if (auto h = c->AllRecords(b, bz.zone->ID, hepsi))
    return sayfayaDon(s, w, se, u, site, 200, "", "Kayıtlar okunamadı: " + *h);
  // Points into kendi, so that container must stay alive and unchanged until the audit line below
  // has been written.
  const cloudflare::Record* bulunan = nullptr;
  auto kendi = siteninKayitlari(s, site, hepsi);
  // An empty posted ID matches nothing, so a form sent without the field ends in the 404.
  for (auto& k : kendi)
    if (!id.empty() && k.ID == id) bulunan = &k;
  if (!bulunan) {
    w.Metin(404, "404 page not found");
    return;
  }
  if (auto h = c->DeleteRecord(b, bz.zone->ID, bulunan->ID))
    return sayfayaDon(s, w, se, u, site, 200, "", "Kayıt silinemedi: " + *h);
  // The details come from the listing read before the deletion, the last place that still holds
  // the record's content.
  s.DB.Audit(u.ID, "dns_kayit_silindi",
             site.Domain + ": " + bulunan->Type + " " + bulunan->Name + " → " + bulunan->Content, r.IstemciIP());
  // Success answers with a redirect, so reloading the page does not post the deletion again; the
  // fragment brings the user back to the DNS card.
  w.Yonlendir("/siteler/" + std::to_string(site.ID) + "#dns");
}

}  // namespace web
