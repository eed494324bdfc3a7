/*
 * Checks the screenshot code in two layers: kucult, ekranArgs and ekranAdresi are compared with
 * exact values, then ekranAl runs whole with a scripted browser. In the whole runs EkranKurulum
 * replaces the agent's command runner, so a test's function puts a picture, a link, a FIFO or
 * nothing at the path named by --screenshot=. ekranAl must then either turn that into site3.jpg or
 * throw and leave the old site3.jpg as it was. The helpers at the top build plain RGBA pictures,
 * recolour single pixels and encode them as PNG.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "ajan/ajan.h"
#include "ajan/icgoru/ekran.h"
#include "gecici.h"
#include "metin/fd.h"
#include "metin/hata.h"

namespace {

using ajantest::GeciciKlasor;

// Rows are packed without padding, 4 bytes a pixel. Colours are stored as given, not multiplied by
// alpha.
ajan::resim Duz(uint32_t en, uint32_t boy, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  ajan::resim x;
  x.en = en;
  x.boy = boy;
  x.rgba.resize(size_t(en) * boy * 4);
  for (size_t i = 0; i < x.rgba.size(); i += 4) x.rgba[i] = r, x.rgba[i + 1] = g, x.rgba[i + 2] = b, x.rgba[i + 3] = a;
  return x;
}

// There is no bounds check: px must be below x.en and py below x.boy. The pixel also becomes
// opaque.
void Boya(ajan::resim& x, uint32_t px, uint32_t py, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = x.rgba.data() + (size_t(py) * x.en + px) * 4;
  p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
}

// A failed ASSERT returns only from this helper, so the caller goes on without the file. The
// stride of 0 tells libpng that the rows are tightly packed.
void PngYaz(const std::string& yol, const ajan::resim& x) {
  png_image im;
  std::memset(&im, 0, sizeof im);
  im.version = PNG_IMAGE_VERSION;
  im.width = x.en;
  im.height = x.boy;
  im.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&im, yol.c_str(), 0, x.rgba.data(), 0, nullptr)) << im.message;
}

TEST(Kucult, KutuFiltresiVeYuvarlama) {
  // One 2x2 box with red 1, 2, 1, 2: the 16-bit mean 385 keeps its high byte
  // 1, where the rounded 8-bit mean would be 2; green 254, 255, 254, 255 gives
  // 65406 and so 255, where the truncated 8-bit mean would be 254.
  auto k = Duz(4, 2, 0, 0, 0);
  // Only the left box, x 0..1, is painted. The right one stays black and gives the last three
  // zeros of the result.
  Boya(k, 0, 0, 1, 254, 0);
  Boya(k, 1, 0, 2, 255, 0);
  Boya(k, 0, 1, 1, 254, 0);
  Boya(k, 1, 1, 2, 255, 0);
  auto o = ajan::kucult(k, 2, 1);
  EXPECT_EQ(std::vector<int>(o.begin(), o.end()), (std::vector<int>{1, 255, 0, 0, 0, 0}));

  // A half-transparent white counts premultiplied.
  auto yari = Duz(2, 2, 255, 255, 255, 128);
  auto y = ajan::kucult(yari, 1, 1);
  // 255 * 128 / 255 = 128 in each channel; averaging the colours without alpha would leave 255.
  EXPECT_EQ(std::vector<int>(y.begin(), y.end()), (std::vector<int>{128, 128, 128}));
}

TEST(Kucult, KirpmaBuyutmeVeKutuBoyu) {
  // 1280x2000: only the top 800 rows are used.
  auto uzun = Duz(1280, 2000, 255, 0, 0);
  for (uint32_t yy = 0; yy < 800; ++yy)
    for (uint32_t xx = 0; xx < 1280; ++xx) Boya(uzun, xx, yy, 10, 20, 30);
  // 480:300 is 1.6, so a width of 1280 covers 1280 / 1.6 = 800 rows. Any red row from below 800
  // would lift the first channel above 10.
  auto o = ajan::kucult(uzun, 480, 300);
  ASSERT_EQ(o.size(), 480u * 300 * 3);
  for (size_t i = 0; i < o.size(); i += 3) ASSERT_EQ(o[i], 10) << i;

  // 240x150 is scaled up: each target pixel copies the pixel under it.
  auto kucuk = Duz(240, 150, 0, 0, 0);
  for (uint32_t yy = 0; yy < 150; ++yy)
    for (uint32_t xx = 0; xx < 240; ++xx) Boya(kucuk, xx, yy, uint8_t(xx), uint8_t(yy), 7);
  auto b = ajan::kucult(kucuk, 480, 300);
  // The odd steps land on both even and odd target positions, so both copies of a doubled pixel
  // are sampled: j = 29 and j = 58 must give 14 and 29.
  for (uint32_t i = 0; i < 300; i += 37)
    for (uint32_t j = 0; j < 480; j += 29) {
      const uint8_t* p = b.data() + (size_t(i) * 480 + j) * 3;
      ASSERT_EQ(p[0], j / 2);
      ASSERT_EQ(p[1], i / 2);
    }

  // 1280x800 is not cropped; its boxes are 2 or 3 pixels wide and high.
  auto tam = Duz(1280, 800, 0, 0, 0);
  for (uint32_t yy = 0; yy < 800; ++yy) Boya(tam, 1279, yy, 255, 255, 255);
  auto t = ajan::kucult(tam, 480, 300);
  // The last column's box spans x 1277..1279 (3 wide): 255*257/3 >> 8 = 85.
  EXPECT_EQ(t[(479) * 3], 85);
  // The neighbouring box ends before x 1277, so none of the white column leaks into it.
  EXPECT_EQ(t[(478) * 3], 0);
  // The last row's box spans y 797..799: a bottom line weighs a third too.
  auto alt = Duz(1280, 800, 0, 0, 0);
  for (uint32_t xx = 0; xx < 1280; ++xx) Boya(alt, xx, 799, 255, 255, 255);
  auto a2 = ajan::kucult(alt, 480, 300);
  EXPECT_EQ(a2[(size_t(299) * 480) * 3 + 1], 85);
}

TEST(EkranArgs, TarayiciVeAdres) {
  auto a = ajan::ekranArgs(7, "ornek.com", "http://ornek.com:8080/", ajan::kEkranTarayici, "/var/lib/norvik-ekran/cikti");
  // The exact count catches an added or dropped argument that the spot checks by index would miss.
  ASSERT_EQ(a.size(), 33u);
  EXPECT_EQ(a[0], "--wait");
  EXPECT_EQ(a[14], "ReadWritePaths=/var/lib/norvik-ekran/cikti");
  EXPECT_EQ(a[21], "/opt/chrome-headless-shell/chrome-headless-shell");
  EXPECT_EQ(a[26], "--window-size=1280,800");
  // Both names are mapped to loopback, so the browser gets the site from this machine whatever
  // public DNS says.
  EXPECT_EQ(a[30], "--host-resolver-rules=MAP ornek.com 127.0.0.1, MAP www.ornek.com 127.0.0.1");
  EXPECT_EQ(a[31], "--screenshot=/var/lib/norvik-ekran/cikti/site7.png");
  EXPECT_EQ(a[32], "http://ornek.com:8080/");
  GeciciKlasor k;
  // Over an empty folder both answers are http. Port 8080 has to be written out, while 80 is the
  // scheme's default and is dropped.
  EXPECT_EQ(ajan::ekranAdresi("ornek.com", 8080, 8443, k.yol()), "http://ornek.com:8080/");
  EXPECT_EQ(ajan::ekranAdresi("ornek.com", 80, 443, k.yol()), "http://ornek.com/");
}

// The agent with a browser stand-in that does what the test says to the
// output path, and a thumbnail folder holding an old picture.
struct EkranKurulum {
  GeciciKlasor k;
  ajan::Ajan a{80, 443};
  ajan::ekranYer yer;
  std::string eski = "ESKI-RESIM";
  std::function<void(const std::string&)> tarayici;
  bool basarili = true;

  EkranKurulum() {
    yer.dizin = k.yol() + "/ekran";
    // This file is never executed, since calistirici answers instead; it has to exist because
    // ekranAl refuses a missing browser.
    yer.tarayici = k.Yaz("tarayici", "#!/bin/sh\n");
    yer.sertifikaKoku = k.yol() + "/le";
    std::filesystem::create_directories(yer.dizin + "/cikti");
    k.Yaz("ekran/site3.jpg", eski);
    // The lambda holds this, so a copied or moved EkranKurulum would leave it pointing at the old
    // object.
    a.calistirici = [this](const metin::Komut& c) {
      metin::KomutSonucu s;
      s.basladi = true;
      s.cikis = basarili ? 0 : 1;
      if (!basarili) s.cikti = "tarayıcı çöktü";
      // The output path is taken from the arguments ekranAl really built; 13 is the length of
      // "--screenshot=". With no tarayici set the command reports its result but writes nothing.
      for (auto& x : c.argv)
        if (x.rfind("--screenshot=", 0) == 0 && tarayici) tarayici(x.substr(13));
      return s;
    };
  }
  std::string jpg() const { return ajantest::DosyaOku(yer.dizin + "/site3.jpg"); }
};

TEST(EkranAl, GercekResimKucukJPEGOlur) {
  EkranKurulum t;
  t.tarayici = [](const std::string& yol) { PngYaz(yol, Duz(1280, 800, 30, 120, 200)); };
  ajan::ekranAl(t.a, 3, "ornek.com", t.yer);
  std::string j = t.jpg();
  tjhandle h = tjInitDecompress();
  int en = 0, boy = 0, alt = 0, renk = 0;
  // The header is read first because its width and height size the buffer for the full decode.
  ASSERT_EQ(tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(j.data()), j.size(), &en, &boy, &alt, &renk), 0);
  std::vector<unsigned char> rgb(size_t(en) * boy * 3);
  ASSERT_EQ(tjDecompress2(h, reinterpret_cast<const unsigned char*>(j.data()), j.size(), rgb.data(), en, 0, boy,
                          TJPF_RGB, 0),
            0);
  tjDestroy(h);
  EXPECT_EQ(en, 480);
  EXPECT_EQ(boy, 300);
  // JPEG is lossy, so a flat colour may come back a few steps off.
  EXPECT_NEAR(rgb[0], 30, 3);
  EXPECT_NEAR(rgb[1], 120, 3);
  EXPECT_NEAR(rgb[2], 200, 3);
  struct stat st;
  ASSERT_EQ(::stat((t.yer.dizin + "/site3.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_FALSE(std::filesystem::exists(t.yer.dizin + "/cikti/site3.png"));
  EXPECT_FALSE(std::filesystem::exists(t.yer.dizin + "/site3.jpg.tmp"));
}

TEST(EkranAl, BasarisizlikEskiResmiBirakir) {
  // onek is only the start of the message, as the rest can hold paths or system texts. The 9000x8
  // picture has 72,000 pixels against the 1,024,000 of an accepted 1280x800 one, so its width
  // alone makes it too large.
  struct Durum {
    const char* ad;
    bool basarili;
    std::function<void(const std::string&)> tarayici;
    std::string onek;
  } durumlar[] = {
      {"tarayıcı hata verdi", false, nullptr, "ekran görüntüsü alınamadı: systemd-run "},
      {"resim yazılmadı", true, nullptr, "ekran görüntüsü okunamadı: open "},
      {"bağlantı", true,
       [](const std::string& yol) {
         // The link leads to a valid small PNG, so the failure can come only from the path being a
         // link.
         PngYaz(yol + ".gercek", Duz(64, 40, 1, 2, 3));
         ASSERT_EQ(::symlink((yol + ".gercek").c_str(), yol.c_str()), 0);
       },
       "ekran görüntüsü okunamadı: open "},
      {"FIFO", true, [](const std::string& yol) { ASSERT_EQ(::mkfifo(yol.c_str(), 0600), 0); },
       "ekran görüntüsü okunamadı: "},
      {"klasör", true, [](const std::string& yol) { ASSERT_EQ(::mkdir(yol.c_str(), 0700), 0); },
       "ekran görüntüsü okunamadı: "},
      {"dev resim", true, [](const std::string& yol) { PngYaz(yol, Duz(9000, 8, 1, 2, 3)); },
       "ekran görüntüsü okunamadı: png: resim çok büyük"},
      {"bozuk PNG", true,
       [](const std::string& yol) {
         // The eight signature bytes are right, so the error has to come from decoding what
         // follows them.
         std::ofstream(yol) << "\x89PNG\r\n\x1a\n bozuk";
       },
       "ekran görüntüsü okunamadı: png: "},
  };
  for (auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    // Each case gets its own folder, otherwise a link, FIFO or folder left at the output path
    // would disturb the next one.
    EkranKurulum t;
    t.basarili = d.basarili;
    t.tarayici = d.tarayici;
    auto bas = std::chrono::steady_clock::now();
    try {
      ajan::ekranAl(t.a, 3, "ornek.com", t.yer);
      ADD_FAILURE() << "hata bekleniyordu";
    } catch (const metin::Hata& e) {
      EXPECT_EQ(std::string(e.what()).rfind(d.onek, 0), 0u) << e.what();
    }
    // Nobody writes to the FIFO, so a blocking open would wait on it; every failure has to come
    // back promptly.
    EXPECT_LT(std::chrono::steady_clock::now() - bas, std::chrono::seconds(5));
    EXPECT_EQ(t.jpg(), t.eski);
    EXPECT_FALSE(std::filesystem::exists(t.yer.dizin + "/site3.jpg.tmp"));
  }

  EkranKurulum t;
  // The runner would still report success here and end in the "okunamadı: open" text, so the
  // message below shows that the browser file is looked for first.
  t.yer.tarayici = t.k.yol() + "/yok";
  try {
    ajan::ekranAl(t.a, 3, "ornek.com", t.yer);
    ADD_FAILURE();
  } catch (const metin::Hata& e) {
    EXPECT_STREQ(e.what(), "önizleme aracı kurulu değil (server/11-ekran.sh)");
  }
}

}  // namespace
