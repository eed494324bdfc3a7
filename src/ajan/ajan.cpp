#include "ajan/ajan.h"

#include <sched.h>

#include <cstdlib>
#include <ctime>
#include <thread>

namespace ajan {

namespace {

int IslemciSayisi() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

// A deadline from the environment in seconds, else the default.
std::chrono::milliseconds OrtamSiniri(const char* ad, std::chrono::seconds varsayilan) {
  const char* v = std::getenv(ad);
  if (!v || !*v) return varsayilan;
  char* son = nullptr;
  long long n = std::strtoll(v, &son, 10);
  if (*son != '\0' || n <= 0 || n > 7 * 24 * 3600) return varsayilan;
  return std::chrono::seconds(n);
}

}  // namespace

Ajan::Ajan(int http_port, int https_port)
    : HTTPPort(http_port),
      HTTPSPort(https_port),
      Cekirdek(IslemciSayisi()),
      saat([] { return static_cast<int64_t>(::time(nullptr)); }),
      uyu([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }),
      an([] { return std::chrono::steady_clock::now(); }),
      // A dump runs under the operation lock (database and site deletion):
      // every command of every site waits for it.
      dokumSiniri(OrtamSiniri("AJAN_DOKUM_SINIRI", std::chrono::minutes(15))),
      yedekSiniri(OrtamSiniri("AJAN_YEDEK_SINIRI", std::chrono::hours(4))) {}

}  // namespace ajan
