// The restore job: brings one site's public folder, its databases or both
// back from one of its snapshots. Nothing is destroyed: the replaced folder
// and a dump of every replaced database go to /srv/silinen first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <future>

#include "ajan/ajan.h"
#include "ajan/isler.h"
#include "ajan/ortak.h"
#include "ajan/veritabani.h"
#include "ajan/yedek/durum_dosyasi.h"
#include "ajan/yedek/isler.h"
#include "ajan/yedek/restic.h"
#include "ajanproto/kurallar.h"
#include "metin/fd.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/metin.h"
#include "metin/zaman.h"

namespace ajan {

namespace fs = std::filesystem;

namespace {

// Each restore gets its own subfolder here. restoreFiles moves the restored folder to its live
// place with rename, which works only within one filesystem, so this path, the site roots and
// kSilinenKoku have to share one.
constexpr const char* kGeriKoku = "/srv/geri-yukleme";

// Only the first letter of the system's text is lowered, so it reads on after the colon: ("mkdir",
// "/x", EEXIST) gives "mkdir /x: file exists". An empty `islem` leaves a leading space, which
// restoreFiles cuts off.
std::string SistemHatasi(const std::string& islem, const std::string& yol, int e) {
  std::string neden = std::strerror(e);
  if (!neden.empty() && neden[0] >= 'A' && neden[0] <= 'Z') neden[0] = static_cast<char>(neden[0] - 'A' + 'a');
  return islem + " " + yol + ": " + neden;
}

// Removes the staging tree on every way out of the scope, exceptions included. The error_code form
// keeps a failed removal from throwing while another exception is already unwinding.
struct KlasorSil {
  std::string yol;
  ~KlasorSil() {
    std::error_code ec;
    fs::remove_all(yol, ec);
  }
};

}  // namespace

std::string KendiYolu() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw metin::Hata(SistemHatasi("readlink", "/proc/self/exe", errno));
  return std::string(buf, static_cast<size_t>(n));
}

void SahipVer(const std::string& kok, uid_t uid, gid_t gid) {
  // The iterator below yields only what lies under the top folder, so the top is changed here on
  // its own.
  if (::lchown(kok.c_str(), uid, gid) != 0) throw metin::Hata(SistemHatasi("chown", kok, errno));
  std::error_code ec;
  fs::recursive_directory_iterator it(kok, fs::directory_options::none, ec), son;
  if (ec) throw metin::Hata(SistemHatasi("open", kok, ec.value()));
  for (; it != son; it.increment(ec)) {
    if (ec) throw metin::Hata(SistemHatasi("walk", kok, ec.value()));
    std::string p = it->path().string();
    if (::lchown(p.c_str(), uid, gid) != 0) throw metin::Hata(SistemHatasi("chown", p, errno));
  }
  // A failed increment turns the iterator into the end iterator, which stops the loop before its
  // own check can run. Without this test a half-walked tree would pass as done.
  if (ec) throw metin::Hata(SistemHatasi("walk", kok, ec.value()));
}

bool gecerliKapsam(const std::string& kapsam) {
  return kapsam == "hepsi" || kapsam == "dosyalar" || kapsam == "veritabanlari";
}

// Only queues the job. The checks here give the panel an immediate answer; runRestore and restore
// do the work in the unit's own process, and the outcome reaches the status file, not this caller.
void startRestore(Ajan& a, const ajanproto::Request& r) {
  verifySite(r.SiteID, r.Domain);
  if (!gecerliKapsam(r.Kapsam)) throw metin::Hata("geçersiz geri yükleme seçimi");
  if (a.unitActive(kGeriUnit)) throw metin::Hata("başka bir geri yükleme sürüyor, bitmesini bekleyin");
  std::string tam = snapshotForSiteCached(a, r.YedekID, r.Domain);
  std::string exe = KendiYolu();
  // The fixed unit name lets only one restore unit exist at a time, and --collect unloads it even
  // after a failure, so the name is free for the next restore. The words after `exe` are the job's
  // positional arguments, so their order matters.
  std::vector<std::string> args = {"--unit=norvik-geri-yukle",
                                   "--collect",
                                   "--quiet",
                                   "--description=NORVIKANT Panel geri yükleme (" + r.Domain + ")",
                                   exe,
                                   "geri-yukle",
                                   tam,
                                   std::to_string(r.SiteID),
                                   r.Domain,
                                   r.Kapsam};
  if (r.OnceYedek) args.push_back("once-yedek");
  a.run("systemd-run", args);
}

// Ownership and mode are set while the tree is still in staging, so the site never serves
// half-prepared files. Then two renames swap the folders: live to kSilinenKoku, restored to live.
std::string restoreFiles(Ajan& a, int64_t id, const std::string& domain, const std::string& staging,
                         const std::string& stamp) {
  std::string geri = staging + siteRoot(domain) + "/public";
  struct stat st{};
  if (::lstat(geri.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw metin::Hata("bu yedekte site dosyaları yok");
  auto k = lookupIDs(siteUser(id), "www-data");
  SahipVer(geri, k.uid, k.grup_gid);
  // The setgid bit makes new entries in the folder take its group; others get no access.
  if (::chmod(geri.c_str(), 02750) != 0) throw metin::Hata(SistemHatasi("chmod", geri, errno));
  mkdirAll(kSilinenKoku, 0700);
  std::string canli = siteRoot(domain) + "/public";
  std::string eski = std::string(kSilinenKoku) + "/" + domain + "-public-" + stamp;
  // rename would silently replace an empty folder of that name, so an existing target is refused
  // first.
  if (Var(eski)) throw metin::Hata(SistemHatasi("rename", eski, EEXIST));
  if (::rename(canli.c_str(), eski.c_str()) != 0)
    throw metin::Hata("rename " + canli + " " + SistemHatasi("", eski, errno).substr(1));
  if (::rename(geri.c_str(), canli.c_str()) != 0) {
    // The rename that puts the old folder back can overwrite errno, so the real cause is kept
    // first.
    int e = errno;
    ::rename(eski.c_str(), canli.c_str());
    throw metin::Hata("rename " + geri + " " + SistemHatasi("", canli, e).substr(1));
  }
  return "Dosyalar geri yüklendi (önceki dosyalar " + eski + " klasöründe).";
}

std::string restoreDatabases(Ajan& a, int64_t id, const std::string& domain, const std::string& staging,
                             const std::string& stamp) {
  std::string klasor = staging + yedekYollari().durum + "/dokum/" + domain;
  std::vector<std::string> dokumler;
  std::error_code ec;
  // A missing dump folder sets `ec` and skips the loop, so a snapshot without databases ends in
  // the plain message below rather than an error.
  for (fs::directory_iterator it(klasor, ec), son; !ec && it != son; it.increment(ec)) {
    std::string ad = it->path().filename().string();
    if (ad.size() > 4 && metin::BitiyorMu(ad, ".sql")) dokumler.push_back(ad);
  }
  std::sort(dokumler.begin(), dokumler.end());
  if (dokumler.empty()) return "Bu yedekte veritabanı yok.";
  mkdirAll(kSilinenKoku, 0700);
  std::vector<std::string> yuklenen, atlanan;
  for (auto& dosya : dokumler) {
    // For site 7, "blog.sql" gives "blog" and then the database "site7_blog". Names that break the
    // suffix rule are passed over without a message.
    std::string kisa = dosya.substr(0, dosya.size() - 4);
    if (!ajanproto::DBEkRe(kisa)) continue;
    std::string ad = siteUser(id) + "_" + kisa;
    if (!a.dbExists(ad)) {
      atlanan.push_back(ad);
      continue;
    }
    // Only a plain file that restic wrote is loaded.
    std::string yol = klasor + "/" + dosya;
    // O_NONBLOCK keeps the open from hanging on a FIFO. Once fstat has shown a regular file, the
    // flag is cleared, as the client reads from this descriptor.
    metin::Fd fd(::open(yol.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      throw metin::Hata(SistemHatasi("open", yol, fd ? EINVAL : errno));
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::string oncesi = std::string(kSilinenKoku) + "/" + ad + "-oncesi-" + stamp + ".sql";
    // dumpSQL throws on failure, so the drop below is reached only with a finished copy of the
    // current data.
    a.dumpSQL(oncesi, {"--databases", ad});
    // dropDatabaseSQL is not used because it would drop the users too; this way the accounts and
    // their passwords stay as they are.
    a.runSQL("DROP DATABASE " + Tanimlayici(ad) + ";\n" + createDatabaseSQL(ad));
    // The dump's text comes from the site's own data: the client runs it
    // with its own commands (shell escapes, file reads) switched off.
    metin::Komut k{{"mariadb", "--sandbox", ad}};
    k.girdi_fd = fd.get();
    auto s = a.calistir(k);
    // Stops at the first failed load. Databases loaded before it stay replaced, and the message
    // names the dump holding this one's earlier state.
    if (!s.Basarili())
      throw metin::Hata(ad + " yüklenemedi (önceki hali " + oncesi + "): " + s.DurumMetni() + ": " +
                        std::string(metin::Kirp(s.cikti + s.hata_cikti)));
    yuklenen.push_back(ad);
  }
  std::string mesaj = yuklenen.empty() ? std::string("Veritabanı geri yüklenmedi.")
                                       : "Veritabanları geri yüklendi: " + metin::Birlestir(yuklenen, ", ") +
                                             " (önceki halleri /srv/silinen altında).";
  if (!atlanan.empty())
    mesaj += " Sitede olmadığı için atlananlar: " + metin::Birlestir(atlanan, ", ") +
             " (panelden aynı adla oluşturup tekrar deneyin).";
  return mesaj;
}

restoreSonucu restore(Ajan& a, const std::string& yedek_id, int64_t id, const std::string& domain,
                      const std::string& kapsam) {
  restoreSonucu r;
  // Declared outside the try so that when the databases fail after the files were swapped, the
  // result still tells where the old files went.
  std::string dosya_mesaji;
  try {
    verifySite(id, domain);
    if (!gecerliKapsam(kapsam)) throw metin::Hata("geçersiz geri yükleme seçimi");
    // The identifier goes into restic's arguments: only what the rule allows.
    if (!ajanproto::YedekIDRe(yedek_id)) throw metin::Hata("geçersiz yedek kimliği");
    // The restored size is read beside the snapshot check: two restic starts
    // in the time of one. Nothing uses it unless the check passes.
    auto boyut = std::async(std::launch::async, [&a, yedek_id] { return restoreSize(a, yedek_id); });
    // If this throws, the destructor of `boyut` waits for the size query to end, so the thread
    // never outlives its reference to `a`.
    std::string tam = snapshotForSite(a, yedek_id, domain);
    // "hepsi" differs from both words, so both flags become true; "dosyalar" gives true and false.
    bool dosyalar = kapsam != "veritabanlari";
    bool vt = kapsam != "dosyalar";
    std::string stamp = metin::Damga(a.saat());
    mkdirAll(kGeriKoku, 0700);
    checkRestoreSpace(kGeriKoku, boyut.get());
    std::string staging = std::string(kGeriKoku) + "/" + domain + "-" + stamp;
    if (::mkdir(staging.c_str(), 0700) != 0) throw metin::Hata(SistemHatasi("mkdir", staging, errno));
    // Set up only after mkdir succeeded, so a folder that was already there is never deleted.
    KlasorSil sil{staging};
    if (::chmod(staging.c_str(), 0700) != 0) throw metin::Hata(SistemHatasi("chmod", staging, errno));
    std::vector<std::string> args = {"restore", tam, "--target", staging};
    if (dosyalar) args.insert(args.end(), {"--include", siteRoot(domain) + "/public"});
    if (vt) args.insert(args.end(), {"--include", yedekYollari().durum + "/dokum/" + domain});
    runRestic(a, args);
    if (dosyalar) dosya_mesaji = restoreFiles(a, id, domain, staging, stamp);
    std::string vt_mesaji;
    if (vt) vt_mesaji = restoreDatabases(a, id, domain, staging, stamp);
    r.mesaj = dosya_mesaji;
    if (!vt_mesaji.empty()) r.mesaj += (r.mesaj.empty() ? "" : " ") + vt_mesaji;
  } catch (const std::exception& e) {
    r.mesaj = dosya_mesaji;
    r.hata = e.what();
  }
  return r;
}

void runRestore(Ajan& a, const std::string& yedek_id, int64_t id, const std::string& domain,
                const std::string& kapsam, bool once_yedek) {
  // Held until the function returns, covering the optional backup and the restore. It is taken
  // before the first status write, so a waiting job does not overwrite the record of a running
  // one.
  metin::Fd kilit = lockBackup();
  ajanproto::GeriYukleme g;
  g.Baslangic = a.saat();
  g.Domain = domain;
  g.YedekID = yedek_id;
  g.Kapsam = kapsam;
  // A status file that cannot be written does not stop the restore.
  auto yaz = [&] {
    try {
      writeJSON(geriJSONYolu(), g);
    } catch (const std::exception&) {
    }
  };
  yaz();
  if (once_yedek) {
    auto s = backupSite(a, id, domain);
    if (!s.OK) {
      g.Bitis = a.saat();
      g.Hata = "önce alınan yedek başarısız, geri yükleme yapılmadı: " + s.Hata;
      yaz();
      throw metin::Hata(g.Hata);
    }
  }
  auto r = restore(a, yedek_id, id, domain, kapsam);
  g.Mesaj = r.mesaj;
  g.Bitis = a.saat();
  g.OK = r.hata.empty();
  g.Hata = r.hata;
  yaz();
  metin::Gunluk("geri yükleme " + domain + " (" + yedek_id + ", " + kapsam + "): ok=" + (g.OK ? "true" : "false") +
                " " + r.mesaj + " " + r.hata);
  // Thrown last, once the status file and the log have the result.
  if (!g.OK) throw metin::Hata(r.hata);
}

void RunRestore(const std::string& yedek_id, int64_t site_id, const std::string& domain, const std::string& kapsam,
                bool once_yedek) {
  Ajan a(80, 443);
  runRestore(a, yedek_id, site_id, domain, kapsam, once_yedek);
}

}  // namespace ajan
