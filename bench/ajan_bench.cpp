// `bilgi` through the agent's socket. Inside the sandbox (KUM=1, as root) it
// talks to the real agent program and also reports the daemon's resident
// memory when idle; elsewhere it serves the same connection handler in this
// process on a scratch socket.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ajan/ajan.h"
#include "ajan/sunucu.h"
#include "ajanproto/istemci.h"
#include "ajan/kum/ajan_sureci.h"
#include "metin/fd.h"


namespace {

long RSSKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string s; std::getline(f, s);)
    if (s.rfind("VmRSS:", 0) == 0) return std::stol(s.substr(6));
  return -1;
}

// The connection handler served from this process.
struct IcSunucu {
  ajan::Ajan ajan{80, 443};
  std::string soket;
  metin::Fd dinle;
  std::thread t;
  IcSunucu() {
    soket = "/tmp/ajan-bench-" + std::to_string(::getpid()) + ".sock";
    ::unlink(soket.c_str());
    dinle = metin::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, soket.c_str(), sizeof a.sun_path - 1);
    ::bind(dinle.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(dinle.get(), 128);
    t = std::thread([this] {
      for (;;) {
        int c = ::accept4(dinle.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::thread(ajan::handle, std::ref(ajan), c, ::getuid()).detach();
      }
    });
  }
  ~IcSunucu() {
    ::shutdown(dinle.get(), SHUT_RDWR);
    t.join();
    ::unlink(soket.c_str());
  }
};

void Bilgi(benchmark::State& st, const std::string& soket) {
  ajanproto::Client c{soket, nullptr};
  ajanproto::Request r;
  r.Komut = "bilgi";
  for (auto _ : st) {
    auto s = c.Call(r);
    if (!s.yanit || !s.yanit->OK) {
      st.SkipWithError(s.hata.value_or("cevap yok").c_str());
      return;
    }
  }
}

void BilgiSoket(benchmark::State& st) {
  static bool kum = std::getenv("KUM") && std::string(std::getenv("KUM")) == "1" && ::geteuid() == 0;
  if (kum) {
    static kumtest::AjanSureci d("/run/norvik-ajan/bench.sock");
    Bilgi(st, d.soket());
    // Idle memory, after the measured calls have finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    st.counters["daemon_rss_kib"] = static_cast<double>(RSSKiB(d.pid()));
  } else {
    static IcSunucu s;
    Bilgi(st, s.soket);
  }
}
BENCHMARK(BilgiSoket)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The dispatcher alone, without the socket.
void BilgiHandle(benchmark::State& st) {
  ajan::Ajan a(80, 443);
  ajanproto::Request r;
  r.Komut = "bilgi";
  for (auto _ : st) benchmark::DoNotOptimize(a.Handle(r));
}
BENCHMARK(BilgiHandle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
