#pragma once
// Running a program from an argument vector: never through a shell line of
// our own, descriptors close-on-exec, a clean signal mask and default SIGPIPE
// in the child, standard input from /dev/null unless text is given.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "metin/fd.h"

namespace metin {

struct Komut {
  std::vector<std::string> argv;                  // argv[0] is looked up on PATH
  std::optional<std::vector<std::string>> ortam;  // "K=V"; absent: inherit ours
  std::string dizin;                              // working folder; empty: ours
  std::optional<std::string> girdi;               // standard input; absent: /dev/null
  std::chrono::milliseconds sinir{0};             // 0: no time limit
  bool ciktiyi_ayir = false;                      // keep standard error apart from standard output
  int cikti_fd = -1;  // >= 0: standard output goes to this descriptor, only standard error is collected
  int hata_fd = -1;   // >= 0: standard error goes to this descriptor (with cikti_fd: nothing is collected)
  // Told the child's process id once it runs, and 0 just before it is reaped,
  // so that a signal handler may pass a stop request on to it.
  std::function<void(pid_t)> izle;
  int girdi_fd = -1;  // >= 0: standard input reads from this descriptor (girdi is then ignored)
};

struct KomutSonucu {
  bool basladi = false;
  std::string baslama_hatasi;  // the system's reason when it could not start
  int cikis = -1;              // exit status when it exited
  int sinyal = 0;              // the signal that ended it, if any
  bool sure_doldu = false;     // killed because Komut::sinir passed
  std::string cikti;           // standard output (and error, unless kept apart)
  std::string hata_cikti;      // standard error when kept apart
  bool Basarili() const { return basladi && sinyal == 0 && cikis == 0; }
  // "exit status N", "signal: killed", or the start error.
  std::string DurumMetni() const;
};

KomutSonucu Calistir(const Komut& k);

// A program left running in the background: its process id and a pidfd
// that becomes readable once it has ended (reap it with Bekle).
struct ArkaSurec {
  pid_t pid = -1;
  Fd pidfd;
};
// Starts k.argv like Calistir (k.ortam and k.dizin honoured) with standard
// input, output and error on /dev/null, and returns at once. On failure pid
// is -1 and hata holds the reason.
ArkaSurec Baslat(const Komut& k, std::string& hata);
// Reaps an ended (or ending) background program; its result.
KomutSonucu Bekle(ArkaSurec& s);

// "<program> <args joined by blanks>: <status>: <trimmed combined output>";
// the output part is left out when there is none.
std::string KomutHatasi(const Komut& k, const KomutSonucu& s);

// The file a program name runs from: a name with a slash as it is, else the
// first executable of that name on PATH; "" when there is none.
std::string YolBul(const std::string& ad);

// The seam tests replace: everything that runs programs takes one of these.
using Calistirici = std::function<KomutSonucu(const Komut&)>;
inline Calistirici GercekCalistirici() { return Calistir; }

}  // namespace metin

namespace metin {

// A program on a pseudo-terminal of its own: it leads a new session with the
// terminal as its controlling terminal and as its only descriptors 0-2.
// Destroying it ends the whole session (see OturumuBitir).
class PtySureci {
 public:
  PtySureci() = default;
  PtySureci(PtySureci&& o) noexcept;
  PtySureci& operator=(PtySureci&& o) noexcept;
  PtySureci(const PtySureci&) = delete;
  PtySureci& operator=(const PtySureci&) = delete;
  ~PtySureci() { Bitir(); }

  int ana() const { return ana_.get(); }  // the terminal's controlling side
  pid_t pid() const { return pid_; }
  // Hands the controlling side over (an owner that reads it asynchronously).
  Fd AnaBirak() { return std::move(ana_); }
  // Sets the window size; false with errno when the terminal refuses.
  bool Boyut(uint16_t satir, uint16_t sutun) const;
  // SIGKILL to every process of the session (a program that made a session
  // of its own is left alone), closes the terminal, reaps the leader. Safe to
  // call more than once.
  void Bitir();

 private:
  friend PtySureci PtyBaslat(const Komut& k, std::string& hata);
  Fd ana_;
  pid_t pid_ = -1;
};

// Starts k.argv (argv[0] looked up on PATH when it has no slash) with k.ortam
// (absent: ours) in k.dizin (empty: ours); no window size is set. Signal mask
// empty and every disposition default in the child. On failure returns an
// empty PtySureci (pid() < 0) and sets hata to the system's reason; a program
// that cannot be executed counts as a failed start.
PtySureci PtyBaslat(const Komut& k, std::string& hata);

// Sets the window size of a pseudo-terminal; false (errno set) when refused.
bool PtyBoyut(int fd, uint16_t satir, uint16_t sutun);

// Every process whose session is sid (read from /proc), SIGKILLed until none
// is left or a few rounds passed. Returns how many were signalled.
int OturumuOldur(pid_t sid);

}  // namespace metin
