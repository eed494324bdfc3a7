#pragma once
// The time machine: one site's older snapshot served as a temporary copy on
// its own port, behind the panel session. The agent commands that open,
// report and close it, the clean-up that removes every trace of it, and the
// preview job's parts that tests call directly.
// Failures are thrown as metin::Hata carrying the message the panel shows.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "ajanproto/kayitlar.h"

namespace ajan {

class Ajan;

// Where a preview lives. Fixed on a server; unit tests point them at a
// scratch folder.
struct ZamanYollari {
  std::string nginx = "/etc/nginx/panel/sites/_zaman.conf";
  std::string kok = "/srv/zaman";            // <domain>/ the copy, .acilis/ the restore stage
  std::string calisma = "/run/norvik-zaman";  // php-fpm.conf, php.sock, fpm.pid
  std::string sertifikalar = "/etc/letsencrypt/live";
};
ZamanYollari& zamanYollari();

inline constexpr const char* kZamanUnit = "norvik-zaman.service";
inline constexpr int kZamanPort = 47389;
inline constexpr int64_t kZamanOmru = 7200;  // seconds from the moment it is ready

std::string zamanJSONYolu();  // <backup status folder>/zaman.json

// The base names of configuration files whose database names the copy gets.
bool zamanAyarDosyasi(std::string_view ad);
// ^zm[0-9]+_[a-z0-9_]+$: the names of preview databases and their users.
bool onizlemeAdi(std::string_view ad);

// ---- Agent commands ----

// zaman_ac: checks the request, stops an open preview, starts the job's unit.
void startTimeMachine(Ajan& a, const ajanproto::Request& r);
// zaman_durum: the state file, answered as closed when its unit is gone.
ajanproto::ZamanDurum timeMachineStatus(Ajan& a);
// zaman_kapat: stops the unit, or cleans up directly when none runs.
void stopTimeMachine(Ajan& a);
// Puts the closed block in place of the preview's nginx block (reloading
// nginx), removes every preview database and user, the copy and the runtime
// folder; each step runs whatever the others met. Returns the error of the
// last removal, empty when it worked.
std::string cleanTimeMachine(Ajan& a);
// The nginx block on the preview port while no preview is open: nginx keeps
// the port, answering 404, so that no site's user can ever listen there.
std::string zamanKapaliNginx();
// What the panel is told when the copy of a preview could not be removed
// (the reason goes to the agent's log: it names paths).
inline constexpr const char* kTemizlenemedi =
    "önizleme kopyası tamamen silinemedi; ayrıntı sunucu günlüğünde, yeni önizleme açılamayabilir";

// ---- The preview job ----

// The preview's address from the panel address: https with the panel's host
// when that host has a certificate of its own here, else http; port 47389.
struct onizlemeAdresi {
  bool TLS = false;
  std::string Host;   // the certificate's host name when TLS is on
  std::string Adres;  // scheme://host:47389, without the closing slash
};
onizlemeAdresi previewAddress(const std::string& panel);

// Every whole-word appearance of `eski` in `metin` replaced by `yeni`; a
// word is made of ASCII letters, digits and the underscore.
std::string kelimeDegistir(std::string_view metin, std::string_view eski, std::string_view yeni);

// Rewrites the configuration files of the copy below `klasor` so that they
// name the preview databases; the top-level wp-config.php also gets the
// preview's address. Only a failed write back is an error.
void rewriteTimeMachineConfig(const std::string& klasor, const std::map<std::string, std::string>& adlar,
                              const std::string& adres);

// Creates the preview database P, loads the dump into it and gives it a user
// of the same name with the live user S's password hash where there is one.
void loadTimeMachineDB(Ajan& a, const std::string& s, const std::string& p, const std::string& dokum);

// The two rendered configuration files of a preview.
struct zamanSablonVerisi {
  std::string Domain, User, Dir;
  bool TLS = false;
  std::string Host, YedekID, PanelURL, PanelListen;
};
std::string renderZamanFPM(const zamanSablonVerisi& v);
std::string renderZamanNginx(const zamanSablonVerisi& v);

// The whole zaman-ac subcommand; throws the job's error.
void runTimeMachine(Ajan& a, const std::string& yedek_id, int64_t site_id, const std::string& domain,
                    const std::string& php, const std::string& panel);

}  // namespace ajan
