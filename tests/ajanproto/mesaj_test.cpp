#include "ajanproto/mesaj.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "metin/hata.h"

namespace ajanproto {
namespace {

TEST(Request, YalnizKomut) {
  Request r;
  r.Komut = "bilgi";
  EXPECT_EQ(Kodla(r), R"({"komut":"bilgi"})");
  EXPECT_EQ(Kodla(Request{}), R"({"komut":""})");
}

TEST(Request, SifirVeYanlisYazilmaz) {
  Request r;
  r.Komut = "istatistik";
  r.SiteID = 0;
  r.Gun = 0;
  r.Yeni = false;
  r.Adlar = {};
  r.Cronlar = {};
  EXPECT_EQ(Kodla(r), R"({"komut":"istatistik"})");
  // An empty list is not written, so the agent reads it back as empty.
  EXPECT_TRUE(IstekCoz(Kodla(r)).Cronlar.empty());
}

TEST(Request, TumAlanlarSirayla) {
  Request r;
  r.Komut = "k";
  r.Kimlik = "site:1";
  r.Gonderim = GonderimSinir{500, 200};
  r.SiteID = 7;
  r.Domain = "a.example";
  r.PHP = "8.3";
  r.DBEk = "wp";
  r.Yol = "public";
  r.Ad = "x";
  r.Adlar = {"a", "b"};
  r.Gecici = ".nk-yukleme-0123456789abcdef";
  r.Icerik = "ç";
  r.Mod = "644";
  r.Yeni = true;
  r.Uzerine = true;
  r.YedekID = "deadbeef";
  r.Kapsam = "hepsi";
  r.OnceYedek = true;
  r.Gunluk = "uygulama";
  r.Ayar = SiteAyar{.PHP = "8.3"};
  r.Posta = PostaAyar{};
  r.Kaynak = PostaKaynak{.Sunucu = "s.example", .Port = 993};
  r.Gun = 14;
  r.Cronlar = {{"@daily", "x"}};
  std::string beklenen =
      R"({"komut":"k","kimlik":"site:1","gonderim":{"site":500,"kutu":200},"site_id":7,)"
      R"("domain":"a.example","php":"8.3","db_ek":"wp","yol":"public","ad":"x","adlar":["a","b"],)"
      R"("gecici":".nk-yukleme-0123456789abcdef","icerik":"ç","mod":"644","yeni":true,"uzerine":true,)"
      R"("yedek_id":"deadbeef","kapsam":"hepsi","once_yedek":true,"gunluk":"uygulama",)"
      R"("ayar":{"php":"8.3","bellek":0,"yukleme":0,"sure":0,"input_vars":0,"hata_goster":false,)"
      R"("kaynak":{"bellek":0,"cpu":0,"islem":0,"php_islem":0}},"posta":{"alanlar":null},)"
      R"("kaynak":{"sunucu":"s.example","port":993,"kullanici":"","parola":""},"gun":14,)"
      R"("cronlar":[{"zaman":"@daily","komut":"x"}]})";
  EXPECT_EQ(Kodla(r), beklenen);
  EXPECT_EQ(IstekCoz(beklenen), r);
}

TEST(Request, GecersizUTF8Yazilirken) {
  Request r;
  r.Komut = "dosya_yaz";
  r.Icerik = "a\xff" "b";
  EXPECT_EQ(Kodla(r), "{\"komut\":\"dosya_yaz\",\"icerik\":\"a\xef\xbf\xbd" "b\"}");
}

TEST(Request, Okuma) {
  auto r = IstekCoz(R"({"komut":"disk","site_id":null,"bilinmeyen":{"a":[1,2]},"adlar":[null,"x"]})");
  EXPECT_EQ(r.Komut, "disk");
  EXPECT_EQ(r.SiteID, 0);
  EXPECT_EQ(r.Adlar, (std::vector<std::string>{"", "x"}));
  // The agent reads up to the first value; what follows is ignored.
  EXPECT_EQ(IstekCoz("{\"komut\":\"a\"}\n{\"komut\":\"b\"}").Komut, "a");
  for (const char* bozuk : {"", "null", "[]", "\"komut\"", "{", R"({"komut":1})",
                            R"({"site_id":"7"})", R"({"site_id":7.5})", R"({"yeni":"true"})",
                            R"({"ayar":[]})", R"({"cronlar":{}})", "{\"komut\":\"a\xff\"}"})
    EXPECT_THROW(IstekCoz(bozuk), metin::Hata) << bozuk;
}

TEST(Response, SadeceOK) {
  EXPECT_EQ(Kodla(Response{}), R"({"ok":false})");
  Response r;
  r.OK = true;
  EXPECT_EQ(Kodla(r), R"({"ok":true})");
  r.OK = false;
  r.Hata = "geçersiz site bilgisi";
  EXPECT_EQ(Kodla(r), R"({"ok":false,"hata":"geçersiz site bilgisi"})");
}

TEST(Response, TumAlanlarSirayla) {
  Response r;
  r.OK = true;
  r.Hata = "h";
  r.PHPSurumleri = {"8.2", "8.3"};
  r.HTTPPort = 80;
  r.HTTPSPort = 443;
  r.DBAdi = "site1_wp";
  r.Parola = "p";
  r.SiteDisk = {{"b.example", 2}, {"a.example", 1}};
  r.DBBoyut = {{"site1_wp", 3}};
  r.Istatistik = Istatistik{};
  r.Dosyalar = {{.Ad = "a"}};
  r.Icerik = "i";
  r.Gecici = "g";
  r.Mesaj = "m";
  r.Yedek = YedekInfo{};
  r.SSL = {{"a.example", SSLBilgi{}}};
  r.PostaDurum = PostaDurum{};
  r.Kaynak = KaynakDurum{};
  r.GonderimDurum = GonderimDurum{};
  r.WP = WPBilgi{};
  r.Zaman = ZamanDurum{};
  r.App = AppDurum{.Durum = "yok"};
  r.NodeSurumleri = {"20"};
  r.PySurumleri = {"3.11"};
  r.Guncelleme = GuncellemeDurum{.Kurulu = "1.0.2"};
  std::string beklenen =
      R"({"ok":true,"hata":"h","php_surumleri":["8.2","8.3"],"http_port":80,"https_port":443,)"
      R"("db_adi":"site1_wp","parola":"p","site_disk":{"a.example":1,"b.example":2},)"
      R"("db_boyut":{"site1_wp":3},)"
      R"("istatistik":{"gunler":null,"sayfalar":null,"kaynaklar":null,"durumlar":null,"botlar":0},)"
      R"("dosyalar":[{"ad":"a","boyut":0,"degisme":0,"mod":"","sahip":false}],)"
      R"("icerik":"i","gecici":"g","mesaj":"m","yedek":{"kurulu":false},)"
      R"("ssl":{"a.example":{"adlar":null,"bitis":0,"veren":""}},"posta_durum":{"kurulu":false},)"
      R"("kaynak":{"etkin":false,"bellek":0,"bellek_tepe":0,"cpu":0,"islem":0,"oom":0,"yavaslama":0,)"
      R"("cekirdek":0,"php_aktif":false},)"
      R"("gonderim_durum":{"kurulu":false,"saat":null,"gun":null,"durdurulan":null,"sinir":{"site":0,"kutu":0}},)"
      R"("wp":{"surum":""},"zaman":{"aktif":false,"hazir":false},"app":{"durum":"yok"},)"
      R"("node_surumleri":["20"],"py_surumleri":["3.11"],"guncelleme":{"kurulu":"1.0.2"}})";
  EXPECT_EQ(Kodla(r), beklenen);
  EXPECT_EQ(Kodla(CevapCoz(beklenen)), beklenen);
}

TEST(Response, DosyaYazilmazVeTasinir) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  ::close(p[1]);
  Response r;
  r.OK = true;
  r.Dosya = metin::Fd(p[0]);
  EXPECT_EQ(Kodla(r), R"({"ok":true})");
  Response tasinan = std::move(r);
  EXPECT_FALSE(r.Dosya);
  EXPECT_EQ(tasinan.Dosya.get(), p[0]);
}

TEST(Response, Okuma) {
  auto r = CevapCoz(R"({"ok":true,"yeni_anahtar":{"x":[1]},"php_surumleri":["8.3"],"wp":null})");
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.PHPSurumleri, std::vector<std::string>{"8.3"});
  EXPECT_FALSE(r.WP);
  EXPECT_FALSE(r.Dosya);
  EXPECT_TRUE(CevapCoz("{\"ok\":true}\n").OK);
  for (const char* bozuk : {"", "{\"ok\":tr", "{\"ok\":true}{}", "{\"ok\":true} x", "[]", "null", "1",
                            R"({"http_port":80.5})", R"({"http_port":9223372036854775808})",
                            R"({"site_disk":{"a":"1"}})", R"({"ssl":{"a":[]}})", R"({"kaynak":{"cpu":"1"}})"})
    EXPECT_THROW(CevapCoz(bozuk), metin::Hata) << bozuk;
}

}  // namespace
}  // namespace ajanproto
