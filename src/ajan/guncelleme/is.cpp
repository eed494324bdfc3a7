// The update job: runs apart from the daemon (its own transient unit), so the
// install script may restart both services while the job goes on. Nothing
// installed is touched before the package's digest matches the signed record
// and its contents were checked; anything failing after that is rolled back.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "ajan/ajan.h"
#include "ajan/guncelleme/guncelleme.h"
#include "ajan/ortak.h"
#include "ajan/panel_adresi.h"
#include "ajan/yedek/durum_dosyasi.h"
#include "ajanproto/istemci.h"
#include "metin/fd.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/metin.h"
#include "surum/surum.h"

namespace ajan::guncelleme {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kKurulu = "/opt/norvik-panel";
constexpr const char* kDB = "/var/lib/norvik-panel/panel.db";
constexpr const char* kDBKopya = "/var/lib/norvik-panel/guncelleme-oncesi.db";
constexpr const char* kKonsol = "/usr/local/sbin/norvik-panel";
constexpr const char* kAjanSoketi = "/run/norvik-ajan/ajan.sock";

std::string Yol(const std::string& a, const std::string& b) { return a + "/" + b; }

int64_t Simdi() { return static_cast<int64_t>(::time(nullptr)); }

// File system errors are dropped: a missing path is no failure, and the destructor of Toplayici
// calls this where a throw would end the program.
void TumunuSil(const std::string& yol) {
  std::error_code ec;
  fs::remove_all(yol, ec);
}

// A folder that already exists is an error, so callers remove it first and are sure to start with
// an empty one.
void KlasorAc(const std::string& yol, mode_t mode) {
  if (::mkdir(yol.c_str(), mode) != 0) throw metin::Hata(yol + ": " + std::strerror(errno));
  ::chmod(yol.c_str(), mode);  // the creation mask does not apply
}

// lstat looks at the entry itself, so a symbolic link does not count as a regular file even when
// it leads to one.
bool DuzDosya(const std::string& yol) {
  struct stat st;
  return ::lstat(yol.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The copy of a version file: written whole, its failure ignored by callers.
void SurumYaz(const std::string& yol, const std::string& icerik) {
  try {
    writeAtomic(yol, icerik, 0644);
  } catch (const std::exception&) {
  }
}

struct MdSil {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CurlSil {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Claims the whole body as handled. Without a write function libcurl would print it to standard
// output, and a smaller count would abort the request.
size_t Yut(char*, size_t b, size_t n, void*) { return b * n; }

// Status of one GET with a limit of its own; 0 when no answer came.
long HTTPDurumu(const std::string& adres, std::chrono::milliseconds sinir) {
  std::unique_ptr<CURL, CurlSil> h(curl_easy_init());
  if (!h) return 0;
  CURL* e = h.get();
  curl_easy_setopt(e, CURLOPT_URL, adres.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(sinir.count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Yut);
  if (curl_easy_perform(e) != CURLE_OK) return 0;
  long kod = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &kod);
  return kod;
}

// Whether the new programs answer: the panel's sign-in page over HTTP, then
// the agent over its socket; tried every 2 seconds until the limit passes.
void panelCalisiyor(std::chrono::seconds sinir) {
  // The limit is tested only at the start of a round, so the last round can run past it by the
  // sleep, the request and the call to the agent. The panel and the agent must both answer in the
  // same round; otherwise the reason of the latest failed round is thrown.
  auto son = std::chrono::steady_clock::now() + sinir;
  std::string neden = "panel cevap vermiyor";
  std::string adres = "http://" + panelListen() + "/giris";
  while (std::chrono::steady_clock::now() < son) {
    std::this_thread::sleep_for(2s);
    long kod = HTTPDurumu(adres, 3s);
    if (kod == 0) {
      neden = "panel cevap vermiyor";
      continue;
    }
    if (kod != 200) {
      neden = "panel HTTP " + std::to_string(kod) + " veriyor";
      continue;
    }
    ajanproto::Request r;
    r.Komut = "bilgi";
    auto c = ajanproto::Client{kAjanSoketi, nullptr}.Call(r);
    if (!c.hata && c.yanit && c.yanit->OK) return;
    neden = "ajan cevap vermiyor";
  }
  throw metin::Hata(neden);
}

// Fills the folder that geriAl restores from. The two programs and the database copy are required,
// the scripts are saved only when present, and a version file that cannot be copied is ignored. A
// throw from here ends the job before the install starts.
void oncekiniSakla(const Ajan& a, const std::string& o) {
  TumunuSil(o);
  KlasorAc(o, 0700);
  for (const char* ad : {"panel", "ajan"}) a.run("cp", {"-p", Yol(kKurulu, ad), Yol(o, ad)});
  if (Var(Yol(kKurulu, "betikler"))) a.run("cp", {"-a", Yol(kKurulu, "betikler"), Yol(o, "betikler")});
  std::string surum;
  if (DosyaOku(Yol(kKurulu, "SURUM"), surum)) SurumYaz(Yol(o, "SURUM"), surum);
  try {
    a.run(kKonsol, {"db-yedek", kDBKopya});
  } catch (const std::exception& e) {
    throw metin::Hata(std::string("panel veritabanı kopyalanamadı: ") + e.what());
  }
}

// The pattern takes names such as 02-panel-kur.sh; kur.sh has no number and is added by hand.
// SURUM is written last, so the installed version is not renamed before its scripts are in place.
// Scripts already in the target that the package lacks stay there.
void betikleriKopyala(const Ajan& a, const std::string& p, const std::string& v) {
  std::string hedef = Yol(kKurulu, "betikler");
  mkdirAll(hedef, 0755);
  auto betikler = Glob(Yol(p, "[0-9][0-9]-*.sh"));
  std::sort(betikler.begin(), betikler.end());
  betikler.push_back(Yol(p, "kur.sh"));
  for (auto& b : betikler) a.run("install", {"-m", "644", b, Yol(hedef, fs::path(b).filename().string())});
  writeAtomic(Yol(kKurulu, "SURUM"), v + "\n", 0644);
}

void geriAl(const Ajan& a, const std::string& o) {
  for (std::string ad : {"panel", "ajan"}) {
    // The old program is first written under a second name in the same folder and then renamed
    // over the new one. The rename swaps the name in one step, and a process still running the
    // replaced file keeps its own inode.
    std::string yeni = Yol(kKurulu, ad + ".new");
    a.run("install", {"-m", "755", Yol(o, ad), yeni});
    if (::rename(yeni.c_str(), Yol(kKurulu, ad).c_str()) != 0)
      throw metin::Hata(Yol(kKurulu, ad) + ": " + std::strerror(errno));
  }
  if (Var(Yol(o, "betikler"))) {
    // The target has to go first: cp -a into an existing folder would place the copy inside it, as
    // betikler/betikler.
    TumunuSil(Yol(kKurulu, "betikler"));
    try {
      a.run("cp", {"-a", Yol(o, "betikler"), Yol(kKurulu, "betikler")});
    } catch (const std::exception&) {
    }
  }
  std::string surum;
  if (DosyaOku(Yol(o, "SURUM"), surum)) SurumYaz(Yol(kKurulu, "SURUM"), surum);
  // The panel is stopped before its database is replaced underneath it. A failure is ignored,
  // since the panel may already be down.
  try {
    a.run("systemctl", {"stop", "norvik-panel"});
  } catch (const std::exception&) {
  }
  // The -wal and -shm files belong to the database being replaced. Left in place, SQLite could
  // apply their pages to the restored copy, so they are unlinked before the copy is installed.
  if (Var(kDBKopya)) {
    ::unlink((std::string(kDB) + "-wal").c_str());
    ::unlink((std::string(kDB) + "-shm").c_str());
    a.run("install", {"-m", "600", "-o", "norvik-panel", "-g", "norvik-panel", kDBKopya, kDB});
  }
  a.run("systemctl", {"restart", "norvik-ajan", "norvik-panel"});
  // The rollback counts as done only when the old programs answer; otherwise this throws and the
  // job reports that it could not go back.
  panelCalisiyor(30s);
}

// The package's file and the unpacked folder go on every way out.
struct Toplayici {
  std::vector<std::string> yollar;
  ~Toplayici() {
    for (auto& y : yollar) TumunuSil(y);
  }
};

}  // namespace

// The body goes to a .part file beside the target, and the digest is updated with the same bytes
// on the way. Only the final rename makes the target name appear, so a failed download leaves none
// of its data under that name.
void paketIndir(Son son, const std::string& adres, const std::string& hedef, const surum::Yayin& y) {
  std::string part = hedef + ".part";
  // Removes the partial file on each way out. After a successful rename the name no longer exists
  // and the unlink does nothing.
  struct PartSil {
    std::string yol;
    ~PartSil() { ::unlink(yol.c_str()); }
  } part_sil{part};
  // O_TRUNC drops what an interrupted run left, and O_NOFOLLOW refuses a link under this name. The
  // mode given here applies only to a newly created file, hence the fchmod below.
  metin::Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) throw metin::Hata("paket indirilemedi: " + part + ": " + std::strerror(errno));
  ::fchmod(fd.get(), 0600);
  std::unique_ptr<EVP_MD_CTX, MdSil> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
    throw metin::Hata("paket indirilemedi: özet hesaplanamadı");
  std::string hata;
  try {
    // The signed size is the limit, so a longer body is cut off during the transfer, while a
    // shorter one is caught by the digest. The 0 leaves `son` as the only time limit.
    sinirliIndir(son, std::chrono::milliseconds(0), adres, y.Boyut, [&](const char* v, size_t n) {
      EVP_DigestUpdate(md.get(), v, n);
      // write may take fewer bytes than asked, so v and n move on by what was taken until the
      // piece is finished.
      while (n > 0) {
        ssize_t w = ::write(fd.get(), v, n);
        if (w < 0) {
          if (errno == EINTR) continue;
          throw metin::Hata(part + ": " + std::strerror(errno));
        }
        v += w;
        n -= static_cast<size_t>(w);
      }
    });
  } catch (const std::exception& e) {
    hata = e.what();
  }
  // The descriptor is released and closed by hand because a delayed write error may show up only
  // at close. An earlier error keeps precedence.
  int kapanis = ::close(fd.Birak());
  if (hata.empty() && kapanis != 0) hata = part + ": " + std::strerror(errno);
  if (!hata.empty()) throw metin::Hata("paket indirilemedi: " + hata);
  unsigned char ozet[EVP_MAX_MD_SIZE];
  unsigned int uzunluk = 0;
  EVP_DigestFinal_ex(md.get(), ozet, &uzunluk);
  static const char* onaltilik = "0123456789abcdef";
  std::string hex;
  // The high four bits come first: a byte 0xAF becomes "af". The comparison below is textual, so
  // the signed digest has to be in lowercase.
  for (unsigned int i = 0; i < uzunluk; ++i) {
    hex.push_back(onaltilik[ozet[i] >> 4]);
    hex.push_back(onaltilik[ozet[i] & 15]);
  }
  if (hex != y.SHA256) throw metin::Hata("paketin özeti imzalı sürüm bilgisiyle tutmuyor; güncelleme yapılmadı");
  if (::rename(part.c_str(), hedef.c_str()) != 0) throw metin::Hata(hedef + ": " + std::strerror(errno));
}

// Runs in two halves divided by `hazir`. A failure in the first is only reported, because nothing
// installed has changed yet; a failure in the second leads to geriAl. `hata` carries the outcome,
// and empty means success. If the work folder cannot be made, the job throws before any result is
// recorded.
void RunGuncellemeIsi(const std::string& v) {
  if (::mkdir(kIsKlasoru, 0700) != 0 && errno != EEXIST)
    throw metin::Hata(std::string(kIsKlasoru) + ": " + std::strerror(errno));
  ::chmod(kIsKlasoru, 0700);
  Ajan a(0, 0);
  ajanproto::GuncellemeIs is;
  is.Baslangic = Simdi();
  is.Onceki = surum::ProgramSurumu();
  is.Hedef = v;
  // Writes the shared record `is` as it stands. asama calls it at each stage, which is how
  // guncellemeDurum can show the progress of a running job. A failed write is only logged and does
  // not stop the update.
  auto yaz = [&] {
    try {
      writeJSON(kSonucJSON, is);
    } catch (const std::exception& e) {
      metin::Gunluk(std::string("durum yazılamadı: ") + e.what());
    }
  };
  auto asama = [&](const char* ad) {
    is.Asama = ad;
    yaz();
    metin::Gunluk("güncelleme " + is.Onceki + " → " + v + ": " + ad);
  };
  const std::string klasor = kIsKlasoru;
  const std::string onceki = Yol(klasor, "onceki");
  Toplayici toplayici;
  std::string hata;
  asama("Sürüm bilgisi denetleniyor");
  // This deadline covers the release check and the download; the steps after them do not consult
  // it.
  auto son = std::chrono::steady_clock::now() + std::chrono::minutes(30);

  bool hazir = false;
  std::string p;
  try {
    surum::Yayin y = sonYayin(son);
    // The server may have published again since the update was asked for. If 1.4.0 was wanted and
    // 1.4.1 is now the latest, the job stops instead of installing something else.
    if (y.Surum != v)
      throw metin::Hata("yayınlanan son sürüm " + y.Surum + " (istenen " + v + "); sayfayı yenileyin");
    if (y.Boyut > kEnBuyukPaket) throw metin::Hata("paket çok büyük");

    asama("Paket indiriliyor");
    std::string paket = Yol(klasor, y.Dosya);
    // Registered before the download starts, so the file is removed whatever happens next. The
    // folder `onceki` is not registered and stays after the job.
    toplayici.yollar.push_back(paket);
    paketIndir(son, guncellemeAdresi() + "/" + y.Dosya, paket, y);

    asama("Paket açılıyor");
    std::string paket_klasoru = Yol(klasor, "paket");
    // An interrupted job may have left this folder behind, and KlasorAc would refuse to make it
    // again.
    TumunuSil(paket_klasoru);
    toplayici.yollar.push_back(paket_klasoru);
    KlasorAc(paket_klasoru, 0700);
    try {
      // Extracting as root, tar would otherwise give the files the owners recorded in the archive.
      a.run("tar", {"-xzf", paket, "-C", paket_klasoru, "--no-same-owner"});
    } catch (const std::exception& e) {
      throw metin::Hata(std::string("paket açılamadı: ") + e.what());
    }
    p = Yol(paket_klasoru, "norvik-panel-" + v);
    std::string ic_surum;
    // The version inside has to match too, not just the folder name. The link check comes before
    // the read, so a linked SURUM is not opened.
    if (!DuzDosya(Yol(p, "SURUM")) || !DosyaOku(Yol(p, "SURUM"), ic_surum) || metin::Kirp(ic_surum) != v)
      throw metin::Hata("paketin içindeki sürüm tutmuyor");
    for (const char* ad : {"panel", "ajan", "02-panel-kur.sh"})
      if (!DuzDosya(Yol(p, ad))) throw metin::Hata(std::string("pakette ") + ad + " yok");

    asama("Önceki sürüm saklanıyor");
    try {
      oncekiniSakla(a, onceki);
    } catch (const std::exception& e) {
      throw metin::Hata(std::string("önceki sürüm saklanamadı, güncelleme yapılmadı: ") + e.what());
    }
    // Set only once the backup is complete, since geriAl depends on what it holds.
    hazir = true;
  } catch (const std::exception& e) {
    hata = e.what();
  }

  if (hazir) {
    asama("Kuruluyor");
    std::string kurulum_hatasi;
    bool betik_tamam = false;
    {
      std::string log = Yol(klasor, "kurulum.log");
      metin::Fd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
      // Lacking a log file does not stop the install; the script's output is then discarded.
      if (!fd) fd = metin::Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      metin::Komut k{{"bash", Yol(p, "02-panel-kur.sh")}};
      k.dizin = p;
      k.cikti_fd = fd.get();
      k.hata_fd = fd.get();
      auto s = a.calistir(k);
      if (!s.Basarili()) {
        kurulum_hatasi = s.DurumMetni();
      } else {
        betik_tamam = true;
        try {
          betikleriKopyala(a, p, v);
        } catch (const std::exception& e) {
          kurulum_hatasi = e.what();
        }
      }
    }
    asama("Panel denetleniyor");
    // The check is skipped after a failed install so that its error cannot replace the first
    // cause.
    if (betik_tamam && kurulum_hatasi.empty()) {
      try {
        panelCalisiyor(60s);
      } catch (const std::exception& e) {
        kurulum_hatasi = e.what();
      }
    }
    if (!kurulum_hatasi.empty()) {
      asama("Önceki sürüme dönülüyor");
      try {
        geriAl(a, onceki);
        // Reached only when geriAl returned, and so after the old programs answered. `hata` is set
        // on both paths, so an update that was rolled back still ends as a failure.
        is.GeriAlindi = true;
        hata = "güncelleme başarısız, " + is.Onceki + " sürümüne geri dönüldü: " + kurulum_hatasi;
      } catch (const std::exception& e) {
        hata = "güncelleme başarısız (" + kurulum_hatasi + ") ve önceki sürüme dönülemedi: " + e.what();
      }
    }
  }

  // On failure Asama keeps the last stage reached. The record is written before the final throw,
  // so the result can be read even though the job ends with an error.
  is.Bitis = Simdi();
  is.OK = hata.empty();
  if (!hata.empty()) {
    is.Hata = hata;
    metin::Gunluk("güncelleme başarısız: " + hata);
  } else {
    is.Asama = "Tamamlandı";
  }
  yaz();
  if (!hata.empty()) throw metin::Hata(hata);
}

}  // namespace ajan::guncelleme

namespace ajan {
void RunGuncelleme(const std::string& surum) { guncelleme::RunGuncellemeIsi(surum); }
}  // namespace ajan
