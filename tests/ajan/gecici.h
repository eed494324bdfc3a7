#pragma once
// A scratch folder for one test, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ajantest {

class GeciciKlasor {
 public:
  GeciciKlasor() {
    char ad[] = "/tmp/ajan-test-XXXXXX";
    yol_ = ::mkdtemp(ad);
  }
  ~GeciciKlasor() {
    std::error_code e;
    std::filesystem::remove_all(yol_, e);
  }
  const std::string& yol() const { return yol_; }
  // Writes a file below the folder, making its parents.
  std::string Yaz(const std::string& ad, const std::string& icerik = "") const {
    std::string tam = yol_ + "/" + ad;
    std::filesystem::create_directories(std::filesystem::path(tam).parent_path());
    std::ofstream(tam, std::ios::binary) << icerik;
    return tam;
  }

 private:
  std::string yol_;
};

inline std::string DosyaOku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace ajantest
