#pragma once
// Running a program from an argument vector: never through a shell line of
// our own, descriptors close-on-exec, a clean signal mask and default SIGPIPE
// in the child, standard input from /dev/null unless text is given.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace metin {

struct Komut {
  std::vector<std::string> argv;                  // argv[0] is looked up on PATH
  std::optional<std::vector<std::string>> ortam;  // "K=V"; absent: inherit ours
  std::string dizin;                              // working folder; empty: ours
  std::optional<std::string> girdi;               // standard input; absent: /dev/null
  std::chrono::milliseconds sinir{0};             // 0: no time limit
  bool ciktiyi_ayir = false;                      // keep standard error apart from standard output
  int cikti_fd = -1;  // >= 0: standard output goes to this descriptor, only standard error is collected
};

struct KomutSonucu {
  bool basladi = false;
  std::string baslama_hatasi;  // the system's reason when it could not start
  int cikis = -1;              // exit status when it exited
  int sinyal = 0;              // the signal that ended it, if any
  std::string cikti;           // standard output (and error, unless kept apart)
  std::string hata_cikti;      // standard error when kept apart
  bool Basarili() const { return basladi && sinyal == 0 && cikis == 0; }
  // "exit status N", "signal: killed", or the start error.
  std::string DurumMetni() const;
};

KomutSonucu Calistir(const Komut& k);

// "<program> <args joined by blanks>: <status>: <trimmed combined output>";
// the output part is left out when there is none.
std::string KomutHatasi(const Komut& k, const KomutSonucu& s);

// The seam tests replace: everything that runs programs takes one of these.
using Calistirici = std::function<KomutSonucu(const Komut&)>;
inline Calistirici GercekCalistirici() { return Calistir; }

}  // namespace metin
