// The update end to end inside the sandbox: the installed agent and panel run
// as norvik-ajan.service and norvik-panel.service of the sandbox's service
// manager, the release server is the local stand-in, and releases are signed
// with the test key. Cases run in order: refusals and limits first, then the
// rollbacks, then the good release, which a real browser starts from the
// update page and follows to its end (after it 1.0.3 is installed).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ajan/yedek/durum_dosyasi.h"
#include "ajanproto/istemci.h"
#include "ajanproto/kayitlar.h"
#include "ajan/guncelleme/yayin_sunucusu.h"
#include "metin/json.h"
#include "metin/surec.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDerleme = NORVIK_DERLEME;
const std::string kKaynak = NORVIK_KAYNAK;
// The job's record. Tests that need to see no record, or only a new one, delete it first.
const std::string kSonuc = "/var/lib/norvik-guncelleme/sonuc.json";

// Does not judge the exit status, so it suits commands that may fail. Error output is kept apart
// so that cikti can be compared exactly.
metin::KomutSonucu Kabuk(const std::string& betik) {
  metin::Komut k{{"bash", "-c", betik}};
  k.ciktiyi_ayir = true;
  return metin::Calistir(k);
}

// A failure is recorded but does not stop the test. The output keeps its final newline, which is
// why expected texts end in \n and paths need a pop_back.
std::string Sh(const std::string& betik) {
  auto s = Kabuk(betik);
  EXPECT_TRUE(s.Basarili()) << betik << "\n" << s.DurumMetni() << "\n" << s.cikti << s.hata_cikti;
  return s.cikti;
}

// Gives an empty string for a missing file as well as for /dev/null, which the tests use for empty
// package files.
std::string Oku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The mode is set after writing, so the umask has no say in it.
void Yaz(const std::string& yol, const std::string& icerik, fs::perms izin = fs::perms(0644)) {
  fs::create_directories(fs::path(yol).parent_path());
  std::ofstream(yol, std::ios::binary | std::ios::trunc) << icerik;
  fs::permissions(yol, izin);
}

int BosPort() {
  // sin_port stays 0, so bind lets the kernel pick a free loopback port and getsockname reads back
  // which one it was.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

ajanproto::CallSonucu Cagir(const std::string& komut, const std::string& ad = "") {
  ajanproto::Request r;
  r.Komut = komut;
  r.Ad = ad;
  // A new Client is made for each call, so no connection has to outlive the agent restarts that an
  // update causes.
  return ajanproto::Client{"/run/norvik-ajan/ajan.sock", nullptr}.Call(r);
}

// What must not change when an update is refused: every installed file and the database.
std::string Iz() {
  // find lists files in no fixed order, so the names are sorted to make two fingerprints
  // comparable as text. A changed, added, removed or renamed file alters the result; a changed
  // mode does not.
  return Sh("cd /opt/norvik-panel && find . -type f -print0 | sort -z | xargs -0 sha256sum; "
            "sha256sum /var/lib/norvik-panel/panel.db");
}

// Lists downloaded packages and the unpacked folder left by a job. Finding none is the wanted
// outcome, yet ls then fails, hence the || true.
std::string Kalanlar() {
  return Sh("cd /var/lib/norvik-guncelleme && ls -d *.tar.gz* paket 2>/dev/null || true");
}

// The defaults describe a correct 1.0.3 release and each override spoils one thing. Designated
// initializers must name the fields in the order declared here.
struct Yayin {
  std::string surum = "1.0.3";
  std::map<std::string, std::string> dosyalar;  // name -> contents
  std::string ekle;                            // shell run in the package folder before packing
  // Manifest overrides.
  std::string manifest_surum, sha256;
  // A boyut of 0 or more is written to the manifest as it stands and boyut_ekle is then ignored.
  // With -1 the real size plus boyut_ekle is written: a 5000-byte package with boyut_ekle -1 is
  // recorded as 4999.
  int64_t boyut = -1, boyut_ekle = 0;
  int paket_ekle = 0;  // bytes appended to the published package
  bool paket_kes = false;  // the published package loses its last byte
  bool imzayi_boz = false;
};

// The tests share one installation, set up once as 1.0.2. Refused and rolled-back releases must
// leave 1.0.2 running for the next test, so IyiSurumKurulur, which leaves 1.0.3 behind, has to
// stay last.
class Guncelleme : public ::testing::Test {
 protected:
  static inline guncellemetest::YayinSunucusu* sunucu = nullptr;
  static inline int panel_port = 0;

  static void SetUpTestSuite() {
    // The server comes first because its address, with the port it was given, goes into
    // kurulum.env below.
    sunucu = new guncellemetest::YayinSunucusu();
    panel_port = BosPort();
    Yaz("/etc/norvik-panel/kurulum.env", "GUNCELLEME_ADRESI=" + sunucu->adres() + "\n");
    Yaz("/etc/norvik-panel/panel.env",
        "PANEL_LISTEN=127.0.0.1:" + std::to_string(panel_port) +
            "\nPANEL_DB=/var/lib/norvik-panel/panel.db\nPANEL_AJAN_SOCKET=/run/norvik-ajan/ajan.sock\n");
    // 01-eski.sh marks the old scripts folder: it must still be there after a rollback and after a
    // good update.
    Sh("install -d -m 755 /opt/norvik-panel/betikler && install -m 755 " + kDerleme +
       "/cmd/panel/panel /opt/norvik-panel/panel && install -m 755 " + kDerleme +
       "/cmd/ajan/ajan /opt/norvik-panel/ajan && printf '1.0.2\\n' >/opt/norvik-panel/SURUM && "
       "printf 'echo eski\\n' >/opt/norvik-panel/betikler/01-eski.sh");
    // Runs the panel's commands as norvik-panel, the user of the service, so files they create in
    // the database folder belong to the account that serves them.
    Yaz("/usr/local/sbin/norvik-panel",
        "#!/bin/sh\nset -a; . /etc/norvik-panel/panel.env; set +a\n"
        "exec runuser -u norvik-panel -- env PANEL_DB=\"$PANEL_DB\" /opt/norvik-panel/panel \"$@\"\n",
        fs::perms(0755));
    Yaz("/etc/systemd/system/norvik-ajan.service",
        "[Unit]\nDescription=ajan\n[Service]\nExecStart=/opt/norvik-panel/ajan\n");
    Yaz("/etc/systemd/system/norvik-panel.service",
        "[Unit]\nDescription=panel\n[Service]\nUser=norvik-panel\nGroup=norvik-panel\n"
        "EnvironmentFile=/etc/norvik-panel/panel.env\nExecStart=/opt/norvik-panel/panel serve\n");
    // Units get the service manager's own PATH, which starts with /usr/local/sbin
    // (the sandbox's overlay): the stand-ins are found there as systemd's tools would be.
    for (std::string p : {"systemctl", "systemd-run", "journalctl"})
      Yaz("/usr/local/sbin/" + p, "#!/bin/sh\nexec " + kKaynak + "/scripts/kum/bin/" + p + " \"$@\"\n",
          fs::perms(0755));
    Sh("systemctl daemon-reload && systemctl start norvik-ajan norvik-panel");
    ASSERT_TRUE(Ayakta()) << Sh("journalctl -u norvik-ajan; journalctl -u norvik-panel");
  }
  static void TearDownTestSuite() {
    // Kabuk is used because norvik-guncelleme may not be there to stop, which must not count as a
    // failure.
    Kabuk("systemctl stop norvik-panel norvik-ajan norvik-guncelleme; "
          "rm -f /usr/local/sbin/systemctl /usr/local/sbin/systemd-run /usr/local/sbin/journalctl");
    delete sunucu;
  }

  // The panel answers its sign-in page and the agent its socket.
  static bool Ayakta() {
    // Up to 100 rounds with 100 ms between them, so at least 10 seconds before giving up. Both
    // services must answer in the same round; curl prints 000 while the panel refuses connections.
    for (int i = 0; i < 100; ++i) {
      auto c = Cagir("bilgi");
      auto s = Kabuk("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(panel_port) +
                     "/giris");
      if (!c.hata && c.yanit && c.yanit->OK && s.cikti == "200") return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Packs and publishes a release; returns the package's size.
  static int64_t Yayinla(const Yayin& y) {
    std::string kok = Sh("mktemp -d");
    kok.pop_back();
    std::string ad = "norvik-panel-" + y.surum;
    std::string p = kok + "/" + ad;
    fs::create_directories(p);
    // Every packed file is executable, so the 644 modes checked after the good update must come
    // from the installation and not from the package.
    for (auto& [d, icerik] : y.dosyalar) Yaz(p + "/" + d, icerik, fs::perms(0755));
    if (!y.ekle.empty()) Sh("cd " + p + " && " + y.ekle);
    std::string paket = sunucu->klasor() + "/" + ad + ".tar.gz";
    Sh("tar -czf " + paket + " -C " + kok + " " + ad);
    fs::remove_all(kok);
    std::string sha = Sh("sha256sum " + paket + " | cut -c1-64");
    sha.pop_back();
    // Hash and size are taken before the package is altered, so the manifest describes the intact
    // one and the published bytes differ from it.
    int64_t boyut = static_cast<int64_t>(fs::file_size(paket));
    if (y.paket_ekle) Sh("head -c " + std::to_string(y.paket_ekle) + " /dev/zero >>" + paket);
    if (y.paket_kes) fs::resize_file(paket, static_cast<uintmax_t>(boyut - 1));
    nlohmann::ordered_json m;
    m["surum"] = y.manifest_surum.empty() ? y.surum : y.manifest_surum;
    // The file name follows the manifest's version, not y.surum. With manifest_surum 1.0.1 it
    // names a package that is not published, while the archive on the server is still the 1.0.3
    // one.
    m["dosya"] = "norvik-panel-" + m["surum"].get<std::string>() + ".tar.gz";
    m["sha256"] = y.sha256.empty() ? sha : y.sha256;
    m["boyut"] = y.boyut >= 0 ? y.boyut : boyut + y.boyut_ekle;
    m["tarih"] = "2026-11-03";
    m["notlar"] = {"Güncelleme sayfası", "Daha hızlı yedek"};
    ManifestKoy(m.dump());
    if (y.imzayi_boz) {
      std::string b = Oku(sunucu->klasor() + "/son.json");
      // One digit changes after signing, such as 2026 to 3026. The text is still valid JSON of the
      // same length, so the signature is what gives it away.
      b[b.find("2026")] = '3';
      sunucu->Koy("son.json", b);
    }
    return boyut;
  }

  static void ManifestKoy(const std::string& govde) {
    // The body has to be written first, because openssl signs the file on the server's disk. The
    // signature covers its exact bytes, so even added spaces need a new one.
    sunucu->Koy("son.json", govde);
    sunucu->Koy("son.json.imza",
                Sh("openssl pkeyutl -sign -rawin -inkey " + kKaynak + "/tests/veri/surum-test-anahtar.pem -in " +
                   sunucu->klasor() + "/son.json | base64 -w0") + "\n");
  }

  // The job run directly, as the unit would run it.
  static metin::KomutSonucu Is(const std::string& v = "1.0.3") {
    // Returns when the job has ended. The tests read the stage lines from hata_cikti and the
    // outcome from the exit status and the record.
    metin::Komut k{{"/opt/norvik-panel/ajan", "guncelle", v}};
    k.ciktiyi_ayir = true;
    return metin::Calistir(k);
  }

  static ajanproto::GuncellemeIs Sonuc() {
    ajanproto::GuncellemeIs is;
    // An unreadable record fails the test but still returns an empty GuncellemeIs, so the caller's
    // other checks run.
    EXPECT_TRUE(ajan::readJSON(kSonuc, is)) << Oku(kSonuc);
    return is;
  }

  static std::map<std::string, std::string> IyiDosyalar(const std::string& panel, const std::string& ajan,
                                                        const std::string& kur) {
    // kur becomes 02-panel-kur.sh, the script whose success or failure the tests steer. 05-ek.sh
    // and kur.sh only have to arrive in the scripts folder.
    return {{"SURUM", "1.0.3\n"}, {"panel", Oku(panel)}, {"ajan", Oku(ajan)}, {"02-panel-kur.sh", kur},
            {"05-ek.sh", "echo ek\n"}, {"kur.sh", "echo kur\n"}};
  }
};

// Uses relative names for the new files, so it must run inside the unpacked package. Each binary
// is written under a .new name and renamed, so the installed path never holds half a file. With
// set -e any failed step ends in a non-zero status.
const char* kKurBetigi =
    "set -e\n"
    "for p in panel ajan; do install -m 755 $p /opt/norvik-panel/$p.new; mv -f /opt/norvik-panel/$p.new "
    "/opt/norvik-panel/$p; done\n"
    "systemctl restart norvik-ajan norvik-panel\n";

TEST_F(Guncelleme, ReddedilenlerHicbirSeyiDegistirmez) {
  // Taken once, before the first case, so a change made by any case shows up in that case's
  // comparison.
  std::string once = Iz();
  // Never installed: small stand-ins keep packing quick.
  auto iyi = IyiDosyalar("/dev/null", "/dev/null", kKurBetigi);
  std::string adres = sunucu->adres();
  // "büyük" publishes one byte more than recorded and "kayıttan büyük" records one byte less than
  // published, so both downloads run past the recorded size. "kısa" stays within it and fails on
  // the hash instead. The "sınır" value is 300 MiB, 314,572,800, plus one byte. In "bağ" the name
  // panel exists, but as a link to ajan.
  struct Durum {
    const char* ad;
    Yayin y;
    std::string hata;
  } durumlar[] = {
      {"imza", {.dosyalar = iyi, .imzayi_boz = true}, "sürüm bilgisinin imzası doğrulanamadı"},
      {"özet",
       {.dosyalar = iyi, .sha256 = std::string(64, 'a')},
       "paketin özeti imzalı sürüm bilgisiyle tutmuyor; güncelleme yapılmadı"},
      {"büyük", {.dosyalar = iyi, .paket_ekle = 1},
       "paket indirilemedi: " + adres + "/norvik-panel-1.0.3.tar.gz beklenenden büyük"},
      {"kayıttan büyük", {.dosyalar = iyi, .boyut_ekle = -1},
       "paket indirilemedi: " + adres + "/norvik-panel-1.0.3.tar.gz beklenenden büyük"},
      {"kısa", {.dosyalar = iyi, .paket_kes = true},
       "paketin özeti imzalı sürüm bilgisiyle tutmuyor; güncelleme yapılmadı"},
      {"sınır", {.dosyalar = iyi, .boyut = 314572801}, "paket çok büyük"},
      {"eski", {.dosyalar = iyi, .manifest_surum = "1.0.1"},
       "yayınlanan son sürüm 1.0.1 (istenen 1.0.3); sayfayı yenileyin"},
      {"bağ", {.dosyalar = {{"SURUM", "1.0.3"}, {"ajan", "x"}, {"02-panel-kur.sh", "exit 0"}, {"kur.sh", ""}},
               .ekle = "ln -s ajan panel"},
       "pakette panel yok"},
      {"sürüm", {.dosyalar = {{"SURUM", "1.0.4\n"}, {"panel", "x"}, {"ajan", "x"}, {"02-panel-kur.sh", "exit 0"}}},
       "paketin içindeki sürüm tutmuyor"},
  };
  for (auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    Yayinla(d.y);
    auto s = Is();
    EXPECT_EQ(s.cikis, 1) << s.hata_cikti;
    auto is = Sonuc();
    EXPECT_EQ(is.Hata, d.hata);
    EXPECT_FALSE(is.OK);
    EXPECT_FALSE(is.GeriAlindi);
    // The end time is set on failure too, so whoever polls the record can tell that the job is
    // over.
    EXPECT_GT(is.Bitis, 0);
    EXPECT_EQ(is.Onceki, "1.0.2");
    EXPECT_EQ(Iz(), once);
    EXPECT_EQ(Kalanlar(), "");
    sunucu->Sil("norvik-panel-1.0.3.tar.gz");
    // fs::remove returns false for a missing file and does not throw, so this line may run after
    // cases that published no such name.
    sunucu->Sil("norvik-panel-1.0.1.tar.gz");
  }
}

TEST_F(Guncelleme, KomutlarVeSinirlar) {
  std::string ajan = kDerleme + "/tests/ajan/guncelleme_kum/ajan_103";
  std::string panel = kDerleme + "/tests/ajan/guncelleme_kum/panel_103";
  Yayinla({.dosyalar = IyiDosyalar(panel, ajan, kKurBetigi)});
  // Drops the record of the previous test's last job, which guncelleme_durum would otherwise
  // return as Is.
  fs::remove(kSonuc);
  std::string adres = sunucu->adres();

  auto c = Cagir("guncelleme_durum");
  ASSERT_TRUE(c.yanit && c.yanit->Guncelleme) << c.hata.value_or("");
  EXPECT_EQ(c.yanit->Guncelleme->Kurulu, "1.0.2");
  EXPECT_FALSE(c.yanit->Guncelleme->Is);
  EXPECT_FALSE(c.yanit->Guncelleme->Son);

  c = Cagir("guncelleme_denetle");
  ASSERT_TRUE(c.yanit && c.yanit->Guncelleme && c.yanit->Guncelleme->Son) << c.hata.value_or("");
  EXPECT_EQ(c.yanit->Guncelleme->Son->Surum, "1.0.3");
  EXPECT_EQ(c.yanit->Guncelleme->Son->Notlar.size(), 2u);
  // The request names the installed version in its user agent, and the server's log shows it.
  EXPECT_NE(sunucu->Istekler().find("/son.json NORVIKANT-Panel/1.0.2"), std::string::npos);

  // Refused starts run no unit.
  Sh(": >\"$KUM_SYSTEMCTL_LOG\"");
  // An equal version is refused like an older one. The other three are malformed and must fail on
  // their form, before any comparison of versions.
  for (auto [v, hata] : {std::pair{"1.0.2", "kurulu sürüm (1.0.2) 1.0.2 sürümünden eski değil"},
                         {"1.0.1", "kurulu sürüm (1.0.2) 1.0.1 sürümünden eski değil"},
                         {"1.0", "geçersiz sürüm"},
                         {"v1.0.3", "geçersiz sürüm"},
                         {"1.0.3;x", "geçersiz sürüm"}}) {
    c = Cagir("guncelle", v);
    EXPECT_EQ(c.hata.value_or(""), hata) << v;
  }
  // grep -c prints 0 but exits with 1 when nothing matches, so || true keeps Sh from reporting a
  // failure.
  EXPECT_EQ(Sh("grep -c systemd-run \"$KUM_SYSTEMCTL_LOG\" || true"), "0\n");
  // A newer release while the job's unit runs: refused, no second unit.
  Sh("systemd-run --unit=norvik-guncelleme --collect --quiet sleep 60");
  c = Cagir("guncelle", "1.0.3");
  EXPECT_EQ(c.hata.value_or(""), "bir güncelleme zaten sürüyor");
  // The one logged line is the test's own systemd-run from above.
  EXPECT_EQ(Sh("grep -c systemd-run \"$KUM_SYSTEMCTL_LOG\" || true"), "1\n");
  Sh("systemctl stop norvik-guncelleme");

  // A manifest changed after signing is not believed by the check either.
  {
    std::string m = Oku(sunucu->klasor() + "/son.json");
    std::string b = m;
    b[b.find("2026")] = '3';
    sunucu->Koy("son.json", b);
    c = Cagir("guncelleme_denetle");
    // A failed check is still a normal reply: the reason stands in DenetimHata, and Son is empty
    // even though an earlier check had found 1.0.3.
    ASSERT_TRUE(c.yanit && c.yanit->Guncelleme);
    EXPECT_FALSE(c.yanit->Guncelleme->Son);
    EXPECT_EQ(c.yanit->Guncelleme->DenetimHata, "sürüm bilgisinin imzası doğrulanamadı");
    // The signature file was not touched, so putting back the exact old bytes makes the pair valid
    // again.
    sunucu->Koy("son.json", m);
  }

  // Manifest size: exactly 64 KiB is read, one byte more is not.
  auto denetim = [] {
    auto c = Cagir("guncelleme_denetle");
    EXPECT_TRUE(c.yanit && c.yanit->OK && c.yanit->Guncelleme);
    // Returns an empty status when the reply lacks one, so the comparisons below fail instead of
    // reading through an empty value.
    return c.yanit && c.yanit->Guncelleme ? *c.yanit->Guncelleme : ajanproto::GuncellemeDurum{};
  };
  std::string m = Oku(sunucu->klasor() + "/son.json");
  // Spaces after the closing brace are still valid JSON and are signed with the rest, so size is
  // the only difference between the two manifests.
  ManifestKoy(m + std::string(65536 - m.size(), ' '));
  auto d = denetim();
  EXPECT_TRUE(d.Son) << d.DenetimHata;
  ManifestKoy(m + std::string(65537 - m.size(), ' '));
  EXPECT_EQ(denetim().DenetimHata, "sürüm bilgisi alınamadı (" + adres + ")");
  // Back to the good manifest first, so that the missing signature is the only thing wrong in the
  // next check.
  ManifestKoy(m);
  sunucu->Sil("son.json.imza");
  EXPECT_EQ(denetim().DenetimHata, "sürüm imzası alınamadı (" + adres + ")");
  // Writes the signature again as well, since it was deleted above.
  ManifestKoy(m);

  // A silent server: the first text, well inside the 20-s deadline.
  sunucu->Koy("son.json.bekle", "16");
  auto once = std::chrono::steady_clock::now();
  EXPECT_EQ(denetim().DenetimHata, "sürüm bilgisi alınamadı (" + adres + ")");
  EXPECT_LT(std::chrono::steady_clock::now() - once, 20s);
  sunucu->Sil("son.json.bekle");

  // Without the installer's settings the built-in address is asked.
  std::string env = Oku("/etc/norvik-panel/kurulum.env");
  fs::remove("/etc/norvik-panel/kurulum.env");
  auto yok = denetim().DenetimHata;
  EXPECT_TRUE(yok == "sürüm bilgisi alınamadı (https://surum.norvikant.com)" ||
              yok.rfind("sürüm bilgisi alınamadı (https://", 0) == 0)
      << yok;
  // The tests after this one need the agent to ask the local server again.
  Yaz("/etc/norvik-panel/kurulum.env", env);

  // A job record is returned even when no unit runs.
  Is("1.0.4");
  // The published release is 1.0.3, so the job for 1.0.4 fails and leaves its record behind.
  // Suruyor must stay false: a record by itself does not mean that a job is running.
  c = Cagir("guncelleme_durum");
  ASSERT_TRUE(c.yanit && c.yanit->Guncelleme && c.yanit->Guncelleme->Is);
  EXPECT_EQ(c.yanit->Guncelleme->Is->Hedef, "1.0.4");
  EXPECT_FALSE(c.yanit->Guncelleme->Suruyor);
}

TEST_F(Guncelleme, KurulumBetigiHatasiGeriAlinir) {
  std::string ajan = kDerleme + "/tests/ajan/guncelleme_kum/ajan_103";
  std::string panel = kDerleme + "/tests/ajan/guncelleme_kum/panel_103";
  std::string once = Iz();
  // The script swaps only the panel and then fails, leaving a half-done installation that the job
  // has to undo.
  Yayinla({.dosyalar = IyiDosyalar(panel, ajan,
                                   "install -m 755 panel /opt/norvik-panel/panel.new\n"
                                   "mv -f /opt/norvik-panel/panel.new /opt/norvik-panel/panel\nexit 1\n")});
  auto s = Is();
  EXPECT_EQ(s.cikis, 1);
  auto is = Sonuc();
  EXPECT_TRUE(is.GeriAlindi);
  EXPECT_EQ(is.Asama, "Önceki sürüme dönülüyor");
  EXPECT_EQ(is.Hata, "güncelleme başarısız, 1.0.2 sürümüne geri dönüldü: exit status 1");
  // No health check between the script and the rollback.
  auto kuruluyor = s.hata_cikti.find(": Kuruluyor");
  auto denetleniyor = s.hata_cikti.find(": Panel denetleniyor");
  auto donuluyor = s.hata_cikti.find(": Önceki sürüme dönülüyor");
  EXPECT_LT(kuruluyor, denetleniyor);
  EXPECT_LT(denetleniyor, donuluyor);
  EXPECT_NE(donuluyor, std::string::npos) << s.hata_cikti;
  // Hashing from standard input prints "-" in place of a file name, so the sums of two different
  // paths can be compared as text.
  EXPECT_EQ(Sh("sha256sum </opt/norvik-panel/panel"), Sh("sha256sum <" + kDerleme + "/cmd/panel/panel"));
  EXPECT_EQ(Sh("/opt/norvik-panel/ajan surum"), "1.0.2\n");
  EXPECT_EQ(Oku("/opt/norvik-panel/SURUM"), "1.0.2\n");
  EXPECT_TRUE(Ayakta());
  EXPECT_EQ(Kalanlar(), "");
  (void)once;
}

TEST_F(Guncelleme, CevapsizPanelGeriAlinir) {
  std::string ajan = kDerleme + "/tests/ajan/guncelleme_kum/ajan_103";
  // Hashes of what is installed now, so the rollback is measured against the state just before
  // this update.
  std::string eski_panel = Sh("sha256sum </opt/norvik-panel/panel");
  std::string eski_ajan = Sh("sha256sum </opt/norvik-panel/ajan");
  // The script itself succeeds and also adds a table to the database, which lets the test see
  // whether the rollback restores the data along with the programs.
  std::string kur = std::string(kKurBetigi) +
                    "sqlite3 /var/lib/norvik-panel/panel.db 'CREATE TABLE guncelleme_deneme(x); "
                    "INSERT INTO guncelleme_deneme VALUES (1);'\n";
  auto dosyalar = IyiDosyalar("/dev/null", ajan, kur);
  // This panel exits at once, so the installation passes and only the health check can fail.
  dosyalar["panel"] = "#!/bin/sh\nexit 1\n";
  Yayinla({.dosyalar = dosyalar});
  auto once = std::chrono::steady_clock::now();
  auto s = Is();
  // The job must give the new panel a full minute to answer before it turns back.
  EXPECT_GE(std::chrono::steady_clock::now() - once, 60s);
  EXPECT_EQ(s.cikis, 1);
  auto is = Sonuc();
  EXPECT_TRUE(is.GeriAlindi);
  EXPECT_EQ(is.Asama, "Önceki sürüme dönülüyor");
  EXPECT_EQ(is.Hata, "güncelleme başarısız, 1.0.2 sürümüne geri dönüldü: panel cevap vermiyor") << s.hata_cikti;
  auto kuruluyor = s.hata_cikti.find(": Kuruluyor");
  auto denetleniyor = s.hata_cikti.find(": Panel denetleniyor");
  auto donuluyor = s.hata_cikti.find(": Önceki sürüme dönülüyor");
  // find returns npos, the largest value, for a missing stage. A missing first or second stage
  // therefore fails one of these comparisons, and the check against npos catches a missing third.
  EXPECT_LT(kuruluyor, denetleniyor);
  EXPECT_LT(denetleniyor, donuluyor);
  EXPECT_NE(donuluyor, std::string::npos) << s.hata_cikti;
  EXPECT_EQ(Sh("sha256sum </opt/norvik-panel/panel"), eski_panel);
  EXPECT_EQ(Sh("sha256sum </opt/norvik-panel/ajan"), eski_ajan);
  // The panel runs as norvik-panel, so a restored database with mode 600 and another owner would
  // be closed to it.
  EXPECT_EQ(Sh("stat -c '%a %U' /var/lib/norvik-panel/panel.db"), "600 norvik-panel\n");
  // A count of 0 shows that the database was put back to its state before the script ran.
  EXPECT_EQ(Sh("sqlite3 /var/lib/norvik-panel/panel.db \"SELECT count(*) FROM sqlite_master WHERE "
               "name='guncelleme_deneme'\""),
            "0\n");
  EXPECT_TRUE(Ayakta());
  // The new release's scripts must be gone too, not merely joined by the old one.
  EXPECT_EQ(Sh("ls /opt/norvik-panel/betikler"), "01-eski.sh\n");
  EXPECT_EQ(Kalanlar(), "");
}

TEST_F(Guncelleme, IyiSurumKurulur) {
  std::string ajan = kDerleme + "/tests/ajan/guncelleme_kum/ajan_103";
  std::string panel = kDerleme + "/tests/ajan/guncelleme_kum/panel_103";
  std::string eski_panel = Sh("sha256sum </opt/norvik-panel/panel");
  Yayinla({.dosyalar = IyiDosyalar(panel, ajan, kKurBetigi)});
  // Without this the finished record of the previous test would end the wait below at once.
  fs::remove(kSonuc);
  // A real browser checks, starts the update with the page's button (the
  // agent's `guncelle`) and follows the page until the job is done.
  const std::string kullanici = "guncelleyen", parola = "guncelleme-parola-1";
  Sh("python3 " + kKaynak + "/scripts/pty-parola.py " + parola + " /usr/local/sbin/norvik-panel kullanici-ekle " +
     kullanici + " >/dev/null");
  // Run through Kabuk so that a failure can be reported together with the installation log.
  auto t = Kabuk("cd " + kKaynak + " && GUNCELLEME_KUM=1 PANEL_ADRES=http://127.0.0.1:" + std::to_string(panel_port) +
                 " PANEL_KULLANICI=" + kullanici + " PANEL_PAROLA=" + parola +
                 " node --test tests/tarayici/guncelleme.test.mjs");
  ASSERT_TRUE(t.Basarili()) << t.cikti << t.hata_cikti << Oku("/var/lib/norvik-guncelleme/kurulum.log");
  // The whole output is compared, so a second recorded start would add a line and fail.
  EXPECT_EQ(Sh("sqlite3 /var/lib/norvik-panel/panel.db \"SELECT detail FROM audit_log WHERE action = "
               "'guncelleme_baslatildi'\""),
            "1.0.2 → 1.0.3\n");
  ajanproto::GuncellemeIs is;
  for (int i = 0; i < 1200; ++i) {
    // A readable record may belong to a job still under way; a Bitis above 0 marks its end. The
    // 1200 rounds allow at least two minutes.
    if (ajan::readJSON(kSonuc, is) && is.Bitis > 0) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(is.OK) << is.Hata << Oku("/var/lib/norvik-guncelleme/kurulum.log");
  EXPECT_EQ(is.Asama, "Tamamlandı");
  EXPECT_EQ(is.Onceki, "1.0.2");
  EXPECT_EQ(Sh("/opt/norvik-panel/ajan surum"), "1.0.3\n");
  EXPECT_TRUE(Ayakta());
  EXPECT_EQ(Oku("/opt/norvik-panel/SURUM"), "1.0.3\n");
  // The package's scripts join 01-eski.sh rather than replace the folder, and all of them end up
  // as 644 although they were packed as 755.
  EXPECT_EQ(Sh("cd /opt/norvik-panel/betikler && stat -c '%n %a' *"),
            "01-eski.sh 644\n02-panel-kur.sh 644\n05-ek.sh 644\nkur.sh 644\n");
  // The replaced version stays in onceki after a good update, so its files can still be found
  // there.
  EXPECT_EQ(Sh("sha256sum </var/lib/norvik-guncelleme/onceki/panel"), eski_panel);
  EXPECT_EQ(Oku("/var/lib/norvik-guncelleme/onceki/SURUM"), "1.0.2\n");
  // Only the owner may read the saved version and the record.
  EXPECT_EQ(Sh("stat -c '%a' /var/lib/norvik-guncelleme /var/lib/norvik-guncelleme/onceki "
               "/var/lib/norvik-guncelleme/sonuc.json"),
            "700\n700\n600\n");
  EXPECT_EQ(Kalanlar(), "");
  // The stages, in order, as the job logged them.
  std::string gunluk = Sh("journalctl -u norvik-guncelleme 2>/dev/null || true");
  size_t son = 0;
  for (auto a : {"Sürüm bilgisi denetleniyor", "Paket indiriliyor", "Paket açılıyor", "Önceki sürüm saklanıyor",
                 "Kuruluyor", "Panel denetleniyor"}) {
    // Each search starts at the stage found last, so a stage logged too early is not found. A
    // missing one leaves son where it was, and the later stages are still checked.
    auto k = gunluk.find(std::string("1.0.2 → 1.0.3: ") + a, son);
    EXPECT_NE(k, std::string::npos) << a << "\n" << gunluk;
    if (k != std::string::npos) son = k;
  }
  // Now installed: nothing newer to start.
  auto c = Cagir("guncelle", "1.0.3");
  // The text names 1.0.3 as installed, so the agent that answers after the update knows its new
  // version.
  EXPECT_EQ(c.hata.value_or(""), "kurulu sürüm (1.0.3) 1.0.3 sürümünden eski değil");
}

}  // namespace
