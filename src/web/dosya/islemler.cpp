// The changing actions of the listing: new folder, rename, mode, delete,
// extraction and compression.
#include <ctime>

#include "db/db.h"

#include "metin/metin.h"
#include "web/dosya/dosya.h"

namespace web::dosya {

namespace {

// Runs the listing's changing actions as agent commands and writes an audit row whether the agent
// succeeds or fails. A handler reads the form, fills a request from Komut and sends it; new
// folder, rename, mode and delete share fileAction, which ends in a redirect on success.
// Extraction and compression render the listing directly, because they show the agent's own
// message, while the redirect carries just a fixed key. Delete and compress take their names from
// Secilenler, where a form without "sec" gives an empty list.
std::vector<std::string> Secilenler(Istek& r) {
  const Form& f = r.FormAl();
  auto it = f.govde.find("sec");
  return it == f.govde.end() ? std::vector<std::string>{} : it->second;
}

ajanproto::Request Komut(const std::string& ad, const siteRow& site) {
  ajanproto::Request q;
  q.Komut = ad;
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  return q;
}

std::string Kirp(const std::string& s) { return std::string(metin::Kirp(s)); }

// The common tail of the four simple actions.
void fileAction(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, const siteRow& site,
                const std::string& donus, ajanproto::Request q, const std::string& islem,
                const std::string& ayrinti, const std::string& bildirim) {
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    s.DB.Audit(u.ID, "dosya_hata", site.Domain + ": " + ayrinti + ": " + *c.hata, r.IstemciIP());
    renderFiles(s, w, se, u, site, donus, "", *c.hata);
    return;
  }
  s.DB.Audit(u.ID, islem, site.Domain + ": " + ayrinti, r.IstemciIP());
  // bildirim is a key that filesPage looks up, not the text shown. It goes in unescaped, so it has
  // to consist of characters a query value allows; filesURL already ends in a query, hence the
  // "&".
  w.Yonlendir(filesURL(site.ID, donus) + "&ok=" + bildirim);
}

}  // namespace

void fileMkdir(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string yol = r.FormDegeri("yol"), ad = Kirp(r.FormDegeri("ad"));
  auto q = Komut("klasor_ekle", site);
  q.Yol = yol;
  q.Ad = ad;
  fileAction(s, w, r, se, u, site, yol, q, "klasor_olusturuldu", yol + "/" + ad, "klasor");
}

// yol is the entry itself and not its folder, so the user returns to parentDir(yol):
// "public/a.txt" leads back to "public".
void fileRename(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string yol = r.FormDegeri("yol"), ad = Kirp(r.FormDegeri("ad"));
  auto q = Komut("dosya_adlandir", site);
  q.Yol = yol;
  q.Ad = ad;
  fileAction(s, w, r, se, u, site, parentDir(yol), q, "dosya_adlandirildi", yol + " → " + ad, "adlandir");
}

void fileChmod(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string yol = r.FormDegeri("yol"), mod = Kirp(r.FormDegeri("mod"));
  auto q = Komut("dosya_izin", site);
  q.Yol = yol;
  q.Mod = mod;
  fileAction(s, w, r, se, u, site, parentDir(yol), q, "dosya_izin", yol + " → " + mod, "izin");
}

void fileDelete(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string yol = r.FormDegeri("yol");
  auto sec = Secilenler(r);
  // Without this test a form with nothing ticked would send the agent a delete command with no
  // names.
  if (sec.empty()) {
    renderFiles(s, w, se, u, site, yol, "", "Silmek için en az bir dosya veya klasör seçin.");
    return;
  }
  auto q = Komut("dosya_sil", site);
  q.Yol = yol;
  q.Adlar = sec;
  fileAction(s, w, r, se, u, site, yol, q, "dosya_silindi", yol + ": " + metin::Birlestir(sec, ", "), "sil");
}

void fileExtract(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string yol = r.FormDegeri("yol");
  std::string donus = parentDir(yol);
  auto q = Komut("arsiv_ac", site);
  q.Yol = yol;
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    s.DB.Audit(u.ID, "dosya_hata", site.Domain + ": " + yol + ": " + *c.hata, r.IstemciIP());
    renderFiles(s, w, se, u, site, donus, "", *c.hata);
    return;
  }
  s.DB.Audit(u.ID, "arsiv_acildi", site.Domain + ": " + yol, r.IstemciIP());
  renderFiles(s, w, se, u, site, donus, sonOge(yol) + ": " + (c.yanit ? c.yanit->Mesaj : ""), "");
}

void fileCompress(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string yol = r.FormDegeri("yol");
  auto sec = Secilenler(r);
  if (sec.empty()) {
    renderFiles(s, w, se, u, site, yol, "", "Sıkıştırmak için en az bir dosya veya klasör seçin.");
    return;
  }
  std::string ad = Kirp(r.FormDegeri("ad"));
  // A name that is blank after trimming counts as none, and a time-stamped one takes its place.
  if (ad.empty()) ad = varsayilanZipAdi(std::time(nullptr));
  auto q = Komut("arsiv_yap", site);
  q.Yol = yol;
  q.Adlar = sec;
  q.Ad = ad;
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    s.DB.Audit(u.ID, "dosya_hata", site.Domain + ": " + yol + ": " + *c.hata, r.IstemciIP());
    renderFiles(s, w, se, u, site, yol, "", *c.hata);
    return;
  }
  // This name is for the audit row; the request has already gone out with ad as it was. "yedek" is
  // logged as "yedek.zip", "Yedek.ZIP" unchanged, since the test runs on a lowered copy.
  std::string zip = ad;
  if (!metin::BitiyorMu(metin::Kucuk(zip), ".zip")) zip += ".zip";
  s.DB.Audit(u.ID, "arsiv_olusturuldu", site.Domain + ": " + yol + "/" + zip, r.IstemciIP());
  renderFiles(s, w, se, u, site, yol, c.yanit ? c.yanit->Mesaj : "", "");
}

}  // namespace web::dosya
