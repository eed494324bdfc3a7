// The start-up sync: the panel database is the source of truth for every
// site's settings, so shortly after each start the panel pushes the stored
// record of every active or suspended site to the agent, one after another.
#include <thread>

#include "db/db.h"
#include "metin/gunluk.h"
#include "web/durma.h"
#include "web/siteler.h"

namespace web {

siteKilitleri::Kilit siteKilitleri::Al(int64_t site) {
  std::shared_ptr<std::mutex> mu;
  {
    std::lock_guard l(mu_);
    auto& w = m_[site];
    mu = w.lock();
    if (!mu) {
      mu = std::make_shared<std::mutex>();
      w = mu;
    }
    // Locks nobody holds any more are dropped now and then.
    if (m_.size() > 64) std::erase_if(m_, [](auto& e) { return e.second.expired(); });
  }
  Kilit k{mu, std::unique_lock<std::mutex>(*mu)};
  return k;
}

void siteEsitle(Server& s, Durma& dur, const std::function<void()>& gonderim, std::chrono::milliseconds bekleme) {
  if (!dur.Bekle(bekleme)) return;
  // The whole list is read before any agent call.
  std::vector<std::pair<int64_t, std::string>> siteler;
  try {
    s.DB.Her("SELECT id, domain FROM sites WHERE status IN ('aktif', 'askida')", [&](const db::Sutunlar& c) {
      if (c.Bos(0) || c.Bos(1)) return;  // an unreadable row is skipped
      siteler.emplace_back(c.Int(0), std::string(c.Metin(1)));
    });
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("site eşitleme: ") + e.what());
    return;
  }
  gonderim();
  for (auto& [id, domain] : siteler) {
    if (dur.Durdu()) return;
    std::string hata;
    {
      auto kilit = s.SiteKilit.Al(id);
      auto a = siteAyar(s, id);
      if (!a.hata.empty()) {
        hata = a.hata;
      } else {
        ajanproto::Request q;
        q.Komut = "site_ayarla";
        q.SiteID = id;
        q.Domain = domain;
        q.Ayar = std::move(a.ayar);
        auto c = s.Ajan.Call(q);
        if (c.hata) hata = *c.hata;
      }
    }
    if (!hata.empty()) {
      metin::Gunluk("site eşitleme " + domain + ": " + hata);
      s.DB.Audit(0, "site_esitleme_hata", domain + ": " + hata, "");
    }
  }
}

std::future<void> Server::SyncSites(Durma& dur) {
  std::promise<void> bitti;
  auto f = bitti.get_future();
  std::thread([this, &dur, bitti = std::move(bitti)]() mutable {
    siteEsitle(*this, dur, [this] { syncGonderim(*this); });
    bitti.set_value_at_thread_exit();
  }).detach();
  return f;
}

}  // namespace web
