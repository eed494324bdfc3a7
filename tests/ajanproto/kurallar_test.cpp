/*
 * Checks the name, path, URL, address and text rules of ajanproto, mostly through tables that pair
 * an input with the answer it must give. The first test is different: it runs generated strings
 * through the matchers and through std::regex built from the same pattern text, and the two must
 * agree. The tables then fix the accepted form on both sides of a limit, such as 63 and 64 letters
 * for a label. The tests share no state, so they can run alone and in any order.
 */
#include "ajanproto/kurallar.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "ajanproto/sonuc.h"

namespace ajanproto {
namespace {

// The hand-made matchers must accept exactly what the pattern texts accept.
// Candidates are built from pieces that matter to the patterns, plus runs of
// one character around every length bound.
TEST(Desen, RegexIleAyni) {
  // A pattern is compared with its text only if it is listed here, so a new Desen has to be added
  // by hand.
  const Desen desenler[] = {PHPRe,      NodeRe,      PythonRe,     DBEkRe,       YedekIDRe,
                            ModRe,      CronAlanRe,  EtiketRe,     EnvAdRe,      AppKlasorRe,
                            PanelURLRe, KutuKimlikRe, SiteKimlikRe, YerelParcaRe, PostaAdRe,
                            DomainRe};
  const char* parcalar[] = {"a",  "z",  "f",  "g",      "0",       "1",     "3",        "5",
                            "7",  "8",  "9",  "-",      ".",       "_",     "/",        ":",
                            "*",  ",",  "@",  "%",      "+",       "A",     "Z",        " ",
                            "\n", "é",  "..", "public", "http://", "https://", "kutu:", "site:",
                            "3.", "8.3", "localhost", "127.0.0.1", "xn--", "ab.", "com"};
  // The seed is fixed and the output of mt19937 is set by the standard, so a failing candidate
  // comes back on the next run.
  std::mt19937 r(12345);
  std::vector<std::string> adaylar = {"", "public", "site:0", "site:1", "kutu:a@b", "a.b", "a.bc"};
  for (int i = 0; i < 40000; ++i) {
    std::string s;
    // Gives 0 to 9 pieces; 0 leaves the empty string as a candidate.
    int n = r() % 10;
    for (int k = 0; k < n; ++k) s += parcalar[r() % std::size(parcalar)];
    adaylar.push_back(s);
  }
  // Seven characters, 21 lengths, 8 prefixes and 5 suffixes make 5880 more candidates. The
  // prefixes and suffixes also shift the total length: "a" before a run of 63 gives 64.
  for (char c : std::string("a0f-._7")) {
    for (size_t n : {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 61, 62, 63, 64, 65, 127, 128, 129, 252, 253, 254}) {
      std::string run(n, c);
      for (const char* on : {"", "a", "public/", "kutu:a@", "site:1", "x.", "3.", "https://"})
        for (const char* son : {"", "a", ".com", "@b.c", ":1"}) adaylar.push_back(on + run + son);
    }
  }
  for (const auto& d : desenler) {
    // Built once per pattern, outside the candidate loop, because compiling a regex costs far more
    // than a match.
    std::regex re(d.Kalip);
    // regex_match needs the whole string to match, so a Desen must not accept on a matching part.
    // ASSERT ends the test at the first difference; with some 45,000 candidates a broken matcher
    // would otherwise flood the output.
    for (const auto& s : adaylar)
      ASSERT_EQ(d(s), std::regex_match(s, re)) << d.Kalip << " ile " << s;
  }
}

TEST(Kurallar, ValidDomain) {
  std::string etiket63(63, 'a');
  // Three labels of 63 with their dots take 192 characters, the 58 letters and ".co" take 61,
  // which makes 253.
  std::string uzun253 = etiket63 + "." + etiket63 + "." + etiket63 + "." + std::string(58, 'b') + ".co";
  // The longest accepted case rests on this length, so a wrong sum stops the test before the table
  // is read.
  ASSERT_EQ(uzun253.size(), 253u);
  std::string uzun254 = "a" + uzun253;
  struct {
    std::string s;
    bool ok;
  } cases[] = {
      {"site.example", true},  {"Site.example", false}, {"site.example.", false},
      {"site", false},         {"-a.example", false},   {"a-.example", false},
      {"a_b.example", false},  {"site.e", false},       {"site.123", false},
      {"xn--bcher-kva.example", true}, {"a.b.c.example", true}, {"a..example", false},
      {uzun253, true},         {uzun254, false},        {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(ValidDomain(c.s), c.ok) << c.s;
}

TEST(Kurallar, NormalizeDomain) {
  struct {
    std::string girdi, cikti;
  } cases[] = {
      {"  HTTPS://WWW.Site.Example/yol?x=1  ", "site.example"},
      {"http://https://a.example", "a.example"},
      {"www.www.a.example", "www.a.example"},
      {"a.example..", "a.example."},
      // The trailing dot goes before the "www." prefix is looked at.
      {"www.", "www"},
      {"www.a.example.", "a.example"},
      {"\u00a0a.example#x", "a.example"},
      {"a.example?q", "a.example"},
      {"https://http://a.example", "http:"},
  };
  for (auto& c : cases) EXPECT_EQ(NormalizeDomain(c.girdi), c.cikti) << c.girdi;
  // Normalizing does not validate: one dot is left over here and ValidDomain refuses it, so a
  // caller needs both calls.
  EXPECT_FALSE(ValidDomain(NormalizeDomain("a.example..")));
}

TEST(Kurallar, ValidAltAlan) {
  struct {
    std::string s;
    bool ok;
  } cases[] = {{"api", true},  {"www", false}, {"wwww", true}, {"a", true},
               {"-api", false}, {std::string(64, 'a'), false}, {std::string(63, 'a'), true},
               {"API", false}, {"a.b", false}, {"", false}};
  for (auto& c : cases) EXPECT_EQ(ValidAltAlan(c.s), c.ok) << c.s;
}

TEST(Kurallar, ValidName) {
  // Only the exact names "." and ".." are refused, so "..a" passes. The length 3 is given for the
  // NUL row because a plain literal would end at the NUL and test the valid name "a".
  struct {
    std::string s;
    bool ok;
  } cases[] = {{"a.txt", true},  {" a.txt", false}, {"a.txt ", false}, {".", false},
               {"..", false},    {"a/b", false},    {"", false},        {std::string(256, 'a'), false},
               {std::string(255, 'a'), true}, {"..a", true}, {std::string("a\0b", 3), false},
               {"\xff", false},  {"a\u3000", false}, {"ad soyad.txt", true}};
  for (auto& c : cases) EXPECT_EQ(ValidName(c.s), c.ok) << c.s;
}

TEST(Kurallar, CleanPath) {
  // ".." is resolved first and stops at the root, then the first part must be exactly public, logs
  // or tmp. "public/../logs/x" becomes "logs/x"; "../../etc/passwd" becomes "etc/passwd" and is
  // refused; "publicx/a" fails since the whole part is compared. A path that resolves to nothing
  // gives nullopt, not an empty string.
  struct {
    std::string girdi;
    std::optional<std::string> cikti;
  } cases[] = {
      {"public", "public"},
      {"/public//a/./b/", "public/a/b"},
      {"public/../logs/x", "logs/x"},
      {"../../etc/passwd", std::nullopt},
      {"publicx/a", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"tmp", "tmp"},
      {"logs/", "logs"},
      {"../public/a", "public/a"},
      {"public/../../tmp", "tmp"},
      {"public/a/../../..", std::nullopt},
      {std::string("public/a\0b", 10), std::nullopt},
      {"public/\xff", std::nullopt},
      {"Public/a", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(CleanPath(c.girdi), c.cikti) << c.girdi;
}

TEST(Kurallar, ValidPanelURL) {
  struct {
    std::string s;
    bool ok;
  } cases[] = {{"http://127.0.0.1:47380", true},  {"https://panel.site.example", true},
               {"http://localhost", true},        {"http://localhost/", false},
               {"https://panel.site.example/", false}, {"ftp://panel.site.example", false},
               {"http://panel.site.example:99999", true}, {"http://panel.site.example:123456", false},
               {"http://10.0.0.1", false},        {"http://panel", false},
               {"http://PANEL.example", false},   {"http://a.example:", false},
               {"http://localhost:80/x", false}};
  for (auto& c : cases) EXPECT_EQ(ValidPanelURL(c.s), c.ok) << c.s;
}

TEST(Kurallar, Kapsar) {
  SSLBilgi s;
  s.Adlar = std::vector<std::string>{"site.example", "www.site.example", "*.site.example"};
  EXPECT_TRUE(s.Kapsar("www.site.example"));
  // Names are compared as plain text: the "*.site.example" entry does not stand for
  // mail.site.example, and letter case counts.
  EXPECT_FALSE(s.Kapsar("mail.site.example"));
  EXPECT_FALSE(s.Kapsar("WWW.site.example"));
  // The cast gives the null its pointer type. A null pointer and an empty optional both mean no
  // certificate, which covers nothing.
  EXPECT_FALSE(Kapsar(static_cast<const SSLBilgi*>(nullptr), "site.example"));
  EXPECT_FALSE(Kapsar(std::optional<SSLBilgi>{}, "site.example"));
  EXPECT_TRUE(Kapsar(std::optional<SSLBilgi>{s}, "site.example"));
  EXPECT_FALSE(SSLBilgi{}.Kapsar(""));
}

TEST(Kurallar, SiteAdlari) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SiteAdlari("a.example", {"api", "b"}),
            (V{"a.example", "www.a.example", "api.a.example", "b.a.example"}));
  EXPECT_EQ(SiteAdlari("a.example", {}), (V{"a.example", "www.a.example"}));
  EXPECT_EQ(FullDomains("a.example", {"api", "b"}), (V{"api.a.example", "b.a.example"}));
  EXPECT_TRUE(FullDomains("a.example", {}).empty());
}

TEST(Kurallar, ValidPostaAd) {
  struct {
    std::string s;
    bool ok;
  } cases[] = {{"info", true}, {"a.b", true},  {"a_b", true}, {"a-b", true},
               {".a", false},  {"a.", false},  {"a..b", false}, {"-a", false},
               {"Ali", false}, {"a+b", false}, {std::string(65, 'a'), false},
               {std::string(64, 'a'), true}, {"a", true}, {"", false}};
  for (auto& c : cases) EXPECT_EQ(ValidPostaAd(c.s), c.ok) << c.s;
}

TEST(Kurallar, ValidAdres) {
  // The part before "@" may hold 64 characters, and the part after it must have a dot, so
  // "ali@localhost" fails.
  struct {
    std::string s;
    bool ok;
  } cases[] = {{"ali+etiket@site.example", true}, {"a%b@site.example", true},
               {".ali@site.example", false},      {"ali.@site.example", false},
               {"a..li@site.example", false},     {"ali@b@site.example", false},
               {"ali@localhost", false},          {"ali.site.example", false},
               {"Ali@site.example", false},       {"@site.example", false},
               {std::string(64, 'a') + "@s.example", true},
               {std::string(65, 'a') + "@s.example", false}};
  for (auto& c : cases) EXPECT_EQ(ValidAdres(c.s), c.ok) << c.s;
}

TEST(Kurallar, ValidParola) {
  // Both bounds, 10 and 128, are accepted. The rows with a tab, a DEL or a stray byte are 13 bytes
  // long, so it is the character that refuses them and not the length.
  struct {
    std::string s;
    bool ok;
  } cases[] = {{std::string(9, 'a'), false},  {std::string(10, 'a'), true},
               {std::string(128, 'a'), true}, {std::string(129, 'a'), false},
               {"parola\tparola", false},     {"parolaparola\x7f", false},
               {"çok güzel parola", true},    {"parolaparola\xff", false}};
  for (auto& c : cases) EXPECT_EQ(ValidParola(c.s), c.ok) << c.s;
}

TEST(Kurallar, ValidGonderimKimlik) {
  // A site number has at most ten digits and no leading zero, though "0" itself passes. After
  // "kutu:" a lowercase address with both its parts must follow.
  struct {
    std::string s;
    bool ok;
  } cases[] = {{"site:1", true},  {"site:0", true}, {"site:01", false},
               {"site:12345678901", false}, {"site:1234567890", true},
               {"kutu:ali@site.example", true}, {"kutuali@site.example", false},
               {"kutu:@site.example", false}, {"kutu:ali@", false}, {"kutu:Ali@site.example", false},
               {"site:", false}, {"", false}};
  for (auto& c : cases) EXPECT_EQ(ValidGonderimKimlik(c.s), c.ok) << c.s;
}

TEST(Kurallar, MetinVeIP) {
  // Tab, CR and LF are the control characters accepted here; 0x01, DEL and a cut-off UTF-8
  // sequence are refused.
  EXPECT_TRUE(MetinUygun("a\tb\r\nc"));
  EXPECT_FALSE(MetinUygun("a\x01"));
  EXPECT_FALSE(MetinUygun("a\x7f"));
  EXPECT_FALSE(MetinUygun("\xc3"));
  EXPECT_TRUE(IPAdresi("192.0.2.1"));
  EXPECT_TRUE(IPAdresi("2001:db8::1"));
  EXPECT_TRUE(IPAdresi("::ffff:192.0.2.1"));
  EXPECT_FALSE(IPAdresi("192.0.2.256"));
  EXPECT_FALSE(IPAdresi("01.2.3.4"));
  EXPECT_FALSE(IPAdresi(std::string("1.2.3.4\0x", 9)));
  EXPECT_FALSE(IPAdresi(""));
}

}  // namespace
}  // namespace ajanproto
