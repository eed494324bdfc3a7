// The resource limits page: the site's live use against its limits, and the
// form that changes them.
#include <fmt/format.h>

#include "db/db.h"
#include "metin/gunluk.h"
#include "web/site/hizmet.h"

namespace web {

namespace {

Veri V(int64_t n) { return Veri(std::to_string(n)); }

// Two records meet here: ayar fills the form fields, possibly with refused values, while the
// stored record supplies the limits for the meters. With 1024 stored and 99999 refused, the field
// shows 99999 and the meter is still measured against 1024.
void renderKaynak(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site,
                  const std::string& mesaj, const ajanproto::SiteAyar& ayar, const std::string& hata) {
  // The meters measure against the limits in force, not against a refused form.
  auto kayitli = siteAyar(s, site.ID);
  // Falls back to the form's record when the stored one cannot be read, so the page can still be
  // drawn.
  const ajanproto::SiteAyar& olcu = kayitli.hata.empty() ? kayitli.ayar : ayar;
  kaynakView k = siteKaynak(s, site, olcu);
  if (!hata.empty()) w.Durum(400);
  auto p = siteFormVerisi("Kaynak sınırı · " + site.Domain, "siteler", se, u, site, mesaj, hata);
  Veri av{Veri::type::object};
  av.set("Bellek", V(ayar.Kaynak.Bellek));
  av.set("CPU", V(ayar.Kaynak.CPU));
  av.set("Islem", V(ayar.Kaynak.Islem));
  av.set("PHPIslem", V(ayar.Kaynak.PHPIslem));
  // This is the PHP memory limit from the main record, not one of the resource limits under
  // Kaynak.
  av.set("PHPBellek", V(ayar.Bellek));
  p.Data.set("Ayar", av);
  p.Data.set("Kaynak", KaynakVerisi(k));
  // Without a Durum in the reading there is no core count to show, and 4 stands in.
  p.Data.set("SunucuCekirdek", V(k.Durum ? k.Durum->Cekirdek : 4));
  Veri lv{Veri::type::object};
  for (auto& [ad, n] : kaynakLimits()) lv.set(ad, V(n));
  p.Data.set("Limits", lv);
  auto vs = varsayilanKaynak(0);
  Veri dv{Veri::type::object};
  dv.set("Bellek", V(vs.Bellek));
  dv.set("CPU", V(vs.CPU));
  dv.set("Islem", V(vs.Islem));
  dv.set("PHPIslem", V(vs.PHPIslem));
  p.Data.set("Varsay", dv);
  s.render(w, "kaynak", std::move(p));
}

}  // namespace

// The handlers here pass these bounds to the page and do not test against them; a posted value is
// refused by Validate. The map is a function static, so the returned reference stays valid after
// the call.
const std::map<std::string, int64_t>& kaynakLimits() {
  static const std::map<std::string, int64_t> m = {
      {"MinBellek", 128}, {"MaxBellek", 8192}, {"MinCPU", 10},     {"MaxCPU", 400},
      {"MinIslem", 32},   {"MaxIslem", 4096},  {"MinPHPIslem", 1}, {"MaxPHPIslem", 100},
  };
  return m;
}

ajanproto::KaynakSinir varsayilanKaynak(int64_t php_bellek) {
  ajanproto::KaynakSinir k;
  // The two terms meet at a PHP limit of 512: 256 gives 1024, while 2048 gives 4096. The explicit
  // int64_t makes both arguments of std::max the same type.
  k.Bellek = std::max<int64_t>(1024, 2 * php_bellek);
  k.CPU = 100;
  k.Islem = 256;
  k.PHPIslem = 10;
  return k;
}

void kaynakPage(Server& s, Yanit& w, Istek&, auth::Session& se, auth::User& u, siteRow& site) {
  auto a = siteAyar(s, site.ID);
  if (!a.hata.empty()) return w.Metin(500, "Ayarlar okunamadı");
  renderKaynak(s, w, se, u, site, "", a.ayar, "");
}

// Validates, applies through the agent, then reports. A refusal at either of the first two steps
// redraws the form with the values the user sent.
void kaynakSave(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  auto a = siteAyar(s, site.ID);
  if (!a.hata.empty()) return w.Metin(500, "Ayarlar okunamadı");
  // Starts from the full stored record because applySiteAyar sends and stores all of it; a record
  // built from the form alone would overwrite the PHP settings and the application with defaults.
  ajanproto::SiteAyar yeni = a.ayar;
  if (r.FormDegeri("varsayilan") == "1") {
    // The reset uses this site's own PHP memory limit and ignores the number fields of the form.
    yeni.Kaynak = varsayilanKaynak(yeni.Bellek);
  } else {
    yeni.Kaynak.Bellek = formSayi(r.FormDegeri("bellek"));
    yeni.Kaynak.CPU = formSayi(r.FormDegeri("cpu"));
    yeni.Kaynak.Islem = formSayi(r.FormDegeri("islem"));
    yeni.Kaynak.PHPIslem = formSayi(r.FormDegeri("php_islem"));
  }
  if (auto h = yeni.Validate()) return renderKaynak(s, w, se, u, site, "", yeni, *h);
  const std::string ip = r.IstemciIP();
  auto x = applySiteAyar(s, site, yeni);
  // applySiteAyar returns before its database write when the agent fails, so the stored limits are
  // still the old ones here.
  if (!x.ajan.Tamam()) {
    s.DB.Audit(u.ID, "kaynak_hata", site.Domain + ": " + x.ajan.neden, ip);
    return renderKaynak(s, w, se, u, site, "", yeni, "Sınırlar uygulanamadı: " + x.ajan.neden);
  }
  std::string uyari;
  // The agent already runs the new limits at this point, so a failed store becomes a warning
  // beside the success notice and the change is audited all the same.
  if (x.KayitGeride()) uyari = kayitGeride(s, u, ip, site.Domain, x.kayit.neden);
  auto& k = yeni.Kaynak;
  s.DB.Audit(u.ID, "kaynak_degisti",
             fmt::format("{}: bellek {} MB, işlemci %{}, işlem {}, PHP {}", site.Domain, k.Bellek, k.CPU, k.Islem,
                         k.PHPIslem),
             ip);
  if (!uyari.empty()) w.Durum(500);
  renderKaynak(s, w, se, u, site, "Sınırlar uygulandı. Site kesintisiz çalışmaya devam ediyor.", yeni, uyari);
}

}  // namespace web
