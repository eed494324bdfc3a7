// The cost of one agent command over the socket, beside a bare exchange of
// the same bytes over the same kind of connection (one per command, as the
// protocol has it), and the JSON cost of a large folder listing.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "ajanproto/istemci.h"
#include "ajanproto/soket_yardim.h"

namespace {

using soketyardim::HepsiniOku;
using soketyardim::HepsiniYaz;

using ajanproto::Request;
using ajanproto::Response;
using Saat = std::chrono::steady_clock;

Response BilgiCevabi() {
  Response r;
  r.OK = true;
  r.PHPSurumleri = {"7.4", "8.1", "8.2", "8.3"};
  r.HTTPPort = 80;
  r.HTTPSPort = 443;
  r.NodeSurumleri = {"18", "20", "22"};
  r.PySurumleri = {"3.11"};
  return r;
}

Request BilgiIstegi() {
  Request r;
  r.Komut = "bilgi";
  return r;
}

// A listener in a temporary folder served by one thread, one connection at
// a time, until the object goes away.
class Sunucu {
 public:
  explicit Sunucu(std::function<void(int)> isle) : isle_(std::move(isle)) {
    char sablon[] = "/tmp/protokol-bench-XXXXXX";
    if (!::mkdtemp(sablon)) throw std::runtime_error("mkdtemp");
    dizin_ = sablon;
    yol_ = dizin_ + "/s.sock";
    dinle_ = metin::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, yol_.c_str(), sizeof(a.sun_path) - 1);
    if (::bind(dinle_.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::listen(dinle_.get(), 64) != 0)
      throw std::runtime_error("dinlenemedi");
    is_ = std::thread([this] {
      for (;;) {
        metin::Fd b(::accept4(dinle_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!b) return;  // the listener was shut down
        isle_(b.get());
      }
    });
  }
  ~Sunucu() {
    ::shutdown(dinle_.get(), SHUT_RDWR);  // wakes the blocked accept
    is_.join();
    std::filesystem::remove_all(dizin_);
  }
  const std::string& Yol() const { return yol_; }

 private:
  std::function<void(int)> isle_;
  std::string dizin_, yol_;
  metin::Fd dinle_;
  std::thread is_;
};

// The agent side as the daemon does it: read to the half-close, decode,
// answer `bilgi`.
void AjanGibi(int b) {
  Request istek = ajanproto::IstekCoz(HepsiniOku(b));
  Response cevap;
  if (istek.Komut == "bilgi") {
    cevap = BilgiCevabi();
  } else {
    cevap.Hata = "bilinmeyen komut";
  }
  ajanproto::WriteResponse(b, cevap);
}

// The bare exchange: the same request bytes out, the same answer bytes back,
// with no encoding, decoding, deadline or ancillary data.
struct Ham {
  std::string istek = ajanproto::Kodla(BilgiIstegi()) + "\n";
  std::string cevap = ajanproto::Kodla(BilgiCevabi()) + "\n";

  void Sun(int b) const {
    HepsiniOku(b);
    HepsiniYaz(b, cevap);
  }
  std::string Gidip(const std::string& yol) const {
    metin::Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, yol.c_str(), sizeof(a.sun_path) - 1);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return {};
    HepsiniYaz(s.get(), istek);
    ::shutdown(s.get(), SHUT_WR);
    return HepsiniOku(s.get());
  }
};

void BM_CallBilgi(benchmark::State& state) {
  Sunucu ajan(AjanGibi);
  ajanproto::Client c{ajan.Yol()};
  Request istek = BilgiIstegi();
  for (auto _ : state) {
    auto s = c.Call(istek);
    if (!s.yanit || s.hata) state.SkipWithError("çağrı başarısız");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CallBilgi);

void BM_HamYankiBilgi(benchmark::State& state) {
  Ham ham;
  Sunucu sunucu([&](int b) { ham.Sun(b); });
  for (auto _ : state) {
    auto s = ham.Gidip(sunucu.Yol());
    if (s.size() != ham.cevap.size()) state.SkipWithError("yankı eksik");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_HamYankiBilgi);

// Both exchanges in turn, so the ratio is measured under the same load.
void BM_CallHamOrani(benchmark::State& state) {
  Sunucu ajan(AjanGibi);
  Ham ham;
  Sunucu sunucu([&](int b) { ham.Sun(b); });
  ajanproto::Client c{ajan.Yol()};
  Request istek = BilgiIstegi();
  Saat::duration protokol{}, yalin{};
  bool once_protokol = true;
  auto protokol_tur = [&] {
    auto t0 = Saat::now();
    auto s = c.Call(istek);
    protokol += Saat::now() - t0;
    benchmark::DoNotOptimize(s);
  };
  auto ham_tur = [&] {
    auto t0 = Saat::now();
    auto h = ham.Gidip(sunucu.Yol());
    yalin += Saat::now() - t0;
    benchmark::DoNotOptimize(h);
  };
  for (auto _ : state) {
    // The order alternates so that neither side always runs right after the other.
    if (once_protokol) {
      protokol_tur();
      ham_tur();
    } else {
      ham_tur();
      protokol_tur();
    }
    once_protokol = !once_protokol;
  }
  auto us = [&](Saat::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["protokol_us"] = us(protokol);
  state.counters["ham_us"] = us(yalin);
  state.counters["oran"] = us(protokol) / us(yalin);
}
BENCHMARK(BM_CallHamOrani)->MinTime(2.0);

Response Liste(int adet) {
  Response r;
  r.OK = true;
  r.Dosyalar.reserve(static_cast<size_t>(adet));
  for (int i = 0; i < adet; ++i) {
    ajanproto::Dosya d;
    d.Ad = "dosya-" + std::to_string(i) + (i % 7 == 0 ? "" : ".php");
    d.Klasor = i % 7 == 0;
    d.Boyut = static_cast<int64_t>(i) * 1237;
    d.Degisme = 1700000000 + i;
    d.Mod = d.Klasor ? "755" : "644";
    d.Sahip = i % 13 != 0;
    r.Dosyalar.push_back(std::move(d));
  }
  return r;
}

void BM_DosyaListeKodla(benchmark::State& state) {
  Response r = Liste(static_cast<int>(state.range(0)));
  size_t bayt = 0;
  for (auto _ : state) {
    std::string s = ajanproto::Kodla(r);
    bayt = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bayt));
  state.counters["bayt"] = static_cast<double>(bayt);
}
BENCHMARK(BM_DosyaListeKodla)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DosyaListeCoz(benchmark::State& state) {
  std::string s = ajanproto::Kodla(Liste(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    Response r = ajanproto::CevapCoz(s);
    if (r.Dosyalar.size() != static_cast<size_t>(state.range(0)))
      state.SkipWithError("eksik liste");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_DosyaListeCoz)->Arg(10000)->Unit(benchmark::kMillisecond);

// The whole listing through the socket: encode, send, collect, decode.
void BM_CallDosyaListe(benchmark::State& state) {
  Response liste = Liste(static_cast<int>(state.range(0)));
  Sunucu ajan([&](int b) {
    HepsiniOku(b);
    ajanproto::WriteResponse(b, liste);
  });
  ajanproto::Client c{ajan.Yol()};
  Request istek;
  istek.Komut = "dosya_liste";
  for (auto _ : state) {
    auto s = c.Call(istek);
    if (!s.yanit || s.yanit->Dosyalar.size() != liste.Dosyalar.size())
      state.SkipWithError("liste gelmedi");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CallDosyaListe)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
