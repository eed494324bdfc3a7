// Statistics from the access logs the sandbox's nginx writes, rotated and
// gzipped with the real tools, a real screenshot of a site taken by Debian's
// chromium through the sandbox's systemd-run, and WordPress detection on the
// files of Debian's wordpress package copied into a site by its own user.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "ajan_sureci.h"
#include "ajanproto/kayitlar.h"

namespace {

namespace fs = std::filesystem;
using kumtest::Calistir;
using kumtest::OrtakAjan;

bool KumIcinde() { return std::getenv("KUM") && std::string(std::getenv("KUM")) == "1"; }

std::string Oku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

ajanproto::Request Istek(const std::string& komut, int64_t id, const std::string& domain) {
  ajanproto::Request r;
  r.Komut = komut;
  r.SiteID = id;
  r.Domain = domain;
  return r;
}

void SiteEkle(int64_t id, const std::string& domain) {
  auto r = Istek("site_ekle", id, domain);
  r.PHP = "8.2";
  auto c = OrtakAjan().Cagir(r);
  ASSERT_FALSE(c.hata) << *c.hata << OrtakAjan().Gunluk();
}

void SiteSil(int64_t id, const std::string& domain) { OrtakAjan().Cagir(Istek("site_sil", id, domain)); }

// A request through the sandbox's nginx with the site's name as host.
void Getir(const std::string& host, const std::string& yol, const std::string& ua, const std::string& ref = "") {
  std::string port = std::getenv("KUM_HTTP_PORT") ? std::getenv("KUM_HTTP_PORT") : "80";
  std::vector<std::string> a = {"curl", "-sS", "-o", "/dev/null", "--max-time", "10", "-H", "Host: " + host, "-A", ua};
  if (!ref.empty()) a.insert(a.end(), {"-e", ref});
  a.push_back("http://127.0.0.1:" + port + yol);
  ASSERT_TRUE(Calistir(a).Basarili()) << yol;
}

class IcgoruKum : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KumIcinde()) GTEST_SKIP() << "yalnız kum içinde (scripts/kum/kum.sh)";
    ASSERT_TRUE(OrtakAjan().Hazir()) << OrtakAjan().Gunluk();
  }
};

TEST_F(IcgoruKum, NginxKayitlariDonenVeGzip) {
  const int64_t id = 341, diger = 342;
  const std::string d = "kum-istat.example", shop = "shop.kum-istat.example";
  SiteEkle(id, d);
  SiteEkle(diger, shop);
  const std::string moz = "Mozilla/5.0 (X11; Linux x86_64)";
  Getir(d, "/", moz, "https://www.Arama.example:8443/q");
  Getir(d, "/iletisim?x=1", moz);
  Getir(d, "/stil.CSS?v=2", moz);
  Getir(d, "/", "Googlebot/2.1");
  Getir("www." + d, "/", moz, "http://arama.example/");
  Getir(shop, "/magaza", moz, "https://baska.example/");
  const std::string log = "/var/log/nginx/" + d + ".access.log";
  ASSERT_TRUE(fs::exists(log));
  // Rotation by hand with the real tools: the current file becomes .1 and a
  // gzip of two members becomes .2.gz; the same lines then count three times.
  ASSERT_TRUE(Calistir({"cp", log, log + ".1"}).Basarili());
  ASSERT_TRUE(Calistir({"sh", "-c", "head -n 2 '" + log + "' | gzip -c > '" + log + ".2.gz' && tail -n +3 '" + log +
                                        "' | gzip -c >> '" + log + ".2.gz'"})
                  .Basarili());

  auto r = Istek("istatistik", id, d);
  r.Gun = 1;
  auto c = OrtakAjan().Cagir(r);
  ASSERT_FALSE(c.hata) << *c.hata;
  ASSERT_TRUE(c.yanit && c.yanit->Istatistik);
  const auto& st = *c.yanit->Istatistik;
  ASSERT_EQ(st.Gunler->size(), 1u);
  // The www name shares the site's log; the other site's request does not count.
  EXPECT_EQ((*st.Gunler)[0].Istek, 3 * 5);
  EXPECT_EQ((*st.Gunler)[0].Ziyaretci, 1);
  EXPECT_EQ(st.Botlar, 3);
  EXPECT_EQ(*st.Sayfalar, (std::vector<ajanproto::Sayac>{{"/", 6}, {"/iletisim", 3}}));
  EXPECT_EQ(*st.Kaynaklar, (std::vector<ajanproto::Sayac>{{"arama.example", 6}}));
  EXPECT_EQ(st.Durumlar->at("2xx") + (st.Durumlar->count("4xx") ? st.Durumlar->at("4xx") : 0), 15);

  r.Gun = 15;
  c = OrtakAjan().Cagir(r);
  ASSERT_TRUE(c.hata);
  EXPECT_EQ(*c.hata, "gün sayısı 1-14 arasında olmalı");
  r.Gun = 1;
  r.SiteID = diger;
  EXPECT_TRUE(OrtakAjan().Cagir(r).hata);

  SiteSil(id, d);
  SiteSil(diger, shop);
  for (auto s : {"", ".1", ".2.gz"}) fs::remove(log + s);
}

// The browser path of an installed server: a wrapper around Debian's chromium.
void TarayiciKoy(const std::string& govde) {
  fs::create_directories("/opt/chrome-headless-shell");
  std::ofstream("/opt/chrome-headless-shell/chrome-headless-shell") << govde;
  fs::permissions("/opt/chrome-headless-shell/chrome-headless-shell", fs::perms(0755));
}

TEST_F(IcgoruKum, GercekTarayiciIleEkranGoruntusu) {
  const int64_t id = 343;
  const std::string d = "kum-ekran.example";
  SiteEkle(id, d);
  const std::string sayfa = "/srv/sites/" + d + "/public/index.php";
  std::ofstream(sayfa) << "<!doctype html><html><body style=\"margin:0;background:#1e78c8\">"
                          "<h1 style=\"color:#1e78c8\">.</h1></body></html>\n";
  passwd* pw = ::getpwnam(("site" + std::to_string(id)).c_str());
  ASSERT_NE(pw, nullptr);
  // As an upload leaves it: the group of public (www-data), which nginx
  // needs to open the file while it checks links.
  ASSERT_EQ(::chown(sayfa.c_str(), pw->pw_uid, ::getgrnam("www-data")->gr_gid), 0);

  auto ekran = [&] { return OrtakAjan().Cagir(Istek("ekran_al", id, d)); };
  fs::remove_all("/opt/chrome-headless-shell");
  auto c = ekran();
  ASSERT_TRUE(c.hata);
  EXPECT_EQ(*c.hata, "önizleme aracı kurulu değil (server/11-ekran.sh)");

  TarayiciKoy("#!/bin/sh\nexec /usr/bin/chromium --headless \"$@\"\n");
  c = ekran();
  ASSERT_FALSE(c.hata) << *c.hata << OrtakAjan().Gunluk();
  const std::string jpg = "/var/lib/norvik-ekran/site" + std::to_string(id) + ".jpg";
  std::string j = Oku(jpg);
  tjhandle h = tjInitDecompress();
  int en = 0, boy = 0, alt = 0, renk = 0;
  ASSERT_EQ(tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(j.data()), j.size(), &en, &boy, &alt, &renk), 0);
  EXPECT_EQ(en, 480);
  EXPECT_EQ(boy, 300);
  std::vector<unsigned char> rgb(size_t(en) * boy * 3);
  ASSERT_EQ(tjDecompress2(h, reinterpret_cast<const unsigned char*>(j.data()), j.size(), rgb.data(), en, 0, boy,
                          TJPF_RGB, 0),
            0);
  tjDestroy(h);
  const unsigned char* orta = rgb.data() + (size_t(150) * 480 + 240) * 3;
  EXPECT_NEAR(orta[0], 0x1e, 6);
  EXPECT_NEAR(orta[1], 0x78, 6);
  EXPECT_NEAR(orta[2], 0xc8, 6);
  EXPECT_FALSE(fs::exists("/var/lib/norvik-ekran/cikti/site" + std::to_string(id) + ".png"));

  // A browser that fails leaves the picture as it was.
  TarayiciKoy("#!/bin/sh\nexit 3\n");
  c = ekran();
  ASSERT_TRUE(c.hata);
  EXPECT_EQ(c.hata->rfind("ekran görüntüsü alınamadı: ", 0), 0u) << *c.hata;
  EXPECT_EQ(Oku(jpg), j);

  fs::remove_all("/opt/chrome-headless-shell");
  SiteSil(id, d);
  fs::remove(jpg);
}

// The package file that scripts/bagimliliklar.sh keeps for this test.
std::string WordPressPaketi() {
  std::error_code e;
  for (const auto& g : fs::directory_iterator("/var/cache/norvik-deneme", e)) {
    std::string ad = g.path().filename();
    if (ad.rfind("wordpress_", 0) == 0 && ad.size() > 8 && ad.substr(ad.size() - 8) == "_all.deb") return g.path();
  }
  return "";
}

// The first capture of `desen` in a file, read independently of the agent.
std::string Yakala(const std::string& yol, const std::string& desen) {
  std::smatch m;
  std::string s = Oku(yol);
  return std::regex_search(s, m, std::regex(desen)) ? m[1].str() : "";
}

TEST_F(IcgoruKum, WordPressGercekPaket) {
  const int64_t id = 344;
  const std::string d = "kum-wp.example", u = "site" + std::to_string(id);
  const std::string paket = WordPressPaketi();
  ASSERT_FALSE(paket.empty()) << "/var/cache/norvik-deneme/wordpress_*_all.deb yok (scripts/bagimliliklar.sh)";
  SiteEkle(id, d);
  char ad[] = "/tmp/kum-wp-XXXXXX";
  ASSERT_NE(::mkdtemp(ad), nullptr);
  const std::string gecici = ad, kaynak = gecici + "/usr/share/wordpress";
  fs::permissions(gecici, fs::perms(0755));
  ASSERT_TRUE(Calistir({"dpkg-deb", "-x", paket, gecici}).Basarili());
  const std::string surum = Yakala(kaynak + "/wp-includes/version.php", R"(\$wp_version = '([^']+)')");
  const std::string akismet = Yakala(kaynak + "/wp-content/plugins/akismet/akismet.php", R"(\nVersion: ([0-9.]+))");
  ASSERT_FALSE(surum.empty());
  ASSERT_FALSE(akismet.empty());

  // Copied as the site user, as an upload over SFTP would leave them.
  const std::string pub = "/srv/sites/" + d + "/public", ek = pub + "/wp-content/plugins";
  auto site = [&](std::vector<std::string> a) {
    a.insert(a.begin(), {"runuser", "-u", u, "--"});
    auto r = Calistir(a);
    EXPECT_TRUE(r.Basarili()) << a.back() << ": " << r.hata_cikti;
  };
  site({"cp", "-R", kaynak + "/.", pub});
  site({"sh", "-c", "printf '<?php\\n/*\\nPlugin Name: Hello Dolly\\nVersion: 1.7.2\\n*/\\n' > '" + ek + "/hello.php'"});

  // Hostile neighbours: a root-owned plugin, links to a plugin outside the
  // site, FIFOs where a plugin file and a plugin's main file would be.
  std::ofstream(ek + "/kok.php") << "<?php\n/* Plugin Name: Root */\n";
  std::ofstream(gecici + "/dis.php") << "<?php\n/* Plugin Name: Disarida */\n";
  Calistir({"chown", u, gecici + "/dis.php"});
  site({"ln", "-s", gecici + "/dis.php", ek + "/dis.php"});
  site({"ln", "-s", "../../../../../.." + gecici + "/dis.php", ek + "/goreli.php"});
  site({"ln", "-s", gecici, ek + "/disklasor"});
  site({"mkfifo", ek + "/boru.php"});
  site({"mkdir", ek + "/fifo"});
  site({"mkfifo", ek + "/fifo/fifo.php"});

  auto wpBilgi = [&] {
    auto c = OrtakAjan().Cagir(Istek("wp_bilgi", id, d));
    EXPECT_FALSE(c.hata) << *c.hata << OrtakAjan().Gunluk();
    return c.yanit ? c.yanit->WP : std::nullopt;
  };
  auto wp = wpBilgi();
  ASSERT_TRUE(wp);
  EXPECT_EQ(wp->Surum, surum);
  std::vector<ajanproto::WPEklenti> beklenen = {{"akismet/akismet.php", "Akismet Anti-Spam", akismet},
                                                {"hello.php", "Hello Dolly", "1.7.2"}};
  EXPECT_EQ(wp->Eklentiler, beklenen);

  // The version file owned by root, then leading out of the site: no WordPress.
  const std::string vp = pub + "/wp-includes/version.php";
  ASSERT_EQ(::chown(vp.c_str(), 0, 0), 0);
  EXPECT_FALSE(wpBilgi());
  fs::remove(vp);
  site({"ln", "-s", kaynak + "/wp-includes/version.php", vp});
  EXPECT_FALSE(wpBilgi());

  // Another site's domain with this number: the site check answers.
  auto c = OrtakAjan().Cagir(Istek("wp_bilgi", id, "baska-" + d));
  EXPECT_TRUE(c.hata);

  SiteSil(id, d);
  fs::remove_all(gecici);
}

}  // namespace
