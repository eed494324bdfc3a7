// A site's databases in the panel: the panel keeps only the names; the agent
// makes the database, its user and the password, which is shown once on the
// answer to the post and stored nowhere.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "ajanproto/kurallar.h"
#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/metin.h"
#include "web/mesajlar.h"
#include "web/site/hizmet.h"

namespace web {

namespace {

// Shown when DBEkRe refuses the name. The rule it describes covers the part the user types, not
// the "site" prefix that addDatabase puts in front.
const char* kGecersizDBAdi =
    "Geçersiz ad. Küçük harfle başlamalı; sadece küçük harf, rakam ve _ (en fazla 16 karakter).";

// Serves both the first visit and the refused or failed deletion. It does not set a status, so
// callers reporting an error set theirs before calling.
void DBSilSayfasi(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site, const dbRow& d,
                  const std::string& hata) {
  auto p = siteFormVerisi("Veritabanı sil", "siteler", se, u, site, "", hata);
  Veri dv{Veri::type::object};
  dv.set("ID", std::to_string(d.ID));
  dv.set("Name", d.Name);
  p.Data.set("DB", dv);
  s.render(w, "db-sil", std::move(p));
}

// The path's database of the site; one that cannot be read counts as absent.
std::optional<dbRow> yoldakiDB(Server& s, const Istek& r, int64_t site) {
  try {
    return databaseByID(s, r, site);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Callers add their own entries to Data afterwards and must leave "Site" in place. The CSRF value
// comes from the session, which the page's form needs for its next post.
pageData siteFormVerisi(const std::string& baslik, const std::string& nav, auth::Session& se, auth::User& u,
                        const siteRow& site, const std::string& mesaj, const std::string& hata) {
  pageData p;
  p.Title = baslik;
  p.Nav = nav;
  p.User = u;
  p.CSRF = se.CSRF;
  p.Mesaj = mesaj;
  p.Error = hata;
  Veri sv{Veri::type::object};
  sv.set("ID", std::to_string(site.ID));
  sv.set("Domain", site.Domain);
  p.Data.set("Site", sv);
  return p;
}

int64_t formSayi(const std::string& s) {
  std::string_view v = s;
  // std::from_chars does not accept a leading plus sign, so one is removed first: "+12" reads as
  // 12.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int64_t n = 0;
  auto [son, ec] = std::from_chars(v.data(), v.data() + v.size(), n, 10);
  // The end pointer must reach the end of the text, which makes "12x" read as 0 instead of 12.
  // Empty text, a leading blank and a number beyond int64_t also give 0, so callers cannot tell
  // these from a real 0.
  if (v.empty() || ec != std::errc() || son != v.data() + v.size()) return 0;
  return n;
}

std::optional<dbRow> databaseByID(Server& s, const Istek& r, int64_t site) {
  std::string v = r.YolDegeri("dbid");
  int64_t id = 0;
  auto [son, ec] = std::from_chars(v.data(), v.data() + v.size(), id, 10);
  // Stricter than formSayi: an unreadable id is reported as absent without a query, and a leading
  // plus sign is not accepted.
  if (v.empty() || ec != std::errc() || son != v.data() + v.size()) return std::nullopt;
  // The site condition keeps an id taken from the path from reaching a database of another site. A
  // database error here is thrown, and yoldakiDB turns it into absence.
  auto satir = s.DB.QueryRow("SELECT id, name FROM site_databases WHERE id = ? AND site_id = ?", id, site);
  if (!satir) return std::nullopt;
  dbRow d;
  d.ID = satir->Int(0);
  d.Name = satir->Metin(1);
  return d;
}

// The row is inserted before the agent is called, so a name already recorded is refused without
// touching the server. If the agent then fails, that row is removed again.
void addDatabase(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  const std::string ip = r.IstemciIP();
  std::string ek(metin::Kirp(r.FormDegeri("ad")));
  // Lowercased before the check, so "Blog" is accepted as "blog" and a refused form shows the
  // lowercase text. The cast to unsigned char is needed because std::tolower is undefined for
  // negative values other than EOF.
  std::transform(ek.begin(), ek.end(), ek.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  siteDetailSeed seed;
  seed.FormDBEk = ek;
  // Sets the status and redraws the site page with the typed name still in its form; the seed must
  // be filled before the first use.
  auto red = [&](int kod, const std::string& hata) {
    w.Durum(kod);
    renderSiteDetail(s, w, se, u, site, "", seed, hata);
  };
  if (!ajanproto::DBEkRe(ek)) return red(400, kGecersizDBAdi);

  // The site id in the prefix keeps equal names on different sites apart: "blog" on site 12
  // becomes "site12_blog". The row holds this full name, while the agent is sent the short part.
  const std::string ad = "site" + std::to_string(site.ID) + "_" + ek;
  int64_t satir = 0;
  try {
    satir = s.DB.Exec("INSERT INTO site_databases (site_id, name) VALUES (?, ?)", site.ID, ad).son_id;
  } catch (const db::Hata& e) {
    // A taken name is something the user can correct, hence 400 and no log entry; other database
    // errors are logged and answered with 500.
    if (e.Benzersizlik()) return red(400, ad + " zaten var.");
    metin::Gunluk("veritabanı kaydı: " + std::string(e.what()));
    return red(500, "Veritabanı kaydı yazılamadı: " + std::string(e.what()));
  } catch (const std::exception& e) {
    metin::Gunluk("veritabanı kaydı: " + std::string(e.what()));
    return red(500, "Veritabanı kaydı yazılamadı: " + std::string(e.what()));
  }

  ajanproto::Request q;
  q.Komut = "db_ekle";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  q.DBEk = ek;
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    try {
      s.DB.Exec("DELETE FROM site_databases WHERE id = ?", satir);
    } catch (const std::exception& e) {
      metin::Gunluk("veritabanı kaydı geri alınamadı: " + std::string(e.what()));
    }
    s.DB.Audit(u.ID, "db_ekle_hata", ad + ": " + *c.hata, ip);
    return red(502, "Veritabanı oluşturulamadı: " + *c.hata);
  }
  s.DB.Audit(u.ID, "db_eklendi", ad, ip);
  dbCreds cr;
  // The name comes from the agent's answer and serves as the user name too.
  cr.Name = c.yanit->DBAdi;
  cr.User = c.yanit->DBAdi;
  cr.Password = c.yanit->Parola;
  seed.Creds = std::move(cr);
  renderSiteDetail(s, w, se, u, site, ad + " oluşturuldu.", seed, "");
}

// Changes nothing in the panel database, because the password is not kept there. The new one
// exists here just long enough to be put on this answer.
void resetDatabasePassword(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  auto d = yoldakiDB(s, r, site.ID);
  if (!d) return w.Metin(404, "404 page not found");
  ajanproto::Request q;
  q.Komut = "db_parola";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  // The row stores the full name, but the agent expects the part addDatabase sent as DBEk.
  q.DBEk = d->Suffix(site.ID);
  auto c = s.Ajan.Call(q);
  const std::string ip = r.IstemciIP();
  if (c.hata) {
    s.DB.Audit(u.ID, "db_parola_hata", d->Name + ": " + *c.hata, ip);
    w.Durum(502);
    return renderSiteDetail(s, w, se, u, site, "", {}, "Parola değiştirilemedi: " + *c.hata);
  }
  s.DB.Audit(u.ID, "db_parola_sifirlandi", d->Name, ip);
  siteDetailSeed seed;
  seed.Creds = dbCreds{d->Name, d->Name, c.yanit->Parola};
  renderSiteDetail(s, w, se, u, site,
                   d->Name +
                       " parolası değiştirildi. Siteniz bu veritabanını kullanıyorsa ayar dosyasındaki parolayı da "
                       "güncelleyin (WordPress'te wp-config.php).",
                   seed, "");
}

void deleteDatabasePage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  auto d = yoldakiDB(s, r, site.ID);
  if (!d) return w.Metin(404, "404 page not found");
  DBSilSayfasi(s, w, se, u, site, *d, "");
}

void deleteDatabase(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  auto d = yoldakiDB(s, r, site.ID);
  if (!d) return w.Metin(404, "404 page not found");
  // Checked before anything is sent to the agent. The full name is required, so for "site12_blog"
  // typing "blog" is refused, and case matters.
  if (metin::Kirp(r.FormDegeri("onay")) != d->Name) {
    w.Durum(400);
    return DBSilSayfasi(s, w, se, u, site, *d, "Onay için veritabanı adını aynen yazın.");
  }
  ajanproto::Request q;
  q.Komut = "db_sil";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  q.DBEk = d->Suffix(site.ID);
  auto c = s.Ajan.Call(q);
  const std::string ip = r.IstemciIP();
  // The agent goes first, so its failure leaves the panel's row in place and the deletion can be
  // tried again.
  if (c.hata) {
    s.DB.Audit(u.ID, "db_sil_hata", d->Name + ": " + *c.hata, ip);
    w.Durum(502);
    return DBSilSayfasi(s, w, se, u, site, *d, "Veritabanı silinemedi: " + *c.hata);
  }
  try {
    s.DB.Exec("DELETE FROM site_databases WHERE id = ?", d->ID);
  } catch (const std::exception& e) {
    // The database is gone from the server; the list keeps the name until
    // the row can be removed. Said in the log and the audit trail.
    metin::Gunluk("veritabanı kaydı silinemedi: " + d->Name + ": " + e.what());
    s.DB.Audit(u.ID, "db_sil_hata", d->Name + ": panel kaydı silinemedi: " + e.what(), ip);
  }
  // Reached even when removing the row failed, since the database itself is gone; the trail then
  // holds both entries.
  s.DB.Audit(u.ID, "db_silindi", d->Name, ip);
  w.Yonlendir(Bildirimli("/siteler/" + std::to_string(site.ID), "db_silindi"));
}

}  // namespace web
