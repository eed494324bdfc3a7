#include "ajan/site_sablon.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "metin/gomulu.h"
#include "metin/hata.h"

extern const metin::Gomulu ajan_sablonlari[];

namespace ajan {

namespace km = kainjow::mustache;

namespace {

// The library drops a rendered line that held a section tag and is blank,
// but keeps the line of a skipped section: blank lines would come and go with
// the data. So a line that is nothing but one section or end tag is joined to
// the next line (it produces no line of its own either way), and an intended
// blank line carries a marker byte, removed after rendering, so that it is
// never taken for the leftover of a tag.
constexpr char kBosSatir = '\x01';

// The tag a line holds alone (indentation allowed), or nothing.
std::string_view YalnizEtiket(std::string_view satir) {
  size_t a = satir.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  std::string_view ic = satir.substr(a);
  if (ic.size() > 5 && ic.substr(0, 2) == "{{" && ic.substr(ic.size() - 2) == "}}" &&
      ic.find("}}") == ic.size() - 2)
    return ic;
  return {};
}

// Calls f for every line, without its line feed; `son` tells whether one followed.
template <class F>
void Satirlar(std::string_view t, F f) {
  size_t i = 0;
  while (i < t.size()) {
    size_t son = t.find('\n', i);
    size_t bitis = son == std::string_view::npos ? t.size() : son;
    f(t.substr(i, bitis - i), son != std::string_view::npos);
    i = bitis + 1;
  }
}

std::string Duzle(std::string_view t) {
  std::string out;
  Satirlar(t, [&](std::string_view satir, bool lf) {
    std::string_view etiket = YalnizEtiket(satir);
    if (!etiket.empty() && std::string_view("#^/").find(etiket[2]) != std::string_view::npos) {
      out.append(etiket);
      return;
    }
    if (satir.empty() && lf) out += kBosSatir;
    out.append(satir);
    if (lf) out += '\n';
  });
  return out;
}

constexpr std::string_view kTanim = "{{!tanim ";
constexpr std::string_view kSon = "{{!son}}";

using IcSablonlar = std::map<std::string, std::string, std::less<>>;

// Splits the inner templates (the lines between "{{!tanim <name>}}" and
// "{{!son}}") out of one file; what remains is the file's own template.
std::string Ayikla(std::string_view ad, std::string_view metin, IcSablonlar& ic) {
  std::string ana;
  std::string isim;
  std::string parca;
  bool icinde = false;
  Satirlar(metin, [&](std::string_view satir, bool lf) {
    if (!icinde && satir.substr(0, kTanim.size()) == kTanim && satir.size() > kTanim.size() + 2 &&
        satir.substr(satir.size() - 2) == "}}") {
      isim = std::string(satir.substr(kTanim.size(), satir.size() - kTanim.size() - 2));
      parca.clear();
      icinde = true;
      return;
    }
    if (icinde && satir == kSon) {
      if (!ic.emplace(isim, parca).second)
        throw std::runtime_error(std::string(ad) + ": " + isim + " iki kez tanımlı");
      icinde = false;
      return;
    }
    std::string& hedef = icinde ? parca : ana;
    hedef.append(satir);
    if (lf) hedef += '\n';
  });
  if (icinde) throw std::runtime_error(std::string(ad) + ": " + isim + " iç şablonu bitmiyor");
  return ana;
}

// Puts the inner templates in place of the lines that include them, so each
// file is parsed once at start and never again while rendering.
std::string Yerlestir(std::string_view ad, std::string_view t, const IcSablonlar& ic, int derinlik) {
  if (derinlik > 8) throw std::runtime_error(std::string(ad) + ": iç şablonlar kendini içeriyor");
  std::string out;
  Satirlar(t, [&](std::string_view satir, bool lf) {
    std::string_view etiket = YalnizEtiket(satir);
    if (!etiket.empty() && etiket[2] == '>') {
      std::string isim(etiket.substr(3, etiket.size() - 5));
      auto it = ic.find(isim);
      if (it == ic.end()) throw std::runtime_error(std::string(ad) + ": iç şablon yok: " + isim);
      out += Yerlestir(ad, it->second, ic, derinlik + 1);
      return;
    }
    out.append(satir);
    if (lf) out += '\n';
  });
  return out;
}

struct Sablon {
  std::mutex mu;  // rendering keeps state in the parsed template
  km::mustache m;
  explicit Sablon(const std::string& t) : m(t) {}
};

struct SablonSeti {
  std::map<std::string, std::unique_ptr<Sablon>, std::less<>> ana;
};

SablonSeti Ayristir() {
  IcSablonlar ic;
  std::map<std::string, std::string> hamlar;
  for (const metin::Gomulu* g = ajan_sablonlari; g->ad; ++g) {
    std::string_view ad(g->ad);
    if (ad.size() < 5 || ad.substr(ad.size() - 5) != ".tmpl") continue;
    hamlar.emplace(std::string(ad), Ayikla(ad, std::string_view(g->veri, g->boyut), ic));
  }
  SablonSeti s;
  for (const auto& [ad, ham] : hamlar) {
    auto t = std::make_unique<Sablon>(Duzle(Yerlestir(ad, ham, ic, 0)));
    if (!t->m.is_valid()) throw std::runtime_error(ad + ": " + t->m.error_message());
    // Values go in as they are: every inserted name was validated before,
    // and these are configuration files, not pages.
    t->m.set_custom_escape([](const std::string& x) { return x; });
    s.ana.emplace(ad, std::move(t));
  }
  return s;
}

SablonSeti& Set() {
  static SablonSeti s = Ayristir();
  return s;
}

std::string Sayi(int64_t n) { return std::to_string(n); }

km::data Liste() { return km::data{km::data::type::list}; }

}  // namespace

void SablonlariHazirla() { (void)Set(); }

std::vector<std::string> SablonAdlari() {
  std::vector<std::string> r;
  for (const auto& [ad, _] : Set().ana) r.push_back(ad);
  return r;
}

std::string renderData(std::string_view ad, const SablonVeri& veri) {
  SablonSeti& s = Set();
  auto it = s.ana.find(ad);
  if (it == s.ana.end()) throw metin::Hata("şablon bulunamadı: " + std::string(ad));
  Sablon& t = *it->second;
  std::lock_guard kilit(t.mu);
  std::string out = t.m.render(veri);
  if (!t.m.is_valid() || !t.m.error_message().empty())
    throw metin::Hata("şablon işlenemedi: " + std::string(ad) + ": " + t.m.error_message());
  std::erase(out, kBosSatir);
  return out;
}

std::string fpmSocket(const std::string& user) { return "/run/norvik-php/" + user + "/php.sock"; }
std::string fpmConfPath(const std::string& user) { return "/etc/norvik-php/" + user + ".conf"; }
int64_t yuksek(int64_t n) { return n * 9 / 10; }
std::string anaTur(const siteVars& v) { return v.Ayar.Uygulama ? "uygulama" : ""; }

std::string join(const std::vector<std::string>& l) {
  std::string r;
  for (const auto& s : l) {
    if (!r.empty()) r += ' ';
    r += s;
  }
  return r;
}

serverBlock server(const siteVars& v, const std::string& host, const std::vector<std::string>& names,
                   const std::string& root, const std::string& tur) {
  serverBlock b;
  b.V = &v;
  b.Host = host;
  b.Root = tur == "laravel" ? root + "/public" : root;
  b.Tur = tur;
  for (const auto& n : names) {
    bool tls = false;
    for (const auto& s : v.SSLAdlar)
      if (s == n) tls = true;
    (tls ? b.TLS : b.Plain).push_back(n);
  }
  return b;
}

namespace {

km::data AyarVeri(const ajanproto::SiteAyar& a) {
  km::data d;
  d.set("PHP", a.PHP);
  d.set("Bellek", Sayi(a.Bellek));
  d.set("Yukleme", Sayi(a.Yukleme));
  d.set("Sure", Sayi(a.Sure));
  d.set("InputVars", Sayi(a.InputVars));
  d.set("HataGoster", a.HataGoster);
  d.set("Askida", a.Askida);
  d.set("Basliklar", a.Basliklar);
  km::data k;
  k.set("Bellek", Sayi(a.Kaynak.Bellek));
  k.set("BellekYuksek", Sayi(yuksek(a.Kaynak.Bellek)));
  k.set("CPU", Sayi(a.Kaynak.CPU));
  k.set("Islem", Sayi(a.Kaynak.Islem));
  k.set("PHPIslem", Sayi(a.Kaynak.PHPIslem));
  d.set("Kaynak", k);
  if (a.Uygulama) {
    const auto& u = *a.Uygulama;
    km::data ud;
    ud.set("Ad", u.Ad());
    ud.set("Dil", u.Dil());
    ud.set("Node", u.Node);
    ud.set("Python", u.Python);
    ud.set("python", !u.Python.empty());
    ud.set("Surum", u.Python.empty() ? u.Node : u.Python);
    ud.set("Komut", u.Komut);
    ud.set("Klasor", u.Klasor);
    d.set("Uygulama", ud);
  } else {
    d.set("Uygulama", false);
  }
  return d;
}

// One group of server blocks as the nginx template reads it.
km::data GrupVeri(const serverBlock& b, const std::string& etiket) {
  km::data g;
  g.set("Host", b.Host);
  g.set("kok", b.Root);
  g.set("uygulama", b.Tur == "uygulama");
  g.set("laravel", b.Tur == "laravel");
  g.set("spa", b.Tur == "spa");
  if (!etiket.empty()) {
    km::data a;
    a.set("etiket", etiket);
    a.set("turVar", !b.Tur.empty());
    a.set("tur", b.Tur);
    g.set("altAlan", a);
  } else {
    g.set("altAlan", false);
  }
  if (!b.Plain.empty()) {
    km::data d;
    d.set("adlar", join(b.Plain));
    g.set("duz", d);
  } else {
    g.set("duz", false);
  }
  if (!b.TLS.empty()) {
    km::data t;
    t.set("adlar", join(b.TLS));
    km::data h;
    h.set("HTTPS", b.AsHTTPS().HTTPS);
    t.set("https", h);
    g.set("tls", t);
  } else {
    g.set("tls", false);
  }
  // Only the copy inside the HTTPS server says HTTPS.
  g.set("HTTPS", b.HTTPS);
  return g;
}

}  // namespace

SablonVeri siteVeri(const siteVars& v) {
  km::data d;
  d.set("Domain", v.Domain);
  d.set("User", v.User);
  d.set("Root", v.Root);
  d.set("PHP", v.PHP);
  d.set("HTTPPort", Sayi(v.HTTPPort));
  d.set("HTTPSPort", Sayi(v.HTTPSPort));
  d.set("AppPort", Sayi(v.AppPort));
  d.set("httpsPortEki", v.HTTPSPort == 443 ? std::string() : ":" + Sayi(v.HTTPSPort));
  d.set("sock", fpmSocket(v.User));
  d.set("fpmconf", fpmConfPath(v.User));
  d.set("Ayar", AyarVeri(v.Ayar));

  km::data gruplar = Liste();
  gruplar.push_back(GrupVeri(
      server(v, v.Domain, {v.Domain, "www." + v.Domain}, v.Root + "/public", anaTur(v)), ""));
  for (const auto& s : v.Ayar.AltAlanlar) {
    std::string tur;
    if (auto it = v.Ayar.AltAlanTur.find(s); it != v.Ayar.AltAlanTur.end()) tur = it->second;
    std::string ad = s + "." + v.Domain;
    gruplar.push_back(GrupVeri(server(v, ad, {ad}, v.Root + "/public/" + s, tur), s));
  }
  d.set("gruplar", gruplar);
  return d;
}

std::string renderSite(std::string_view ad, const siteVars& v) { return renderData(ad, siteVeri(v)); }

}  // namespace ajan
