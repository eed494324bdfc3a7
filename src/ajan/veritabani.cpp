#include "ajan/veritabani.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "ajan/ajan.h"
#include "ajan/ortak.h"
#include "ajanproto/kurallar.h"
#include "metin/fd.h"
#include "metin/hata.h"
#include "metin/metin.h"
#include "metin/zaman.h"

namespace ajan {

bool SiteDBAdi(int64_t id, std::string_view ad) {
  if (id <= 0) return false;
  std::string on = siteUser(id) + "_";
  return metin::BasliyorMu(ad, on) && ajanproto::DBEkRe(ad.substr(on.size()));
}

std::string Tanimlayici(std::string_view ad) {
  std::string out = "`";
  for (char c : ad) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

std::string Metin(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string GrantDeseni(std::string_view ad) {
  std::string kacik;
  for (char c : ad) {
    if (c == '_' || c == '%' || c == '\\') kacik += '\\';
    kacik += c;
  }
  return Tanimlayici(kacik);
}

void writeUserSQL(std::string& sql, const std::string& user, const std::string& password) {
  for (const char* host : kDBHostlar) {
    std::string hesap = Metin(user) + "@" + Metin(host);
    sql += "CREATE USER IF NOT EXISTS " + hesap + " IDENTIFIED BY " + Metin(password) + ";\n";
    sql += "ALTER USER " + hesap + " IDENTIFIED BY " + Metin(password) + ";\n";
    sql += "GRANT ALL PRIVILEGES ON " + GrantDeseni(user) + ".* TO " + hesap + ";\n";
  }
}

std::string createDatabaseSQL(const std::string& ad) {
  return "CREATE DATABASE " + Tanimlayici(ad) + " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;\n";
}

std::string dropDatabaseSQL(const std::string& ad) {
  std::string sql = "DROP DATABASE IF EXISTS " + Tanimlayici(ad) + ";\n";
  for (const char* host : kDBHostlar) sql += "DROP USER IF EXISTS " + Metin(ad) + "@" + Metin(host) + ";\n";
  return sql;
}

std::string siteDatabasesSQL(int64_t id) {
  return "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 'site" + std::to_string(id) +
         "\\_%';";
}

std::string Ajan::runSQL(const std::string& sql) const {
  // A site's own connection can hold what a statement here needs (an open
  // transaction keeps its tables' metadata lock, which DROP DATABASE waits
  // for): the server would wait its lock_wait_timeout, a day, with the
  // operation lock held. The wait is bounded like a dump's, and the server
  // gives up the statement itself, so nothing runs later behind our back.
  int64_t saniye = std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(dokumSiniri).count());
  metin::Komut k{{"mariadb", "--batch", "--skip-column-names"}};
  k.girdi = "SET SESSION lock_wait_timeout = " + std::to_string(saniye) + ";\n" + sql;
  k.sinir = dokumSiniri + std::chrono::seconds(30);
  auto s = calistir(k);
  if (!s.Basarili()) {
    std::string cikti(metin::Kirp(s.cikti + s.hata_cikti));
    if (cikti.find("ERROR 1205") != std::string::npos)
      throw metin::Hata("mariadb: " + std::to_string(saniye) +
                        " saniye beklendi, bir tablo kilitli tutuluyor (sitenin açık bir işlemi olabilir); "
                        "biraz sonra tekrar deneyin");
    throw metin::Hata("mariadb: " + s.DurumMetni() + ": " + cikti);
  }
  return s.cikti;
}

bool Ajan::dbExists(const std::string& name) const {
  auto out = runSQL("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " + Metin(name) + ";");
  return metin::Kirp(out) != "0";
}

void Ajan::dumpSQL(const std::string& path, const std::vector<std::string>& args) const {
  metin::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    std::string neden = std::strerror(errno);
    if (!neden.empty() && neden[0] >= 'A' && neden[0] <= 'Z') neden[0] = static_cast<char>(neden[0] - 'A' + 'a');
    throw metin::Hata("open " + path + ": " + neden);
  }
  metin::Komut k{{"mariadb-dump", "--single-transaction", "--routines", "--triggers"}};
  k.argv.insert(k.argv.end(), args.begin(), args.end());
  k.cikti_fd = fd.get();
  // A table the site's user holds locked makes the dump wait up to the
  // server's lock_wait_timeout (a day), and 10.11's dump has no option of
  // its own for it: the deadline is what ends that wait.
  k.sinir = dokumSiniri;
  auto s = calistir(k);
  if (!s.Basarili()) {
    fd.Kapat();
    ::unlink(path.c_str());
    if (s.sure_doldu)
      throw metin::Hata("yedek alınamadı, silme iptal edildi: mariadb-dump " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(dokumSiniri).count()) +
                        " saniyede bitmedi (bir tablo kilitli tutuluyor olabilir)");
    throw metin::Hata("yedek alınamadı, silme iptal edildi: " + s.DurumMetni() + ": " +
                      std::string(metin::Kirp(s.cikti + s.hata_cikti)));
  }
}

void Ajan::dropDatabase(const std::string& name) const { runSQL(dropDatabaseSQL(name)); }

std::vector<std::string> Ajan::siteDatabases(int64_t id) const {
  auto out = runSQL(siteDatabasesSQL(id));
  std::vector<std::string> adlar;
  std::string ad;
  auto ekle = [&] {
    // Only names the panel could have made for this site are ever used in
    // a statement; anything else in the schema list is left alone.
    if (!ad.empty() && SiteDBAdi(id, ad)) adlar.push_back(ad);
    ad.clear();
  };
  for (char c : out) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') ekle();
    else ad += c;
  }
  ekle();
  return adlar;
}

void Ajan::backupAndDropSiteDatabases(int64_t id, const std::string& folder) const {
  auto adlar = siteDatabases(id);
  if (adlar.empty()) return;
  mkdirAll(folder, 0700);
  // A dump left by an earlier, interrupted deletion keeps its name; this run
  // writes beside it, so a repeated deletion is never blocked by it.
  auto bosAd = [&](const std::string& ad) {
    std::string yol = folder + "/" + ad + ".sql";
    for (int i = 1; Var(yol); ++i) yol = folder + "/" + ad + "." + std::to_string(i) + ".sql";
    return yol;
  };
  std::vector<std::string> yazilan;
  for (auto& ad : adlar) {
    std::string yol = bosAd(ad);
    try {
      dumpSQL(yol, {"--databases", ad});
    } catch (...) {
      // Nothing was dropped: the dumps of this run are only copies of live data.
      for (auto& y : yazilan) ::unlink(y.c_str());
      throw;
    }
    yazilan.push_back(yol);
  }
  for (auto& ad : adlar) dropDatabase(ad);
}

std::pair<std::string, std::string> Ajan::addDatabase(int64_t id, const std::string& domain,
                                                      const std::string& suffix) const {
  verifySite(id, domain);
  if (!ajanproto::DBEkRe(suffix)) throw metin::Hata("geçersiz veritabanı adı");
  std::string ad = siteUser(id) + "_" + suffix;
  if (dbExists(ad)) throw metin::Hata(ad + " veritabanı zaten var");
  std::string parola = newPassword();
  std::string sql = createDatabaseSQL(ad);
  writeUserSQL(sql, ad, parola);
  try {
    runSQL(sql);
  } catch (const metin::Hata&) {
    try {
      dropDatabase(ad);
    } catch (const metin::Hata&) {
    }
    throw;
  }
  return {ad, parola};
}

std::string Ajan::resetDatabasePassword(int64_t id, const std::string& domain, const std::string& suffix) const {
  verifySite(id, domain);
  if (!ajanproto::DBEkRe(suffix)) throw metin::Hata("geçersiz veritabanı adı");
  std::string ad = siteUser(id) + "_" + suffix;
  std::string parola = newPassword();
  if (!dbExists(ad)) throw metin::Hata(ad + " veritabanı bulunamadı");
  std::string sql;
  writeUserSQL(sql, ad, parola);
  runSQL(sql);
  return parola;
}

void Ajan::deleteDatabase(int64_t id, const std::string& domain, const std::string& suffix) const {
  verifySite(id, domain);
  if (!ajanproto::DBEkRe(suffix)) throw metin::Hata("geçersiz veritabanı adı");
  std::string ad = siteUser(id) + "_" + suffix;
  mkdirAll(kSilinenKoku, 0700);
  dumpSQL(std::string(kSilinenKoku) + "/" + ad + "-" + metin::Damga(saat()) + ".sql", {"--databases", ad});
  dropDatabase(ad);
}

}  // namespace ajan
