// Request parsing: forms, multipart, cookies, escapes and dates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>

#include "web/http.h"

namespace web {
namespace {

TEST(HTTP, SorguKacis) {
  // A space becomes a plus, and ç is escaped byte by byte as its two UTF-8 bytes, C3 and A7. The
  // four marks at the end need no escape.
  EXPECT_EQ(SorguKacis("a b/ç~.-_"), "a+b%2F%C3%A7~.-_");
  EXPECT_EQ(SorguKacis("x@y.com&z=1"), "x%40y.com%26z%3D1");
}

// A response header's name is token characters only, its value holds no CR,
// LF or NUL: every byte is judged alone and wherever it stands.
TEST(HTTP, BaslikAdiVeDegeriDenetimi) {
  const std::string_view token = "!#$%&'*+-.^_`|~";
  for (int i = 0; i < 256; ++i) {
    char c = char(i);
    // isalnum gets the int from 0 to 255, which is within its allowed range. The limit of 128
    // keeps a locale from counting high bytes as letters.
    bool ad_olur = std::isalnum(i) != 0 && i < 128;
    ad_olur = ad_olur || (i != 0 && token.find(c) != std::string_view::npos);
    bool deger_olur = c != '\r' && c != '\n' && c != '\0';
    // The byte is tried alone, last, first and in the middle. Its neighbours are valid in a name
    // and in a value, so it alone decides the result.
    for (std::string s : {std::string(1, c), "X-" + std::string(1, c), std::string(1, c) + "ab", "a" + std::string(1, c) + "b"}) {
      SCOPED_TRACE(i);
      EXPECT_EQ(BaslikAdiGecerli(s), ad_olur);
      EXPECT_EQ(BaslikDegeriGecerli(s), deger_olur);
    }
  }
  EXPECT_FALSE(BaslikAdiGecerli(""));
  EXPECT_TRUE(BaslikDegeriGecerli(""));
  // The line break stands after 500 harmless bytes, so a check that looked only at the start of
  // the value would miss it.
  EXPECT_FALSE(BaslikDegeriGecerli(std::string(500, 'a') + "\r\nSet-Cookie: x=1"));
}

TEST(HTTP, FormGovdeOnceSonraSorgu) {
  Istek r;
  r.yontem = "POST";
  // The escape in c is broken on purpose: one bad pair must not keep a and b from being read.
  r.sorgu = "a=sorgu&b=sorgu&c=%zz";
  // The lower-case header name and the charset parameter must not stop the body from being
  // recognised as a form.
  r.basliklar.emplace("content-type", "application/x-www-form-urlencoded; charset=UTF-8");
  r.govde = "a=g%C3%B6vde+1&bos=&c";
  EXPECT_EQ(r.FormDegeri("a"), "gövde 1");
  EXPECT_EQ(r.FormDegeri("b"), "sorgu");
  // A field sent empty and a field not sent both read as "", so FormDegeri cannot tell them apart.
  EXPECT_EQ(r.FormDegeri("bos"), "");
  EXPECT_EQ(r.FormDegeri("yok"), "");
  // A GET never reads a body.
  Istek g;
  g.yontem = "GET";
  g.govde = "a=1";
  g.basliklar.emplace("Content-Type", "application/x-www-form-urlencoded");
  EXPECT_EQ(g.FormDegeri("a"), "");
}

// Makes one part with the fixed boundary SINIR. A file name turns it into a file part. The caller
// must add the closing "--SINIR--" after the last part.
std::string Parca(const std::string& ad, const std::string& deger, const std::string& dosya = "") {
  std::string s = "--SINIR\r\nContent-Disposition: form-data; name=\"" + ad + "\"";
  if (!dosya.empty()) s += "; filename=\"" + dosya + "\"\r\nContent-Type: application/octet-stream";
  return s + "\r\n\r\n" + deger + "\r\n";
}

TEST(HTTP, CokParcaliForm) {
  Istek r;
  r.yontem = "POST";
  r.basliklar.emplace("Content-Type", "multipart/form-data; boundary=SINIR");
  // The file holds a line break of its own, which must survive. Only the break just before the
  // next boundary belongs to the framing.
  r.govde = Parca("csrf", "belirtec") + Parca("dosya", "içerik\r\nikinci satır", "ş.txt") + "--SINIR--\r\n";
  EXPECT_EQ(r.FormDegeri("csrf"), "belirtec");
  ASSERT_EQ(r.FormAl().dosyalar.size(), 1u);
  auto& d = *r.FormAl().dosyalar[0];
  EXPECT_EQ(d.ad, "ş.txt");
  EXPECT_EQ(d.veri, "içerik\r\nikinci satır");
  EXPECT_FALSE(d.Diskte());
  EXPECT_EQ(r.FormHatasi(), "");
}

TEST(HTTP, CokParcaliSinirlar) {
  // A file past the memory limit goes to an unnamed temporary file.
  Form f;
  std::string buyuk(3000, 'x');
  std::string govde = Parca("a", "kucuk") + Parca("d", buyuk, "b.bin") + "--SINIR--\r\n";
  // The file's 3000 bytes are more than either number passed here, while the value "kucuk" fits
  // easily.
  EXPECT_EQ(CokParcaliAyristir(govde, "SINIR", f, 1024, 1000), "");
  ASSERT_EQ(f.dosyalar.size(), 1u);
  ASSERT_TRUE(f.dosyalar[0]->Diskte());
  EXPECT_TRUE(f.dosyalar[0]->veri.empty());
  std::string okunan(3000, 0);
  // pread starts at offset 0 wherever the descriptor's position was left, so the whole content is
  // compared without seeking first.
  EXPECT_EQ(::pread(f.dosyalar[0]->fd.get(), okunan.data(), okunan.size(), 0), 3000);
  EXPECT_EQ(okunan, buyuk);

  // Ordinary values past the limit, too many parts, a broken body.
  Form g;
  // The same 3000 bytes without a file name are an ordinary value, which is refused and not moved
  // to disk.
  EXPECT_EQ(CokParcaliAyristir(Parca("a", buyuk) + "--SINIR--\r\n", "SINIR", g, 1024, 1000), "form çok büyük");
  std::string cok;
  // The values are one byte each, so it is the number of parts that must cause the refusal.
  for (int i = 0; i < 1001; ++i) cok += Parca("p" + std::to_string(i), "v");
  Form h;
  EXPECT_EQ(CokParcaliAyristir(cok + "--SINIR--\r\n", "SINIR", h), "formda çok fazla parça var");
  Form k;
  // The body ends inside its only part. Without a closing boundary the value could be cut short,
  // so the form counts as broken.
  EXPECT_EQ(CokParcaliAyristir("--SINIR\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nkapanmadı", "SINIR", k),
            "çok parçalı form bozuk");
}

TEST(HTTP, CerezVeIstemciAdresi) {
  Istek r;
  r.basliklar.emplace("Cookie", "tema=koyu; panel_oturum=abc");
  EXPECT_EQ(r.Cerez("panel_oturum").value(), "abc");
  EXPECT_FALSE(r.Cerez("yok").has_value());
  // A second cookie of the same name (in the same header or another) may be
  // another site's: neither counts.
  for (auto basliklar : std::vector<std::vector<std::string>>{{"tema=koyu; panel_oturum=abc; panel_oturum=x"},
                                                              {"panel_oturum=abc", "tema=koyu; panel_oturum=x"}}) {
    Istek c;
    for (auto& b : basliklar) c.basliklar.emplace("Cookie", b);
    EXPECT_FALSE(c.Cerez("panel_oturum").has_value()) << basliklar.size();
    EXPECT_EQ(c.CerezSayisi("panel_oturum"), 2u);
    // Doubling one name spoils only that name; the other cookies stay readable.
    EXPECT_EQ(c.Cerez("tema").value(), "koyu");
  }
  // The port is cut off, and an IPv6 address loses its brackets too. Text without a port comes
  // back whole.
  for (auto [uzak, ip] : std::vector<std::pair<std::string, std::string>>{
           {"127.0.0.1:5000", "127.0.0.1"}, {"[::1]:80", "::1"}, {"198.51.100.4:0", "198.51.100.4"}, {"yalın", "yalın"}}) {
    r.uzak = uzak;
    EXPECT_EQ(r.IstemciIP(), ip) << uzak;
  }
}

TEST(HTTP, AralikBosGovde) {
  // RFC 9110: no range of an empty body can be satisfied (never "0--1/0").
  struct D {
    std::string aralik;
    int64_t boy;
    Aralik sonuc;
    int64_t bas, son;
  };
  // Both ends are inclusive. "bytes=-5" asks for more than the 3 bytes there are and is cut to all
  // of them, 0 to 2, while "bytes=-0" asks for none and fails. Several ranges in one header are
  // treated as if no range was asked for.
  for (const D& d : std::vector<D>{
           {"bytes=-5", 0, Aralik::Karsilanamaz, 0, 0},
           {"bytes=0-", 0, Aralik::Karsilanamaz, 0, 0},
           {"bytes=0-0", 0, Aralik::Karsilanamaz, 0, 0},
           {"bytes=-5", 3, Aralik::Tamam, 0, 2},
           {"bytes=-0", 3, Aralik::Karsilanamaz, 0, 0},
           {"bytes=1-", 3, Aralik::Tamam, 1, 2},
           {"bytes=0-1,2-", 3, Aralik::Yok, 0, 0},
       }) {
    int64_t bas = 0, son = 0;
    EXPECT_EQ(AralikCoz(d.aralik, d.boy, bas, son), d.sonuc) << d.aralik << " " << d.boy;
    // The ends mean something only for a satisfied range; in the other rows they are filler.
    if (d.sonuc == Aralik::Tamam) {
      EXPECT_EQ(bas, d.bas) << d.aralik;
      EXPECT_EQ(son, d.son) << d.aralik;
    }
  }
}

TEST(HTTP, TarihVeKarsilastirma) {
  EXPECT_EQ(HTTPTarihi(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(HTTPTarihiCoz("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // Text that is no date gives -1, which callers must tell from a real time before comparing.
  EXPECT_EQ(HTTPTarihiCoz("dün"), -1);
  EXPECT_TRUE(SabitZamanEsit("abc", "abc"));
  EXPECT_FALSE(SabitZamanEsit("abc", "abd"));
  EXPECT_FALSE(SabitZamanEsit("abc", "abcd"));
  EXPECT_FALSE(SabitZamanEsit("", "a"));
}

TEST(HTTP, YanitIlkDurumKalir) {
  Yanit w;
  // The first status wins, so a handler that has already refused cannot be turned into a success
  // by later code. A response given no status counts as 200.
  w.Durum(400);
  w.Durum(200);
  EXPECT_EQ(w.DurumKodu(), 400);
  Yanit v;
  EXPECT_EQ(v.DurumKodu(), 200);
  v.Metin(404, "404 page not found");
  EXPECT_EQ(v.govde, "404 page not found\n");
  EXPECT_EQ(v.Baslik("content-type"), "text/plain; charset=utf-8");
}

// The redirect to a cleaned path is always a path on this server, whatever
// the decoded path held.
TEST(HTTP, TemizYonlendirme) {
  struct D {
    std::string yol, sorgu;
    // No value means that the path is already clean and needs no redirect.
    std::optional<std::string> konum;
  };
  // In "/a/./b/../c/" the dot goes, b is taken back by the two dots and the last slash stays,
  // which gives /a/c/ and then the query. Double slashes must shrink to one, since browsers read a
  // leading pair as another host, and a backslash is escaped because they treat it like a slash.
  // Escaped line breaks cannot end the header. In the query an existing %0d is kept, not escaped
  // twice.
  for (const D& d : std::vector<D>{
           {"/a/b", "", std::nullopt},
           {"/", "x=1", std::nullopt},
           {"/a//b", "", "/a/b"},
           {"/a/./b/../c/", "q=1&r", "/a/c/?q=1&r"},
           {"//evil.example", "", "/evil.example"},
           {"/\\evil.example//", "", "/%5Cevil.example/"},
           {"/\t/evil.example//", "", "/%09/evil.example/"},
           {"/x\r\nSet-Cookie: a=b//", "", "/x%0D%0ASet-Cookie:%20a=b/"},
           {"/%/?#//", "", "/%25/%3F%23/"},
           {"/ç//", "a=\xc3\xa7%0d\\#", "/%C3%A7/?a=%C3%A7%0d%5C%23"},
           {"/..", "", "/"},
       }) {
    Istek r;
    r.yol = d.yol;
    r.sorgu = d.sorgu;
    EXPECT_EQ(TemizYonlendirme(r), d.konum) << d.yol;
  }
}

TEST(HTTP, UrlKodluFormAlanSiniri) {
  std::map<std::string, std::vector<std::string>> m;
  std::string bos;
  for (int i = 0; i < 2000000; ++i) bos += "a&";
  EXPECT_FALSE(SorguAyristir(bos, m));
  // Parsing stops at the limit and keeps the fields read so far, so the false result is the only
  // sign that the rest was dropped.
  EXPECT_EQ(m["a"].size(), size_t(kFormParcaSiniri));
  m.clear();
  // Empty pieces cost nothing and do not count.
  EXPECT_TRUE(SorguAyristir(std::string(100000, '&') + "b=1", m));
  EXPECT_EQ(m["b"], std::vector<std::string>{"1"});

  Istek r;
  r.yontem = "POST";
  r.basliklar.emplace("Content-Type", "application/x-www-form-urlencoded");
  // The csrf field stands behind the two million others, past the limit. It reads as empty, and
  // FormHatasi tells why.
  r.govde = bos + "csrf=x";
  EXPECT_EQ(r.FormDegeri("csrf"), "");
  EXPECT_EQ(r.FormHatasi(), "formda çok fazla alan var");
}

}  // namespace
}  // namespace web
