// Runs, stored reports, the daily task's clock and the page, against a
// stand-in agent, small local web servers for the sites and a stand-in of the
// WordPress API.
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>

#include "db/db.h"
#include "metin/json.h"
#include "web/dns/dns.h"
#include "web/durma.h"
#include "web/posta/dnsmasq.h"
#include "web/saglik/mini_http.h"
#include "web/saglik/saglik.h"
#include "web/site_ortam.h"

namespace web {
namespace {

// The agent answers every command in a thread of its own, as the real one does.
struct Ortam : SiteOrtam {
  explicit Ortam(SahteAjan::Cevapci c) : SiteOrtam(std::move(c), true) {}
  // Inserts the site under account 1 and returns a row filled from the same arguments plus the new
  // id, without reading the table back. A field added to siteRow stays at its default here until
  // it is set by hand.
  siteRow Site(const std::string& domain, const std::string& durum = "aktif", const std::string& php = "8.3") {
    siteRow x;
    x.ID = db->Exec("INSERT INTO sites (account_id, domain, status, php_version) VALUES (1, ?, ?, ?)", domain, durum,
                    php)
               .son_id;
    x.Domain = domain;
    x.Status = durum;
    x.PHPVersion = php;
    return x;
  }
};

// One good result for each kind of check, in the order of saglikTurleri. The page test replaces
// entries by position, so a change in that order moves what it replaces.
std::vector<saglikDenetim> Sonuclar() {
  std::vector<saglikDenetim> l;
  for (auto& t : saglikTurleri()) l.push_back({t.Kod, "ok", std::string("iyi ") + t.Kod});
  return l;
}

// The simplest agent: it accepts every command and sends no data back.
std::optional<ajanproto::Response> Tamam(const ajanproto::Request&) {
  ajanproto::Response r;
  r.OK = true;
  return r;
}

TEST(SaglikKayit, KeepsTheNewest90AndReadsThemBack) {
  Ortam o(Tamam);
  auto a = o.Site("a.test"), b = o.Site("b.test");
  // The other site gets its single report first, so that the pruning below has a row it must leave
  // alone.
  saglikKaydet(*o.srv, b.ID, 5, 50, "F", Sonuclar());
  for (int i = 1; i <= 90; ++i) saglikKaydet(*o.srv, a.ID, i, i, "A", Sonuclar());
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_health WHERE site_id = " + std::to_string(a.ID)), 90);
  // The 91st prunes the oldest, and only this site's.
  saglikKaydet(*o.srv, a.ID, 91, 91, "A", Sonuclar());
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_health WHERE site_id = " + std::to_string(a.ID)), 90);
  EXPECT_EQ(o.Say("SELECT MIN(checked_at) FROM site_health WHERE site_id = " + std::to_string(a.ID)), 2);
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_health WHERE site_id = " + std::to_string(b.ID)), 1);

  // Newest first: of the reports 2 to 91 that are left, thirty run from 91 down to 62.
  auto g = saglikGecmis(*o.srv, a.ID, 30);
  ASSERT_EQ(g.size(), 30u);
  EXPECT_EQ(g.front().Zaman, 91);
  EXPECT_EQ(g.back().Zaman, 62);
  ASSERT_EQ(g.front().Denetimler.size(), 8u);
  EXPECT_EQ(g.front().Denetimler[0].Kod, "ssl");
  EXPECT_EQ(g.front().Denetimler[0].Mesaj, "iyi ssl");
  auto json = o.db->QueryRow("SELECT details FROM site_health ORDER BY id DESC LIMIT 1")->Metin(0);
  // Pins the stored form, with its key order and no spaces. The first 45 characters are exactly
  // the first result, from the opening bracket to its closing brace.
  EXPECT_EQ(json.substr(0, 45), "[{\"kod\":\"ssl\",\"durum\":\"ok\",\"mesaj\":\"iyi ssl\"}");

  // An unreadable text leaves the results empty; the latest is by id.
  o.db->Exec("INSERT INTO site_health (site_id, checked_at, score, grade, details) VALUES (?, 91, 10, 'F', 'bozuk')",
             a.ID);
  EXPECT_TRUE(saglikGecmis(*o.srv, a.ID, 1).front().Denetimler.empty());
  // The broken row has the same checked_at, 91, as the newest good one, so only the id can make
  // its F win over the A.
  auto sonlar = saglikSonlar(*o.srv);
  EXPECT_EQ(sonlar[a.ID].Not, "F");
  EXPECT_EQ(sonlar[b.ID].Puan, 50);
}

// Sites are added out of order to show the sorting. A suspended site still counts as live, while
// one that is being set up is left out.
TEST(SaglikKayit, LiveSitesByDomain) {
  Ortam o(Tamam);
  o.Site("c.test", "askida");
  o.Site("a.test");
  o.Site("b.test", "kuruluyor");
  auto l = tumSiteler(*o.srv);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].Domain, "a.test");
  EXPECT_EQ(l[1].Domain, "c.test");
  EXPECT_EQ(l[1].Status, "askida");
  EXPECT_EQ(l[1].PHPVersion, "8.3");
}

// The pieces of one full run: sites on a local web server, the WordPress API
// stand-in and an agent whose screenshot takes a while.
struct Calisma {
  // Guards the screenshot counters and bekle, which agent threads and the test thread share.
  // http_port is atomic instead, because tests set it once the agent already exists and the
  // answers read it without the lock.
  std::mutex mu;
  std::condition_variable cv;
  // suren counts the screenshots under way now, and en_cok keeps the highest value it has reached,
  // so the limit can be checked after the run is over.
  int suren = 0, en_cok = 0;
  bool bekle = false;  // ekran_al waits until released
  bool bilgi_hata = false;
  bool bitti = false;
  std::atomic<int> http_port{0};
  std::string wp_site;

  // Answers by command name. A command that is not listed gets a bare OK, so a run can go through
  // without an answer for each command it sends.
  std::optional<ajanproto::Response> Cevap(const ajanproto::Request& q) {
    ajanproto::Response r;
    r.OK = true;
    if (q.Komut == "bilgi") {
      if (bilgi_hata) {
        r.OK = false;
        r.Hata = "ajan meşgul";
        return r;
      }
      r.HTTPPort = http_port;
      r.HTTPSPort = 1;  // nothing listens there: no site here speaks https
    } else if (q.Komut == "yedek_durum") {
      ajanproto::YedekInfo y;
      y.Kurulu = true;
      r.Yedek = y;
    } else if (q.Komut == "disk") {
      // Six GiB, enough for the disk check to warn. The cast comes before the shift because 6 <<
      // 30 does not fit in a 32-bit int.
      r.SiteDisk = {{"yavas.test", int64_t(6) << 30}};
    } else if (q.Komut == "wp_bilgi") {
      // For other domains the answer is still OK but has no WP part, which the check reads as a
      // site without WordPress.
      if (q.Domain == wp_site) {
        ajanproto::WPBilgi w;
        w.Surum = "6.5.2";
        w.Eklentiler = {{"eski/eski.php", "Eski Eklenti", "1.0"}, {"yeni/yeni.php", "Yeni Eklenti", "2.0"}};
        r.WP = w;
      }
    } else if (q.Komut == "ekran_al") {
      std::unique_lock l(mu);
      ++suren;
      en_cok = std::max(en_cok, suren);
      // Wakes the earlier arrivals so that they look at the new count. The one-second cap is
      // needed for the tail of a run: once fewer than four sites are left, the count can no longer
      // reach four.
      cv.notify_all();
      // Stays until four are under way (or a second passed), so a fifth
      // would show up if the slots let it through.
      cv.wait_for(l, std::chrono::seconds(1), [&] { return suren >= 4 || bitti; });
      // Holds the screenshot, and with it the whole run, for as long as a test keeps bekle set.
      // Waiting gives up mu, so other screenshots can still come in and be counted.
      cv.wait(l, [&] { return !bekle; });
      --suren;
    }
    return r;
  }
};

// One server plays all the sites and tells them apart by the Host header, with the port cut off.
// One site sends all three security headers, one is slow and sends none, and other names send only
// the first header.
std::string SiteCevap(const MiniIstek& i) {
  std::string host = i.host.substr(0, i.host.find(':'));
  if (host == "saglam.test")
    return MiniHTTP::Cevap(200, {"X-Content-Type-Options: nosniff", "X-Frame-Options: SAMEORIGIN",
                                 "Referrer-Policy: strict-origin-when-cross-origin"},
                           "merhaba");
  if (host == "yavas.test") {
    std::this_thread::sleep_for(std::chrono::milliseconds(850));
    return MiniHTTP::Cevap(200, {}, "yavaş");
  }
  return MiniHTTP::Cevap(200, {"X-Content-Type-Options: nosniff"}, "wp");
}

// Plays the two update addresses. The offered core version, 6.5.2, is the one the agent reports as
// installed, so no core update is due even though the offer says upgrade; only the plugin answer
// can cause a warning.
std::string WPCevap(const MiniIstek& i) {
  if (i.yontem == "GET" && i.yol == "/core/version-check/1.7/")
    return MiniHTTP::Cevap(200, {"Content-Type: application/json"},
                           R"({"offers":[{"response":"upgrade","current":"6.5.2"}]})");
  if (i.yontem == "POST" && i.yol == "/plugins/update-check/1.1/") {
    std::map<std::string, std::vector<std::string>> form;
    SorguAyristir(i.govde, form);
    auto j = metin::json::parse(form["plugins"].at(0));
    metin::json cevap = {{"plugins", metin::json::object()}};
    // Only plugins at version 1.0 get a newer one, 1.4. Of the two the agent lists, that is the
    // first, so the report has to speak of one plugin.
    for (auto& [dosya, ek] : j["plugins"].items())
      if (ek["Version"] == "1.0") cevap["plugins"][dosya] = {{"new_version", "1.4"}, {"slug", "eski"}};
    return MiniHTTP::Cevap(200, {"Content-Type: application/json"}, cevap.dump());
  }
  return MiniHTTP::Cevap(404, {});
}

TEST(SaglikCalisma, AFullRunStoresOneReportPerSiteFourAtATime) {
  // Declared before the environment because the agent's answers use it by reference. Locals are
  // destroyed in reverse order, so it outlives the agent that calls into it.
  Calisma c;
  c.wp_site = "wp.test";
  Ortam o([&](const ajanproto::Request& q) { return c.Cevap(q); });
  MiniHTTP siteler(SiteCevap);
  MiniHTTP wp(WPCevap);
  c.http_port = siteler.Port();
  o.srv->WPAPI = "http://127.0.0.1:" + std::to_string(wp.Port());
  // Three sites with a character of their own and seven plain ones make ten, more than twice the
  // four slots.
  std::vector<siteRow> l = {o.Site("saglam.test"), o.Site("wp.test"), o.Site("yavas.test", "aktif", "8.1")};
  for (int i = 0; i < 7; ++i) l.push_back(o.Site("ek" + std::to_string(i) + ".test"));

  // The return value is the reason for a failure, so an empty one means the run went through.
  EXPECT_FALSE(saglikCalistir(*o.srv, metin::Baglam::Sureli(std::chrono::seconds(60)), l));
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_health"), 10);
  EXPECT_EQ(o.ajan.Say("ekran_al"), 10);
  EXPECT_EQ(o.ajan.Say("wp_bilgi"), 10);
  EXPECT_EQ(o.ajan.Say("bilgi"), 1);  // the shared inputs are gathered once
  // At most four shows that the limit holds. Exactly four shows that sites really are checked side
  // by side, which a run doing them one by one would fail.
  EXPECT_LE(c.en_cok, 4);
  EXPECT_EQ(c.en_cok, 4);

  // Turns a site's newest report into a map by check code. If there is no report, at throws and
  // the test fails there; a missing check gives an empty entry, which fails the comparison.
  auto rapor = [&](const siteRow& s) {
    auto g = saglikGecmis(*o.srv, s.ID, 1);
    std::map<std::string, saglikDenetim> m;
    for (auto& d : g.at(0).Denetimler) m[d.Kod] = d;
    return m;
  };
  auto saglam = rapor(l[0]);
  EXPECT_EQ(saglam["baslik"].Durum, "ok");
  EXPECT_EQ(saglam["hiz"].Durum, "ok");
  EXPECT_EQ(saglam["wp"].Mesaj, "Sitede WordPress yok.");
  EXPECT_EQ(saglam["posta"].Mesaj, "Bu sitenin e-postası bu sunucuda değil.");
  EXPECT_EQ(saglam["yedek"].Mesaj, "Bu sitenin hiç yedeği yok.");
  EXPECT_EQ(saglam["ssl"].Durum, "hata");
  auto wps = rapor(l[1]);
  EXPECT_EQ(wps["wp"].Durum, "uyari");
  EXPECT_EQ(wps["wp"].Mesaj, "1 eklentinin güncellemesi var: Eski Eklenti 1.0 → 1.4.");
  EXPECT_EQ(wps["baslik"].Mesaj, "Eksik: X-Frame-Options, Referrer-Policy.");
  // This site is built to fail several checks at once: it answers after 850 ms, sends no security
  // headers, fills 6 GiB and was created with PHP 8.1 where the others have 8.3.
  auto yavas = rapor(l[2]);
  EXPECT_NE(yavas["hiz"].Durum, "ok");  // 850 ms or more: slow
  EXPECT_EQ(yavas["baslik"].Durum, "hata");
  EXPECT_EQ(yavas["disk"].Durum, "uyari");
  EXPECT_EQ(yavas["php"].Durum, "hata");
  // Every report of a run carries the run's one time.
  EXPECT_EQ(o.Say("SELECT COUNT(DISTINCT checked_at) FROM site_health"), 1);
  // The probe went through the site's own name and the agent's port.
  for (auto& i : siteler.Istekler()) EXPECT_NE(i.ham.find("User-Agent: NORVIKANT-Panel-Saglik/1.0"), std::string::npos);
}

TEST(SaglikCalisma, OneRunAtATimeAndAFailedStartStoresNothing) {
  Calisma c;
  c.bekle = true;
  Ortam o([&](const ajanproto::Request& q) { return c.Cevap(q); });
  c.http_port = 1;
  auto a = o.Site("a.test");
  std::thread ilk([&] { saglikCalistir(*o.srv, metin::Baglam::Sureli(std::chrono::seconds(60)), {a}); });
  // Waits up to four seconds, 400 times 10 ms, for the first run to reach its screenshot. From
  // then on it is surely under way and held by bekle, so the second call does not depend on
  // timing.
  for (int i = 0; i < 400 && o.ajan.Say("ekran_al") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(o.ajan.Say("ekran_al"), 1);
  EXPECT_EQ(saglikCalistir(*o.srv, metin::Baglam(), {a}), std::optional<std::string>("denetim zaten sürüyor"));
  // The page's check now says so with 400.
  Yanit w;
  Istek r;
  r.yontem = "POST";
  saglikSimdi(*o.srv, w, r, o.se, o.u, a);
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_NE(w.govde.find("Denetim yapılamadı: denetim zaten sürüyor"), std::string::npos);
  {
    // bekle changes under the mutex the screenshot waits with. Without it the change could fall
    // between that thread's look at the flag and its going to sleep, and the notice would be lost.
    std::lock_guard l(c.mu);
    c.bekle = false;
  }
  c.cv.notify_all();
  ilk.join();
  // Only the held run stored a report; the two refused ones left nothing behind.
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_health"), 1);

  c.bilgi_hata = true;
  // Getting the agent's own error, not the one about a running check, also shows that the finished
  // run has given up its turn.
  EXPECT_EQ(saglikCalistir(*o.srv, metin::Baglam(), {a}), std::optional<std::string>("ajan meşgul"));
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_health"), 1);
}

// ---- The probe's redirects ----

struct Yonlendiren {
  // The handler calls whatever f holds at that moment, so a test can change the site's behaviour
  // between requests. f has to be set before the first one, since calling an empty std::function
  // throws. The handler keeps this, so the object must stay where it was built.
  MiniHTTP site{[this](const MiniIstek& i) { return Cevap(i); }};
  // A second service on the same machine, which the probe must never reach; its connection count
  // proves that at the end of the redirect test.
  MiniHTTP dikilen{[](const MiniIstek&) { return MiniHTTP::Cevap(200, {}, "başka servis"); }};
  std::function<std::string(const MiniIstek&)> f;
  std::string Cevap(const MiniIstek& i) { return f(i); }
  // A client that knows the site's domain and the two ports it may use. Nothing is expected to
  // listen on the https port.
  saglikIstemci Istemci() {
    saglikIstemci c;
    c.Domain = "ornek.test";
    c.HTTPPort = site.Port();
    c.HTTPSPort = 1;
    return c;
  }
  std::string Adres(const std::string& host, int port) { return "http://" + host + ":" + std::to_string(port) + "/"; }
};

TEST(SaglikYoklama, RedirectsStayOnTheSitesNamesAndTheAgentsPorts) {
  Yonlendiren y;
  // To www. of the domain: followed, through 127.0.0.1, judged on the end.
  y.f = [&](const MiniIstek& i) {
    if (i.host.rfind("www.", 0) == 0) return MiniHTTP::Cevap(200, {"Referrer-Policy: no-referrer"});
    return MiniHTTP::Cevap(301, {"Location: " + y.Adres("www.ornek.test", y.site.Port())});
  };
  auto c = y.Istemci().Getir(metin::Baglam(), y.Adres("ornek.test", y.site.Port()));
  ASSERT_FALSE(c.Hata);
  EXPECT_EQ(c.Durum, 200);
  EXPECT_EQ(c.Baslik("referrer-policy"), "no-referrer");
  ASSERT_EQ(y.site.Istekler().size(), 2u);
  EXPECT_EQ(y.site.Istekler()[1].host, "www.ornek.test:" + std::to_string(y.site.Port()));

  struct {
    std::string hedef;
    const char* neden;
  } gitmeyen[] = {
      {y.Adres("baska.test", y.site.Port()), "another host"},
      {y.Adres("ornek.test", y.dikilen.Port()), "another local port"},
      {y.Adres("www.ornek.test", y.dikilen.Port()), "www. on another local port"},
      {"https://ornek.test:" + std::to_string(y.site.Port()) + "/", "https to the http port"},
      {"ftp://ornek.test/", "another scheme"},
      {y.Adres("127.0.0.1", y.dikilen.Port()), "an address"},
  };
  // A target that is not allowed is no error: the probe stops and the 302 itself becomes the
  // result, with its own headers. Adresler then holds only the first address, and the speed check
  // accepts the status.
  for (auto& g : gitmeyen) {
    y.f = [&](const MiniIstek&) { return MiniHTTP::Cevap(302, {"Location: " + g.hedef, "X-Frame-Options: DENY"}); };
    auto c = y.Istemci().Getir(metin::Baglam(), y.Adres("ornek.test", y.site.Port()));
    ASSERT_FALSE(c.Hata) << g.neden;
    EXPECT_EQ(c.Durum, 302) << g.neden;
    EXPECT_EQ(c.Baslik("X-Frame-Options"), "DENY") << g.neden;
    EXPECT_EQ(c.Adresler.size(), 1u) << g.neden;
    EXPECT_EQ(hizDenetim(c.Durum, c.Ms).Durum, "ok") << g.neden;
  }
  EXPECT_EQ(y.dikilen.Baglanti(), 0);

  // Six hops within the site's names: five requests, the fifth answer stays.
  int n = 0;
  y.f = [&](const MiniIstek&) {
    ++n;
    // The path changes with every answer, /adim1, then /adim2, so the probe has to stop because of
    // the number of hops and not because an address came back.
    return MiniHTTP::Cevap(307, {"Location: /adim" + std::to_string(n)});
  };
  auto zincir = y.Istemci().Getir(metin::Baglam(), y.Adres("ornek.test", y.site.Port()));
  EXPECT_EQ(zincir.Durum, 307);
  EXPECT_EQ(zincir.Adresler.size(), 5u);
  EXPECT_EQ(n, 5);
}

TEST(SaglikYoklama, NoAnswerAndTheDialSeam) {
  Yonlendiren y;
  y.f = [](const MiniIstek&) { return MiniHTTP::Cevap(200, {}); };
  int kapali = 0;
  {
    // Takes a free port from the system and gives it back at the end of the block, which leaves a
    // port number that was just valid but has no listener.
    MiniHTTP gecici([](const MiniIstek&) { return std::string(); });
    kapali = gecici.Port();
  }
  saglikIstemci c = y.Istemci();
  auto yok = c.Getir(metin::Baglam(), y.Adres("ornek.test", kapali));
  ASSERT_TRUE(yok.Hata);
  EXPECT_FALSE(kisaHata(*yok.Hata).empty());
  // A dial function replaces where the probe connects.
  std::vector<std::string> istenen;
  // Records what the probe asked for and sends it to the real server instead. The port 4242 in the
  // address is never dialled, and the record shows that the function gets the site's name, not a
  // local address.
  c.Dial = [&](const std::string& ag, const std::string& adres, std::string&) {
    istenen.push_back(ag + " " + adres);
    return "127.0.0.1:" + std::to_string(y.site.Port());
  };
  auto d = c.Getir(metin::Baglam(), y.Adres("ornek.test", 4242));
  ASSERT_FALSE(d.Hata) << d.Hata->Metin;
  EXPECT_EQ(d.Durum, 200);
  EXPECT_EQ(istenen, std::vector<std::string>{"tcp ornek.test:4242"});
  // A site that never answers in time.
  MiniHTTP sessiz([](const MiniIstek&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return MiniHTTP::Cevap(200, {});
  });
  saglikIstemci s = y.Istemci();
  // The server answers after 1500 ms, five times this limit, so the probe has to give up by
  // itself.
  s.Sinir = std::chrono::milliseconds(300);
  auto z = s.Getir(metin::Baglam(), y.Adres("ornek.test", sessiz.Port()));
  ASSERT_TRUE(z.Hata);
  EXPECT_EQ(kisaHata(*z.Hata), "zaman aşımı");
}

// ---- The daily task on a fake clock ----

class SaatDilimi {
 public:
  // Sets the zone for the life of the object. The destructor puts the old one back even when a
  // failed ASSERT leaves the test early, so later tests do not run in the wrong zone.
  explicit SaatDilimi(const char* tz) {
    if (const char* e = std::getenv("TZ")) eski_ = e, vardi_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~SaatDilimi() {
    if (vardi_) setenv("TZ", eski_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string eski_;
  bool vardi_ = false;
};

int64_t Yerel(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // Lets mktime decide about summer time, which the tests around the change days need: the same
  // clock time has another offset before and after the change.
  t.tm_isdst = -1;
  return int64_t(::mktime(&t));
}

TEST(SaglikGorev, NextRunIs0430LocalAcrossDST) {
  SaatDilimi tz("Europe/Berlin");
  EXPECT_EQ(sonrakiCalisma(Yerel(2026, 5, 4, 3, 0)), Yerel(2026, 5, 4, 4, 30));
  EXPECT_EQ(sonrakiCalisma(Yerel(2026, 5, 4, 4, 29, 59)), Yerel(2026, 5, 4, 4, 30));
  // The next run is strictly later than the given moment. If 04:30 gave itself, the loop could
  // start the same run again right after it ended.
  EXPECT_EQ(sonrakiCalisma(Yerel(2026, 5, 4, 4, 30)), Yerel(2026, 5, 5, 4, 30));
  // Spring forward (29 March 2026: 23 hours) and fall back (25 October: 25 hours).
  int64_t mart = sonrakiCalisma(Yerel(2026, 3, 28, 4, 30));
  EXPECT_EQ(mart, Yerel(2026, 3, 29, 4, 30));
  EXPECT_EQ(mart - Yerel(2026, 3, 28, 4, 30), 23 * 3600);
  int64_t ekim = sonrakiCalisma(Yerel(2026, 10, 24, 5, 0));
  EXPECT_EQ(ekim, Yerel(2026, 10, 25, 4, 30));
  EXPECT_EQ(ekim - Yerel(2026, 10, 24, 4, 30), 25 * 3600);
  // Between the change and 04:30 on the change days themselves.
  EXPECT_EQ(sonrakiCalisma(Yerel(2026, 3, 29, 3, 15)), Yerel(2026, 3, 29, 4, 30));
  // 02:30 happens twice on this day. Whichever of the two mktime picks, the next run is the same
  // 04:30.
  EXPECT_EQ(sonrakiCalisma(Yerel(2026, 10, 25, 2, 30)), Yerel(2026, 10, 25, 4, 30));
}

TEST(SaglikGorev, CatchUpThenDailyRunsOnAFakeClock) {
  SaatDilimi tz("Europe/Berlin");
  Ortam o(Tamam);
  auto yok = o.Site("a-yok.test");
  auto eski = o.Site("b-eski.test");
  auto yeni = o.Site("c-yeni.test");
  auto askida = o.Site("d-askida.test", "askida");
  o.Site("e-kuruluyor.test", "kuruluyor");
  // One minute before the daily time, so that the catch-up run is still going when 04:30 passes.
  int64_t simdi = Yerel(2026, 3, 27, 4, 29);
  // The limit is 20 hours, or 72000 seconds. 21 hours and 72001 seconds are due, 19 hours is not,
  // and the site without a report is due as well.
  saglikKaydet(*o.srv, eski.ID, simdi - 21 * 3600, 90, "A", Sonuclar());
  saglikKaydet(*o.srv, yeni.ID, simdi - 19 * 3600, 90, "A", Sonuclar());
  saglikKaydet(*o.srv, askida.ID, simdi - 72001, 90, "A", Sonuclar());

  struct Kosu {
    int64_t zaman;
    std::vector<std::string> siteler;
  };
  std::vector<Kosu> kosular;
  Durma dur;
  saglikGorevi g;
  g.Gecikme = std::chrono::milliseconds(0);
  g.Simdi = [&] { return simdi; };
  int bekleme = 0;
  // Takes the place of sleeping: it moves the clock straight to the target. The sixth call returns
  // false and ends the loop, which leaves five daily runs after the catch-up, six in all.
  g.Bekle = [&](Durma&, int64_t hedef) {
    if (++bekleme > 5) return false;
    simdi = hedef;
    return true;
  };
  g.Calistir = [&](const std::vector<siteRow>& l) -> std::optional<std::string> {
    Kosu k{simdi, {}};
    for (auto& x : l) k.siteler.push_back(x.Domain);
    kosular.push_back(k);
    // Moves the clock from 04:29 to 04:31, so the next target is 04:30 on the following day.
    simdi += 120;  // the catch-up ends after 04:30
    return std::nullopt;
  };
  g.Dongu(*o.srv, dur);
  ASSERT_EQ(kosular.size(), 6u);
  EXPECT_EQ(kosular[0].siteler, (std::vector<std::string>{"a-yok.test", "b-eski.test", "d-askida.test"}));
  std::vector<std::string> hepsi = {"a-yok.test", "b-eski.test", "c-yeni.test", "d-askida.test"};
  // That day's 04:30 is not made up; then every day at 04:30, DST included.
  int64_t gunler[] = {Yerel(2026, 3, 28, 4, 30), Yerel(2026, 3, 29, 4, 30), Yerel(2026, 3, 30, 4, 30),
                      Yerel(2026, 3, 31, 4, 30), Yerel(2026, 4, 1, 4, 30)};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(kosular[i + 1].zaman, gunler[i]) << i;
    EXPECT_EQ(kosular[i + 1].siteler, hepsi);
  }
  // A stop during the first wait: no catch-up at all.
  Durma durmus;
  durmus.Durdur();
  // The copy keeps the callbacks, and their wait counter is already past five, so no daily run can
  // follow; what is left to show is that the catch-up is skipped. With a delay of two minutes, the
  // test would also hang if the stop did not cut the wait short.
  saglikGorevi h = g;
  h.Gecikme = std::chrono::milliseconds(120000);
  kosular.clear();
  h.Dongu(*o.srv, durmus);
  EXPECT_TRUE(kosular.empty());
}

TEST(SaglikGorev, CatchUpRuleOnItsOwn) {
  std::vector<siteRow> l(3);
  l[0].ID = 1;
  l[1].ID = 2;
  l[2].ID = 3;
  std::map<int64_t, saglikKarne> sonlar;
  sonlar[1].Zaman = 1000000 - 72000;  // exactly 20 hours: not yet
  sonlar[2].Zaman = 1000000 - 72001;
  // The third site has no entry in the map and counts as due. The result keeps the order of the
  // list.
  auto t = telafiSiteleri(l, sonlar, 1000000);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].ID, 2);
  EXPECT_EQ(t[1].ID, 3);
}

// ---- Mail DNS through a real resolver ----

TEST(SaglikPosta, AgainstDnsmasq) {
  Ortam o(Tamam);
  const std::string dkim = "v=DKIM1; k=rsa; p=MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAtest";
  // Each domain lacks something different: the first has no DMARC, the second no MX, tam.test has
  // everything, and yok.test has no records at all.
  PostaDNSSunucusu dns({"--mx-host=dmarcsiz.test,mail.sunucu.test,10", "--txt-record=dmarcsiz.test,v=spf1 mx ~all",
                        "--txt-record=mxsiz.test,v=spf1 mx ~all", "--txt-record=_dmarc.mxsiz.test,v=DMARC1; p=none",
                        "--mx-host=tam.test,mail.sunucu.test,10", "--txt-record=tam.test,v=spf1 mx ~all",
                        "--txt-record=posta._domainkey.tam.test," + dkim,
                        "--txt-record=_dmarc.tam.test,v=DMARC1; p=quarantine"});
  ASSERT_TRUE(dns.Calisiyor());
  o.srv->DNS = std::make_shared<Cozucu>("127.0.0.1", dns.Port());
  o.srv->Posta.Sunucu = "mail.sunucu.test";
  saglikOrtam ortam;
  ortam.Posta = {"dmarcsiz.test", "mxsiz.test", "tam.test", "yok.test"};
  // Only tam.test has a key to compare with. That is why DKIM is not named as missing for the
  // others, although their DNS has no such record either.
  ortam.DKIM = std::map<std::string, std::string>{{"tam.test", dkim}};
  metin::Baglam b;
  auto tam = postaDenetim(*o.srv, b, "tam.test", ortam);
  EXPECT_EQ(tam.Durum, "ok") << tam.Mesaj;
  EXPECT_EQ(tam.Mesaj, "MX, SPF, DKIM ve DMARC doğru.");
  // A missing DMARC alone is a warning. A missing MX below is an error and adds the sentence about
  // spam.
  auto dmarc = postaDenetim(*o.srv, b, "dmarcsiz.test", ortam);
  EXPECT_EQ(dmarc.Durum, "uyari");
  EXPECT_EQ(dmarc.Mesaj, "Eksik veya yanlış: DMARC.");
  auto mx = postaDenetim(*o.srv, b, "mxsiz.test", ortam);
  EXPECT_EQ(mx.Durum, "hata");
  EXPECT_EQ(mx.Mesaj, "Eksik veya yanlış: MX. Postalar spama düşebilir.");
  auto hepsi = postaDenetim(*o.srv, b, "yok.test", ortam);
  EXPECT_EQ(hepsi.Mesaj, "Eksik veya yanlış: MX, SPF, DMARC. Postalar spama düşebilir.");
  // No mailbox or forward here, or no mail host: the check does not apply.
  EXPECT_EQ(postaDenetim(*o.srv, b, "baska.test", ortam).Mesaj, "Bu sitenin e-postası bu sunucuda değil.");
  // The same domain was fine a moment ago, so the changed result comes only from the missing mail
  // host.
  o.srv->Posta.Sunucu.clear();
  EXPECT_EQ(postaDenetim(*o.srv, b, "tam.test", ortam).Durum, "yok");
}

// ---- The page ----

TEST(SaglikSayfa, ReportRowsButtonsAndEmptyState) {
  Calisma c;
  Ortam o([&](const ajanproto::Request& q) { return c.Cevap(q); });
  c.http_port = 8080;
  auto a = o.Site("ornek.test");
  {
    Yanit w;
    renderSaglik(*o.srv, w, o.se, o.u, a, "", "");
    EXPECT_EQ(w.DurumKodu(), 200);
    EXPECT_NE(w.govde.find("karne-yok"), std::string::npos);
    EXPECT_TRUE(o.ajan.Istekler().empty());  // no agent exchange without a report
  }
  auto l = Sonuclar();
  // Gives single checks a problem so that the page has to offer the matching way out; the ones
  // left alone stay good.
  l[0] = {"ssl", "hata", "Sertifika yok; site https ile açılmıyor."};
  l[3] = {"wp", "uyari", "1 eklentinin güncellemesi var: X 1 → 2."};
  l[4] = {"baslik", "uyari", "Eksik: Referrer-Policy."};
  l[5] = {"hiz", "hata", "Ana sayfa 502 hatası veriyor."};
  l[6] = {"posta", "yok", "Bu sitenin e-postası bu sunucuda değil."};
  // A kind of check the page does not know, as a stored report might hold. It must be left out of
  // the page without breaking it.
  l.push_back({"gelecek", "hata", "bilinmeyen bir denetim"});
  // The score and grade are worked out from the same list, so the expected text follows the
  // scoring rule and needs no change when the weights do.
  auto n = notHesapla(l);
  saglikKaydet(*o.srv, a.ID, 1700000000, n.Puan, n.Not, l);
  Yanit w;
  Istek r;
  r.sorgu = "ok=denetim_tamam";
  saglikPage(*o.srv, w, r, o.se, o.u, a);
  EXPECT_EQ(w.DurumKodu(), 200);
  const auto& h = w.govde;
  EXPECT_NE(h.find("Denetim tamamlandı."), std::string::npos);
  EXPECT_NE(h.find(">" + n.Not + "<"), std::string::npos);
  EXPECT_NE(h.find(std::to_string(n.Puan) + " / 100"), std::string::npos);
  EXPECT_NE(h.find("action=\"/siteler/" + std::to_string(a.ID) + "/ssl\""), std::string::npos);
  EXPECT_NE(h.find("Sertifika alınıyor…"), std::string::npos);
  // The link carries port 8080, which the page can only have from the agent's answer.
  EXPECT_NE(h.find("href=\"http://ornek.test:8080/wp-admin/update-core.php\" class=\"btn btn-sm duzelt\" target=\"_blank\""),
            std::string::npos);
  EXPECT_NE(h.find("action=\"/siteler/" + std::to_string(a.ID) + "/guvenlik-basliklari\""), std::string::npos);
  EXPECT_NE(h.find("Hata kayıtları"), std::string::npos);
  EXPECT_NE(h.find("geçerli değil"), std::string::npos);
  EXPECT_EQ(h.find("bilinmeyen bir denetim"), std::string::npos);
  EXPECT_EQ(h.find("karne-yok"), std::string::npos);
}

TEST(SaglikSayfa, SecurityHeadersAreSwitchedOnThenChecked) {
  Calisma c;
  Ortam o([&](const ajanproto::Request& q) {
    if (q.Komut == "site_ayarla" && q.Domain == "red.test") {
      ajanproto::Response r;
      r.Hata = "nginx -t başarısız";
      // Wrapped by hand because both returns of the lambda must have the same type, and Cevap
      // gives an optional.
      return std::optional<ajanproto::Response>(std::move(r));
    }
    return c.Cevap(q);
  });
  // Nothing is expected to answer the probe on this port. The check that follows the change still
  // has to store its report, as the count below shows.
  c.http_port = 1;
  auto a = o.Site("ornek.test");
  Yanit w;
  Istek r;
  r.yontem = "POST";
  r.uzak = "198.51.100.4:5000";
  guvenlikBasliklari(*o.srv, w, r, o.se, o.u, a);
  EXPECT_EQ(w.DurumKodu(), 303);
  EXPECT_EQ(w.Baslik("Location"), "/siteler/" + std::to_string(a.ID) + "/saglik?ok=denetim_tamam");
  // Looks through the recorded commands for one that really switches the headers on, since the
  // redirect alone would not prove that the agent was asked.
  bool gonderildi = false;
  for (auto& q : o.ajan.Istekler())
    if (q.Komut == "site_ayarla" && q.Ayar && q.Ayar->Basliklar) gonderildi = true;
  EXPECT_TRUE(gonderildi);
  EXPECT_TRUE(siteAyar(*o.srv, a.ID).ayar.Basliklar);
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM audit_log WHERE action = 'basliklar_eklendi'"), 1);
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_health"), 1);

  auto red = o.Site("red.test");
  Yanit w2;
  guvenlikBasliklari(*o.srv, w2, r, o.se, o.u, red);
  EXPECT_EQ(w2.DurumKodu(), 400);
  EXPECT_NE(w2.govde.find("Başlıklar eklenemedi: nginx -t başarısız"), std::string::npos);
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM audit_log WHERE action = 'basliklar_hata'"), 1);
  // When the agent refuses, the setting stays off, so the panel does not claim headers that nginx
  // does not send.
  EXPECT_FALSE(siteAyar(*o.srv, red.ID).ayar.Basliklar);
}

}  // namespace
}  // namespace web
