// The policy decision each outgoing message costs: the rule's counting script
// by EVAL with its four keys and five arguments on a real Redis, next to a raw
// INCR round trip on the same connection, through a small RESP client of its
// own (one connection per benchmark thread). Then `gonderim_durum`
// through the real agent's socket over 10,000 counter keys. Inside the mail
// sandbox (scripts/kum/kum.sh --posta -- <build>/bench/gonderim_bench) it uses
// the sandbox's Redis and agent; elsewhere only the Redis cases run, against a
// throw-away redis-server on a free loopback port.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ajan/kum/ajan_sureci.h"
#include "ajan/posta/gonderim.h"
#include "metin/fd.h"

namespace {

std::string Ortam(const char* ad) { return std::getenv(ad) ? std::getenv(ad) : ""; }
bool PostaKumu() { return Ortam("KUM") == "1" && !Ortam("KUM_REDIS_PORT").empty(); }

// Just enough RESP for these commands: arrays of bulk strings out, one reply in.
class Resp {
 public:
  explicit Resp(int port) {
    fd_ = metin::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("redis: bağlanılamadı");
    int bir = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &bir, sizeof bir);
  }

  void Gonder(const std::vector<std::string>& args) {
    std::string s = "*" + std::to_string(args.size()) + "\r\n";
    for (const auto& a : args) s += "$" + std::to_string(a.size()) + "\r\n" + a + "\r\n";
    for (size_t o = 0; o < s.size();) {
      ssize_t n = ::write(fd_.get(), s.data() + o, s.size() - o);
      if (n <= 0) throw std::runtime_error("redis: yazılamadı");
      o += static_cast<size_t>(n);
    }
  }

  // One reply as text (an integer, a status, a bulk string; an array as its
  // elements joined by newlines); an error reply is thrown.
  std::string Cevap() {
    std::string s = Satir();
    char tur = s.empty() ? '?' : s[0];
    std::string govde = s.substr(1);
    switch (tur) {
      case '+':
      case ':':
        return govde;
      case '-':
        throw std::runtime_error("redis: " + govde);
      case '$': {
        long n = std::stol(govde);
        if (n < 0) return {};
        std::string v = Oku(static_cast<size_t>(n) + 2);
        return v.substr(0, static_cast<size_t>(n));
      }
      case '*': {
        long n = std::stol(govde);
        std::string v;
        for (long i = 0; i < n; ++i) v += (i ? "\n" : "") + Cevap();
        return v;
      }
    }
    throw std::runtime_error("redis: anlaşılmayan cevap");
  }

  std::string Komut(const std::vector<std::string>& args) {
    Gonder(args);
    return Cevap();
  }

 private:
  void Doldur() {
    if (bas_ > 0 && bas_ == tampon_.size()) {
      tampon_.clear();
      bas_ = 0;
    }
    char b[65536];
    ssize_t n = ::read(fd_.get(), b, sizeof b);
    if (n <= 0) throw std::runtime_error("redis: bağlantı kapandı");
    tampon_.append(b, static_cast<size_t>(n));
  }
  std::string Satir() {
    for (;;) {
      auto k = tampon_.find("\r\n", bas_);
      if (k != std::string::npos) {
        std::string s = tampon_.substr(bas_, k - bas_);
        bas_ = k + 2;
        return s;
      }
      Doldur();
    }
  }
  std::string Oku(size_t n) {
    while (tampon_.size() - bas_ < n) Doldur();
    std::string s = tampon_.substr(bas_, n);
    bas_ += n;
    return s;
  }

  metin::Fd fd_;
  std::string tampon_;
  size_t bas_ = 0;
};

// A redis-server of its own outside the sandbox, stopped by its process id.
class YerelRedis {
 public:
  YerelRedis() {
    metin::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    s = metin::Fd();
    char ad[] = "/tmp/gonderim-bench-XXXXXX";
    dizin_ = ::mkdtemp(ad);
    std::string p = std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("redis-server", "redis-server", "--bind", "127.0.0.1", "--port", p.c_str(), "--save", "",
               "--appendonly", "no", "--dir", dizin_.c_str(), "--logfile", "", "--loglevel", "warning", nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      try {
        Resp r(port_);
        if (r.Komut({"PING"}) == "PONG") return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~YerelRedis() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    std::error_code e;
    std::filesystem::remove_all(dizin_, e);
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  std::string dizin_;
};

int RedisPort() {
  if (PostaKumu()) return std::stoi(Ortam("KUM_REDIS_PORT"));
  static YerelRedis r;
  return r.port();
}

// The rule's call for one message of 3 recipients from a mailbox of site 1,
// with limits no run reaches (every call goes the whole counting path), and a
// raw INCR, in alternating blocks of 500 on the same connection: the machine's
// load then weighs on both alike. Rates are per connection; with 8 threads
// the totals are the counters times 8.
void BM_EvalIncr(benchmark::State& st) {
  Resp r(RedisPort());
  const std::string betik = ajan::posta::gonderimSayacBetigi();
  const std::string kutu = "bench" + std::to_string(st.thread_index()) + "@a.test";
  const std::string saat = ajan::posta::saatDamgasi(::time(nullptr));
  const std::string simdi = std::to_string(::time(nullptr));
  const std::vector<std::string> eval = {"EVAL", betik, "4", "nk:dur:kutu:" + kutu, "nk:dur:site:1",
                                         "nk:say:kutu:" + kutu + ":" + saat, "nk:say:site:1:" + saat,
                                         "3", "2000000000", "2000000000", simdi, "1"};
  const std::vector<std::string> incr = {"INCR", "nk:bench:incr:" + std::to_string(st.thread_index())};
  constexpr int kBlok = 500;
  double eval_s = 0, incr_s = 0;
  for (auto _ : st) {
    auto a = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlok; ++i)
      if (r.Komut(eval) != "0") st.SkipWithError("sayaç durdurdu");
    auto b = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlok; ++i) benchmark::DoNotOptimize(r.Komut(incr));
    auto c = std::chrono::steady_clock::now();
    eval_s += std::chrono::duration<double>(b - a).count();
    incr_s += std::chrono::duration<double>(c - b).count();
  }
  r.Komut({"DEL", "nk:say:kutu:" + kutu + ":" + saat, "nk:say:site:1:" + saat, incr[1]});
  const double n = static_cast<double>(st.iterations()) * kBlok;
  st.counters["EVAL/s"] = benchmark::Counter(n / eval_s, benchmark::Counter::kAvgThreads);
  st.counters["INCR/s"] = benchmark::Counter(n / incr_s, benchmark::Counter::kAvgThreads);
  st.counters["EVAL/INCR"] = benchmark::Counter(incr_s / eval_s, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_EvalIncr)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(10);
BENCHMARK(BM_EvalIncr)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(10)->Threads(8);

// gonderim_durum through the agent's socket over 10,000 keys: 399 senders
// with counters in each of the last 25 hours, and 25 stop flags.
void BM_GonderimDurum10000(benchmark::State& st) {
  if (!PostaKumu()) {
    st.SkipWithError("yalnız kum.sh --posta içinde");
    return;
  }
  static kumtest::AjanSureci ajan("/run/norvik-ajan/gonderim-bench.sock");
  ajanproto::Request yaz;
  yaz.Komut = "gonderim_yaz";
  yaz.Gonderim = ajanproto::GonderimSinir{500, 200};
  if (auto c = ajan.Cagir(yaz); c.hata) {
    st.SkipWithError(("gonderim_yaz: " + *c.hata).c_str());
    return;
  }
  Resp r(RedisPort());
  int anahtar = 0;
  const auto simdi = ::time(nullptr);
  for (int g = 0; g < 399; ++g) {
    std::string kimlik = g % 2 ? "site:" + std::to_string(g) : "kutu:k" + std::to_string(g) + "@a.test";
    for (int h = 0; h < 25; ++h, ++anahtar)
      r.Gonder({"SET", "nk:say:" + kimlik + ":" + ajan::posta::saatDamgasi(simdi - h * 3600), std::to_string(h + 1)});
  }
  for (int d = 0; d < 25; ++d, ++anahtar) r.Gonder({"SET", "nk:dur:site:" + std::to_string(9000 + d), "1"});
  for (int i = 0; i < anahtar; ++i) r.Cevap();
  size_t kimlikler = 0;
  for (auto _ : st) {
    auto c = ajan.Cagir("gonderim_durum");
    if (!c.yanit || !c.yanit->GonderimDurum || !c.yanit->GonderimDurum->Gun) {
      st.SkipWithError("gonderim_durum cevap vermedi");
      break;
    }
    kimlikler = c.yanit->GonderimDurum->Gun->size();
  }
  st.counters["anahtar"] = anahtar;
  st.counters["gonderen"] = static_cast<double>(kimlikler);
  r.Komut({"FLUSHDB"});
}
BENCHMARK(BM_GonderimDurum10000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
