/*
 * Maps command names to handlers and turns each decoded request into a response. Handle notes the
 * arrival time, finds the table row, prefers a handler registered for that name over the row's
 * own, and runs it with or without the operation lock as the row says. Handlers report failure
 * only by throwing; Handle turns that into an error reply. The arrival time is kept per thread, so
 * a handler can ask KomutSonu how long its caller will still wait.
 */
#include "ajan/dispatch.h"

#include <algorithm>
#include <optional>

#include "ajan/cron.h"
#include "ajan/disk.h"
#include "ajan/dosya/komutlar.h"
#include "ajan/icgoru/ekran.h"
#include "ajan/icgoru/istatistik.h"
#include "ajan/icgoru/wordpress.h"
#include "ajan/guncelleme/guncelleme.h"
#include "ajan/isler.h"
#include "ajan/kaynak.h"
#include "ajan/ortak.h"
#include "ajan/posta/dkim.h"
#include "ajan/posta/gonderim.h"
#include "ajan/posta/sni.h"
#include "ajan/posta/tasima.h"
#include "ajan/posta/yaz.h"
#include "ajan/sertifika/sertifika.h"
#include "ajan/site.h"
#include "ajan/uygulama/uygulama.h"
#include "ajan/yedek/isler.h"
#include "ajan/yedek/restic.h"
#include "ajan/yedek/zaman.h"
#include "ajanproto/istemci.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace ajan {

namespace {

void bilgi(Ajan& a, const Request&, Response& c) {
  c.PHPSurumleri = PHPVersions();
  c.NodeSurumleri = NodeVersions();
  c.PySurumleri = PythonVersions();
  c.HTTPPort = a.HTTPPort;
  c.HTTPSPort = a.HTTPSPort;
}

// siteUsage receives only the id, so the id and domain are checked together here first; a throw
// becomes the error reply.
void kaynak(Ajan& a, const Request& r, Response& c) {
  verifySite(r.SiteID, r.Domain);
  c.Kaynak = siteUsage(a, r.SiteID);
}

// The password travels back only in this reply, beside the full database name that addDatabase
// derived from the suffix.
void dbEkle(Ajan& a, const Request& r, Response& c) {
  auto [ad, parola] = a.addDatabase(r.SiteID, r.Domain, r.DBEk);
  c.DBAdi = ad;
  c.Parola = parola;
}

void dbParola(Ajan& a, const Request& r, Response& c) {
  c.Parola = a.resetDatabasePassword(r.SiteID, r.Domain, r.DBEk);
}

void dbSil(Ajan& a, const Request& r, Response& c) { a.deleteDatabase(r.SiteID, r.Domain, r.DBEk); }

// diskUsage swallows its own failures, so this command can succeed with one or both maps empty.
void disk(Ajan& a, const Request&, Response& c) {
  auto d = diskUsage(a);
  c.SiteDisk = std::move(d.siteler);
  c.DBBoyut = std::move(d.veritabani);
}

}  // namespace

// A row holds the name, whether the handler runs under the operation lock, and the handler. The
// lock flag matters when adding a row: an unlocked handler can run at the same time as a locked
// one and as other unlocked ones, so it must not rely on mu for shared state. Status queries are
// unlocked and so still answer while a long locked command runs. The table is built on first use
// and not changed afterwards.
const std::vector<KomutSatiri>& KomutTablosu() {
  static const std::vector<KomutSatiri> tablo = {
      {"bilgi", false, bilgi},
      // ---- site rows: creation, deletion, settings and cron files ----
      {"site_ekle", true, [](Ajan& a, const Request& r, Response&) { addSite(a, r.SiteID, r.Domain, r.PHP); }},
      {"site_sil", true, [](Ajan& a, const Request& r, Response&) { deleteSite(a, r.SiteID, r.Domain); }},
      {"site_ayarla", true,
       [](Ajan& a, const Request& r, Response&) { configureSite(a, r.SiteID, r.Domain, r.Ayar); }},
      // ---- end of site rows ----
      {"kaynak", false, kaynak},
      {"cron_yaz", true,
       [](Ajan&, const Request& r, Response&) { writeCrons(r.SiteID, r.Domain, r.Cronlar); }},  // site rows
      {"ssl_al", true,
       [](Ajan& a, const Request& r, Response& c) { c.Mesaj = obtainCert(a, r.SiteID, r.Domain, r.Ayar, a.KomutSonu(r.Komut)); }},
      {"ssl_durum", false, [](Ajan&, const Request&, Response& c) { c.SSL = certStatus(); }},
      {"db_ekle", true, dbEkle},
      {"db_parola", true, dbParola},
      {"db_sil", true, dbSil},
      {"sftp_ac", true, [](Ajan& a, const Request& r, Response& c) { c.Parola = a.enableSFTP(r.SiteID, r.Domain); }},
      {"sftp_kapat", true, [](Ajan& a, const Request& r, Response&) { a.disableSFTP(r.SiteID, r.Domain); }},
      {"disk", false, disk},
      {"istatistik", false,
       [](Ajan& a, const Request& r, Response& c) {
         // siteStats gets only the domain, so without this check the request's id would go unused.
         verifySite(r.SiteID, r.Domain);
         c.Istatistik = siteStats(r.Domain, r.Gun, time_t(a.saat()));
       }},
      {"wp_bilgi", false, [](Ajan&, const Request& r, Response& c) { c.WP = wpInfo(r.SiteID, r.Domain); }},
      {"ekran_al", false, [](Ajan& a, const Request& r, Response&) { takeScreenshot(a, r.SiteID, r.Domain); }},
      {"app_islem", false,
       [](Ajan& a, const Request& r, Response&) { appAction(a, r.SiteID, r.Domain, r.Ad); }},
      {"app_komut", false,
       [](Ajan& a, const Request& r, Response&) { appCommand(a, r.SiteID, r.Domain, r.Ad); }},
      {"app_durum", false,
       [](Ajan& a, const Request& r, Response& c) {
         // The user name comes from the id alone; this check ties it to the domain in the request.
         verifySite(r.SiteID, r.Domain);
         c.App = appStatus(a, siteUser(r.SiteID));
       }},
      {"app_gunluk", false,
       [](Ajan& a, const Request& r, Response& c) {
         verifySite(r.SiteID, r.Domain);
         c.Icerik = appLog(a, siteUser(r.SiteID), r.Gunluk);
       }},
      {"dosya_liste", false, dosya::fileOp},
      {"dosya_oku", false, dosya::fileOp},
      {"dosya_yaz", false, dosya::fileOp},
      {"dosya_ac", false, dosya::fileOp},
      {"dosya_yukle", false, dosya::fileOp},
      {"dosya_yukle_bitir", false, dosya::fileOp},
      {"klasor_ekle", false, dosya::fileOp},
      {"dosya_adlandir", false, dosya::fileOp},
      {"dosya_sil", false, dosya::fileOp},
      {"dosya_izin", false, dosya::fileOp},
      {"arsiv_ac", false, dosya::fileOp},
      {"arsiv_yap", false, dosya::fileOp},
      {"posta_yaz", true, [](Ajan& a, const Request& r, Response&) { posta::writeMail(a, r.Posta); }},
      {"posta_durum", false, [](Ajan&, const Request&, Response& c) { c.PostaDurum = posta::mailStatus(); }},
      {"posta_ssl", true, [](Ajan& a, const Request& r, Response& c) { c.Mesaj = posta::obtainMailCert(a, r.Domain, a.KomutSonu(r.Komut)); }},
      {"posta_tasi", true,
       [](Ajan& a, const Request& r, Response&) { posta::startMailMigration(a, r.Domain, r.Ad, r.Kaynak); }},
      {"gonderim_yaz", true, [](Ajan& a, const Request& r, Response&) { posta::writeSendLimits(a, r.Gonderim); }},
      {"gonderim_durum", false,
       [](Ajan& a, const Request&, Response& c) { c.GonderimDurum = posta::sendStatus(a, a.saat()); }},
      {"gonderim_ac", false,
       [](Ajan& a, const Request& r, Response&) { posta::openSending(a, r.Kimlik, a.saat()); }},
      {"yedek_al", true, [](Ajan& a, const Request&, Response&) { startBackup(a); }},
      {"yedek_durum", false, [](Ajan& a, const Request&, Response& c) { c.Yedek = backupInfo(a); }},
      {"geri_yukle", true, [](Ajan& a, const Request& r, Response&) { startRestore(a, r); }},
      {"zaman_ac", true, [](Ajan& a, const Request& r, Response&) { startTimeMachine(a, r); }},
      {"zaman_durum", false, [](Ajan& a, const Request&, Response& c) { c.Zaman = timeMachineStatus(a); }},
      {"zaman_kapat", false, [](Ajan& a, const Request&, Response&) { stopTimeMachine(a); }},
      {"guncelle", true, [](Ajan& a, const Request& r, Response&) { guncelleme::startGuncelleme(a, r.Ad); }},
      {"guncelleme_durum", false,
       [](Ajan& a, const Request&, Response& c) { c.Guncelleme = guncelleme::guncellemeDurum(a, false); }},
      {"guncelleme_denetle", false,
       [](Ajan& a, const Request&, Response& c) { c.Guncelleme = guncelleme::guncellemeDurum(a, true); }},
  };
  return tablo;
}

// Names must match exactly, and the first match wins, so a second row with the same name would
// never be reached. The pointer stays valid because the table lives as long as the program; an
// unknown or empty name gives nullptr.
const KomutSatiri* KomutBul(std::string_view ad) {
  auto& t = KomutTablosu();
  auto it = std::find_if(t.begin(), t.end(), [&](const KomutSatiri& s) { return s.ad == ad; });
  return it == t.end() ? nullptr : &*it;
}

namespace {

// The arrival of the command this thread is handling; each connection runs
// on a thread of its own, so the instant belongs to one command.
thread_local std::optional<Ajan::An> tGelis;

}  // namespace

// If a command with a 120-second limit waits 30 seconds for the lock, its handler has 90 left,
// because the count starts at arrival. A thread started by a handler has no arrival of its own and
// would count from the moment it asks.
Ajan::An Ajan::KomutSonu(std::string_view komut) const {
  return (tGelis ? *tGelis : an()) + ajanproto::KomutSiniri(komut);
}

Response Ajan::Handle(const Request& r) {
  // The destructor clears the arrival on every way out, so a later KomutSonu call on this thread
  // outside Handle does not reuse an old instant.
  struct Gelis {
    explicit Gelis(Ajan::An t) { tGelis = t; }
    ~Gelis() { tGelis.reset(); }
  } gelis(an());
  const KomutSatiri* satir = KomutBul(r.Komut);
  Isleyici isleyici;
  if (satir) {
    // Overrides are looked up only for names in the table, so one registered under another name
    // never runs. The map is read before any lock is taken, so overrides must be in place before
    // requests arrive in parallel.
    auto o = ozel_.find(r.Komut);
    isleyici = o != ozel_.end() ? o->second : satir->isleyici;
  }
  // Builds failures from a new Response, so no field a handler had already filled reaches the
  // caller.
  auto hata = [](std::string mesaj) {
    Response c;
    c.OK = false;
    c.Hata = std::move(mesaj);
    return c;
  };
  // Also reached when an empty function was registered as an override, since calling it would
  // throw.
  if (!isleyici) return hata("bilinmeyen komut: " + metin::Q(r.Komut));

  Response c;
  try {
    if (satir->kilitli) {
      // Held until the handler returns or throws, and released before the catch blocks build the
      // reply. The mutex is not recursive: a locked handler must not call Handle for another
      // locked command.
      std::lock_guard<std::mutex> kilit(mu);
      isleyici(*this, r, c);
    } else {
      isleyici(*this, r, c);
    }
  } catch (const std::exception& e) {
    // The failed handler's partial answer goes, its file closed with it.
    return hata(e.what());
  } catch (...) {
    // Catches what is not a std::exception, so that Handle still answers instead of throwing.
    return hata("beklenmeyen hata");
  }
  // Set after the handler, so success means that it returned without throwing, whatever it wrote
  // into OK itself.
  c.OK = true;
  return c;
}

}  // namespace ajan
