#pragma once
// A site's application once its unit exists: start, stop and restart, its
// state, the one-off maintenance commands (npm, pip, manage.py) run as
// transient units, and the journal of either. None of this takes the
// operation lock; everything goes through systemd and one state file.
// Failures are thrown as metin::Hata carrying the panel's message.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ajanproto/sonuc.h"

namespace ajan {

class Ajan;

std::string appCommandUnit(const std::string& user);  // norvik-app-komut-<user>.service
std::string appStatePath(const std::string& user);    // /run/norvik-app/<user>.komut
inline constexpr const char* kAppStateDir = "/run/norvik-app";
// The largest journal text handed to the panel; the tail is kept.
inline constexpr size_t kAppLogLimit = 262144;

// `systemctl show` output read as property -> value; lines without '=' are skipped.
std::map<std::string, std::string> parseUnitProps(const std::string& out);
// systemctl show <unit> --timestamp=unix -p <name>...; a failure gives an empty map.
std::map<std::string, std::string> unitProps(const Ajan& a, const std::string& unit,
                                             const std::vector<std::string>& names);

// The state from the service unit's properties, the state file's text (absent
// when there is none) and the command unit's properties.
ajanproto::AppDurum appStatusFrom(const std::map<std::string, std::string>& service,
                                  const std::optional<std::string>& stateText,
                                  const std::map<std::string, std::string>& command);

// What a one-off command needs to know of the service unit file.
struct appUnitInfo {
  std::string path;  // the unit's PATH
  bool pathFound = false;
  std::string lang, version, workdir;
};
appUnitInfo parseAppUnit(const std::string& text);

// A one-off command ready to hand to systemd-run.
struct appCommandPlan {
  std::string text;               // display text, also the state file's content
  std::vector<std::string> args;  // systemd-run's arguments
};
// Checks the unit's settings and the command key and builds systemd-run's
// arguments. `isDir` and `exists` look at the disk (a folder; any file,
// links not followed), so that tests can answer for them.
appCommandPlan planAppCommand(int64_t id, const std::string& domain, const std::string& unitText,
                              const std::string& key, const std::function<bool(const std::string&)>& isDir,
                              const std::function<bool(const std::string&)>& exists);

// journalctl's arguments for the service ("" or "uygulama") or the last
// command ("komut", from one second before the state file's time on, when
// there is one); throws "geçersiz günlük" for any other name.
std::vector<std::string> appLogArgs(const std::string& user, const std::string& which,
                                    std::optional<time_t> stateTime);
// The journal text cut to its last kAppLogLimit bytes.
std::string cutAppLog(std::string text);

// The four commands' routines.
void appAction(Ajan& a, int64_t id, const std::string& domain, const std::string& ad);
ajanproto::AppDurum appStatus(const Ajan& a, const std::string& user);
void appCommand(Ajan& a, int64_t id, const std::string& domain, const std::string& ad);
std::string appLog(const Ajan& a, const std::string& user, const std::string& which);

}  // namespace ajan
