/*
 * Makes the small preview picture of a site. A browser running in a transient systemd unit saves a
 * PNG, which is decoded to RGBA, averaged down to 480x300 RGB, encoded as JPEG and renamed into
 * place. takeScreenshot checks the site and hands over to ekranAl, which drives these steps in
 * order and holds one lock throughout, so screenshots in this process are taken one after another.
 * The PNG lies in a folder the browser's user can write to, so its type, size and dimensions are
 * checked before its pixels are decoded.
 */
#include "ajan/icgoru/ekran.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "ajan/ajan.h"
#include "ajan/ortak.h"
#include "ajan/sertifika/sertifika.h"
#include "metin/fd.h"
#include "metin/hata.h"

namespace ajan {

namespace {

// A PNG file larger than this is not read at all.
constexpr off_t kEkranEnBuyukDosya = off_t(128) << 20;

// The error number is a parameter because cleanup between the failure and the message may change
// errno. A capital first letter is lowered to fit after the colon: "Permission denied" ends up as
// "open <path>: permission denied".
std::string sistemHatasi(const std::string& islem, const std::string& yol, int e) {
  std::string m = std::strerror(e);
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = char(m[0] + 32);
  return islem + " " + yol + ": " + m;
}

// 16-bit alpha-premultiplied component of an 8-bit straight one.
inline uint32_t oncarpim(uint32_t c, uint32_t a) {
  if (a == 255) return c * 257;
  // Multiplying by 257 stretches 0..255 to 0..65535, and the largest product, 65535 * 65535, still
  // fits in 32 bits. For c = 200 and a = 128 this gives 51400 * 32896 / 65535 = 25800, whose high
  // byte is 100.
  return (c * 257) * (a * 257) / 65535;
}

}  // namespace

// Averages the block of source pixels behind each target pixel. The full width is used, but only
// the top part of the height that fits the target's shape: 1280x2000 to 480x300 reads the first
// 1280 * 300 / 480 = 800 rows. A shorter picture is stretched to fill the height. Transparent
// areas darken towards black, and a zero dimension returns a zero-filled buffer.
std::vector<uint8_t> kucult(const resim& k, uint32_t W, uint32_t H) {
  std::vector<uint8_t> out(size_t(W) * H * 3);
  const uint64_t sw = k.en, sh = k.boy;
  if (sw == 0 || sh == 0 || W == 0 || H == 0) return out;
  const uint64_t uh = std::min<uint64_t>(sw * H / W, sh);
  // Column ranges are the same for every row.
  std::vector<uint32_t> x0(W), x1(W);
  // Each range starts where the one before ended. From 1280 to 480 columns the first three are
  // 0-2, 2-5 and 5-8, with the end excluded. A source narrower than W can give an empty range,
  // which is widened to one pixel so that n below cannot be 0.
  for (uint32_t j = 0; j < W; ++j) {
    x0[j] = uint32_t(uint64_t(j) * sw / W);
    x1[j] = uint32_t(uint64_t(j + 1) * sw / W);
    if (x1[j] <= x0[j]) x1[j] = x0[j] + 1;
  }
  for (uint32_t i = 0; i < H; ++i) {
    uint64_t y0 = uh * i / H, y1 = uh * (i + 1) / H;
    if (y1 <= y0) y1 = y0 + 1;
    for (uint32_t j = 0; j < W; ++j) {
      uint64_t r = 0, g = 0, b = 0;
      for (uint64_t y = y0; y < y1; ++y) {
        const uint8_t* p = k.rgba.data() + (y * sw + x0[j]) * 4;
        for (uint32_t x = x0[j]; x < x1[j]; ++x, p += 4) {
          r += oncarpim(p[0], p[3]);
          g += oncarpim(p[1], p[3]);
          b += oncarpim(p[2], p[3]);
        }
      }
      const uint64_t n = (y1 - y0) * (x1[j] - x0[j]);
      uint8_t* o = out.data() + (size_t(i) * W + j) * 3;
      // The mean is a 16-bit value, and its high byte is the 8-bit result: 65535 becomes 255.
      o[0] = uint8_t((r / n) >> 8);
      o[1] = uint8_t((g / n) >> 8);
      o[2] = uint8_t((b / n) >> 8);
    }
  }
  return out;
}

resim pngOku(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw metin::Hata(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw metin::Hata("düzenli dosya değil");
  if (st.st_size > kEkranEnBuyukDosya) throw metin::Hata("dosya çok büyük");
  // The decoder reads through its own stream on a copy of the descriptor.
  int kopya = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kopya < 0) throw metin::Hata(std::strerror(errno));
  // fclose closes only the copy, so the caller's descriptor stays open. If fdopen fails, no stream
  // owns the copy and it is closed by hand.
  std::unique_ptr<FILE, int (*)(FILE*)> f(::fdopen(kopya, "rb"), ::fclose);
  if (!f) {
    ::close(kopya);
    throw metin::Hata(std::strerror(errno));
  }
  png_image im;
  std::memset(&im, 0, sizeof im);
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&im, f.get())) throw metin::Hata(std::string("png: ") + im.message);
  // Frees the decoder's state on each way out, including the throws below. Being declared after
  // the stream, it runs before the stream is closed.
  struct Temizle {
    png_image* p;
    ~Temizle() { png_image_free(p); }
  } temizle{&im};
  // The header's dimensions are checked before the pixel buffer is allocated from them. The
  // product is taken in 64 bits so that it cannot wrap past the limit.
  if (im.width == 0 || im.height == 0 || im.width > kEkranEnGenis || im.height > kEkranEnGenis ||
      uint64_t(im.width) * im.height > kEkranEnCokPiksel)
    throw metin::Hata("png: resim çok büyük (" + std::to_string(im.width) + "x" + std::to_string(im.height) + ")");
  // Has to be set before PNG_IMAGE_SIZE, which depends on it. The library converts to four bytes
  // per pixel, the layout kucult steps through.
  im.format = PNG_FORMAT_RGBA;
  resim r;
  r.en = im.width;
  r.boy = im.height;
  r.rgba.resize(PNG_IMAGE_SIZE(im));
  if (!png_image_finish_read(&im, nullptr, r.rgba.data(), 0, nullptr))
    throw metin::Hata(std::string("png: ") + im.message);
  return r;
}

// With a null buffer the library allocates the output itself, so it is copied out and released
// with tjFree. The error text is fetched before tjDestroy because it is read through the handle.
// The pitch of 0 means rows of w * 3 bytes without padding.
std::string jpegYaz(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, int kalite) {
  tjhandle t = tjInitCompress();
  if (!t) throw metin::Hata("jpeg: kodlayıcı açılamadı");
  unsigned char* buf = nullptr;
  unsigned long boyut = 0;
  int r = tjCompress2(t, rgb.data(), int(w), 0, int(h), TJPF_RGB, &buf, &boyut, TJSAMP_420, kalite, 0);
  std::string hata = r != 0 ? std::string("jpeg: ") + tjGetErrorStr2(t) : "";
  std::string out;
  if (r == 0) out.assign(reinterpret_cast<char*>(buf), boyut);
  tjFree(buf);
  tjDestroy(t);
  if (r != 0) throw metin::Hata(hata);
  return out;
}

// Everything before `tarayici` is for systemd-run, everything after it for the browser. --wait
// holds the call until the unit has ended, so the PNG can be read on return. ReadWritePaths
// exempts the output folder from the read-only file system, and the resolver rules send the site's
// names to this machine.
std::vector<std::string> ekranArgs(int64_t id, const std::string& domain, const std::string& adres,
                                   const std::string& tarayici, const std::string& cikti) {
  const std::string n = std::to_string(id);
  return {"--wait",
          "--quiet",
          "--collect",
          "--uid=norvik-ekran",
          "--gid=norvik-ekran",
          "-p",
          "PrivateTmp=yes",
          "-p",
          "ProtectSystem=strict",
          "-p",
          "ProtectHome=yes",
          "-p",
          "NoNewPrivileges=yes",
          "-p",
          "ReadWritePaths=" + cikti,
          "-p",
          "MemoryMax=768M",
          "-p",
          "RuntimeMaxSec=60",
          "-p",
          "Environment=HOME=/tmp",
          tarayici,
          "--no-sandbox",
          "--hide-scrollbars",
          "--disable-gpu",
          "--mute-audio",
          "--window-size=1280,800",
          "--user-data-dir=/tmp/profil",
          "--ignore-certificate-errors",
          "--virtual-time-budget=5000",
          "--host-resolver-rules=MAP " + domain + " 127.0.0.1, MAP www." + domain + " 127.0.0.1",
          "--screenshot=" + cikti + "/site" + n + ".png",
          adres};
}

// https is chosen only when the certificate lists the exact domain; one naming just the www form
// gives http. A default port is left out, while 8443 is appended as ":8443".
std::string ekranAdresi(const std::string& domain, int httpPort, int httpsPort, const std::string& sertifikaKoku) {
  auto c = sertifikaKoku.empty() ? readCert(domain) : readCert(domain, sertifikaKoku);
  bool https = false;
  if (c && c->Adlar)
    for (auto& ad : *c->Adlar)
      if (ad == domain) https = true;
  if (https) return "https://" + domain + (httpsPort == 443 ? "" : ":" + std::to_string(httpsPort)) + "/";
  return "http://" + domain + (httpPort == 80 ? "" : ":" + std::to_string(httpPort)) + "/";
}

void takeScreenshot(Ajan& a, int64_t id, const std::string& domain, const ekranYer& yer) {
  verifySite(id, domain);
  ekranAl(a, id, domain, yer);
}

void ekranAl(Ajan& a, int64_t id, const std::string& domain, const ekranYer& yer) {
  struct stat st;
  if (::lstat(yer.tarayici.c_str(), &st) != 0) throw metin::Hata("önizleme aracı kurulu değil (server/11-ekran.sh)");

  static std::mutex ekranKilidi;
  std::lock_guard<std::mutex> kilit(ekranKilidi);

  const std::string n = std::to_string(id);
  const std::string cikti = yer.dizin + "/cikti";
  // A PNG left under this name is unlinked before the run, so an old picture is not taken for the
  // new one.
  const std::string png = cikti + "/site" + n + ".png";
  const std::string jpg = yer.dizin + "/site" + n + ".jpg";
  // In the same folder as the final file, so the rename replaces the preview in one step and a
  // reader sees the old picture or the complete new one.
  const std::string gecici = jpg + ".tmp";
  const std::string adres = ekranAdresi(domain, a.HTTPPort, a.HTTPSPort, yer.sertifikaKoku);

  ::unlink(png.c_str());
  try {
    a.run("systemd-run", ekranArgs(id, domain, adres, yer.tarayici, cikti));
  } catch (const std::exception& e) {
    throw metin::Hata(std::string("ekran görüntüsü alınamadı: ") + e.what());
  }

  // The browser's user owns the output folder: no links, no FIFOs, no
  // devices, and nothing that blocks the open.
  metin::Fd fd(::open(png.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) throw metin::Hata("ekran görüntüsü okunamadı: " + sistemHatasi("open", png, errno));
  resim r;
  try {
    r = pngOku(fd.get());
  } catch (const std::exception& e) {
    fd.Kapat();
    ::unlink(png.c_str());
    throw metin::Hata(std::string("ekran görüntüsü okunamadı: ") + e.what());
  }
  fd.Kapat();
  ::unlink(png.c_str());

  const std::string jpeg = jpegYaz(kucult(r, 480, 300), 480, 300, 82);
  metin::Fd t(::open(gecici.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!t) throw metin::Hata(sistemHatasi("open", gecici, errno));
  // Does not return. The message is built by the caller beforehand, so closing and unlinking here
  // cannot change the errno it reports.
  auto birak = [&](const std::string& m) {
    t.Kapat();
    ::unlink(gecici.c_str());
    throw metin::Hata(m);
  };
  // The creation mask may have narrowed the mode passed to open.
  if (::fchmod(t.get(), 0644) != 0) birak(sistemHatasi("chmod", gecici, errno));
  size_t yazilan = 0;
  while (yazilan < jpeg.size()) {
    ssize_t w = ::write(t.get(), jpeg.data() + yazilan, jpeg.size() - yazilan);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes is treated as an input/output error; otherwise the loop could repeat
    // without progress.
    if (w <= 0) birak(sistemHatasi("write", gecici, w < 0 ? errno : EIO));
    yazilan += size_t(w);
  }
  // A write error may be reported only at close, so the rename waits for a successful one. errno
  // is saved before unlink can overwrite it.
  if (t.Kapat() != 0) {
    int e = errno;
    ::unlink(gecici.c_str());
    throw metin::Hata(sistemHatasi("close", gecici, e));
  }
  if (::rename(gecici.c_str(), jpg.c_str()) != 0) {
    int e = errno;
    ::unlink(gecici.c_str());
    throw metin::Hata(sistemHatasi("rename", gecici, e));
  }
}

}  // namespace ajan
