/*
 * Fixes the JSON form of Request and Response byte for byte, including key order and which empty
 * fields are left out. Kodla writes a message, IstekCoz and CevapCoz read it back and throw
 * metin::Hata on bad input. The file list in a Response has its own reader and writer that build
 * no tree, so the last tests hold them to the tree versions, CevapCozAgac and to_json with
 * JSONYaz. Sonuc turns either reader's outcome into text so that both can be compared, errors
 * included.
 */
#include "ajanproto/mesaj.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "metin/hata.h"

namespace ajanproto {
namespace {

// "komut" is written even when empty; the other fields appear only once they hold something.
TEST(Request, YalnizKomut) {
  Request r;
  r.Komut = "bilgi";
  EXPECT_EQ(Kodla(r), R"({"komut":"bilgi"})");
  EXPECT_EQ(Kodla(Request{}), R"({"komut":""})");
}

// A field set to zero or false cannot be told from one never set: neither is written, and the
// reader fills in the default.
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

// Values differ from their defaults so that the fields are written. Inside "ayar" the rule
// changes: its zeros and false values are written out, and the unset list in "posta" becomes null.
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
  // Comparing the objects shows that reading loses nothing, including the null list, which must
  // come back as unset.
  EXPECT_EQ(IstekCoz(beklenen), r);
}

TEST(Request, GecersizUTF8Yazilirken) {
  Request r;
  r.Komut = "dosya_yaz";
  // The literal is split because "\xffb" would be read as one hex escape. Writing replaces the bad
  // byte with U+FFFD, three bytes long, so these 3 bytes become 5 and the content does not survive
  // the trip unchanged.
  r.Icerik = "a\xff" "b";
  EXPECT_EQ(Kodla(r), "{\"komut\":\"dosya_yaz\",\"icerik\":\"a\xef\xbf\xbd" "b\"}");
}

TEST(Request, Okuma) {
  // null leaves a field at its default, an unknown key is skipped with all it holds, and a null
  // inside a list of strings becomes an empty string.
  auto r = IstekCoz(R"({"komut":"disk","site_id":null,"bilinmeyen":{"a":[1,2]},"adlar":[null,"x"]})");
  EXPECT_EQ(r.Komut, "disk");
  EXPECT_EQ(r.SiteID, 0);
  EXPECT_EQ(r.Adlar, (std::vector<std::string>{"", "x"}));
  // The agent reads up to the first value; what follows is ignored.
  EXPECT_EQ(IstekCoz("{\"komut\":\"a\"}\n{\"komut\":\"b\"}").Komut, "a");
  // Kinds are not converted: "7" is not taken as a number, 7.5 is not cut to 7 and "true" is not a
  // bool. A bad UTF-8 byte, replaced when writing, is an error when reading.
  for (const char* bozuk : {"", "null", "[]", "\"komut\"", "{", R"({"komut":1})",
                            R"({"site_id":"7"})", R"({"site_id":7.5})", R"({"yeni":"true"})",
                            R"({"ayar":[]})", R"({"cronlar":{}})", "{\"komut\":\"a\xff\"}"})
    EXPECT_THROW(IstekCoz(bozuk), metin::Hata) << bozuk;
}

// "ok" is written even when false, so that a failure is stated and not left to a missing key.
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
  // Filled in the order b, a but written as a, b: maps come out sorted by key, which keeps the
  // bytes the same whatever the filling order.
  r.SiteDisk = {{"b.example", 2}, {"a.example", 1}};
  r.DBBoyut = {{"site1_wp", 3}};
  r.Istatistik = Istatistik{};
  // The false "klasor" and "link" are left out of the entry, while "sahip", "boyut" and "degisme"
  // are written at their defaults.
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
  // Text is compared after a full trip, so a field that the reader dropped would be missing from
  // the second text.
  EXPECT_EQ(Kodla(CevapCoz(beklenen)), beklenen);
}

TEST(Response, DosyaYazilmazVeTasinir) {
  int p[2];
  // A pipe gives a real open descriptor without touching the disk; the write end is not needed.
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  ::close(p[1]);
  Response r;
  r.OK = true;
  r.Dosya = metin::Fd(p[0]);
  // The descriptor travels outside the JSON, so the text shows no sign of it.
  EXPECT_EQ(Kodla(r), R"({"ok":true})");
  // The move must empty the source, or two answers would hold the same descriptor. Looking at r
  // afterwards is the point of the test.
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
  // Whitespace may follow the answer, but a second value may not: "{}" or "x" after it throws,
  // whereas IstekCoz ignores what follows the first value.
  EXPECT_TRUE(CevapCoz("{\"ok\":true}\n").OK);
  // 9223372036854775808 is one above the largest int64 and must throw, not wrap to a negative
  // number.
  for (const char* bozuk : {"", "{\"ok\":tr", "{\"ok\":true}{}", "{\"ok\":true} x", "[]", "null", "1",
                            R"({"http_port":80.5})", R"({"http_port":9223372036854775808})",
                            R"({"site_disk":{"a":"1"}})", R"({"ssl":{"a":[]}})", R"({"kaynak":{"cpu":"1"}})"})
    EXPECT_THROW(CevapCoz(bozuk), metin::Hata) << bozuk;
}


// What a decoder makes of a text: the answer as the tree writes it, or the
// error's text.
std::string Sonuc(Response (*coz)(std::string_view), std::string_view s) {
  // Only metin::Hata is turned into text; an exception of another type escapes and fails the test.
  // The "kabul " and "ret " prefixes keep an accepted answer from equalling an error, and the
  // caller reads them.
  try {
    Response r = coz(s);
    // Written through the tree and not with Kodla, so that a fault in the list writer cannot hide
    // or cause a difference between the readers.
    json j;
    to_json(j, r);
    return "kabul " + metin::JSONYaz(j);
  } catch (const metin::Hata& e) {
    return std::string("ret ") + e.what();
  }
}

// Wraps orta in n layers: Ic(2, "[", "", "]") gives "[[]]". The tables use 2000 layers to test
// deep nesting, both in skipped values and where a list entry should stand.
std::string Ic(int n, const std::string& ac, const std::string& orta, const std::string& kapa) {
  std::string s;
  for (int i = 0; i < n; ++i) s += ac;
  s += orta;
  for (int i = 0; i < n; ++i) s += kapa;
  return s;
}

// The file list is read without a tree; every text must come out as the
// tree's reading has it: the same records, or the same error.
TEST(Response, DosyaListesiAgaclaAyni) {
  // A long list of 3000 entries with differing names and sizes; the last is "d2999" with a "boyut"
  // of 20993.
  const std::string uzun = [] {
    std::string s = R"({"ok":true,"dosyalar":[)";
    for (int i = 0; i < 3000; ++i)
      s += (i ? "," : "") + std::string(R"({"ad":"d)") + std::to_string(i) + R"(","boyut":)" + std::to_string(i * 7) +
           R"(,"degisme":17,"mod":"644","sahip":true})";
    return s + "]}";
  }();
  // kabul states the expected outcome on its own, because two readers that are wrong in the same
  // way would still agree. Integer fields refuse 1.0 and 1e3 although their values are whole, and
  // accept both ends of the int64 range.
  struct {
    std::string girdi;
    bool kabul;
  } durumlar[] = {
      {R"({"ok":true,"dosyalar":[{"ad":"a","klasor":true,"link":true,"boyut":1,"degisme":2,"mod":"755","sahip":true}]})",
       true},
      {uzun, true},
      {R"({"dosyalar":null,"ok":true})", true},
      {R"({"dosyalar":[]})", true},
      {R"({"dosyalar":[null,{},{"ad":null,"boyut":null,"klasor":null}]})", true},
      {R"({"dosyalar":[{"ad":"a\"b\u00e7\ud83d\ude00/\\","mod":""}]})", true},
      {R"({"dosya\u006car":[{"ad":"kaçışlı anahtar"}]})", true},
      {R"({"dosyalar":[{"boyut":9223372036854775807,"degisme":-9223372036854775808}]})", true},
      {R"({"dosyalar":[{"yeni":{"x":[1,{"y":[]}],"z":null},"ad":"a","baska":[[]],"s":"t"}]})", true},
      {R"({"dosyalar":[{"x":)" + Ic(2000, "[", "", "]") + R"(,"ad":"derin"}]})", true},
      {R"({"y":)" + Ic(2000, "[", "", "]") + R"(,"dosyalar":[{"ad":"a"}]})", true},
      // A repeated key: the last value counts, an earlier wrong one is forgotten.
      {R"({"dosyalar":[{"ad":"a","ad":null,"sahip":true,"sahip":null}]})", true},
      {R"({"dosyalar":[{"ad":5,"ad":"b","boyut":1.5,"boyut":3}]})", true},
      {R"({"dosyalar":[{"ad":"a"}],"dosyalar":null})", true},
      {R"({"dosyalar":5,"dosyalar":[{"ad":"b"}]})", true},
      {R"({"dosyalar":[{"ad":"a"}],"ok":true,"dosyalar":[{"ad":"b"},null]})", true},
      {R"({"yedek":{"dosyalar":5},"ssl":{"a":{"dosyalar":[1]}}})", true},
      {R"({"ok":true,"yedek":{"kurulu":true,"dosyalar":[{"ad":"ic"}]},"x":[{"dosyalar":[{"ad":"ic"}]}]})", true},
      {"  {\"dosyalar\":[{\"ad\":\"a\"}]}\n", true},
      // Wrong kinds in the list or in its entries.
      {R"({"dosyalar":[{"ad":"b"}],"dosyalar":5})", false},
      {R"({"dosyalar":{}})", false},
      {R"({"dosyalar":"x"})", false},
      {R"({"dosyalar":true})", false},
      {R"({"dosyalar":[1]})", false},
      {R"({"dosyalar":["a"]})", false},
      {R"({"dosyalar":[[]]})", false},
      {R"({"dosyalar":)" + Ic(2000, "[", "", "]") + "}", false},
      {R"({"dosyalar":[{"ad":5}]})", false},
      {R"({"dosyalar":[{"ad":["a"]}]})", false},
      {R"({"dosyalar":[{"mod":{}}]})", false},
      {R"({"dosyalar":[{"ad":"b","ad":5}]})", false},
      {R"({"dosyalar":[{"klasor":1}]})", false},
      {R"({"dosyalar":[{"klasor":-1}]})", false},
      {R"({"dosyalar":[{"mod":-1}]})", false},
      {R"({"dosyalar":[{"sahip":0.0}]})", false},
      {R"({"dosyalar":[{"boyut":null,"degisme":{}}]})", false},
      {R"({"dosyalar":[{"link":"true"}]})", false},
      {R"({"dosyalar":[{"sahip":[]}]})", false},
      {R"({"dosyalar":[{"boyut":1.5}]})", false},
      {R"({"dosyalar":[{"boyut":1e3}]})", false},
      {R"({"dosyalar":[{"boyut":1.0}]})", false},
      {R"({"dosyalar":[{"boyut":9223372036854775808}]})", false},
      {R"({"dosyalar":[{"degisme":-9223372036854775809}]})", false},
      {R"({"dosyalar":[{"degisme":18446744073709551616}]})", false},
      {R"({"dosyalar":[{"boyut":"1"}]})", false},
      {R"({"dosyalar":[{"boyut":true}]})", false},
      // The first error in the order the tree reads the fields, wherever
      // it stands in the text.
      {R"({"dosyalar":[{"ad":1}],"http_port":"x"})", false},
      {R"({"dosyalar":[{"ad":"a"}],"ok":"x"})", false},
      {R"({"ok":true,"dosyalar":[{"ad":"a"}],"icerik":5})", false},
      {R"({"dosyalar":[{"ad":"a"}],"ssl":{"a":[]}})", false},
      // Not JSON, or not one object.
      {"", false},
      {R"({"ok":true,"dosyalar":[{"ad":"a")", false},
      {R"({"dosyalar":[{"ad":"a"},]})", false},
      {R"({"dosyalar":[{"ad":"a"}]} x)", false},
      {R"({"dosyalar":[{"ad":"a"}]}{})", false},
      {R"({"dosyalar":[{"ad":"\u12"}]})", false},
      {"{\"dosyalar\":[{\"ad\":\"\xff\"}]}", false},
      {"{\"dosyalar\":[{\"ad\":\"a\tb\"}]}", false},
      {R"({"dosyalar":[{"x":[1,2}]})", false},
      {R"({"dosyalar":[{"ad":"a"}],"y":)" + Ic(2000, "[", "", "]"), false},
      {R"([{"dosyalar":[]}])", false},
      {"null", false},
      {R"("dosyalar")", false},
  };
  for (const auto& c : durumlar) {
    // Error texts are compared too, so the list reader must report the same first error as the
    // tree, not just fail as well.
    std::string agac = Sonuc(CevapCozAgac, c.girdi), hizli = Sonuc(CevapCoz, c.girdi);
    EXPECT_EQ(hizli, agac) << c.girdi.substr(0, 200);
    // rfind with position 0 can match only at the start, which makes it a prefix test. The
    // messages are cut to 200 characters because some inputs run to many thousands.
    EXPECT_EQ(agac.rfind("kabul ", 0) == 0, c.kabul) << c.girdi.substr(0, 200) << "\n" << agac.substr(0, 200);
  }
  EXPECT_EQ(CevapCoz(uzun).Dosyalar.size(), 3000u);
  // A later null undoes the earlier value: "ad" returns to empty and "boyut" to 0, so the entry
  // equals a fresh Dosya.
  EXPECT_EQ(CevapCoz(R"({"dosyalar":[{"ad":"a","ad":null,"boyut":1,"boyut":null}]})").Dosyalar,
            std::vector<Dosya>{Dosya{}});
}

// The file list is written without a tree; the bytes must be the tree's.
TEST(Response, DosyaListesiYazimiAgaclaAyni) {
  // Besides quotes, control characters and valid multibyte text, these hold malformed UTF-8: lone
  // bytes, overlong forms (c0 af, e0 9f 80, f0 8f bf bf), a surrogate (ed a0 80), a value above
  // U+10FFFF (f4 90 80 80) and a sequence cut short.
  std::vector<std::string> adlar = {"a", "", "şçğüöı İ", "<b>&\"'", "a\\b", "tab\tsatır\n", "\x01\x1f\x7f",
                                    "😀 €", "\xff", "\xc3", "\xc0\xaf", "\xe0\x9f\x80", "\xed\xa0\x80",
                                    "\xf4\x90\x80\x80", "\xf0\x8f\xbf\xbf", "a\xe2\x82", "/yol/../x"};
  // Every one- and two-byte text, and three and four bytes around the edges
  // of well-formed UTF-8.
  for (int a = 0; a < 256; ++a) {
    adlar.push_back(std::string(1, char(a)));
    for (int b = 0; b < 256; ++b) adlar.push_back({char(a), char(b)});
  }
  // Continuation bytes run from 80 to bf, and some lead bytes narrow the second one: e0 needs at
  // least a0, ed at most 9f, f0 at least 90, f4 at most 8f. The list has the values on both sides
  // of these limits.
  const unsigned char kenar[] = {0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0};
  // The lead bytes go up to f5, one past the last valid one. The 22 of them give 1408 texts of
  // three bytes and 11264 of four.
  for (int a = 0xe0; a <= 0xf5; ++a)
    for (unsigned char b : kenar)
      for (unsigned char c : kenar) {
        adlar.push_back({char(a), char(b), char(c)});
        for (unsigned char d : kenar) adlar.push_back({char(a), char(b), char(c), char(d)});
      }
  Response r;
  r.OK = true;
  for (size_t i = 0; i < adlar.size(); ++i) {
    Dosya d;
    d.Ad = adlar[i];
    // Taken from the other end of the list, so that both text fields meet each text, next to a
    // different neighbour.
    d.Mod = adlar[adlar.size() - 1 - i];
    // The periods 2, 3, 5 and 7 share no factor, so each mix of flags and size kind turns up
    // within 210 entries. The sizes include both int64 limits, where a number writer that negates
    // the value would overflow.
    d.Klasor = i % 2;
    d.Link = i % 3 == 0;
    d.Sahip = i % 5 != 0;
    d.Boyut = i % 7 == 0 ? INT64_MIN : i % 7 == 1 ? INT64_MAX : int64_t(i) * 4097;
    d.Degisme = -int64_t(i);
    r.Dosyalar.push_back(std::move(d));
  }
  // The reference writer: it builds the whole tree and prints that, which is the output Kodla has
  // to equal.
  auto agac = [](const Response& x) {
    json j;
    to_json(j, x);
    return metin::JSONYaz(j);
  };
  EXPECT_EQ(Kodla(r), agac(r));
  // Fields before and after the list, and none after it.
  r.Dosyalar.resize(20);
  r.Hata = "h";
  r.SiteDisk = {{"a", 1}};
  // A bad byte in a field after the list must be replaced just as one inside the list is.
  r.Icerik = "i\xff";
  r.Guncelleme = GuncellemeDurum{.Kurulu = "1.0.2"};
  EXPECT_EQ(Kodla(r), agac(r));
  // Now nothing follows the single entry, so the closing of the list and of the object meet.
  r.OK = false;
  r.Icerik.clear();
  r.Guncelleme.reset();
  r.Dosyalar.resize(1);
  EXPECT_EQ(Kodla(r), agac(r));
  // Texts are compared, not records: the entry's Mod holds the bytes f5 c0 c0 c0, which the first
  // writing turns into replacement characters. From then on the text must stay the same.
  EXPECT_EQ(Kodla(CevapCoz(Kodla(r))), Kodla(r));
}

}  // namespace
}  // namespace ajanproto
