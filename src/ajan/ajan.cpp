/*
 * Sets up the agent object: ports as given, a processor count taken once, and real time sources
 * behind replaceable functions.
 */
#include "ajan/ajan.h"

#include <sched.h>

#include <ctime>
#include <thread>

namespace ajan {

namespace {

int IslemciSayisi() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pinned to 2 of 8 processors, the agent counts 2; the fallback below may return 0.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

Ajan::Ajan(int http_port, int https_port)
    : HTTPPort(http_port),
      HTTPSPort(https_port),
      Cekirdek(IslemciSayisi()),
      saat([] { return static_cast<int64_t>(::time(nullptr)); }),
      uyu([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }),
      monotonik([] { return std::chrono::steady_clock::now(); }) {}

}  // namespace ajan
