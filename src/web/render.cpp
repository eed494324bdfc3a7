// Page rendering: the page templates are put together once at start (layout
// plus page, shared pieces inlined, icons expanded) and parsed; a request only
// renders.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <random>
#include <regex>
#include <sstream>
#include <tuple>
#include <thread>

#include "db/db.h"
#include "metin/gomulu.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "surum/surum.h"
#include "web/durma.h"
#include "web/sablon/derli.h"
#include "web/sablon_fonk.h"
#include "web/posta/gonderim.h"
#include "web/server.h"

extern const metin::Gomulu web_sablonlar[];

namespace web {

// A list row drawn directly (listeCiz, satirCiz): literal text, a row field,
// or a section over a row field (drawn when the field is not empty, or when
// it is for an inverted one) that ends before part `son`, in turn.
struct Server::ListeSatiri {
  struct Parca {
    enum class Tur : uint8_t { Metin, Alan, Bolum, TersBolum };
    Tur tur = Tur::Metin;
    std::string metin;
    int alan = -1;
    size_t son = 0;
  };
  std::vector<Parca> parcalar;
};

struct Server::Sayfa {
  // The page as the library parses it: checked at start, then dropped when
  // the page has its steps (derli), and made again only if some data needs
  // the library after all.
  std::string metin;
  std::optional<DerliSablon> derli;
  std::unique_ptr<mustache::mustache> kutuphane;
  std::once_flag kutuphane_bir;
  ListeSatiri liste;
  bool hizli = false;
  explicit Sayfa(std::string m) : metin(std::move(m)), kutuphane(std::make_unique<mustache::mustache>(metin)) {}
  mustache::mustache& Kutuphane() {
    std::call_once(kutuphane_bir, [this] {
      if (!kutuphane) kutuphane = std::make_unique<mustache::mustache>(metin);
    });
    return *kutuphane;
  }
};

namespace {

// The 41 pages of the panel; a page whose template is not part of this build
// yet is simply not parsed.
const char* const kSayfalar[] = {
    "giris", "2fa", "2fa-kurulum", "anasayfa", "siteler", "site", "site-sil", "db-sil", "veritabanlari",
    "sftp", "sunucu", "kayitlar", "hesap", "yakinda", "dosya-siteler", "dosyalar", "dosya-duzenle",
    "yedekleme", "geri-yukle", "guncelleme", "php", "php-site", "istatistik", "site-istatistik", "cron",
    "ssl", "eposta", "eposta-kutu", "eposta-yonlendirme", "eposta-dns", "dns", "dns-kalip", "terminal",
    "kaynak", "gonderim", "saglik", "zaman", "uygulama", "kilavuz", "ozellikler", "2fa-yenile"};

// Named blocks of a template file: {{!tanim NAME}} ... {{!son}}.
std::map<std::string, std::string> Bloklar(const std::string& metin, const std::string& dosya) {
  std::map<std::string, std::string> m;
  static const std::string ac = "{{!tanim ", kapa = "{{!son}}";
  size_t i = 0;
  while ((i = metin.find(ac, i)) != std::string::npos) {
    size_t ad_son = metin.find("}}", i);
    if (ad_son == std::string::npos) throw metin::Hata(dosya + ": bozuk tanım");
    std::string ad = metin.substr(i + ac.size(), ad_son - i - ac.size());
    size_t govde = ad_son + 2;
    if (govde < metin.size() && metin[govde] == '\n') ++govde;
    size_t son = metin.find(kapa, govde);
    if (son == std::string::npos) throw metin::Hata(dosya + ": " + ad + " tanımı kapanmamış");
    m[ad] = metin.substr(govde, son - govde);
    i = son + kapa.size();
  }
  return m;
}

// Inlines {{>name}} from the blocks, then turns {{#i}}NAME{{/i}} into an
// icon of the sprite.
std::string Birlestir(std::string metin, const std::map<std::string, std::string>& bloklar, int derinlik = 0) {
  if (derinlik > 8) throw metin::Hata("şablon parçaları iç içe döngü yapıyor");
  static const std::regex parca(R"(\{\{>\s*([a-z0-9-]+)\s*\}\})");
  std::string out;
  std::smatch m;
  auto bas = metin.cbegin();
  while (std::regex_search(bas, metin.cend(), m, parca)) {
    out.append(bas, m[0].first);
    auto it = bloklar.find(m[1].str());
    if (it != bloklar.end()) out += Birlestir(it->second, bloklar, derinlik + 1);
    bas = m[0].second;
  }
  out.append(bas, metin.cend());
  if (derinlik == 0) {
    static const std::regex ikon(R"(\{\{#i\}\}(.*?)\{\{/i\}\})");
    out = std::regex_replace(out, ikon,
                             "<svg class=\"i\" aria-hidden=\"true\"><use href=\"/static/icons.svg#i-$1\"></use></svg>");
  }
  return out;
}

// Pages whose list rows are drawn directly: the list's name and the fields
// a row has, all texts. A row template using anything else (other names, raw
// values, partials) keeps the ordinary path.
struct HizliListe {
  std::string ad;
  std::vector<std::string> alanlar;
};
const std::map<std::string, HizliListe>& HizliListeler() {
  static const std::map<std::string, HizliListe> m = {
      {"kayitlar", {"List", {"Tarih", "Islem", "Level", "Detail", "IP", "User"}}},
      {"dosyalar",
       {"Files",
        {"Ad", "AdQ", "PathQ", "Taban", "DirQ", "Icon", "Color", "Klasor", "Duzenle", "Link", "SaltOkunur", "Boyut",
         "Tarih", "Mod", "Indir", "Menu", "Ac", "Izin"}}}};
  return m;
}

std::string Bosluksuz(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// A tag alone on its line (only blanks around it) takes its whole line with
// it, as the template library does. [bas, son) is the tag; the result is
// the span to cut, widened to the line when the tag stands alone.
std::pair<size_t, size_t> TekSatir(const std::string& m, size_t bas, size_t son) {
  size_t a = bas;
  while (a > 0 && (m[a - 1] == ' ' || m[a - 1] == '\t')) --a;
  if (a > 0 && m[a - 1] != '\n') return {bas, son};
  size_t b = son;
  while (b < m.size() && (m[b] == ' ' || m[b] == '\t')) ++b;
  if (b < m.size() && m[b] == '\r') ++b;
  if (b < m.size() && m[b] != '\n') return {bas, son};
  if (b < m.size()) ++b;
  return {a, b};
}

// Splits one row of a list into parts; false when the row uses anything but
// the known fields and sections over them. Fields are texts; a section is
// drawn when its field is not empty (the caller passes "" for false).
bool SatirAyir(const std::string& govde, const std::vector<std::string>& alanlar,
               std::vector<Server::ListeSatiri::Parca>& parcalar) {
  using Tur = Server::ListeSatiri::Parca::Tur;
  std::vector<std::pair<size_t, int>> acik;  // open sections: part, field
  // Text joins the text part before it, never across a section's edge (the
  // part after a section is where the section jumps to).
  bool birlesir = false;
  auto metin = [&](std::string m) {
    if (m.empty()) return;
    if (birlesir) parcalar.back().metin += m;
    else parcalar.push_back({Tur::Metin, std::move(m)});
    birlesir = true;
  };
  size_t k = 0;
  while (k < govde.size()) {
    size_t t = govde.find("{{", k);
    if (t == std::string::npos) {
      metin(govde.substr(k));
      break;
    }
    size_t e = govde.find("}}", t + 2);
    if (e == std::string::npos) return false;
    std::string ad = Bosluksuz(std::string_view(govde).substr(t + 2, e - t - 2));
    if (ad.empty() || std::string_view("{&!=>").find(ad[0]) != std::string_view::npos) return false;
    char tur = ad[0];
    if (tur == '#' || tur == '^' || tur == '/') ad = Bosluksuz(std::string_view(ad).substr(1));
    auto it = std::find(alanlar.begin(), alanlar.end(), ad);
    if (it == alanlar.end()) return false;
    int alan = int(it - alanlar.begin());
    // A section tag alone on its line takes its line, as in the library.
    size_t bas = t, son = e + 2;
    if (tur == '#' || tur == '^' || tur == '/') std::tie(bas, son) = TekSatir(govde, t, e + 2);
    metin(govde.substr(k, bas - k));
    birlesir = false;
    if (tur == '#' || tur == '^') {
      acik.emplace_back(parcalar.size(), alan);
      parcalar.push_back({tur == '#' ? Tur::Bolum : Tur::TersBolum, std::string(), alan});
    } else if (tur == '/') {
      if (acik.empty() || acik.back().second != alan) return false;
      parcalar[acik.back().first].son = parcalar.size();
      acik.pop_back();
    } else {
      parcalar.push_back({Tur::Alan, std::string(), alan});
    }
    k = son;
  }
  return acik.empty();
}

// Cuts every section of the list out of the page text (the layout draws the
// page in one of two frames, so there may be more than one), leaving
// {{{kListeHTML}}} in its place, and splits the row into parts. Leaves the
// text alone (false) unless every section has the same row.
bool ListeAyir(std::string& metin, const HizliListe& liste, std::vector<Server::ListeSatiri::Parca>& out) {
  const auto& alanlar = liste.alanlar;
  const std::string ac = "{{#" + liste.ad + "}}", kapa = "{{/" + liste.ad + "}}";
  std::vector<std::pair<size_t, size_t>> kesimler;
  std::vector<Server::ListeSatiri::Parca> ilk;
  for (size_t i = metin.find(ac); i != std::string::npos; i = metin.find(ac, i + 1)) {
    size_t j = metin.find(kapa, i);
    if (j == std::string::npos || metin.find(ac, i + 1) < j) return false;
    auto [ac_bas, ac_son] = TekSatir(metin, i, i + ac.size());
    auto [kapa_bas, kapa_son] = TekSatir(metin, j, j + kapa.size());
    std::vector<Server::ListeSatiri::Parca> parcalar;
    if (!SatirAyir(metin.substr(ac_son, kapa_bas - ac_son), alanlar, parcalar)) return false;
    if (kesimler.empty()) ilk = std::move(parcalar);
    else if (parcalar.size() != ilk.size() ||
             !std::equal(parcalar.begin(), parcalar.end(), ilk.begin(), [](const auto& x, const auto& y) {
               return x.tur == y.tur && x.metin == y.metin && x.alan == y.alan && x.son == y.son;
             }))
      return false;
    kesimler.emplace_back(ac_bas, kapa_son);
  }
  if (kesimler.empty()) return false;
  const std::string yer = std::string("{{{") + Server::kListeHTML + "}}}";
  for (auto it = kesimler.rbegin(); it != kesimler.rend(); ++it) metin.replace(it->first, it->second - it->first, yer);
  out = std::move(ilk);
  return true;
}

// The layout's values, kept by each thread from one page to the next and
// overwritten in place: built anew, their score of small objects and texts
// cost more than drawing the layout. Every value is set for every page; a
// value a page has none of (another page's n_ flag, an empty Error) is
// false, which draws exactly as a missing name does at the bottom of the
// lookups (a section skipped, an inverted one drawn, a variable empty). A
// signed-out page gets a root without User and Shell.
class KatmanVerisi {
 public:
  static Veri& Bu(const pageData& p) {
    static thread_local KatmanVerisi acik(false), oturumlu(true);
    return (p.User ? oturumlu : acik).Doldur(p);
  }

 private:
  explicit KatmanVerisi(bool kullanici) {
    title_ = &Yer(kok_, "Title");
    nav_ = &Yer(kok_, "Nav");
    ana_ = &Yer(kok_, "AnaSayfada");
    csrf_ = &Yer(kok_, "CSRF");
    hata_ = &Yer(kok_, "Error");
    mesaj_ = &Yer(kok_, "Mesaj");
    if (!kullanici) return;
    Veri& u = Yer(kok_, "User");
    u = Veri(Veri::type::object);
    ad_ = &Yer(u, "Username");
    bas_ = &Yer(u, "Bas");
    totp_ = &Yer(u, "TOTPEnabled");
    bekleyen_ = &Yer(u, "TOTPPending");
    Veri& sh = Yer(kok_, "Shell");
    sh = Veri(Veri::type::object);
    host_ = &Yer(sh, "Hostname");
    surum_ = &Yer(sh, "Version");
    yil_ = &Yer(sh, "Year");
    siteler_ = &Yer(sh, "Sites");
    vt_ = &Yer(sh, "Databases");
    sftp_ = &Yer(sh, "SFTP");
    kutular_ = &Yer(sh, "Mailboxes");
    pma_ = &Yer(sh, "PMAURL");
    webmail_ = &Yer(sh, "WebmailURL");
    kapali_ = &Yer(sh, "ServicesDown");
    calisiyor_ = &Yer(sh, "Calisiyor");
  }

  // A text in place: the old text's room is reused.
  static void Metin(Veri* v, std::string_view s) {
    if (v->is_string()) const_cast<std::string&>(v->string_value()).assign(s);
    else *v = Veri(std::string(s));
  }
  static void Sayi(Veri* v, int64_t n) {
    char b[24];
    auto [son, hata] = std::to_chars(b, b + sizeof b, n);
    Metin(v, std::string_view(b, size_t(son - b)));
  }
  // A text shown only when not empty (the layout tests it as a section).
  static void Varsa(Veri* v, std::string_view s) {
    if (s.empty()) *v = Veri(false);
    else Metin(v, s);
  }

  Veri& Doldur(const pageData& p) {
    Metin(title_, p.Title);
    Metin(nav_, p.Nav);
    // Only the page's own flag is true; the last page's goes back to false.
    if (p.Nav != son_nav_) {
      if (!son_nav_.empty()) *const_cast<Veri*>(kok_.get("n_" + son_nav_)) = Veri(false);
      if (!p.Nav.empty()) {
        std::string ad = "n_" + p.Nav;
        Veri* v = const_cast<Veri*>(kok_.get(ad));
        (v ? *v : Yer(kok_, ad)) = Veri(true);
      }
      son_nav_ = p.Nav;
    }
    *ana_ = Veri(p.Nav == "anasayfa");
    Metin(csrf_, p.CSRF);
    Varsa(hata_, p.Error);
    Varsa(mesaj_, p.Mesaj);
    if (!p.User) return kok_;
    Metin(ad_, p.User->Username);
    Metin(bas_, bas(p.User->Username));
    *totp_ = Veri(p.User->TOTPEnabled);
    *bekleyen_ = Veri(!p.User->TOTPPending.empty());
    Metin(host_, p.Shell.Hostname);
    Metin(surum_, p.Shell.Version);
    Sayi(yil_, p.Shell.Year);
    Sayi(siteler_, p.Shell.Sites);
    Sayi(vt_, p.Shell.Databases);
    Sayi(sftp_, p.Shell.SFTP);
    Sayi(kutular_, p.Shell.Mailboxes);
    Varsa(pma_, p.Shell.PMAURL);
    Varsa(webmail_, p.Shell.WebmailURL);
    Sayi(kapali_, p.Shell.ServicesDown);
    *calisiyor_ = Veri(p.Shell.ServicesDown == 0);
    return kok_;
  }

  Veri kok_{Veri::type::object};
  std::string son_nav_;
  Veri *title_, *nav_, *ana_, *csrf_, *hata_, *mesaj_;
  Veri *ad_ = nullptr, *bas_ = nullptr, *totp_ = nullptr, *bekleyen_ = nullptr;
  Veri *host_ = nullptr, *surum_ = nullptr, *yil_ = nullptr, *siteler_ = nullptr, *vt_ = nullptr, *sftp_ = nullptr,
       *kutular_ = nullptr, *pma_ = nullptr, *webmail_ = nullptr, *kapali_ = nullptr, *calisiyor_ = nullptr;
};

std::string HostAdi() {
  char b[256];
  if (gethostname(b, sizeof b) != 0) return {};
  b[sizeof b - 1] = 0;
  return b;
}

}  // namespace

std::unique_ptr<Server> Server::New(db::DB& d, bool secure_cookie, const std::string& ajan_soket) {
  std::unique_ptr<Server> s(new Server(d));
  s->Sys = sysinfo::NewSampler();
  s->SecureCookie = secure_cookie;
  s->Ajan.Socket = ajan_soket;
  s->dnsbl = std::make_shared<dnsblCache>();
  const metin::Gomulu* layout = metin::GomuluBul(web_sablonlar, "templates/layout.html");
  if (!layout) throw metin::Hata("templates/layout.html: şablon yok");
  auto ortak = Bloklar(std::string(layout->veri, layout->boyut), "layout.html");
  for (const char* ad : kSayfalar) {
    std::string dosya = std::string("templates/") + ad + ".html";
    const metin::Gomulu* g = metin::GomuluBul(web_sablonlar, dosya);
    if (!g) continue;
    auto bloklar = ortak;
    for (auto& [k, v] : Bloklar(std::string(g->veri, g->boyut), dosya)) bloklar[k] = v;
    if (!bloklar.count("content")) throw metin::Hata(dosya + ": content tanımı yok");
    if (!bloklar.count("head")) bloklar["head"] = "";
    std::string metin = Birlestir(bloklar.at("layout"), bloklar);
    std::vector<ListeSatiri::Parca> liste;
    bool hizli = false;
    if (auto h = HizliListeler().find(ad); h != HizliListeler().end()) {
      hizli = ListeAyir(metin, h->second, liste);
      // A page listed here whose rows fell back would silently lose its speed.
      if (!hizli) throw metin::Hata(dosya + ": " + h->second.ad + " satırları doğrudan çizilemiyor");
    }
    auto sayfa = std::make_shared<Sayfa>(metin);
    sayfa->liste.parcalar = std::move(liste);
    sayfa->hizli = hizli;
    if (!sayfa->kutuphane->is_valid())
      throw metin::Hata("template: " + dosya + ": " + sayfa->kutuphane->error_message());
    sayfa->derli = DerliSablon::Derle(sayfa->metin);
    if (sayfa->derli) {
      // Only for the fallback: call_once sees it as not yet made.
      sayfa->kutuphane.reset();
    }
    s->pages_[ad] = std::move(sayfa);
  }
  return s;
}

void Server::ServisleriSay() {
  std::lock_guard l(svc.mu);
  int64_t n = 0;
  for (auto& x : sysinfo::Services(Calistirici, EtcDizini))
    if (x.Exists && !x.Active) ++n;
  svc.down = n;
}

std::future<void> Server::ServisSayaci(Durma& dur) {
  std::promise<void> bitti;
  auto f = bitti.get_future();
  std::thread([this, &dur, bitti = std::move(bitti)]() mutable {
    do {
      ServisleriSay();
    } while (dur.Bekle(std::chrono::seconds(20)));
    bitti.set_value();
  }).detach();
  return f;
}

// Everything of the layout's data but the counts the database holds.
shellData Server::shellDisi() {
  shellData sh;
  time_t t = ::time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  sh.Year = tm.tm_year + 1900;
  sh.ServicesDown = svc.down.load();
  sh.Version = surum::ProgramSurumu();
  sh.PMAURL = PMAURL;
  sh.WebmailURL = WebmailURL;
  sh.Hostname = HostAdi();
  return sh;
}

void Server::shellCounts(int64_t hesap, shellData& sh) {
  try {
    if (auto r = DB.QueryRow("SELECT COUNT(*), COALESCE(SUM(sftp_enabled), 0) FROM sites WHERE account_id = ?", hesap)) {
      sh.Sites = r->Int(0);
      sh.SFTP = r->Int(1);
    }
  } catch (const std::exception&) {
  }
  try {
    if (auto r = DB.QueryRow(
            "SELECT COUNT(*) FROM site_databases d JOIN sites s ON s.id = d.site_id WHERE s.account_id = ?", hesap))
      sh.Databases = r->Int(0);
  } catch (const std::exception&) {
  }
  try {
    if (auto r = DB.QueryRow("SELECT COUNT(*) FROM mailboxes m JOIN sites s ON s.id = m.site_id WHERE s.account_id = ?",
                             hesap))
      sh.Mailboxes = r->Int(0);
  } catch (const std::exception&) {
  }
}

shellData Server::shell(int64_t hesap) {
  shellData sh = shellDisi();
  // The three counts in one read of the database.
  DB.Okuma([&] { shellCounts(hesap, sh); });
  return sh;
}

void Server::render(Yanit& w, const std::string& sayfa, pageData p) {
  if (p.User) p.Shell = shell(p.User->AccountID);
  cizim(w, sayfa, p);
}

void Server::render(Yanit& w, const std::string& sayfa, pageData p, const shellData& sayilar) {
  if (p.User) {
    p.Shell = shellDisi();
    p.Shell.Sites = sayilar.Sites;
    p.Shell.Databases = sayilar.Databases;
    p.Shell.SFTP = sayilar.SFTP;
    p.Shell.Mailboxes = sayilar.Mailboxes;
  }
  cizim(w, sayfa, p);
}

// Executes the page's layout with the record, Shell already filled.
void Server::cizim(Yanit& w, const std::string& sayfa, pageData& p) {
  auto it = pages_.find(sayfa);
  if (it == pages_.end()) {
    metin::Gunluk("şablon " + sayfa + ": bilinmeyen sayfa");
    return;
  }
  Veri& kok = KatmanVerisi::Bu(p);
  if (w.Baslik("Content-Type").empty()) w.Koy("Content-Type", "text/html; charset=utf-8");
  Sayfa& sf = *it->second;
  // The page's own fields come first in lookups, then the layout's.
  if (sf.derli) {
    size_t bas = w.govde.size();
    // Rows drawn beforehand are most of such a page: with room for them the
    // answer is allocated once instead of growing (and copying) mid-page.
    if (const Veri* satirlar = sf.hizli ? p.Data.get(kListeHTML) : nullptr; satirlar && satirlar->is_string())
      w.govde.reserve(bas + sf.metin.size() + satirlar->string_value().size());
    if (sf.derli->Ciz({&kok, &p.Data}, w.govde)) return;
    w.govde.resize(bas);
  }
  mustache::context<std::string> ctx(&kok);
  ctx.push(&p.Data);
  auto& sablon = sf.Kutuphane();
  // Straight into the answer, without a stream and a copy of the page.
  struct Ekle {
    std::string& s;
    Ekle& operator<<(const std::string& parca) {
      s.append(parca);
      return *this;
    }
  } ekle{w.govde};
  sablon.render(ctx, ekle);
  if (!sablon.is_valid()) metin::Gunluk("şablon " + sayfa + ": " + sablon.error_message());
}

namespace {

// One row of a list drawn directly; alan(f) gives field f's text.
template <class F>
void SatirYaz(const std::vector<Server::ListeSatiri::Parca>& parcalar, const F& alan, std::string& out) {
  using Tur = Server::ListeSatiri::Parca::Tur;
  for (size_t k = 0; k < parcalar.size();) {
    const auto& p = parcalar[k];
    switch (p.tur) {
      case Tur::Metin:
        out += p.metin;
        break;
      case Tur::Alan:
        HTMLEkle(out, alan(p.alan));
        break;
      case Tur::Bolum:
      case Tur::TersBolum:
        if (alan(p.alan).empty() == (p.tur == Tur::Bolum)) {
          k = p.son;
          continue;
        }
        break;
    }
    ++k;
  }
}

}  // namespace

bool Server::listeCiz(const std::string& sayfa, size_t n,
                      const std::function<const std::string&(size_t, int)>& alan, std::string& out) const {
  const ListeSatiri* l = listeSatiri(sayfa);
  if (!l) return false;
  for (size_t i = 0; i < n; ++i)
    SatirYaz(l->parcalar, [&](int f) -> std::string_view { return alan(i, f); }, out);
  return true;
}

const Server::ListeSatiri* Server::listeSatiri(const std::string& sayfa) const {
  auto it = pages_.find(sayfa);
  if (it == pages_.end() || !it->second->hizli) return nullptr;
  return &it->second->liste;
}

void Server::satirCiz(const ListeSatiri& l, const std::string_view* alanlar, std::string& out) {
  SatirYaz(l.parcalar, [alanlar](int f) { return alanlar[f]; }, out);
}

void Server::renderListe(Yanit& w, const std::string& sayfa, pageData p, size_t n,
                         const std::function<const std::string&(size_t, int)>& alan, size_t satir_boyu) {
  // The page is drawn with a mark where the rows go, then cut there. The
  // mark is random for the process: a name in the page's other data (a
  // folder in the breadcrumbs) cannot forge it.
  static const std::string isaret = [] {
    std::random_device r;
    return fmt::format("\x01{:08x}{:08x}{:08x}\x01", r(), r(), r());
  }();
  Yer(p.Data, kListeHTML) = Veri(isaret);
  size_t bas = w.govde.size();
  render(w, sayfa, std::move(p));
  size_t yer = w.govde.find(isaret, bas);
  if (yer == std::string::npos) return;
  std::string kuyruk = w.govde.substr(yer + isaret.size());
  w.govde.resize(yer);
  w.govde.reserve(yer + n * satir_boyu + kuyruk.size());
  if (!listeCiz(sayfa, n, alan, w.govde)) metin::Gunluk("şablon " + sayfa + ": satırlar doğrudan çizilemedi");
  w.govde += kuyruk;
}

pageData Server::sayfa(const std::string& baslik, const std::string& nav, auth::Session& s, auth::User& u) {
  pageData p;
  p.Title = baslik;
  p.Nav = nav;
  p.User = u;
  p.CSRF = s.CSRF;
  return p;
}

}  // namespace web
