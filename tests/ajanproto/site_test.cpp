/*
 * Pins the validation, naming and JSON form of a site's settings, along with its resource limits,
 * its application and its scheduled commands. Baseline builders return valid values; table rows
 * spoil one or two fields and name the exact message expected, with nullopt for acceptance. Where
 * a row breaks two rules, the expected message records which check runs first, so reordering
 * checks in a Validate method shows up here. The JSON tests compare complete texts when writing,
 * then cover how absent, null and wrongly typed input is read.
 */
#include "ajanproto/site.h"

#include <gtest/gtest.h>

#include <functional>

#include "ajanproto/mesaj.h"

namespace ajanproto {
namespace {

// Leaves room in both cross-field rules: 512 MB is above the 256 MB PHP limit in IyiAyar, and 128
// processes are well over twice the 8 PHP processes.
KaynakSinir IyiKaynak() { return {.Bellek = 512, .CPU = 100, .Islem = 128, .PHPIslem = 8}; }

// Has no subdomains and no application, so the rows about those add them from nothing.
SiteAyar IyiAyar() {
  SiteAyar a;
  a.PHP = "8.3";
  a.Bellek = 256;
  a.Yukleme = 64;
  a.Sure = 60;
  a.InputVars = 3000;
  a.Kaynak = IyiKaynak();
  return a;
}

// Sets Node and leaves Python empty, because an application must have exactly one of the two. Rows
// that want Python have to clear Node first.
Uygulama IyiUygulama() {
  Uygulama u;
  u.Node = "20";
  u.Komut = "npm start";
  u.Klasor = "public/app";
  return u;
}

// One table row: a label printed on failure, an edit applied to a fresh baseline, and the expected
// message or nullopt.
struct Durum {
  const char* ad;
  std::function<void(SiteAyar&)> degis;
  std::optional<std::string> hata;
};

// The double-fault rows fix the order. An empty PHP version is reported ahead of memory 2049, and
// 101 labels ahead of a bad resource limit, although those labels also repeat. An invalid
// application is reported ahead of the comparison between site memory and PHP memory. With 100 MB
// the site is below its own minimum and below PHP's 256 MB, and the range message wins; 200 MB
// passes the range and fails the comparison; 256 MB passes both because equality is allowed.
TEST(SiteAyar, Validate) {
  const Durum cases[] = {
      {"geçerli", [](SiteAyar&) {}, std::nullopt},
      {"php 10.0", [](SiteAyar& a) { a.PHP = "10.0"; }, "geçersiz PHP sürümü"},
      {"php 8.10", [](SiteAyar& a) { a.PHP = "8.10"; }, "geçersiz PHP sürümü"},
      {"php 5.6", [](SiteAyar& a) { a.PHP = "5.6"; }, std::nullopt},
      {"bellek 63", [](SiteAyar& a) { a.Bellek = 63; }, "bellek sınırı 64-2048 MB arasında olmalı"},
      {"bellek 2049 önce php", [](SiteAyar& a) { a.Bellek = 2049; a.PHP = ""; }, "geçersiz PHP sürümü"},
      {"yükleme 1", [](SiteAyar& a) { a.Yukleme = 1; }, "yükleme sınırı 2-1024 MB arasında olmalı"},
      {"yükleme 1025", [](SiteAyar& a) { a.Yukleme = 1025; }, "yükleme sınırı 2-1024 MB arasında olmalı"},
      {"süre 9", [](SiteAyar& a) { a.Sure = 9; }, "çalışma süresi 10-600 saniye arasında olmalı"},
      {"input 999", [](SiteAyar& a) { a.InputVars = 999; }, "max_input_vars 1000-100000 arasında olmalı"},
      {"101 etiket", [](SiteAyar& a) { a.AltAlanlar.assign(101, "x"); a.Kaynak.Bellek = 1; },
       "en fazla 100 alt alan adı eklenebilir"},
      {"kaynak 100", [](SiteAyar& a) { a.Kaynak.Bellek = 100; },
       "site bellek sınırı 128-8192 MB arasında olmalı"},
      {"kaynak 200", [](SiteAyar& a) { a.Kaynak.Bellek = 200; },
       "site bellek sınırı (200 MB) PHP bellek sınırından (256 MB) küçük olamaz"},
      {"kaynak 256", [](SiteAyar& a) { a.Kaynak.Bellek = 256; }, std::nullopt},
      {"uygulama hatası adımdan önce",
       [](SiteAyar& a) { a.Uygulama = Uygulama{}; a.Kaynak.Bellek = 200; }, "geçersiz Node.js sürümü"},
      {"uygulama geçerli", [](SiteAyar& a) { a.Uygulama = IyiUygulama(); }, std::nullopt},
      {"etiket tekrar", [](SiteAyar& a) { a.AltAlanlar = {"api", "b", "api"}; },
       "geçersiz alt alan adı: \"api\""},
      {"www etiket", [](SiteAyar& a) { a.AltAlanlar = {"api", "www"}; },
       "geçersiz alt alan adı: \"www\""},
      {"etiket bozuk önce tür", [](SiteAyar& a) {
         // Both the label and the type entry are wrong here; labels are checked first, so "-x" is
         // the one named.
         a.AltAlanlar = {"-x"};
         a.AltAlanTur = {{"y", "laravel"}};
       }, "geçersiz alt alan adı: \"-x\""},
      {"tür listede yok", [](SiteAyar& a) { a.AltAlanlar = {"api"}; a.AltAlanTur = {{"b", "laravel"}}; },
       "geçersiz uygulama türü: \"b\" → \"laravel\""},
      {"tür bilinmiyor", [](SiteAyar& a) { a.AltAlanlar = {"api"}; a.AltAlanTur = {{"api", "django"}}; },
       "geçersiz uygulama türü: \"api\" → \"django\""},
      {"türler geçerli", [](SiteAyar& a) {
         a.AltAlanlar = {"api", "app", "x"};
         // An empty type is accepted for a listed label, next to the named types.
         a.AltAlanTur = {{"api", "laravel"}, {"app", "spa"}, {"x", ""}};
       }, std::nullopt},
      {"100 etiket", [](SiteAyar& a) {
         // The labels e0 to e99 must differ, since a repeat is refused for its own reason and
         // would hide the count limit being tested.
         for (int i = 0; i < 100; ++i) a.AltAlanlar.push_back("e" + std::to_string(i));
       }, std::nullopt},
  };
  for (const auto& c : cases) {
    SiteAyar a = IyiAyar();
    c.degis(a);
    EXPECT_EQ(a.Validate(), c.hata) << c.ad;
    // The free function has to give the same verdict as the member for each row.
    EXPECT_EQ(Validate(a), c.hata) << c.ad;
  }
}

// Rows list memory, CPU, processes and PHP processes by position. The last rule links two fields:
// 17 PHP processes need at least 34 processes, so 32 fails although it is within its own range,
// and 34 passes. The final row puts memory and CPU at their minimum and both process counts at
// their maximum.
TEST(KaynakSinir, Validate) {
  struct {
    KaynakSinir k;
    std::optional<std::string> hata;
  } cases[] = {
      {IyiKaynak(), std::nullopt},
      {{127, 100, 128, 8}, "site bellek sınırı 128-8192 MB arasında olmalı"},
      {{8193, 100, 128, 8}, "site bellek sınırı 128-8192 MB arasında olmalı"},
      {{512, 9, 128, 8}, "işlemci sınırı %10-%400 arasında olmalı"},
      {{512, 401, 128, 8}, "işlemci sınırı %10-%400 arasında olmalı"},
      {{512, 100, 31, 8}, "işlem sınırı 32-4096 arasında olmalı"},
      {{512, 100, 128, 0}, "PHP işlem sayısı 1-100 arasında olmalı"},
      {{512, 100, 128, 101}, "PHP işlem sayısı 1-100 arasında olmalı"},
      {{512, 100, 32, 17}, "işlem sınırı, PHP işlem sayısının en az iki katı olmalı"},
      {{512, 100, 34, 17}, std::nullopt},
      {{128, 10, 4096, 100}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.k.Validate(), c.hata) << c.k.Bellek << " " << c.k.CPU << " " << c.k.Islem;
}

// With neither version set, the Node message is returned, so Node is the fallback case. The folder
// may go four levels below public, not five, and two dots in a row are refused even inside a name
// such as a..b. The NUL row passes a length of 3 to the string constructor; without it the text
// would end at the NUL and become the valid command "a".
TEST(Uygulama, Validate) {
  // Declared before the table because two rows capture it by reference: as it is, at the limit of
  // 500, and with one more character at 501.
  const std::string komut500(500, 'x');
  struct {
    const char* ad;
    std::function<void(Uygulama&)> degis;
    std::optional<std::string> hata;
  } cases[] = {
      {"geçerli", [](Uygulama&) {}, std::nullopt},
      {"ikisi birden", [](Uygulama& u) { u.Python = "3.12"; }, "uygulama ya Node.js ya Python olmalı"},
      {"python bozuk", [](Uygulama& u) { u.Node = ""; u.Python = "2.7"; }, "geçersiz Python sürümü"},
      {"python geçerli", [](Uygulama& u) { u.Node = ""; u.Python = "3.12"; }, std::nullopt},
      {"sürümsüz", [](Uygulama& u) { u.Node = ""; }, "geçersiz Node.js sürümü"},
      {"node 8", [](Uygulama& u) { u.Node = "8"; }, "geçersiz Node.js sürümü"},
      {"komut boş", [](Uygulama& u) { u.Komut = " \t"; },
       "başlatma komutu boş olamaz, tek satır ve en fazla 500 karakter olmalı"},
      {"komut satır", [](Uygulama& u) { u.Komut = "a\nb"; },
       "başlatma komutu boş olamaz, tek satır ve en fazla 500 karakter olmalı"},
      {"komut NUL", [](Uygulama& u) { u.Komut = std::string("a\0b", 3); },
       "başlatma komutu boş olamaz, tek satır ve en fazla 500 karakter olmalı"},
      {"komut 500", [&](Uygulama& u) { u.Komut = komut500; }, std::nullopt},
      {"komut 501", [&](Uygulama& u) { u.Komut = komut500 + "x"; },
       "başlatma komutu boş olamaz, tek satır ve en fazla 500 karakter olmalı"},
      {"klasör ..", [](Uygulama& u) { u.Klasor = "public/../x"; },
       "uygulama klasörü public veya public altında bir klasör olmalı (ör. public/app)"},
      {"klasör a..b", [](Uygulama& u) { u.Klasor = "public/a..b"; },
       "uygulama klasörü public veya public altında bir klasör olmalı (ör. public/app)"},
      {"klasör app", [](Uygulama& u) { u.Klasor = "app"; },
       "uygulama klasörü public veya public altında bir klasör olmalı (ör. public/app)"},
      {"klasör dört", [](Uygulama& u) { u.Klasor = "public/a/b/c/d"; }, std::nullopt},
      {"klasör beş", [](Uygulama& u) { u.Klasor = "public/a/b/c/d/e"; },
       "uygulama klasörü public veya public altında bir klasör olmalı (ör. public/app)"},
      {"101 değişken", [](Uygulama& u) {
         // Env is keyed by name, so the names V0 to V100 must differ to reach 101 entries.
         for (int i = 0; i < 101; ++i) u.Env["V" + std::to_string(i)] = "x";
       }, "en fazla 100 ortam değişkeni girilebilir"},
      {"değişken adı", [](Uygulama& u) { u.Env["1A"] = "x"; }, "geçersiz değişken adı: \"1A\""},
      {"değişken değeri", [](Uygulama& u) { u.Env["A"] = "x\ry"; },
       "A değeri tek satır ve en fazla 4096 karakter olmalı"},
      {"değişken uzun", [](Uygulama& u) { u.Env["B"] = std::string(4097, 'x'); },
       "B değeri tek satır ve en fazla 4096 karakter olmalı"},
      {"değişken boş ve 4096", [](Uygulama& u) {
         // An empty value is allowed, and so is a name that begins with an underscore, while 1A
         // above is refused for its leading digit.
         u.Env["A"] = "";
         u.Env["_B"] = std::string(4096, 'x');
       }, std::nullopt},
  };
  for (const auto& c : cases) {
    Uygulama u = IyiUygulama();
    c.degis(u);
    EXPECT_EQ(u.Validate(), c.hata) << c.ad;
  }
}

TEST(Uygulama, DilVeAd) {
  Uygulama u = IyiUygulama();
  EXPECT_EQ(u.Dil(), "node");
  EXPECT_EQ(u.Ad(), "Node.js 20");
  // Node is still "20" here. Validate would refuse the pair, but Dil and Ad do not validate: a
  // filled Python simply takes precedence.
  u.Python = "3.12";
  EXPECT_EQ(u.Dil(), "python");
  EXPECT_EQ(u.Ad(), "Python 3.12");
}

// The schedule is checked before the command, and fields are checked from left to right, so "a b c
// d e" reports "a". Exactly one space separates fields: doubled, leading or trailing spaces and
// tabs give the five-field message. Month and weekday names work in any letter case, but only in
// their own field and only in the short form. A step needs * or a range in front, so 5/2 is
// refused while 0-30/15 passes. Error texts quote the whole field, as in "1,,2", not just the
// faulty item.
TEST(Cron, Validate) {
  // Also the answer for unsupported shorthands such as @reboot and @yearly, which are treated as a
  // schedule with too few fields.
  const std::string bes = "zaman 5 alandan oluşmalı (dakika saat gün ay haftanın-günü), ör. */5 * * * *";
  const std::string komut = "komut boş olamaz, tek satır ve en fazla 1000 karakter olmalı";
  struct {
    std::string zaman, komut;
    // Numbers are judged by their form as well as their value: "0005" is refused though 5 is in
    // range, and an eleven-digit number yields the ordinary range message instead of overflowing.
    std::optional<std::string> hata;
  } cases[] = {
      {"*/5 * * * *", "php a.php", std::nullopt},
      {"@hourly", "x", std::nullopt},
      {"@daily", "x", std::nullopt},
      {"@weekly", "x", std::nullopt},
      {"@monthly", "x", std::nullopt},
      {"0-59 0-23 1-31 1-12 0-7", "x", std::nullopt},
      {"*/1 1-5,7 1,2,31 */2 7", "x", std::nullopt},
      {"0-30/15 */23 1-31/31 jan-DEC/2 Mon-fri", "x", std::nullopt},
      {"5 4 * jan,Feb,mar sun,sat", "x", std::nullopt},
      {"99 * * * *", "x", "geçersiz zaman alanı: \"99\" (dakika 0-59 olmalı)"},
      {"60 * * * *", "x", "geçersiz zaman alanı: \"60\" (dakika 0-59 olmalı)"},
      {"* 24 * * *", "x", "geçersiz zaman alanı: \"24\" (saat 0-23 olmalı)"},
      {"* * 0 * *", "x", "geçersiz zaman alanı: \"0\" (ayın günü 1-31 olmalı)"},
      {"* * 32 * *", "x", "geçersiz zaman alanı: \"32\" (ayın günü 1-31 olmalı)"},
      {"* * * 13 *", "x", "geçersiz zaman alanı: \"13\" (ay 1-12 ya da jan-dec olmalı)"},
      {"* * * 0 *", "x", "geçersiz zaman alanı: \"0\" (ay 1-12 ya da jan-dec olmalı)"},
      {"* * * * 8", "x", "geçersiz zaman alanı: \"8\" (haftanın günü 0-7 ya da sun-sat olmalı)"},
      {"mon * * * *", "x", "geçersiz zaman alanı: \"mon\" (dakika 0-59 olmalı)"},
      {"* * * mon *", "x", "geçersiz zaman alanı: \"mon\" (ay 1-12 ya da jan-dec olmalı)"},
      {"* * * * monday", "x", "geçersiz zaman alanı: \"monday\" (haftanın günü 0-7 ya da sun-sat olmalı)"},
      {"*/0 * * * *", "x", "geçersiz zaman alanı: \"*/0\" (adım 1 ile 59 arasında olmalı)"},
      {"*/ * * * *", "x", "geçersiz zaman alanı: \"*/\" (adım 1 ile 59 arasında olmalı)"},
      {"*/60 * * * *", "x", "geçersiz zaman alanı: \"*/60\" (adım 1 ile 59 arasında olmalı)"},
      {"1-5/2/3 * * * *", "x", "geçersiz zaman alanı: \"1-5/2/3\" (adım 1 ile 59 arasında olmalı)"},
      {"5/2 * * * *", "x",
       "geçersiz zaman alanı: \"5/2\" (adım yalnız * ya da bir aralıktan sonra gelir, ör. */5 ya da 0-30/5)"},
      {"* 5-2 * * *", "x", "geçersiz zaman alanı: \"5-2\" (aralığın başı sonundan büyük olamaz)"},
      {"1,,2 * * * *", "x", "geçersiz zaman alanı: \"1,,2\" (liste öğesi boş olamaz)"},
      {"1, * * * *", "x", "geçersiz zaman alanı: \"1,\" (liste öğesi boş olamaz)"},
      {"-5 * * * *", "x", "geçersiz zaman alanı: \"-5\" (dakika 0-59 olmalı)"},
      {"5- * * * *", "x", "geçersiz zaman alanı: \"5-\" (dakika 0-59 olmalı)"},
      {"** * * * *", "x", "geçersiz zaman alanı: \"**\" (dakika 0-59 olmalı)"},
      {"0005 * * * *", "x", "geçersiz zaman alanı: \"0005\" (dakika 0-59 olmalı)"},
      {"99999999999 * * * *", "x", "geçersiz zaman alanı: \"99999999999\" (dakika 0-59 olmalı)"},
      {"* * * * mon%", "x", "geçersiz zaman alanı: \"mon%\" (haftanın günü 0-7 ya da sun-sat olmalı)"},
      {"*/5  * * * *", "x", bes},
      {"*/5 * * * * ", "x", bes},
      {" */5 * * * *", "x", bes},
      {"*/5\t* * * *", "x", bes},
      {"*/5 * * * * *", "x", bes},
      {"* * * *", "x", bes},
      {"@reboot", "x", bes},
      {"@yearly", "x", bes},
      {"", "x", bes},
      {"a b c d e", "x", "geçersiz zaman alanı: \"a\" (dakika 0-59 olmalı)"},
      {"*/5 * * * *", std::string(1000, 'x'), std::nullopt},
      {"*/5 * * * *", std::string(1001, 'x'), komut},
      {"*/5 * * * *", "a\nb", komut},
      {"*/5 * * * *", "   ", komut},
      {"*/5 * * * *", "\xff", komut},
      {"bozuk", "", bes},
  };
  // The extra parentheses are required: the preprocessor does not treat braces as grouping, so the
  // comma inside Cron{...} would otherwise split the macro argument.
  for (const auto& c : cases) EXPECT_EQ((Cron{c.zaman, c.komut}.Validate()), c.hata) << c.zaman;
}

TEST(Uygulama, AppKomutMetni) {
  EXPECT_EQ(AppKomutMetni("node", "build"), "npm run build");
  EXPECT_EQ(AppKomutMetni("node", "install"), "npm install");
  // Python has its own set of commands, so a name known only to Node gives nullopt, and the
  // reverse holds for "pip" below.
  EXPECT_EQ(AppKomutMetni("python", "install"), std::nullopt);
  // A language that is not recognised is handled like Node.
  EXPECT_EQ(AppKomutMetni("ruby", "ci"), "npm ci");
  EXPECT_EQ(AppKomutMetni("python", "pip"), "pip install -r requirements.txt");
  // This text is a description for people, not a command line that could be run.
  EXPECT_EQ(AppKomutMetni("python", "venv"), "sanal ortamı sıfırla");
  EXPECT_EQ(AppKomutMetni("node", "pip"), std::nullopt);
  // The table holds the command as separate words; joined with spaces they give the text expected
  // for "build" above.
  EXPECT_EQ(NodeKomutlari().at("build"), (std::vector<std::string>{"npm", "run", "build"}));
}

TEST(SiteAyarJSON, Altin) {
  SiteAyar a = IyiAyar();
  // hata_goster is written even when false, whereas empty subdomain lists, a missing application
  // and the unset askida and basliklar flags leave no key at all.
  EXPECT_EQ(metin::JSONYaz(json(a)),
            R"({"php":"8.3","bellek":256,"yukleme":64,"sure":60,"input_vars":3000,"hata_goster":false,)"
            R"("kaynak":{"bellek":512,"cpu":100,"islem":128,"php_islem":8}})");
  a.HataGoster = true;
  a.AltAlanlar = {"api"};
  a.AltAlanTur = {{"api", "laravel"}};
  a.Askida = true;
  a.Uygulama = IyiUygulama();
  // Entered with B first to show that the names come out sorted, which keeps the text stable
  // whatever the order of insertion.
  a.Uygulama->Env = {{"B", "2"}, {"A", "1"}};
  a.Basliklar = true;
  std::string beklenen =
      R"({"php":"8.3","bellek":256,"yukleme":64,"sure":60,"input_vars":3000,"hata_goster":true,)"
      R"("alt_alanlar":["api"],"alt_alan_tur":{"api":"laravel"},"askida":true,)"
      R"("uygulama":{"node":"20","komut":"npm start","klasor":"public/app","env":{"A":"1","B":"2"}},)"
      R"("basliklar":true,"kaynak":{"bellek":512,"cpu":100,"islem":128,"php_islem":8}})";
  EXPECT_EQ(metin::JSONYaz(json(a)), beklenen);
  // Reading the expected text must restore the whole record, the nested application included.
  EXPECT_EQ(json::parse(beklenen).get<SiteAyar>(), a);
  // A Python application writes python, not node; empty texts stay written.
  Uygulama p;
  p.Python = "3.12";
  EXPECT_EQ(metin::JSONYaz(json(p)), R"({"python":"3.12","komut":"","klasor":""})");
  EXPECT_EQ(metin::JSONYaz(json(Cron{"@daily", "x"})), R"({"zaman":"@daily","komut":"x"})");
}

TEST(SiteAyarJSON, Okuma) {
  // Missing keys and null leave fields empty; unknown keys are ignored.
  auto a = json::parse(R"({"php":"8.2","bilinmeyen":[1,{"x":2}],"uygulama":null,"kaynak":null,
                           "alt_alanlar":null,"alt_alan_tur":{"a":null}})")
               .get<SiteAyar>();
  EXPECT_EQ(a.PHP, "8.2");
  EXPECT_FALSE(a.Uygulama);
  // A null object reads as default limits, not as an error.
  EXPECT_EQ(a.Kaynak, KaynakSinir{});
  EXPECT_TRUE(a.AltAlanlar.empty());
  // A null value inside the map keeps its key with an empty text; at() would throw if the key had
  // been dropped.
  EXPECT_EQ(a.AltAlanTur.at("a"), "");
  // A value of the wrong kind refuses the record.
  for (const char* bozuk : {R"({"bellek":"256"})", R"({"bellek":2.5})", R"({"bellek":1e3})",
                            R"({"bellek":true})", R"({"bellek":18446744073709551615})",
                            R"({"hata_goster":1})", R"({"alt_alanlar":"api"})", R"({"kaynak":[]})",
                            R"({"alt_alanlar":[1]})", R"([])"})
    EXPECT_THROW(json::parse(bozuk).get<SiteAyar>(), json::exception) << bozuk;
  // The two ends of the signed 64-bit range must survive exactly, which a detour through double
  // would not allow. One kind of overflow is covered above: 18446744073709551615 does not fit and
  // is refused.
  EXPECT_EQ(json::parse(R"({"bellek":9223372036854775807})").get<SiteAyar>().Bellek, INT64_MAX);
  EXPECT_EQ(json::parse(R"({"bellek":-9223372036854775808})").get<SiteAyar>().Bellek, INT64_MIN);
}

}  // namespace
}  // namespace ajanproto
