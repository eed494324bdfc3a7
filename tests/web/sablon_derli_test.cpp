// The compiled page templates must draw exactly the bytes the template
// library draws: every page template with many kinds of data, and the edge
// cases of blank lines, sections and names, drawn both ways and compared.
#include "web/sablon/derli.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "metin/gomulu.h"

extern const metin::Gomulu web_sablonlar[];

namespace web {
namespace {

namespace mustache = kainjow::mustache;
using Veri = mustache::data;

std::string Kutuphane(mustache::mustache& m, const Veri& alt, const Veri& ust) {
  mustache::context<std::string> ctx(&alt);
  ctx.push(&ust);
  std::ostringstream ss;
  m.render(ctx, ss);
  return ss.str();
}

std::string Derli(const DerliSablon& d, const Veri& alt, const Veri& ust) {
  std::string out = "önceki|";  // drawing appends to what the answer holds
  EXPECT_TRUE(d.Ciz({&alt, &ust}, out));
  EXPECT_EQ(out.rfind("önceki|", 0), 0u);
  return out.substr(std::string("önceki|").size());
}

std::string Kirp(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// The names a template looks up (dotted ones whole), for the data below.
std::vector<std::string> Adlar(const std::string& m) {
  std::set<std::string> adlar;
  size_t i = 0;
  while ((i = m.find("{{", i)) != std::string::npos) {
    size_t j = m.find("}}", i + 2);
    if (j == std::string::npos) break;
    std::string ic = Kirp(m.substr(i + 2, j - i - 2));
    i = j + 2;
    if (!ic.empty() && (ic[0] == '{' || ic[0] == '#' || ic[0] == '^' || ic[0] == '/' || ic[0] == '&'))
      ic = Kirp(ic.substr(1));
    if (ic.empty() || ic[0] == '!' || ic[0] == '>' || ic == ".") continue;
    adlar.insert(ic);
  }
  return {adlar.begin(), adlar.end()};
}

// Random values of every kind the pages hand the templates: texts (blank,
// empty, with characters to escape), booleans, lists empty and full (of
// records or texts) and records, nested a little.
class Uretici {
 public:
  Uretici(std::vector<std::string> adlar, unsigned tohum) : adlar_(std::move(adlar)), r_(tohum) {}

  Veri Kayit(int derinlik) {
    Veri o{Veri::type::object};
    for (const auto& ad : adlar_) {
      // Fewer fields deeper down keeps nested lists small.
      if (r_() % (derinlik == 0 ? 3 : 4) != 0 && derinlik > 0) continue;
      if (derinlik == 0 && r_() % 3 == 0) continue;
      Koy(o, ad, Deger(derinlik));
    }
    return o;
  }

 private:
  Veri Deger(int derinlik) {
    static const char* const metinler[] = {"", "  ", "\t", "düz metin", "a<b>&\"'c", " x ", "\n"};
    switch (r_() % (derinlik < 2 ? 9 : 6)) {
      case 0:
      case 1: return Veri(std::string(metinler[r_() % 7]));
      case 2: return Veri(true);
      case 3: return Veri(false);
      case 4: return Veri(Veri::type::list);
      case 5: {
        mustache::list l;
        l.push_back(Veri(std::string("<i>")));
        l.push_back(Veri(std::string("  ")));
        return Veri(l);
      }
      case 6:
      case 7: {
        mustache::list l;
        size_t n = 1 + r_() % 3;
        for (size_t i = 0; i < n; ++i) l.push_back(Kayit(derinlik + 1));
        return Veri(l);
      }
      default: return Kayit(derinlik + 1);
    }
  }

  // a.b.c puts a record a holding a record b holding c.
  static void Koy(Veri& o, const std::string& ad, Veri v) {
    size_t nokta = ad.find('.');
    if (nokta == std::string::npos || nokta == 0) {
      o.set(ad, v);
      return;
    }
    std::string bas = ad.substr(0, nokta);
    const Veri* var = o.get(bas);
    Veri ic = var && var->is_object() ? *var : Veri{Veri::type::object};
    Koy(ic, ad.substr(nokta + 1), std::move(v));
    o.set(bas, ic);
  }

  std::vector<std::string> adlar_;
  std::mt19937 r_;
};

TEST(DerliSablon, EveryPageTemplateDrawsAsTheLibraryDoes) {
  int sayfa = 0;
  for (const metin::Gomulu* g = web_sablonlar; g->ad; ++g) {
    std::string metin(g->veri, g->boyut);
    // Partials are put together before parsing, so none reach either side.
    for (size_t i; (i = metin.find("{{>")) != std::string::npos;) metin.erase(i, metin.find("}}", i) + 2 - i);
    auto adlar = Adlar(metin);
    ++sayfa;
    mustache::mustache m(metin);
    ASSERT_TRUE(m.is_valid()) << g->ad << ": " << m.error_message();
    auto d = DerliSablon::Derle(metin);
    ASSERT_TRUE(d) << g->ad;
    for (unsigned tohum = 1; tohum <= 30; ++tohum) {
      Uretici u(adlar, tohum * 7919 + unsigned(sayfa));
      Veri alt = u.Kayit(0), ust = u.Kayit(0);
      ASSERT_EQ(Derli(*d, alt, ust), Kutuphane(m, alt, ust)) << g->ad << " tohum " << tohum;
    }
    Veri bos{Veri::type::object};
    ASSERT_EQ(Derli(*d, bos, bos), Kutuphane(m, bos, bos)) << g->ad;
  }
  EXPECT_GT(sayfa, 0);
}

// Escaping looks at eight bytes at a time: every byte value at every place
// of texts shorter than, as long as and longer than a few such words, after
// what out already holds, and texts of random bytes, against the library.
TEST(DerliSablon, HTMLEkleEscapesAsTheLibraryDoes) {
  for (size_t boy = 1; boy <= 26; ++boy)
    for (size_t yer = 0; yer < boy; ++yer)
      for (int b = 0; b < 256; ++b) {
        std::string s(boy, 'a');
        s[yer] = static_cast<char>(b);
        std::string out = "x&";
        HTMLEkle(out, s);
        ASSERT_EQ(out, "x&" + mustache::html_escape(s)) << boy << " " << yer << " " << b;
      }
  std::string bos = "x";
  HTMLEkle(bos, "");
  EXPECT_EQ(bos, "x");
  std::mt19937 r(42);
  const char kume[] = "&<>\"'a\xc4\x9f\x00 ;=?#%";
  for (int k = 0; k < 2000; ++k) {
    std::string s(r() % 70, ' ');
    for (auto& c : s) c = r() % 4 ? kume[r() % (sizeof kume - 1)] : static_cast<char>(r());
    std::string out;
    HTMLEkle(out, s);
    ASSERT_EQ(out, mustache::html_escape(s)) << k;
  }
}

TEST(DerliSablon, EdgeCasesDrawAsTheLibraryDoes) {
  const char* const sablonlar[] = {
      "a\n  {{#x}}\n  b\n  {{/x}}\nc",
      "a\r\n  {{#x}}\r\n{{y}}\r\n  {{/x}}\r\nc\rd\r",
      "  {{^x}}  \n  yok\n  {{/x}}  \n",
      "{{#l}}{{.}},{{/l}}|{{^l}}boş{{/l}}",
      "{{#l}}\n  {{.}}\n{{/l}}\n",
      "{{{y}}} {{&y}} {{y}} {{ y }} {{{ y }}}",
      "{{! yorum }}\n  {{! satırı kalır }}  \n{{#x}}{{! iç }}{{/x}}\n",
      "x{{#x}}{{/x}}\n  {{#x}}{{/x}}  \n\t{{^x}}{{/x}}\t",
      "{{a.b.c}}|{{a.b}}|{{a..b}}|{{a.}}|{{.a}}|{{#a}}{{b.c}}{{/a}}",
      "{{# x }}iç{{/ x }}{{^ x}}dış{{/x }}",
      "  {{#x}}  ",
      "{{#x}}{{#x}}{{x}}{{/x}}{{/x}}",
      "{{y}}\n\n{{#x}}\n\n{{/x}}\n",
      "{{}}{{ }}\n{{#x}}{{/x}}{{y}}\n",
      "{{#l}}{{#x}}\n{{y}}{{/x}}{{/l}}",
      "{ {y} }}{{y}}}{",
      "{{#y}}metin var{{/y}}{{^y}}yok{{/y}}",
      "öncesi {{{x}}",
  };
  for (const char* s : sablonlar) {
    std::string metin = s;
    auto adlar = Adlar(metin);
    adlar.push_back("x");
    adlar.push_back("y");
    adlar.push_back("l");
    mustache::mustache m(metin);
    auto d = DerliSablon::Derle(metin);
    if (!m.is_valid()) {
      EXPECT_FALSE(d.has_value()) << metin;
      continue;
    }
    ASSERT_TRUE(d) << metin;
    for (unsigned tohum = 1; tohum <= 60; ++tohum) {
      Uretici u(adlar, tohum);
      Veri alt = u.Kayit(0), ust = u.Kayit(1);
      ASSERT_EQ(Derli(*d, alt, ust), Kutuphane(m, alt, ust)) << metin << " tohum " << tohum;
    }
  }
}

TEST(DerliSablon, WhatOnlyTheLibraryDrawsIsLeftToIt) {
  for (const char* s : {"{{=<% %>=}}<% x %>", "a {{> parca }} b"}) EXPECT_FALSE(DerliSablon::Derle(s).has_value()) << s;
  auto d = DerliSablon::Derle("a {{f}} b");
  ASSERT_TRUE(d);
  Veri o{Veri::type::object};
  o.set("f", mustache::lambda{[](const std::string&) { return std::string("l"); }});
  std::string out;
  EXPECT_FALSE(d->Ciz({&o}, out));
}

}  // namespace
}  // namespace web
