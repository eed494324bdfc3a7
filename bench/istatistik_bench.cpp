// Statistics over a generated combined-format log of 14 days: lines per
// second on one core for the plain file and its gzip copy, and the peak
// resident memory. The log stays for bench/istatistik_karsilastir.sh, which
// runs another log analyser on the same file.
//
//   NORVIK_ISTATISTIK_SATIR   lines to generate (default 20,000,000)
//   NORVIK_ISTATISTIK_DIZIN   folder for the logs (default: a new temp folder,
//                             removed at the end); existing logs are reused
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>

#include "ajan/icgoru/istatistik.h"

namespace {

constexpr const char* kDomain = "ornek.com.tr";
std::string gDizin;
int64_t gSatir = 20000000;
time_t gSimdi;
bool gSil = false;

const char* kAylar[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A log with the mix of a busy site: about 30% robots, 40% static files,
// 10% 404 and 2% 5xx answers, tens of thousands of addresses and pages.
void uret(const std::string& duz, const std::string& gz) {
  FILE* f = std::fopen(duz.c_str(), "wb");
  gzFile g = gzopen(gz.c_str(), "wb6");
  if (!f || !g) {
    std::perror("log");
    std::exit(1);
  }
  std::mt19937_64 r(42);
  const char* insan[] = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148",
      "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15"};
  const char* botlar[] = {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
                          "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "curl/8.5.0",
                          "python-requests/2.31", "-"};
  const char* statik[] = {".css", ".js", ".png", ".jpg", ".woff2", ".svg"};
  const char* kaynak[] = {"-", "-", "-", "https://www.google.com/", "https://t.co/abc", "https://www.ornek.com.tr/a",
                          "https://haber.example.net/yazi/12", "android-app://com.google.android.gm/"};
  // Spread evenly over the whole period: local midnight 13 days back to now.
  const int64_t bas = int64_t(gSimdi) - 14 * 86400 + 120;
  const int64_t aralik = 14 * 86400 - 240;
  std::string tampon;
  tampon.reserve(1 << 21);
  char satir[1024];
  for (int64_t i = 0; i < gSatir; ++i) {
    uint64_t x = r();
    int64_t t = bas + i * aralik / std::max<int64_t>(gSatir, 1) + 3 * 3600;  // local time at +03:00
    time_t tt = time_t(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    unsigned ip = unsigned(x % 40000);
    unsigned yuzde = unsigned((x >> 16) % 100);
    bool bot = yuzde < 30;
    unsigned tur = unsigned((x >> 24) % 100);
    char yol[128];
    if (tur < 40) std::snprintf(yol, sizeof yol, "/static/v%u/dosya%u%s", unsigned(x >> 40) % 5, unsigned(x >> 32) % 3000,
                                statik[(x >> 44) % 6]);
    else std::snprintf(yol, sizeof yol, "/sayfa/%u?utm=%u", unsigned(x >> 32) % 20000, unsigned(x >> 50) % 10);
    int durum = tur >= 40 && tur < 50 ? 404 : (tur >= 50 && tur < 52 ? 500 + int(x >> 56) % 4 : 200);
    const char* ua = bot ? botlar[(x >> 36) % 5] : insan[(x >> 36) % 4];
    int n = std::snprintf(satir, sizeof satir,
                          "%u.%u.%u.%u - - [%02d/%s/%04d:%02d:%02d:%02d +0300] \"GET %s HTTP/1.1\" %d %u \"%s\" \"%s\"\n",
                          10 + ip / 65536, (ip / 256) % 256, ip % 256, (ip * 7) % 256, tm.tm_mday, kAylar[tm.tm_mon],
                          tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, yol, durum, unsigned(x >> 20) % 60000,
                          kaynak[(x >> 12) % 8], ua);
    tampon.append(satir, size_t(n));
    if (tampon.size() > (1 << 20)) {
      std::fwrite(tampon.data(), 1, tampon.size(), f);
      gzwrite(g, tampon.data(), unsigned(tampon.size()));
      tampon.clear();
    }
  }
  std::fwrite(tampon.data(), 1, tampon.size(), f);
  gzwrite(g, tampon.data(), unsigned(tampon.size()));
  std::fclose(f);
  gzclose(g);
}

ajan::istatistikYer yer(const std::string& alt) {
  ajan::istatistikYer y;
  y.logDir = gDizin + "/" + alt;
  y.sitesRoot = gDizin + "/siteler";
  return y;
}

void olc(benchmark::State& st, const std::string& alt) {
  auto y = yer(alt);
  int64_t satir = 0;
  for (auto _ : st) {
    auto r = ajan::siteStats(kDomain, 14, gSimdi, y);
    for (auto& g : *r.Gunler) satir += g.Istek;
    benchmark::DoNotOptimize(r);
  }
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  st.counters["satir/s"] = benchmark::Counter(double(satir), benchmark::Counter::kIsRate);
  st.counters["satir"] = double(satir) / double(st.iterations());
  st.counters["tepe_RSS_MB"] = double(ru.ru_maxrss) / 1024.0;
}

void BM_IstatistikDuz(benchmark::State& st) { olc(st, "duz"); }
void BM_IstatistikGzip(benchmark::State& st) { olc(st, "gz"); }
BENCHMARK(BM_IstatistikDuz)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IstatistikGzip)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", "<+03>-3", 1);
  ::tzset();
  if (const char* s = std::getenv("NORVIK_ISTATISTIK_SATIR")) gSatir = std::atoll(s);
  if (const char* d = std::getenv("NORVIK_ISTATISTIK_DIZIN")) {
    gDizin = d;
  } else {
    char ad[] = "/tmp/istatistik-bench-XXXXXX";
    gDizin = ::mkdtemp(ad);
    gSil = true;
  }
  // "Now" is the end of the generated period, fixed so that reused logs fit.
  gSimdi = time_t(1760400000 + 20 * 3600 + 3540);  // 2025-10-14 23:59 at +03:00
  std::filesystem::create_directories(gDizin + "/duz");
  std::filesystem::create_directories(gDizin + "/gz");
  std::filesystem::create_directories(gDizin + "/siteler/" + kDomain);
  const std::string duz = gDizin + "/duz/" + kDomain + ".access.log";
  const std::string gz = gDizin + "/gz/" + kDomain + ".access.log.1.gz";
  if (!std::filesystem::exists(duz) || !std::filesystem::exists(gz)) uret(duz, gz);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gSil) std::filesystem::remove_all(gDizin);
  return 0;
}
