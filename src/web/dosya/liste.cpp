// The site picker, the folder listing and the helpers the other file-manager
// pages share.
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "ajanproto/kurallar.h"
#include "metin/gunluk.h"
#include "metin/metin.h"
#include "metin/zaman.h"
#include "web/dosya/dosya.h"
#include "web/mesajlar.h"
#include "web/sablon_fonk.h"

namespace web::dosya {

namespace {

// Shows the sites and their folders, and holds the path, name and header helpers that other
// file-manager pages use. filesPage turns the query into a folder, a notice and an optional
// selected row, then hands over to renderFiles, which the action handlers also call directly.
// renderFiles asks the agent for the entries, turns them into fileRow values and gives renderListe
// a function that answers for one field of one row at a time. Icons and the offer to edit are
// decided by name, size and ownership, not by contents.
Veri V(int64_t n) { return Veri(std::to_string(n)); }

// Entries are in lower case and without the dot, because fileExt delivers them so.
const std::set<std::string, std::less<>>& Duzenlenebilir() {
  static const std::set<std::string, std::less<>> s = {
      "php", "phtml", "html", "htm",  "css", "scss", "js",   "mjs",  "ts", "json", "txt", "md",
      "xml", "svg",   "ini",  "conf", "htaccess", "env", "log", "sql", "yml", "yaml", "csv", "tpl",
      "twig", "vue",  "sh",   "py",   "rb",  "pl",   "lock", "po",   "pot", "dist", "example", "rst"};
  return s;
}
// Chooses the code icon and nothing else; whether such a file can be edited is decided by
// isEditable.
const std::set<std::string, std::less<>>& Kodlar() {
  static const std::set<std::string, std::less<>> s = {"php", "phtml", "js",  "mjs", "ts", "css", "scss", "html",
                                                       "htm", "json",  "xml", "sql", "sh", "py",  "twig", "vue"};
  return s;
}
const std::set<std::string, std::less<>>& Resimler() {
  static const std::set<std::string, std::less<>> s = {"png", "jpg", "jpeg", "gif", "webp", "avif", "ico", "bmp"};
  return s;
}

Veri SiteV(const siteRow& s) {
  Veri v{Veri::type::object};
  v.set("ID", V(s.ID));
  v.set("Domain", s.Domain);
  return v;
}

}  // namespace

std::string fileExt(std::string_view ad) {
  size_t n = ad.rfind('.');
  if (n == std::string_view::npos) return "";
  return metin::Kucuk(ad.substr(n + 1));
}

// fileExt would give just "gz" for "a.tar.gz", so whole endings are compared here, on a lowered
// copy.
bool isArchive(std::string_view ad) {
  std::string k = metin::Kucuk(ad);
  for (const char* son : {".zip", ".tar.gz", ".tgz", ".tar"})
    if (metin::BitiyorMu(k, son)) return true;
  return false;
}

bool isEditable(const ajanproto::Dosya& d) {
  // A file of exactly kEditorSiniri bytes still qualifies. Folders and entries without Sahip do
  // not, whatever their name.
  if (d.Klasor || !d.Sahip || d.Boyut > kEditorSiniri) return false;
  std::string e = fileExt(d.Ad);
  if (e.empty() || Duzenlenebilir().count(e)) return true;
  // Dot files without a further extension: ".bashrc" has one dot and passes although "bashrc" is
  // not in the set; ".a.bin" has two and does not.
  return !d.Ad.empty() && d.Ad[0] == '.' && std::count(d.Ad.begin(), d.Ad.end(), '.') == 1;
}

fileRow newFileRow(const std::string& klasor, ajanproto::Dosya d) {
  fileRow f;
  f.D = std::move(d);
  const auto& ad = f.D.Ad;
  // At the root there is no leading "/", since paths here are relative: "public", not "/public".
  f.Path = klasor.empty() ? ad : klasor + "/" + ad;
  f.Editable = isEditable(f.D);
  f.Archive = !f.D.Klasor && f.D.Sahip && isArchive(ad);
  std::string e = fileExt(ad);
  // The order matters: a folder named "x.zip" is a folder, and code comes before Editable, so an
  // "a.sql" too large for the editor keeps its code icon.
  if (f.D.Klasor) f.Icon = "folder", f.Color = "c-orange";
  else if (f.Archive) f.Icon = "file-archive", f.Color = "c-purple";
  else if (Resimler().count(e)) f.Icon = "image", f.Color = "c-teal";
  else if (Kodlar().count(e)) f.Icon = "file-code", f.Color = "c-blue";
  else if (f.Editable) f.Icon = "file-text", f.Color = "c-slate";
  else f.Icon = "file", f.Color = "c-slate";
  return f;
}

std::string filesURL(int64_t site, const std::string& klasor) {
  return "/siteler/" + std::to_string(site) + "/dosyalar?yol=" + SorguKacis(klasor);
}

// A path that CleanPath rejects leads to "public". "public/img/a.png" gives "public/img", and
// "public" gives "", which renderFiles shows as the list of root folders.
std::string parentDir(std::string_view yol) {
  auto t = ajanproto::CleanPath(yol);
  if (!t) return "public";
  size_t n = t->rfind('/');
  return n == std::string::npos ? "" : t->substr(0, n);
}

std::string sonOge(std::string_view yol) {
  while (!yol.empty() && yol.back() == '/') yol.remove_suffix(1);
  if (yol.empty()) return ".";
  size_t n = yol.rfind('/');
  return std::string(n == std::string_view::npos ? yol : yol.substr(n + 1));
}

std::string contentDisposition(std::string_view ad) {
  auto token = [](unsigned char c) {
    return c > 0x20 && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
  };
  bool hepsiToken = !ad.empty(), yazilabilir = true;
  for (unsigned char c : ad) {
    if (!token(c)) hepsiToken = false;
    // Control characters other than tab, and bytes from 0x7f up, rule out the quoted form. A name
    // with just a space, such as "yaz tatili.pdf", still gets quotes.
    if ((c < 0x20 && c != '\t') || c >= 0x7f) yazilabilir = false;
  }
  if (hepsiToken) return "attachment; filename=" + std::string(ad);
  if (yazilabilir) {
    std::string q = "attachment; filename=\"";
    for (char c : ad) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + "\"";
  }
  // RFC 2231: bytes outside the attribute characters percent-escaped.
  std::string o = "attachment; filename*=utf-8''";
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : ad) {
    // Token characters pass as they are, apart from the three that have a meaning in this form.
    // Other bytes become "%" and two hex digits, high half first: "ş" is C5 9F in UTF-8 and gives
    // "%C5%9F".
    if (token(c) && c != '*' && c != '\'' && c != '%') {
      o += static_cast<char>(c);
    } else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return o;
}

std::string varsayilanZipAdi(int64_t unix) {
  time_t t = unix;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char b[64];
  std::strftime(b, sizeof b, "arsiv-%Y%m%d-%H%M%S.zip", &tm);
  return b;
}

void filesSitesPage(Server& s, Yanit& w, Istek&, auth::Session& se, auth::User& u) {
  std::vector<siteRow> siteler;
  try {
    siteler = listSites(s, u.AccountID, 0);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("siteler: ") + e.what());
    w.Metin(500, "Siteler okunamadı");
    return;
  }
  Liste l;
  for (auto& x : siteler) l.push_back(SiteV(x));
  pageData p;
  p.Title = "Dosya Yöneticisi";
  p.Nav = "dosya";
  p.User = u;
  p.CSRF = se.CSRF;
  p.Data.set("Sites", l);
  p.Data.set("Var", !siteler.empty());
  s.render(w, "dosya-siteler", std::move(p));
}

void filesPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string klasor = "public";
  {
    // A missing yol and an empty one mean different things: the first opens "public", the second
    // the root. The query is parsed here so that the two can be told apart.
    std::map<std::string, std::vector<std::string>> q;
    SorguAyristir(r.sorgu, q);
    if (auto it = q.find("yol"); it != q.end() && !it->second.empty()) klasor = it->second.front();
  }
  std::string bildirim;
  auto& m = DosyaBildirimleri();
  // The URL carries a key, so an unknown value shows no notice instead of its own text.
  if (auto it = m.find(r.SorguDegeri("ok")); it != m.end()) bildirim = it->second;
  std::string y = r.SorguDegeri("yuklendi");
  // At most nine digits keep stoll within range, and the digit test keeps it from throwing.
  if (!y.empty() && y.size() < 10 && std::all_of(y.begin(), y.end(), ::isdigit) && std::stoll(y) > 0)
    bildirim = fmt::format("{} dosya yüklendi.", std::stoll(y));
  renderFiles(s, w, se, u, site, klasor, bildirim, "", r.SorguDegeri("islem"));
}

void renderFiles(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site, std::string klasor,
                 const std::string& bildirim, std::string hata, const std::string& secili) {
  while (!klasor.empty() && klasor.front() == '/') klasor.erase(0, 1);
  while (!klasor.empty() && klasor.back() == '/') klasor.pop_back();
  std::vector<fileRow> satirlar;
  std::string dir, ust;
  bool yazilabilir = false, yukari = false;
  Liste kirintilar;
  int64_t toplam = 0;
  // The root is built here without asking the agent, and yazilabilir stays false, so the rows
  // offer no changes to the top folders.
  if (klasor.empty()) {
    for (auto k : ajanproto::KokKlasorler) {
      ajanproto::Dosya d;
      d.Ad = std::string(k);
      d.Klasor = true;
      d.Sahip = true;
      d.Mod = "750";
      satirlar.push_back(newFileRow("", std::move(d)));
    }
  } else if (auto t = ajanproto::CleanPath(klasor); !t) {
    hata = "Geçersiz klasör yolu.";
  } else {
    dir = *t;
    yazilabilir = yukari = true;
    ust = parentDir(dir);
    std::string sofar;
    for (auto& p : metin::Bol(dir, '/')) {
      // "public/img" gives two crumbs, with the paths "public" and "public/img".
      sofar += (sofar.empty() ? "" : "/") + p;
      Veri c{Veri::type::object};
      c.set("Name", p);
      c.set("Path", sofar);
      c.set("PathQ", SorguKacis(sofar));
      kirintilar.push_back(c);
    }
    ajanproto::Request q;
    q.Komut = "dosya_liste";
    q.SiteID = site.ID;
    q.Domain = site.Domain;
    q.Yol = dir;
    auto c = s.Ajan.Call(q);
    if (c.hata) {
      yazilabilir = false;
      // An error handed in by an action is kept, because it tells what the user tried and failed
      // to do.
      if (hata.empty()) hata = "Klasör açılamadı: " + *c.hata;
    } else if (c.yanit) {
      satirlar.reserve(c.yanit->Dosyalar.size());
      for (auto& d : c.yanit->Dosyalar) {
        if (!d.Klasor) toplam += d.Boyut;
        satirlar.push_back(newFileRow(dir, std::move(d)));
      }
    }
  }
  if (!hata.empty()) w.Durum(400);

  Veri d{Veri::type::object};
  d.set("Site", SiteV(site));
  d.set("Dir", dir);
  d.set("DirQ", SorguKacis(dir));
  d.set("Parent", ust);
  d.set("ParentQ", SorguKacis(ust));
  d.set("HasUp", yukari);
  d.set("Crumbs", kirintilar);
  // The entry the shared menu is drawn for when a page is asked for it (the
  // menu's button without the script).
  if (yazilabilir && !secili.empty())
    for (const auto& f : satirlar)
      if (f.D.Ad == secili && f.D.Sahip) {
        Veri v{Veri::type::object};
        v.set("Ad", f.D.Ad);
        v.set("Path", f.Path);
        v.set("Mod", f.D.Mod);
        v.set("Ac", f.Archive);
        v.set("Izin", !f.D.Link);
        v.set("PathQ", SorguKacis(f.Path));
        v.set("Duzenle", f.Editable);
        v.set("Indir", !f.D.Klasor);
        v.set("Onay", f.D.Ad + " kalıcı olarak silinecek" + (f.D.Klasor ? " (içindekilerle birlikte)" : "") +
                          ". Emin misiniz?");
        d.set("Secili", v);
        break;
      }
  d.set("HasFiles", !satirlar.empty());
  d.set("Writable", yazilabilir);
  d.set("Count", V(static_cast<int64_t>(satirlar.size())));
  d.set("Total", boyut(toplam));
  // Separates an empty folder from one that could not be read and from the root.
  d.set("Bos", !dir.empty() && satirlar.empty() && hata.empty());
  pageData p;
  p.Title = "Dosya Yöneticisi";
  p.Nav = "dosya";
  p.User = u;
  p.CSRF = se.CSRF;
  p.Mesaj = bildirim;
  p.Error = hata;
  p.Data = std::move(d);
  // The rows straight into the page's text (a folder may hold thousands of
  // entries; a template record per row cost most of the page's time), and
  // one shared menu for every row's changing actions.
  const std::string taban = "/siteler/" + std::to_string(site.ID) + "/dosyalar";
  const std::string dizin_q = SorguKacis(dir);
  const std::string evet = "1", hayir, tire = "–";
  std::string boyut_metni, tarih_metni, yol_q, ad_q;
  size_t son_satir = SIZE_MAX;
  // Returns references, some into buffers that hold one row at a time. A size or date taken for
  // row 3 changes as soon as row 4 is asked for, so it must be used before that; further fields of
  // the same row cost no new formatting.
  auto satir_alani = [&](size_t i, int alan) -> const std::string& {
    const fileRow& f = satirlar[i];
    if (i != son_satir) {
      son_satir = i;
      boyut_metni = f.D.Klasor ? tire : boyut(f.D.Boyut);
      // The row's texts go into the same buffers row after row.
      if (f.D.Degisme) metin::Tarih(f.D.Degisme, tarih_metni);
      else tarih_metni = tire;
      yol_q.clear();
      SorguKacisEkle(yol_q, f.Path);
      ad_q.clear();
      SorguKacisEkle(ad_q, f.D.Ad);
    }
    // Refers to the named strings and not to temporaries, which would be gone by the time the
    // caller reads them.
    auto b = [&](bool x) -> const std::string& { return x ? evet : hayir; };
    // The caller names a field by these numbers, so reordering them changes what the page shows. A
    // number outside 0 to 16 gets the default answer.
    switch (alan) {
      case 0: return f.D.Ad;
      case 1: return ad_q;
      case 2: return yol_q;
      case 3: return taban;
      case 4: return dizin_q;
      case 5: return f.Icon;
      case 6: return f.Color;
      case 7: return b(f.D.Klasor);
      case 8: return b(f.Editable);
      case 9: return b(f.D.Link);
      case 10: return b(!f.D.Sahip);
      case 11: return boyut_metni;
      case 12: return tarih_metni;
      case 13: return f.D.Mod;
      case 14: return b(f.D.Sahip && !f.D.Klasor);
      case 15: return b(yazilabilir && f.D.Sahip);
      case 16: return b(yazilabilir && f.Archive);
      default: return b(!f.D.Link);
    }
  };
  // satir_alani refers to locals of this function, so it must not be kept beyond this call.
  s.renderListe(w, "dosyalar", std::move(p), satirlar.size(), satir_alani, 600);
}

}  // namespace web::dosya
