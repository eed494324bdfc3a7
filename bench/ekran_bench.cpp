// The screenshot's image step on a 1280x800 PNG like the browser writes:
// decode, box-filter to 480x300, JPEG at quality 82.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "ajan/icgoru/ekran.h"
#include "metin/fd.h"

namespace {

// A page-like picture: flat areas, gradients and text-like noise.
std::string ornekPNG() {
  // mkstemp reserves a unique name and creates the file; the descriptor is not needed, as libpng
  // opens the file again by name.
  char ad[] = "/tmp/ekran-bench-XXXXXX";
  int fd = ::mkstemp(ad);
  ::close(fd);
  std::vector<uint8_t> rgba(size_t(1280) * 800 * 4);
  // A fixed seed gives the same picture on every run, so results stay comparable.
  std::mt19937 r(7);
  for (uint32_t y = 0; y < 800; ++y)
    for (uint32_t x = 0; x < 1280; ++x) {
      uint8_t* p = rgba.data() + (size_t(y) * 1280 + x) * 4;
      // About one pixel in five turns dark inside the box; outside it r() is not called at all.
      bool metin = y > 200 && y < 600 && x > 100 && x < 1100 && (r() % 5 == 0);
      // The gradient just fits a byte: 1279 / 5 is 255.
      p[0] = metin ? 20 : uint8_t(x / 5);
      p[1] = metin ? 20 : uint8_t(120 + y / 8);
      p[2] = metin ? 20 : 200;
      p[3] = 255;
    }
  png_image im;
  // libpng's simplified interface needs the structure zeroed before version is set.
  std::memset(&im, 0, sizeof im);
  im.version = PNG_IMAGE_VERSION;
  im.width = 1280;
  im.height = 800;
  im.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&im, ad, 0, rgba.data(), 0, nullptr)) std::abort();
  return ad;
}

// Set by main before the benchmarks run, so that making the picture is not timed.
std::string gYol;

void BM_EkranResimAdimi(benchmark::State& st) {
  const std::string& yol = gYol;
  size_t boyut = 0;
  for (auto _ : st) {
    // Opened anew each round, so that decoding starts at the beginning of the file.
    metin::Fd fd(::open(yol.c_str(), O_RDONLY | O_CLOEXEC));
    auto r = ajan::pngOku(fd.get());
    // 480x300 keeps the source's 8:5 shape; both calls must be given the same size.
    auto jpeg = ajan::jpegYaz(ajan::kucult(r, 480, 300), 480, 300, 82);
    boyut = jpeg.size();
    benchmark::DoNotOptimize(jpeg);
  }
  st.counters["jpeg_bayt"] = double(boyut);
}
BENCHMARK(BM_EkranResimAdimi)->Unit(benchmark::kMillisecond);

}  // namespace

// Has its own main because the picture must exist before the cases run and be deleted after them.
int main(int argc, char** argv) {
  gYol = ornekPNG();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(gYol.c_str());
  return 0;
}
