// The backup job: one restic snapshot per site found on disk (its folder
// without tmp, and fresh dumps of its databases), one of the server's own
// settings, the retention step, and the run's record in son.json.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "ajan/ajan.h"
#include "ajan/isler.h"
#include "ajan/ortak.h"
#include "ajan/yedek/durum_dosyasi.h"
#include "ajan/yedek/isler.h"
#include "ajan/yedek/restic.h"
#include "ajanproto/kurallar.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/json.h"
#include "metin/metin.h"

namespace ajan {

namespace {

constexpr const char* kPanelKomutu = "/usr/local/sbin/norvik-panel";
constexpr const char* kPanelKopya = "/var/lib/norvik-panel/panel-yedek.db";

// The system paths of the settings snapshot, in this order.
const char* const kSistemYollari[] = {kPanelKopya,     "/etc/norvik-panel",          "/etc/nginx",
                                      "/etc/php",      "/etc/norvik-php",            "/etc/mysql/mariadb.conf.d",
                                      "/etc/ssh/sshd_config.d"};

std::string SistemHatasi(const std::string& islem, const std::string& yol, int e) {
  std::string neden = std::strerror(e);
  if (!neden.empty() && neden[0] >= 'A' && neden[0] <= 'Z') neden[0] = static_cast<char>(neden[0] - 'A' + 'a');
  return islem + " " + yol + ": " + neden;
}

// A folder removed with everything in it when the scope ends.
struct KlasorSil {
  std::string yol;
  ~KlasorSil() {
    std::error_code ec;
    std::filesystem::remove_all(yol, ec);
  }
};

// site<N> with N written exactly as the number prints.
bool SiteKullanicisi(const std::string& ad, int64_t& id) {
  if (!metin::BasliyorMu(ad, "site")) return false;
  std::string n = ad.substr(4);
  if (n.empty() || n.size() > 18 || n[0] == '0') return false;
  if (!std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  id = std::stoll(n);
  return id > 0;
}

}  // namespace

void startBackup(Ajan& a) {
  readResticEnv();
  if (a.unitActive(kYedekUnit)) throw metin::Hata("yedekleme zaten çalışıyor");
  try {
    a.run("systemctl", {"start", "--no-block", kYedekUnit});
  } catch (const metin::Hata&) {
    // systemctl says a missing unit in its own English; the page and the
    // audit log carry our words.
    if (!a.unitLoaded(kYedekUnit)) throw metin::Hata("yedekleme birimi kurulu değil");
    throw;
  }
}

metin::Fd lockBackup() {
  const std::string klasor = yedekYollari().durum;
  mkdirAll(klasor, 0700);
  std::string yol = klasor + "/kilit";
  metin::Fd fd(::open(yol.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) throw metin::Hata(SistemHatasi("open", yol, errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    throw metin::Hata(SistemHatasi("flock", yol, errno));
  }
  return fd;
}

std::vector<siteRef> sitesOnDisk(const std::string& kok) {
  std::vector<siteRef> out;
  std::vector<std::string> adlar;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(kok, ec), son; !ec && it != son; it.increment(ec))
    adlar.push_back(it->path().filename().string());
  std::sort(adlar.begin(), adlar.end());
  for (auto& ad : adlar) {
    if (!ajanproto::ValidDomain(ad)) continue;
    struct stat st{};
    std::string pub = kok + "/" + ad + "/public";
    if (::lstat(pub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    passwd pw{};
    passwd* bulunan = nullptr;
    std::vector<char> tampon(16384);
    while (::getpwuid_r(st.st_uid, &pw, tampon.data(), tampon.size(), &bulunan) == ERANGE)
      tampon.resize(tampon.size() * 2);
    int64_t id = 0;
    if (!bulunan || !SiteKullanicisi(pw.pw_name, id)) continue;
    out.push_back({id, ad});
  }
  return out;
}

backupSummary parseSummary(std::string_view cikti) {
  backupSummary s;
  while (!cikti.empty()) {
    auto nl = cikti.find('\n');
    std::string_view satir = cikti.substr(0, nl);
    cikti = nl == std::string_view::npos ? std::string_view() : cikti.substr(nl + 1);
    if (satir.find("\"summary\"") == std::string_view::npos) continue;  // status lines are many
    try {
      auto j = metin::json::parse(satir);
      if (!j.is_object()) continue;
      backupSummary b;
      ajanproto::JAl(j, "message_type", b.MessageType);
      if (b.MessageType != "summary") continue;
      ajanproto::JAl(j, "data_added", b.DataAdded);
      ajanproto::JAl(j, "total_bytes_processed", b.TotalBytes);
      ajanproto::JAl(j, "snapshot_id", b.SnapshotID);
      s = b;
    } catch (const std::exception&) {
    }
  }
  return s;
}

ajanproto::SiteSonucu backupSite(Ajan& a, int64_t id, const std::string& domain) {
  ajanproto::SiteSonucu r;
  r.Domain = domain;
  try {
    std::string dokum = yedekYollari().durum + "/dokum/" + domain;
    std::error_code ec;
    std::filesystem::remove_all(dokum, ec);
    if (ec) throw metin::Hata(SistemHatasi("remove", dokum, ec.value()));
    mkdirAll(dokum, 0700);
    KlasorSil sil{dokum};
    auto adlar = a.siteDatabases(id);
    std::string on = siteUser(id) + "_";
    for (auto& ad : adlar) {
      std::string kisa = metin::BasliyorMu(ad, on) ? ad.substr(on.size()) : ad;
      a.dumpSQL(dokum + "/" + kisa + ".sql", {ad});
      ++r.DBSayisi;
    }
    std::string kok = siteRoot(domain);
    // The site's user can swap a file for a FIFO between restic's scan and
    // its read, which blocks restic for ever: the deadline ends it.
    auto cikti = runRestic(a, {"backup", "--json", "--tag", "site:" + domain, "--exclude", kok + "/tmp", kok, dokum},
                           a.yedekSiniri);
    auto ozet = parseSummary(cikti);
    r.Boyut = ozet.TotalBytes;
    r.Eklenen = ozet.DataAdded;
    r.OK = true;
    // Without the record a restore asks restic for the size: slower, not wrong.
    try {
      recordSnapshotSize(ozet.SnapshotID, ozet.TotalBytes);
    } catch (const std::exception& e) {
      metin::Gunluk(std::string("yedek boyutu kaydedilemedi: ") + e.what());
    }
  } catch (const std::exception& e) {
    // The count stays what was dumped: a restic failure after every dump
    // worked still shows the databases as dumped.
    r.OK = false;
    r.Hata = e.what();
  }
  return r;
}

void backupSystem(Ajan& a) {
  ::unlink(kPanelKopya);
  if (Var(kPanelKomutu)) {
    try {
      a.run(kPanelKomutu, {"db-yedek", kPanelKopya});
    } catch (const std::exception& e) {
      metin::Gunluk(std::string("panel veritabanı kopyalanamadı: ") + e.what());
    }
  }
  std::vector<std::string> args = {"backup", "--json", "--tag", "sistem"};
  for (const char* y : kSistemYollari)
    if (Var(y)) args.push_back(y);
  struct KopyaSil {
    ~KopyaSil() { ::unlink(kPanelKopya); }
  } kopya_sil;
  runRestic(a, args);
}

void runBackup(Ajan& a) {
  metin::Fd kilit = lockBackup();
  auto bas = std::chrono::steady_clock::now();
  ajanproto::YedekCalisma c;
  c.Baslangic = a.saat();
  std::vector<std::string> hatalar;
  bool ayar_var = true;
  try {
    readResticEnv();
  } catch (const std::exception& e) {
    hatalar.push_back(e.what());
    ayar_var = false;
  }
  if (ayar_var) {
    try {
      runRestic(a, {"unlock"});
    } catch (const std::exception&) {
    }
    for (auto& s : sitesOnDisk()) {
      auto r = backupSite(a, s.ID, s.Domain);
      metin::Gunluk("site " + r.Domain + ": ok=" + (r.OK ? "true" : "false") + " boyut=" + std::to_string(r.Boyut) +
                    " eklenen=" + std::to_string(r.Eklenen) + " db=" + std::to_string(r.DBSayisi) + " " + r.Hata);
      if (!r.OK) {
        hatalar.push_back(r.Domain + ": " + r.Hata);
        // A restic killed at its deadline leaves its lock in the repository,
        // which would refuse the retention step; unlock removes only the
        // locks of processes that are gone.
        try {
          runRestic(a, {"unlock"});
        } catch (const std::exception&) {
        }
      }
      c.Siteler.push_back(std::move(r));
    }
    try {
      backupSystem(a);
    } catch (const std::exception& e) {
      hatalar.push_back(std::string("sistem ayarları: ") + e.what());
    }
    try {
      runRestic(a, {"forget", "--group-by", "tags", "--prune", "--keep-last", "3", "--keep-daily", "7",
                    "--keep-weekly", "4", "--keep-monthly", "6"});
    } catch (const std::exception& e) {
      hatalar.push_back(std::string("eski yedekler silinemedi: ") + e.what());
    }
  }
  c.Bitis = a.saat();
  c.OK = hatalar.empty();
  c.Hata = metin::Birlestir(hatalar, "; ");
  try {
    writeJSON(sonJSONYolu(), c);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("durum yazılamadı: ") + e.what());
  }
  if (!c.OK) throw metin::Hata(c.Hata);
  auto sure = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - bas);
  metin::Gunluk("yedekleme tamam: " + std::to_string(c.Siteler.size()) + " site, " + metin::Sure(sure));
}

void RunBackup() {
  Ajan a(80, 443);
  runBackup(a);
}

}  // namespace ajan
