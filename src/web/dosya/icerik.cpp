// The parts of the file manager that move contents: uploads into the agent's
// staging file, downloads straight from the descriptor it passes, and the
// text editor.
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "ajanproto/kurallar.h"
#include "db/db.h"
#include "metin/metin.h"
#include "web/dosya/dosya.h"

namespace web::dosya {

namespace {

// Moves file contents between the browser and the agent, which opens and writes the site's files.
// An upload takes two agent calls: dosya_yukle hands back a descriptor and a staging name, Kopyala
// fills the descriptor, and dosya_yukle_bitir either gives the file its name or discards it. A
// download passes the agent's descriptor on to the response. The editor's text travels inside the
// messages themselves, through dosya_oku and dosya_yaz. Agent errors end in a page: the listing
// for uploads, downloads and new files, the editor with the user's text for a failed save.
ajanproto::Request Komut(const std::string& ad, const siteRow& site) {
  ajanproto::Request q;
  q.Komut = ad;
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  return q;
}

// write may take fewer bytes than asked: if 4 of 10 went out, the next round starts at p + 4 with
// 6 left. On false errno still holds the cause, which the callers turn into text.
bool HepsiniYaz(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies the part into the descriptor; the system's error text, or "".
std::string Kopyala(const FormDosyasi& parca, int hedef) {
  if (!parca.Diskte()) {
    if (!HepsiniYaz(hedef, parca.veri.data(), parca.veri.size())) return std::strerror(errno);
    return "";
  }
  // In the kernel from the spool file to the staging file: no copy in here.
  off_t konum = 0;
  int64_t kalan = parca.boyut;
  while (kalan > 0) {
    // sendfile moves konum forward itself and leaves the spool file's own offset alone. One call
    // is capped at 1 GiB, so a 3 GiB part takes at least three rounds; a short count just leaves
    // more in kalan.
    ssize_t n = ::sendfile(hedef, parca.fd.get(), &konum, static_cast<size_t>(std::min<int64_t>(kalan, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    // These two mean that sendfile cannot serve this pair of descriptors. The loop below carries
    // on from the same konum and kalan, and has nothing to do when sendfile finished the job.
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) break;
    if (n < 0) return std::strerror(errno);
    // Without this test a file shorter than boyut would keep the loop running for good.
    if (n == 0) return "yüklenen dosya beklenenden kısa";
    kalan -= n;
  }
  std::vector<char> tampon(1 << 20);
  while (kalan > 0) {
    ssize_t n = ::pread(parca.fd.get(), tampon.data(), std::min<size_t>(tampon.size(), static_cast<size_t>(kalan)), konum);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    if (n == 0) return "yüklenen dosya beklenenden kısa";
    if (!HepsiniYaz(hedef, tampon.data(), static_cast<size_t>(n))) return std::strerror(errno);
    konum += n;
    kalan -= n;
  }
  return "";
}

// Some browsers send a path with the name: "C:\fotolar\a.jpg" becomes "a.jpg". The result is not
// yet validated; uploadOne runs ValidName on it.
std::string DosyaAdi(std::string ad) {
  std::replace(ad.begin(), ad.end(), '\\', '/');
  while (!ad.empty() && ad.back() == '/') ad.pop_back();
  size_t n = ad.rfind('/');
  return n == std::string::npos ? ad : ad.substr(n + 1);
}

}  // namespace

// Once a descriptor has arrived, the closing command is sent on success and failure alike. The
// name is checked before the first call, so a bad one opens no staging file.
std::string uploadOne(Server& s, const siteRow& site, const std::string& klasor, const std::string& ad, bool uzerine,
                      const FormDosyasi& parca) {
  if (!ajanproto::ValidName(ad)) return "geçersiz dosya adı";
  auto q = Komut("dosya_yukle", site);
  q.Yol = klasor;
  auto c = s.Ajan.Call(q);
  if (c.hata) return *c.hata;
  if (!c.yanit || !c.yanit->Dosya) return "ajan dosya açmadı";
  std::string hata = Kopyala(parca, c.yanit->Dosya.get());
  // close can report a write error that write itself did not, so its result counts too, but an
  // earlier error is kept. Closing comes before the finishing call, when the contents are
  // complete.
  if (c.yanit->Dosya.Kapat() != 0 && hata.empty()) hata = std::strerror(errno);
  auto b = Komut("dosya_yukle_bitir", site);
  b.Yol = klasor;
  b.Gecici = c.yanit->Gecici;
  if (!hata.empty()) {
    s.Ajan.Call(b);  // the agent throws the staging file away
    return hata;
  }
  b.Ad = ad;
  b.Uzerine = uzerine;
  auto bit = s.Ajan.Call(b);
  return bit.hata.value_or("");
}

// Parts are stored one after another and the first failure ends the run, leaving the earlier ones
// in place. If the third of three fails, the message starts with "2 dosya yüklendi, sonra hata:".
void fileUpload(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  const Form& f = r.FormAl();
  std::string klasor = f.Deger("yol");
  bool uzerine = f.Deger("uzerine") == "1";
  std::vector<const FormDosyasi*> parcalar;
  for (auto& d : f.dosyalar)
    if (d && d->alan == "dosya") parcalar.push_back(d.get());
  if (parcalar.empty()) {
    renderFiles(s, w, se, u, site, klasor, "", "Yüklenecek dosya seçilmedi.");
    return;
  }
  std::vector<std::string> yuklenen;
  for (auto* p : parcalar) {
    std::string ad = DosyaAdi(p->ad);
    std::string h = uploadOne(s, site, klasor, ad, uzerine, *p);
    if (!h.empty()) {
      // The files stored before the failure are changes too: they get their row.
      if (!yuklenen.empty())
        s.DB.Audit(u.ID, "dosya_yuklendi", site.Domain + ": " + klasor + ": " + metin::Birlestir(yuklenen, ", "),
                   r.IstemciIP());
      s.DB.Audit(u.ID, "dosya_hata", site.Domain + ": yükleme " + klasor + "/" + ad + ": " + h, r.IstemciIP());
      std::string metin = ad + " yüklenemedi: " + h;
      if (!yuklenen.empty()) metin = fmt::format("{} dosya yüklendi, sonra hata: {}", yuklenen.size(), metin);
      renderFiles(s, w, se, u, site, klasor, "", metin);
      return;
    }
    yuklenen.push_back(ad);
  }
  s.DB.Audit(u.ID, "dosya_yuklendi", site.Domain + ": " + klasor + ": " + metin::Birlestir(yuklenen, ", "),
             r.IstemciIP());
  // The redirect keeps a page reload from sending the files again; filesPage turns yuklendi into
  // the notice.
  w.Yonlendir(filesURL(site.ID, klasor) + "&yuklendi=" + std::to_string(yuklenen.size()));
}

void fileDownload(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string yol = r.SorguDegeri("yol");
  auto q = Komut("dosya_ac", site);
  q.Yol = yol;
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    renderFiles(s, w, se, u, site, parentDir(yol), "", "İndirilemedi: " + *c.hata);
    return;
  }
  if (!c.yanit || !c.yanit->Dosya) {
    w.Metin(502, "Dosya açılamadı");
    return;
  }
  // Size and time come from the open descriptor, so they describe the file that will be sent even
  // if its path is replaced meanwhile.
  struct stat st{};
  if (::fstat(c.yanit->Dosya.get(), &st) != 0) {
    w.Metin(502, "Dosya okunamadı");
    return;
  }
  const int64_t boy = st.st_size, degisim = st.st_mtim.tv_sec;
  w.Koy("Content-Disposition", contentDisposition(sonOge(yol)));
  w.Koy("Content-Type", "application/octet-stream");
  w.Koy("Last-Modified", HTTPTarihi(degisim));
  w.Koy("Accept-Ranges", "bytes");
  std::string ims = r.Baslik("If-Modified-Since");
  if (!ims.empty()) {
    int64_t t = HTTPTarihiCoz(ims);
    if (t >= 0 && degisim <= t) {
      w.Sil("Content-Type");
      w.Durum(304);
      return;
    }
  }
  // Both ends are inclusive: 1000 bytes give 0 to 999. An empty file gives 0 to -1, which makes
  // dosya_boy 0.
  int64_t bas = 0, son = boy - 1;
  std::string aralik = r.Baslik("Range");
  std::string ir = r.Baslik("If-Range");
  // When If-Range does not name the file's present time, the range is dropped and the whole file
  // is sent, so that a resumed download does not join two versions.
  if (!ir.empty() && HTTPTarihiCoz(ir) != degisim) aralik.clear();
  if (!aralik.empty()) {
    switch (AralikCoz(aralik, boy, bas, son)) {
      case Aralik::Tamam:
        w.Durum(206);
        w.Koy("Content-Range", fmt::format("bytes {}-{}/{}", bas, son, boy));
        break;
      case Aralik::Karsilanamaz:
        w.Koy("Content-Range", fmt::format("bytes */{}", boy));
        w.Metin(416, "invalid range: failed to overlap");
        return;
      case Aralik::Yok:
        // AralikCoz works on bas and son directly, so they are put back to the whole file.
        bas = 0;
        son = boy - 1;
        break;
    }
  }
  // The response takes over the descriptor. For a range of 100 to 199 bas is 100 and son 199, so
  // dosya_boy is 100.
  w.dosya = std::move(c.yanit->Dosya);
  w.dosya_bas = bas;
  w.dosya_boy = son - bas + 1;
}

void renderEditor(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site, const std::string& yol,
                  const std::string& icerik, const std::string& bildirim, const std::string& hata) {
  std::string path = ajanproto::CleanPath(yol).value_or("");
  std::string dir = parentDir(path);
  std::string ad = sonOge(path);
  // One CRLF anywhere marks the text, even when its other lines end in LF.
  bool crlf = icerik.find("\r\n") != std::string::npos;
  if (!hata.empty()) w.Durum(400);
  Veri sv{Veri::type::object};
  sv.set("ID", std::to_string(site.ID));
  sv.set("Domain", site.Domain);
  Veri d{Veri::type::object};
  d.set("Site", sv);
  d.set("Path", path);
  d.set("PathQ", SorguKacis(path));
  d.set("Dir", dir);
  d.set("DirQ", SorguKacis(dir));
  d.set("Name", ad);
  d.set("Content", icerik);
  d.set("CRLF", crlf);
  pageData p;
  p.Title = ad;
  p.Nav = "dosya";
  p.User = u;
  p.CSRF = se.CSRF;
  p.Mesaj = bildirim;
  p.Error = hata;
  p.Data = std::move(d);
  s.render(w, "dosya-duzenle", std::move(p));
}

void fileEditPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string yol = r.SorguDegeri("yol");
  auto q = Komut("dosya_oku", site);
  q.Yol = yol;
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    renderFiles(s, w, se, u, site, parentDir(yol), "", "Dosya açılamadı: " + *c.hata);
    return;
  }
  renderEditor(s, w, se, u, site, yol, c.yanit ? c.yanit->Icerik : "", "", "");
}

void fileSave(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string yol = r.FormDegeri("yol"), icerik = r.FormDegeri("icerik"), satir = r.FormDegeri("satir");
  if (satir != "crlf") {
    // A text area comes back with CRLF line breaks whatever the file had.
    std::string lf;
    lf.reserve(icerik.size());
    // A CR goes only when an LF follows it: "a\r\nb\rc" becomes "a\nb\rc".
    for (size_t i = 0; i < icerik.size(); ++i)
      if (!(icerik[i] == '\r' && i + 1 < icerik.size() && icerik[i + 1] == '\n')) lf += icerik[i];
    icerik = std::move(lf);
  }
  auto q = Komut("dosya_yaz", site);
  q.Yol = yol;
  q.Icerik = icerik;
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    s.DB.Audit(u.ID, "dosya_hata", site.Domain + ": " + yol + ": " + *c.hata, r.IstemciIP());
    // The typed text goes back into the editor, so a failed save does not lose it.
    renderEditor(s, w, se, u, site, yol, icerik, "", "Kaydedilemedi: " + *c.hata);
    return;
  }
  s.DB.Audit(u.ID, "dosya_duzenlendi", site.Domain + ": " + yol, r.IstemciIP());
  time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char saat[16];
  std::strftime(saat, sizeof saat, "%H:%M:%S", &tm);
  renderEditor(s, w, se, u, site, yol, icerik, std::string("Kaydedildi (") + saat + ").", "");
}

void fileNew(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  std::string yol = r.FormDegeri("yol");
  std::string ad(metin::Kirp(r.FormDegeri("ad")));
  if (!ajanproto::ValidName(ad)) {
    renderFiles(s, w, se, u, site, yol, "", "Geçersiz dosya adı.");
    return;
  }
  std::string yeni = yol + "/" + ad;
  auto q = Komut("dosya_yaz", site);
  q.Yol = yeni;
  // The command is the one fileSave uses; Yeni marks the request as a creation, and Icerik stays
  // unset.
  q.Yeni = true;
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    s.DB.Audit(u.ID, "dosya_hata", site.Domain + ": " + yeni + ": " + *c.hata, r.IstemciIP());
    renderFiles(s, w, se, u, site, yol, "", *c.hata);
    return;
  }
  s.DB.Audit(u.ID, "dosya_olusturuldu", site.Domain + ": " + yeni, r.IstemciIP());
  w.Yonlendir("/siteler/" + std::to_string(site.ID) + "/dosyalar/duzenle?yol=" + SorguKacis(yeni));
}

}  // namespace web::dosya
