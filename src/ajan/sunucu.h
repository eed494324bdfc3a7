#pragma once
// The agent program's two modes: the daemon on its Unix socket, and one job
// run in the foreground.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ajan/ajan.h"

namespace ajan {

inline constexpr const char* kPortlarDosyasi = "/etc/nginx/panel/ports.env";
inline constexpr size_t kIstekSiniri = 16 * 1024 * 1024;
// Objects and arrays nested in a request at most (a request needs a handful).
inline constexpr int kIstekDerinligi = 64;

// The first valid port of `key` in the ports file, else the default.
int readPort(const std::string& key, int varsayilan, const std::string& dosya = kPortlarDosyasi);

// The peer's uid from SO_PEERCRED; nullopt with the reason in `hata`.
std::optional<uid_t> peerUID(int fd, std::string& hata);
// Only root and the panel's user may talk to the agent.
inline bool PeerIzinli(uid_t uid, uid_t panel_uid) { return uid == 0 || uid == panel_uid; }

// The three commands that the panel asks for on every view leave no log line.
bool KomutLoglanir(const std::string& komut);
std::string KomutSatiri(const Request& r, const Response& c, std::chrono::nanoseconds sure);

// Serves one accepted connection and closes it.
void handle(Ajan& a, int conn, uid_t panel_uid);

// Daemon mode; returns the exit status.
int Daemon();

// A job subcommand, parsed.
struct Is {
  std::string ad;  // the subcommand
  std::vector<std::string> args;
  int64_t site_id = 0;
  bool once_yedek = false;
};
// Throws metin::Hata with the usage text or "geçersiz site numarası".
Is ParseJob(const std::vector<std::string>& args);
// Parses and runs one job; `surum` writes the version to standard output.
void runJob(const std::vector<std::string>& args);

// Program entry of both modes; returns the exit status.
int Ana(int argc, char** argv);

}  // namespace ajan
