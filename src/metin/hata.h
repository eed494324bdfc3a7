#pragma once
// An error whose message is meant for the user (Turkish, shown as is).
// Wrapping keeps the inner message: Hata(fmt::format("x: {}", inner.what())).
#include <stdexcept>
#include <string>

namespace metin {

class Hata : public std::runtime_error {
 public:
  explicit Hata(const std::string& mesaj) : std::runtime_error(mesaj) {}
};

}  // namespace metin
