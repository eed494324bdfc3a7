// What a deleted site's user left in the shared temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ajan/gecici.h"
#include "ajan/site.h"
#include "metin/hata.h"

namespace ajan {
namespace {

namespace fs = std::filesystem;
using ajantest::GeciciKlasor;

// No account has this uid; the files are only given to it.
constexpr uid_t kSite = 54321;

class SiteGecici : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "dosyaları başka kullanıcıya vermek root ister";
  }

  std::string Yol(const std::string& ad) const { return g.yol() + "/kok/" + ad; }
  void Dosya(const std::string& yol, uid_t sahip) const {
    fs::create_directories(fs::path(yol).parent_path());
    g.Yaz(yol.substr(g.yol().size() + 1), "x");
    ASSERT_EQ(::lchown(yol.c_str(), sahip, sahip), 0);
  }
  void Klasor(const std::string& yol, uid_t sahip) const {
    fs::create_directories(yol);
    ASSERT_EQ(::lchown(yol.c_str(), sahip, sahip), 0);
  }

  GeciciKlasor g;
};

TEST_F(SiteGecici, RemovesOnlyTheUsersEntriesAtAnyDepthWithoutFollowingLinks) {
  const std::string disari = g.yol() + "/disari";
  Dosya(Yol("benim"), kSite);
  Dosya(Yol("baskasinin"), 0);
  Klasor(Yol("ortak"), 0);
  Klasor(Yol("ortak/ic"), 0);
  // A folder of the user goes whole, whoever owns what is inside.
  Klasor(Yol("ortak/ic/oturum"), kSite);
  Dosya(Yol("ortak/ic/oturum/kok-dosyasi"), 0);
  Dosya(Yol("ortak/ic/kalan"), 0);
  // The link goes; what it points at, outside the folder, stays.
  Dosya(disari + "/hedef", kSite);
  fs::create_symlink(disari + "/hedef", Yol("ortak/bag"));
  ASSERT_EQ(::lchown(Yol("ortak/bag").c_str(), kSite, kSite), 0);
  fs::create_symlink(disari, Yol("klasore-bag"));

  EXPECT_EQ(removeOwnedTemp(kSite, {g.yol() + "/kok", g.yol() + "/yok"}), 0);

  EXPECT_FALSE(fs::exists(fs::symlink_status(Yol("benim"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Yol("ortak/ic/oturum"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Yol("ortak/bag"))));
  EXPECT_TRUE(fs::exists(Yol("baskasinin")));
  EXPECT_TRUE(fs::exists(Yol("ortak/ic/kalan")));
  EXPECT_TRUE(fs::exists(fs::symlink_status(Yol("klasore-bag"))));
  EXPECT_TRUE(fs::exists(disari + "/hedef"));
}

TEST_F(SiteGecici, RootsOwnFilesAreNeverALeftover) {
  Dosya(Yol("kokun"), 0);
  EXPECT_EQ(removeOwnedTemp(0, {g.yol() + "/kok"}), 0);
  EXPECT_TRUE(fs::exists(Yol("kokun")));
}

// A site user's uid is above every ordinary account and above every uid this
// server ever gave, so a deleted site's uid never comes back.
TEST(SiteUID, HesaplarinVeVerilmisOlanlarinUstunde) {
  GeciciKlasor g;
  const std::string passwd = g.Yaz("passwd",
                                   "root:x:0:0::/root:/bin/bash\n"
                                   "ali:x:1000:1000::/home/ali:/bin/bash\n"
                                   "site4:x:1005:1005::/srv/a:/usr/sbin/nologin\n"
                                   "nobody:x:65534:65534::/:/usr/sbin/nologin\n");
  const std::string durum = g.yol() + "/durum/son-uid";
  EXPECT_EQ(nextSiteUID(durum, passwd), 1006u);
  EXPECT_EQ(ajantest::DosyaOku(durum), "1006\n");
  // The account is gone again; its uid stays given.
  EXPECT_EQ(nextSiteUID(durum, passwd), 1007u);
  g.Yaz("durum/son-uid", "59999\n");
  EXPECT_THROW(nextSiteUID(durum, passwd), metin::Hata);
  EXPECT_THROW(nextSiteUID(durum, g.yol() + "/yok"), metin::Hata);
}

}  // namespace
}  // namespace ajan
