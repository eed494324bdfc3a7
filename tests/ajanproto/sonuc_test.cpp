/*
 * Checks the JSON form of the result records in both directions against fixed texts. Each test
 * fills a record, often once nearly empty and once in full, and hands it with its expected text to
 * a shared helper that compares the writing and then the reading. The pairs show which keys are
 * written even at zero or false, which disappear when empty, and which optional lists turn into
 * null. Many records are filled by position, so the order of their struct fields matters here too.
 */
#include "ajanproto/sonuc.h"

#include <gtest/gtest.h>

namespace ajanproto {
namespace {

// Works for any record that converts to json, and goes through the same writer as the other tests,
// so the texts are comparable byte for byte.
template <class T>
std::string Yaz(const T& v) {
  return metin::JSONYaz(json(v));
}

// Writes, reads back and writes again: the record survives and the text is stable.
template <class T>
void GidisDonus(const T& v, const std::string& beklenen) {
  EXPECT_EQ(Yaz(v), beklenen);
  // Starts from the expected text, not from the output of Yaz, so a fault in writing cannot cancel
  // out a matching fault in reading.
  T okunan = json::parse(beklenen).get<T>();
  EXPECT_EQ(okunan, v) << beklenen;
}

TEST(Sonuc, KaynakDurum) {
  // A site without a slice yet: zero usage, yet the cores and the PHP flag.
  GidisDonus(KaynakDurum{.Cekirdek = 4, .PHPAktif = true},
             R"({"etkin":false,"bellek":0,"bellek_tepe":0,"cpu":0,"islem":0,"oom":0,"yavaslama":0,)"
             R"("cekirdek":4,"php_aktif":true})");
  // 12.5 has an exact binary form, so its text and the equality after reading are both dependable.
  GidisDonus(KaynakDurum{.Etkin = true, .Bellek = 1, .BellekTepe = 2, .CPU = 12.5, .Islem = 3,
                         .OOM = 4, .Yavaslama = 5, .Cekirdek = 8},
             R"({"etkin":true,"bellek":1,"bellek_tepe":2,"cpu":12.5,"islem":3,"oom":4,"yavaslama":5,)"
             R"("cekirdek":8,"php_aktif":false})");
  // A whole number is accepted for the fractional field, and the keys missing here are no
  // obstacle.
  EXPECT_EQ(json::parse(R"({"cpu":7})").get<KaynakDurum>().CPU, 7.0);
}

TEST(Sonuc, AppDurum) {
  // Only the state is written; a zero pid, start time or restart count and empty command texts
  // leave no key.
  GidisDonus(AppDurum{.Durum = "yok"}, R"({"durum":"yok"})");
  GidisDonus(AppDurum{"active", 12, 1700000000, 2, "npm run build", "bitti"},
             R"({"durum":"active","pid":12,"baslangic":1700000000,"yeniden":2,)"
             R"("komut":"npm run build","komut_durum":"bitti"})");
}

TEST(Sonuc, Dosya) {
  GidisDonus(Dosya{.Ad = "a.txt", .Boyut = 5, .Degisme = 9, .Mod = "644", .Sahip = true},
             R"({"ad":"a.txt","boyut":5,"degisme":9,"mod":"644","sahip":true})");
  // The klasor and link keys appear only when true, but sahip is written as false too.
  GidisDonus(Dosya{.Ad = "l", .Klasor = true, .Link = true, .Mod = "777"},
             R"({"ad":"l","klasor":true,"link":true,"boyut":0,"degisme":0,"mod":"777","sahip":false})");
}

TEST(Sonuc, Istatistik) {
  Istatistik s;
  s.Gunler = std::vector<GunIstatistik>{{"2024-05-05", 10, 3, 1000, 1}};
  // Naming the vector type makes the list present but empty, giving []. The default record at the
  // end of this test has no lists and gives null.
  s.Sayfalar = std::vector<Sayac>{};
  s.Kaynaklar = std::vector<Sayac>{{"ara.example", 2}};
  s.Durumlar = std::map<std::string, int64_t>{};
  s.Botlar = 4;
  GidisDonus(s, R"({"gunler":[{"gun":"2024-05-05","istek":10,"ziyaretci":3,"bayt":1000,"hata":1}],)"
                R"("sayfalar":[],"kaynaklar":[{"ad":"ara.example","sayi":2}],"durumlar":{},"botlar":4})");
  GidisDonus(Istatistik{}, R"({"gunler":null,"sayfalar":null,"kaynaklar":null,"durumlar":null,"botlar":0})");
}

TEST(Sonuc, WPVePosta) {
  GidisDonus(WPBilgi{.Surum = "6.5"}, R"({"surum":"6.5"})");
  GidisDonus(WPBilgi{"6.5", {{"a/a.php", "A", "1.0"}}},
             R"({"surum":"6.5","eklentiler":[{"dosya":"a/a.php","ad":"A","surum":"1.0"}]})");
  GidisDonus(PostaDurum{.Kurulu = true}, R"({"kurulu":true})");
  // Filled by position: installed flag, usage per address, DKIM record per domain, then transfer
  // per address. In the transfer the zero end time is left out, while ok is written even when
  // false.
  PostaDurum d{true, {{"a@b.example", 5}}, {{"b.example", "v=DKIM1; k=rsa; p=X"}},
               {{"a@b.example", PostaTasima{.Sunucu = "eski.example", .Baslangic = 1}}}};
  GidisDonus(d, R"({"kurulu":true,"kullanim":{"a@b.example":5},"dkim":{"b.example":"v=DKIM1; k=rsa; p=X"},)"
                R"("tasima":{"a@b.example":{"sunucu":"eski.example","baslangic":1,"ok":false}}})");
  GidisDonus(PostaTasima{"s", 1, 2, true, "m", "h", 3},
             R"({"sunucu":"s","baslangic":1,"bitis":2,"ok":true,"mesaj":"m","hata":"h","son_basarili":3})");
}

TEST(Sonuc, GonderimDurum) {
  GonderimDurum g;
  g.Kurulu = true;
  g.Saat = std::map<std::string, int64_t>{{"site:1", 3}};
  // Present but empty, so it becomes {}; the list of stopped senders is not set at all and becomes
  // null.
  g.Gun = std::map<std::string, int64_t>{};
  g.Sinir = {500, 200};
  GidisDonus(g, R"({"kurulu":true,"saat":{"site:1":3},"gun":{},"durdurulan":null,)"
                R"("sinir":{"site":500,"kutu":200}})");
}

TEST(Sonuc, Yedek) {
  GidisDonus(YedekInfo{}, R"({"kurulu":false})");
  YedekInfo y;
  y.Kurulu = true;
  y.Depo = "/yedek";
  y.Yerel = true;
  y.Calisiyor = true;
  y.GeriYukleniyor = true;
  y.Sonraki = 5;
  // The site entry has an empty error text between its flag and its size, and that key must be
  // missing from the output.
  y.Son = YedekCalisma{1, 2, true, "", {{"a.example", true, "", 10, 4, 1}}};
  y.SonGeri = GeriYukleme{.Baslangic = 3, .Domain = "a.example", .YedekID = "abcdef12", .Kapsam = "hepsi"};
  // The short id repeats the first eight characters of the long one. The second snapshot belongs
  // to no site, so its site key is left out.
  y.Anliklar = {{"abcdef1234", "abcdef12", 7, "a.example"}, {"0123456789", "01234567", 8, ""}};
  y.Hata = "h";
  GidisDonus(y, R"({"kurulu":true,"depo":"/yedek","yerel":true,"calisiyor":true,"geri_yukleniyor":true,)"
                R"("sonraki":5,"son":{"baslangic":1,"bitis":2,"ok":true,"siteler":[{"domain":"a.example",)"
                R"("ok":true,"boyut":10,"eklenen":4,"db_sayisi":1}]},)"
                R"("son_geri":{"baslangic":3,"domain":"a.example","yedek_id":"abcdef12","kapsam":"hepsi","ok":false},)"
                R"("anliklar":[{"id":"abcdef1234","kisa":"abcdef12","zaman":7,"site":"a.example"},)"
                R"({"id":"0123456789","kisa":"01234567","zaman":8}],"hata":"h"})");
  GidisDonus(YedekCalisma{}, R"({"baslangic":0,"bitis":0,"ok":false})");
  GidisDonus(GeriYukleme{1, 2, "d", "y", "dosyalar", true, "h", "m"},
             R"({"baslangic":1,"bitis":2,"domain":"d","yedek_id":"y","kapsam":"dosyalar","ok":true,"hata":"h","mesaj":"m"})");
}

TEST(Sonuc, Zaman) {
  // Both flags are written even when false; the other fields appear only once they hold something.
  GidisDonus(ZamanDurum{}, R"({"aktif":false,"hazir":false})");
  GidisDonus(ZamanDurum{true, true, 3, "a.example", "abcdef12", 4, "http://x", 5, "hazır", "h"},
             R"({"aktif":true,"hazir":true,"site_id":3,"domain":"a.example","yedek_id":"abcdef12",)"
             R"("yedek_zaman":4,"adres":"http://x","bitis":5,"asama":"hazır","hata":"h"})");
}

TEST(Sonuc, Guncelleme) {
  GidisDonus(GuncellemeDurum{.Kurulu = "1.0.2"}, R"({"kurulu":"1.0.2"})");
  GuncellemeDurum g;
  g.Kurulu = "1.0.2";
  g.Son = Yayin{"1.0.3", "norvik-panel-1.0.3.tar.gz", std::string(64, 'a'), 10, "2024-05-05", {"not"}};
  g.DenetimHata = "d";
  g.Suruyor = true;
  g.Is = GuncellemeIs{.Baslangic = 1, .Onceki = "1.0.2", .Hedef = "1.0.3", .Asama = "indiriliyor"};
  // Adjacent literals are joined before + is applied, so the generated checksum lands between its
  // opening and closing quotes.
  GidisDonus(g, R"({"kurulu":"1.0.2","son":{"surum":"1.0.3","dosya":"norvik-panel-1.0.3.tar.gz",)"
                R"("sha256":")" + std::string(64, 'a') + R"(","boyut":10,"tarih":"2024-05-05","notlar":["not"]},)"
                R"("denetim_hata":"d","suruyor":true,"is":{"baslangic":1,"onceki":"1.0.2","hedef":"1.0.3",)"
                R"("asama":"indiriliyor","ok":false}})");
  GidisDonus(GuncellemeIs{1, 2, "a", "b", "c", true, "h", true},
             R"({"baslangic":1,"bitis":2,"onceki":"a","hedef":"b","asama":"c","ok":true,"hata":"h","geri_alindi":true})");
}

TEST(Sonuc, SSLBilgi) {
  SSLBilgi s{std::vector<std::string>{"a.example", "www.a.example"}, 1700000000, "R3"};
  GidisDonus(s, R"({"adlar":["a.example","www.a.example"],"bitis":1700000000,"veren":"R3"})");
  // Nothing is left out of this record: an unset name list is null, and the zero date and empty
  // issuer are still written.
  GidisDonus(SSLBilgi{}, R"({"adlar":null,"bitis":0,"veren":""})");
}

}  // namespace
}  // namespace ajanproto
