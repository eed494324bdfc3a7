// The route table and the middleware chain around it. Routes are registered in
// one place, in a fixed order; a route joins the table together with its handler.
#include <arpa/inet.h>

#include <algorithm>

#include "auth/auth.h"
#include "db/db.h"
#include "web/guncelleme/guncelleme.h"
#include "web/server.h"
#include "web/icgoru/istatistik.h"
#include "web/dns/dns.h"
#include "web/dns/kalip.h"
#include "web/dosya/dosya.h"
#include "web/site/hizmet.h"
#include "web/posta/gonderim.h"
#include "web/posta/kutular.h"
#include "web/posta/posta_dns.h"
#include "web/saglik/saglik.h"
#include "web/siteler.h"
#include "web/uygulama/uygulama.h"
#include "web/yedek/yedek.h"
#include "web/yedek/zaman.h"

namespace web {

namespace {

struct Rota {
  std::string yontem;
  std::vector<std::string> parcalar;  // literal segments, or "{name}"
  bool onek = false;                  // a pattern ending in '/' matches every path below it
  bool degerli = false;               // a segment is a {name}
  Isleyici isle;
  // The session stage the route's gate requires; empty: no gate.
  std::string asama;
  bool uzun = false;
  int64_t sinir = kGovdeSiniri;
  std::string asim_metni;
  bool diske = false;  // the body may spill to a temporary file (uploads)
};

// A handler behind the stage gate, with the stage it requires: the server
// checks the session from the head before it reads a body.
struct Kapili {
  std::string asama;
  Isleyici isle;
};

std::vector<std::string> Parcala(std::string_view yol, bool& sonda_egik) {
  std::vector<std::string> p;
  sonda_egik = yol.size() > 1 && yol.back() == '/';
  if (!yol.empty() && yol.front() == '/') yol.remove_prefix(1);
  if (sonda_egik) yol.remove_suffix(1);
  if (yol.empty()) return p;
  size_t bas = 0;
  for (;;) {
    size_t e = yol.find('/', bas);
    p.emplace_back(yol.substr(bas, e == std::string_view::npos ? std::string_view::npos : e - bas));
    if (e == std::string_view::npos) break;
    bas = e + 1;
  }
  return p;
}

class Yonlendirici {
 public:
  // A route without a gate: a small body at most.
  void Ekle(const std::string& yontem, const std::string& desen, Isleyici h) {
    Rota r = Yeni(yontem, desen);
    r.isle = std::move(h);
    r.sinir = kAcikGovdeSiniri;
    rotalar_.push_back(std::move(r));
  }
  void Ekle(const std::string& yontem, const std::string& desen, Kapili k) {
    Rota r = Yeni(yontem, desen);
    r.isle = std::move(k.isle);
    r.asama = std::move(k.asama);
    rotalar_.push_back(std::move(r));
  }
  // A long route behind the gate: its limits come from the long-request wrapper.
  void Ekle(const std::string& yontem, const std::string& desen, int64_t cap, Kapili k) {
    auto u = longRequest(cap, std::move(k.isle));
    Rota r = Yeni(yontem, desen);
    r.isle = std::move(u.isle);
    r.asama = std::move(k.asama);
    r.uzun = u.sinir.uzun;
    r.sinir = u.sinir.govde_siniri;
    r.diske = u.sinir.diske;
    // The size text speaks of uploading files; other routes keep the plain one.
    if (r.diske) r.asim_metni = std::move(u.sinir.asim_metni);
    rotalar_.push_back(std::move(r));
  }

  // The best route for the method and path; fills the path values. Without a
  // match `izinli` lists the methods the path answers to.
  const Rota* Bul(const std::string& yontem, const std::string& yol,
                  std::map<std::string, std::string>* degerler, std::vector<std::string>* izinli) const {
    bool egik;
    auto p = Parcala(yol, egik);
    const Rota* en_iyi = nullptr;
    std::vector<int> en_iyi_puan;
    for (auto& r : rotalar_) {
      std::vector<int> puan;
      if (!Eslesir(r, p, egik, puan)) continue;
      bool yontem_uyar = r.yontem == yontem || (r.yontem == "GET" && yontem == "HEAD");
      if (!yontem_uyar) {
        if (izinli) {
          izinli->push_back(r.yontem);
          if (r.yontem == "GET") izinli->push_back("HEAD");
        }
        continue;
      }
      if (!en_iyi || puan > en_iyi_puan) {
        en_iyi = &r;
        en_iyi_puan = std::move(puan);
      }
    }
    if (en_iyi && degerler) DegerleriKoy(*en_iyi, p, *degerler);
    return en_iyi;
  }

  // The path values of a route Bul found for this path.
  void Degerler(const Rota& r, const std::string& yol, std::map<std::string, std::string>& degerler) const {
    if (!r.degerli) return;
    bool egik;
    DegerleriKoy(r, Parcala(yol, egik), degerler);
  }

 private:
  static Rota Yeni(const std::string& yontem, const std::string& desen) {
    Rota r;
    r.yontem = yontem;
    bool egik;
    r.parcalar = Parcala(desen, egik);
    r.onek = egik;
    for (auto& d : r.parcalar) r.degerli = r.degerli || (d.size() > 2 && d.front() == '{');
    return r;
  }
  static void DegerleriKoy(const Rota& r, const std::vector<std::string>& p,
                           std::map<std::string, std::string>& degerler) {
    for (size_t i = 0; i < r.parcalar.size(); ++i) {
      auto& d = r.parcalar[i];
      if (d.size() > 2 && d.front() == '{') degerler[d.substr(1, d.size() - 2)] = p[i];
    }
  }
  static bool Eslesir(const Rota& r, const std::vector<std::string>& p, bool egik, std::vector<int>& puan) {
    if (r.onek) {
      // "/static/" matches "/static/" and everything below it.
      if (p.size() < r.parcalar.size()) return false;
      if (p.size() == r.parcalar.size() && !egik) return false;
    } else {
      if (p.size() != r.parcalar.size() || egik) return false;
    }
    for (size_t i = 0; i < r.parcalar.size(); ++i) {
      auto& d = r.parcalar[i];
      if (d.size() > 2 && d.front() == '{') {
        if (p[i].empty()) return false;
        puan.push_back(1);
      } else {
        if (d != p[i]) return false;
        puan.push_back(2);
      }
    }
    puan.push_back(r.onek ? 0 : 1);
    return true;
  }
  std::vector<Rota> rotalar_;
};

}  // namespace

void securityHeaders(Yanit& w) {
  w.Koy("Content-Security-Policy",
        "default-src 'self'; img-src 'self' data:; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
  w.Koy("X-Content-Type-Options", "nosniff");
  w.Koy("X-Frame-Options", "DENY");
  w.Koy("Referrer-Policy", "same-origin");
  w.Koy("Cache-Control", "no-store");
}

bool CrossOriginGecer(const Istek& r, Yanit& w) {
  if (r.yontem == "GET" || r.yontem == "HEAD" || r.yontem == "OPTIONS") return true;
  if (r.BaslikVar("Sec-Fetch-Site")) {
    std::string s = r.Baslik("Sec-Fetch-Site");
    if (s == "same-origin" || s == "none") return true;
    w.Metin(403, "cross-origin request detected from Sec-Fetch-Site header");
    return false;
  }
  if (!r.BaslikVar("Origin")) return true;
  std::string o = r.Baslik("Origin");
  size_t sema = o.find("://");
  if (sema != std::string::npos) {
    std::string host = o.substr(sema + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (!host.empty() && host == r.Baslik("Host")) return true;
  }
  w.Metin(403,
          "cross-origin request detected, and/or browser is out of date: Sec-Fetch-Site is missing, and "
          "Origin does not match Host");
  return false;
}

std::string KanonikIP(std::string_view metin) {
  unsigned char b[16];
  char tampon[INET6_ADDRSTRLEN];
  std::string m(metin);
  if (inet_pton(AF_INET, m.c_str(), b) == 1) return inet_ntop(AF_INET, b, tampon, sizeof tampon);
  if (inet_pton(AF_INET6, m.c_str(), b) != 1) return {};
  inet_ntop(AF_INET6, b, tampon, sizeof tampon);
  // An IPv4-mapped address reads as IPv4, like the canonical forms elsewhere.
  std::string k = tampon;
  if (k.rfind("::ffff:", 0) == 0 && k.find('.') != std::string::npos) return k.substr(7);
  return k;
}

void realIP(Istek& r, const std::vector<std::string>& vekiller) {
  std::string host = r.IstemciIP();
  if (host == r.uzak) return;  // no port: leave it
  // Only the proxy's own word counts: every site's code on this machine is a
  // loopback peer too, and could name any address it liked.
  std::string es = KanonikIP(host);
  if (es.empty() || std::find(vekiller.begin(), vekiller.end(), es) == vekiller.end()) return;
  std::string x = KanonikIP(r.Baslik("X-Real-IP"));
  if (x.empty()) return;
  r.uzak = x.find(':') == std::string::npos ? x + ":0" : "[" + x + "]:0";
}

void Server::clearCookie(Yanit& w) {
  std::string c = "panel_oturum=; Path=/; Max-Age=0; HttpOnly";
  if (SecureCookie) c += "; Secure";
  c += "; SameSite=Strict";
  w.Ekle("Set-Cookie", c);
}

void Server::setCookie(Yanit& w, const std::string& token, auth::Zaman bitis) {
  int64_t t = std::chrono::duration_cast<std::chrono::seconds>(bitis.time_since_epoch()).count();
  std::string c = "panel_oturum=" + token + "; Path=/; Expires=" + HTTPTarihi(t) + "; HttpOnly";
  if (SecureCookie) c += "; Secure";
  c += "; SameSite=Strict";
  w.Ekle("Set-Cookie", c);
}

// The stage gate's first half, which needs nothing but the head: the session
// behind the cookie and its user, read in one read of the database (with
// `icinde` run inside that read when the stage is right). Answers every case
// that may not pass: no cookie, a lost session or user, a wrong stage. True
// when the request passes; nothing is written then.
bool Server::oturumKapisi(Yanit& w, const Istek& r, const std::string& asama, auth::Session& s, auth::User& u,
                          const std::function<void()>& icinde) {
  auto cerez = r.Cerez("panel_oturum");
  if (!cerez) {
    // More than one cookie of the panel's name: some other site on this host
    // set one. Unless the browser drops them, the panel's own would never
    // count again.
    if (r.CerezSayisi("panel_oturum") > 1) w.Koy("Clear-Site-Data", "\"cookies\"");
    w.Yonlendir("/giris");
    return false;
  }
  const std::string ozet = auth::hashToken(*cerez);
  enum { Tamam, OturumYok, KullaniciYok } durum = Tamam;
  DB.Okuma([&] {
    try {
      s = auth::GetSessionByHash(DB, ozet);
    } catch (const std::exception&) {
      durum = OturumYok;
      return;
    }
    try {
      u = auth::UserByID(DB, s.UserID);
    } catch (const std::exception&) {
      durum = KullaniciYok;
      return;
    }
    if (icinde && s.Stage == asama) icinde();
  });
  if (durum == OturumYok) {
    clearCookie(w);
    w.Yonlendir("/giris");
    return false;
  }
  if (durum == KullaniciYok) {
    auth::DeleteSession(DB, *cerez);
    clearCookie(w);
    w.Yonlendir("/giris");
    return false;
  }
  if (s.Stage == asama) return true;
  if (s.Stage == auth::StageTam) w.Yonlendir("/");
  else w.Yonlendir(secondStepPath(u));
  return false;
}

// The stage gate. A page given as a reader has its own reads done inside
// the gate's read of the session when the gate admits a GET, so a page view
// reads the database once.
void Server::gate(Yanit& w, Istek& r, const std::string& asama, const authedHandler* h, const pageReader* oku) {
  const bool post = r.yontem == "POST";
  auth::Session s;
  auth::User u;
  Yazici yaz;
  std::function<void()> icinde;
  if (oku && !post) icinde = [&] { yaz = (*oku)(r, s, u); };
  if (!oturumKapisi(w, r, asama, s, u, icinde)) return;
  if (post && !SabitZamanEsit(r.FormDegeri("csrf"), s.CSRF)) {
    w.Metin(403, "Geçersiz form, sayfayı yenileyip tekrar deneyin.");
    return;
  }
  if (!oku) {
    (*h)(w, r, s, u);
    return;
  }
  if (!yaz) DB.Okuma([&] { yaz = (*oku)(r, s, u); });
  yaz(w);
}

Isleyici Server::requireStage(std::string asama, authedHandler h) {
  return [this, asama = std::move(asama), h = std::move(h)](Yanit& w, Istek& r) { gate(w, r, asama, &h, nullptr); };
}

Isleyici Server::requireStage(std::string asama, pageReader oku) {
  return [this, asama = std::move(asama), oku = std::move(oku)](Yanit& w, Istek& r) {
    gate(w, r, asama, nullptr, &oku);
  };
}

// The chain: client address (behind the proxy), security headers,
// cross-origin check, route table.
class Zincir : public Uygulama {
 public:
  explicit Zincir(Server& s) : s_(s), vekiller_(s.Vekiller) { Kur(); }

  // Decided from the head alone. A body is read only for a route that
  // takes one from whoever sends it (a small one for the routes without a
  // gate and for paths of no route), or after the session is seen to be
  // good; a long route's hours, and the upload's disk, start only then.
  RotaSiniri Sinir(const Istek& r) override {
    RotaSiniri rs;
    const Rota* rota = y_.Bul(r.yontem, r.yol, nullptr, nullptr);
    r.rota = rota;
    r.rota_sahibi = this;
    if (rota) {
      r.rota_yolu = r.yol;
      r.rota_yontemi = r.yontem;
    }
    if (!rota || rota->asama.empty()) {
      rs.govde_siniri = kAcikGovdeSiniri;
      return rs;
    }
    rs.govde_siniri = rota->sinir;
    rs.asim_metni = rota->asim_metni;
    // Without a body the gate in the chain decides as early, in the same
    // single read of the database as the page.
    if (!r.govdeli && !rota->uzun) return rs;
    auto w = std::make_shared<Yanit>();
    securityHeaders(*w);
    auth::Session s;
    auth::User u;
    if (!CrossOriginGecer(r, *w) || !s_.oturumKapisi(*w, r, rota->asama, s, u, nullptr)) {
      rs.cevap = std::move(w);
      return rs;
    }
    rs.uzun = rota->uzun;
    rs.diske = rota->diske;
    rs.oturumlu = true;
    return rs;
  }

  void Sonlandir(Yanit& w) override { securityHeaders(w); }

  void Isle(Istek& r, Yanit& w) override {
    if (!vekiller_.empty()) realIP(r, vekiller_);
    securityHeaders(w);
    if (!CrossOriginGecer(r, w)) return;
    // The path arrives decoded: sent back raw, an escaped line break would
    // split the header and a backslash or tab would lead off-site.
    if (auto konum = TemizYonlendirme(r)) {
      w.Yonlendir(*konum, 301);
      return;
    }
    std::vector<std::string> izinli;
    const Rota* rota = nullptr;
    if (r.rota && r.rota_sahibi == this && r.rota_yolu == r.yol && r.rota_yontemi == r.yontem) {
      rota = static_cast<const Rota*>(r.rota);
      y_.Degerler(*rota, r.yol, r.yol_degerleri);
    } else {
      rota = y_.Bul(r.yontem, r.yol, &r.yol_degerleri, &izinli);
    }
    if (!rota) {
      if (!izinli.empty()) {
        std::sort(izinli.begin(), izinli.end());
        izinli.erase(std::unique(izinli.begin(), izinli.end()), izinli.end());
        std::string a;
        for (auto& m : izinli) a += (a.empty() ? "" : ", ") + m;
        w.Koy("Allow", a);
        w.Metin(405, "Method Not Allowed");
      } else {
        w.Metin(404, "404 page not found");
      }
      return;
    }
    rota->isle(w, r);
  }

 private:
  // The stage gate around a handler, with the stage for the head's check.
  template <class H>
  Kapili Kapi(const std::string& asama, H h) {
    return Kapili{asama, s_.requireStage(asama, std::move(h))};
  }
  template <class F>
  Kapili Tam(F f) {
    return Kapi(std::string(auth::StageTam), [this, f](Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
      (s_.*f)(w, r, s, u);
    });
  }
  template <class F>
  Kapili Parola(F f) {
    return Kapi(std::string(auth::StageParola), [this, f](Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
      (s_.*f)(w, r, s, u);
    });
  }
  template <class F>
  Isleyici Acik(F f) {
    return [this, f](Yanit& w, Istek& r) { (s_.*f)(w, r); };
  }

  // A site's services: databases, SFTP, subdomains and suspension, PHP,
  // resource limits, cron jobs.
  void hizmetRotalari(const std::string& tam) {
    auto site = [&](siteIslemi f) { return Kapi(tam, sitePage(s_, f)); };
    auto hesap = [&](siteSayfasi f) { return Kapi(tam, siteBagla(s_, f)); };
    y_.Ekle("POST", "/siteler/{id}/veritabani", site(addDatabase));
    y_.Ekle("POST", "/siteler/{id}/veritabani/{dbid}/parola", site(resetDatabasePassword));
    y_.Ekle("GET", "/siteler/{id}/veritabani/{dbid}/sil", site(deleteDatabasePage));
    y_.Ekle("POST", "/siteler/{id}/veritabani/{dbid}/sil", site(deleteDatabase));
    y_.Ekle("POST", "/siteler/{id}/sftp", site(enableSFTP));
    y_.Ekle("POST", "/siteler/{id}/sftp/kapat", site(disableSFTP));
    y_.Ekle("POST", "/siteler/{id}/altalan", site(addSubdomain));
    y_.Ekle("POST", "/siteler/{id}/altalan/{aid}/sil", site(deleteSubdomain));
    y_.Ekle("POST", "/siteler/{id}/altalan/{aid}/tur", site(setSubdomainType));
    y_.Ekle("POST", "/siteler/{id}/askiya-al", site(setSuspended));
    y_.Ekle("GET", "/php", hesap(phpPage));
    y_.Ekle("GET", "/siteler/{id}/php", site(phpSitePage));
    y_.Ekle("POST", "/siteler/{id}/php", site(phpSiteSave));
    y_.Ekle("GET", "/siteler/{id}/kaynak", site(kaynakPage));
    y_.Ekle("POST", "/siteler/{id}/kaynak", site(kaynakSave));
    y_.Ekle("GET", "/cron", hesap(cronPage));
    y_.Ekle("POST", "/cron", hesap(addCron));
    y_.Ekle("POST", "/cron/{cid}/sil", hesap(deleteCron));
  }

  void Kur() {
    Server* s = &s_;
    y_.Ekle("GET", "/static/", [](Yanit& w, Istek& r) { StatikDosya(w, r); });
    // Clients that do not read the page's icon link ask for this name.
    y_.Ekle("GET", "/favicon.ico", [](Yanit& w, Istek&) { w.Yonlendir("/static/favicon.svg", 301); });
    y_.Ekle("GET", "/giris", Acik(&Server::loginPage));
    y_.Ekle("POST", "/giris", Acik(&Server::loginSubmit));
    y_.Ekle("GET", "/2fa", Parola(&Server::totpPage));
    y_.Ekle("POST", "/2fa", Parola(&Server::totpSubmit));
    y_.Ekle("GET", "/2fa-kurulum", Parola(&Server::totpSetupPage));
    y_.Ekle("POST", "/2fa-kurulum", Parola(&Server::totpSubmit));
    y_.Ekle("POST", "/cikis", Acik(&Server::logout));
    y_.Ekle("GET", "/pma-yetki", Acik(&Server::pmaAuth));
    y_.Ekle("GET", "/", Tam(&Server::home));
    {
      const std::string tam(auth::StageTam);
      y_.Ekle("GET", "/siteler", Kapi(tam, siteBagla(s_, sitesPage)));
      y_.Ekle("POST", "/siteler", Kapi(tam, siteBagla(s_, addSite)));
      y_.Ekle("GET", "/siteler/{id}", Kapi(tam, sitePage(s_, siteDetail)));
      y_.Ekle("GET", "/siteler/{id}/sil", Kapi(tam, siteBagla(s_, deleteSitePage)));
      y_.Ekle("POST", "/siteler/{id}/sil", Kapi(tam, siteBagla(s_, deleteSite)));
      y_.Ekle("POST", "/siteler/{id}/kur", Kapi(tam, sitePage(s_, retrySite)));
      y_.Ekle("GET", "/siteler/{id}/uygulama", Kapi(tam, sitePage(s_, uygulamaPage)));
      y_.Ekle("POST", "/siteler/{id}/uygulama", Kapi(tam, sitePage(s_, uygulamaSave)));
      y_.Ekle("POST", "/siteler/{id}/uygulama/islem", Kapi(tam, sitePage(s_, uygulamaIslem)));
      y_.Ekle("POST", "/siteler/{id}/uygulama/komut", Kapi(tam, sitePage(s_, uygulamaKomut)));
      y_.Ekle("GET", "/siteler/{id}/uygulama/gunluk", Kapi(tam, sitePage(s_, uygulamaGunluk)));
      y_.Ekle("POST", "/siteler/{id}/ssl", Kapi(tam, sitePage(s_, obtainSSL)));
      y_.Ekle("GET", "/ssl", Kapi(tam, siteBagla(s_, sslPage)));
      y_.Ekle("GET", "/eposta/gonderim", Kapi(tam, siteBagla(s_, gonderimPage)));
      y_.Ekle("POST", "/eposta/gonderim", Kapi(tam, siteBagla(s_, gonderimSave)));
      y_.Ekle("POST", "/eposta/gonderim/ac", Kapi(tam, siteBagla(s_, gonderimAc)));
      y_.Ekle("GET", "/eposta", Kapi(tam, siteBagla(s_, mailPage)));
      y_.Ekle("POST", "/eposta", Kapi(tam, siteBagla(s_, addMailbox)));
      y_.Ekle("GET", "/eposta/{kid}", Kapi(tam, mailboxPage(s_, mailboxDetail)));
      y_.Ekle("POST", "/eposta/{kid}/parola", Kapi(tam, mailboxPage(s_, mailboxPassword)));
      y_.Ekle("POST", "/eposta/{kid}/kota", Kapi(tam, mailboxPage(s_, mailboxQuota)));
      y_.Ekle("POST", "/eposta/{kid}/sil", Kapi(tam, mailboxPage(s_, deleteMailbox)));
      y_.Ekle("POST", "/eposta/{kid}/otomatik", Kapi(tam, mailboxPage(s_, mailboxVacation)));
      y_.Ekle("POST", "/eposta/{kid}/tasi", Kapi(tam, mailboxPage(s_, mailboxMigrate)));
      y_.Ekle("GET", "/eposta/yonlendirmeler", Kapi(tam, siteBagla(s_, forwardsPage)));
      y_.Ekle("POST", "/eposta/yonlendirmeler", Kapi(tam, siteBagla(s_, addForward)));
      y_.Ekle("POST", "/eposta/yonlendirmeler/{yid}/sil", Kapi(tam, siteBagla(s_, deleteForward)));
      y_.Ekle("GET", "/eposta/dns", Kapi(tam, siteBagla(s_, mailDNSPage)));
      y_.Ekle("POST", "/eposta/dns/uygula", Kapi(tam, siteBagla(s_, mailDNSApply)));
      y_.Ekle("GET", "/istatistik", Kapi(tam, siteBagla(s_, statsPage)));
      y_.Ekle("GET", "/siteler/{id}/onizleme.jpg", Kapi(tam, sitePage(s_, onizlemeResmi)));
      // The agent may take up to 180 s for one picture.
      y_.Ekle("POST", "/siteler/{id}/onizleme", kKucukGovdeSiniri, Kapi(tam, sitePage(s_, onizlemeYenile)));
      y_.Ekle("GET", "/siteler/{id}/istatistik", Kapi(tam, sitePage(s_, siteStatsPage)));
      y_.Ekle("POST", "/siteler/{id}/dns", Kapi(tam, sitePage(s_, siteDNSPoint)));
      y_.Ekle("POST", "/siteler/{id}/dns/bolge", Kapi(tam, sitePage(s_, siteDNSZone)));
      y_.Ekle("POST", "/siteler/{id}/dns/kayit-sil", Kapi(tam, sitePage(s_, siteDNSKayitSil)));
      y_.Ekle("GET", "/siteler/{id}/dns/kalip", Kapi(tam, sitePage(s_, siteDNSKalip)));
      y_.Ekle("POST", "/siteler/{id}/dns/kalip", Kapi(tam, sitePage(s_, siteDNSKalipUygula)));
      y_.Ekle("GET", "/dns", Kapi(tam, siteBagla(s_, dnsPage)));
      y_.Ekle("POST", "/dns/anahtar", Kapi(tam, siteBagla(s_, dnsSaveToken)));
      y_.Ekle("GET", "/guncelleme", Kapi(tam, [s](Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
                guncellemePage(*s, w, r, se, u);
              }));
      y_.Ekle("POST", "/guncelleme", Kapi(tam, [s](Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
                guncellemeBaslat(*s, w, r, se, u);
              }));
      hizmetRotalari(tam);
      y_.Ekle("GET", "/yedekleme", Kapi(tam, siteBagla(s_, backupPage)));
      y_.Ekle("POST", "/yedekleme/simdi", Kapi(tam, siteBagla(s_, backupNow)));
      y_.Ekle("GET", "/siteler/{id}/yedek/{yedek}", Kapi(tam, sitePage(s_, restorePage)));
      y_.Ekle("POST", "/siteler/{id}/yedek/{yedek}", Kapi(tam, sitePage(s_, restoreSubmit)));
      y_.Ekle("GET", "/siteler/{id}/zaman", Kapi(tam, sitePage(s_, zamanPage)));
      y_.Ekle("POST", "/siteler/{id}/zaman", Kapi(tam, sitePage(s_, zamanAc)));
      for (auto [desen, f] : {std::pair<const char*, siteIslemi>{"/siteler/{id}/zaman/kapat", zamanKapat},
                              {"/siteler/{id}/zaman/don", zamanDon}}) {
        // Closing waits for the preview's clean-up; bringing it back closes it first.
        y_.Ekle("POST", desen, kKucukGovdeSiniri, Kapi(tam, sitePage(s_, f)));
      }
      y_.Ekle("GET", "/siteler/{id}/saglik", Kapi(tam, sitePage(s_, saglikPage)));
      // A check now waits for the site's whole check (up to 50 s).
      y_.Ekle("POST", "/siteler/{id}/saglik", kKucukGovdeSiniri, Kapi(tam, sitePage(s_, saglikSimdi)));
      y_.Ekle("POST", "/siteler/{id}/guvenlik-basliklari", kKucukGovdeSiniri,
              Kapi(tam, sitePage(s_, guvenlikBasliklari)));
      y_.Ekle("POST", "/siteler/saglik", Kapi(tam, siteBagla(s_, saglikHepsi)));
    }
    {
      // The file manager: listing, actions, then contents.
      const std::string tam(auth::StageTam);
      auto site = [&](siteIslemi f) { return Kapi(tam, sitePage(s_, f)); };
      // The actions on a site's files may take hours; only the upload takes
      // more than a small form.
      auto uzun = [&](const std::string& yontem, const std::string& desen, int64_t cap, siteIslemi f) {
        y_.Ekle(yontem, desen, cap, site(f));
      };
      y_.Ekle("GET", "/dosyalar", Kapi(tam, siteBagla(s_, dosya::filesSitesPage)));
      y_.Ekle("GET", "/siteler/{id}/dosyalar", site(dosya::filesPage));
      y_.Ekle("POST", "/siteler/{id}/dosyalar/klasor", site(dosya::fileMkdir));
      y_.Ekle("POST", "/siteler/{id}/dosyalar/adlandir", site(dosya::fileRename));
      y_.Ekle("POST", "/siteler/{id}/dosyalar/izin", site(dosya::fileChmod));
      uzun("POST", "/siteler/{id}/dosyalar/sil", kKucukGovdeSiniri, dosya::fileDelete);
      uzun("POST", "/siteler/{id}/dosyalar/ac", kKucukGovdeSiniri, dosya::fileExtract);
      uzun("POST", "/siteler/{id}/dosyalar/sikistir", kKucukGovdeSiniri, dosya::fileCompress);
      uzun("POST", "/siteler/{id}/dosyalar/yukle", kYuklemeSiniri, dosya::fileUpload);
      uzun("GET", "/siteler/{id}/dosyalar/indir", kKucukGovdeSiniri, dosya::fileDownload);
      y_.Ekle("GET", "/siteler/{id}/dosyalar/duzenle", site(dosya::fileEditPage));
      y_.Ekle("POST", "/siteler/{id}/dosyalar/duzenle", site(dosya::fileSave));
      y_.Ekle("POST", "/siteler/{id}/dosyalar/yeni", site(dosya::fileNew));
    }
    y_.Ekle("GET", "/veritabanlari", Tam(&Server::databasesPage));
    y_.Ekle("GET", "/sftp", Tam(&Server::sftpPage));
    y_.Ekle("GET", "/sunucu", Tam(&Server::serverPage));
    y_.Ekle("GET", "/terminal", Tam(&Server::terminalPage));
    y_.Ekle("GET", "/terminal/ws", Tam(&Server::terminalWS));
    y_.Ekle("GET", "/kayitlar",
            Kapi(std::string(auth::StageTam),
                            pageReader([this](Istek& r, auth::Session& s, auth::User& u) { return s_.auditRead(r, s, u); })));
    y_.Ekle("GET", "/hesap", Tam(&Server::accountPage));
    y_.Ekle("POST", "/hesap/parola", Tam(&Server::changePassword));
    y_.Ekle("POST", "/hesap/ad", Tam(&Server::changeUsername));
    y_.Ekle("POST", "/hesap/2fa", Tam(&Server::totpChangeStart));
    y_.Ekle("GET", "/hesap/2fa", Tam(&Server::totpChangePage));
    y_.Ekle("POST", "/hesap/2fa/onay", Tam(&Server::totpChangeConfirm));
    y_.Ekle("POST", "/hesap/2fa/iptal", Tam(&Server::totpChangeCancel));
    y_.Ekle("GET", "/yakinda/{ozellik}", Tam(&Server::comingSoonPage));
    y_.Ekle("GET", "/kilavuz", Tam(&Server::kilavuzPage));
    y_.Ekle("GET", "/ozellikler", Tam(&Server::ozelliklerPage));
    (void)s;
  }

  Server& s_;
  const std::vector<std::string> vekiller_;
  Yonlendirici y_;
};

std::unique_ptr<Uygulama> Server::Handler() { return std::make_unique<Zincir>(*this); }

}  // namespace web
