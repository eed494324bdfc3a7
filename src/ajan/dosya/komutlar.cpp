/*
 * Carries out the panel's file commands on one site's folder. fileOp opens the site handle, picks
 * the function by the command text and puts its result into the response; failures leave as a
 * thrown Hata. Paths from the request are cleaned first, then resolved to a descriptor, and later
 * steps work by name relative to it, so swapping part of the path meanwhile cannot redirect them.
 * New content goes to a staging file beside its destination and is renamed into place. write does
 * this in one call; an upload spreads it over uploadStart and uploadFinish, linked by the staging
 * name.
 */
#include "ajan/dosya/komutlar.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "ajan/dosya/arsiv.h"
#include "ajanproto/kurallar.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace ajan::dosya {

namespace {

using metin::Hata;

std::string Birlestir(const std::string& dizin, const std::string& ad) { return dizin.empty() ? ad : dizin + "/" + ad; }

// The folder of a cleaned path as a lookup descriptor (links inside followed).
metin::Fd KlasorAc(const SiteFS& fs, const std::string& dizin) {
  return fs.Ac(dizin, O_PATH | O_DIRECTORY, true);
}

// A single write may take only part of the data, so the rest is offered again until nothing is
// left. `yol` serves the error text only.
void YazHepsi(int fd, std::string_view v, const std::string& yol) {
  while (!v.empty()) {
    ssize_t n = ::write(fd, v.data(), v.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) notFound(errno, yol);
    v.remove_prefix(static_cast<size_t>(n));
  }
}

// Maps one code point to one code point; whatever has no rule here comes back unchanged.
char32_t Kucuk(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // 0xD7 is the multiplication sign in the middle of the capital letters, so it must not be
  // shifted.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c == 0x130) return 'i';
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs: upper even up to U+0137, odd from U+0139 to U+0148, even again from U+014A.
    if ((c <= 0x137 || c >= 0x14A) && c <= 0x177) return (c % 2 == 0) ? c + 1 : c;
    // Here the capitals are the odd ones: 0x141 becomes 0x142, while 0x142 stays.
    if (c >= 0x139 && c <= 0x148) return (c % 2 == 1) ? c + 1 : c;
    // This capital's partner lies outside the block, back in Latin-1, so the parity rule does not
    // fit it.
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E) return (c % 2 == 1) ? c + 1 : c;
  }
  // 0x3A2 is an unassigned gap in the Greek capitals.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // These Cyrillic capitals sit 80 below their small letters, not 32: 0x401 becomes 0x451.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}


}  // namespace

std::string KucukHarf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bas = i;
    char32_t c = metin::UTF8Cozum(s, i);
    // A genuine U+FFFD takes three bytes in UTF-8, so a replacement character after a single byte
    // means that decoding failed there.
    if (c == 0xFFFD && i == bas + 1 && static_cast<unsigned char>(s[bas]) >= 0x80) {
      out += s[bas];  // an invalid byte stays as it is
      continue;
    }
    metin::UTF8Ekle(out, Kucuk(c));
  }
  return out;
}

// Folds each name once and sorts indices, so comparisons neither fold again nor move whole
// records.
void Sirala(std::vector<ajanproto::Dosya>& l) {
  std::vector<std::pair<std::string, size_t>> anahtar;
  anahtar.reserve(l.size());
  for (size_t i = 0; i < l.size(); ++i) anahtar.emplace_back(KucukHarf(l[i].Ad), i);
  std::vector<size_t> sira(l.size());
  for (size_t i = 0; i < sira.size(); ++i) sira[i] = i;
  std::sort(sira.begin(), sira.end(), [&](size_t a, size_t b) {
    // When just one of the two is a folder, `a` goes first exactly if it is that one.
    if (l[a].Klasor != l[b].Klasor) return l[a].Klasor;
    if (anahtar[a].first != anahtar[b].first) return anahtar[a].first < anahtar[b].first;
    // Names such as "A.txt" and "a.txt" have equal keys; comparing bytes puts "A.txt" first and
    // keeps the order the same on each run.
    return l[a].Ad < l[b].Ad;
  });
  std::vector<ajanproto::Dosya> out;
  out.reserve(l.size());
  for (size_t i : sira) out.push_back(std::move(l[i]));
  l = std::move(out);
}

std::vector<ajanproto::Dosya> list(const SiteFS& fs, const std::string& yol) {
  std::string temiz = cleanPath(yol, false);
  struct stat st = fs.Stat(temiz);
  if (!S_ISDIR(st.st_mode)) throw Hata("klasör değil");
  // O_DIRECTORY fails before anything is opened, so a FIFO swapped in here
  // can never block the listing.
  metin::Fd fd = fs.Ac(temiz, O_RDONLY | O_DIRECTORY | O_NONBLOCK, true);
  DIR* d = ::fdopendir(fd.get());
  if (!d) notFound(errno, temiz);
  // The stream owns the descriptor from here and closedir closes it. Letting go only after the
  // check above means a failed fdopendir still leaves `fd` to close it.
  fd.Birak();
  std::unique_ptr<DIR, int (*)(DIR*)> dk(d, ::closedir);
  std::vector<std::string> adlar;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it has
  // to be zero before the call.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    // Tested before adding: 5000 entries still list, the next one throws. Staging files count too,
    // as they are filtered out only later.
    if (adlar.size() == kListeSiniri)
      throw Hata(fmt::format("klasörde {} öğeden fazla var, panelde listelenemiyor (SFTP kullanın)", kListeSiniri));
    adlar.emplace_back(n);
    errno = 0;
  }
  if (errno) throw Hata(notFoundMetni(errno, temiz));
  std::vector<ajanproto::Dosya> l;
  l.reserve(adlar.size());
  for (auto& ad : adlar) {
    if (HazirlikOnekli(ad)) continue;
    struct stat g{};
    // An entry deleted since its name was read is left out instead of failing the listing.
    if (::fstatat(::dirfd(d), ad.c_str(), &g, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ajanproto::Dosya f;
    f.Link = S_ISLNK(g.st_mode);
    f.Klasor = S_ISDIR(g.st_mode);
    if (f.Link) {
      // The target is resolved inside the site. A link that is broken or leads outside stays
      // listed, but not as a folder.
      int r = fs.Coz(temiz + "/" + ad, O_PATH, true);
      if (r >= 0) {
        metin::Fd h(r);
        struct stat h2{};
        f.Klasor = ::fstat(h.get(), &h2) == 0 && S_ISDIR(h2.st_mode);
      }
    }
    // Size, time, mode and owner are those of the entry itself, so for a link they do not describe
    // its target.
    f.Boyut = g.st_size;
    f.Degisme = g.st_mtim.tv_sec;
    f.Mod = fmt::format("{:03o}", g.st_mode & 0777);
    f.Sahip = fs.owned(g);
    f.Ad = std::move(ad);
    l.push_back(std::move(f));
  }
  Sirala(l);
  return l;
}

std::string read(const SiteFS& fs, const std::string& yol) {
  std::string temiz = cleanPath(yol, true);
  Girdi g = fs.openOwnedFile(temiz);
  // A file of exactly 2097152 bytes still opens.
  if (static_cast<uint64_t>(g.st.st_size) > kEditorSiniri)
    throw Hata(fmt::format("dosya panelde düzenlenemeyecek kadar büyük (en fazla {} MB)", 2));
  std::string out(static_cast<size_t>(g.st.st_size), '\0');
  size_t alinan = 0;
  while (alinan < out.size()) {
    ssize_t n = ::read(g.fd.get(), out.data() + alinan, out.size() - alinan);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) notFound(errno, temiz);
    // The file got shorter after its size was taken; the buffer is cut to what was read. Bytes
    // added meanwhile are not read.
    if (n == 0) break;
    alinan += static_cast<size_t>(n);
  }
  out.resize(alinan);
  // A zero byte is valid UTF-8, so it needs its own test.
  if (out.find('\0') != std::string::npos || !metin::GecerliUTF8(out))
    throw Hata("bu bir metin dosyası değil, düzenlenemez");
  return out;
}

// With `yeni` the name must be free, and the file gets the folder's group and mode 0640. Without
// it the file must exist, and its group and permission bits carry over to the staging file that
// replaces it.
void write(const SiteFS& fs, const std::string& yol, const std::string& icerik, bool yeni) {
  if (icerik.size() > kEditorSiniri) throw Hata("içerik çok büyük");
  std::string temiz = cleanPath(yol, true);
  auto [dizin, ad] = Bol(temiz);
  if (!ajanproto::ValidName(ad)) throw Hata("geçersiz dosya adı");
  Girdi d = fs.ownedDir(dizin);
  gid_t grup = d.st.st_gid;
  mode_t mod = 0640;
  int hata = 0;
  // Looks at the entry without following it, so a link fails the regular file test below.
  auto var = SiteFS::GirdiAt(d.fd.get(), ad, &hata);
  if (!var && hata != ENOENT) notFound(hata, temiz);
  if (yeni) {
    if (var) throw Hata("bu adla bir dosya veya klasör zaten var");
  } else {
    if (!var) notFound(ENOENT, temiz);
    if (!fs.owned(var->st)) throw Hata("bu dosya site kullanıcısına ait değil, değiştirilemez");
    if (!S_ISREG(var->st.st_mode)) throw Hata("sadece normal dosyalar düzenlenebilir");
    grup = var->st.st_gid;
    mod = var->st.st_mode & 0777;
  }
  Hazirlik h = fs.HazirlikAc(d.fd.get(), dizin);
  // Removes the staging file if a later step throws.
  HazirlikSilici sil{d.fd.get(), h.ad};
  YazHepsi(h.fd.get(), icerik, Birlestir(dizin, h.ad));
  // The staging file starts as 0600, and the group is set before the mode, so group permissions
  // never apply to the wrong group.
  if (::fchown(h.fd.get(), fs.uid(), grup) != 0) notFound(errno, Birlestir(dizin, h.ad));
  if (::fchmod(h.fd.get(), mod) != 0) notFound(errno, Birlestir(dizin, h.ad));
  // Closing can report a delayed write error; it must surface before the old file is replaced.
  if (h.fd.Kapat() != 0) notFound(errno, Birlestir(dizin, h.ad));
  if (yeni) {
    // The name may have been taken meanwhile; a plain rename would replace it.
    if (::renameat2(d.fd.get(), h.ad.c_str(), d.fd.get(), ad.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) throw Hata("bu adla bir dosya veya klasör zaten var");
      notFound(errno, temiz);
    }
  } else if (::renameat(d.fd.get(), h.ad.c_str(), d.fd.get(), ad.c_str()) != 0) {
    notFound(errno, temiz);
  }
  sil.aktif = false;
}

// Hands out a read descriptor instead of content, so the size and text limits of `read` do not
// apply.
metin::Fd open(const SiteFS& fs, const std::string& yol) {
  std::string temiz = cleanPath(yol, true);
  return std::move(fs.openOwnedFile(temiz).fd);
}

// On success the staging file stays in the folder, still 0600, until uploadFinish takes it up by
// name.
Hazirlik uploadStart(const SiteFS& fs, const std::string& yol) {
  std::string temiz = cleanPath(yol, false);
  Girdi d = fs.ownedDir(temiz);
  Hazirlik h = fs.HazirlikAc(d.fd.get(), temiz);
  HazirlikSilici sil{d.fd.get(), h.ad};
  fs.chownNew(h.fd.get(), &d.st, Birlestir(temiz, h.ad));
  sil.aktif = false;
  return h;
}

// Ends an upload: an empty `ad` cancels it and deletes the staging file, otherwise the file is
// renamed to `ad`.
void uploadFinish(const SiteFS& fs, const std::string& yol, const std::string& gecici, const std::string& ad,
                  bool uzerine) {
  std::string temiz = cleanPath(yol, false);
  // The name comes back with the request, so it must have the exact form HazirlikAc makes: the
  // prefix and 16 lower-case hex digits.
  if (!HazirlikAdi(gecici)) throw Hata("geçersiz yükleme");
  metin::Fd d = KlasorAc(fs, temiz);
  int hata = 0;
  auto g = SiteFS::GirdiAt(d.get(), gecici, &hata);
  if (!g) notFound(hata, Birlestir(temiz, gecici));
  if (!fs.owned(g->st)) throw Hata("bu dosya site kullanıcısına ait değil, değiştirilemez");
  if (!S_ISREG(g->st.st_mode)) throw Hata("geçersiz yükleme");
  // From here a refusal also deletes the staging file, so after a bad or taken name the upload
  // starts over.
  HazirlikSilici sil{d.get(), gecici};
  if (ad.empty()) {
    sil.aktif = false;
    if (::unlinkat(d.get(), gecici.c_str(), 0) != 0) notFound(errno, Birlestir(temiz, gecici));
    return;
  }
  if (!ajanproto::ValidName(ad) || HazirlikOnekli(ad)) throw Hata("geçersiz dosya adı");
  if (auto h = SiteFS::GirdiAt(d.get(), ad, &hata)) {
    if (!uzerine) throw Hata(ad + " zaten var (üzerine yazmak için kutuyu işaretleyin)");
    if (!S_ISREG(h->st.st_mode)) throw Hata(ad + " bir klasör veya bağlantı, üzerine yazılamaz");
    if (!fs.owned(h->st)) throw Hata(ad + " site kullanıcısına ait değil, üzerine yazılamaz");
  } else if (hata != ENOENT) {
    notFound(hata, Birlestir(temiz, ad));
  }
  // Through the staging file's own descriptor: a link put in its place is never followed.
  if (int h = fdChmod(g->fd.get(), 0640)) notFound(h, Birlestir(temiz, gecici));
  // Unlike in `write`, a replaced file's mode is not kept: the result is 0640.
  if (::renameat(d.get(), gecici.c_str(), d.get(), ad.c_str()) != 0) notFound(errno, Birlestir(temiz, ad));
  sil.aktif = false;
}

void addDir(const SiteFS& fs, const std::string& yol, const std::string& ad) {
  std::string temiz = cleanPath(yol, false);
  if (!ajanproto::ValidName(ad)) throw Hata("geçersiz klasör adı");
  Girdi d = fs.ownedDir(temiz);
  int hata = 0;
  if (SiteFS::GirdiAt(d.fd.get(), ad, &hata)) throw Hata("bu adla bir dosya veya klasör zaten var");
  // Only ENOENT proves the name free; another error says nothing about it.
  if (hata != ENOENT) notFound(hata, Birlestir(temiz, ad));
  fs.mkdir(d.fd.get(), ad, d.st, 0750, Birlestir(temiz, ad));
}

void rename(const SiteFS& fs, const std::string& yol, const std::string& ad) {
  std::string temiz = cleanPath(yol, true);
  if (!ajanproto::ValidName(ad) || HazirlikOnekli(ad)) throw Hata("geçersiz ad");
  auto [dizin, eski] = Bol(temiz);
  metin::Fd d = KlasorAc(fs, dizin);
  int hata = 0;
  auto g = SiteFS::GirdiAt(d.get(), eski, &hata);
  if (!g) notFound(hata, temiz);
  if (!fs.owned(g->st)) throw Hata("bu dosya site kullanıcısına ait değil, değiştirilemez");
  // Must precede the next test, which would find the entry itself and call the name taken.
  if (ad == eski) return;
  if (SiteFS::GirdiAt(d.get(), ad, &hata)) throw Hata("bu adla bir dosya veya klasör zaten var");
  if (::renameat2(d.get(), eski.c_str(), d.get(), ad.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) throw Hata("bu adla bir dosya veya klasör zaten var");
    notFound(errno, temiz);
  }
}

// Deletes one name after another and stops at the first failure; what went before stays deleted.
void remove(const SiteFS& fs, const std::string& yol, const std::vector<std::string>& adlar) {
  std::string temiz = cleanPath(yol, false);
  if (adlar.empty()) throw Hata("silinecek bir şey seçilmedi");
  for (const auto& ad : adlar) {
    if (!ajanproto::ValidName(ad)) throw Hata("geçersiz ad");
    std::string p = cleanPath(temiz + "/" + ad, true);
    auto [dizin, son] = Bol(p);
    metin::Fd d;
    try {
      d = KlasorAc(fs, dizin);
      int hata = 0;
      auto g = SiteFS::GirdiAt(d.get(), son, &hata);
      if (!g) notFound(hata, p);
      if (!fs.owned(g->st)) throw Hata("bu dosya site kullanıcısına ait değil, değiştirilemez");
    } catch (const Hata& e) {
      // Puts the selected name in front, so the user sees which of several failed.
      throw Hata(ad + ": " + e.what());
    }
    if (int h = SilAgac(d.get(), son.c_str())) throw Hata(ad + " silinemedi: " + notFoundMetni(h, p));
  }
}

void chmod(const SiteFS& fs, const std::string& yol, const std::string& mod) {
  std::string temiz = cleanPath(yol, true);
  if (!ajanproto::ModRe(mod)) throw Hata("geçersiz izin (ör. 644 veya 755)");
  Girdi g = fs.ownedEntry(temiz);
  if (S_ISLNK(g.st.st_mode)) throw Hata("bağlantıların (symlink) izni değiştirilemez");
  // Read as octal: "755" gives 0755, which is 493 in decimal.
  mode_t m = static_cast<mode_t>(std::stoi(mod, nullptr, 8));
  // chmod sets the whole mode, so a folder's setgid bit must be added back or new files in it
  // would stop inheriting its group: 02750 with "755" becomes 02755.
  if (S_ISDIR(g.st.st_mode) && (g.st.st_mode & S_ISGID)) m |= S_ISGID;
  // The entry is held by an O_PATH descriptor, which fchmod refuses; fdChmod goes through /proc
  // instead.
  if (int h = fdChmod(g.fd.get(), m)) notFound(h, temiz);
}

// The site is opened before the command is looked at, so a bad site is reported ahead of an
// unknown command. Descriptors moved into the response outlive `fs`.
void fileOp(Ajan&, const Request& r, Response& c) {
  SiteFS fs = SiteFS::Ac(r.SiteID, r.Domain);
  const std::string& k = r.Komut;
  if (k == "dosya_liste") {
    c.Dosyalar = list(fs, r.Yol);
  } else if (k == "dosya_oku") {
    c.Icerik = read(fs, r.Yol);
  } else if (k == "dosya_yaz") {
    write(fs, r.Yol, r.Icerik, r.Yeni);
  } else if (k == "dosya_ac") {
    c.Dosya = open(fs, r.Yol);
  } else if (k == "dosya_yukle") {
    Hazirlik h = uploadStart(fs, r.Yol);
    // The caller needs both: the descriptor to write the data and this name to finish or cancel.
    c.Gecici = h.ad;
    c.Dosya = std::move(h.fd);
  } else if (k == "dosya_yukle_bitir") {
    uploadFinish(fs, r.Yol, r.Gecici, r.Ad, r.Uzerine);
  } else if (k == "klasor_ekle") {
    addDir(fs, r.Yol, r.Ad);
  } else if (k == "dosya_adlandir") {
    rename(fs, r.Yol, r.Ad);
  } else if (k == "dosya_sil") {
    remove(fs, r.Yol, r.Adlar);
  } else if (k == "dosya_izin") {
    chmod(fs, r.Yol, r.Mod);
  } else if (k == "arsiv_ac") {
    c.Mesaj = extract(fs, r.Yol);
  } else if (k == "arsiv_yap") {
    c.Mesaj = compress(fs, r.Yol, r.Adlar, r.Ad);
  } else {
    throw Hata("bilinmeyen komut: " + metin::Q(k));
  }
}

}  // namespace ajan::dosya
