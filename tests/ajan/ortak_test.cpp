#include "ajan/ortak.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "ajan/ajan.h"
#include "ajan/sftp.h"
#include "gecici.h"
#include "metin/hata.h"

namespace {

using ajantest::GeciciKlasor;

std::string HataMetni(const std::function<void()>& f) {
  try {
    f();
  } catch (const metin::Hata& e) {
    return e.what();
  }
  return "<hata yok>";
}

TEST(Surumler, PHPNodePython) {
  GeciciKlasor k;
  for (auto v : {"8.3", "7.4", "8.10", "php8", "4.4"}) k.Yaz(std::string("etc/php/") + v + "/fpm/php-fpm.conf");
  k.Yaz("etc/php/8.2/fpm/pool.d/www.conf");  // no php-fpm.conf: not installed
  EXPECT_EQ(ajan::PHPVersions(k.yol()), (std::vector<std::string>{"7.4", "8.3"}));

  for (auto v : {"8", "latest", "22", "18", "05"}) k.Yaz(std::string("opt/node/") + v + "/bin/node");
  EXPECT_EQ(ajan::NodeVersions(k.yol()), (std::vector<std::string>{"18", "22"}));

  for (auto v : {"3.13", "3.9", "3.11", "3.12"}) k.Yaz(std::string("usr/lib/python") + v + "/ensurepip/__init__.py");
  for (auto v : {"3.13", "3.9", "3.11"}) k.Yaz(std::string("usr/bin/python") + v);
  EXPECT_EQ(ajan::PythonVersions(k.yol()), (std::vector<std::string>{"3.9", "3.11", "3.13"}));

  GeciciKlasor bos;
  EXPECT_TRUE(ajan::PHPVersions(bos.yol()).empty());
  EXPECT_TRUE(ajan::NodeVersions(bos.yol()).empty());
  EXPECT_TRUE(ajan::PythonVersions(bos.yol()).empty());
}

TEST(WriteAtomic, ModMaskedenBagimsiz) {
  GeciciKlasor k;
  for (mode_t maske : {mode_t(077), mode_t(0)}) {
    mode_t eski = ::umask(maske);
    std::string yol = k.yol() + "/dosya";
    ajan::writeAtomic(yol, "içerik", 0600);
    ::umask(eski);
    struct stat st{};
    ASSERT_EQ(::stat(yol.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ajantest::DosyaOku(yol), "içerik");
    EXPECT_FALSE(ajan::Var(yol + ".tmp"));
  }
  ajan::writeAtomic(k.yol() + "/dosya", "yeni", 0644);
  EXPECT_EQ(ajantest::DosyaOku(k.yol() + "/dosya"), "yeni");
  EXPECT_NE(HataMetni([&] { ajan::writeAtomic(k.yol() + "/yok/dosya", "x", 0644); }).find("open "),
            std::string::npos);
}

TEST(MkdirOwned, SetgidVeHatalar) {
  GeciciKlasor k;
  std::string yol = k.yol() + "/public";
  ajan::mkdirOwned(yol, 02750, ::getuid(), ::getgid());
  struct stat st{};
  ASSERT_EQ(::stat(yol.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02750u);
  EXPECT_EQ(HataMetni([&] { ajan::mkdirOwned(yol, 0750, ::getuid(), ::getgid()); }),
            "mkdir " + yol + ": file exists");
  EXPECT_EQ(HataMetni([&] { ajan::mkdirOwned(k.yol() + "/yok/x", 0750, 0, 0); }),
            "mkdir " + k.yol() + "/yok/x: no such file or directory");
}

TEST(VerifySite, GecersizGirdiBakmadanReddedilir) {
  for (auto [id, domain] : std::vector<std::pair<int64_t, std::string>>{
           {0, "site.example"}, {-3, "site.example"}, {1, "Site.example"}, {1, "site"}, {1, ""}}) {
    EXPECT_EQ(HataMetni([&] { ajan::verifySite(id, domain); }), "geçersiz site bilgisi") << id << " " << domain;
  }
  EXPECT_EQ(HataMetni([] { ajan::verifySite(987654321, "site.example"); }), "site987654321 kullanıcısı bulunamadı");
}

TEST(Run, HataMetniVeCikti) {
  ajan::Ajan a(80, 443);
  EXPECT_NO_THROW(a.run("true", {}));
  EXPECT_EQ(HataMetni([&] { a.run("sh", {"-c", "echo ' bozuk '; exit 2"}); }),
            "sh -c echo ' bozuk '; exit 2: exit status 2: bozuk");
  // A missing program: named with its arguments, the output part empty.
  std::string m = HataMetni([&] { a.run("olmayan-program-xyz", {"a", "b"}); });
  EXPECT_EQ(m.rfind("olmayan-program-xyz a b: ", 0), 0u) << m;
  EXPECT_EQ(m.substr(m.size() - 2), ": ") << m;
}

TEST(UnitActive, Durumlar) {
  ajan::Ajan a(80, 443);
  std::string cikti;
  bool basarili = true;
  std::vector<std::string> argv;
  a.calistirici = [&](const metin::Komut& k) {
    argv = k.argv;
    metin::KomutSonucu s;
    s.basladi = true;
    s.cikis = basarili ? 0 : 1;
    s.cikti = cikti;
    return s;
  };
  for (auto [metin, beklenen] : std::vector<std::pair<std::string, bool>>{{"active\n", true},
                                                                          {"reloading\n", true},
                                                                          {"activating", true},
                                                                          {"deactivating\n", true},
                                                                          {"inactive\n", false},
                                                                          {"failed\n", false},
                                                                          {"", false}}) {
    cikti = metin;
    EXPECT_EQ(a.unitActive("x.service"), beklenen) << metin;
  }
  EXPECT_EQ(argv, (std::vector<std::string>{"systemctl", "show", "-p", "ActiveState", "--value", "x.service"}));
  cikti = "active\n";
  basarili = false;
  EXPECT_FALSE(a.unitActive("x.service"));
}

TEST(NewPassword, UzunlukVeAlfabe) {
  std::set<std::string> gorulen;
  for (int i = 0; i < 50; ++i) {
    std::string p = ajan::newPassword();
    ASSERT_EQ(p.size(), 24u);
    EXPECT_EQ(p.find_first_not_of("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos);
    gorulen.insert(p);
  }
  EXPECT_EQ(gorulen.size(), 50u);
}

}  // namespace

namespace {

TEST(InGroup, BirincilVeBilinmeyen) {
  EXPECT_TRUE(ajan::inGroup("root", "root"));
  EXPECT_THROW(ajan::inGroup("boyle-biri-yok-x", "root"), metin::Hata);
  EXPECT_THROW(ajan::inGroup("root", "boyle-bir-grup-yok-x"), metin::Hata);
}

}  // namespace
