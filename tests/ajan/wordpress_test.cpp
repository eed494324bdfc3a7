#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>

#include "ajan/icgoru/wordpress.h"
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
  k.adlar = [kok](const std::string& yol) {
    std::vector<std::string> a;
    if (DIR* d = ::opendir((kok + "/" + yol).c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") a.push_back(e->d_name);
      ::closedir(d);
    }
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
