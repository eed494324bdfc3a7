// The mail commands through the real agent's socket inside the sandbox with
// the real mail stack (as root: scripts/kum/kum.sh --nginx --php --posta --
// <build>/bench/posta_bench). posta_yaz writes 1000 mailboxes and forwards
// whose hashes are already stored (so no bcrypt runs) and reloads the real
// Postfix; the auto-reply case adds ten auto-replies to the same record (each
// compiled by the real sievec); the hash case is the bcrypt of one new
// password at the cost the mail users file uses. posta_durum walks 1000
// mailbox folders of 100 files each.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ajan/ajan.h"
#include "ajan/kum/ajan_sureci.h"
#include "ajan/posta/yaz.h"
#include "ajanproto/kayitlar.h"
#include "ozet/bcrypt.h"

namespace {

namespace fs = std::filesystem;

bool KumIcinde() { return std::getenv("KUM") && std::string(std::getenv("KUM")) == "1" && std::getenv("KUM_POSTA_CA"); }

kumtest::AjanSureci& Ortak() {
  static kumtest::AjanSureci d("/run/norvik-ajan/posta-bench.sock");
  return d;
}

constexpr int kAlan = 10, kKutu = 50, kYon = 50;  // per domain: 1000 records in all

std::string Alan(int i) { return "posta-bench" + std::to_string(i) + ".test"; }

// Sites, stored hashes and mail folders, once.
void Hazirla() {
  static bool hazir = false;
  if (hazir) return;
  hazir = true;
  const std::string ozet = "{BLF-CRYPT}" + ozet::Bcrypt("bench-parolasi-1", 10);
  std::ofstream u("/etc/dovecot/norvik/kullanicilar", std::ios::trunc);
  for (int a = 0; a < kAlan; ++a) {
    fs::create_directories("/srv/sites/" + Alan(a) + "/public");
    for (int k = 0; k < kKutu; ++k)
      u << "kutu" << k << "@" << Alan(a) << ":" << ozet << "::::::userdb_quota_rule=*:storage=1024M\n";
  }
}

ajanproto::PostaAyar Kayit(int otomatik) {
  ajanproto::PostaAyar p;
  p.Alanlar = std::vector<ajanproto::PostaAlan>{};
  for (int a = 0; a < kAlan; ++a) {
    ajanproto::PostaAlan al;
    al.Domain = Alan(a);
    al.Kutular = std::vector<ajanproto::PostaKutu>{};
    for (int k = 0; k < kKutu; ++k) {
      ajanproto::PostaKutu kutu;
      kutu.Ad = "kutu" + std::to_string(k);
      kutu.Kota = 1024;
      if (a == 0 && k < otomatik) kutu.Otomatik = ajanproto::OtomatikYanit{"Yokum", "Sonra dönerim.", "", ""};
      al.Kutular->push_back(kutu);
    }
    for (int y = 0; y < kYon; ++y) {
      ajanproto::PostaYonlendirme yon;
      yon.Ad = "yon" + std::to_string(y);
      yon.Hedefler = std::vector<std::string>{"kutu" + std::to_string(y) + "@" + Alan((a + 1) % kAlan), "dis@uzak.test"};
      al.Yonlendirmeler.push_back(yon);
    }
    p.Alanlar->push_back(al);
  }
  return p;
}

void PostaYaz(benchmark::State& state, int otomatik) {
  if (!KumIcinde()) {
    state.SkipWithError("yalnız kum.sh --posta içinde");
    return;
  }
  Hazirla();
  ajanproto::Request r;
  r.Komut = "posta_yaz";
  r.Posta = Kayit(otomatik);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto c = Ortak().Cagir(r);
    auto t1 = std::chrono::steady_clock::now();
    if (c.hata) state.SkipWithError(c.hata->c_str());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}

void BM_PostaYaz1000(benchmark::State& state) { PostaYaz(state, 0); }
BENCHMARK(BM_PostaYaz1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The agent's own work for the same record, in process, with a runner that
// answers at once: what remains without the Postfix reload.
void BM_PostaYaz1000Ic(benchmark::State& state) {
  if (!KumIcinde()) {
    state.SkipWithError("yalnız kum.sh --posta içinde");
    return;
  }
  Hazirla();
  ajan::Ajan a(80, 443);
  a.calistirici = [](const metin::Komut&) {
    metin::KomutSonucu s;
    s.basladi = true;
    s.cikis = 0;
    return s;
  };
  auto kayit = Kayit(0);
  for (auto _ : state) {
    // The record arrives decoded over the socket; decoding is part of the work.
    auto j = metin::json(kayit);
    auto t0 = std::chrono::steady_clock::now();
    auto k = j.get<ajanproto::PostaAyar>();
    ajan::posta::writeMail(a, k);
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_PostaYaz1000Ic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same record with ten auto-replies on: (time - BM_PostaYaz1000) / 10 per auto-reply.
void BM_PostaYaz1000Otomatik10(benchmark::State& state) { PostaYaz(state, 10); }
BENCHMARK(BM_PostaYaz1000Otomatik10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// One new password: the hash posta_yaz computes for it.
void BM_ParolaOzeti(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ozet::Bcrypt("yeni-parola-12345", 10));
}
BENCHMARK(BM_ParolaOzeti)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PostaDurum1000x100(benchmark::State& state) {
  if (!KumIcinde()) {
    state.SkipWithError("yalnız kum.sh --posta içinde");
    return;
  }
  static bool dolu = false;
  if (!dolu) {
    dolu = true;
    std::string ileti(2048, 'x');
    for (int a = 0; a < kAlan; ++a)
      for (int k = 0; k < 100; ++k) {
        std::string m = "/var/mail/vhosts/" + Alan(a) + "/kutu" + std::to_string(k) + "/Maildir/cur";
        fs::create_directories(m);
        for (int i = 0; i < 100; ++i) {
          int fd = ::open((m + "/" + std::to_string(i) + ".ileti:2,S").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          if (fd >= 0) {
            (void)!::write(fd, ileti.data(), ileti.size());
            ::close(fd);
          }
        }
      }
  }
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto c = Ortak().Cagir("posta_durum");
    auto t1 = std::chrono::steady_clock::now();
    if (c.hata || !c.yanit || !c.yanit->PostaDurum || c.yanit->PostaDurum->Kullanim.size() < 1000)
      state.SkipWithError("posta_durum eksik");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_PostaDurum1000x100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
