#include "ajan/site_sablon.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "metin/gomulu.h"
#include "metin/hata.h"

extern const metin::Gomulu ajan_sablonlari[];

namespace ajan {

namespace km = kainjow::mustache;

namespace {

// One parsed set: the templates by file name and the inner templates (the
// blocks between "{{!tanim <name>}}" and "{{!son}}" lines) by their names,
// shared by every template of the set as partials.
struct SablonSeti {
  std::map<std::string, std::string, std::less<>> ana;
  km::data ic{km::data::type::object};
};

constexpr std::string_view kTanim = "{{!tanim ";
constexpr std::string_view kSon = "{{!son}}";

// The library drops a rendered line that held a section tag and is blank,
// but keeps the line of a skipped section: blank lines would come and go with
// the data. So a line that is nothing but one section, end or partial tag is
// joined to the next line (it produces no line of its own either way), and an
// intended blank line carries a marker byte, removed after rendering, so that
// it is never taken for the leftover of a tag.
constexpr char kBosSatir = '\x01';

std::string Duzle(std::string_view t) {
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    size_t son = t.find('\n', i);
    size_t bitis = son == std::string_view::npos ? t.size() : son;
    std::string_view satir = t.substr(i, bitis - i);
    size_t a = satir.find_first_not_of(" \t");
    std::string_view ic = a == std::string_view::npos ? std::string_view() : satir.substr(a);
    bool yalniz = ic.size() > 5 && ic.substr(0, 2) == "{{" && ic.substr(ic.size() - 2) == "}}" &&
                  std::string_view("#^/>").find(ic[2]) != std::string_view::npos &&
                  ic.find("}}") == ic.size() - 2;
    if (yalniz) {
      out.append(ic);
    } else {
      if (satir.empty() && son != std::string_view::npos) out += kBosSatir;
      out.append(satir);
      if (son != std::string_view::npos) out += '\n';
    }
    i = bitis + 1;
  }
  return out;
}

// Splits the inner templates out of one file.
std::string Ayikla(std::string_view ad, std::string_view metin, km::data& ic) {
  std::string ana;
  size_t i = 0;
  while (i < metin.size()) {
    size_t bas = metin.find(kTanim, i);
    if (bas == std::string_view::npos || (bas > 0 && metin[bas - 1] != '\n')) {
      if (bas != std::string_view::npos)
        throw std::runtime_error(std::string(ad) + ": iç şablon satır başında başlamalı");
      ana.append(metin.substr(i));
      break;
    }
    ana.append(metin.substr(i, bas - i));
    size_t kapa = metin.find("}}\n", bas);
    if (kapa == std::string_view::npos)
      throw std::runtime_error(std::string(ad) + ": iç şablon adı kapanmamış");
    std::string isim(metin.substr(bas + kTanim.size(), kapa - bas - kTanim.size()));
    size_t govde = kapa + 3;
    size_t son = metin.find(std::string("\n") + std::string(kSon), govde - 1);
    if (son == std::string_view::npos)
      throw std::runtime_error(std::string(ad) + ": " + isim + " iç şablonu bitmiyor");
    std::string parca = Duzle(metin.substr(govde, son + 1 >= govde ? son + 1 - govde : 0));
    km::mustache deneme{parca};
    if (!deneme.is_valid())
      throw std::runtime_error(std::string(ad) + ": " + isim + ": " + deneme.error_message());
    if (ic.get(isim)) throw std::runtime_error(std::string(ad) + ": " + isim + " iki kez tanımlı");
    ic.set(isim, parca);
    i = son + 1 + kSon.size();
    if (i < metin.size() && metin[i] == '\n') ++i;
  }
  return Duzle(ana);
}

SablonSeti Ayristir() {
  SablonSeti s;
  for (const metin::Gomulu* g = ajan_sablonlari; g->ad; ++g) {
    std::string_view ad(g->ad);
    if (ad.size() < 5 || ad.substr(ad.size() - 5) != ".tmpl") continue;
    std::string ana = Ayikla(ad, std::string_view(g->veri, g->boyut), s.ic);
    km::mustache m{ana};
    if (!m.is_valid()) throw std::runtime_error(std::string(ad) + ": " + m.error_message());
    s.ana.emplace(std::string(ad), std::move(ana));
  }
  return s;
}

const SablonSeti& Set() {
  static const SablonSeti s = Ayristir();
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
  const SablonSeti& s = Set();
  auto it = s.ana.find(ad);
  if (it == s.ana.end()) throw metin::Hata("şablon bulunamadı: " + std::string(ad));
  km::mustache m{it->second};
  // Values go in as they are: every inserted name was validated before, and
  // none of these files is HTML that a browser would read as markup.
  m.set_custom_escape([](const std::string& x) { return x; });
  km::context<std::string> ctx(&s.ic);
  ctx.push(&veri);
  std::string out = m.render(ctx);
  std::erase(out, kBosSatir);
  if (!m.is_valid() || !m.error_message().empty())
    throw metin::Hata("şablon işlenemedi: " + std::string(ad) + ": " + m.error_message());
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
