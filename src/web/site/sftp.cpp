// SFTP access of a site in the panel: the agent sets a new password (shown
// once, on this answer only) or locks the account; the panel keeps only the flag.
#include "db/db.h"
#include "metin/gunluk.h"
#include "web/site/hizmet.h"

namespace web {

namespace {

// Records the flag once the agent has changed the account, then audits the
// change. The warning for the page when only the panel's record failed.
std::string sftpKaydet(Server& s, auth::User& u, siteRow& site, bool acik, const std::string& ip) {
  std::string hata;
  try {
    s.DB.Exec(acik ? "UPDATE sites SET sftp_enabled = 1 WHERE id = ?" : "UPDATE sites SET sftp_enabled = 0 WHERE id = ?",
              site.ID);
  } catch (const std::exception& e) {
    metin::Gunluk("sftp kaydı: " + site.Domain + ": " + e.what());
    s.DB.Audit(u.ID, "sftp_kayit_hata", site.Domain + ": " + e.what(), ip);
    hata = std::string("SFTP sunucuda ") + (acik ? "açıldı" : "kapatıldı") +
           " ama panel kaydı yazılamadı; panelde görünen durum geride kalabilir.";
  }
  site.SFTPEnabled = acik;
  s.DB.Audit(u.ID, acik ? "sftp_acildi" : "sftp_kapatildi", site.Domain, ip);
  return hata;
}

}  // namespace

void enableSFTP(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  ajanproto::Request q;
  q.Komut = "sftp_ac";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  auto c = s.Ajan.Call(q);
  const std::string ip = r.IstemciIP();
  if (c.hata) {
    s.DB.Audit(u.ID, "sftp_ac_hata", site.Domain + ": " + *c.hata, ip);
    w.Durum(502);
    return renderSiteDetail(s, w, se, u, site, "", {}, "SFTP açılamadı: " + *c.hata);
  }
  const bool zaten = site.SFTPEnabled;
  const std::string hata = sftpKaydet(s, u, site, true, ip);
  siteDetailSeed seed;
  seed.SFTPCreds = sftpCreds{s.SFTPHost, s.SFTPPort, "site" + std::to_string(site.ID), c.yanit->Parola};
  if (!hata.empty()) w.Durum(500);
  renderSiteDetail(s, w, se, u, site,
                   zaten ? "SFTP parolası yenilendi. Eski parola artık geçersiz." : "SFTP erişimi açıldı.", seed,
                   hata);
}

void disableSFTP(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  ajanproto::Request q;
  q.Komut = "sftp_kapat";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  auto c = s.Ajan.Call(q);
  const std::string ip = r.IstemciIP();
  if (c.hata) {
    s.DB.Audit(u.ID, "sftp_kapat_hata", site.Domain + ": " + *c.hata, ip);
    w.Durum(502);
    return renderSiteDetail(s, w, se, u, site, "", {}, "SFTP kapatılamadı: " + *c.hata);
  }
  const std::string hata = sftpKaydet(s, u, site, false, ip);
  if (!hata.empty()) w.Durum(500);
  renderSiteDetail(s, w, se, u, site, "SFTP erişimi kapatıldı. Açık bağlantılar kesildi.", {}, hata);
}

}  // namespace web
