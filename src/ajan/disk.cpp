/*
 * Collects sizes per site folder and per database by running du and an SQL query and parsing their
 * text into maps. The two halves fail separately: if one yields nothing, its map stays empty and
 * the other is still returned, so callers get no error from either.
 */
#include "ajan/disk.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <sstream>

#include "ajan/ajan.h"
#include "ajan/ortak.h"
#include "metin/metin.h"

namespace ajan {

std::map<std::string, int64_t> duCiktisi(const std::string& cikti) {
  std::map<std::string, int64_t> out;
  for (auto& satir : metin::Bol(cikti, '\n')) {
    auto tab = satir.find('\t');
    if (tab == std::string::npos) continue;
    std::string yol = satir.substr(tab + 1);
    while (yol.size() > 1 && yol.back() == '/') yol.pop_back();
    // "1200\t/srv/sites/a.com/" loses its trailing slash and is stored as a.com -> 1200. Two paths
    // with the same last element would share a key, the later line winning.
    auto poz = yol.rfind('/');
    std::string ad = poz == std::string::npos ? yol : yol.substr(poz + 1);
    out[ad] = sayiOku(std::string_view(satir).substr(0, tab));
  }
  return out;
}

std::map<std::string, int64_t> dbBoyutCiktisi(const std::string& cikti) {
  std::map<std::string, int64_t> out;
  for (auto& satir : metin::Bol(cikti, '\n')) {
    std::istringstream ss(satir);
    std::vector<std::string> alanlar;
    for (std::string a; ss >> a;) alanlar.push_back(a);
    if (alanlar.size() == 2) out[alanlar[0]] = sayiOku(alanlar[1]);
  }
  return out;
}

DiskKullanim diskUsage(const Ajan& a, const std::string& siteler_koku) {
  DiskKullanim d;
  std::vector<std::string> yollar;
  if (DIR* dir = ::opendir(siteler_koku.c_str())) {
    std::unique_ptr<DIR, int (*)(DIR*)> kapat(dir, ::closedir);
    // Plain files and hidden entries are passed to du as well, not just site folders.
    while (dirent* e = ::readdir(dir)) {
      std::string ad = e->d_name;
      if (ad == "." || ad == "..") continue;
      yollar.push_back(siteler_koku + "/" + ad);
    }
  }
  std::sort(yollar.begin(), yollar.end());
  // Without a path argument du would measure the current directory, so an empty list skips it.
  if (!yollar.empty()) {
    metin::Komut k{{"du", "-sb"}};
    k.argv.insert(k.argv.end(), yollar.begin(), yollar.end());
    k.ciktiyi_ayir = true;
    k.sinir = std::chrono::seconds(20);
    // Whatever du finished before it failed or was killed still counts.
    d.siteler = duCiktisi(a.calistir(k).cikti);
  }
  try {
    // COALESCE turns a NULL sum into 0, keeping two fields on the line for the parser.
    d.veritabani = dbBoyutCiktisi(a.runSQL(
        "SELECT table_schema, COALESCE(SUM(data_length + index_length), 0) FROM information_schema.TABLES "
        "WHERE table_schema LIKE 'site%' GROUP BY table_schema;"));
  } catch (const std::exception&) {
  }
  return d;
}

}  // namespace ajan
