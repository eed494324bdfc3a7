#pragma once
// The shared fixture of the site tests: a fresh database in a scratch folder,
// the application object, a signed-in user and a stand-in agent on a real socket.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/db.h"
#include "web/http.h"
#include "web/site_sahte_ajan.h"
#include "web/siteler.h"

namespace web {

struct SiteOrtam {
  explicit SiteOrtam(SahteAjan::Cevapci c = KabulEdenAjan, bool eszamanli_ajan = false)
      : ajan(std::move(c), eszamanli_ajan) {
    char sablon[] = "/tmp/site-test-XXXXXX";
    dizin = ::mkdtemp(sablon);
    db = db::DB::Open(dizin + "/panel.db");
    db->Exec("INSERT INTO accounts (id, name) VALUES (2, 'diger')");
    srv = Server::New(*db, false, ajan.Yol());
    srv->EkranDir = dizin;
    srv->Uyu = [](std::chrono::milliseconds) {};  // what settles in seconds is asked again at once
    u.ID = 7;
    u.AccountID = 1;
    u.Username = "admin";
    se.CSRF = "belirtec";
  }
  ~SiteOrtam() {
    srv.reset();
    db.reset();
    std::filesystem::remove_all(dizin);
  }
  int64_t Site(const std::string& domain, int64_t hesap = 1, const std::string& durum = "aktif") {
    return db->Exec("INSERT INTO sites (account_id, domain, status, php_version) VALUES (?, ?, ?, '8.2')", hesap,
                    domain, durum)
        .son_id;
  }
  int64_t Say(const std::string& sql) { return db->QueryRow(sql)->Int(0); }
  int64_t Denetim(const std::string& islem) {
    return db->QueryRow("SELECT COUNT(*) FROM audit_log WHERE action = ?", islem)->Int(0);
  }

  static Istek Post(const std::string& govde, const std::string& id = "") {
    Istek r;
    r.yontem = "POST";
    r.uzak = "198.51.100.4:5000";
    r.basliklar.emplace("Content-Type", "application/x-www-form-urlencoded");
    r.govde = govde;
    r.govde_boyut = int64_t(govde.size());
    if (!id.empty()) r.yol_degerleri["id"] = id;
    return r;
  }
  static Istek Get(const std::string& id = "", const std::string& sorgu = "") {
    Istek r;
    r.yontem = "GET";
    r.uzak = "198.51.100.4:5000";
    r.sorgu = sorgu;
    if (!id.empty()) r.yol_degerleri["id"] = id;
    return r;
  }

  SahteAjan ajan;
  std::string dizin;
  std::unique_ptr<db::DB> db;
  std::unique_ptr<Server> srv;
  auth::User u;
  auth::Session se;
};

// The last request of that command the fake agent received (a start is
// followed by looks at the unit, so the last request is not always it).
inline ajanproto::Request Son(SiteOrtam& o, const std::string& komut) {
  auto v = o.ajan.Istekler();
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if (it->Komut == komut) return *it;
  ADD_FAILURE() << komut << " gönderilmedi";
  return {};
}

}  // namespace web
