#pragma once
// The file manager's commands, each acting through one confined site handle.
// Plain functions over SiteFS so that tests can call them on any folder; the
// dispatcher's handlers open the handle and call them.
#include <string>
#include <vector>

#include "ajan/ajan.h"
#include "ajan/dosya/sitefs.h"
#include "ajanproto/sonuc.h"

namespace ajan::dosya {

inline constexpr size_t kListeSiniri = 5000;
inline constexpr size_t kEditorSiniri = 2097152;

std::vector<ajanproto::Dosya> list(const SiteFS& fs, const std::string& yol);
std::string read(const SiteFS& fs, const std::string& yol);
void write(const SiteFS& fs, const std::string& yol, const std::string& icerik, bool yeni);
metin::Fd open(const SiteFS& fs, const std::string& yol);
Hazirlik uploadStart(const SiteFS& fs, const std::string& yol);
void uploadFinish(const SiteFS& fs, const std::string& yol, const std::string& gecici, const std::string& ad,
                  bool uzerine);
void addDir(const SiteFS& fs, const std::string& yol, const std::string& ad);
void rename(const SiteFS& fs, const std::string& yol, const std::string& ad);
void remove(const SiteFS& fs, const std::string& yol, const std::vector<std::string>& adlar);
void chmod(const SiteFS& fs, const std::string& yol, const std::string& mod);

// Folders before everything else, then by lower-cased name, then bytes.
void Sirala(std::vector<ajanproto::Dosya>& l);
// Unicode lower case of the common scripts (Latin, Greek, Cyrillic).
std::string KucukHarf(std::string_view s);

// The dispatcher's handlers (fileOp): open the site, run, close.
void fileOp(Ajan& a, const Request& r, Response& c);

}  // namespace ajan::dosya
