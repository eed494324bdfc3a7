// Archive extraction and compression on a scratch site folder, with archives
// built by Python's zipfile and tarfile, hostile ones included, and site
// files that change or are mostly holes while they are compressed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "ajan/dosya/arsiv.h"
#include "ajan/dosya/sitefs.h"
#include "ajan/gecici.h"
#include "metin/hata.h"
#include "metin/surec.h"

namespace {

namespace fs = std::filesystem;
using namespace ajan::dosya;
using ajantest::GeciciKlasor;

// Gives the error's text, or an empty string when f throws nothing. Only metin::Hata is caught;
// another exception type leaves the helper and fails the test.
std::string Hatasi(const std::function<void()>& f) {
  try {
    f();
  } catch (const metin::Hata& e) {
    return e.what();
  }
  return "";
}

bool Root() { return ::geteuid() == 0; }

// The order of the members matters: they are initialised from top to bottom, and Ac(), which makes
// fs, reads kok and uid. The member fs does not hide the namespace of that name, because a name
// before :: is looked up among namespaces and types only.
struct Site {
  GeciciKlasor g;
  std::string kok = g.yol() + "/site";
  // Root can give files away, so it plays a site with a uid of its own; an ordinary user can only
  // be the site itself, and cases with a second owner are then left out.
  uid_t uid = Root() ? 4242 : ::getuid();
  SiteFS fs = Ac();

  SiteFS Ac() {
    for (const char* d : {"", "/public", "/logs", "/tmp"}) {
      fs::create_directories(kok + d);
      // The site folder itself, the empty name in the list, stays with the user running the test;
      // only the three folders in it go to the site.
      if (*d) ::lchown((kok + d).c_str(), uid, static_cast<gid_t>(-1));
    }
    return SiteFS(metin::Fd(::open(kok.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), uid, kok);
  }
  std::string Tam(const std::string& rel) const { return kok + "/" + rel; }
  void Sahip(const std::string& rel, uid_t u) const { ::lchown(Tam(rel).c_str(), u, static_cast<gid_t>(-1)); }
  // Builds the archive with the Python script: tur picks the kind, and n is passed on only when it
  // is not zero. The file is handed to the site afterwards, because the script runs as the test's
  // user. The ASSERT leaves only this method, so after a failure the calling test runs on without
  // the archive.
  void Arsiv(const std::string& tur, const std::string& rel, int n = 0) const {
    metin::Komut k;
    k.argv = {"python3", std::string(NORVIK_KAYNAK) + "/tests/ajan/dosya/arsiv_yap.py", tur, Tam(rel)};
    if (n) k.argv.push_back(std::to_string(n));
    auto r = metin::Calistir(k);
    ASSERT_TRUE(r.Basarili()) << r.cikti;
    Sahip(rel, uid);
  }
  struct stat Durum(const std::string& rel) const {
    struct stat st{};
    // A real entry has its type bits set in st_mode, so zero can stand for "not there", which is
    // what Var tests. lstat does not follow links, so a dangling link counts as present.
    if (::lstat(Tam(rel).c_str(), &st) != 0) st.st_mode = 0;
    return st;
  }
  bool Var(const std::string& rel) const { return Durum(rel).st_mode != 0; }
  // Paths below rel at any depth, sorted because a directory is read in no fixed order.
  std::vector<std::string> Icerik(const std::string& rel) const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(Tam(rel))) out.push_back(fs::relative(e.path(), Tam(rel)).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(Arsiv, DusmancaZipKlasorundeKalir) {
  if (!Root()) GTEST_SKIP() << "root'a ait girdiler için root gerekir";
  Site s;
  s.Arsiv("dusmanca-zip", "public/h.zip");
  // Made by root and not handed over, like kokdosya below, while benim and dizinvar go to the
  // site: extraction may replace or fill only what the site owns.
  fs::create_directories(s.Tam("public/kokdizin"));
  { std::ofstream(s.Tam("public/kokdosya")) << "eski"; }
  { std::ofstream(s.Tam("public/benim")) << "eski"; }
  s.Sahip("public/benim", s.uid);
  fs::create_directories(s.Tam("public/dizinvar"));
  s.Sahip("public/dizinvar", s.uid);
  EXPECT_EQ(extract(s.fs, "public/h.zip"),
            "10 dosya ve 2 yeni klasör çıkarıldı; 7 öğe atlandı (bağlantı, özel dosya veya değiştirilemeyen dosya).");
  // The climbing, the absolute and the backslash path lose what would lead out and land below the
  // archive's own folder: ../../etc/passwd, for one, becomes etc/passwd.
  EXPECT_EQ(ajantest::DosyaOku(s.Tam("public/etc/passwd")), "tirmanan\n");
  EXPECT_EQ(ajantest::DosyaOku(s.Tam("public/etc/passwd2")), "mutlak\n");
  EXPECT_EQ(ajantest::DosyaOku(s.Tam("public/x")), "ters\n");
  // The site's own file is replaced, while root's kokdosya keeps its old text and counts as
  // skipped.
  EXPECT_EQ(ajantest::DosyaOku(s.Tam("public/benim")), "yeni\n");
  EXPECT_EQ(ajantest::DosyaOku(s.Tam("public/kokdosya")), "eski");
  EXPECT_FALSE(s.Var("public/bag"));
  EXPECT_FALSE(s.Var("public/kokdizin/a"));
  EXPECT_FALSE(s.Var("public/k"));
  struct {
    const char* ad;
    mode_t mod;
  } modlar[] = {{"public/suid", 0755}, {"public/hepsi", 0775}, {"public/gizli", 0640},
                {"public/dos-salt", 0644}, {"public/d", 0750}, {"public/etc", 0750}};
  for (auto m : modlar) {
    auto st = s.Durum(m.ad);
    // The mask 07777 takes in the set-id and sticky bits, so one that survived extraction would
    // show. The etc folder, which the extraction made itself, is expected with 0750.
    EXPECT_EQ(st.st_mode & 07777, m.mod) << m.ad;
    EXPECT_EQ(st.st_uid, s.uid) << m.ad;
  }
  EXPECT_LT(s.Durum("public/x").st_mtime, 1600000000) << "times come from the entries";
  // Nothing beside the site folder, nothing hidden left behind.
  for (auto& e : s.Icerik("public")) EXPECT_EQ(e.find(".nk-yukleme-"), std::string::npos) << e;
  // The scratch folder above the site must hold the site and nothing else, which a path climbing
  // one level too far would break.
  std::vector<std::string> ust;
  for (auto& e : fs::directory_iterator(s.g.yol())) ust.push_back(e.path().filename());
  EXPECT_EQ(ust, std::vector<std::string>{"site"});
}

TEST(Arsiv, DusmancaTarGz) {
  Site s;
  // The odd case of the ending is on purpose: the type is told from the name without regard to
  // case.
  s.Arsiv("dusmanca-tgz", "public/yedek.tar.GZ");
  EXPECT_EQ(extract(s.fs, "public/yedek.tar.GZ"),
            "6 dosya ve 3 yeni klasör çıkarıldı; 4 öğe atlandı (bağlantı, özel dosya veya değiştirilemeyen dosya).");
  EXPECT_EQ(ajantest::DosyaOku(s.Tam("public/etc/passwd")), "tirmanan\n");
  // At 150 letters the name does not fit the 100-byte name field of a tar header, so the reader
  // has to take it from an extension record.
  EXPECT_EQ(ajantest::DosyaOku(s.Tam("public/d/" + std::string(150, 'u') + ".txt")), "uzun\n");
  EXPECT_EQ(ajantest::DosyaOku(s.Tam("public/ş/ğ.txt")), "utf8\n");
  EXPECT_EQ(s.Durum("public/suid").st_mode & 07777, 0755u);
  // The link, the hard link, the pipe and the device are left out, which matches the four skipped
  // entries in the answer.
  for (const char* yok : {"public/bag", "public/sert", "public/boru", "public/aygit"}) EXPECT_FALSE(s.Var(yok)) << yok;
}

TEST(Arsiv, SinirlarYazmadanOnceReddeder) {
  Site s;
  // One entry over the limit of 200000. A zip lists its entries in a directory, so the refusal
  // comes before anything is written and both counts are 0.
  s.Arsiv("cok-zip", "public/cok.zip", 200001);
  EXPECT_EQ(Hatasi([&] { extract(s.fs, "public/cok.zip"); }),
            "arşiv açılırken hata (0 dosya ve 0 yeni klasör çıkarıldı): arşivde 200000 öğeden fazla var");
  s.Arsiv("buyuk-zip", "public/buyuk.zip");
  EXPECT_EQ(Hatasi([&] { extract(s.fs, "public/buyuk.zip"); }),
            "arşiv açılırken hata (0 dosya ve 0 yeni klasör çıkarıldı): arşivin açılmış boyutu 20 GB sınırını aşıyor");
  // Only the two archives are there: neither refusal left a file or a folder.
  EXPECT_EQ(s.Icerik("public"), (std::vector<std::string>{"buyuk.zip", "cok.zip"}));
  // A tar archive is counted as it is read: the entries before the limit stay.
  s.Arsiv("cok-tar", "tmp/cok.tar", 200001);
  EXPECT_EQ(Hatasi([&] { extract(s.fs, "tmp/cok.tar"); }),
            "arşiv açılırken hata (0 dosya ve 1 yeni klasör çıkarıldı): arşivde 200000 öğeden fazla var");
  EXPECT_TRUE(s.Var("tmp/d"));
}

TEST(Arsiv, TurlerVeBozukArsivler) {
  Site s;
  s.Arsiv("deflate64-zip", "public/b.zip");
  EXPECT_EQ(Hatasi([&] { extract(s.fs, "public/b.zip"); }),
            "arşiv açılırken hata (0 dosya ve 0 yeni klasör çıkarıldı): b.txt: desteklenmeyen sıkıştırma yöntemi "
            "(Deflate64 vb.); arşivi 7-Zip'te \"Deflate\" yöntemiyle veya Windows'un \"Sıkıştırılmış klasöre "
            "gönder\" seçeneğiyle yeniden oluşturun");
  // The type is judged by the name alone here, so the single byte inside is never taken for a
  // damaged archive.
  for (const char* ad : {"public/a.tar.bz2", "public/a.rar", "public/a"}) {
    { std::ofstream(s.Tam(ad)) << "x"; }
    s.Sahip(ad, s.uid);
    EXPECT_EQ(Hatasi([&] { extract(s.fs, ad); }), "desteklenmeyen arşiv türü (.zip, .tar.gz, .tgz veya .tar olmalı)");
  }
  // 300 bytes of x are no archive of either kind. The .tgz gets the message about an unreadable
  // tar, whereas a sound tar without gzip under such a name is told about the missing gzip header,
  // as GzipAdiTasiyanDuzTarAcilmaz checks.
  for (const char* ad : {"public/bozuk.zip", "public/bozuk.tgz"}) {
    { std::ofstream(s.Tam(ad)) << std::string(300, 'x'); }
    s.Sahip(ad, s.uid);
  }
  EXPECT_EQ(Hatasi([&] { extract(s.fs, "public/bozuk.zip"); }),
            "arşiv açılırken hata (0 dosya ve 0 yeni klasör çıkarıldı): zip dosyası okunamadı (bozuk olabilir)");
  EXPECT_EQ(Hatasi([&] { extract(s.fs, "public/bozuk.tgz"); }),
            "arşiv açılırken hata (0 dosya ve 0 yeni klasör çıkarıldı): tar arşivi okunamadı (bozuk olabilir)");
  s.Arsiv("basit-zip", "public/Site.ZIP");
  EXPECT_EQ(extract(s.fs, "public/Site.ZIP"), "2 dosya ve 1 yeni klasör çıkarıldı.");
  EXPECT_EQ(s.Durum("public/z/bir.txt").st_mode & 0777, 0644u);
}

TEST(Arsiv, SikistirVeGeriAc) {
  Site s;
  fs::create_directories(s.Tam("public/src/alt"));
  { std::ofstream(s.Tam("public/src/alt/a.txt")) << "aaaa"; }
  { std::ofstream(s.Tam("public/src/b.txt")) << "bb"; }
  { std::ofstream(s.Tam("public/c.txt")) << "c"; }
  ::symlink("/etc/passwd", s.Tam("public/src/bag").c_str());
  for (const char* p : {"public/src", "public/src/alt", "public/src/alt/a.txt", "public/src/b.txt", "public/c.txt",
                        "public/src/bag"})
    s.Sahip(p, s.uid);
  ::chmod(s.Tam("public/src/b.txt").c_str(), 0600);
  // The symbolic link is always skipped. As root there is also a file that the site does not own,
  // which makes two.
  int beklenenAtlanan = 1;
  if (Root()) {
    { std::ofstream(s.Tam("public/src/kok.txt")) << "root"; }
    ++beklenenAtlanan;
  }
  // The name gets .zip appended; a name that already ends so, in either case, is kept as it is, as
  // Yedek2.ZIP shows further down.
  std::string m = compress(s.fs, "public", {"src", "c.txt"}, "yedek");
  EXPECT_EQ(m, "3 dosya yedek.zip arşivine sıkıştırıldı; " + std::to_string(beklenenAtlanan) +
                   " öğe atlandı (bağlantı veya site kullanıcısına ait olmayan).");
  auto st = s.Durum("public/yedek.zip");
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_uid, s.uid);
  metin::Komut k;
  // Python's zipfile reads the result, so the test does not rest on the project's own reader. The
  // upper 16 bits of external_attr hold the Unix mode.
  k.argv = {"python3", "-c",
            "import sys,zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
            "print(i.filename, oct(i.external_attr >> 16), i.file_size)",
            s.Tam("public/yedek.zip")};
  auto r = metin::Calistir(k);
  ASSERT_TRUE(r.Basarili()) << r.cikti;
  // src comes before c.txt, as in the selection and not by the alphabet, and a folder comes before
  // what is in it. The modes 0755 and 0644 follow from the usual umask of 022; 0600 was set above.
  EXPECT_EQ(r.cikti,
            "src/ 0o40755 0\nsrc/alt/ 0o40755 0\nsrc/alt/a.txt 0o100644 4\nsrc/b.txt 0o100600 2\nc.txt 0o100644 1\n");
  EXPECT_EQ(compress(s.fs, "public", {"c.txt"}, "Yedek2.ZIP"), "1 dosya Yedek2.ZIP arşivine sıkıştırıldı.");
  EXPECT_EQ(Hatasi([&] { compress(s.fs, "public", {"c.txt"}, "yedek"); }), "yedek.zip zaten var");
  EXPECT_EQ(Hatasi([&] { compress(s.fs, "public", {"c.txt"}, ".nk-yukleme-x.zip"); }), "geçersiz arşiv adı");
  EXPECT_EQ(Hatasi([&] { compress(s.fs, "public", {"c.txt"}, "a/b"); }), "geçersiz arşiv adı");
  EXPECT_EQ(Hatasi([&] { compress(s.fs, "public", {}, "x"); }), "sıkıştırılacak bir şey seçilmedi");
  EXPECT_EQ(Hatasi([&] { compress(s.fs, "public", {"../x"}, "x"); }), "geçersiz ad");
  EXPECT_EQ(Hatasi([&] { compress(s.fs, "public", {"yok"}, "x"); }), "dosya veya klasör bulunamadı");
  // None of the refused calls that asked for x may leave an archive behind.
  EXPECT_FALSE(s.Var("public/x.zip"));
  for (auto& e : s.Icerik("public")) EXPECT_EQ(e.find(".nk-yukleme-"), std::string::npos) << e;
  // The archive unpacks again to the same bytes.
  fs::create_directories(s.Tam("tmp/geri"));
  s.Sahip("tmp/geri", s.uid);
  // Moved to a folder of its own, because extraction writes beside the archive and would otherwise
  // meet the original files.
  fs::rename(s.Tam("public/yedek.zip"), s.Tam("tmp/geri/yedek.zip"));
  EXPECT_EQ(extract(s.fs, "tmp/geri/yedek.zip"), "3 dosya ve 2 yeni klasör çıkarıldı.");
  EXPECT_EQ(ajantest::DosyaOku(s.Tam("tmp/geri/src/alt/a.txt")), "aaaa");
}

TEST(Arsiv, GzipAdiTasiyanDuzTarAcilmaz) {
  Site s;
  // A plain tar is not quietly accepted under a gzip name, in either spelling; the same content as
  // .tar opens below.
  for (const char* ad : {"public/duz.tar.gz", "public/duz.TGZ"}) {
    s.Arsiv("basit-tar", ad);
    EXPECT_EQ(Hatasi([&] { extract(s.fs, ad); }),
              "arşiv açılırken hata (0 dosya ve 0 yeni klasör çıkarıldı): gzip başlığı okunamadı: dosya .tar.gz/.tgz "
              "adını taşıyor ama gzip ile sıkıştırılmamış")
        << ad;
  }
  EXPECT_FALSE(s.Var("public/duz.txt"));
  s.Arsiv("basit-tar", "public/duz.tar");
  EXPECT_EQ(extract(s.fs, "public/duz.tar"), "1 dosya ve 0 yeni klasör çıkarıldı.");
}

TEST(Arsiv, MerkezDizinKayitlariOkuyucudanOnceSayilir) {
  // Every record names the same entry, which the reader then shows once: only
  // the records themselves tell how many there are, in either end record.
  Site s;
  for (const char* tur : {"merkez-bomba", "merkez-bomba64"}) {
    std::string ad = std::string("public/") + tur + ".zip";
    s.Arsiv(tur, ad, 200001);
    EXPECT_EQ(Hatasi([&] { extract(s.fs, ad); }),
              "arşiv açılırken hata (0 dosya ve 0 yeni klasör çıkarıldı): arşivde 200000 öğeden fazla var")
        << tur;
    EXPECT_FALSE(s.Var("public/a")) << tur;
    // Written over the same path with three records for the one entry: below the limit, the
    // archive is read and gives a single file.
    s.Arsiv(tur, ad, 3);
    EXPECT_EQ(extract(s.fs, ad), "1 dosya ve 0 yeni klasör çıkarıldı.") << tur;
    EXPECT_EQ(ajantest::DosyaOku(s.Tam("public/a")), "x") << tur;
    // Removed so that the next kind starts without it; otherwise the check that nothing was
    // extracted would find this file.
    fs::remove(s.Tam("public/a"));
  }
}

TEST(Arsiv, SikistirilirkenBuyuyenDosyaArsivlenmez) {
  Site s;
  const std::string p = s.Tam("public/buyuyen.log");
  { std::ofstream(p) << std::string(1 << 20, 'a'); }
  s.Sahip("public/buyuyen.log", s.uid);
  // A log being written to while it is packed.
  std::atomic<bool> dur{false};
  std::thread yazar([&] {
    metin::Fd fd(::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const std::string satir(4096, 'b');
    while (!dur) {
      if (::write(fd.get(), satir.data(), satir.size()) < 0) break;
    }
  });
  while (fs::file_size(p) < (2u << 20)) std::this_thread::yield();
  // The wait above lasts until the file has doubled to 2 MiB, so the writer is surely at work when
  // compression starts, and the size read first no longer fits the data.
  std::string h = Hatasi([&] { compress(s.fs, "public", {"buyuyen.log"}, "gunluk"); });
  // Must come before the join, since the writer loops until it sees the flag.
  dur = true;
  yazar.join();
  EXPECT_EQ(h.rfind("public/buyuyen.log: dosya sıkıştırılırken değişti (boyutu ", 0), 0u) << h;
  EXPECT_NE(h.find("arşiv oluşturulmadı"), std::string::npos) << h;
  // Neither a half-made archive nor its staging file remains.
  EXPECT_EQ(s.Icerik("public"), std::vector<std::string>{"buyuyen.log"});
}

TEST(Arsiv, SeyrekDosyaVerisiyleOkunurBoyutSiniriAsilamaz) {
  Site s;
  // 64 MiB with data only at its start and at 40 MiB.
  const std::string p = s.Tam("public/seyrek.img");
  {
    metin::Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string a(100000, 'a'), b(70000, 'b');
    ASSERT_EQ(::pwrite(fd.get(), a.data(), a.size(), 0), static_cast<ssize_t>(a.size()));
    // 40 << 20 is byte 41943040; what lies between the a's and this place is a hole. The ftruncate
    // then lengthens the file to 67108864 bytes with another hole at its end.
    ASSERT_EQ(::pwrite(fd.get(), b.data(), b.size(), 40 << 20), static_cast<ssize_t>(b.size()));
    ASSERT_EQ(::ftruncate(fd.get(), 64 << 20), 0);
  }
  s.Sahip("public/seyrek.img", s.uid);
  EXPECT_EQ(compress(s.fs, "public", {"seyrek.img"}, "seyrek"), "1 dosya seyrek.zip arşivine sıkıştırıldı.");
  // The stored bytes are the file's, holes as zeros, by the standard reader.
  metin::Komut k;
  // testzip reads the entry and checks it against its stored CRC. The second CRC is taken over the
  // original file, whose holes read as zeros, so both agree only if the data sits at the right
  // offsets.
  k.argv = {"python3", "-c",
            "import sys,zipfile,zlib\n"
            "z=zipfile.ZipFile(sys.argv[1]); i=z.getinfo('seyrek.img')\n"
            "assert z.testzip() is None\n"
            "c=0\n"
            "with open(sys.argv[2],'rb') as f:\n"
            "  for p in iter(lambda: f.read(1<<20), b''): c=zlib.crc32(p,c)\n"
            "print(i.file_size, i.CRC == c)",
            s.Tam("public/seyrek.zip"), p};
  auto r = metin::Calistir(k);
  ASSERT_TRUE(r.Basarili()) << r.cikti;
  EXPECT_EQ(r.cikti, std::to_string(64 << 20) + " True\n");
  // Over the unpacked limit by its holes alone: refused before it is read.
  {
    metin::Fd fd(::open(s.Tam("public/dev.img").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    // One byte over the limit in size, yet without data on disk: the limit counts the size of a
    // file, not the blocks it uses.
    ASSERT_EQ(::ftruncate(fd.get(), kArsivBoyutSiniri + 1), 0);
  }
  s.Sahip("public/dev.img", s.uid);
  EXPECT_EQ(Hatasi([&] { compress(s.fs, "public", {"seyrek.img", "dev.img"}, "dev"); }),
            "sıkıştırılacak dosyaların toplam boyutu 20 GB sınırını aşıyor");
  EXPECT_FALSE(s.Var("public/dev.zip"));
}

TEST(Arsiv, SikistirmaOgeSiniri) {
  // A folder of more names than an extraction accepts, as cheap links to a
  // few empty files (a file system caps the links of one): refused from its
  // listing, before the writer records any.
  Site s;
  fs::create_directories(s.Tam("public/cok"));
  // The folder and the empty files must belong to the site, or they would be skipped and the limit
  // never reached. A hard link shares its file's owner, so one change for each of the eight files
  // covers all the names.
  s.Sahip("public/cok", s.uid);
  for (int k = 0; k < 8; ++k) {
    { std::ofstream(s.Tam("public/bos" + std::to_string(k))) << ""; }
    s.Sahip("public/bos" + std::to_string(k), s.uid);
  }
  // The <= makes one name more than the limit. Spread over eight files, 200001 names come to about
  // 25000 links each.
  for (int64_t i = 0; i <= kArsivOgeSiniri; ++i)
    ASSERT_EQ(::link(s.Tam("public/bos" + std::to_string(i % 8)).c_str(),
                     s.Tam("public/cok/" + std::to_string(i)).c_str()),
              0);
  EXPECT_EQ(Hatasi([&] { compress(s.fs, "public", {"cok"}, "cok"); }), "sıkıştırılacak 200000 öğeden fazla var");
  EXPECT_FALSE(s.Var("public/cok.zip"));
}

TEST(Arsiv, SikistirmaYolSinirlari) {
  // Made a folder at a time: no path of it is ever spelt out whole.
  Site s;
  // Makes public/ad with kat folders named d inside one another and returns a handle to the
  // innermost. Each step works relative to the folder before it, so the depth is not bounded by
  // the length of a path.
  auto derin = [&](const std::string& ad, int kat) {
    fs::create_directories(s.Tam("public/" + ad));
    s.Sahip("public/" + ad, s.uid);
    metin::Fd d(::open(s.Tam("public/" + ad).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < kat; ++i) {
      EXPECT_EQ(::mkdirat(d.get(), "d", 0750), 0);
      // The openat call uses the old handle before the assignment replaces it, so the parent stays
      // open as long as it is needed.
      d = metin::Fd(::openat(d.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      EXPECT_EQ(::fchown(d.get(), s.uid, static_cast<gid_t>(-1)), 0);
    }
    return d;
  };
  // A name over PATH_MAX: the format's length field would be cut.
  derin("uzun", 2100);
  // The message shows only the first 63 bytes of the path. "uzun" and 30 times "/d" make 64, so
  // the cut takes the last d. The path itself is 4 + 2100 * 2 = 4204 bytes, over the 4096 allowed.
  std::string bas = "uzun";
  while (bas.size() < 63) bas += "/d";
  bas.resize(63);
  EXPECT_EQ(Hatasi([&] { compress(s.fs, "public", {"uzun"}, "uzun"); }),
            bas + "…: yol arşive konamayacak kadar uzun (4096 bayttan uzun)");
  // Names below it, but more of their bytes than the writer is let hold.
  {
    // The innermost path has 5 + 1700 * 2 = 3405 bytes, which is allowed by itself. With 21000
    // names in that folder the paths add up to over 71 million bytes, past 64 MB, while the number
    // of entries stays far below 200000.
    metin::Fd d = derin("genis", 1700);
    metin::Fd f(::openat(d.get(), "0", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::fchown(f.get(), s.uid, static_cast<gid_t>(-1)), 0);
    for (int i = 1; i < 21000; ++i) ASSERT_EQ(::linkat(d.get(), "0", d.get(), std::to_string(i).c_str(), 0), 0);
  }
  EXPECT_EQ(Hatasi([&] { compress(s.fs, "public", {"genis"}, "genis"); }),
            "arşive konacak yolların toplam uzunluğu 64 MB sınırını aşıyor");
  EXPECT_FALSE(s.Var("public/uzun.zip") || s.Var("public/genis.zip"));
  // Removed here through a handle on public, because the deepest path in uzun is too long to be
  // named in one call.
  for (const char* ad : {"uzun", "genis"}) {
    metin::Fd p(::open(s.Tam("public").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(SilAgac(p.get(), ad), 0) << ad;
  }
}

}  // namespace
