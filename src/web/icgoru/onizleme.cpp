// Site screenshots in the panel: the file the agent writes, the time it was
// taken, serving it, the background queue and the refresh button.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "db/db.h"
#include "metin/fd.h"
#include "web/server.h"
#include "web/siteler.h"

namespace web {

namespace {

// A thumbnail is a few tens of kilobytes; anything far larger is not ours.
constexpr off_t kOnizlemeSiniri = off_t(16) << 20;

}  // namespace

std::string ekranYol(const Server& s, int64_t site) {
  std::string dizin = s.EkranDir.empty() ? "/var/lib/norvik-ekran" : s.EkranDir;
  return dizin + "/site" + std::to_string(site) + ".jpg";
}

int64_t onizlemeZamani(Server& s, int64_t site) {
  struct stat st;
  if (::stat(ekranYol(s, site).c_str(), &st) != 0) return 0;
  return int64_t(st.st_mtim.tv_sec);
}

void ekranYenile(Server& s, const siteRow& site) {
  // Eight screenshots may wait or run at once; the ninth is dropped. The
  // task keeps its own copies of the client, the site and the slot counter.
  auto kuyruk = s.ekranKuyruk;
  if (kuyruk->fetch_add(1) >= 8) {
    kuyruk->fetch_sub(1);
    return;
  }
  ajanproto::Client ajan = s.Ajan;
  siteRow kopya = site;
  try {
    std::thread([ajan = std::move(ajan), kopya = std::move(kopya), kuyruk] {
      struct Birak {
        std::atomic<int>& k;
        ~Birak() { k.fetch_sub(1); }
      } birak{*kuyruk};
      try {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ajanproto::Request q;
        q.Komut = "ekran_al";
        q.SiteID = kopya.ID;
        q.Domain = kopya.Domain;
        ajan.Call(q);
      } catch (...) {
      }
    }).detach();
  } catch (const std::exception&) {
    kuyruk->fetch_sub(1);
  }
}

void onizlemeResmi(Server& s, Yanit& w, Istek& r, auth::Session&, auth::User&, siteRow& site) {
  const std::string yol = ekranYol(s, site.ID);
  metin::Fd fd(::open(yol.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kOnizlemeSiniri) {
    w.Metin(404, "404 page not found");
    return;
  }
  std::string veri(size_t(st.st_size), '\0');
  size_t okunan = 0;
  while (okunan < veri.size()) {
    ssize_t n = ::read(fd.get(), veri.data() + okunan, veri.size() - okunan);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    okunan += size_t(n);
  }
  veri.resize(okunan);
  fd.Kapat();
  w.Koy("Cache-Control", "private, max-age=86400");
  IcerikSun(w, r, veri, int64_t(st.st_mtim.tv_sec), "image/jpeg");
}

void onizlemeYenile(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  ajanproto::Request q;
  q.Komut = "ekran_al";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    s.DB.Audit(u.ID, "onizleme_hata", site.Domain + ": " + *c.hata, r.IstemciIP());
    renderSiteDetail(s, w, se, u, site, "", {}, "Önizleme alınamadı: " + *c.hata);
    return;
  }
  w.Yonlendir("/siteler/" + std::to_string(site.ID), 303);
}

}  // namespace web
