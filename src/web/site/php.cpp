// PHP settings pages: the list of the account's sites with their PHP limits
// and the per-site form, which validates the whole record, checks the version
// against the server and pushes the record with applySiteAyar.
#include <algorithm>

#include "db/db.h"
#include "metin/gunluk.h"
#include "web/site/hizmet.h"

namespace web {

namespace {

Veri V(int64_t n) { return Veri(std::to_string(n)); }

// An empty optional means the agent gave no usable answer, while an empty vector means it answered
// and listed no versions. phpSiteSave treats the two differently.
std::optional<std::vector<std::string>> KuruluSurumler(Server& s) {
  ajanproto::Request q;
  q.Komut = "bilgi";
  auto c = s.Ajan.Call(q);
  if (c.hata || !c.yanit) return std::nullopt;
  return c.yanit->PHPSurumleri;
}

Veri LimitVerisi(const std::map<std::string, int64_t>& m) {
  Veri v{Veri::type::object};
  for (auto& [k, n] : m) v.set(k, V(n));
  return v;
}

// Shared by the overview list and the site form, so a key added here reaches both pages. Numbers
// go in as text, HataGoster as a boolean.
Veri AyarVerisi(const ajanproto::SiteAyar& a) {
  Veri v{Veri::type::object};
  v.set("PHP", a.PHP);
  v.set("Bellek", V(a.Bellek));
  v.set("Yukleme", V(a.Yukleme));
  v.set("Sure", V(a.Sure));
  v.set("InputVars", V(a.InputVars));
  v.set("HataGoster", a.HataGoster);
  return v;
}

void renderPHPForm(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site,
                   const std::string& mesaj, const ajanproto::SiteAyar& ayar, const std::string& hata) {
  // Asks the agent each time the form is drawn. If that fails, the form still appears, with an
  // empty version list.
  auto surumler = KuruluSurumler(s).value_or(std::vector<std::string>{});
  if (!hata.empty()) w.Durum(400);
  auto p = siteFormVerisi("PHP Ayarları · " + site.Domain, "php", se, u, site, mesaj, hata);
  p.Data.set("Ayar", AyarVerisi(ayar));
  Liste vl;
  for (auto& v : surumler) {
    Veri x{Veri::type::object};
    x.set("Surum", v);
    // Compares with the record being shown, so a refused form keeps the version the user picked. A
    // version absent from the agent's list leaves no entry marked.
    if (v == ayar.PHP) x.set("Secili", true);
    vl.push_back(x);
  }
  p.Data.set("Versions", vl);
  p.Data.set("Limits", LimitVerisi(phpLimits()));
  s.render(w, "php-site", std::move(p));
}

}  // namespace

// Sent to the form as its bounds; the save handler leaves the actual refusal to Validate, so
// changing a number here does not by itself change what is accepted.
const std::map<std::string, int64_t>& phpLimits() {
  static const std::map<std::string, int64_t> m = {
      {"MinBellek", 64}, {"MaxBellek", 2048}, {"MinYukleme", 2},   {"MaxYukleme", 1024},
      {"MinSure", 10},   {"MaxSure", 600},    {"MinInput", 1000}, {"MaxInput", 100000},
  };
  return m;
}

void phpPage(Server& s, Yanit& w, Istek&, auth::Session& se, auth::User& u) {
  std::vector<siteRow> siteler;
  try {
    siteler = listSites(s, u.AccountID, 0);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("siteler: ") + e.what());
    return w.Metin(500, "Siteler okunamadı");
  }
  Liste satirlar;
  for (auto& site : siteler) {
    // Reads the full record for each site, which costs a settings query and a subdomain query per
    // row of the list.
    auto a = siteAyar(s, site.ID);
    Veri v = AyarVerisi(a.ayar);
    v.set("ID", V(site.ID));
    v.set("Domain", site.Domain);
    satirlar.push_back(v);
  }
  auto surumler = KuruluSurumler(s).value_or(std::vector<std::string>{});
  std::string liste;
  // The separator goes before every version but the first: "8.1" and "8.2" become "8.1, 8.2".
  for (auto& v : surumler) liste += (liste.empty() ? "" : ", ") + v;
  pageData p;
  p.Title = "PHP Ayarları";
  p.Nav = "php";
  p.User = u;
  p.CSRF = se.CSRF;
  p.Data.set("Sites", satirlar);
  p.Data.set("VarSite", !siteler.empty());
  p.Data.set("Versions", liste);
  s.render(w, "php", std::move(p));
}

void phpSitePage(Server& s, Yanit& w, Istek&, auth::Session& se, auth::User& u, siteRow& site) {
  auto a = siteAyar(s, site.ID);
  if (!a.hata.empty()) return w.Metin(500, "Ayarlar okunamadı");
  renderPHPForm(s, w, se, u, site, "", a.ayar, "");
}

void phpSiteSave(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  auto a = siteAyar(s, site.ID);
  if (!a.hata.empty()) return w.Metin(500, "Ayarlar okunamadı");
  // Remembered for the audit entry, which names both versions when they differ.
  const std::string eski = a.ayar.PHP;
  // The form carries six fields of a larger record. Copying the stored one keeps the resource
  // limits, subdomains, headers and application as they were when applySiteAyar sends and stores
  // the whole.
  ajanproto::SiteAyar yeni = a.ayar;
  yeni.PHP = r.FormDegeri("php");
  // Text that is not a number becomes 0 in formSayi and is judged by Validate like any other
  // value.
  yeni.Bellek = formSayi(r.FormDegeri("bellek"));
  yeni.Yukleme = formSayi(r.FormDegeri("yukleme"));
  yeni.Sure = formSayi(r.FormDegeri("sure"));
  yeni.InputVars = formSayi(r.FormDegeri("input_vars"));
  // Any value other than "1" turns the setting off; browsers send nothing at all for an unticked
  // checkbox.
  yeni.HataGoster = r.FormDegeri("hata_goster") == "1";
  if (auto h = yeni.Validate()) return renderPHPForm(s, w, se, u, site, "", yeni, *h);
  // The check is skipped when the agent cannot list its versions. The save still depends on the
  // agent, since applySiteAyar stores nothing unless its call succeeds. An empty list, by
  // contrast, refuses every version.
  if (auto surumler = KuruluSurumler(s)) {
    if (std::find(surumler->begin(), surumler->end(), yeni.PHP) == surumler->end())
      return renderPHPForm(s, w, se, u, site, "", yeni, "Seçilen PHP sürümü sunucuda kurulu değil.");
  }
  const std::string ip = r.IstemciIP();
  auto x = applySiteAyar(s, site, yeni);
  if (!x.ajan.Tamam()) {
    s.DB.Audit(u.ID, "php_ayar_hata", site.Domain + ": " + x.ajan.neden, ip);
    return renderPHPForm(s, w, se, u, site, "", yeni, "Ayarlar uygulanamadı: " + x.ajan.neden);
  }
  std::string uyari;
  // Here the agent has accepted the record but the panel failed to store it; the text goes above
  // the form and the change is still audited.
  if (x.KayitGeride()) uyari = kayitGeride(s, u, ip, site.Domain, x.kayit.neden);
  // A change from 8.1 to 8.3 is logged as "PHP 8.1 → 8.3"; when only other settings changed, the
  // current version stands alone.
  s.DB.Audit(u.ID, "php_ayar_degisti",
             site.Domain + ": PHP " + (eski == yeni.PHP ? yeni.PHP : eski + " → " + yeni.PHP), ip);
  site.PHPVersion = yeni.PHP;
  if (!uyari.empty()) w.Durum(500);
  renderPHPForm(s, w, se, u, site, "Ayarlar uygulandı. Değişiklik hemen geçerli.", yeni, uyari);
}

}  // namespace web
