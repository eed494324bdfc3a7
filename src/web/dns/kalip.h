#pragma once
// The DNS template of a site: which records its zone should hold once the site
// (and its mail) runs here, which of the records the old host left behind may
// go, and which stay untouched. The planner reads nothing; the page and the
// apply gather its input.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloudflare/istemci.h"
#include "metin/baglam.h"
#include "web/server.h"
#include "web/siteler.h"

namespace web {

struct kalipSatiri {
  std::string Tur;    // "A", "MX" or "TXT"
  std::string Ad;     // full name
  std::string Deger;  // the wanted value as shown
  std::string Durum;  // "var", "yazilacak" or "duzeltilecek"
  std::vector<std::string> Mevcut;
};

struct kalipAday {
  cloudflare::Record Kayit;
  std::string Neden;
  bool Secili = false;
};

struct kalipKorunan {
  cloudflare::Record Kayit;
  std::string Neden;
};

struct kalipPlan {
  bool Posta = false;
  std::vector<kalipSatiri> Kalip;
  std::vector<kalipAday> Sil;
  std::vector<kalipKorunan> Korunan;
};

// The issuer domain Let's Encrypt publishes for CAA records.
inline constexpr const char* kLetsEncryptCAA = "letsencrypt.org";

kalipPlan kalipPlanla(const std::vector<cloudflare::Record>& kayitlar, const std::string& domain,
                      const std::vector<std::string>& altAdlar, const std::string& sunucuIP,
                      const std::string& postaSunucu, const std::string& dkim, bool posta,
                      const std::vector<std::string>& digerSiteler, const std::vector<std::string>& panelAdlari);
kalipSatiri aSatiri(const std::string& ad, const std::string& adres, const std::vector<cloudflare::Record>& kayitlar);
kalipSatiri mxSatiri(const std::string& domain, const std::string& host,
                     const std::vector<cloudflare::Record>& kayitlar);
kalipSatiri txtSatiri(const std::string& ad, const std::string& onek, const std::string& deger,
                      const std::vector<cloudflare::Record>& kayitlar, bool tam);
// Host names equal after one trailing dot is dropped, without regard to case.
bool ayniAd(const std::string& a, const std::string& b);
// Whether the site has a mailbox or a forward; a failed read counts as none.
bool sitePostaVar(Server& s, int64_t site);

// ---- The page and its apply ----

struct kalipHazirlik {
  std::optional<cloudflare::Zone> zone;
  kalipPlan plan;
  cloudflare::Hata hata;
};
kalipHazirlik kalipHazirla(Server& s, const metin::Baglam& b, const cloudflare::Client& c, const siteRow& site);

void siteDNSKalip(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void siteDNSKalipUygula(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

}  // namespace web
