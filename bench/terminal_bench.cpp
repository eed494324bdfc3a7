// The browser terminal through a WebSocket client against the real panel as
// the panel user, inside the sandbox (KUM=1, as root: scripts/kum/kum.sh --
// <build>/bench/terminal_bench): output throughput of a large cat, the echo
// time of one keystroke, the panel's memory and threads with 50 idle
// terminals. The start-up sync of 500 unchanged sites runs in process against
// a stand-in agent that answers at once (the panel's own share of the work).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>

#include "web/durma.h"
#include "web/kum/panel_sureci.h"
#include "web/site_sahte_ajan.h"
#include "web/siteler.h"
#include "yuzdelik.h"

namespace {

using namespace kumweb;

bool KumIcinde() { return std::getenv("KUM") && std::string(std::getenv("KUM")) == "1"; }

// A plain blocking client: the measurements read every message themselves.
struct Istemci {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer tampon;
  explicit Istemci(const PanelSureci& p) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), uint16_t(p.port())));
    std::string cerez = p.TamCerez(), origin = "http://" + p.Host();
    ws.set_option(websocket::stream_base::decorator([=](websocket::request_type& r) {
      r.set(beast::http::field::cookie, cerez);
      r.set(beast::http::field::origin, origin);
    }));
    ws.handshake(p.Host(), "/terminal/ws");
  }
  std::string Oku() {
    tampon.consume(tampon.size());
    ws.read(tampon);
    return beast::buffers_to_string(tampon.data());
  }
  void Yaz(const std::string& s) {
    ws.text(true);
    ws.write(asio::buffer(s));
  }
  // Reads until `isaret` shows up (also across two messages); returns the bytes read.
  size_t Bekle(const std::string& isaret) {
    size_t toplam = 0;
    std::string kuyruk;
    for (;;) {
      std::string m = Oku();
      toplam += m.size();
      kuyruk += m;
      if (kuyruk.find(isaret) != std::string::npos) return toplam;
      if (kuyruk.size() > isaret.size()) kuyruk.erase(0, kuyruk.size() - isaret.size());
    }
  }
};

long Durum(pid_t pid, const std::string& alan) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string s; std::getline(f, s);)
    if (s.rfind(alan + ":", 0) == 0) return std::atol(s.c_str() + alan.size() + 1);
  return 0;
}

void BM_TerminalCat(benchmark::State& st) {
  if (!KumIcinde()) return st.SkipWithError("yalnız kum içinde");
  PanelSureci p;
  {
    // 32 MiB of printable text without line ends (the terminal would double them).
    std::ofstream f(p.dizin() + "/buyuk.txt", std::ios::binary);
    std::string satir(1 << 20, 'x');
    for (int i = 0; i < 32; ++i) f << satir;
  }
  ::chmod((p.dizin() + "/buyuk.txt").c_str(), 0644);
  Istemci c(p);
  c.Yaz("stty -echo; echo hazir-so''n\r");
  c.Bekle("hazir-son");
  size_t bayt = 0;
  for (auto _ : st) {
    c.Yaz("cat buyuk.txt; echo bitti-so''n\r");
    bayt += c.Bekle("bitti-son");
  }
  st.SetBytesProcessed(int64_t(bayt));
}
BENCHMARK(BM_TerminalCat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TerminalTusYanki(benchmark::State& st) {
  if (!KumIcinde()) return st.SkipWithError("yalnız kum içinde");
  PanelSureci p;
  Istemci c(p);
  c.Yaz("echo hazir-so''n\r");
  c.Bekle("hazir-son");
  std::vector<double> sureler;
  int n = 0;
  for (auto _ : st) {
    auto bas = std::chrono::steady_clock::now();
    c.Yaz("a");
    c.Bekle("a");
    sureler.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - bas).count());
    if (++n % 50 == 0) {
      st.PauseTiming();
      c.Yaz("\x15");  // clears the typed line
      st.ResumeTiming();
    }
  }
  Yuzdelikler(st, sureler);
}
BENCHMARK(BM_TerminalTusYanki)->Iterations(2000)->UseRealTime();

void BM_BostaTerminaller(benchmark::State& st) {
  if (!KumIcinde()) return st.SkipWithError("yalnız kum içinde");
  PanelSureci p;
  std::this_thread::sleep_for(std::chrono::seconds(4));  // after the start-up sync
  long rss0 = Durum(p.pid(), "VmRSS"), ip0 = Durum(p.pid(), "Threads");
  std::vector<std::unique_ptr<Istemci>> acik;
  for (auto _ : st) {
    for (int i = 0; i < 50; ++i) {
      acik.push_back(std::make_unique<Istemci>(p));
      acik.back()->Yaz("echo hazir-so''n\r");
      acik.back()->Bekle("hazir-son");
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  st.counters["rss_kb_once"] = double(rss0);
  st.counters["rss_kb_50"] = double(Durum(p.pid(), "VmRSS"));
  st.counters["thread_once"] = double(ip0);
  st.counters["thread_50"] = double(Durum(p.pid(), "Threads"));
}
BENCHMARK(BM_BostaTerminaller)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SiteEsitleme500(benchmark::State& st) {
  SahteAjan ajan([](const ajanproto::Request&) -> std::optional<ajanproto::Response> {
    ajanproto::Response r;
    r.OK = true;
    return r;
  });
  char sablon[] = "/tmp/esitleme-bench-XXXXXX";
  std::string dizin = ::mkdtemp(sablon);
  {
    auto d = db::DB::Open(dizin + "/panel.db");
    d->Tx([](db::DB& t) {
      for (int i = 1; i <= 500; ++i)
        t.Exec("INSERT INTO sites (account_id, domain, status, php_version) VALUES (1, ?, 'aktif', '8.2')",
               "site" + std::to_string(i) + ".test");
    });
    auto srv = web::Server::New(*d, false, ajan.Yol());
    for (auto _ : st) {
      web::Durma dur;
      web::siteEsitle(*srv, dur, [] {}, std::chrono::milliseconds(0));
    }
  }
  std::filesystem::remove_all(dizin);
}
BENCHMARK(BM_SiteEsitleme500)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
