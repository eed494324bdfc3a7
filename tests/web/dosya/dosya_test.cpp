// The file manager's pages against a stand-in agent that passes real
// descriptors: rows and their rules, the actions' requests, audit rows and
// answers, uploads, downloads with ranges, and the editor's line ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "web/dosya/dosya.h"
#include "web/site_ortam.h"

namespace web {
namespace {

namespace fs = std::filesystem;
using namespace web::dosya;

ajanproto::Dosya D(std::string ad, bool klasor = false, bool sahip = true, int64_t boyut = 10) {
  ajanproto::Dosya d;
  d.Ad = std::move(ad);
  d.Klasor = klasor;
  d.Sahip = sahip;
  d.Boyut = boyut;
  d.Mod = "644";
  return d;
}

TEST(DosyaSayfa, SatirKurallari) {
  // The extension is what follows the last dot. A leading dot counts, so .htaccess has one, while
  // a trailing dot or no dot at all gives an empty string.
  EXPECT_EQ(fileExt(".htaccess"), "htaccess");
  EXPECT_EQ(fileExt("site.TAR.gz"), "gz");
  EXPECT_EQ(fileExt("a."), "");
  EXPECT_EQ(fileExt("README"), "");
  // The size limit for editing is inclusive: 2097152 bytes can still be edited, 3 << 20 = 3145728
  // cannot. The last extension decides, so .env.local is judged by "local". With sahip false the
  // same Site.TAR.GZ loses both its archive mark and its icon.
  struct {
    ajanproto::Dosya d;
    bool duzenlenir, arsiv;
    const char* ikon;
  } durumlar[] = {
      {D(".gitignore"), true, false, "file-text"},
      {D(".env.local"), false, false, "file"},
      {D("README"), true, false, "file-text"},
      {D("buyuk.txt", false, true, 3 << 20), false, false, "file"},
      {D("Site.TAR.GZ"), false, true, "file-archive"},
      {D("Site.TAR.GZ", false, false), false, false, "file"},
      {D("logo.PNG"), false, false, "image"},
      {D("app.vue"), true, false, "file-code"},
      {D("wp-content", true), false, false, "folder"},
      {D("tam.txt", false, true, 2097152), true, false, "file-text"},
  };
  for (auto& d : durumlar) {
    auto f = newFileRow("public", d.d);
    EXPECT_EQ(f.Editable, d.duzenlenir) << d.d.Ad;
    EXPECT_EQ(f.Archive, d.arsiv) << d.d.Ad;
    EXPECT_EQ(f.Icon, d.ikon) << d.d.Ad;
    EXPECT_EQ(f.Path, "public/" + d.d.Ad);
  }
  // An empty folder adds no separator: the path is "public", not "/public".
  EXPECT_EQ(newFileRow("", D("public", true)).Path, "public");
  EXPECT_EQ(filesURL(3, "public/a b"), "/siteler/3/dosyalar?yol=public%2Fa+b");
  // The parent of the top folder is empty, and a path that climbs out with ".." falls back to
  // "public" instead of being followed.
  EXPECT_EQ(parentDir("public/wp-content"), "public");
  EXPECT_EQ(parentDir("public"), "");
  EXPECT_EQ(parentDir("../../etc"), "public");
  // A trailing slash does not count as an empty last element, and an empty path gives ".".
  EXPECT_EQ(sonOge("public/a/"), "a");
  EXPECT_EQ(sonOge(""), ".");
  // Three forms by content: a plain name stays bare, a space or quote brings quotes with backslash
  // escapes, and non-ASCII or control bytes switch to the percent-encoded utf-8 form. The CR and
  // LF in the last name become %0D%0A, so the name cannot start a header line of its own.
  EXPECT_EQ(contentDisposition("rapor.pdf"), "attachment; filename=rapor.pdf");
  EXPECT_EQ(contentDisposition("a b\"c.txt"), "attachment; filename=\"a b\\\"c.txt\"");
  EXPECT_EQ(contentDisposition("şölen 1.txt"), "attachment; filename*=utf-8''%C5%9F%C3%B6len%201.txt");
  EXPECT_EQ(contentDisposition("a\r\nX: y"), "attachment; filename*=utf-8''a%0D%0AX%3A%20y");
  // Only the shape is compared, eight digits, a dash and six digits, so the check holds whatever
  // time zone the name is made in.
  EXPECT_TRUE(std::regex_match(varsayilanZipAdi(1700000000), std::regex(R"(arsiv-\d{8}-\d{6}\.zip)")));
}

// A stand-in agent over a scratch folder: opens files for download, hands out
// staging files for uploads and refuses an existing name without uzerine.
struct DosyaOrtam {
  // Members are initialised in declaration order, and id calls o.Site, so o has to stay declared
  // before id.
  std::string kok;
  // The callback keeps this pointer, so the object must stay at one address for as long as o can
  // receive requests.
  SiteOrtam o;
  int64_t id;
  explicit DosyaOrtam()
      : kok(Gecici()), o([this](const ajanproto::Request& q) { return Cevap(q); }), id(o.Site("ornek.com")) {}
  ~DosyaOrtam() { fs::remove_all(kok); }
  // Static because it runs while the first member is being initialised. mkdtemp writes the final
  // name into its argument, hence a local array and not a string literal.
  static std::string Gecici() {
    char s[] = "/tmp/dosya-sayfa-XXXXXX";
    return ::mkdtemp(s);
  }
  // Starts from success, and each branch changes only what differs. A command without a branch,
  // such as dosya_sil or dosya_izin, therefore succeeds with empty fields, and the tests look at
  // the recorded request instead.
  std::optional<ajanproto::Response> Cevap(const ajanproto::Request& q) {
    ajanproto::Response r;
    r.OK = true;
    if (q.Komut == "dosya_liste") {
      // The same two entries answer for whatever folder is asked, so tests on deeper paths still
      // get rows.
      r.Dosyalar = {D("wp-content", true), D("index.php")};
    } else if (q.Komut == "dosya_ac") {
      // Only the last path element is used: public/yok.txt is looked for as yok.txt directly in
      // the scratch folder.
      r.Dosya = metin::Fd(::open((kok + "/" + fs::path(q.Yol).filename().string()).c_str(), O_RDONLY | O_CLOEXEC));
      if (!r.Dosya) {
        r.OK = false;
        r.Hata = "dosya veya klasör bulunamadı";
      }
    } else if (q.Komut == "dosya_yukle") {
      // The counter keeps staging names apart (.nk-yukleme-0, then .nk-yukleme-1). The finishing
      // request names the file again through Gecici.
      r.Gecici = ".nk-yukleme-" + std::to_string(sayac++);
      r.Dosya = metin::Fd(::open((kok + "/" + r.Gecici).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    } else if (q.Komut == "dosya_yukle_bitir") {
      // An empty final name abandons the upload, so just the staged file goes.
      if (q.Ad.empty()) {
        fs::remove(kok + "/" + q.Gecici);
      } else if (fs::exists(kok + "/" + q.Ad) && !q.Uzerine) {
        // A refusal also drops the staged file and leaves the existing one untouched.
        fs::remove(kok + "/" + q.Gecici);
        r.OK = false;
        r.Hata = q.Ad + " zaten var (üzerine yazmak için kutuyu işaretleyin)";
      } else {
        // Reached when the name is free or uzerine was set. rename replaces an existing target, so
        // overwriting needs no step of its own.
        fs::rename(kok + "/" + q.Gecici, kok + "/" + q.Ad);
      }
    } else if (q.Komut == "dosya_oku") {
      r.Icerik = "a\r\nb\r\n";
    } else if (q.Komut == "arsiv_ac") {
      r.Mesaj = "2 dosya ve 1 yeni klasör çıkarıldı.";
    } else if (q.Komut == "arsiv_yap") {
      r.Mesaj = "1 dosya x.zip arşivine sıkıştırıldı.";
    } else if (q.Komut == "dosya_yaz" && q.Yol == "public/var.txt") {
      r.OK = false;
      r.Hata = "bu adla bir dosya veya klasör zaten var";
    }
    return r;
  }
  // Copies the matching requests in the order they were recorded, so at(0) is the first and back()
  // the latest. at(0) throws when the command was never sent, which fails the test.
  std::vector<ajanproto::Request> Istekler(const std::string& komut) {
    std::vector<ajanproto::Request> l;
    for (auto& q : o.ajan.Istekler())
      if (q.Komut == komut) l.push_back(q);
    return l;
  }
  siteRow Site() { return *siteByNumber(*o.srv, id, 1); }
  int sayac = 0;
};

// File names as a browser quotes them: a backslash escapes the next byte.
Istek CokParcali(const std::vector<std::pair<std::string, std::string>>& alanlar,
                 const std::vector<std::pair<std::string, std::string>>& dosyalar) {
  // The boundary must not occur inside a field or file body, or the part would end there.
  std::string s = "XyZsinir";
  std::string g;
  for (auto& [k, v] : alanlar) g += "--" + s + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  for (auto& [ad, v] : dosyalar)
    g += "--" + s + "\r\nContent-Disposition: form-data; name=\"dosya\"; filename=\"" + ad +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + v + "\r\n";
  g += "--" + s + "--\r\n";
  Istek r = SiteOrtam::Post(g);
  // Post has set a content type already and emplace does not overwrite an entry, so the old one
  // must be erased first.
  r.basliklar.erase("Content-Type");
  r.basliklar.emplace("Content-Type", "multipart/form-data; boundary=" + s);
  return r;
}

TEST(DosyaSayfa, ListeSayfasi) {
  DosyaOrtam d;
  auto site = d.Site();
  // A missing yol means public, while a present but empty one shows the top level without asking
  // the agent. Surrounding slashes are dropped, a path leaving public is refused before a request
  // is made, and an unknown ok code is ignored.
  struct {
    std::string sorgu;
    int durum;
    std::string icerir;
    size_t liste;  // dosya_liste requests made
  } durumlar[] = {
      {"", 200, "wp-content", 1},
      {"yol=", 200, "logs", 0},
      {"yol=%2Fpublic%2F", 200, "index.php", 1},
      {"yol=public%2F..%2F..%2Fetc", 400, "Geçersiz klasör yolu.", 0},
      {"ok=sil", 200, "Seçilen öğeler silindi.", 1},
      {"ok=baska", 200, "wp-content", 1},
      {"yuklendi=3", 200, "3 dosya yüklendi.", 1},
  };
  // The agent's record keeps growing, so each case is measured by the difference: after the first
  // case the total is 1, and the second must leave it at 1 for a difference of 0.
  size_t once = 0;
  for (auto& c : durumlar) {
    Yanit w;
    auto r = SiteOrtam::Get(std::to_string(d.id), c.sorgu);
    filesPage(*d.o.srv, w, r, d.o.se, d.o.u, site);
    EXPECT_EQ(w.DurumKodu(), c.durum) << c.sorgu;
    EXPECT_NE(w.govde.find(c.icerir), std::string::npos) << c.sorgu;
    size_t simdi = d.Istekler("dosya_liste").size();
    EXPECT_EQ(simdi - once, c.liste) << c.sorgu;
    once = simdi;
  }
  EXPECT_EQ(d.Istekler("dosya_liste").front().Yol, "public");
  Yanit w;
  // A count of zero must not produce the upload notice.
  auto r = SiteOrtam::Get(std::to_string(d.id), "yuklendi=0");
  filesPage(*d.o.srv, w, r, d.o.se, d.o.u, site);
  EXPECT_EQ(w.govde.find("dosya yüklendi."), std::string::npos);
  // Folders first as the agent sent them, breadcrumbs with escaped paths.
  Yanit w2;
  auto r2 = SiteOrtam::Get(std::to_string(d.id), "yol=public%2Fwp-content%2Fuploads");
  filesPage(*d.o.srv, w2, r2, d.o.se, d.o.u, site);
  EXPECT_NE(w2.govde.find("yol=public%2Fwp-content\">wp-content</a>"), std::string::npos);
  EXPECT_NE(w2.govde.find("yol=public%2Fwp-content\" class=\"btn btn-sm\">"), std::string::npos) << "up link";

  // Rows drawn directly: each whole, a skipped section resuming after its
  // end (a folder row has no edit or download marks, a file row has them).
  Yanit w3;
  auto r3 = SiteOrtam::Get(std::to_string(d.id), "yol=public");
  filesPage(*d.o.srv, w3, r3, d.o.se, d.o.u, site);
  const std::string& g = w3.govde;
  // substr takes a length, so the start is subtracted from the end. Limiting the text to the table
  // body keeps the header row out of the counts.
  std::string govde = g.substr(g.find("<tbody>"), g.find("</tbody>") - g.find("<tbody>"));
  size_t ac = 0, kapa = 0;
  // Stepping one past each hit lets the next search find the following tag rather than the same
  // one.
  for (size_t i = 0; (i = govde.find("<tr>", i)) != std::string::npos; ++i) ++ac;
  for (size_t i = 0; (i = govde.find("</tr>", i)) != std::string::npos; ++i) ++kapa;
  // Equal counts would also hold for an empty table, so more than one row is required first.
  EXPECT_GT(ac, 1u);
  EXPECT_EQ(ac, kapa) << govde;
  EXPECT_NE(govde.find("data-satir-menu data-klasor data-izin>…</a></td></tr>"), std::string::npos) << govde;
  EXPECT_NE(govde.find("data-izin data-duzenle data-indir>…</a></td></tr>"), std::string::npos) << govde;
}

TEST(DosyaSayfa, IslemlerVeDenetimSatirlari) {
  // One environment serves all the blocks below, so requests from an earlier block are still
  // counted in a later one.
  DosyaOrtam d;
  auto site = d.Site();
  {
    Yanit w;
    // The plus signs decode to spaces, and the new name must reach the agent trimmed. The redirect
    // returns to the folder that holds the renamed file.
    auto r = SiteOrtam::Post("csrf=belirtec&yol=public%2Fa.txt&ad=+b.txt+");
    fileRename(*d.o.srv, w, r, d.o.se, d.o.u, site);
    EXPECT_EQ(w.DurumKodu(), 303);
    EXPECT_EQ(w.Baslik("Location"), "/siteler/" + std::to_string(d.id) + "/dosyalar?yol=public&ok=adlandir");
    auto q = d.Istekler("dosya_adlandir").at(0);
    EXPECT_EQ(q.Yol, "public/a.txt");
    EXPECT_EQ(q.Ad, "b.txt");
  }
  {
    Yanit w;
    auto r = SiteOrtam::Post("yol=public%2Fwp-content&mod=+755+");
    fileChmod(*d.o.srv, w, r, d.o.se, d.o.u, site);
    EXPECT_EQ(d.Istekler("dosya_izin").at(0).Mod, "755");
    EXPECT_EQ(w.Baslik("Location"), "/siteler/" + std::to_string(d.id) + "/dosyalar?yol=public&ok=izin");
  }
  {
    Yanit w;
    auto r = SiteOrtam::Post("yol=public&sec=a&sec=b");
    fileDelete(*d.o.srv, w, r, d.o.se, d.o.u, site);
    EXPECT_EQ(d.Istekler("dosya_sil").at(0).Adlar, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.o.Say("SELECT COUNT(*) FROM audit_log WHERE action = 'dosya_silindi' AND detail = 'ornek.com: public: a, b'"), 1);
  }
  {
    Yanit w;
    auto r = SiteOrtam::Post("yol=public");
    fileDelete(*d.o.srv, w, r, d.o.se, d.o.u, site);
    EXPECT_EQ(w.DurumKodu(), 400);
    EXPECT_NE(w.govde.find("Silmek için en az bir dosya veya klasör seçin."), std::string::npos);
    // The single request is the one from the block before: an empty selection is refused without
    // reaching the agent.
    EXPECT_EQ(d.Istekler("dosya_sil").size(), 1u);
  }
  {
    Yanit w;
    auto r = SiteOrtam::Post("yol=public&sec=a&ad=");
    fileCompress(*d.o.srv, w, r, d.o.se, d.o.u, site);
    // An empty name is replaced by a generated one before the request is sent.
    EXPECT_TRUE(std::regex_match(d.Istekler("arsiv_yap").at(0).Ad, std::regex(R"(arsiv-\d{8}-\d{6}\.zip)")));
    EXPECT_EQ(w.DurumKodu(), 200);
  }
  {
    Yanit w;
    auto r = SiteOrtam::Post("yol=public%2Fsite.zip");
    fileExtract(*d.o.srv, w, r, d.o.se, d.o.u, site);
    // Answers with the page itself, not a redirect, and shows the agent's message after the
    // archive's name.
    EXPECT_EQ(w.DurumKodu(), 200);
    EXPECT_NE(w.govde.find("site.zip: 2 dosya ve 1 yeni klasör çıkarıldı."), std::string::npos);
    EXPECT_EQ(d.o.Denetim("arsiv_acildi"), 1);
  }
  {
    Yanit w;
    auto r = SiteOrtam::Post("yol=public&ad=var.txt");
    fileNew(*d.o.srv, w, r, d.o.se, d.o.u, site);
    EXPECT_EQ(w.DurumKodu(), 400);
    EXPECT_NE(w.govde.find("bu adla bir dosya veya klasör zaten var"), std::string::npos);
    Yanit w2;
    auto r2 = SiteOrtam::Post("yol=public&ad=+yeni.txt+");
    fileNew(*d.o.srv, w2, r2, d.o.se, d.o.u, site);
    // A created file leads straight to the editor, under its trimmed name.
    EXPECT_EQ(w2.Baslik("Location"), "/siteler/" + std::to_string(d.id) + "/dosyalar/duzenle?yol=public%2Fyeni.txt");
    Yanit w3;
    auto r3 = SiteOrtam::Post("yol=public&ad=..");
    fileNew(*d.o.srv, w3, r3, d.o.se, d.o.u, site);
    EXPECT_NE(w3.govde.find("Geçersiz dosya adı."), std::string::npos);
  }
}

TEST(DosyaSayfa, YuklemeHatadaYuklenenlerinSatiriYazilir) {
  DosyaOrtam d;
  auto site = d.Site();
  { std::ofstream(d.kok + "/iki.txt") << "eski"; }
  Yanit w;
  // The literal puts C:\\Belgeler\\bir.txt in the request. Unescaping gives C:\Belgeler\bir.txt,
  // and only the last element, bir.txt, may be kept. The second name exists already, so the upload
  // fails after one success.
  auto r = CokParcali({{"csrf", "belirtec"}, {"yol", "public"}}, {{"C:\\\\Belgeler\\\\bir.txt", "1111"}, {"iki.txt", "2222"}});
  fileUpload(*d.o.srv, w, r, d.o.se, d.o.u, site);
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_NE(w.govde.find("1 dosya yüklendi, sonra hata: iki.txt yüklenemedi: iki.txt zaten var"), std::string::npos);
  std::ifstream bir(d.kok + "/bir.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bir), {}), "1111");
  // The file stored before the failure still gets its own audit row, next to the row for the
  // error.
  EXPECT_EQ(d.o.Say("SELECT COUNT(*) FROM audit_log WHERE action = 'dosya_yuklendi' AND detail = 'ornek.com: public: bir.txt'"), 1);
  EXPECT_EQ(d.o.Denetim("dosya_hata"), 1);

  Yanit w2;
  // The overwrite flag covers the whole request: the replaced file and the new one both count,
  // giving 2.
  auto r2 = CokParcali({{"yol", "public"}, {"uzerine", "1"}}, {{"iki.txt", "2222"}, {"uc.txt", "3"}});
  fileUpload(*d.o.srv, w2, r2, d.o.se, d.o.u, site);
  EXPECT_EQ(w2.DurumKodu(), 303);
  EXPECT_EQ(w2.Baslik("Location"), "/siteler/" + std::to_string(d.id) + "/dosyalar?yol=public&yuklendi=2");
  Yanit w3;
  auto r3 = CokParcali({{"yol", "public"}}, {{"..", "x"}});
  size_t once = d.Istekler("dosya_yukle").size();
  fileUpload(*d.o.srv, w3, r3, d.o.se, d.o.u, site);
  EXPECT_NE(w3.govde.find("geçersiz dosya adı"), std::string::npos);
  // The unchanged total shows that a bad name is caught before a staging file is asked for.
  EXPECT_EQ(d.Istekler("dosya_yukle").size(), once);
  Yanit w4;
  auto r4 = CokParcali({{"yol", "public"}}, {});
  fileUpload(*d.o.srv, w4, r4, d.o.se, d.o.u, site);
  EXPECT_NE(w4.govde.find("Yüklenecek dosya seçilmedi."), std::string::npos);
}

TEST(DosyaSayfa, IndirmeAraliklarVeKosullar) {
  DosyaOrtam d;
  auto site = d.Site();
  { std::ofstream(d.kok + "/şarkı.txt") << "0123456789"; }
  // Sets access and modification time to a whole second, which makes Last-Modified and the
  // conditional requests predictable.
  struct timespec t[2] = {{1700000000, 0}, {1700000000, 0}};
  ::utimensat(AT_FDCWD, (d.kok + "/şarkı.txt").c_str(), t, 0);
  auto indir = [&](std::vector<std::pair<std::string, std::string>> b) {
    Yanit w;
    // %C5%9F and %C4%B1 are the UTF-8 bytes of ş and ı in the name of the file written above.
    auto r = SiteOrtam::Get(std::to_string(d.id), "yol=public%2F%C5%9Fark%C4%B1.txt");
    for (auto& [k, v] : b) r.basliklar.emplace(k, v);
    fileDownload(*d.o.srv, w, r, d.o.se, d.o.u, site);
    return w;
  };
  auto w = indir({});
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_EQ(w.Baslik("Content-Disposition"), "attachment; filename*=utf-8''%C5%9Fark%C4%B1.txt");
  EXPECT_EQ(w.Baslik("Content-Type"), "application/octet-stream");
  EXPECT_EQ(w.Baslik("Last-Modified"), HTTPTarihi(1700000000));
  EXPECT_TRUE(w.dosya);
  EXPECT_EQ(w.dosya_boy, 10);
  // Both ends of a range are included: 0-3 is 3 - 0 + 1 = 4 bytes from offset 0.
  auto a = indir({{"Range", "bytes=0-3"}});
  EXPECT_EQ(a.DurumKodu(), 206);
  EXPECT_EQ(a.Baslik("Content-Range"), "bytes 0-3/10");
  EXPECT_EQ(a.dosya_bas, 0);
  EXPECT_EQ(a.dosya_boy, 4);
  // Offset 20 lies past the end of the 10 byte file, so no part of the range can be served.
  EXPECT_EQ(indir({{"Range", "bytes=20-"}}).DurumKodu(), 416);
  // A date equal to the file's time counts as unchanged and gives no descriptor. The earlier date
  // below gets the full answer again.
  auto k = indir({{"If-Modified-Since", HTTPTarihi(1700000000)}});
  EXPECT_EQ(k.DurumKodu(), 304);
  EXPECT_FALSE(k.dosya);
  EXPECT_EQ(indir({{"If-Modified-Since", HTTPTarihi(1600000000)}}).DurumKodu(), 200);
  Yanit y;
  auto r = SiteOrtam::Get(std::to_string(d.id), "yol=public%2Fyok.txt");
  fileDownload(*d.o.srv, y, r, d.o.se, d.o.u, site);
  EXPECT_EQ(y.DurumKodu(), 400);
  EXPECT_NE(y.govde.find("İndirilemedi: dosya veya klasör bulunamadı"), std::string::npos);
}

TEST(DosyaSayfa, EditorSatirSonlari) {
  DosyaOrtam d;
  auto site = d.Site();
  Yanit w;
  auto r = SiteOrtam::Get(std::to_string(d.id), "yol=public%2Fa.txt");
  fileEditPage(*d.o.srv, w, r, d.o.se, d.o.u, site);
  // The agent's text ends its lines in CRLF. The page must carry that in the satir field, because
  // saving relies on it to choose the line ends.
  EXPECT_NE(w.govde.find("Windows satır sonu (CRLF)"), std::string::npos);
  EXPECT_NE(w.govde.find("name=\"satir\" value=\"crlf\""), std::string::npos);
  // The posted text has CRLF in every non-empty case, so satir alone decides what is written: lf
  // turns each pair into one newline, crlf keeps it. Empty content is a valid save too.
  struct {
    std::string govde, gonderilen;
  } durumlar[] = {
      {"yol=public%2Fa.txt&satir=lf&icerik=a%0D%0Ab%0D%0A", "a\nb\n"},
      {"yol=public%2Fa.txt&satir=crlf&icerik=a%0D%0Ab%0D%0A", "a\r\nb\r\n"},
      {"yol=public%2Fa.txt&satir=lf&icerik=", ""},
  };
  for (auto& c : durumlar) {
    Yanit s;
    auto p = SiteOrtam::Post(c.govde);
    fileSave(*d.o.srv, s, p, d.o.se, d.o.u, site);
    EXPECT_EQ(s.DurumKodu(), 200);
    EXPECT_NE(s.govde.find("Kaydedildi ("), std::string::npos);
    EXPECT_EQ(d.Istekler("dosya_yaz").back().Icerik, c.gonderilen);
  }
  // One row for each of the three saves, the empty one included.
  EXPECT_EQ(d.o.Denetim("dosya_duzenlendi"), 3);
}

}  // namespace
}  // namespace web
