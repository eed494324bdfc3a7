// The change set: writing related files together and putting them back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ajan/degisim.h"
#include "metin/hata.h"

namespace ajan {
namespace {

namespace fs = std::filesystem;

// Runs changeSet and writeAtomicOwned against real files in a fresh folder under /tmp. SetUp
// creates the folder and keeps its path in kok, the helpers resolve names below it, and TearDown
// deletes it with whatever a test left there. A typical test seeds files with Yaz, queues writes
// and removals on a set, calls apply and sometimes rollback, and then reads contents and modes
// back from disk. Several tests also compare the complete folder listing, so a leftover temporary
// file fails them just as a missing file does.
class Degisim : public ::testing::Test {
 protected:
  void SetUp() override {
    char ad[] = "/tmp/degisim-XXXXXX";
    ASSERT_NE(mkdtemp(ad), nullptr);
    kok = ad;
  }
  void TearDown() override { fs::remove_all(kok); }

  std::string Yol(const std::string& ad) const { return kok + "/" + ad; }
  void Yaz(const std::string& ad, const std::string& icerik, mode_t mod = 0644) const {
    std::ofstream(Yol(ad)) << icerik;
    // The stream above is a temporary, so it is flushed and closed before this runs. An explicit
    // chmod is needed because creation is filtered by the umask and an existing file keeps its old
    // mode.
    chmod(Yol(ad).c_str(), mod);
  }
  std::string Oku(const std::string& ad) const {
    std::ifstream f(Yol(ad));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // symlink_status does not follow links, so a dangling link still counts as present.
  bool Var(const std::string& ad) const { return fs::exists(fs::symlink_status(Yol(ad))); }
  mode_t Mod(const std::string& ad) const {
    struct stat st{};
    stat(Yol(ad).c_str(), &st);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A
    // missing file gives 0, because st starts zeroed.
    return st.st_mode & 07777;
  }
  // Nothing but the expected names remain: no temporary files.
  std::vector<std::string> Adlar() const {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(kok)) r.push_back(e.path().filename());
    // Directory iteration has no defined order, so sorting makes the list comparable with a
    // literal.
    std::sort(r.begin(), r.end());
    return r;
  }

  std::string kok;
};

TEST_F(Degisim, ChangedPath) {
  Yaz("ayni", "x");
  Yaz("farkli", "eski");
  Yaz("silinecek", "y");
  changeSet s;
  s.add(Yol("ayni"), "x");
  s.add(Yol("farkli"), "yeni");
  s.add(Yol("yok"), "");
  s.remove(Yol("silinecek"));
  s.remove(Yol("zaten-yok"));
  EXPECT_FALSE(s.changedPath(Yol("ayni")));
  EXPECT_TRUE(s.changedPath(Yol("farkli")));
  EXPECT_TRUE(s.changedPath(Yol("yok")));  // even empty contents are new
  EXPECT_TRUE(s.changedPath(Yol("silinecek")));
  EXPECT_FALSE(s.changedPath(Yol("zaten-yok")));
  EXPECT_FALSE(s.changedPath(Yol("kumede-degil")));
  EXPECT_TRUE(s.anyChanged());

  // Identical contents and the removal of an absent file are both no-ops, so a set holding only
  // these reports no change.
  changeSet ayni;
  ayni.add(Yol("ayni"), "x");
  ayni.remove(Yol("zaten-yok"));
  EXPECT_FALSE(ayni.anyChanged());
}

TEST_F(Degisim, ApplyWritesEachWithItsFinalMode) {
  Yaz("env", "ESKI=1\n", 0644);
  Yaz("gidecek", "z");
  // With the umask cleared, the modes seen below are the ones requested. Under 022, a file wrongly
  // created as 0666 would still show 0644 and pass.
  mode_t eski = umask(0);
  changeSet s;
  s.add(Yol("unit"), "u\n");
  s.add(Yol("sh"), "#!/bin/sh\n", 0755);
  s.add(Yol("env"), "GIZLI=1\n", 0600);
  s.remove(Yol("gidecek"));
  s.apply();
  umask(eski);
  EXPECT_EQ(Oku("unit"), "u\n");
  EXPECT_EQ(Mod("unit"), 0644u);
  EXPECT_EQ(Mod("sh"), 0755u);
  EXPECT_EQ(Mod("env"), 0600u);
  EXPECT_EQ(Oku("env"), "GIZLI=1\n");
  EXPECT_FALSE(Var("gidecek"));
  // What was found is remembered for a rollback.
  EXPECT_TRUE(s.changes[2].existed);
  EXPECT_EQ(s.changes[2].old, "ESKI=1\n");
  EXPECT_FALSE(s.changes[0].existed);
  EXPECT_EQ(Adlar(), (std::vector<std::string>{"env", "sh", "unit"}));
}

TEST_F(Degisim, RollbackRestoresBytesWithTheChangesModes) {
  Yaz("pool", "eski havuz\n");
  Yaz("env", "A=1\n", 0600);
  Yaz("sh", "#!/bin/sh\nold\n", 0755);
  changeSet s;
  s.add(Yol("pool"), "yeni havuz\n");
  s.add(Yol("yeni"), "n");
  s.add(Yol("env"), "A=2\n", 0600);
  // The mode on a removal is the one rollback gives the file when it is created again.
  s.remove(Yol("sh")).mode = 0755;
  s.apply();
  EXPECT_FALSE(Var("sh"));
  s.rollback();
  EXPECT_EQ(Oku("pool"), "eski havuz\n");
  EXPECT_EQ(Oku("env"), "A=1\n");
  EXPECT_EQ(Mod("env"), 0600u);
  EXPECT_EQ(Oku("sh"), "#!/bin/sh\nold\n");
  EXPECT_EQ(Mod("sh"), 0755u);
  EXPECT_FALSE(Var("yeni"));
  EXPECT_EQ(Adlar(), (std::vector<std::string>{"env", "pool", "sh"}));
}

TEST_F(Degisim, FailureRollsBackTheChangesBeforeIt) {
  Yaz("a", "A eski");
  Yaz("c", "C eski");
  changeSet s;
  s.add(Yol("a"), "A yeni");
  s.add(Yol("b"), "B yeni");
  // The parent folder does not exist, so this third change fails after a and b were applied and
  // before c is touched.
  s.add(Yol("klasor-yok/x"), "yazilamaz");
  s.add(Yol("c"), "C yeni");
  try {
    s.apply();
    FAIL() << "apply should fail";
  } catch (const metin::Hata& e) {
    EXPECT_NE(std::string(e.what()).find("klasor-yok/x.tmp"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Oku("a"), "A eski");
  EXPECT_FALSE(Var("b"));
  EXPECT_EQ(Oku("c"), "C eski");  // never reached
  EXPECT_EQ(Adlar(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(Degisim, OwnerAndGroupOnTheTemporaryFile) {
  if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  changeSet s;
  auto& c = s.add(Yol("kullanicilar"), "x:y\n", 0640);
  c.owner = 0;
  c.group = 4321;
  s.apply();
  struct stat st{};
  ASSERT_EQ(stat(Yol("kullanicilar").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A rollback puts the old contents back with the same owner and group.
  Yaz("kullanicilar", "elle\n");
  // The copy keeps owner, group and mode 0640 and changes only the contents. Yaz has just set the
  // file to 0644, so finding 0640 after the rollback shows that the mode comes from the change and
  // not from the file found.
  changeSet t = s;
  t.changes[0].data = "z\n";
  t.apply();
  t.rollback();
  ASSERT_EQ(stat(Yol("kullanicilar").c_str(), &st), 0);
  EXPECT_EQ(Oku("kullanicilar"), "elle\n");
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Degisim, WriteAtomicOwnedLeavesNoTemporaryOnFailure) {
  ASSERT_EQ(mkdir(Yol("hedef").c_str(), 0755), 0);
  // Renaming a file over a folder fails after the temporary was written.
  EXPECT_THROW(writeAtomicOwned(Yol("hedef"), "x", 0644, std::nullopt, std::nullopt), metin::Hata);
  EXPECT_EQ(Adlar(), (std::vector<std::string>{"hedef"}));
}

}  // namespace
}  // namespace ajan
