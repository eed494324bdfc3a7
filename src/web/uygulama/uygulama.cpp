/*
 * Runs a site's Node or Python application from the panel: shows its page, saves its settings,
 * starts, stops and restarts it, launches its package commands and returns its log. Work on the
 * unit goes through the agent as requests carrying the site's ID and domain, while the stored
 * settings come from siteAyar and the sites table. A handler checks the form first, then calls the
 * agent, then writes the audit entry, and ends in a redirect or in RenderUygulama, which reads
 * settings and state afresh. After a save, start or restart, uygulamaIzle watches the unit for a
 * while so that the answer tells what really happened.
 */
#include "web/uygulama/uygulama.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "db/db.h"
#include "metin/ek.h"
#include "metin/json.h"
#include "metin/metin.h"
#include "web/mesajlar.h"
#include "web/sablon_fonk.h"

namespace web {

namespace {

// The unit's state as the agent reports it; nullopt when it could not say.
std::optional<ajanproto::AppDurum> AppDurumu(Server& s, const siteRow& site) {
  ajanproto::Request q;
  q.Komut = "app_durum";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  auto c = AjanCagir(s.Ajan, q);
  if (!c.Tamam() || !c.yanit || !c.yanit->App) return std::nullopt;
  return *c.yanit->App;
}

Veri V(int64_t n) { return Veri(std::to_string(n)); }

std::string Kirpik(const std::string& s) { return std::string(metin::Kirp(s)); }

std::string UygulamaAdresi(int64_t id) { return "/siteler/" + std::to_string(id) + "/uygulama"; }

// The kind of a stored application.
std::string Tur(const ajanproto::Uygulama& u) { return u.Python.empty() ? "node" : "python"; }

// What a refused save hands back to the form.
struct gonderilen {
  // Holds the values after trimming, whereas env below keeps the text as typed, so a line envOku
  // refused comes back to the user unchanged.
  ajanproto::Uygulama form;
  std::string tur;
  std::string env;
};

// Builds the whole page. With posted set, the form shows the refused input; otherwise it shows the
// stored record. An empty tur means the caller has no preference: the stored application's kind is
// taken, and "php" when there is none.
void RenderUygulama(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site,
                    const std::optional<gonderilen>& posted, std::string tur, const std::string& mesaj,
                    const std::string& hata) {
  // Read again here rather than taken from the caller, so a page drawn right after a save shows
  // what is stored now.
  auto kayit = siteAyar(s, site.ID);
  if (!kayit.hata.empty()) {
    w.Metin(500, "Ayarlar okunamadı");
    return;
  }
  const auto& ayar = kayit.ayar;
  const bool var = ayar.Uygulama.has_value();
  // Derived from the site's ID alone, so it can be shown before any application exists: site 7
  // gets 41007.
  const int64_t port = 41000 + site.ID;
  std::vector<uygulamaKomutu> komutlar;
  if (var) {
    komutlar = uygulamaKomutlari(Tur(*ayar.Uygulama));
    if (tur.empty()) tur = Tur(*ayar.Uygulama);
  }
  if (tur.empty()) tur = "php";

  ajanproto::Uygulama form;
  std::string env;
  if (posted) {
    form = posted->form;
    env = posted->env;
  } else {
    form = kayitliUygulama(s, site.ID);
    env = envMetin(form.Env);
  }

  // These stay empty when the agent does not answer. The page is still drawn, with VarSurum and
  // VarPySurum false and no Adres.
  std::vector<std::string> nodeSurumleri, pySurumleri;
  std::string adres;
  {
    ajanproto::Request q;
    q.Komut = "bilgi";
    auto c = s.Ajan.Call(q);
    if (!c.hata && c.yanit) {
      nodeSurumleri = c.yanit->NodeSurumleri;
      pySurumleri = c.yanit->PySurumleri;
      const int64_t http = c.yanit->HTTPPort, https = c.yanit->HTTPSPort;
      // Stays unset when the certificate query fails or does not list the domain; siteAdresi is
      // then called without one.
      std::optional<ajanproto::SSLBilgi> sertifika;
      ajanproto::Request sq;
      sq.Komut = "ssl_durum";
      auto sc = s.Ajan.Call(sq);
      if (!sc.hata && sc.yanit) {
        auto it = sc.yanit->SSL.find(site.Domain);
        if (it != sc.yanit->SSL.end()) sertifika = it->second;
      }
      adres = siteAdresi(site.Domain, sertifika, http, https);
    }
  }

  std::string komutNode = "npm start", komutPython;
  // The record has one command but the form has a field per language, and a filled Python version
  // decides which field gets it. This must come before the defaults below: once form.Python is
  // filled in, a Node command such as "node app.js" would land in the Python field.
  if (!form.Python.empty()) komutPython = form.Komut;
  else if (!form.Komut.empty()) komutNode = form.Komut;
  // Both languages get a preselected version, the last one the agent lists, so switching the kind
  // in the form finds a choice already made. A stored or posted version is left as it is.
  if (form.Node.empty() && !nodeSurumleri.empty()) form.Node = nodeSurumleri.back();
  if (form.Python.empty() && !pySurumleri.empty()) form.Python = pySurumleri.back();

  std::optional<ajanproto::AppDurum> durum;
  if (var) durum = AppDurumu(s, site);

  // ---- view model ----
  Veri d{Veri::type::object};
  Veri sv{Veri::type::object};
  sv.set("ID", V(site.ID));
  sv.set("Domain", site.Domain);
  d.set("Site", sv);
  d.set("Var", var);
  if (var) {
    d.set("Ad", ayar.Uygulama->Ad());
    d.set("Dosyalar", "/siteler/" + std::to_string(site.ID) + "/dosyalar?yol=" + SorguKacis(ayar.Uygulama->Klasor));
    // The kind becomes part of the key, so the template tests for presence instead of comparing
    // texts: a Python application sets Tur_python. Secili_ below works the same way for the kind
    // chosen in the form, which can differ from the stored one after a refused save.
    d.set("Tur_" + Tur(*ayar.Uygulama), true);
  }
  d.set("Port", V(port));
  if (!adres.empty()) d.set("Adres", adres);
  d.set("Secili_" + tur, true);

  Liste nl, pl;
  for (const auto& v : nodeSurumleri) {
    Veri x{Veri::type::object};
    x.set("Surum", v);
    if (v == form.Node) x.set("Secili", true);
    nl.push_back(x);
  }
  for (const auto& v : pySurumleri) {
    Veri x{Veri::type::object};
    x.set("Surum", v);
    if (v == form.Python) x.set("Secili", true);
    pl.push_back(x);
  }
  d.set("Surumler", nl);
  d.set("VarSurum", !nodeSurumleri.empty());
  d.set("PySurumler", pl);
  d.set("VarPySurum", !pySurumleri.empty());
  d.set("KomutNode", komutNode);
  d.set("KomutPython", komutPython);
  d.set("Klasor", form.Klasor);
  d.set("EnvMetin", env);

  if (durum) {
    Veri dv{Veri::type::object};
    const std::string& h = durum->Durum;
    // A state other than the three named ones, "inactive" for example, reads as stopped and gets
    // no badge class.
    dv.set("Rozet", h == "active" ? "çalışıyor" : h == "activating" ? "başlıyor" : h == "failed" ? "çöktü" : "durdu");
    dv.set("RozetSinif", h == "active" ? "ok" : h == "failed" ? "kritik" : h == "activating" ? "uyari" : "");
    if (h == "failed") dv.set("Coktu", true);
    if (durum->PID != 0) dv.set("PID", V(durum->PID));
    std::string sure = uygulamaSure(durum, int64_t(::time(nullptr)));
    // "… dakikadır", "… saattir", "… saniyedir": the copula follows the last word.
    if (!sure.empty()) dv.set("Sure", metin::EkEkle(sure, metin::Ek::Kosac));
    if (durum->Yeniden > 0) dv.set("Yeniden", V(durum->Yeniden));
    if (!durum->Komut.empty()) dv.set("Komut", durum->Komut);
    const std::string& kd = durum->KomutDurum;
    if (!kd.empty()) {
      // A state other than "calisiyor" and "hata" counts as finished.
      dv.set("KomutRozet", kd == "calisiyor" ? "çalışıyor" : kd == "hata" ? "hata" : "bitti");
      dv.set("KomutSinif", kd == "calisiyor" ? "uyari" : kd == "hata" ? "kritik" : "ok");
    }
    d.set("Durum", dv);
  }
  Liste il;
  // Also runs without a known state, in which case it offers just the start button.
  for (const auto& i : uygulamaIslemButonlari(durum)) {
    Veri x{Veri::type::object};
    x.set("Ad", i.Ad);
    x.set("Etiket", i.Etiket);
    x.set("Ikon", i.Ikon);
    x.set("Ana", i.Ana);
    il.push_back(x);
  }
  d.set("Islemler", il);
  Liste kl;
  for (const auto& k : komutlar) {
    Veri x{Veri::type::object};
    x.set("Ad", k.Ad);
    x.set("Metin", k.Metin);
    x.set("Ikon", k.Ikon);
    // Set just for commands that carry a confirmation question, so the key's presence tells the
    // template to ask.
    if (!k.Onay.empty()) x.set("Onay", k.Onay);
    kl.push_back(x);
  }
  d.set("Komutlar", kl);

  auto p = siteSayfaVerisi("Uygulama · " + site.Domain, se, u);
  p.Mesaj = mesaj;
  p.Error = hata;
  p.Data = std::move(d);
  w.Durum(hata.empty() ? 200 : 400);
  s.render(w, "uygulama", std::move(p));
}

// Sends a named operation for the site. On failure it returns false with the agent's reason in
// hata; on success hata is left untouched.
bool AjanaSor(Server& s, const siteRow& site, const std::string& komut, const std::string& ad,
              std::string& hata) {
  ajanproto::Request q;
  q.Komut = komut;
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  q.Ad = ad;
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    hata = *c.hata;
    return false;
  }
  return true;
}

// The last n lines of a text, without an empty last line.
std::string SonSatirlar(const std::string& metin, size_t n) {
  // Blank lines at the end are dropped before counting, so they do not use up the n lines. With n
  // = 2, "a\nb\nc\n\n" gives "b\nc".
  auto satirlar = metin::Bol(metin, '\n');
  while (!satirlar.empty() && metin::Kirp(satirlar.back()).empty()) satirlar.pop_back();
  if (satirlar.size() > n) satirlar.erase(satirlar.begin(), satirlar.end() - std::ptrdiff_t(n));
  return metin::UTF8Duzelt(metin::Birlestir(satirlar, "\n"));
}

}  // namespace

// Blocks the calling thread for up to kIzlemeSaniyesi seconds, asking for the state once a second
// and stopping at the first bad sign. If the agent cannot report the state at some point, g is
// returned with hal as it was initialised, and callers treat that as neither running nor failing.
uygulamaGozlem uygulamaIzle(Server& s, const siteRow& site) {
  uygulamaGozlem g;
  auto ilk = AppDurumu(s, site);
  if (!ilk) return g;
  // The counter may already be above zero from earlier runs, so only its growth counts: 3 at the
  // start and 5 later means 2 restarts.
  const int64_t taban = ilk->Yeniden;
  bool dusuyor = ilk->Durum == "failed" || ilk->Durum == "inactive";
  auto son = *ilk;
  // Right after the start "activating" is still fine; a second later only
  // "active" is, and a restart counted by systemd never is.
  for (int i = 0; i < kIzlemeSaniyesi && !dusuyor; ++i) {
    // When Uyu is set it is called in place of the real sleep, so the loop's pace is then up to
    // it.
    if (s.Uyu) s.Uyu(std::chrono::seconds(1));
    else std::this_thread::sleep_for(std::chrono::seconds(1));
    auto d = AppDurumu(s, site);
    if (!d) return g;
    son = *d;
    // A unit that crashed and came back between two looks is "active" again; the grown counter is
    // what gives it away.
    dusuyor = son.Durum != "active" || son.Yeniden > taban;
  }
  g.durum = son.Durum;
  g.yeniden = son.Yeniden > taban ? son.Yeniden - taban : 0;
  if (!dusuyor) {
    g.hal = uygulamaGozlem::Hal::Calisiyor;
    return g;
  }
  g.hal = uygulamaGozlem::Hal::Dusuyor;
  ajanproto::Request q;
  q.Komut = "app_gunluk";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  auto c = AjanCagir(s.Ajan, q);
  // A log that cannot be read leaves gunluk empty and does not change the verdict.
  if (c.Tamam() && c.yanit) g.gunluk = SonSatirlar(c.yanit->Icerik, kGunlukSatiri);
  return g;
}

// Gives the message for a failing unit and an empty text for any other outcome. A counted restart
// takes precedence over the state, since the unit may be "active" or "activating" at the moment it
// was looked at. The install hint depends on tur; another value adds none.
std::string dusuyorMetni(const uygulamaGozlem& g, const std::string& tur) {
  if (g.hal != uygulamaGozlem::Hal::Dusuyor) return {};
  std::string m = "Uygulama çalışmıyor: ";
  if (g.yeniden > 0) m += fmt::format("başlatıldıktan sonra çöktü ve {} kez yeniden başlatıldı.", g.yeniden);
  else if (g.durum == "failed") m += "başlatıldıktan hemen sonra çöktü.";
  else if (g.durum == "inactive") m += "başlatıldıktan hemen sonra kapandı.";
  else m += "başlatıldıktan sonra çöktü, sunucu yeniden başlatmayı deniyor.";
  if (tur == "python")
    m += " Paketler henüz kurulmadıysa önce \"pip install\" çalıştırın, sonra \"Başlat\"a basın.";
  else if (tur == "node")
    m += " Paketler henüz kurulmadıysa önce \"npm install\" çalıştırın, sonra \"Başlat\"a basın.";
  m += g.gunluk.empty() ? " Günlük boş." : " Günlüğün son satırları:\n" + g.gunluk;
  return m;
}

// Lists the commands offered for a kind; any kind but "node" and "python" has none. The label is
// the command line from AppKomutMetni, or the bare name if it knows none. The fourth field is the
// confirmation question, empty when the command runs without asking.
std::vector<uygulamaKomutu> uygulamaKomutlari(const std::string& tur) {
  std::vector<uygulamaKomutu> out;
  auto metni = [&](const char* ad) { return ajanproto::AppKomutMetni(tur, ad).value_or(ad); };
  if (tur == "node") {
    for (const char* ad : {"install", "ci", "build"}) out.push_back({ad, metni(ad), "play", ""});
  } else if (tur == "python") {
    for (const char* ad : {"pip", "migrate", "collectstatic"}) out.push_back({ad, metni(ad), "play", ""});
    out.push_back({"venv", "Sanal ortamı sıfırla", "rotate-ccw",
                   "Sanal ortamdaki (.venv) bütün paketler silinecek; sonra pip install çalıştırmanız gerekir. "
                   "Devam edilsin mi?"});
  }
  return out;
}

std::vector<uygulamaIslemi> uygulamaIslemButonlari(const std::optional<ajanproto::AppDurum>& durum) {
  // "activating" and an unknown state fall through to the start button; stop is offered just for a
  // unit known to be active.
  if (durum && durum->Durum == "active")
    return {{"yeniden", "Yeniden başlat", "refresh-cw", true}, {"durdur", "Durdur", "circle-x", false}};
  return {{"baslat", "Başlat", "play", true}};
}

std::string uygulamaSure(const std::optional<ajanproto::AppDurum>& durum, int64_t simdi) {
  if (!durum || durum->Baslangic == 0) return {};
  int64_t fark = simdi - durum->Baslangic;
  // A start time ahead of this clock counts as zero seconds rather than a negative duration.
  if (fark < 0) fark = 0;
  return humanDuration(std::chrono::seconds(fark));
}

// Parses the variables typed as NAME=value lines. Returns the message for the first bad line,
// numbered from 1 with blank and comment lines counted, or nullopt on success. out is replaced
// only on success, so a failed parse leaves it as it was.
std::optional<std::string> envOku(const std::string& metin, std::map<std::string, std::string>& out) {
  std::string duz;
  duz.reserve(metin.size());
  for (size_t i = 0; i < metin.size(); ++i) {
    // Browsers send form text with CRLF line ends. A CR that is not followed by LF is kept.
    if (metin[i] == '\r' && i + 1 < metin.size() && metin[i + 1] == '\n') continue;
    duz += metin[i];
  }
  std::map<std::string, std::string> env;
  int no = 0;
  for (const auto& ham : metin::Bol(duz, '\n')) {
    ++no;
    std::string satir = Kirpik(ham);
    if (satir.empty() || satir[0] == '#') continue;
    if (satir.rfind("export ", 0) == 0) satir.erase(0, 7);
    // The first "=" separates, so a value may hold more of them: "URL=a?b=c" gives the name URL
    // and the value "a?b=c".
    auto esit = satir.find('=');
    if (esit == std::string::npos) return fmt::format("{}. satırda = yok: {}", no, metin::Q(satir));
    std::string ad = Kirpik(satir.substr(0, esit)), deger = Kirpik(satir.substr(esit + 1));
    // One matching pair of quotes is removed after trimming, so quoting keeps blanks at a value's
    // ends. The size check keeps a lone quote from being taken as both the opening and the closing
    // one.
    if (deger.size() >= 2 && (deger[0] == '"' || deger[0] == '\'') && deger.back() == deger[0])
      deger = deger.substr(1, deger.size() - 2);
    // A name given twice keeps its last value.
    env[ad] = deger;
  }
  out = std::move(env);
  return std::nullopt;
}

// Writes the variables in name order, one per line. Comments and quotes from the typed text do not
// come back, as envOku does not keep them.
std::string envMetin(const std::map<std::string, std::string>& env) {
  std::string s;
  for (const auto& [ad, deger] : env) s += ad + "=" + deger + "\n";
  return s;
}

// Reads the application's columns for the form. It does not throw for a failed query or a missing
// site: both give an empty record, which the form shows as blank fields and defaults.
ajanproto::Uygulama kayitliUygulama(Server& s, int64_t site) {
  ajanproto::Uygulama u;
  try {
    auto r = s.DB.QueryRow("SELECT app_node, app_python, app_command, app_dir, app_env FROM sites WHERE id = ?", site);
    if (!r) return u;
    u.Node = r->Metin(0);
    u.Python = r->Metin(1);
    u.Komut = r->Metin(2);
    u.Klasor = r->Metin(3);
    try {
      auto j = metin::json::parse(r->Metin(4));
      if (j.is_object()) {
        std::map<std::string, std::string> env;
        bool tamam = true;
        for (auto& [k, v] : j.items()) {
          if (!v.is_string()) {
            // A single value that is not a string discards all the variables, so the form does not
            // show a partial set as if it were complete. The other columns are kept, as they are
            // when the JSON cannot be parsed.
            tamam = false;
            break;
          }
          env[k] = v.get<std::string>();
        }
        if (tamam) u.Env = std::move(env);
      }
    } catch (const std::exception&) {
    }
  } catch (const std::exception&) {
    return ajanproto::Uygulama{};
  }
  return u;
}

void uygulamaPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  RenderUygulama(s, w, se, u, site, std::nullopt, "", Bildirim(r), "");
}

// Takes the settings form. "node" and "python" store an application; any other kind removes the
// stored one and returns the site to PHP.
void uygulamaSave(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  auto kayit = siteAyar(s, site.ID);
  if (!kayit.hata.empty()) {
    w.Metin(500, "Ayarlar okunamadı");
    return;
  }
  gonderilen g;
  g.tur = r.FormDegeri("tur");
  g.form.Node = r.FormDegeri("node");
  g.form.Python = r.FormDegeri("python");
  // Each kind has its own command field, so what was typed for the other language is ignored.
  g.form.Komut = Kirpik(r.FormDegeri("komut_" + g.tur));
  std::string klasor = Kirpik(r.FormDegeri("klasor"));
  auto bas = klasor.find_first_not_of('/');
  // Strips slashes at both ends and keeps those inside: "/app/src/" becomes "app/src", and a text
  // of slashes alone becomes empty.
  klasor = bas == std::string::npos ? std::string() : klasor.substr(bas, klasor.find_last_not_of('/') - bas + 1);
  g.form.Klasor = klasor;
  g.env = r.FormDegeri("env");
  // The unused version has to go, because Tur tells the kind by Python being filled: a leftover
  // Python version would turn a Node application into a Python one.
  if (g.tur == "node") g.form.Python.clear();
  if (g.tur == "python") g.form.Node.clear();
  const std::string ip = r.IstemciIP();
  // Redraws the form with the submitted values and the reason. It refers to g, so changes made to
  // g after this point are included.
  auto red = [&](const std::string& metin) { RenderUygulama(s, w, se, u, site, g, g.tur, "", metin); };

  // A copy of all the site's settings; just the application is changed below, so the rest is
  // handed to applySiteAyar as it was read.
  auto ayar = kayit.ayar;
  if (g.tur == "node" || g.tur == "python") {
    std::map<std::string, std::string> env;
    if (auto e = envOku(g.env, env)) return red("Ortam değişkenleri: " + *e);
    g.form.Env = env;
    if (auto e = g.form.Validate()) return red(*e);
    ayar.Uygulama = g.form;
    auto x = applySiteAyar(s, site, ayar);
    if (!x.ajan.Tamam()) {
      // The agent's words name the fault, never the variables' values.
      s.DB.Audit(u.ID, "uygulama_hata", site.Domain + ": " + x.ajan.neden, ip);
      return red("Uygulanamadı: " + x.ajan.neden);
    }
    s.DB.Audit(u.ID, "uygulama_ayarlandi",
               fmt::format("{}: {}, {}, {}", site.Domain, g.form.Ad(), g.form.Klasor, metin::Q(g.form.Komut)), ip);
    // The agent has applied the settings but the record did not follow. The user is told both, and
    // the page is drawn without the posted values, so the form shows what is stored.
    if (x.KayitGeride()) {
      auto uyari = kayitGeride(s, u, ip, site.Domain, x.kayit.neden);
      w.Durum(500);
      return RenderUygulama(s, w, se, u, site, std::nullopt, "", "Ayarlar sunucuda uygulandı.", uyari);
    }
    // The save starts the unit: what it did is told, not assumed.
    auto gz = uygulamaIzle(s, site);
    if (gz.hal == uygulamaGozlem::Hal::Dusuyor) {
      w.Durum(200);
      return RenderUygulama(s, w, se, u, site, std::nullopt, "", "Ayarlar kaydedildi.", dusuyorMetni(gz, g.tur));
    }
    // When the state could not be learned, the notice says so instead of claiming that the
    // application runs.
    w.Yonlendir(Bildirimli(UygulamaAdresi(site.ID), gz.hal == uygulamaGozlem::Hal::Calisiyor
                                                        ? "uygulama_kaydedildi"
                                                        : "uygulama_kaydedildi_durum_yok"));
    return;
  }
  // Nothing to remove, so neither the agent nor the audit log is involved.
  if (!ayar.Uygulama) {
    w.Yonlendir(UygulamaAdresi(site.ID));
    return;
  }
  ayar.Uygulama.reset();
  auto x = applySiteAyar(s, site, ayar);
  if (!x.ajan.Tamam()) return red("Uygulanamadı: " + x.ajan.neden);
  s.DB.Audit(u.ID, "uygulama_kapatildi", site.Domain, ip);
  if (x.KayitGeride()) {
    auto uyari = kayitGeride(s, u, ip, site.Domain, x.kayit.neden);
    w.Durum(500);
    return RenderUygulama(s, w, se, u, site, std::nullopt, "", "Site yeniden PHP ile çalışıyor; uygulama durduruldu.",
                          uyari);
  }
  w.Yonlendir(Bildirimli(UygulamaAdresi(site.ID), "uygulama_kapatildi"));
}

// Runs one of the operations listed in UygulamaIslemleri on the unit. The name is checked against
// that list first, because it is then sent to the agent and becomes part of the audit entry and
// the notice key.
void uygulamaIslem(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  const std::string ad = r.FormDegeri("ad");
  const auto& islemler = UygulamaIslemleri();
  auto it = islemler.find(ad);
  if (it == islemler.end()) {
    w.Metin(400, "Geçersiz işlem");
    return;
  }
  const std::string ip = r.IstemciIP();
  std::string hata;
  if (!AjanaSor(s, site, "app_islem", ad, hata)) {
    s.DB.Audit(u.ID, "uygulama_hata", site.Domain + ": " + ad + ": " + hata, ip);
    RenderUygulama(s, w, se, u, site, std::nullopt, "", "", "İşlem yapılamadı: " + hata);
    return;
  }
  s.DB.Audit(u.ID, "uygulama_" + ad, site.Domain, ip);
  // Stopping is not watched: uygulamaIzle would take the wanted "inactive" for a failure.
  if (ad == "baslat" || ad == "yeniden") {
    auto gz = uygulamaIzle(s, site);
    if (gz.hal == uygulamaGozlem::Hal::Dusuyor) {
      w.Durum(200);
      return RenderUygulama(s, w, se, u, site, std::nullopt, "", "",
                            dusuyorMetni(gz, Tur(kayitliUygulama(s, site.ID))));
    }
  }
  w.Yonlendir(Bildirimli(UygulamaAdresi(site.ID), "uygulama_" + it->first));
}

// Starts a package command and returns without waiting for it to end; how it went is seen on the
// page through the state's KomutDurum.
void uygulamaKomut(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  auto kayit = siteAyar(s, site.ID);
  if (!kayit.hata.empty() || !kayit.ayar.Uygulama) {
    w.Metin(400, "Bu sitede uygulama yok");
    return;
  }
  const std::string ad = r.FormDegeri("ad");
  // Looked up in the stored application's language, not in anything the form says, so a name that
  // language does not have is refused. The agent gets the name; the full command text goes to the
  // audit log.
  auto metni = ajanproto::AppKomutMetni(kayit.ayar.Uygulama->Dil(), ad);
  if (!metni) {
    w.Metin(400, "Geçersiz komut");
    return;
  }
  std::string hata;
  if (!AjanaSor(s, site, "app_komut", ad, hata)) {
    RenderUygulama(s, w, se, u, site, std::nullopt, "", "", "Komut başlatılamadı: " + hata);
    return;
  }
  s.DB.Audit(u.ID, "uygulama_komut", site.Domain + ": " + *metni, r.IstemciIP());
  w.Yonlendir(UygulamaAdresi(site.ID) + "#komut");
}

// Returns the log as plain text. The query's k goes to the agent unchanged and selects the log
// there.
void uygulamaGunluk(Server& s, Yanit& w, Istek& r, auth::Session&, auth::User&, siteRow& site) {
  ajanproto::Request q;
  q.Komut = "app_gunluk";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  q.Gunluk = r.SorguDegeri("k");
  auto c = s.Ajan.Call(q);
  // Set before the error branch, so a failed read is not cached either.
  w.Koy("Cache-Control", "no-store");
  if (c.hata) {
    w.Metin(502, "Günlük okunamadı: " + *c.hata);
    return;
  }
  std::string metin = c.yanit ? c.yanit->Icerik : std::string();
  w.Koy("Content-Type", "text/plain; charset=utf-8");
  // The application decides what its log contains; with this header the browser keeps to plain
  // text and does not guess HTML from the content.
  w.Koy("X-Content-Type-Options", "nosniff");
  w.Durum(200);
  w.Yaz(metin.empty() ? std::string("(henüz çıktı yok)") : metin);
}

}  // namespace web
