#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ajan/dosya/sitefs.h"
#include "ajan/icgoru/wordpress.h"
#include "ajanproto/mesaj.h"
#include "metin/metin.h"
#include "gecici.h"

namespace {

using ajantest::GeciciKlasor;

// The rules over a plain folder: heads cut like the confined reader cuts them.
ajan::wpKaynak DuzKaynak(const std::string& kok) {
  ajan::wpKaynak k;
  k.bas = [kok](const std::string& yol) {
    std::ifstream f(kok + "/" + yol, std::ios::binary);
    std::string s(ajan::kWPBasBoyu, '\0');
    f.read(s.data(), std::streamsize(s.size()));
    s.resize(size_t(f.gcount()));
    return s;
  };
  k.adlar = [kok](const std::string& yol, size_t enCok) {
    std::vector<std::string> a;
    if (DIR* d = ::opendir((kok + "/" + yol).c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") a.push_back(e->d_name);
      ::closedir(d);
    }
    std::sort(a.begin(), a.end());
    if (a.size() > enCok) a.resize(enCok);
    return a;
  };
  return k;
}

TEST(WPBaslik, SurumAdVeEklentiSurumu) {
  EXPECT_EQ(ajan::wpSurumBul("<?php\n$wp_version = '6.5.2';"), "6.5.2");
  EXPECT_EQ(ajan::wpSurumBul("$wp_version=\"6.5-RC1\";"), "6.5-RC1");
  EXPECT_EQ(ajan::wpSurumBul("$wp_version = $x; $wp_version\n=\n'6.1.9';"), "6.1.9");
  EXPECT_EQ(ajan::wpSurumBul("$wp_version = '';"), std::nullopt);
  EXPECT_EQ(ajan::wpSurumBul("$wp_version = '6.1 beta';"), std::nullopt);
  EXPECT_EQ(ajan::wpSurumBul("$wp_versions = '1';"), std::nullopt);

  EXPECT_EQ(ajan::eklentiAdiBul("/**\n * Plugin Name: My Plugin **\n */"), "My Plugin");
  EXPECT_EQ(ajan::eklentiAdiBul("<?php\n/*\nplugin name:\tHello Dolly\r\n"), "Hello Dolly");
  EXPECT_EQ(ajan::eklentiAdiBul("x Plugin Name: Ortada\n"), std::nullopt);
  EXPECT_EQ(ajan::eklentiAdiBul("Plugin Name:\nPlugin Name: İkinci"), "İkinci");
  EXPECT_EQ(ajan::eklentiAdiBul("# @ Plugin Name:   \n"), "");
  EXPECT_EQ(ajan::eklentiSurumuBul(" * Version: 1.7.2 beta\n"), "1.7.2");
  EXPECT_EQ(ajan::eklentiSurumuBul(" * Plugin Name: x\n"), "");
  EXPECT_EQ(ajan::eklentiSurumuBul("Version:\n * VERSION:2.0\n"), "2.0");
}

TEST(WPInfo, EklentilerSiraVeSinirlar) {
  GeciciKlasor k;
  const std::string p = "public/wp-content/plugins/";
  EXPECT_EQ(ajan::wpInfoFrom(DuzKaynak(k.yol())), std::nullopt);
  k.Yaz("public/wp-includes/version.php", "<?php\n$wp_version = '6.5.2';\n");
  EXPECT_EQ(ajan::wpInfoFrom(DuzKaynak(k.yol()))->Surum, "6.5.2");
  EXPECT_TRUE(ajan::wpInfoFrom(DuzKaynak(k.yol()))->Eklentiler.empty());

  k.Yaz(p + "hello.php", "<?php\n/*\nPlugin Name: Hello Dolly\nVersion: 1.7.2\n*/");
  k.Yaz(p + ".gizli/.gizli.php", "/* Plugin Name: Gizli */");
  k.Yaz(p + ".tek.php", "/* Plugin Name: Gizli */");
  k.Yaz(p + "x/start.php", "/*\n * Plugin Name: My Plugin **\n */");
  k.Yaz(p + "x/a.txt", "Plugin Name: Metin");
  k.Yaz(p + "ana/ana.php", "/* Plugin Name: Ana\n Version: 2.0 */");
  k.Yaz(p + "ana/b.php", "/* Plugin Name: Değil */");
  k.Yaz(p + "bos/bos.php", "<?php echo 1;");
  // The header in the 31st name of the folder is never read.
  for (int i = 0; i < 30; ++i) k.Yaz(p + "uzak/d" + std::to_string(10 + i) + ".txt", "");
  k.Yaz(p + "uzak/z.php", "/* Plugin Name: Uzak */");
  auto wp = ajan::wpInfoFrom(DuzKaynak(k.yol()));
  ASSERT_TRUE(wp);
  std::vector<ajanproto::WPEklenti> beklenen = {
      {"ana/ana.php", "Ana", "2.0"}, {"hello.php", "Hello Dolly", "1.7.2"}, {"x/start.php", "My Plugin", ""}};
  EXPECT_EQ(wp->Eklentiler, beklenen);

  // The version assigned only after the first 8192 bytes is not seen.
  k.Yaz("public/wp-includes/version.php", "<?php\n" + std::string(8200, ' ') + "$wp_version = '6.5.2';\n");
  EXPECT_EQ(ajan::wpInfoFrom(DuzKaynak(k.yol())), std::nullopt);
}

TEST(WPInfo, EnCok300Eklenti) {
  GeciciKlasor k;
  k.Yaz("public/wp-includes/version.php", "$wp_version = '6.5.2';");
  for (int i = 0; i < 400; ++i) {
    std::string n = "e" + std::to_string(1000 + i);
    k.Yaz("public/wp-content/plugins/" + n + "/" + n + ".php", "/*\nPlugin Name: " + n + "\n*/");
  }
  auto wp = ajan::wpInfoFrom(DuzKaynak(k.yol()));
  ASSERT_EQ(wp->Eklentiler.size(), 300u);
  EXPECT_EQ(wp->Eklentiler.front().Dosya, "e1000/e1000.php");
  EXPECT_EQ(wp->Eklentiler.back().Ad, "e1299");
}

}  // namespace

// ---- through the site's confined handle ----

namespace wpfs {

namespace fs = std::filesystem;

bool Root() { return ::geteuid() == 0; }

// A site folder owned by the test's site uid (a second owner only as root).
struct Site {
  GeciciKlasor g;
  std::string kok = g.yol() + "/site";
  std::string disari = g.yol() + "/disari";
  uid_t uid = Root() ? 4242 : ::getuid();

  Site() {
    fs::create_directories(kok + "/public/wp-includes");
    fs::create_directories(kok + "/public/wp-content/plugins");
    fs::create_directories(disari);
    for (const auto& e : fs::recursive_directory_iterator(kok)) Sahip(e.path());
    Sahip(kok);
  }
  void Sahip(const std::string& p, uid_t u) const { ::lchown(p.c_str(), u, static_cast<gid_t>(-1)); }
  void Sahip(const std::string& p) const { Sahip(p, uid); }
  // Writes a file below the site (parents made and owned by the site user).
  std::string Yaz(const std::string& rel, const std::string& icerik) const {
    std::string p = kok + "/" + rel;
    fs::path ust = fs::path(p).parent_path();
    fs::create_directories(ust);
    for (fs::path u = ust; u.string().size() > kok.size(); u = u.parent_path()) Sahip(u.string());
    std::ofstream(p, std::ios::binary) << icerik;
    Sahip(p);
    return p;
  }
  void Bag(const std::string& rel, const std::string& hedef) const {
    fs::create_directories(fs::path(kok + "/" + rel).parent_path());
    ::symlink(hedef.c_str(), (kok + "/" + rel).c_str());
    Sahip(kok + "/" + rel);
  }
  void Sil(const std::string& rel) const { fs::remove_all(kok + "/" + rel); }
  std::optional<ajanproto::WPBilgi> Bilgi() const {
    ajan::dosya::SiteFS h(metin::Fd(::open(kok.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), uid, kok);
    return ajan::wpInfoFrom(ajan::wpKaynakSite(h));
  }
};

const std::string kSurum = "<?php\n$wp_version = '6.5.2';\n";
const std::string kEk = "public/wp-content/plugins/";
std::string Baslik(const std::string& ad) { return "<?php\n/*\n * Plugin Name: " + ad + "\n * Version: 1.0\n */\n"; }

std::vector<std::string> Dosyalar(const std::optional<ajanproto::WPBilgi>& wp) {
  std::vector<std::string> d;
  if (wp)
    for (const auto& e : wp->Eklentiler) d.push_back(e.Dosya);
  return d;
}

// The version file in every hostile form: each must read as "no WordPress",
// never as an error, a wait or a read outside the site.
TEST(WPSite, SurumDosyasiDusmanca) {
  struct Durum {
    const char* ad;
    std::function<void(Site&)> kur;
    bool wp;
    bool yalnizRoot = false;
  };
  const std::vector<Durum> durumlar = {
      {"düz dosya", [](Site& s) { s.Yaz("public/wp-includes/version.php", kSurum); }, true},
      {"site içinde bağlantı",
       [](Site& s) {
         s.Yaz("public/gercek.php", kSurum);
         s.Bag("public/wp-includes/version.php", "../gercek.php");
       },
       true},
      {"klasör site içinde bağlantı",
       [](Site& s) {
         s.Sil("public/wp-includes");
         s.Yaz("public/inc/version.php", kSurum);
         s.Bag("public/wp-includes", "inc");
       },
       true},
      {"dışarı bağlantı (göreli)",
       [](Site& s) {
         std::ofstream(s.disari + "/version.php") << kSurum;
         s.Sahip(s.disari + "/version.php");
         s.Bag("public/wp-includes/version.php", "../../../disari/version.php");
       },
       false},
      {"dışarı bağlantı (mutlak)",
       [](Site& s) {
         std::ofstream(s.disari + "/version.php") << kSurum;
         s.Sahip(s.disari + "/version.php");
         s.Bag("public/wp-includes/version.php", s.disari + "/version.php");
       },
       false},
      {"klasör dışarı bağlantı",
       [](Site& s) {
         s.Sil("public/wp-includes");
         std::ofstream(s.disari + "/version.php") << kSurum;
         s.Sahip(s.disari + "/version.php");
         s.Bag("public/wp-includes", s.disari);
       },
       false},
      {"FIFO",
       [](Site& s) { ::mkfifo((s.kok + "/public/wp-includes/version.php").c_str(), 0644); },
       false},
      {"klasör", [](Site& s) { fs::create_directories(s.kok + "/public/wp-includes/version.php"); }, false},
      {"yok", [](Site&) {}, false},
      {"boş", [](Site& s) { s.Yaz("public/wp-includes/version.php", ""); }, false},
      {"root'un dosyası",
       [](Site& s) { s.Sahip(s.Yaz("public/wp-includes/version.php", kSurum), 0); },
       false, true},
      {"aygıt",
       [](Site& s) { ::mknod((s.kok + "/public/wp-includes/version.php").c_str(), S_IFCHR | 0644, makedev(1, 5)); },
       false, true},
      {"sürüm 8192 bayttan sonra",
       [](Site& s) { s.Yaz("public/wp-includes/version.php", "<?php\n" + std::string(8186, '/') + kSurum); },
       false},
      {"sürüm tam 8192 baytta biter",
       [](Site& s) {
         std::string son = "$wp_version = '6.5.2'";
         s.Yaz("public/wp-includes/version.php", std::string(8192 - son.size(), ' ') + son + ";\n");
       },
       true},
      {"dev seyrek dosya",
       [](Site& s) {
         std::string p = s.Yaz("public/wp-includes/version.php", kSurum);
         ASSERT_EQ(::truncate(p.c_str(), off_t(1) << 40), 0);
       },
       true},
      {"BOM ve CRLF",
       [](Site& s) { s.Yaz("public/wp-includes/version.php", "\xEF\xBB\xBF<?php\r\n$wp_version\r\n=\r\n\"6.5.2\";\r\n"); },
       true},
      {"UTF-16",
       [](Site& s) {
         std::string u16;
         for (char c : kSurum) u16 += std::string{c, '\0'};
         s.Yaz("public/wp-includes/version.php", u16);
       },
       false},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    if (d.yalnizRoot && !Root()) continue;
    Site s;
    d.kur(s);
    auto wp = s.Bilgi();
    EXPECT_EQ(wp.has_value(), d.wp);
    if (wp) {
      EXPECT_EQ(wp->Surum, "6.5.2");
    }
  }
}

// Plugin files and folders in hostile forms beside good ones: the good ones
// are found, in name order, and nothing else.
TEST(WPSite, EklentilerDusmanca) {
  Site s;
  s.Yaz("public/wp-includes/version.php", kSurum);
  std::ofstream(s.disari + "/dis.php") << Baslik("Dışarıda");
  s.Sahip(s.disari + "/dis.php");
  fs::create_directories(s.disari + "/disk");
  std::ofstream(s.disari + "/disk/disk.php") << Baslik("Dış klasör");
  s.Sahip(s.disari + "/disk/disk.php");

  s.Yaz(kEk + "a.php", Baslik("A"));
  s.Bag(kEk + "b.php", s.disari + "/dis.php");       // absolute link out
  s.Bag(kEk + "c.php", "../../../../disari/dis.php");  // relative link out
  s.Bag(kEk + "disk", "../../../../disari/disk");      // folder leading out
  s.Bag(kEk + "ic.php", "a.php");                       // link inside: read
  ASSERT_EQ(::mkfifo((s.kok + "/" + kEk + "boru.php").c_str(), 0644), 0);
  fs::create_directories(s.kok + "/" + kEk + "f");
  ASSERT_EQ(::mkfifo((s.kok + "/" + kEk + "f/f.php").c_str(), 0644), 0);
  s.Yaz(kEk + "f/g.php", Baslik("G"));  // after the FIFO, the folder's next file
  if (Root()) {
    s.Sahip(s.Yaz(kEk + "kok.php", Baslik("Root")), 0);
    s.Sahip(s.Yaz(kEk + "r/r.php", Baslik("Root")), 0);
  }
  s.Yaz(kEk + "latin.php", "/* Plugin Name: Caf\xE9 \xFE\n Version: 2.0-beta.1 */");
  s.Yaz(kEk + "crlf/crlf.php", "<?php\r\n/**\r\n * Plugin Name: Satır Sonu\r\n * Version:\t3.1\r\n */\r\n");
  s.Yaz(kEk + "nul.php", std::string("\0\0\0", 3) + "\n * Plugin Name: Sıfır\n");
  // The name line ends exactly at byte 8192; one byte later it is cut off.
  std::string ad = "\n * Plugin Name: Sınırda";
  s.Yaz(kEk + "sinir1.php", std::string(8192 - ad.size(), 'x') + ad + "\n * Version: 9\n");
  s.Yaz(kEk + "sinir2.php", std::string(8193 - ad.size(), 'x') + ad);
  s.Yaz(kEk + "sinir3.php", std::string(8192 - 10, 'x') + "\nPlugin Na" + "me: Yok\n");
  std::string dev = s.Yaz(kEk + "zdev.php", Baslik("Dev"));
  ASSERT_EQ(::truncate(dev.c_str(), off_t(1) << 40), 0);

  auto wp = s.Bilgi();
  ASSERT_TRUE(wp);
  std::vector<std::string> beklenen = {"a.php", "crlf/crlf.php", "f/g.php", "ic.php", "latin.php", "nul.php",
                                       "sinir1.php", "sinir2.php", "zdev.php"};
  EXPECT_EQ(Dosyalar(wp), beklenen);
  for (const auto& e : wp->Eklentiler) {
    if (e.Dosya == "crlf/crlf.php") {
      EXPECT_EQ(e.Ad, "Satır Sonu");
      EXPECT_EQ(e.Surum, "3.1");
    }
    if (e.Dosya == "sinir1.php") {
      EXPECT_EQ(e.Ad, "Sınırda");
      EXPECT_EQ(e.Surum, "");  // the version line lies past the head
    }
    if (e.Dosya == "sinir2.php") {
      EXPECT_EQ(e.Ad, ad.substr(17, ad.size() - 18));
    }
    if (e.Dosya == "latin.php") {
      EXPECT_EQ(e.Surum, "2.0-beta.1");
      // Bytes that are not UTF-8 reach the answer as replacement characters.
      ajanproto::Response c;
      c.WP = wp;
      std::string j = ajanproto::Kodla(c);
      EXPECT_TRUE(metin::GecerliUTF8(j));
      EXPECT_NE(j.find("Caf\xEF\xBF\xBD"), std::string::npos) << j;
    }
  }
}

// The plugins folder itself missing, leading out, a FIFO or a file: WordPress
// with no plugins.
TEST(WPSite, EklentiKlasoruYokVeyaDisarida) {
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Site s;
    s.Yaz("public/wp-includes/version.php", kSurum);
    s.Sil(kEk);
    std::ofstream(s.disari + "/x.php") << Baslik("X");
    s.Sahip(s.disari + "/x.php");
    if (i == 1) s.Bag("public/wp-content/plugins", s.disari);
    if (i == 2) ::mkfifo((s.kok + "/public/wp-content/plugins").c_str(), 0644);
    if (i == 3) s.Yaz("public/wp-content/plugins", Baslik("Dosya"));
    auto wp = s.Bilgi();
    ASSERT_TRUE(wp);
    EXPECT_TRUE(wp->Eklentiler.empty());
  }
}

// A plugins folder with more entries than are kept: the first ones in name
// order still count, the ones past the bound are not looked at.
TEST(WPSite, CokGirdiliKlasor) {
  Site s;
  s.Yaz("public/wp-includes/version.php", kSurum);
  s.Yaz(kEk + "0.php", Baslik("Sıfır"));
  for (size_t i = 0; i < ajan::kWPEklentiKlasoruAdi; ++i) {
    char ad[16];
    std::snprintf(ad, sizeof ad, "a%06zu", i);
    std::ofstream(s.kok + "/" + kEk + ad);
  }
  s.Yaz(kEk + "z.php", Baslik("Son"));
  EXPECT_EQ(Dosyalar(s.Bilgi()), std::vector<std::string>{"0.php"});
}

}  // namespace wpfs
