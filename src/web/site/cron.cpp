// The cron jobs page. The panel database holds the jobs; after every change
// the whole list of the affected site goes to the agent with cron_yaz (an
// empty list while the site is suspended).
#include <sstream>

#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/metin.h"
#include "web/site/hizmet.h"

namespace web {

namespace {

// Page values are handed over as decimal text, so any comparison of numbers, such as the one that
// sets Secili, has to happen before this conversion.
Veri V(int64_t n) { return Veri(std::to_string(n)); }

// Runs of blanks and tabs (and any other white space) become single blanks.
std::string BosluklariTopla(const std::string& s) {
  std::istringstream in(s);
  std::string parca, out;
  while (in >> parca) out += (out.empty() ? "" : " ") + parca;
  return out;
}

// Draws the page for all three handlers, after successes and refusals alike. The lists are read
// anew here, so a handler must finish its database changes before calling it. The form is taken by
// value because the default schedule is filled in below.
void renderCron(Server& s, Yanit& w, auth::Session& se, auth::User& u, const std::string& mesaj,
                const std::string& hata, cronForm form) {
  std::vector<siteRow> siteler;
  try {
    siteler = listSites(s, u.AccountID, 0);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("siteler: ") + e.what());
    return w.Metin(500, "Siteler okunamadı");
  }
  std::vector<cronRow> gorevler;
  try {
    // A failure here is logged and the page is drawn with no jobs, unlike a failure of the site
    // list, which ends the request with 500.
    gorevler = listCrons(s, u.AccountID, 0);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("cron görevleri: ") + e.what());
  }
  // Covers the first visit, the fresh form after a success and a refused form whose schedule was
  // blank; a schedule the user typed is kept.
  if (form.Zaman.empty()) form.Zaman = "*/15 * * * *";
  if (!hata.empty()) w.Durum(400);
  pageData p;
  p.Title = "Cron Görevleri";
  p.Nav = "cron";
  p.User = u;
  p.CSRF = se.CSRF;
  p.Mesaj = mesaj;
  p.Error = hata;
  Liste sl;
  for (auto& x : siteler) {
    Veri v{Veri::type::object};
    v.set("ID", V(x.ID));
    v.set("Domain", x.Domain);
    v.set("PHPVersion", x.PHPVersion);
    // Keeps the user's choice after a refusal and honours the site parameter of cronPage. A value
    // that formSayi cannot read arrives as 0.
    if (x.ID == form.SiteID) v.set("Secili", true);
    sl.push_back(v);
  }
  p.Data.set("Sites", sl);
  Liste cl;
  for (auto& c : gorevler) {
    Veri v{Veri::type::object};
    v.set("ID", V(c.ID));
    v.set("SiteID", V(c.SiteID));
    v.set("Domain", c.Domain);
    v.set("Askida", c.Askida);
    v.set("Zaman", c.Cron.Zaman);
    v.set("Komut", c.Cron.Komut);
    cl.push_back(v);
  }
  p.Data.set("Crons", cl);
  p.Data.set("Sayi", V(int64_t(gorevler.size())));
  p.Data.set("VarCron", !gorevler.empty());
  Veri fv{Veri::type::object};
  fv.set("SiteID", V(form.SiteID));
  fv.set("Zaman", form.Zaman);
  fv.set("Komut", form.Komut);
  p.Data.set("Form", fv);
  s.render(w, "cron", std::move(p));
}

}  // namespace

// The account condition applies even when a site is given, so another account's site id yields an
// empty list instead of its jobs. The site is bound twice, once for the test against 0 and once
// for the match.
std::vector<cronRow> listCrons(Server& s, int64_t hesap, int64_t site) {
  std::vector<cronRow> out;
  for (auto& r : s.DB.Query("SELECT c.id, s.id, s.domain, s.status = 'askida', c.schedule, c.command "
                            "FROM site_crons c JOIN sites s ON s.id = c.site_id "
                            "WHERE s.account_id = ? AND (? = 0 OR s.id = ?) ORDER BY s.domain, c.id",
                            hesap, site, site)) {
    cronRow c;
    // Fields are read by position, so this order must follow the SELECT: the job's id comes first
    // and the site's second, both being plain integers that could be swapped unnoticed.
    c.ID = r.Int(0);
    c.SiteID = r.Int(1);
    c.Domain = r.Metin(2);
    c.Askida = r.Bool(3);
    c.Cron.Zaman = r.Metin(4);
    c.Cron.Komut = r.Metin(5);
    out.push_back(std::move(c));
  }
  return out;
}

// Sends what the database holds at this moment, so callers change the row first and call this
// afterwards. Removing the last job therefore sends an empty list. An empty optional means
// success; otherwise the text comes from the failed listing or from the agent.
std::optional<std::string> syncCrons(Server& s, const siteRow& site, int64_t hesap) {
  std::vector<cronRow> gorevler;
  try {
    gorevler = listCrons(s, hesap, site.ID);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  std::string durum;
  try {
    // The status is read here because the callers build their siteRow by hand and leave it out.
    if (auto r = s.DB.QueryRow("SELECT status FROM sites WHERE id = ?", site.ID)) durum = r->Metin(0);
  } catch (const std::exception&) {
  }
  ajanproto::Request q;
  q.Komut = "cron_yaz";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  if (durum != "askida")
    for (auto& g : gorevler) q.Cronlar.push_back(g.Cron);
  auto c = s.Ajan.Call(q);
  if (c.hata) return *c.hata;
  return std::nullopt;
}

void cronPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  cronForm f;
  f.SiteID = formSayi(r.SorguDegeri("site"));
  renderCron(s, w, se, u, "", "", f);
}

// Checks run from ownership through preset and validation to the job limit, then the row is
// inserted and the site's list is sent. The row has to exist before the sync, since syncCrons
// reads the jobs from the database, and it is removed again if the agent refuses.
void addCron(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  cronForm f;
  f.SiteID = formSayi(r.FormDegeri("site"));
  f.Zaman = BosluklariTopla(r.FormDegeri("zaman"));
  f.Komut = std::string(metin::Kirp(r.FormDegeri("komut")));
  // Captures f by reference, so a refusal shows the form as it stands at that moment, including a
  // schedule and command set by the preset further down.
  auto red = [&](const std::string& hata) { renderCron(s, w, se, u, "", hata, f); };

  siteRow site;
  try {
    auto satir =
        s.DB.QueryRow("SELECT id, domain, php_version FROM sites WHERE id = ? AND account_id = ?", f.SiteID, u.AccountID);
    if (!satir) return red("Site seçin.");
    site.ID = satir->Int(0);
    site.Domain = satir->Metin(1);
    site.PHPVersion = satir->Metin(2);
  } catch (const std::exception&) {
    return red("Site seçin.");
  }
  // Replaces whatever schedule and command were typed. It has to follow the site query because the
  // command is built from the site's version: "8.2" gives "/usr/bin/php8.2 wp-cron.php". The
  // result still passes through Validate.
  if (r.FormDegeri("hazir") == "wordpress") {
    f.Zaman = "*/15 * * * *";
    f.Komut = "/usr/bin/php" + site.PHPVersion + " wp-cron.php";
  }
  ajanproto::Cron gorev{f.Zaman, f.Komut};
  if (auto h = gorev.Validate()) return red(*h);
  int64_t satir_id = 0;
  try {
    auto n = s.DB.QueryRow("SELECT COUNT(*) FROM site_crons WHERE site_id = ?", site.ID);
    // The count is taken before the insert, so with a limit of 50 a site holding 49 jobs may add
    // one more and a site holding 50 is refused.
    if (n && n->Int(0) >= kSiteCronSiniri) return red("Bu sitenin görev sayısı sınıra ulaştı.");
    // The new row's id is kept so that a failed sync can remove exactly this row.
    satir_id = s.DB.Exec("INSERT INTO site_crons (site_id, schedule, command) VALUES (?, ?, ?)", site.ID, f.Zaman,
                         f.Komut)
                   .son_id;
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("cron kaydı: ") + e.what());
    return red("Görev kaydedilemedi.");
  }
  const std::string ip = r.IstemciIP();
  if (auto h = syncCrons(s, site, u.AccountID)) {
    try {
      s.DB.Exec("DELETE FROM site_crons WHERE id = ?", satir_id);
    } catch (const std::exception& e) {
      metin::Gunluk(std::string("cron kaydı geri alınamadı: ") + e.what());
    }
    s.DB.Audit(u.ID, "cron_hata", site.Domain + ": " + *h, ip);
    return red("Görev eklenemedi: " + *h);
  }
  s.DB.Audit(u.ID, "cron_eklendi", site.Domain + ": " + f.Zaman + " " + f.Komut, ip);
  cronForm yeni;
  // The new form keeps the site but not the command, and renderCron fills in the default schedule.
  yeni.SiteID = site.ID;
  renderCron(s, w, se, u, "Görev eklendi. Çıktısı sitenin logs/cron.log dosyasına yazılır.", "", yeni);
}

// The row goes first and the list is sent afterwards, because syncCrons would otherwise send the
// deleted job again.
void deleteCron(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  // An id that is not a number becomes 0 and goes through the same lookup as any other, ending in
  // 404 when no row matches.
  int64_t cid = formSayi(r.YolDegeri("cid"));
  siteRow site;
  std::string komut;
  try {
    auto satir = s.DB.QueryRow(
        "SELECT s.id, s.domain, c.command FROM site_crons c JOIN sites s ON s.id = c.site_id "
        "WHERE c.id = ? AND s.account_id = ?",
        cid, u.AccountID);
    if (!satir) return w.Metin(404, "404 page not found");
    site.ID = satir->Int(0);
    site.Domain = satir->Metin(1);
    // Kept for the audit entry, as the row is gone by the time that is written.
    komut = satir->Metin(2);
  } catch (const std::exception&) {
    return w.Metin(404, "404 page not found");
  }
  try {
    s.DB.Exec("DELETE FROM site_crons WHERE id = ?", cid);
  } catch (const std::exception& e) {
    // Nothing changed: the job stays, and the server keeps its file.
    metin::Gunluk(std::string("cron kaydı silinemedi: ") + e.what());
    cronForm f;
    f.SiteID = site.ID;
    return renderCron(s, w, se, u, "", "Görev silinemedi: " + std::string(e.what()), f);
  }
  const std::string ip = r.IstemciIP();
  // Unlike addCron, a failed sync does not restore the row. The job stays out of the panel, and
  // the next successful sync of this site sends a list without it.
  if (auto h = syncCrons(s, site, u.AccountID)) {
    s.DB.Audit(u.ID, "cron_hata", site.Domain + ": " + *h, ip);
    return renderCron(s, w, se, u, "", "Görev panelden silindi ama sunucuya yazılamadı: " + *h, {});
  }
  s.DB.Audit(u.ID, "cron_silindi", site.Domain + ": " + komut, ip);
  cronForm f;
  f.SiteID = site.ID;
  renderCron(s, w, se, u, "Görev silindi.", "", f);
}

}  // namespace web
