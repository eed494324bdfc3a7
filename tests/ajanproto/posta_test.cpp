/*
 * Pins the exact verdicts of the mail settings' Validate methods and the JSON text those records
 * read and write. The validation tests are tables: a row either changes a fresh valid value
 * through its callback or holds a complete record, and the returned optional must equal the
 * expected message, or nullopt when the value is accepted. Several rows break two rules at once,
 * so they also fix the order in which checks run. The JSON test compares whole strings, which
 * makes key order and the choice between null, an empty list and a left-out key part of the
 * contract.
 */
#include "ajanproto/posta.h"

#include <gtest/gtest.h>

#include <functional>

namespace ajanproto {
namespace {

// Baseline with one domain, one mailbox and one forward. The optional lists are all filled, so a
// row can dereference them without a check; leaving one empty here would break those rows rather
// than fail them cleanly.
PostaAyar IyiPosta() {
  PostaAyar p;
  PostaAlan a;
  a.Domain = "site.example";
  a.Kutular = std::vector<PostaKutu>{{.Ad = "info", .Kota = 1024}};
  a.Yonlendirmeler = {{.Ad = "satis", .Hedefler = std::vector<std::string>{"ali@dis.example"}}};
  p.Alanlar = std::vector<PostaAlan>{a};
  return p;
}

// Carries no dates, so a date row sets only the ones it is about.
OtomatikYanit IyiYanit() { return {.Konu = "Tatildeyim", .Metin = "Pazartesi dönerim."}; }

// Limits are tried from both sides: quota 49 and 51201 fail while 50 and 51200 pass. Repeats are
// judged per kind, so a forward may share the name "info" with a mailbox, yet two mailboxes or two
// forwards may not share one.
TEST(PostaAyar, Validate) {
  struct {
    const char* ad;
    std::function<void(PostaAyar&)> degis;
    std::optional<std::string> hata;
  } cases[] = {
      {"geçerli", [](PostaAyar&) {}, std::nullopt},
      {"boş", [](PostaAyar& p) { p = PostaAyar{}; }, std::nullopt},
      {"alan bozuk", [](PostaAyar& p) { (*p.Alanlar)[0].Domain = "Site.example"; },
       "geçersiz alan adı: \"Site.example\""},
      {"alan tekrar", [](PostaAyar& p) {
         // A copy, not a reference, so the bad quota lands only in the second record. A repeated
         // domain gives the same message as a malformed one.
         auto b = (*p.Alanlar)[0];
         b.Kutular->at(0).Kota = 1;  // never reached: the repeat is found first
         p.Alanlar->push_back(b);
       }, "geçersiz alan adı: \"site.example\""},
      {"kutu adı", [](PostaAyar& p) { (*p.Alanlar)[0].Kutular->at(0).Ad = "a..b"; },
       "geçersiz posta adresi: \"a..b@site.example\""},
      {"kutu tekrar", [](PostaAyar& p) { (*p.Alanlar)[0].Kutular->push_back({.Ad = "info", .Kota = 1}); },
       "geçersiz posta adresi: \"info@site.example\""},
      {"kota 49", [](PostaAyar& p) { (*p.Alanlar)[0].Kutular->at(0).Kota = 49; },
       "kota 50-51200 MB arasında olmalı"},
      {"kota 51201", [](PostaAyar& p) { (*p.Alanlar)[0].Kutular->at(0).Kota = 51201; },
       "kota 50-51200 MB arasında olmalı"},
      {"kota sınırlar", [](PostaAyar& p) {
         (*p.Alanlar)[0].Kutular->at(0).Kota = 50;
         (*p.Alanlar)[0].Kutular->push_back({.Ad = "b", .Kota = 51200});
       }, std::nullopt},
      {"parola kısa", [](PostaAyar& p) { (*p.Alanlar)[0].Kutular->at(0).Parola = "kisa"; },
       "parola 10-128 karakter olmalı"},
      {"parola iyi", [](PostaAyar& p) { (*p.Alanlar)[0].Kutular->at(0).Parola = "uzunbirparola"; },
       std::nullopt},
      {"yanıt hatası aynen", [](PostaAyar& p) {
         (*p.Alanlar)[0].Kutular->at(0).Otomatik = OtomatikYanit{.Konu = "", .Metin = "x"};
       }, "otomatik yanıt konusu tek satır ve en fazla 200 karakter olmalı"},
      {"yön adı", [](PostaAyar& p) { (*p.Alanlar)[0].Yonlendirmeler[0].Ad = "-x"; },
       "geçersiz yönlendirme: \"-x@site.example\""},
      {"yön tekrar", [](PostaAyar& p) {
         auto& y = (*p.Alanlar)[0].Yonlendirmeler;
         // Appending a vector's own element is allowed by the standard even when the call
         // reallocates.
         y.push_back(y[0]);
       }, "geçersiz yönlendirme: \"satis@site.example\""},
      {"yön kutuyla aynı ad", [](PostaAyar& p) { (*p.Alanlar)[0].Yonlendirmeler[0].Ad = "info"; },
       std::nullopt},
      {"hedefsiz", [](PostaAyar& p) { (*p.Alanlar)[0].Yonlendirmeler[0].Hedefler.reset(); },
       "satis@site.example: 1-20 hedef adres olmalı"},
      {"boş hedef listesi", [](PostaAyar& p) { (*p.Alanlar)[0].Yonlendirmeler[0].Hedefler->clear(); },
       "satis@site.example: 1-20 hedef adres olmalı"},
      {"21 hedef", [](PostaAyar& p) {
         auto& h = *(*p.Alanlar)[0].Yonlendirmeler[0].Hedefler;
         // The baseline target has to go first so that the count is exactly 21. The generated
         // addresses a0 to a20 all differ, which keeps the repeat check out of the result.
         h.clear();
         for (int i = 0; i < 21; ++i) h.push_back("a" + std::to_string(i) + "@dis.example");
       }, "satis@site.example: 1-20 hedef adres olmalı"},
      {"20 hedef", [](PostaAyar& p) {
         auto& h = *(*p.Alanlar)[0].Yonlendirmeler[0].Hedefler;
         // Without this the baseline address would make 21 targets and the row would fail.
         h.clear();
         for (int i = 0; i < 20; ++i) h.push_back("a" + std::to_string(i) + "@dis.example");
       }, std::nullopt},
      {"hedef tekrar", [](PostaAyar& p) {
         (*p.Alanlar)[0].Yonlendirmeler[0].Hedefler->push_back("ali@dis.example");
       }, "geçersiz hedef adres: \"ali@dis.example\""},
      {"hedef bozuk", [](PostaAyar& p) {
         (*p.Alanlar)[0].Yonlendirmeler[0].Hedefler->push_back("ali@dis");
       }, "geçersiz hedef adres: \"ali@dis\""},
      {"silinen iyi", [](PostaAyar& p) { p.Silinen = {"eski@site.example"}; }, std::nullopt},
      {"silinen @ yok", [](PostaAyar& p) { p.Silinen = {"eski"}; }, "geçersiz adres: \"eski\""},
      {"silinen iki @", [](PostaAyar& p) { p.Silinen = {"a@b@site.example"}; },
       "geçersiz adres: \"a@b@site.example\""},
      {"silinen ad", [](PostaAyar& p) { p.Silinen = {"A@site.example"}; },
       "geçersiz adres: \"A@site.example\""},
  };
  for (const auto& c : cases) {
    PostaAyar p = IyiPosta();
    // Each row edits its own fresh baseline, so rows can be added or reordered freely.
    c.degis(p);
    EXPECT_EQ(p.Validate(), c.hata) << c.ad;
  }
}

TEST(PostaAyar, EnFazlaBinKayit) {
  // 1000 mailboxes and one forward: the count fails only after every record
  // passed, so a broken record after it still names itself.
  PostaAyar p = IyiPosta();
  // Points into the first domain's storage. The push_back on Alanlar further down may move that
  // storage, so this reference must not be used after it; the later lines index the domain again.
  auto& kutular = *(*p.Alanlar)[0].Kutular;
  kutular.clear();
  for (int i = 0; i < 1000; ++i) kutular.push_back({.Ad = "k" + std::to_string(i), .Kota = 100});
  EXPECT_EQ(p.Validate(), "en fazla 1000 posta kutusu olabilir");
  // "bozuk" has no @ and would be refused by itself, but the count message still wins: the total
  // is checked before the list of deleted addresses.
  p.Silinen = {"bozuk"};
  EXPECT_EQ(p.Validate(), "en fazla 1000 posta kutusu olabilir");
  // The first domain already holds 1001 records, yet the second domain's bad name is what gets
  // reported. The total is therefore compared only after the walk over the domains.
  PostaAlan ikinci{.Domain = "-bozuk.example"};
  p.Alanlar->push_back(ikinci);
  EXPECT_EQ(p.Validate(), "geçersiz alan adı: \"-bozuk.example\"");
  // Undoes the three additions: the bad domain, the forward that made 1001, and the malformed
  // deleted address. Exactly 1000 mailboxes remain, and that is accepted.
  p.Alanlar->pop_back();
  (*p.Alanlar)[0].Yonlendirmeler.clear();
  p.Silinen.clear();
  EXPECT_EQ(p.Validate(), std::nullopt);
}

// The subject is checked before the text, as the row with both empty shows. A subject may hold a
// tab but no line break or control character, and a lone no-break space counts as blank. The text
// may hold line breaks and tabs, but not DEL or a cut-off UTF-8 sequence such as a single 0xC3.
// Dates must exist in the calendar: 2024-02-29 passes and 2023-02-29 does not. An end date alone
// may lie in the past, since nothing compares it with today.
TEST(OtomatikYanit, Validate) {
  const std::string konu = "otomatik yanıt konusu tek satır ve en fazla 200 karakter olmalı";
  const std::string metin = "otomatik yanıt metni boş olamaz, en fazla 4000 karakter";
  struct {
    const char* ad;
    std::function<void(OtomatikYanit&)> degis;
    std::optional<std::string> hata;
  } cases[] = {
      {"geçerli", [](OtomatikYanit&) {}, std::nullopt},
      {"konu sekme", [](OtomatikYanit& o) { o.Konu = "a\tb"; }, std::nullopt},
      {"konu boşluk", [](OtomatikYanit& o) { o.Konu = " \u00a0"; }, konu},
      {"konu satır", [](OtomatikYanit& o) { o.Konu = "a\nb"; }, konu},
      {"konu CR", [](OtomatikYanit& o) { o.Konu = "a\rb"; }, konu},
      {"konu denetim", [](OtomatikYanit& o) { o.Konu = "a\x01"; }, konu},
      {"konu 200", [](OtomatikYanit& o) { o.Konu = std::string(200, 'k'); }, std::nullopt},
      {"konu 201", [](OtomatikYanit& o) { o.Konu = std::string(201, 'k'); }, konu},
      {"konu önce", [](OtomatikYanit& o) { o.Konu = ""; o.Metin = ""; }, konu},
      {"metin satırlar", [](OtomatikYanit& o) { o.Metin = "a\r\nb\n\tc"; }, std::nullopt},
      {"metin boş", [](OtomatikYanit& o) { o.Metin = "\n"; }, metin},
      {"metin DEL", [](OtomatikYanit& o) { o.Metin = "a\x7f"; }, metin},
      {"metin UTF-8", [](OtomatikYanit& o) { o.Metin = "a\xc3"; }, metin},
      {"metin 4001", [](OtomatikYanit& o) { o.Metin = std::string(4001, 'm'); }, metin},
      {"günler", [](OtomatikYanit& o) { o.Baslangic = "2024-02-29"; o.Bitis = "2024-03-01"; }, std::nullopt},
      {"aynı gün", [](OtomatikYanit& o) { o.Baslangic = o.Bitis = "2024-05-05"; }, std::nullopt},
      {"30 şubat", [](OtomatikYanit& o) { o.Baslangic = "2024-02-30"; }, "başlangıç tarihi geçersiz"},
      {"29 şubat 2023", [](OtomatikYanit& o) { o.Baslangic = "2023-02-29"; }, "başlangıç tarihi geçersiz"},
      {"ay 13", [](OtomatikYanit& o) { o.Baslangic = "2024-13-01"; }, "başlangıç tarihi geçersiz"},
      {"tek hane", [](OtomatikYanit& o) { o.Baslangic = "2024-5-05"; }, "başlangıç tarihi geçersiz"},
      {"bitiş bozuk", [](OtomatikYanit& o) { o.Bitis = "05.05.2024"; }, "bitiş tarihi geçersiz"},
      {"bitiş 31 nisan", [](OtomatikYanit& o) { o.Bitis = "2024-04-31"; }, "bitiş tarihi geçersiz"},
      {"ters", [](OtomatikYanit& o) { o.Baslangic = "2024-05-05"; o.Bitis = "2024-05-04"; },
       "bitiş tarihi başlangıçtan önce olamaz"},
      {"yalnız bitiş", [](OtomatikYanit& o) { o.Bitis = "2000-01-01"; }, std::nullopt},
  };
  for (const auto& c : cases) {
    OtomatikYanit o = IyiYanit();
    c.degis(o);
    EXPECT_EQ(o.Validate(), c.hata) << c.ad;
  }
}

// Checks run in field order: the row with everything empty reports the server, and port 0 is
// reported ahead of an empty user name. A server may be a dotted name, an IPv4 or an IPv6 address,
// but not a single label. Rows are filled by position, so swapping two text fields of the struct
// would still compile and change what the rows mean.
TEST(PostaKaynak, Validate) {
  struct {
    PostaKaynak k;
    std::optional<std::string> hata;
  } cases[] = {
      {{"imap.eski.example", 993, "ali", "gizli"}, std::nullopt},
      {{"192.0.2.7", 143, "ali", "gizli"}, std::nullopt},
      {{"2001:db8::7", 143, "ali", "gizli"}, std::nullopt},
      {{"eski", 993, "ali", "gizli"}, "eski sunucu adı geçersiz"},
      {{"", 0, "", ""}, "eski sunucu adı geçersiz"},
      {{"imap.eski.example", 0, "", ""}, "port geçersiz"},
      {{"imap.eski.example", 65536, "ali", "gizli"}, "port geçersiz"},
      {{"imap.eski.example", 65535, "", "gizli"}, "eski kullanıcı adı geçersiz"},
      {{"imap.eski.example", 1, std::string(201, 'a'), "gizli"}, "eski kullanıcı adı geçersiz"},
      {{"imap.eski.example", 1, "a\tb", "gizli"}, "eski kullanıcı adı geçersiz"},
      {{"imap.eski.example", 1, std::string(200, 'a'), ""}, "eski parola geçersiz"},
      {{"imap.eski.example", 1, "ali", std::string(257, 'p')}, "eski parola geçersiz"},
      {{"imap.eski.example", 1, "ali", "p\x7f"}, "eski parola geçersiz"},
      {{"imap.eski.example", 1, "ali", std::string(256, 'p')}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.k.Validate(), c.hata) << c.k.Sunucu << ":" << c.k.Port;
}

// Values are site first, then mailbox. In {9, 500} the mailbox limit also exceeds the site limit,
// but the range message is expected, so ranges come before the comparison. Equal limits are
// accepted.
TEST(GonderimSinir, Validate) {
  const std::string aralik = "gönderim sınırı saatte 10-20000 alıcı arasında olmalı";
  struct {
    GonderimSinir g;
    std::optional<std::string> hata;
  } cases[] = {
      {{500, 200}, std::nullopt},
      {{200, 500}, "posta kutusu sınırı site sınırından büyük olamaz"},
      {{9, 500}, aralik},
      {{500, 9}, aralik},
      {{20001, 10}, aralik},
      {{10, 10}, std::nullopt},
      {{20000, 20000}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.g.Validate(), c.hata) << c.g.Site << "/" << c.g.Kutu;
}

TEST(PostaJSON, Altin) {
  PostaAyar p = IyiPosta();
  (*p.Alanlar)[0].Kutular->at(0).Otomatik = OtomatikYanit{.Konu = "K", .Metin = "M", .Bitis = "2024-01-02"};
  (*p.Alanlar)[0].Kutular->push_back({.Ad = "b", .Kota = 50, .Parola = "uzunbirparola"});
  // The end date is written without a start date, and the first mailbox has no "parola" key: empty
  // optional texts are left out instead of written as "".
  std::string beklenen =
      R"({"alanlar":[{"domain":"site.example","kutular":[)"
      R"({"ad":"info","kota":1024,"otomatik":{"konu":"K","metin":"M","bitis":"2024-01-02"}},)"
      R"({"ad":"b","kota":50,"parola":"uzunbirparola"}],)"
      R"("yonlendirmeler":[{"ad":"satis","hedefler":["ali@dis.example"]}]}]})";
  EXPECT_EQ(metin::JSONYaz(json(p)), beklenen);
  // Parses the expected text rather than the written one, so reading is checked independently of
  // writing.
  EXPECT_EQ(json::parse(beklenen).get<PostaAyar>(), p);

  // Always-written lists: absent is null, present and empty is [].
  EXPECT_EQ(metin::JSONYaz(json(PostaAyar{})), R"({"alanlar":null})");
  PostaAyar bos;
  // Creates a list that is present but empty, which must come out as [] and not as null.
  bos.Alanlar.emplace();
  bos.Silinen = {"a@b.example"};
  EXPECT_EQ(metin::JSONYaz(json(bos)), R"({"alanlar":[],"silinen":["a@b.example"]})");
  // The missing mailbox list is written as null, while the empty forward list is left out
  // altogether.
  EXPECT_EQ(metin::JSONYaz(json(PostaAlan{.Domain = "a.example"})), R"({"domain":"a.example","kutular":null})");
  EXPECT_EQ(metin::JSONYaz(json(PostaYonlendirme{.Ad = "x"})), R"({"ad":"x","hedefler":null})");
  EXPECT_EQ(metin::JSONYaz(json(PostaKaynak{})), R"({"sunucu":"","port":0,"kullanici":"","parola":""})");
  EXPECT_EQ(metin::JSONYaz(json(GonderimSinir{})), R"({"site":0,"kutu":0})");
  EXPECT_EQ(metin::JSONYaz(json(OtomatikYanit{})), R"({"konu":"","metin":""})");
  // null reads back as absent, [] as present and empty.
  EXPECT_FALSE(json::parse(R"({"alanlar":null})").get<PostaAyar>().Alanlar);
  auto okunan = json::parse(R"({"alanlar":[]})").get<PostaAyar>();
  // ASSERT stops the test here, so the next line cannot dereference an empty optional.
  ASSERT_TRUE(okunan.Alanlar);
  EXPECT_TRUE(okunan.Alanlar->empty());
}

}  // namespace
}  // namespace ajanproto
