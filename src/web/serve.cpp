// `serve`: settings from the environment, the application object, the HTTP
// server, the background tasks and the orderly stop on SIGINT or SIGTERM.
#include "web/serve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "auth/auth.h"
#include "db/db.h"
#include "metin/fd.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/metin.h"
#include "web/dns/dns.h"
#include "web/posta/gonderim.h"
#include "web/saglik/saglik.h"
#include "web/durma.h"
#include "web/server.h"

namespace web {

namespace {

std::string Ortam(const char* ad, const char* varsayilan = "") {
  const char* v = std::getenv(ad);
  return (v && *v) ? std::string(v) : std::string(varsayilan);
}
bool Bayrak(const char* ad) { return Ortam(ad) == "1"; }

// A positive whole number from the environment, or the default.
size_t SayiAyari(const char* ad, size_t varsayilan) {
  std::string v = Ortam(ad);
  if (v.empty()) return varsayilan;
  size_t n = 0;
  auto [son, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || son != v.data() + v.size() || n == 0) {
    metin::Gunluk(std::string(ad) + ": " + metin::Q(v) + " geçersiz, " + std::to_string(varsayilan) + " kullanılıyor");
    return varsayilan;
  }
  return n;
}

// Every connection holds a descriptor, and a request may hold a few more
// (the agent, the database, a file): the soft limit (often 1,024) goes up to
// the hard one, which the administrator sets.
void TanimlayiciSiniriniYukselt(size_t baglanti) {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return;
  if (l.rlim_cur < l.rlim_max) {
    l.rlim_cur = l.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &l);
  }
  if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur < baglanti + 256)
    metin::Gunluk("açık dosya sınırı (" + std::to_string(l.rlim_cur) + ") bağlantı sınırına (" +
                  std::to_string(baglanti) + ") yetmeyebilir");
}

}  // namespace

bool OzelIPv4(const std::string& ip) {
  in_addr a;
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return true;
  uint32_t h = ntohl(a.s_addr);
  return (h >> 24) == 10 || (h >> 20) == (172u << 4 | 1) || (h >> 16) == (192u << 8 | 168) || (h >> 24) == 127 ||
         h == 0;
}

std::string PublicIP(const std::string& cozucu) {
  metin::Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) return {};
  sockaddr_in hedef{};
  hedef.sin_family = AF_INET;
  hedef.sin_port = htons(53);
  if (inet_pton(AF_INET, cozucu.c_str(), &hedef.sin_addr) != 1) return {};
  // connect() on a datagram socket only picks the route and the local
  // address; nothing is sent.
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&hedef), sizeof hedef) != 0) return {};
  sockaddr_in yerel{};
  socklen_t n = sizeof yerel;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&yerel), &n) != 0) return {};
  char b[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &yerel.sin_addr, b, sizeof b)) return {};
  std::string ip = b;
  return OzelIPv4(ip) ? std::string() : ip;
}

int Serve(db::DB& veritabani) {
  // Signals go to the watcher thread only; every thread made from here on
  // inherits the mask.
  sigset_t sinyaller;
  sigemptyset(&sinyaller);
  sigaddset(&sinyaller, SIGINT);
  sigaddset(&sinyaller, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinyaller, nullptr);

  auth::Hazirla();
  bool guvenli = Bayrak("PANEL_SECURE_COOKIE");
  std::string soket = Ortam("PANEL_AJAN_SOCKET");
  std::unique_ptr<Server> s = Server::New(veritabani, guvenli, soket);
  // The proxy's addresses, separated by commas.
  for (auto& parca : metin::Bol(Ortam("PANEL_TRUST_PROXY"), ',')) {
    std::string ad(metin::Kirp(parca));
    if (ad.empty()) continue;
    std::string ip = KanonikIP(ad);
    if (ip.empty()) {
      metin::Gunluk("PANEL_TRUST_PROXY: " + metin::Q(ad) + " bir IP adresi değil, yok sayıldı (vekilin adresini yazın, ör. 127.0.0.1)");
      continue;
    }
    s->Vekiller.push_back(ip);
  }
  s->TrustProxy = !s->Vekiller.empty();
  s->WebmailURL = Ortam("PANEL_WEBMAIL_URL");
  // The public resolver ("address" or "address:port"); 8.8.8.8:53 by default.
  if (std::string c = Ortam("PANEL_GENEL_COZUCU"); !c.empty()) {
    auto iki = c.rfind(':');
    int port = 53;
    if (iki != std::string::npos && c.find(':') == iki) {
      port = std::atoi(c.c_str() + iki + 1);
      c = c.substr(0, iki);
    }
    if (port > 0 && port < 65536) disCozucu().Ayarla(c, uint16_t(port));
  }
  // The WordPress API's base address; the public one by default.
  s->WPAPI = Ortam("PANEL_WPAPI");
  std::string ip = Ortam("PANEL_SUNUCU_IP");
  s->SunucuIP = ip.empty() ? PublicIP(disCozucu().Adres()) : ip;
  StartAutoSSL(*s, std::chrono::minutes(5));
  s->PMAURL = Ortam("PANEL_PMA_URL");
  s->DNSBLCozucu = Ortam("PANEL_DNSBL_COZUCU");
  s->dnsbl->listeler = dnsblListeleri(Ortam("PANEL_DNSBL_BOLGELER"), Ortam("PANEL_DNSBL_SAYFALARI"));
  s->SFTPHost = Ortam("PANEL_SFTP_HOST");
  s->SFTPPort = Ortam("PANEL_SFTP_PORT", "22");
  s->Posta.Sunucu = Ortam("PANEL_POSTA_SUNUCU");
  s->Posta.IMAP = Ortam("PANEL_POSTA_IMAP", "993");
  s->Posta.POP3 = Ortam("PANEL_POSTA_POP3", "995");
  s->Posta.SMTP = Ortam("PANEL_POSTA_SMTP", "465");
  s->Posta.Gonderim = Ortam("PANEL_POSTA_GONDERIM", "587");
  std::string adres = Ortam("PANEL_LISTEN", "127.0.0.1:47380");

  auto zincir = s->Handler();
  Sinirlar sinirlar;
  sinirlar.baglanti = SayiAyari("PANEL_BAGLANTI_SINIRI", sinirlar.baglanti);
  sinirlar.adres_baglanti = SayiAyari("PANEL_ADRES_BAGLANTI_SINIRI", sinirlar.adres_baglanti);
  sinirlar.adres_muaf = s->Vekiller;
  TanimlayiciSiniriniYukselt(sinirlar.baglanti);
  HTTPSunucu sunucu(*zincir, sinirlar);

  Durma dur;
  // Background work, each bound to the stop signal. The certificate task
  // and the health reports join with their subsystems.
  std::thread temizlik([&] {
    do {
      auth::PurgeExpiredSessions(veritabani);
    } while (dur.Bekle(std::chrono::hours(1)));
  });
  std::mutex durdu_mu;
  bool durduruldu = false;
  std::thread bekci([&] {
    int sig = 0;
    sigwait(&sinyaller, &sig);
    {
      std::lock_guard l(durdu_mu);
      if (durduruldu) return;  // serving already ended for another reason
      durduruldu = true;
    }
    dur.Durdur();
    // The certificate task drops its pass at the next step (no waiting here).
    if (s->OtoSSL) s->OtoSSL->Durdur(std::chrono::milliseconds(0));
    sunucu.Durdur(std::chrono::seconds(10));
    metin::Gunluk("Panel durduruldu");
  });

  metin::Gunluk("Panel çalışıyor: http://" + adres);
  try {
    sunucu.Dinle(adres);
  } catch (const std::exception& e) {
    {
      std::lock_guard l(durdu_mu);
      durduruldu = true;
    }
    dur.Durdur();
    temizlik.join();
    if (s->OtoSSL && !s->OtoSSL->Durdur(std::chrono::seconds(1))) {
      std::fflush(stderr);
      std::_Exit(1);
    }
    // Wake the watcher so it can end, then stop listening for signals.
    pthread_kill(bekci.native_handle(), SIGTERM);
    bekci.join();
    throw;
  }
  // After the certificate task, before the health task.
  auto servisler = s->ServisSayaci(dur);
  auto esitleme = s->SyncSites(dur);
  auto saglik = StartSaglik(*s, dur);
  bool zamaninda = sunucu.Calistir();
  bekci.join();
  temizlik.join();
  // A sync still waiting on the agent does not hold the stop either.
  if (esitleme.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) zamaninda = false;
  if (servisler.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) zamaninda = false;
  // A health run still waiting on a probe or the agent is not waited for
  // either; one started from the sites page holds the run lock.
  if (saglik.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) zamaninda = false;
  if (!s->saglikMu.try_lock()) zamaninda = false;
  else s->saglikMu.unlock();
  // The certificate task gets what is left of the stop's 10 seconds; a pass
  // still waiting on the agent then is cut off with the process.
  if (s->OtoSSL && !s->OtoSSL->Durdur(std::chrono::seconds(1))) zamaninda = false;
  if (!zamaninda) {
    // A request still running after the deadline is cut off: its task holds
    // the connection and the application object, so end here.
    std::fflush(stderr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace web
