// The confined site handle and the file commands on a scratch folder: paths,
// links that leave the folder, special files, ownership, and the commands'
// exact answers. Runs without the sandbox; cases that need a second owner
// run only as root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ajan/dosya/arsiv.h"
#include "ajan/dosya/komutlar.h"
#include "ajan/dosya/sitefs.h"
#include "ajan/gecici.h"
#include "metin/hata.h"

namespace {

namespace fs = std::filesystem;
using namespace ajan::dosya;
using ajantest::GeciciKlasor;

constexpr const char* kDisari = "bu yol site klasörünün dışını gösteriyor (sembolik bağlantı), erişim engellendi";

// An empty result means that nothing was thrown, which some tests below compare against directly.
std::string Hatasi(const std::function<void()>& f) {
  try {
    f();
  } catch (const metin::Hata& e) {
    return e.what();
  }
  return "";
}

bool Root() { return ::geteuid() == 0; }

// A site folder with its three top folders, owned by the test's site uid.
struct Site {
  GeciciKlasor g;
  // kok and uid have to stay above fs: members are initialised in this order, and Ac() uses both.
  std::string kok = g.yol() + "/site";
  uid_t uid = Root() ? 4242 : ::getuid();
  SiteFS fs = Ac();

  SiteFS Ac() {
    for (const char* d : {"", "/public", "/logs", "/tmp"}) {
      fs::create_directories(kok + d);
      // The site folder itself keeps the test's user as its owner; the three folders in it go to
      // the site.
      if (*d) Sahip(kok + d);
    }
    return SiteFS(metin::Fd(::open(kok.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), uid, kok);
  }
  void Sahip(const std::string& p, uid_t u) const { ::lchown(p.c_str(), u, static_cast<gid_t>(-1)); }
  void Sahip(const std::string& p) const { Sahip(p, uid); }
  // Writes below the site folder through the scratch folder's helper, then sets the mode and the
  // owner, and returns the full path. A new file therefore belongs to the site unless a test
  // changes that.
  std::string Yaz(const std::string& rel, const std::string& icerik = "x", mode_t mod = 0644) const {
    std::string p = g.Yaz("site/" + rel, icerik);
    ::chmod(p.c_str(), mod);
    Sahip(p);
    return p;
  }
  void Klasor(const std::string& rel) const {
    fs::create_directories(kok + "/" + rel);
    Sahip(kok + "/" + rel);
  }
  void Bag(const std::string& rel, const std::string& hedef) const {
    ::symlink(hedef.c_str(), (kok + "/" + rel).c_str());
    Sahip(kok + "/" + rel);
  }
  // Looks at the entry itself, so a link counts as present even when its target is missing.
  bool Var(const std::string& rel) const {
    struct stat st{};
    return ::lstat((kok + "/" + rel).c_str(), &st) == 0;
  }
  struct stat Durum(const std::string& rel) const {
    struct stat st{};
    ::lstat((kok + "/" + rel).c_str(), &st);
    return st;
  }
};

TEST(DosyaYol, CleanPath) {
  // A path must begin with public, logs or tmp once it is cleaned. Backslashes count as
  // separators, and ".." is resolved before the first part is judged: public/../logs/a is accepted
  // as logs/a, while public/../../etc is not. With koru set the three top folders themselves are
  // refused too.
  struct {
    const char* yol;
    bool koru;
    const char* beklenen;  // a leading '!' marks the error text
  } durumlar[] = {
      {"", false, "!geçersiz dosya yolu"},
      {"/", false, "!geçersiz dosya yolu"},
      {"etc/passwd", false, "!geçersiz dosya yolu"},
      {"../etc", false, "!geçersiz dosya yolu"},
      {"public/../../etc", false, "!geçersiz dosya yolu"},
      {"public\\..\\..\\etc", false, "!geçersiz dosya yolu"},
      {"public/\xff", false, "!geçersiz dosya yolu"},
      {"public/../logs/a", false, "logs/a"},
      {"/public//x/", false, "public/x"},
      {"public", true, "!en üst klasörler (public, logs, tmp) değiştirilemez"},
      {"/tmp/", true, "!en üst klasörler (public, logs, tmp) değiştirilemez"},
      {"logs/.", true, "!en üst klasörler (public, logs, tmp) değiştirilemez"},
      {"public", false, "public"},
      {"public/a", true, "public/a"},
  };
  for (const auto& d : durumlar) {
    std::string girdi = d.yol;
    std::string sonuc;
    // sonuc stays empty when cleanPath throws, so each case compares either the text of the error
    // or the cleaned path.
    std::string h = Hatasi([&] { sonuc = cleanPath(girdi, d.koru); });
    std::string b = d.beklenen;
    if (b[0] == '!')
      EXPECT_EQ(h, b.substr(1)) << girdi;
    else
      EXPECT_EQ(sonuc, b) << girdi;
  }
  // The length of 10 is given because the string would otherwise end at the NUL, and the rest of
  // the name would never reach the check.
  EXPECT_EQ(Hatasi([] { cleanPath(std::string("public/a\0b", 10), false); }), "geçersiz dosya yolu");
}

TEST(DosyaYol, HazirlikVeRastgele) {
  // Eight random bytes give 16 hexadecimal digits.
  std::string h = randomHex(8);
  ASSERT_EQ(h.size(), 16u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(randomHex(8), h);
  EXPECT_TRUE(HazirlikAdi(".nk-yukleme-0123456789abcdef"));
  // The wrong names are upper case, too short, behind a folder, one digit too long, and shifted by
  // a letter; the last has the right total length of 28, so checking the length alone would let it
  // through.
  for (const char* ad : {".nk-yukleme-0123456789ABCDEF", ".nk-yukleme-0123", "public/.nk-yukleme-0123456789abcdef",
                         ".nk-yukleme-0123456789abcdef0", "x.nk-yukleme-0123456789abcde"})
    EXPECT_FALSE(HazirlikAdi(ad)) << ad;
}

TEST(DosyaYol, ArsivHedefi) {
  // No value means that the entry is to be skipped: nothing is left of the name, it is too long,
  // or one of its parts starts like a staging file. That start is enough here; the 16 digits are
  // not asked for. Two bad bytes in a row become a single underscore. The literal is split before
  // b because \xfeb would be read as one escape.
  struct {
    std::string ad;
    std::optional<std::string> hedef;
  } durumlar[] = {
      {"../../etc/passwd", "etc/passwd"},
      {"/etc/passwd", "etc/passwd"},
      {"a\\..\\..\\x", "x"},
      {"/", std::nullopt},
      {"..", std::nullopt},
      {"./", std::nullopt},
      {"a/.nk-yukleme-x/b", std::nullopt},
      {".nk-yukleme-0123456789abcdef", std::nullopt},
      {"a/b/../c", "a/c"},
      {"a\xff\xfe" "b", "a_b"},
      {"ş/ğ.txt", "ş/ğ.txt"},
      {std::string(5000, 'a'), std::nullopt},
  };
  for (const auto& d : durumlar) EXPECT_EQ(HedefAd(d.ad), d.hedef) << d.ad;
}

TEST(DosyaYol, SiralamaKlasorlerOnce) {
  // In byte order Zeta would come before alfa, and Ä.txt and ı come after the ASCII names. The
  // folders have to precede the files whatever their names are.
  std::vector<ajanproto::Dosya> l;
  for (auto [ad, klasor] : std::vector<std::pair<std::string, bool>>{
           {"b.txt", false}, {"Zeta", true}, {"alfa", true}, {"Ä.txt", false}, {"A.txt", false}, {"ı", false}})
    l.push_back({ad, klasor, false, 0, 0, "644", true});
  Sirala(l);
  std::vector<std::string> adlar;
  for (auto& d : l) adlar.push_back(d.Ad);
  EXPECT_EQ(adlar, (std::vector<std::string>{"alfa", "Zeta", "A.txt", "b.txt", "Ä.txt", "ı"}));
  EXPECT_EQ(KucukHarf("İSTANBUL ŞĞÜÇÖ ÀÉ ΑΩ АЯ"), "istanbul şğüçö àé αω ая");
}

TEST(SiteFSKapsam, BaglantilarSiteDisinaCikamaz) {
  Site s;
  std::string disari = s.g.Yaz("gizli.txt", "GIZLI");
  s.Yaz("logs/a.log", "kayit");
  s.Bag("public/etc", "/etc");
  // From public, ../../gizli.txt goes up past the site folder to the file beside it, which really
  // exists. A refusal is therefore due to the confinement and not to a missing file.
  s.Bag("public/ust", "../../gizli.txt");
  s.Bag("public/mutlak", s.kok + "/logs/a.log");  // absolute, even though it points inside
  s.Bag("public/icerde", "../logs/a.log");
  s.Bag("public/dongu", "dongu");
  // This link stands in the middle of public/ara/gizli.txt, so the parts before the last must be
  // confined as well.
  s.Bag("public/ara", "../..");
  // Without ::, the calls read, open, write, chmod, rename and remove in these tests are the
  // panel's file commands, chosen by their SiteFS argument; the forms with :: are the system
  // calls.
  for (const char* yol : {"public/etc/passwd", "public/etc", "public/ust", "public/mutlak", "public/ara/gizli.txt"}) {
    EXPECT_EQ(Hatasi([&] { read(s.fs, yol); }), kDisari) << yol;
    EXPECT_EQ(Hatasi([&] { open(s.fs, yol); }), kDisari) << yol;
  }
  EXPECT_EQ(Hatasi([&] { list(s.fs, "public/etc"); }), kDisari);
  EXPECT_EQ(Hatasi([&] { list(s.fs, "public/ara"); }), kDisari);
  EXPECT_EQ(Hatasi([&] { write(s.fs, "public/etc/yeni", "x", true); }), kDisari);
  EXPECT_EQ(Hatasi([&] { addDir(s.fs, "public/etc", "x"); }), kDisari);
  EXPECT_EQ(Hatasi([&] { uploadStart(s.fs, "public/etc"); }), kDisari);
  EXPECT_EQ(Hatasi([&] { extract(s.fs, "public/etc/a.zip"); }), kDisari);
  EXPECT_EQ(Hatasi([&] { compress(s.fs, "public/etc", {"passwd"}, "x"); }), kDisari);
  EXPECT_EQ(Hatasi([&] { read(s.fs, "public/icerde"); }), "") << "a relative link inside the site is followed";
  EXPECT_EQ(read(s.fs, "public/icerde"), "kayit");
  // The link points at itself. The lookup has to end with an error that names the path; the rest
  // of the text is left open.
  EXPECT_NE(Hatasi([&] { read(s.fs, "public/dongu"); }).find("public/dongu: "), std::string::npos);
  // Entries themselves are acted on, never their targets.
  EXPECT_EQ(Hatasi([&] { chmod(s.fs, "public/etc", "777"); }), "bağlantıların (symlink) izni değiştirilemez");
  // Renaming and deleting work on the links, and the checks after them show that /etc/passwd, the
  // outer file and the log are still there.
  rename(s.fs, "public/ust", "ust2");
  EXPECT_TRUE(s.Var("public/ust2"));
  remove(s.fs, "public", {"etc", "ust2", "mutlak"});
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  EXPECT_EQ(ajantest::DosyaOku(disari), "GIZLI");
  EXPECT_EQ(ajantest::DosyaOku(s.kok + "/logs/a.log"), "kayit");
}

TEST(SiteFSKapsam, OzelDosyalarAcilmaz) {
  Site s;
  ASSERT_EQ(::mkfifo((s.kok + "/public/boru").c_str(), 0644), 0);
  s.Sahip(s.kok + "/public/boru");
  // The link is inside the site and may be followed, so it is the type of its target that gets it
  // refused.
  s.Bag("public/boru-bag", "boru");
  // Neither blocks: a FIFO is judged before it is ever opened.
  for (const char* yol : {"public/boru", "public/boru-bag"}) {
    EXPECT_EQ(Hatasi([&] { read(s.fs, yol); }), "normal bir dosya değil") << yol;
    EXPECT_EQ(Hatasi([&] { open(s.fs, yol); }), "normal bir dosya değil") << yol;
    EXPECT_EQ(Hatasi([&] { list(s.fs, yol); }), "klasör değil") << yol;
  }
  EXPECT_EQ(Hatasi([&] { write(s.fs, "public/boru", "x", false); }), "sadece normal dosyalar düzenlenebilir");
  EXPECT_EQ(Hatasi([&] { extract(s.fs, "public/boru"); }), "normal bir dosya değil");
  // A selection in which everything is skipped is not an error: an archive without files is made,
  // and the answer tells how many were left out.
  EXPECT_EQ(compress(s.fs, "public", {"boru"}, "b"), "0 dosya b.zip arşivine sıkıştırıldı; 1 öğe atlandı (bağlantı veya site kullanıcısına ait olmayan).");
}

TEST(SiteFSKapsam, SahiplikKurallari) {
  if (!Root()) GTEST_SKIP() << "ikinci bir sahip için root gerekir";
  Site s;
  s.Yaz("public/a", "a");
  s.Yaz("public/b", "b");
  s.Yaz("public/c", "c");
  s.Sahip(s.kok + "/public/b", 0);
  s.Yaz("public/kok.txt", "root");
  s.Sahip(s.kok + "/public/kok.txt", 0);
  s.Bag("public/kok-bag", "kok.txt");
  // Deletion goes through the names in order and stops at the first refusal. What came before it
  // stays deleted: a is gone, b is kept because root owns it, and c was never reached.
  EXPECT_EQ(Hatasi([&] { remove(s.fs, "public", {"a", "b", "c"}); }),
            "b: bu dosya site kullanıcısına ait değil, değiştirilemez");
  EXPECT_FALSE(s.Var("public/a"));
  EXPECT_TRUE(s.Var("public/b"));
  EXPECT_TRUE(s.Var("public/c"));
  // The link is the site's; its target is not.
  EXPECT_NO_THROW(s.fs.ownedEntry("public/kok-bag"));
  EXPECT_EQ(Hatasi([&] { read(s.fs, "public/kok-bag"); }), "bu dosya site kullanıcısına ait değil");
  // The refusal has to come before the change, hence the look at the mode afterwards.
  EXPECT_EQ(Hatasi([&] { chmod(s.fs, "public/kok.txt", "777"); }),
            "bu dosya site kullanıcısına ait değil, değiştirilemez");
  EXPECT_EQ(s.Durum("public/kok.txt").st_mode & 0777, 0644u);
  // A root-owned folder is not the site's to add to.
  s.Klasor("public/kokdizin");
  s.Sahip(s.kok + "/public/kokdizin", 0);
  EXPECT_EQ(Hatasi([&] { addDir(s.fs, "public/kokdizin", "x"); }), "bu klasör site kullanıcısına ait değil");
  EXPECT_EQ(Hatasi([&] { uploadStart(s.fs, "public/kokdizin"); }), "bu klasör site kullanıcısına ait değil");
  // A folder made under a set-group-id parent keeps the bit and the group.
  ::chown((s.kok + "/public").c_str(), s.uid, 33);
  ::chmod((s.kok + "/public").c_str(), 02750);
  // The parent has mode 02750 and group 33, and the new folder must show both, along with the
  // site's uid. Files made in it later then get the same group.
  addDir(s.fs, "public", "yeni");
  auto st = s.Durum("public/yeni");
  EXPECT_EQ(st.st_mode & 07777, 02750u);
  EXPECT_EQ(st.st_uid, s.uid);
  EXPECT_EQ(st.st_gid, 33u);
}

TEST(DosyaKomut, YazOkuVeSinirlar) {
  Site s;
  s.Yaz("public/bos.txt", "");
  EXPECT_EQ(read(s.fs, "public/bos.txt"), "");
  // Exactly the limit is accepted for writing and for reading; one byte more is refused by both.
  std::string tam(kEditorSiniri, 'a');
  write(s.fs, "public/buyuk.txt", tam, true);
  EXPECT_EQ(read(s.fs, "public/buyuk.txt").size(), kEditorSiniri);
  EXPECT_EQ(Hatasi([&] { write(s.fs, "public/ bad", tam + "a", true); }), "içerik çok büyük");
  // Put there directly, since the write command would not make a file of this size.
  s.Yaz("public/cok.txt", tam + "a");
  EXPECT_EQ(Hatasi([&] { read(s.fs, "public/cok.txt"); }), "dosya panelde düzenlenemeyecek kadar büyük (en fazla 2 MB)");
  // A NUL byte and bytes that are not UTF-8 each make a file count as not being text.
  s.Yaz("public/nul.txt", std::string("a\0b", 3));
  s.Yaz("public/bin.txt", "\xff\xfe");
  for (const char* p : {"public/nul.txt", "public/bin.txt"})
    EXPECT_EQ(Hatasi([&] { read(s.fs, p); }), "bu bir metin dosyası değil, düzenlenemez");
  // Line endings come back as they were sent, and a new file gets 0640 whatever the usual mode
  // would be.
  write(s.fs, "public/crlf.txt", "a\r\nb\r\n", true);
  EXPECT_EQ(read(s.fs, "public/crlf.txt"), "a\r\nb\r\n");
  auto st = s.Durum("public/crlf.txt");
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, s.uid);
  s.Yaz("public/suid", "eski", 04755);
  // The last argument tells a new file from an edit. An edit keeps the file's own permissions,
  // 0755 here, where a new file would get 0640.
  write(s.fs, "public/suid", "yeni", false);
  EXPECT_EQ(s.Durum("public/suid").st_mode & 07777, 0755u);
  EXPECT_EQ(read(s.fs, "public/suid"), "yeni");
  s.Klasor("public/dizin");
  // The same folder gets two answers: as a new file the name is taken, as an edit the target is
  // not a regular file.
  EXPECT_EQ(Hatasi([&] { write(s.fs, "public/dizin", "", true); }), "bu adla bir dosya veya klasör zaten var");
  EXPECT_EQ(Hatasi([&] { write(s.fs, "public/dizin", "", false); }), "sadece normal dosyalar düzenlenebilir");
  EXPECT_EQ(Hatasi([&] { write(s.fs, "public", "", true); }), "en üst klasörler (public, logs, tmp) değiştirilemez");
  EXPECT_EQ(Hatasi([&] { write(s.fs, "public/yok/a.txt", "", true); }), "dosya veya klasör bulunamadı");
  EXPECT_EQ(Hatasi([&] { read(s.fs, "public/yok"); }), "dosya veya klasör bulunamadı");
  // No staging file is left behind by any of these.
  for (auto& e : fs::directory_iterator(s.kok + "/public"))
    EXPECT_FALSE(HazirlikOnekli(e.path().filename().string())) << e.path();
}

TEST(DosyaKomut, YuklemeIkiAdim) {
  Site s;
  // The first step makes a hidden file in the target folder and gives back its name and an open
  // handle; the second turns it into the final file. The caller must keep the name, as
  // uploadFinish finds the file by it.
  Hazirlik h = uploadStart(s.fs, "public");
  ASSERT_TRUE(HazirlikAdi(h.ad));
  ASSERT_EQ(::write(h.fd.get(), "merhaba", 7), 7);
  h.fd.Kapat();
  auto st = s.Durum("public/" + h.ad);
  // Until it is finished the upload is open to its owner only; uploadFinish widens it to 0640.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, s.uid);
  // Hidden from the listing.
  for (auto& d : list(s.fs, "public")) EXPECT_NE(d.Ad, h.ad);
  uploadFinish(s.fs, "public", h.ad, "selam.txt", false);
  EXPECT_EQ(ajantest::DosyaOku(s.kok + "/public/selam.txt"), "merhaba");
  EXPECT_EQ(s.Durum("public/selam.txt").st_mode & 0777, 0640u);
  // The staging name was used up by the first finish, so it cannot be finished twice.
  EXPECT_EQ(Hatasi([&] { uploadFinish(s.fs, "public", h.ad, "", false); }), "dosya veya klasör bulunamadı");

  Hazirlik h2 = uploadStart(s.fs, "public");
  // Without permission to overwrite, the finish fails and the staged file is deleted too, so the
  // upload has to be started again.
  EXPECT_EQ(Hatasi([&] { uploadFinish(s.fs, "public", h2.ad, "selam.txt", false); }),
            "selam.txt zaten var (üzerine yazmak için kutuyu işaretleyin)");
  EXPECT_FALSE(s.Var("public/" + h2.ad));
  Hazirlik h3 = uploadStart(s.fs, "public");
  // An empty final name cancels the upload: the staged file goes and no error is raised.
  uploadFinish(s.fs, "public", h3.ad, "", false);
  EXPECT_FALSE(s.Var("public/" + h3.ad));
  // Only a bare staging name of the exact form is accepted, so a caller cannot have another file
  // moved or deleted by naming it here.
  for (const char* g : {"public/.nk-yukleme-0123456789abcdef", ".nk-yukleme-0123456789ABCDEF", "x"})
    EXPECT_EQ(Hatasi([&] { uploadFinish(s.fs, "public", g, "a", false); }), "geçersiz yükleme") << g;
  Hazirlik h4 = uploadStart(s.fs, "public");
  s.Klasor("public/dizin");
  // Permission to overwrite covers regular files only, not a folder.
  EXPECT_EQ(Hatasi([&] { uploadFinish(s.fs, "public", h4.ad, "dizin", true); }),
            "dizin bir klasör veya bağlantı, üzerine yazılamaz");
  Hazirlik h5 = uploadStart(s.fs, "public");
  EXPECT_EQ(Hatasi([&] { uploadFinish(s.fs, "public", h5.ad, ".nk-yukleme-a", true); }), "geçersiz dosya adı");
  EXPECT_FALSE(s.Var("public/" + h5.ad));
  // A staging name swapped for a link is never followed.
  Hazirlik h6 = uploadStart(s.fs, "public");
  std::string hedef = s.g.Yaz("disari", "d");
  ::chmod(hedef.c_str(), 0600);
  fs::remove(s.kok + "/public/" + h6.ad);
  s.Bag("public/" + h6.ad, hedef);
  // Finishing sets the mode to 0640, so had the link been followed, the file outside would no
  // longer have 0600.
  EXPECT_EQ(Hatasi([&] { uploadFinish(s.fs, "public", h6.ad, "z", true); }), "geçersiz yükleme");
  EXPECT_EQ(fs::status(hedef).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DosyaKomut, AdIzinSil) {
  Site s;
  s.Yaz("public/a.txt");
  // A new name equal to the old one is accepted and changes nothing; it is not reported as already
  // taken.
  rename(s.fs, "public/a.txt", "a.txt");
  EXPECT_TRUE(s.Var("public/a.txt"));
  s.Yaz("public/b.txt");
  EXPECT_EQ(Hatasi([&] { rename(s.fs, "public/a.txt", "b.txt"); }), "bu adla bir dosya veya klasör zaten var");
  for (const char* ad : {"", ".", "..", "a/b", " a", ".nk-yukleme-x"})
    EXPECT_EQ(Hatasi([&] { rename(s.fs, "public/a.txt", ad); }), "geçersiz ad") << ad;
  rename(s.fs, "public/a.txt", "c.txt");
  EXPECT_TRUE(s.Var("public/c.txt"));
  // Exactly three octal digits are wanted: two have four digits, one has two, and the others hold
  // characters that are not octal.
  for (const char* m : {"0644", "7777", "64", "abc", "888"})
    EXPECT_EQ(Hatasi([&] { chmod(s.fs, "public/c.txt", m); }), "geçersiz izin (ör. 644 veya 755)") << m;
  s.Klasor("public/sg");
  ::chmod((s.kok + "/public/sg").c_str(), 02750);
  chmod(s.fs, "public/sg", "755");
  // The digits replace only the lower nine bits, so 755 on 02750 gives 02755 and the folder goes
  // on handing its group down.
  EXPECT_EQ(s.Durum("public/sg").st_mode & 07777, 02755u);
  s.Yaz("public/sg/icerde/derin.txt");
  EXPECT_EQ(Hatasi([&] { remove(s.fs, "public", {}); }), "silinecek bir şey seçilmedi");
  EXPECT_EQ(Hatasi([&] { remove(s.fs, "public", {"../logs"}); }), "geçersiz ad");
  EXPECT_EQ(Hatasi([&] { remove(s.fs, "public", {"yok"}); }), "yok: dosya veya klasör bulunamadı");
  // A folder goes with what is in it; it does not have to be empty first.
  remove(s.fs, "public", {"sg", "c.txt"});
  EXPECT_FALSE(s.Var("public/sg"));
  EXPECT_FALSE(s.Var("public/c.txt"));
  // The site folder itself is not accepted as the parent, or a top folder could be deleted by name
  // from there.
  EXPECT_EQ(Hatasi([&] { remove(s.fs, "", {"public"}); }), "geçersiz dosya yolu");
}

// Wide and deep at once, with links and a FIFO inside: everything below goes,
// nothing a link points at does.
TEST(SilAgacTest, GenisVeDerinAgac) {
  GeciciKlasor g;
  const std::string disari = g.Yaz("disari/kalir.txt", "x");
  for (int i = 0; i < 300; ++i) {
    std::string d = "agac/k" + std::to_string(i);
    g.Yaz(d + "/dosya", "x");
    g.Yaz(d + "/alt/ic/derin", "x");
  }
  g.Yaz("agac/k7/alt/dosya2", "x");
  fs::create_symlink(g.yol() + "/disari", g.yol() + "/agac/k3/klasore-bag");
  fs::create_symlink(disari, g.yol() + "/agac/k3/alt/dosyaya-bag");
  ASSERT_EQ(::mkfifo((g.yol() + "/agac/k5/fifo").c_str(), 0600), 0);
  // SilAgac takes the handle of the parent and a name in it. It returns 0, or an errno value such
  // as the ENOENT of the second call, instead of throwing.
  metin::Fd k(::open(g.yol().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(SilAgac(k.get(), "agac"), 0);
  // symlink_status does not follow links, so a link left under this name would be found too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(g.yol() + "/agac")));
  EXPECT_TRUE(fs::exists(disari));
  EXPECT_EQ(SilAgac(k.get(), "agac"), ENOENT);
}

TEST(DosyaKomut, ListeAlanlariVeSiniri) {
  Site s;
  s.Klasor("public/z-dizin");
  s.Yaz("public/A.txt", "12345", 04755);
  s.Bag("public/bag-dizin", "z-dizin");
  s.Bag("public/kirik", "yok");
  s.Bag("public/disari", "/etc");
  // The expected order is bag-dizin, z-dizin, A.txt, disari, kirik: folders first, then the rest
  // without regard to case.
  auto l = list(s.fs, "/public/");
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0].Ad, "bag-dizin");
  // A link to a folder inside the site is listed as a folder. A broken link and one that leads
  // outside are not, so the listing tells nothing about their targets.
  EXPECT_TRUE(l[0].Klasor && l[0].Link);
  EXPECT_EQ(l[1].Ad, "z-dizin");
  EXPECT_EQ(l[2].Ad, "A.txt");
  EXPECT_EQ(l[2].Boyut, 5);
  EXPECT_EQ(l[2].Mod, "755");
  EXPECT_TRUE(l[2].Sahip);
  EXPECT_GT(l[2].Degisme, 0);
  EXPECT_EQ(l[3].Ad, "disari");
  EXPECT_FALSE(l[3].Klasor);
  EXPECT_TRUE(l[4].Link && !l[4].Klasor);
  EXPECT_EQ(Hatasi([&] { list(s.fs, "public/A.txt"); }), "klasör değil");

  s.Klasor("public/cok");
  for (int i = 0; i < 4999; ++i) ::close(::open((s.kok + "/public/cok/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  ::close(::open((s.kok + "/public/cok/.nk-yukleme-0123456789abcdef").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  // With the staging file there are 5000 entries, just within the limit, and it is left out of the
  // answer. It still counts: one more file makes 5001 entries and the listing is refused, although
  // only 5000 could be shown.
  EXPECT_EQ(list(s.fs, "public/cok").size(), 4999u);
  ::close(::open((s.kok + "/public/cok/son").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  EXPECT_EQ(Hatasi([&] { list(s.fs, "public/cok"); }),
            "klasörde 5000 öğeden fazla var, panelde listelenemiyor (SFTP kullanın)");
}

}  // namespace
