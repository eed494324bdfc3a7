#pragma once
// Services of the agent's mail and long-running jobs, called from the core.
#include <cstdint>
#include <string>

namespace ajan {

class Ajan;

// Daemon start: removes leftovers of a time-machine preview that no longer runs.
void CleanTimeMachineIfIdle(Ajan& a);
// After a site is created or deleted: rewrites the sending-limit map.
void refreshSendMap(Ajan& a);
// Site deletion: moves the domain's mail away and removes its keys.
void trashMailDomain(Ajan& a, const std::string& domain);

// Jobs of the agent's subcommands; a failure is thrown as metin::Hata.
void RunBackup();
void RunRestore(const std::string& yedek_id, int64_t site_id, const std::string& domain,
                const std::string& kapsam, bool once_yedek);
void RunTimeMachine(const std::string& yedek_id, int64_t site_id, const std::string& domain,
                    const std::string& php, const std::string& panel_adresi);
void RunMailMigration(const std::string& adres);
void RunGuncelleme(const std::string& surum);

}  // namespace ajan
