// The health page of a site with its fix buttons and history, "check now"
// for one site and for all sites of the account, and switching on the
// panel's security headers.
#include <thread>

#include "db/db.h"
#include "web/mesajlar.h"
#include "web/sablon_fonk.h"
#include "web/saglik/saglik.h"
#include "web/site/hizmet.h"

namespace web {

namespace {

Veri V(int64_t n) { return Veri(std::to_string(n)); }

// The address the fix buttons link to: https when the site's certificate
// lists the domain, with the agent's ports; plain http when it does not answer.
std::string SiteAdresi(Server& s, const siteRow& site) {
  // One request object serves both agent calls, with only Komut changing. Without a "bilgi" answer
  // the agent's ports are unknown, so the function falls back before asking about certificates.
  ajanproto::Request q;
  q.Komut = "bilgi";
  auto b = s.Ajan.Call(q);
  if (b.hata || !b.yanit) return "http://" + site.Domain + "/";
  std::optional<ajanproto::SSLBilgi> cert;
  q.Komut = "ssl_durum";
  // A failed certificate query is not an error: cert stays empty and siteAdresi still gets the
  // agent's ports.
  if (auto c = s.Ajan.Call(q); !c.hata && c.yanit)
    if (auto it = c.yanit->SSL.find(site.Domain); it != c.yanit->SSL.end()) cert = it->second;
  return siteAdresi(site.Domain, cert, b.yanit->HTTPPort, b.yanit->HTTPSPort);
}

// "hata" turns into "kritik"; "yok" and unknown states get an empty class, so the row stays
// unmarked.
const char* DurumSinifi(const std::string& d) {
  if (d == "ok") return "ok";
  if (d == "uyari") return "uyari";
  if (d == "hata") return "kritik";
  return "";
}

const char* DurumIkonu(const std::string& d) {
  if (d == "ok") return "circle-check";
  if (d == "uyari") return "triangle-alert";
  if (d == "hata") return "circle-x";
  return "circle-minus";
}

}  // namespace

// Draws stored reports only and runs no check. The first entry of gecmis becomes the detailed
// card, so the page depends on the order in which saglikGecmis returns them.
void renderSaglik(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site, const std::string& mesaj,
                  const std::string& hata) {
  std::vector<saglikKarne> gecmis;
  try {
    gecmis = saglikGecmis(s, site.ID, 30);
  } catch (const std::exception&) {
    return w.Metin(500, "Sağlık kayıtları okunamadı");
  }
  auto p = siteFormVerisi("Sağlık karnesi · " + site.Domain, "siteler", se, u, site, mesaj, hata);
  // A site without any report gets none of Karne, Satirlar and Gecmis, and the agent is not asked
  // for its address.
  if (!gecmis.empty()) {
    const auto& k = gecmis.front();
    std::string adres = SiteAdresi(s, site);
    Veri kv{Veri::type::object};
    kv.set("Not", k.Not);
    // The grade "-" cannot serve as a readable class suffix, so it becomes "not-yok"; a grade "A"
    // would give "not-A".
    kv.set("NotSinif", "not-" + std::string(k.Not == "-" ? "yok" : k.Not));
    kv.set("Puan", V(k.Puan));
    kv.set("Zaman", tarih(k.Zaman));
    p.Data.set("Karne", kv);
    Liste satirlar;
    for (auto& d : k.Denetimler) {
      auto* t = saglikTuru(d.Kod);
      if (!t) continue;  // a code this version does not know
      Veri r{Veri::type::object};
      r.set("Kod", d.Kod);
      r.set("Durum", d.Durum);
      r.set("Mesaj", d.Mesaj);
      r.set("Ad", std::string(t->Ad));
      r.set("Agirlik", V(t->Agirlik));
      r.set("Sinif", std::string(DurumSinifi(d.Durum)));
      r.set("Ikon", std::string(DurumIkonu(d.Durum)));
      // Yok, like Post, Yeni, Onay and Mesgul below, is set only when it applies: a missing key
      // means no.
      if (d.Durum == "yok") r.set("Yok", true);
      // Not every result has a fix; without one the Duzelt key is left out of the row.
      if (auto f = duzeltFor(d.Kod, d.Durum, d.Mesaj, site, adres)) {
        Veri fv{Veri::type::object};
        fv.set("Etiket", f->Etiket);
        fv.set("Adres", f->Adres);
        if (f->Post) fv.set("Post", true);
        if (f->Yeni) fv.set("Yeni", true);
        if (!f->Onay.empty()) fv.set("Onay", f->Onay);
        if (!f->Mesgul.empty()) fv.set("Mesgul", f->Mesgul);
        r.set("Duzelt", fv);
      }
      satirlar.push_back(r);
    }
    p.Data.set("Satirlar", satirlar);
    Liste gl;
    for (auto& g : gecmis) {
      Veri gv{Veri::type::object};
      gv.set("Not", g.Not);
      gv.set("NotSinif", "not-" + std::string(g.Not == "-" ? "yok" : g.Not));
      gv.set("Puan", V(g.Puan));
      gv.set("Zaman", tarih(g.Zaman));
      gl.push_back(gv);
    }
    p.Data.set("Gecmis", gl);
  }
  if (!hata.empty()) w.Durum(400);
  s.render(w, "saglik", std::move(p));
}

void saglikPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  renderSaglik(s, w, se, u, site, Bildirim(r), "");
}

// Runs the check inside the request, with 50 seconds for it. Success ends in a redirect to the
// health page, so reloading that page does not repeat the check; an error text is shown on the
// page directly.
void saglikSimdi(Server& s, Yanit& w, Istek&, auth::Session& se, auth::User& u, siteRow& site) {
  auto b = metin::Baglam::Sureli(std::chrono::seconds(50));
  if (auto h = saglikCalistir(s, b, {site})) return renderSaglik(s, w, se, u, site, "", "Denetim yapılamadı: " + *h);
  w.Yonlendir(Bildirimli("/siteler/" + std::to_string(site.ID) + "/saglik", "denetim_tamam"));
}

// The run outlives this request, so the thread owns its site list and refers only to the Server.
// Serve tries saglikMu when stopping and ends the process if a run still holds it, instead of
// destroying the Server under it. A list that cannot be read or a thread that cannot start still
// ends in the redirect.
void saglikHepsi(Server& s, Yanit& w, Istek&, auth::Session&, auth::User& u) {
  std::vector<siteRow> siteler;
  try {
    siteler = listSites(s, u.AccountID, 0);
  } catch (const std::exception&) {
  }
  try {
    // Independent of the request: the answer goes out at once.
    std::thread([&s, siteler = std::move(siteler)] {
      // Created inside the thread, so the ten minutes start with the run and the context lives as
      // long as it does.
      auto b = metin::Baglam::Sureli(std::chrono::minutes(10));
      (void)saglikCalistir(s, b, siteler);
    }).detach();
  } catch (const std::exception&) {
  }
  w.Yonlendir("/siteler?saglik=1");
}

// Reads the whole settings, changes only Basliklar and applies the full set, so the site's other
// settings keep their values.
void guvenlikBasliklari(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  auto a = siteAyar(s, site.ID);
  if (!a.hata.empty()) return w.Metin(500, "Ayarlar okunamadı");
  a.ayar.Basliklar = true;
  const std::string ip = r.IstemciIP();
  auto x = applySiteAyar(s, site, a.ayar);
  if (!x.ajan.Tamam()) {
    s.DB.Audit(u.ID, "basliklar_hata", site.Domain + ": " + x.ajan.neden, ip);
    return renderSaglik(s, w, se, u, site, "", "Başlıklar eklenemedi: " + x.ajan.neden);
  }
  s.DB.Audit(u.ID, "basliklar_eklendi", site.Domain, ip);
  // The agent's part has succeeded by now, which is why the audit row comes before this test: the
  // headers are in place even if the panel's own record lags behind.
  if (x.KayitGeride()) {
    auto uyari = kayitGeride(s, u, ip, site.Domain, x.kayit.neden);
    w.Durum(500);
    return renderSaglik(s, w, se, u, site, "Güvenlik başlıkları eklendi.", uyari);
  }
  // A new check brings the stored report up to date with the headers, and its outcome is the
  // answer to this request.
  saglikSimdi(s, w, r, se, u, site);
}

}  // namespace web
