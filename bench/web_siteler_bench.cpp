// Server time of the sites list and the site page with 500 sites in the
// database and an agent stand-in that answers at once (its answers carry
// disk figures and certificates for every site). Each iteration is one
// handler call; p50 and p95 are reported as counters in milliseconds.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "db/db.h"
#include "web/siteler.h"
#include "yuzdelik.h"

namespace {

constexpr int kSiteSayisi = 500;

std::string Domain(int i) {
  // A few sites live under another's domain, so the tree order has work to do.
  if (i % 10 == 5) return "alt" + std::to_string(i) + ".site" + std::to_string(i - 5) + ".com.tr";
  // For i = 15 the branch above gives alt15.site10.com.tr; i - 5 ends in 0, so the parent is
  // itself a plain entry of the set.
  return "site" + std::to_string(i) + ".com.tr";
}

class Ajan {
 public:
  Ajan() {
    char s[] = "/tmp/siteler-bench-XXXXXX";
    dizin = ::mkdtemp(s);
    yol = dizin + "/ajan.sock";
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", yol.c_str());
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 128);
    for (int i = 0; i < kSiteSayisi; ++i) {
      disk.SiteDisk[Domain(i)] = 1000000 + i;
      // Even indexes only: 250 of the 500 sites carry a certificate.
      if (i % 2 == 0) {
        ajanproto::SSLBilgi b;
        b.Adlar = std::vector<std::string>{Domain(i), "www." + Domain(i)};
        b.Bitis = 2000000000;
        b.Veren = "R3";
        ssl.SSL[Domain(i)] = b;
      }
    }
    disk.OK = ssl.OK = true;
    // Started last: the socket already listens and both prepared answers are complete, so Dongu
    // reads them without a lock.
    t = std::thread([this] { Dongu(); });
  }
  ~Ajan() {
    // Dongu looks at the flag between connections and at least every 50 ms while idle. The join
    // comes before the close, so the thread never polls a closed descriptor.
    dur = true;
    t.join();
    ::close(fd);
    std::filesystem::remove_all(dizin);
  }
  std::string dizin, yol;

 private:
  // Serves one connection at a time: reads up to a line feed, picks the answer by Komut, sends it
  // as one line and closes.
  void Dongu() {
    while (!dur) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int b = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (b < 0) continue;
      std::string v;
      char tampon[4096];
      // A request may arrive in pieces, so they are gathered until the line feed shows up or the
      // client stops sending.
      for (;;) {
        ssize_t n = ::recv(b, tampon, sizeof tampon, 0);
        if (n <= 0) break;
        v.append(tampon, size_t(n));
        if (v.find('\n') != std::string::npos) break;
      }
      std::string cevap;
      // If decoding throws, cevap stays empty and the client gets a bare line feed; the thread
      // goes on to the next connection.
      try {
        auto q = ajanproto::IstekCoz(v);
        if (q.Komut == "disk") cevap = ajanproto::Kodla(disk);
        else if (q.Komut == "ssl_durum") cevap = ajanproto::Kodla(ssl);
        else {
          ajanproto::Response r;
          r.OK = true;
          if (q.Komut == "bilgi") {
            r.PHPSurumleri = {"8.1", "8.2", "8.3"};
            r.HTTPPort = 80;
            r.HTTPSPort = 443;
          }
          if (q.Komut == "kaynak") r.Kaynak = ajanproto::KaynakDurum{true, 100 << 20, 200 << 20, 3.5, 12, 0, 0, 8, true};
          if (q.Komut == "yedek_durum") r.Yedek = ajanproto::YedekInfo{};
          cevap = ajanproto::Kodla(r);
        }
      } catch (const std::exception&) {
      }
      cevap += "\n";
      (void)::send(b, cevap.data(), cevap.size(), MSG_NOSIGNAL);
      ::close(b);
    }
  }
  int fd = -1;
  std::atomic<bool> dur{false};
  std::thread t;
  ajanproto::Response disk, ssl;
};

struct Ortam {
  Ajan ajan;
  std::string dizin;
  std::unique_ptr<db::DB> d;
  std::unique_ptr<web::Server> s;
  auth::User u;
  auth::Session se;
  int64_t ilk = 0;
  Ortam() {
    char t[] = "/tmp/siteler-bench-db-XXXXXX";
    dizin = ::mkdtemp(t);
    d = db::DB::Open(dizin + "/panel.db");
    // One transaction for all 1,500 inserts spares SQLite a commit per row.
    d->Tx([&](db::DB& x) {
      for (int i = 0; i < kSiteSayisi; ++i) {
        int64_t id = x.Exec("INSERT INTO sites (account_id, domain, status, php_version) VALUES (1, ?, 'aktif', '8.2')",
                            Domain(i))
                         .son_id;
        // The first row's id; BM_SiteSayfasi counts on from it and so relies on ids without gaps.
        if (!ilk) ilk = id;
        x.Exec("INSERT INTO site_databases (site_id, name) VALUES (?, ?)", id, "site" + std::to_string(id) + "_wp");
        x.Exec("INSERT INTO site_health (site_id, score, grade, details) VALUES (?, 90, 'A', '[]')", id);
      }
    });
    s = web::Server::New(*d, false, ajan.yol);
    s->EkranDir = dizin;
    u.ID = 1;
    u.AccountID = 1;
    u.Username = "admin";
    se.CSRF = "x";
  }
  ~Ortam() {
    s.reset();
    d.reset();
    std::filesystem::remove_all(dizin);
  }
};

// Built on the first call, which both benchmarks make before their timed loop, so the setup stays
// out of the figures.
Ortam& O() {
  static Ortam o;
  return o;
}

void BM_SitelerListesi(benchmark::State& st) {
  auto& o = O();
  std::vector<double> ms;
  for (auto _ : st) {
    web::Istek r;
    r.yontem = "GET";
    web::Yanit w;
    // The clock starts once the request and the answer object exist, so ms holds the handler's
    // time alone.
    auto bas = std::chrono::steady_clock::now();
    web::sitesPage(*o.s, w, r, o.se, o.u);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - bas).count());
    if (w.DurumKodu() != 200) st.SkipWithError("durum 200 değil");
    benchmark::DoNotOptimize(w.govde.data());
  }
  Yuzdelikler(st, ms);
}
BENCHMARK(BM_SitelerListesi)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SiteSayfasi(benchmark::State& st) {
  auto& o = O();
  std::vector<double> ms;
  for (auto _ : st) {
    web::Istek r;
    r.yontem = "GET";
    // The row with i = 250, site250.com.tr: it has a certificate, and alt255 lives under its name.
    r.yol_degerleri["id"] = std::to_string(o.ilk + 250);
    web::Yanit w;
    auto bas = std::chrono::steady_clock::now();
    auto h = web::sitePage(*o.s, web::siteDetail);
    h(w, r, o.se, o.u);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - bas).count());
    if (w.DurumKodu() != 200) st.SkipWithError("durum 200 değil");
  }
  Yuzdelikler(st, ms);
}
BENCHMARK(BM_SiteSayfasi)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
