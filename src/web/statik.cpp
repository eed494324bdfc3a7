// GET /static/<path>: the embedded assets, with Last-Modified, conditional
// requests, single byte ranges and a plain listing for folders.
#include <algorithm>
#include <set>

#include "metin/gomulu.h"
#include "web/server.h"

extern const metin::Gomulu web_statik[];

namespace web {

namespace {

std::string TurBul(std::string_view ad) {
  static const std::pair<const char*, const char*> turler[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".png", "image/png"},
      {".json", "application/json"},
  };
  for (auto& [uz, tur] : turler)
    if (ad.size() >= std::string_view(uz).size() && ad.substr(ad.size() - std::string_view(uz).size()) == uz)
      return tur;
  return "application/octet-stream";
}

std::string HTMLKacis(std::string_view s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&#34;"; break;
      case '\'': o += "&#39;"; break;
      default: o += c;
    }
  }
  return o;
}


}  // namespace

// "bytes=a-b", "bytes=a-", "bytes=-n" for one range. Returns false for a
// header we do not serve as a range (then the whole file goes out).
Aralik AralikCoz(const std::string& h, int64_t boy, int64_t& bas, int64_t& son) {
  if (h.rfind("bytes=", 0) != 0) return Aralik::Yok;
  std::string s = h.substr(6);
  if (s.find(',') != std::string::npos) return Aralik::Yok;
  size_t tire = s.find('-');
  if (tire == std::string::npos) return Aralik::Yok;
  std::string a = s.substr(0, tire), b = s.substr(tire + 1);
  auto sayi = [](const std::string& t, int64_t& v) {
    if (t.empty() || t.size() > 18 || !std::all_of(t.begin(), t.end(), ::isdigit)) return false;
    v = std::stoll(t);
    return true;
  };
  if (a.empty()) {
    int64_t n;
    if (!sayi(b, n)) return Aralik::Yok;
    // Nothing to take the last bytes of: an empty body satisfies no range.
    if (n == 0 || boy == 0) return Aralik::Karsilanamaz;
    bas = std::max<int64_t>(0, boy - n);
    son = boy - 1;
  } else {
    if (!sayi(a, bas)) return Aralik::Yok;
    if (b.empty()) son = boy - 1;
    else if (!sayi(b, son) || son < bas) return Aralik::Yok;
    if (bas >= boy) return Aralik::Karsilanamaz;
    son = std::min(son, boy - 1);
  }
  return Aralik::Tamam;
}

void StatikDosya(Yanit& w, Istek& r) {
  std::string ad = r.yol.substr(std::string_view("/static/").size());
  // A folder: its listing (the root of the assets, or fonts/).
  if (ad.empty() || ad.back() == '/') {
    std::set<std::string> girdiler;
    for (auto* g = web_statik; g->ad; ++g) {
      std::string_view n = g->ad;
      if (n.substr(0, ad.size()) != ad) continue;
      n.remove_prefix(ad.size());
      size_t e = n.find('/');
      girdiler.insert(std::string(e == std::string_view::npos ? n : n.substr(0, e + 1)));
    }
    if (girdiler.empty()) {
      w.Metin(404, "404 page not found");
      return;
    }
    w.Koy("Content-Type", "text/html; charset=utf-8");
    w.govde = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (auto& g : girdiler) w.govde += "<a href=\"" + HTMLKacis(g) + "\">" + HTMLKacis(g) + "</a>\n";
    w.govde += "</pre>\n";
    return;
  }
  const metin::Gomulu* g = metin::GomuluBul(web_statik, ad);
  if (!g) {
    // A folder named without its slash is sent to the slash form.
    std::string klasor = ad + "/";
    for (auto* x = web_statik; x->ad; ++x)
      if (std::string_view(x->ad).substr(0, klasor.size()) == klasor) {
        w.Yonlendir(r.yol + "/", 301);
        return;
      }
    w.Metin(404, "404 page not found");
    return;
  }
  IcerikSun(w, r, std::string_view(g->veri, g->boyut), g->degisim, TurBul(ad));
}

void IcerikSun(Yanit& w, Istek& r, std::string_view veri, int64_t degisim, const std::string& tur) {
  int64_t boy = int64_t(veri.size());
  w.Koy("Last-Modified", HTTPTarihi(degisim));
  w.Koy("Accept-Ranges", "bytes");
  std::string ims = r.Baslik("If-Modified-Since");
  if (!ims.empty()) {
    int64_t t = HTTPTarihiCoz(ims);
    if (t >= 0 && degisim <= t) {
      w.Durum(304);
      return;
    }
  }
  w.Koy("Content-Type", tur);
  std::string aralik = r.Baslik("Range");
  // If-Range with a date older than the file: the whole file.
  std::string ir = r.Baslik("If-Range");
  if (!ir.empty() && HTTPTarihiCoz(ir) != degisim) aralik.clear();
  if (!aralik.empty()) {
    int64_t bas = 0, son = 0;
    switch (AralikCoz(aralik, boy, bas, son)) {
      case Aralik::Tamam:
        w.Durum(206);
        w.Koy("Content-Range", "bytes " + std::to_string(bas) + "-" + std::to_string(son) + "/" + std::to_string(boy));
        w.govde.assign(veri.data() + bas, size_t(son - bas + 1));
        return;
      case Aralik::Karsilanamaz:
        w.Koy("Content-Range", "bytes */" + std::to_string(boy));
        w.Metin(416, "invalid range: failed to overlap");
        return;
      case Aralik::Yok:
        break;
    }
  }
  w.govde.assign(veri.data(), veri.size());
}

}  // namespace web
