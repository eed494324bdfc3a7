// Unpacking a zip of 10,000 small files into a site folder through the
// confined handle, side by side with bsdtar -xf on the same archive; and
// packing a sparse file of 4 GiB that holds 1 MiB of data.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "ajan/dosya/arsiv.h"
#include "ajan/dosya/sitefs.h"
#include "metin/surec.h"

namespace {

namespace fs = std::filesystem;

// The temporary folder shared by all cases here. The zip is built once and kept outside site/, and
// the destructor removes the whole tree.
struct Ortam {
  std::string kok;
  std::string zip;
  Ortam() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char s[] = "/tmp/dosya-bench-XXXXXX";
    kok = ::mkdtemp(s);
    fs::create_directories(kok + "/site/public");
    zip = kok + "/on-bin.zip";
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_zip_set_compression_deflate(a);
    archive_write_open_filename(a, zip.c_str());
    for (int i = 0; i < 10000; ++i) {
      std::string veri;
      for (int k = 0; k < 4; ++k) veri += "dosya " + std::to_string(i) + "\n";
      archive_entry* e = archive_entry_new();
      // A hundred files per folder: file 1234 becomes d12/f1234.txt. The folders have no entries
      // of their own, so the unpacker has to create them.
      archive_entry_set_pathname(e, ("d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt").c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      // The size must be set before the header is written, as libarchive takes no more data than
      // the entry declares.
      archive_entry_set_size(e, static_cast<int64_t>(veri.size()));
      archive_write_header(a, e);
      archive_write_data(a, veri.data(), veri.size());
      archive_entry_free(e);
    }
    // Also closes the archive, which writes the zip's central directory; without it the file would
    // be incomplete.
    archive_write_free(a);
  }
  ~Ortam() { fs::remove_all(kok); }
};

// Built on the first call, which each case makes before its loop, so creating the archive is never
// timed.
Ortam& O() {
  static Ortam o;
  return o;
}

void BM_ArsivAc(benchmark::State& st) {
  auto& o = O();
  for (auto _ : st) {
    st.PauseTiming();
    std::string hedef = o.kok + "/site/public/hedef";
    // Each round unpacks into an empty folder; clearing the last round's 10,000 files happens
    // while the clock is paused.
    fs::remove_all(hedef);
    fs::create_directories(hedef);
    // extract takes a path relative to the site folder, so the archive has to lie inside it.
    fs::copy_file(o.zip, hedef + "/a.zip");
    ajan::dosya::SiteFS s(metin::Fd(::open((o.kok + "/site").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), ::getuid(),
                          o.kok + "/site");
    st.ResumeTiming();
    benchmark::DoNotOptimize(ajan::dosya::extract(s, "public/hedef/a.zip"));
  }
}
// A fixed count, since the paused preparation is slow and would not count towards a time-based
// target.
BENCHMARK(BM_ArsivAc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Bsdtar(benchmark::State& st) {
  auto& o = O();
  for (auto _ : st) {
    st.PauseTiming();
    std::string hedef = o.kok + "/bsdtar";
    fs::remove_all(hedef);
    fs::create_directories(hedef);
    metin::Komut k;
    k.argv = {"bsdtar", "-xf", o.zip, "-C", hedef};
    // The clock covers starting the bsdtar process as well as its unpacking.
    st.ResumeTiming();
    auto r = metin::Calistir(k);
    if (!r.Basarili()) st.SkipWithError("bsdtar başarısız");
  }
}
BENCHMARK(BM_Bsdtar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SeyrekSikistir(benchmark::State& st) {
  auto& o = O();
  const std::string dosya = o.kok + "/site/public/seyrek.img";
  {
    // The inner block closes the descriptor before packing starts.
    metin::Fd fd(::open(dosya.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    std::string veri(1 << 20, 'v');
    // Data lies only from 3 GiB to 3 GiB + 1 MiB; ftruncate then extends the file to 4 GiB,
    // leaving holes on both sides. The int64_t is needed because 3 << 30 does not fit an int. A
    // short write counts as failure.
    if (::pwrite(fd.get(), veri.data(), veri.size(), int64_t{3} << 30) != static_cast<ssize_t>(veri.size()) ||
        ::ftruncate(fd.get(), int64_t{4} << 30) != 0)
      st.SkipWithError("seyrek dosya yazılamadı");
  }
  for (auto _ : st) {
    st.PauseTiming();
    // Removes the previous output so that each round starts without one; a missing file is no
    // error here.
    fs::remove(o.kok + "/site/public/seyrek.zip");
    ajan::dosya::SiteFS s(metin::Fd(::open((o.kok + "/site").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), ::getuid(),
                          o.kok + "/site");
    st.ResumeTiming();
    benchmark::DoNotOptimize(ajan::dosya::compress(s, "public", {"seyrek.img"}, "seyrek"));
  }
  fs::remove(dosya);
}
// Process CPU time includes any other threads in this process, not just the benchmark's own.
BENCHMARK(BM_SeyrekSikistir)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
