#pragma once
// The time-machine page: a site's snapshots as a timeline by day, opening one
// as a live preview, closing it, and bringing the site back to the previewed
// state through a restore that backs the present up first. The page keeps
// nothing of its own: every figure comes from the agent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ajanproto/kayitlar.h"
#include "auth/auth.h"
#include "web/http.h"
#include "web/server.h"
#include "web/siteler.h"

namespace web {

struct zamanGun {
  int64_t Gun = 0;  // local midnight
  std::vector<snapRow> Yedekler;
};

struct zamanData {
  siteRow Site;
  std::optional<ajanproto::ZamanDurum> Durum;  // this site's preview, active or failed
  std::optional<ajanproto::ZamanDurum> Baska;  // another site's active preview
  std::vector<zamanGun> Gunler;
  bool Kurulu = false;
  std::string AjanHata;
  std::string CanliURL;
  bool Yenile = false;
  // The time left until the preview closes by itself, as the page shows it.
  std::string Kalan(int64_t simdi) const;
};

// Snapshots (newest first) grouped by local calendar day, in their order.
std::vector<zamanGun> gunlereAyir(const std::vector<snapRow>& yedekler);
// "birazdan", "%d dk" or "%d sa %d dk": to the nearest minute, halves away from zero.
std::string kalanMetni(int64_t bitis, int64_t simdi);
// The live site's address from the agent's ports and certificates.
std::string canliAdres(const std::string& domain, int64_t http_port, int64_t https_port,
                       const std::map<std::string, ajanproto::SSLBilgi>* ssl);
// Which preview the page shows: this site's (and whether to refresh) or another's.
void zamanDurumu(zamanData& d, const std::optional<ajanproto::ZamanDurum>& z);
// The panel's base address as the browser used it.
std::string panelAdresi(const Server& s, const Istek& r);

void renderZaman(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site, const std::string& mesaj,
                 const std::string& hata);
void zamanPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void zamanAc(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void zamanKapat(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void zamanDon(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

}  // namespace web
