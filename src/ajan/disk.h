#pragma once
// Disk use of every site folder and every site database, in one go.
#include <cstdint>
#include <map>
#include <string>

namespace ajan {

class Ajan;

struct DiskKullanim {
  std::map<std::string, int64_t> siteler;   // folder name under /srv/sites -> bytes
  std::map<std::string, int64_t> veritabani;  // schema -> data and index bytes
};

// Lines "<size>\t<path>" of du; the key is the path's last element.
std::map<std::string, int64_t> duCiktisi(const std::string& cikti);
// Lines of exactly two fields "<schema> <bytes>".
std::map<std::string, int64_t> dbBoyutCiktisi(const std::string& cikti);

DiskKullanim diskUsage(const Ajan& a, const std::string& siteler_koku = "/srv/sites");

}  // namespace ajan
