// The file manager's commands through the real agent on its socket, as root,
// on real sites made by site_ekle: confinement against every spelling of
// traversal, links out of the site, foreign and special files, links swapped
// while commands run, hostile archives, the free-space rule on a small file
// system (checked while writing, against archives that lie about sizes),
// trees deeper than any stack, central directories of millions of records,
// and uploads and downloads by passed descriptors.
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ajan_sureci.h"
#include "metin/fd.h"
#include "metin/metin.h"

namespace {

namespace fs = std::filesystem;
using kumtest::AjanSureci;
using kumtest::Calistir;
using kumtest::OrtakAjan;

// Site creation, mounts and device nodes need root and change the system, so these tests run only
// inside the sandbox.
bool KumIcinde() { return std::getenv("KUM") && std::string(std::getenv("KUM")) == "1"; }

// The first site, 711, is the one worked on. The second, 712, is a neighbour whose files must not
// change.
const std::string kBir = "dosya-bir.example", kIki = "dosya-iki.example";
const std::string kBirKok = "/srv/sites/" + kBir, kIkiKok = "/srv/sites/" + kIki;
constexpr const char* kDisari = "bu yol site klasörünün dışını gösteriyor (sembolik bağlantı), erişim engellendi";

// A missing file gives an empty string, so comparing with known text also catches a file that has
// gone.
std::string Oku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// An unknown name gives -1, which chown reads as "leave unchanged", so a site's user must exist
// before files are given to it through this value.
uid_t Uid(const std::string& ad) {
  passwd* p = ::getpwnam(ad.c_str());
  return p ? p->pw_uid : static_cast<uid_t>(-1);
}
gid_t Gid(const std::string& ad) {
  group* g = ::getgrnam(ad.c_str());
  return g ? g->gr_gid : static_cast<gid_t>(-1);
}

// Everything of the sandbox's /etc and of the other site: names, sizes,
// modes, owners, times and the bytes of the account files.
std::string Iz() {
  // The result is compared before and after a test. Sorting removes the effect of directory order,
  // -xdev keeps find on one file system, and the hashes catch a change that keeps size and time.
  // Creating a site adds accounts to /etc, so this must be taken after that.
  auto r = Calistir({"bash", "-c",
                     "find /etc " + kIkiKok +
                         " -xdev -printf '%p %s %m %u %g %T@\\n' 2>/dev/null | sort; "
                         "sha256sum /etc/passwd /etc/shadow /etc/group " + kIkiKok + "/public/index.php"});
  return r.cikti;
}

// The defaults address the first site. Tests that mount their own file system pass another id and
// domain.
ajanproto::Request Istek(const std::string& komut, const std::string& yol, int64_t id = 711,
                         const std::string& domain = kBir) {
  ajanproto::Request r;
  r.Komut = komut;
  r.SiteID = id;
  r.Domain = domain;
  r.Yol = yol;
  return r;
}

// The command really runs, so comparing the result with "" both performs the step and checks that
// it succeeded.
std::string Hata(const ajanproto::Request& r, const AjanSureci& a = OrtakAjan()) {
  auto c = a.Cagir(r);
  if (!c.hata) return "";
  return *c.hata;
}

// The most memory the process has held, in KiB.
int64_t TepeBellek(pid_t pid) {
  // The kernel's peak value does not fall when memory is freed, so the difference of two readings
  // is the growth above the earlier peak. "VmHWM:" has 6 characters; stoll skips the blanks after
  // it and stops at the unit.
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string s; std::getline(f, s);)
    if (s.rfind("VmHWM:", 0) == 0) return std::stoll(s.substr(6));
  return -1;
}

void ArsivYap(const std::string& tur, const std::string& cikti, int n = 0) {
  std::vector<std::string> argv = {"python3", std::string(NORVIK_KAYNAK) + "/tests/ajan/dosya/arsiv_yap.py", tur,
                                   cikti};
  if (n) argv.push_back(std::to_string(n));
  auto r = Calistir(argv);
  // A failed ASSERT leaves only this helper, not the test that called it. The count is passed to
  // the script only when it is not 0.
  ASSERT_TRUE(r.Basarili()) << r.hata_cikti;
}

class DosyaKum : public ::testing::Test {
 protected:
  // The two sites are made once and shared by the suite, so a test has to remove what it adds to
  // them. Outside the sandbox this returns before the agent is started, and SetUp does the
  // skipping.
  static void SetUpTestSuite() {
    if (!KumIcinde()) return;
    for (auto [id, d] : {std::pair<int64_t, std::string>{711, kBir}, {712, kIki}}) {
      auto r = Istek("site_ekle", "", id, d);
      r.PHP = "8.2";
      auto c = OrtakAjan().Cagir(r);
      ASSERT_FALSE(c.hata) << *c.hata << OrtakAjan().Gunluk();
    }
  }
  void SetUp() override {
    if (!KumIcinde()) GTEST_SKIP() << "yalnız kum içinde (scripts/kum/kum.sh)";
    ASSERT_TRUE(OrtakAjan().Hazir()) << OrtakAjan().Gunluk();
    ASSERT_TRUE(fs::exists(kBirKok + "/public"));
  }
  static void SiteninYap(const std::string& yol) {
    // lchown changes a link itself. With chown, giving away the link to /etc would give the site
    // user the real /etc.
    ASSERT_EQ(::lchown(yol.c_str(), Uid("site711"), static_cast<gid_t>(-1)), 0) << yol;
  }
};

TEST_F(DosyaKum, HicbirKomutSiteDisinaCikamaz) {
  const std::string p = kBirKok + "/public/";
  fs::create_directories(p + "hedef");
  SiteninYap(p + "hedef");
  { std::ofstream(p + "hedef/a.txt") << "a"; }
  SiteninYap(p + "hedef/a.txt");
  ::symlink("/etc", (p + "etc").c_str());
  ::symlink((kIkiKok + "/public").c_str(), (p + "diger").c_str());
  ::symlink(("../../" + kIki + "/public").c_str(), (p + "diger2").c_str());
  { std::ofstream(p + "kok.txt") << "root"; }
  ::symlink("kok.txt", (p + "kokbag").c_str());
  ASSERT_EQ(::mkfifo((p + "boru").c_str(), 0644), 0);
  ASSERT_EQ(::mknod((p + "aygit").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
  // The links, the pipe and the device belong to the site user, so they are refused for what they
  // are and not for their owner. kok.txt stays root's on purpose, to test the owner rule.
  for (const char* ad : {"etc", "diger", "diger2", "kokbag", "boru", "aygit"}) SiteninYap(p + ad);
  const std::string once = Iz();

  const std::string gecersiz = "geçersiz dosya yolu";
  // The spellings cover a leading "..", absolute paths, dots further in, doubled slashes,
  // backslashes, a null byte, a byte that is not UTF-8, an empty path and a bare slash. The
  // explicit length 10 keeps the null byte and the "b" after it in the string.
  std::vector<std::string> kacislar = {"../etc/passwd",        "/etc/passwd",          "public/../../etc/passwd",
                                       "public//..//..//etc",  "public\\..\\..\\etc",  std::string("public/a\0b", 10),
                                       "\xff/public",           "",                     "/"};
  // Every command that takes a path, with whatever else it needs to get as
  // far as the path.
  auto komutlar = [](const std::string& yol) {
    std::vector<ajanproto::Request> l;
    for (const char* k : {"dosya_liste", "dosya_oku", "dosya_ac", "dosya_yukle", "arsiv_ac"}) l.push_back(Istek(k, yol));
    auto r = Istek("dosya_yaz", yol);
    r.Icerik = "x";
    l.push_back(r);
    // dosya_yaz is listed twice, once for an existing file and once with Yeni, so both ways of
    // writing are tried on every path.
    r.Yeni = true;
    l.push_back(r);
    r = Istek("dosya_yukle_bitir", yol);
    r.Gecici = ".nk-yukleme-0123456789abcdef";
    r.Ad = "a";
    l.push_back(r);
    r = Istek("klasor_ekle", yol);
    r.Ad = "yeni";
    l.push_back(r);
    r = Istek("dosya_adlandir", yol);
    r.Ad = "yeni";
    l.push_back(r);
    r = Istek("dosya_sil", yol);
    // passwd exists in /etc, so a deletion that followed the link would find a real file there,
    // and Iz() would show its loss.
    r.Adlar = {"passwd"};
    l.push_back(r);
    r = Istek("dosya_izin", yol);
    r.Mod = "777";
    l.push_back(r);
    r = Istek("arsiv_yap", yol);
    r.Adlar = {"passwd"};
    r.Ad = "x";
    l.push_back(r);
    return l;
  };
  for (const auto& k : kacislar)
    for (const auto& r : komutlar(k)) EXPECT_EQ(Hata(r), gecersiz) << r.Komut << " " << metin::Q(k);

  // Through a link out of the site, to /etc or to another site.
  for (const char* k : {"public/etc", "public/etc/passwd", "public/diger", "public/diger/index.php",
                        "public/diger2/index.php", "public/diger2"}) {
    // "public/" has 7 characters, so a slash at index 7 or later means that the path goes through
    // the link: public/etc is the link, public/etc/passwd is not.
    bool kendisi = std::string(k).find('/', 7) == std::string::npos;  // the link itself, not through it
    for (const auto& r : komutlar(k)) {
      // Renaming a link itself is allowed (and would move it away here).
      if (kendisi && r.Komut == "dosya_adlandir") continue;
      // For the link itself any error will do, since commands word that case differently. Through
      // the link the text is fixed.
      std::string h = Hata(r);
      EXPECT_FALSE(h.empty()) << r.Komut << " " << k;
      if (!kendisi) {
        // Deletion takes a list of names and reports the name that failed in front of the reason.
        std::string beklenen = r.Komut == "dosya_sil" ? "passwd: " + std::string(kDisari) : kDisari;
        EXPECT_EQ(h, beklenen) << r.Komut << " " << k;
      }
    }
  }
  // Foreign and special entries inside the site.
  struct Satir {
    ajanproto::Request r;
    std::string hata;
  };
  // Takes the request by value, lets the lambda set the extra fields and returns it, so a table
  // row stays a single expression.
  auto ile = [](ajanproto::Request r, auto f) {
    f(r);
    return r;
  };
  // kokbag belongs to the site but leads to root's file, and its rows show that the target's owner
  // counts. Opening a pipe for reading normally waits for a writer, so the answers for boru also
  // show that the agent does not hang on one.
  std::vector<Satir> satirlar = {
      {Istek("dosya_oku", "public/kok.txt"), "bu dosya site kullanıcısına ait değil"},
      {Istek("dosya_oku", "public/kokbag"), "bu dosya site kullanıcısına ait değil"},
      {Istek("dosya_ac", "public/kokbag"), "bu dosya site kullanıcısına ait değil"},
      {ile(Istek("dosya_izin", "public/kok.txt"), [](auto& r) { r.Mod = "777"; }),
       "bu dosya site kullanıcısına ait değil, değiştirilemez"},
      {ile(Istek("dosya_yaz", "public/kok.txt"), [](auto& r) { r.Icerik = "x"; }),
       "bu dosya site kullanıcısına ait değil, değiştirilemez"},
      {ile(Istek("dosya_adlandir", "public/kok.txt"), [](auto& r) { r.Ad = "b"; }),
       "bu dosya site kullanıcısına ait değil, değiştirilemez"},
      {ile(Istek("dosya_sil", "public"), [](auto& r) { r.Adlar = {"kok.txt"}; }),
       "kok.txt: bu dosya site kullanıcısına ait değil, değiştirilemez"},
      {ile(Istek("dosya_izin", "public/etc"), [](auto& r) { r.Mod = "777"; }),
       "bağlantıların (symlink) izni değiştirilemez"},
      {Istek("dosya_oku", "public/boru"), "normal bir dosya değil"},
      {Istek("dosya_ac", "public/boru"), "normal bir dosya değil"},
      {Istek("dosya_liste", "public/boru"), "klasör değil"},
      {Istek("arsiv_ac", "public/boru"), "normal bir dosya değil"},
      {Istek("dosya_oku", "public/aygit"), "normal bir dosya değil"},
      {Istek("dosya_ac", "public/aygit"), "normal bir dosya değil"},
      {ile(Istek("dosya_yaz", "public/aygit"), [](auto& r) { r.Icerik = "x"; }),
       "sadece normal dosyalar düzenlenebilir"},
      {ile(Istek("dosya_yaz", "public/boru"), [](auto& r) { r.Icerik = "x"; }),
       "sadece normal dosyalar düzenlenebilir"},
  };
  for (const auto& s : satirlar) EXPECT_EQ(Hata(s.r), s.hata) << s.r.Komut << " " << s.r.Yol;
  // The listing shows the links and special files without touching them.
  auto l = OrtakAjan().Cagir(Istek("dosya_liste", "public"));
  ASSERT_FALSE(l.hata) << *l.hata;
  // The test itself made eight entries: hedef, etc, diger, diger2, kok.txt, kokbag, boru and
  // aygit.
  EXPECT_GE(l.yanit->Dosyalar.size(), 8u);
  // Acting on the links themselves leaves their targets alone.
  auto sil = Istek("dosya_sil", "public");
  sil.Adlar = {"etc", "diger", "diger2"};
  EXPECT_EQ(Hata(sil), "");
  // The fingerprint from before the first command still matches, so none of the calls above
  // changed /etc or the other site.
  EXPECT_EQ(Iz(), once);
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  EXPECT_EQ(Oku(p + "kok.txt"), "root");
  EXPECT_TRUE(OrtakAjan().Cagir("bilgi").yanit->OK);
  for (const char* ad : {"kok.txt", "kokbag", "boru", "aygit"}) fs::remove(p + ad);
}

TEST_F(DosyaKum, DegisenBaglantiKacirilamaz) {
  const std::string p = kBirKok + "/public/";
  fs::create_directories(p + "yaris");
  SiteninYap(p + "yaris");
  { std::ofstream(p + "yaris/passwd") << "benim"; }
  SiteninYap(p + "yaris/passwd");
  ::symlink("/etc", (p + "yaris-bag").c_str());
  ::symlink(("../../" + kIki + "/public").c_str(), (p + "yaris-bag2").c_str());
  SiteninYap(p + "yaris-bag");
  SiteninYap(p + "yaris-bag2");
  const std::string once = Iz();
  // Kept whole, to recognise its text if a read ever returns it.
  const std::string etcPasswd = Oku("/etc/passwd");

  // The site user's trick, played as fast as possible: "yaris" is a folder of
  // the site one moment and a link out of it (to /etc, to another site) the next.
  std::atomic<bool> dur{false};
  std::thread takas([&] {
    // RENAME_EXCHANGE swaps two names in one step, so the path is never missing. The folder and
    // the two links move among three names, and at any moment one of these holds the folder.
    for (int i = 0; !dur; ++i)
      ::renameat2(AT_FDCWD, (p + "yaris").c_str(), AT_FDCWD, (p + (i % 2 ? "yaris-bag" : "yaris-bag2")).c_str(),
                  RENAME_EXCHANGE);
  });
  int tur = 0;
  // Success inside the site and refusal are both right here, so most results are ignored. What
  // counts is that no content from outside comes back and that nothing outside changes.
  for (; tur < 150; ++tur) {
    auto oku = OrtakAjan().Cagir(Istek("dosya_oku", "public/yaris/passwd"));
    if (oku.yanit && oku.yanit->OK) EXPECT_NE(oku.yanit->Icerik, etcPasswd);
    auto ac = OrtakAjan().Cagir(Istek("dosya_ac", "public/yaris/passwd"));
    if (ac.yanit && ac.yanit->Dosya) {
      char buf[64] = {};
      // Accounts in /etc/passwd begin with root's, so "root:" within the first 63 bytes would show
      // that the descriptor leads there.
      ssize_t n = ::read(ac.yanit->Dosya.get(), buf, sizeof buf - 1);
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0).find("root:"), std::string::npos);
    }
    auto yaz = Istek("dosya_yaz", "public/yaris/yeni-" + std::to_string(tur));
    yaz.Yeni = true;
    OrtakAjan().Cagir(yaz);
    auto izin = Istek("dosya_izin", "public/yaris/passwd");
    izin.Mod = "777";
    OrtakAjan().Cagir(izin);
    auto k = Istek("klasor_ekle", "public/yaris");
    k.Ad = "k" + std::to_string(tur);
    OrtakAjan().Cagir(k);
    auto ad = Istek("dosya_adlandir", "public/yaris/passwd");
    // The new name equals the old one, so whatever the outcome, the file keeps its name for the
    // next rounds.
    ad.Ad = "passwd";
    OrtakAjan().Cagir(ad);
    auto sil = Istek("dosya_sil", "public/yaris");
    sil.Adlar = {"k" + std::to_string(tur)};
    OrtakAjan().Cagir(sil);
    // An upload has two steps: this call hands over an open descriptor and a temporary name, and
    // dosya_yukle_bitir turns that name into the final one. The folder may be swapped between the
    // two.
    auto yuk = OrtakAjan().Cagir(Istek("dosya_yukle", "public/yaris"));
    if (yuk.yanit && yuk.yanit->Dosya) {
      ASSERT_EQ(::write(yuk.yanit->Dosya.get(), "y", 1), 1);
      yuk.yanit->Dosya.Kapat();
      auto bit = Istek("dosya_yukle_bitir", "public/yaris");
      bit.Gecici = yuk.yanit->Gecici;
      bit.Ad = "passwd";
      // passwd usually exists already. Without this flag the finish could stop at the taken name
      // and never try the replacement.
      bit.Uzerine = true;
      OrtakAjan().Cagir(bit);
    }
    // No round creates a file called shadow, so seeing one would mean that /etc was listed.
    auto liste = OrtakAjan().Cagir(Istek("dosya_liste", "public/yaris"));
    if (liste.yanit && liste.yanit->OK)
      for (auto& d : liste.yanit->Dosyalar) EXPECT_NE(d.Ad, "shadow");
  }
  // The swapping must have stopped before the comparison and the clean-up, which would otherwise
  // work on names that still move.
  dur = true;
  takas.join();
  EXPECT_EQ(Iz(), once);
  EXPECT_EQ(Oku("/etc/passwd"), etcPasswd);
  EXPECT_TRUE(OrtakAjan().Cagir("bilgi").yanit->OK);
  for (const char* ad : {"yaris", "yaris-bag", "yaris-bag2"})
    fs::remove_all(p + ad);
}

TEST_F(DosyaKum, YuklemeIndirmeVeYeniDosyalarinSahibi) {
  auto y = OrtakAjan().Cagir(Istek("dosya_yukle", "public"));
  ASSERT_FALSE(y.hata) << *y.hata;
  ASSERT_TRUE(y.yanit->Dosya);
  // The text is 9 bytes long for 8 letters, because ü takes two bytes in UTF-8.
  ASSERT_EQ(::write(y.yanit->Dosya.get(), "yüklendi", 9), 9);
  y.yanit->Dosya.Kapat();
  auto b = Istek("dosya_yukle_bitir", "public");
  b.Gecici = y.yanit->Gecici;
  b.Ad = "yuklenen.txt";
  EXPECT_EQ(Hata(b), "");
  auto a = OrtakAjan().Cagir(Istek("dosya_ac", "public/yuklenen.txt"));
  ASSERT_FALSE(a.hata) << *a.hata;
  char buf[32] = {};
  // The buffer was zeroed and is larger than the text, so the 9 bytes read are followed by a null
  // byte and can be compared as a string.
  EXPECT_EQ(::read(a.yanit->Dosya.get(), buf, sizeof buf), 9);
  EXPECT_EQ(std::string(buf), "yüklendi");
  auto k = Istek("klasor_ekle", "public");
  k.Ad = "yeni-klasor";
  EXPECT_EQ(Hata(k), "");
  auto w = Istek("dosya_yaz", "public/yeni-klasor/yeni.txt");
  w.Yeni = true;
  EXPECT_EQ(Hata(w), "");
  struct {
    std::string yol;
    mode_t mod;
  } beklenen[] = {{"public/yuklenen.txt", 0640}, {"public/yeni-klasor", 02750}, {"public/yeni-klasor/yeni.txt", 0640}};
  for (auto& e : beklenen) {
    struct stat st{};
    ASSERT_EQ(::lstat((kBirKok + "/" + e.yol).c_str(), &st), 0) << e.yol;
    EXPECT_EQ(st.st_mode & 07777, e.mod) << e.yol;
    EXPECT_EQ(st.st_uid, Uid("site711")) << e.yol;
    EXPECT_EQ(st.st_gid, Gid("www-data")) << e.yol;
  }
  auto sil = Istek("dosya_sil", "public");
  sil.Adlar = {"yuklenen.txt", "yeni-klasor"};
  EXPECT_EQ(Hata(sil), "");
}

TEST_F(DosyaKum, DusmancaArsivlerKlasordeKalir) {
  const std::string once = Iz();
  const std::string hedef = kBirKok + "/public/arsiv";
  fs::create_directories(hedef);
  SiteninYap(hedef);
  auto yap = [&](const std::string& tur, const std::string& ad) {
    auto r = Calistir({"python3", std::string(NORVIK_KAYNAK) + "/tests/ajan/dosya/arsiv_yap.py", tur, hedef + "/" + ad});
    ASSERT_TRUE(r.Basarili()) << r.hata_cikti;
    // The archive is given to the site user, since files owned by someone else are refused before
    // they are opened.
    SiteninYap(hedef + "/" + ad);
  };
  yap("dusmanca-zip", "h.zip");
  yap("dusmanca-tgz", "h.tgz");
  auto z = OrtakAjan().Cagir(Istek("arsiv_ac", "public/arsiv/h.zip"));
  ASSERT_FALSE(z.hata) << *z.hata;
  EXPECT_EQ(z.yanit->Mesaj,
            "13 dosya ve 3 yeni klasör çıkarıldı; 4 öğe atlandı (bağlantı, özel dosya veya değiştirilemeyen dosya).");
  auto t = OrtakAjan().Cagir(Istek("arsiv_ac", "public/arsiv/h.tgz"));
  ASSERT_FALSE(t.hata) << *t.hata;
  EXPECT_NE(t.yanit->Mesaj.find("4 öğe atlandı"), std::string::npos) << t.yanit->Mesaj;
  // The entry meant for /etc/passwd ends up below the folder of the archive, and the comparison of
  // Iz() below shows that the real file was not touched.
  EXPECT_EQ(Oku(hedef + "/etc/passwd"), "tirmanan\n");
  struct stat st{};
  ASSERT_EQ(::stat((hedef + "/suid").c_str(), &st), 0);
  // The set-user-id bit is dropped on extraction: the mode is a plain 0755 and the owner is the
  // site user, not root.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, Uid("site711"));
  // lstat finds a link even when its target is missing, so its failure proves that nothing was
  // created under the name.
  EXPECT_NE(::lstat((hedef + "/bag").c_str(), &st), 0);
  EXPECT_NE(::lstat((hedef + "/sert").c_str(), &st), 0);
  // Compress a selection and read it back with the standard tool.
  auto c = Istek("arsiv_yap", "public/arsiv");
  c.Adlar = {"etc", "x", "d"};
  c.Ad = "paket";
  auto cv = OrtakAjan().Cagir(c);
  ASSERT_FALSE(cv.hata) << *cv.hata;
  EXPECT_EQ(cv.yanit->Mesaj, "5 dosya paket.zip arşivine sıkıştırıldı.");
  // Python's zipfile reads the result, so the check does not depend on the agent's own archive
  // code.
  auto l = Calistir({"python3", "-m", "zipfile", "-l", hedef + "/paket.zip"});
  EXPECT_TRUE(l.Basarili()) << l.hata_cikti;
  EXPECT_NE(l.cikti.find("etc/passwd2"), std::string::npos) << l.cikti;
  EXPECT_EQ(Iz(), once);
  fs::remove_all(hedef);
}

// A crash here must not take the shared agent with it: these run on agents
// of their own, which also makes their memory theirs alone to measure.
TEST_F(DosyaKum, BinKatDerinAgacSikistirilirVeSilinir) {
  AjanSureci ajan("/run/norvik-ajan/dosya-derin.sock");
  ASSERT_TRUE(ajan.Hazir()) << ajan.Gunluk();
  const std::string kok = kBirKok + "/public/derin";
  // Made a folder at a time from the one above, as the site user would over
  // SFTP: no path of it is ever spelt out whole.
  {
    ASSERT_EQ(::mkdir(kok.c_str(), 0750), 0);
    metin::Fd d(::open(kok.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Each round gives the open folder to the site user, makes one folder in it and steps down. A
    // failed open ends the loop and is reported by the check after it; the deepest folder gets its
    // owner there too.
    for (int i = 0; i < 1000 && d; ++i) {
      ASSERT_EQ(::fchown(d.get(), Uid("site711"), static_cast<gid_t>(-1)), 0);
      ASSERT_EQ(::mkdirat(d.get(), "d", 0750), 0);
      d = metin::Fd(::openat(d.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ASSERT_TRUE(d);
    ASSERT_EQ(::fchown(d.get(), Uid("site711"), static_cast<gid_t>(-1)), 0);
    metin::Fd f(::openat(d.get(), "dip.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::write(f.get(), "dip", 3), 3);
    ASSERT_EQ(::fchown(f.get(), Uid("site711"), static_cast<gid_t>(-1)), 0);
  }
  auto c = Istek("arsiv_yap", "public");
  c.Adlar = {"derin"};
  c.Ad = "derin";
  auto r = ajan.Cagir(c);
  ASSERT_FALSE(r.hata) << *r.hata << ajan.Gunluk();
  EXPECT_EQ(r.yanit->Mesaj, "1 dosya derin.zip arşivine sıkıştırıldı.");
  auto l = Calistir({"python3", "-c",
                     "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1]); n=z.namelist()\n"
                     "print(len(n), n[-1].count('/'), z.read(n[-1]).decode())",
                     kBirKok + "/public/derin.zip"});
  ASSERT_TRUE(l.Basarili()) << l.hata_cikti;
  // derin and the 1000 folders below it make 1001 entries, and dip.txt makes 1002. The file's name
  // passes through all 1001 folders, hence 1001 slashes.
  EXPECT_EQ(l.cikti, "1002 1001 dip\n");
  auto sil = Istek("dosya_sil", "public");
  sil.Adlar = {"derin", "derin.zip"};
  EXPECT_EQ(Hata(sil, ajan), "");
  EXPECT_FALSE(fs::exists(kok));
  EXPECT_TRUE(ajan.Cagir("bilgi").yanit->OK) << ajan.Gunluk();
  // The agent has normally removed both already. This clears up after a failed deletion so that
  // the later tests find the site as it was.
  Calistir({"rm", "-rf", kok, kBirKok + "/public/derin.zip"});
}

TEST_F(DosyaKum, MerkezDizinBombasiBellegiSisirmez) {
  AjanSureci ajan("/run/norvik-ajan/dosya-bomba.sock");
  ASSERT_TRUE(ajan.Hazir()) << ajan.Gunluk();
  const std::string zip = kBirKok + "/public/bomba.zip";
  ArsivYap("merkez-bomba", zip, 2000000);
  SiteninYap(zip);
  // Read before the archive is opened, so start-up memory is not counted as growth.
  int64_t once = TepeBellek(ajan.pid());
  ASSERT_GT(once, 0);
  // Two million records are ten times the limit of 200000, and the zero counts show that the
  // refusal comes before anything is extracted.
  EXPECT_EQ(Hata(Istek("arsiv_ac", "public/bomba.zip"), ajan),
            "arşiv açılırken hata (0 dosya ve 0 yeni klasör çıkarıldı): arşivde 200000 öğeden fazla var");
  // Two million records held by the reader would be some 300 MiB.
  EXPECT_LT(TepeBellek(ajan.pid()) - once, 32 << 10);
  EXPECT_FALSE(fs::exists(kBirKok + "/public/a"));
  EXPECT_TRUE(ajan.Cagir("bilgi").yanit->OK) << ajan.Gunluk();
  fs::remove(zip);
}

TEST_F(DosyaKum, DarDiskteArsivReddedilir) {
  // A site whose folder is a file system far below the 2 GiB that must stay free.
  const std::string d = "dosya-dar.example", kok = "/srv/sites/" + d;
  auto r = Istek("site_ekle", "", 713, d);
  r.PHP = "8.2";
  ASSERT_EQ(Hata(r), "");
  // The mount hides the folders that site_ekle made, so public, logs and tmp are made again on it
  // with their owners and modes.
  ASSERT_EQ(::mount("kum-dar", kok.c_str(), "tmpfs", 0, "size=32m,mode=0755"), 0) << std::strerror(errno);
  uid_t u = Uid("site713");
  for (auto [ad, mod, grup] : {std::tuple<const char*, mode_t, gid_t>{"public", 02750, Gid("www-data")},
                               {"logs", 0750, Gid("site713")},
                               {"tmp", 0700, Gid("site713")}}) {
    fs::create_directory(kok + "/" + ad);
    ::chown((kok + "/" + ad).c_str(), u, grup);
    ::chmod((kok + "/" + ad).c_str(), mod);
  }
  auto a = Calistir({"python3", std::string(NORVIK_KAYNAK) + "/tests/ajan/dosya/arsiv_yap.py", "basit-zip",
                     kok + "/public/a.zip"});
  ASSERT_TRUE(a.Basarili());
  ::chown((kok + "/public/a.zip").c_str(), u, static_cast<gid_t>(-1));
  // A file system of 32 MiB can never have 2 GiB free, so extraction stops before its first file.
  EXPECT_EQ(Hata(Istek("arsiv_ac", "public/a.zip", 713, d)),
            "arşiv açılırken hata (0 dosya ve 0 yeni klasör çıkarıldı): diskte yeterli boş yer kalmadı, işlem durduruldu");
  auto c = Istek("arsiv_yap", "public", 713, d);
  c.Adlar = {"a.zip"};
  EXPECT_EQ(Hata(c), "diskte yeterli boş yer kalmadı, işlem durduruldu");
  std::vector<std::string> kalan;
  for (auto& e : fs::directory_iterator(kok + "/public")) kalan.push_back(e.path().filename());
  // The refused commands must leave nothing behind, neither part of an extraction nor a
  // half-written zip.
  EXPECT_EQ(kalan, std::vector<std::string>{"a.zip"});
  // Unmounted before site_sil, because a folder that is a mount point cannot be removed.
  ASSERT_EQ(::umount(kok.c_str()), 0);
  EXPECT_EQ(Hata(Istek("site_sil", "", 713, d)), "");
}

TEST_F(DosyaKum, BosYerSiniriYazarkenKorunur) {
  // Just over the 2 GiB floor: each archive passes every up-front check and
  // only the bytes really written take the site below it.
  const std::string d = "dosya-sinir.example", kok = "/srv/sites/" + d;
  auto r = Istek("site_ekle", "", 714, d);
  r.PHP = "8.2";
  ASSERT_EQ(Hata(r), "");
  // 2096 MiB is 48 MiB above the floor of 2048. The packed archives have to fit into that room,
  // while 128 MiB of unpacked data does not.
  ASSERT_EQ(::mount("kum-sinir", kok.c_str(), "tmpfs", 0, "size=2096m,mode=0755"), 0) << std::strerror(errno);
  uid_t u = Uid("site714");
  fs::create_directory(kok + "/public");
  ::chown((kok + "/public").c_str(), u, Gid("www-data"));
  ::chmod((kok + "/public").c_str(), 02750);
  // A zip entry of 128 MiB whose headers declare one byte, and a tar entry of
  // 128 MiB that says so: neither fits above the floor.
  ArsivYap("yalanci-zip", kok + "/public/yalan.zip", 128);
  ArsivYap("buyuk-tgz", kok + "/public/buyuk.tgz", 128);
  for (const char* a : {"yalan.zip", "buyuk.tgz"}) ::chown((kok + "/public/" + a).c_str(), u, static_cast<gid_t>(-1));
  // The second archive also begins above the floor only because the partial output of the first
  // has been removed by then.
  for (const char* a : {"yalan.zip", "buyuk.tgz"})
    EXPECT_EQ(Hata(Istek("arsiv_ac", std::string("public/") + a, 714, d)),
              "arşiv açılırken hata (0 dosya ve 0 yeni klasör çıkarıldı): diskte yeterli boş yer kalmadı, işlem "
              "durduruldu")
        << a;
  std::vector<std::string> kalan;
  for (auto& e : fs::directory_iterator(kok + "/public")) kalan.push_back(e.path().filename());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(kalan.begin(), kalan.end());
  EXPECT_EQ(kalan, (std::vector<std::string>{"buyuk.tgz", "yalan.zip"}));
  ASSERT_EQ(::umount(kok.c_str()), 0);
  EXPECT_EQ(Hata(Istek("site_sil", "", 714, d)), "");
}

}  // namespace
