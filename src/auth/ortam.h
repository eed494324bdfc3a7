#pragma once
// The seams of the auth package: the clock, the secure random source and the
// bcrypt cost. The program keeps the defaults; tests swap them with
// OrtamDegistir for the length of a scope.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace auth {

using Zaman = std::chrono::system_clock::time_point;

struct Ortam {
  std::function<Zaman()> simdi;                            // the current time
  std::function<void(unsigned char*, size_t)> rastgele;  // fills with secure random bytes
  int bcrypt_maliyet = 12;
};

// The defaults: the system clock, OpenSSL's RAND_bytes (a failure ends the
// process: no token without fresh randomness) and cost 12.
Ortam VarsayilanOrtam();
// The seams in force. Set once before the server starts; read-only afterwards.
const Ortam& Simdiki();

// Replaces the seams until it goes out of scope.
class OrtamDegistir {
 public:
  explicit OrtamDegistir(Ortam yeni);
  ~OrtamDegistir();
  OrtamDegistir(const OrtamDegistir&) = delete;
  OrtamDegistir& operator=(const OrtamDegistir&) = delete;

 private:
  Ortam eski_;
};

// The current time as whole Unix seconds (the fraction dropped).
int64_t SimdiUnix();

}  // namespace auth
