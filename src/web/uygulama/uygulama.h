#pragma once
// The site applications page: turning a site into a Node.js or Python
// application site and back, starting and stopping it, its one-off commands
// and its two live logs. The stored columns are the source of truth; the
// runtime state is asked of the agent on every view.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ajanproto/kayitlar.h"
#include "web/siteler.h"

namespace web {

// One command button.
struct uygulamaKomutu {
  std::string Ad;     // the key sent to the agent
  std::string Metin;  // the label
  std::string Ikon;
  std::string Onay;  // confirmation question; empty for none
};
// The command buttons of a kind ("node" or "python"); none for another.
std::vector<uygulamaKomutu> uygulamaKomutlari(const std::string& tur);

// One start/stop button.
struct uygulamaIslemi {
  std::string Ad;  // baslat, durdur, yeniden
  std::string Etiket;
  std::string Ikon;
  bool Ana = false;
};
// Restart and stop while the application runs, else start.
std::vector<uygulamaIslemi> uygulamaIslemButonlari(const std::optional<ajanproto::AppDurum>& durum);
// How long the application has run, as Turkish text; empty without a start time.
std::string uygulamaSure(const std::optional<ajanproto::AppDurum>& durum, int64_t simdi);

// The variables text: NAME=value lines parsed into `out`; the error message
// ("%d. satırda = yok: %q") otherwise, `out` then untouched.
std::optional<std::string> envOku(const std::string& metin, std::map<std::string, std::string>& out);
// One NAME=value line per variable in name order; empty for none.
std::string envMetin(const std::map<std::string, std::string>& env);

// The stored application columns of a site; every field empty when the row
// cannot be read.
ajanproto::Uygulama kayitliUygulama(Server& s, int64_t site);

// What the application's unit did in the first seconds after a start:
// running throughout, or going down (stopped, failed, or restarted by systemd
// in a loop) with the journal's last lines; unknown when the agent could not
// be asked.
struct uygulamaGozlem {
  enum class Hal { Calisiyor, Dusuyor, Bilinmiyor };
  Hal hal = Hal::Bilinmiyor;
  std::string durum;   // the unit's last state
  int64_t yeniden = 0;  // restarts during the watch
  std::string gunluk;   // the last lines of the journal when going down
};
// Seconds watched: longer than the unit's 3-second restart delay, so one
// crash and its restart fall inside.
inline constexpr int kIzlemeSaniyesi = 5;
inline constexpr size_t kGunlukSatiri = 10;
uygulamaGozlem uygulamaIzle(Server& s, const siteRow& site);
// The red text for an application going down; empty for the other two.
std::string dusuyorMetni(const uygulamaGozlem& g, const std::string& tur);

// The page and its routes.
void uygulamaPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void uygulamaSave(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void uygulamaIslem(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void uygulamaKomut(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void uygulamaGunluk(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

}  // namespace web
