// The site applications page against a stand-in agent.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "web/site_ortam.h"
#include "web/uygulama/uygulama.h"

namespace web {
namespace {

using Ortam = SiteOrtam;
using Env = std::map<std::string, std::string>;

// A plain byte search over the rendered body, so the text looked for must be spelled as the page
// writes it, with its attribute quotes and with escapes such as &quot;.
bool Icerir(const std::string& s, const std::string& parca) { return s.find(parca) != std::string::npos; }

// bilgi with two Node.js and two Python versions and port 8080; app_durum of
// a running application; everything else accepted.
std::optional<ajanproto::Response> UygulamaAjani(const ajanproto::Request& q) {
  ajanproto::Response r;
  r.OK = true;
  if (q.Komut == "bilgi") {
    r.PHPSurumleri = {"8.2"};
    r.NodeSurumleri = {"20", "22"};
    r.PySurumleri = {"3.11", "3.12"};
    r.HTTPPort = 8080;
    r.HTTPSPort = 8443;
  } else if (q.Komut == "app_durum") {
    // The start lies 7200 seconds back so that the page prints "2 saat 0 dakika".
    // ApplicationSiteShowsStateCommandsAndLogs also looks for the 4242, the 2 and "npm ci", so
    // changing them here breaks that test.
    r.App = ajanproto::AppDurum{"active", 4242, int64_t(::time(nullptr)) - 7200, 2, "npm ci", "calisiyor"};
  }
  return r;
}

// Refuses one command with the given error text and passes the others on to UygulamaAjani, so a
// page can still load its versions and ports while a single step fails.
std::optional<ajanproto::Response> Reddeden(const ajanproto::Request& q, const std::string& komut,
                                            const std::string& hata) {
  if (q.Komut != komut) return UygulamaAjani(q);
  ajanproto::Response r;
  r.Hata = hata;
  return r;
}

// Writes straight to the database, so no form check runs and the agent sees no request. The caller
// picks the kind by giving one version and leaving the other empty; the command stays "node
// server.js" even for a Python site.
void UygulamaYaz(Ortam& o, int64_t id, const std::string& node, const std::string& python) {
  o.db->Exec(
      "UPDATE sites SET app_node = ?, app_python = ?, app_command = 'node server.js', app_dir = 'public/app', "
      "app_env = '{\"GIZLI\":\"s3cr3t\"}' WHERE id = ?",
      node, python, id);
}

TEST(UygulamaEnv, Parsing) {
  struct Durum {
    const char* ad;
    std::string metin;
    Env beklenen;
  };
  // In the long row, B = 'x y' loses the spaces around its name and value and then its quotes, and
  // the later A=2 replaces A=1. The lone quote of TEK has no partner and stays; IC="a"b" loses
  // just the outer pair and becomes a"b. The URL row splits at the first = sign.
  const Durum tablo[] = {
      {"empty", "", {}},
      {"export, quotes, CRLF, comments, duplicate",
       "# yorum\r\nexport KEY=\"a b\"\r\n\r\n  B = 'x y'  \nA=1\nA=2\nTEK=\"\nIC=\"a\"b\"\nBOS=\n",
       {{"KEY", "a b"}, {"B", "x y"}, {"A", "2"}, {"TEK", "\""}, {"IC", "a\"b"}, {"BOS", ""}}},
      {"spaces inside quotes stay, once", "K=\"  iç  \"\n", {{"K", "  iç  "}}},
      {"nothing inside is unescaped", "K='a\\nb'\nL=\"$HOME\"\n", {{"K", "a\\nb"}, {"L", "$HOME"}}},
      {"mixed quotes stay", "K=\"a'\n", {{"K", "\"a'"}}},
      {"value with equals", "URL=mysql://u:p=q@h/db\n", {{"URL", "mysql://u:p=q@h/db"}}},
  };
  for (const auto& d : tablo) {
    Env out;
    auto e = envOku(d.metin, out);
    EXPECT_FALSE(e) << d.ad << ": " << *e;
    EXPECT_EQ(out, d.beklenen) << d.ad;
  }
  Env out = {{"ESKI", "1"}};
  auto e = envOku("A=1\n# yorum\nFOO\nB=2\n", out);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "3. satırda = yok: \"FOO\"");
  EXPECT_EQ(out, (Env{{"ESKI", "1"}}));
  // The name in the message is what remains after the tabs, the carriage return and "export" are
  // removed, and its own quote is escaped with a backslash.
  e = envOku("A=1\r\n\texport \"BOZUK\t\r\n", out);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "2. satırda = yok: \"\\\"BOZUK\"");
}

TEST(UygulamaEnv, TextRoundTrip) {
  EXPECT_EQ(envMetin({}), "");
  // Keys come out in the map's byte order, so capitals precede small letters: A, B, b. Values are
  // written without quotes even when they hold a space, and an empty one keeps its = sign.
  EXPECT_EQ(envMetin({{"b", "2"}, {"A", "x y"}, {"B", ""}}), "A=x y\nB=\nb=2\n");
  Env out;
  ASSERT_FALSE(envOku(envMetin({{"A", "x=y"}, {"B", "'q'"}}), out));
  // One layer of quotes goes on the way back: the page says so.
  EXPECT_EQ(out, (Env{{"A", "x=y"}, {"B", "q"}}));
}

TEST(UygulamaSayfa, ButtonsAndDuration) {
  auto node = uygulamaKomutlari("node");
  // The size is asserted before indexing, so a shorter list ends the test instead of reading past
  // its end.
  ASSERT_EQ(node.size(), 3u);
  EXPECT_EQ(node[0].Ad, "install");
  EXPECT_EQ(node[2].Metin, "npm run build");
  auto py = uygulamaKomutlari("python");
  ASSERT_EQ(py.size(), 4u);
  EXPECT_EQ(py[0].Metin, "pip install -r requirements.txt");
  EXPECT_EQ(py[3].Ad, "venv");
  EXPECT_EQ(py[3].Ikon, "rotate-ccw");
  // The venv command carries a confirmation text, which the page puts in data-confirm;
  // UnreadableStateLeavesOnlyStart looks for that attribute.
  EXPECT_FALSE(py[3].Onay.empty());
  EXPECT_TRUE(uygulamaKomutlari("php").empty());

  // With no known state there is a single button. An active application gets restart and stop, and
  // a failed one is offered start first.
  EXPECT_EQ(uygulamaIslemButonlari(std::nullopt).size(), 1u);
  auto calisan = uygulamaIslemButonlari(ajanproto::AppDurum{"active", 1, 0, 0, "", ""});
  ASSERT_EQ(calisan.size(), 2u);
  EXPECT_EQ(calisan[0].Ad, "yeniden");
  EXPECT_TRUE(calisan[0].Ana);
  EXPECT_EQ(calisan[1].Ad, "durdur");
  EXPECT_EQ(uygulamaIslemButonlari(ajanproto::AppDurum{"failed", 0, 0, 0, "", ""})[0].Ad, "baslat");

  EXPECT_EQ(uygulamaSure(std::nullopt, 1000), "");
  // A start time of 0 means it is not known, so the text is empty rather than a duration counted
  // from 1970. In the next check 8200 - 1000 = 7200 seconds, which is 2 hours and 0 minutes.
  EXPECT_EQ(uygulamaSure(ajanproto::AppDurum{"active", 1, 0, 0, "", ""}, 1000), "");
  EXPECT_EQ(uygulamaSure(ajanproto::AppDurum{"active", 1, 1000, 0, "", ""}, 1000 + 7200), "2 saat 0 dakika");
}

// The application page of site `id`, opened by its owner.
Yanit SayfaAc(Ortam& o, int64_t id) {
  // The result is dereferenced at once, so id must belong to a site already made with o.Site. The
  // handler is then called directly, without going through routing.
  auto site = *siteByNumber(*o.srv, id, 1);
  Yanit w;
  auto r = Ortam::Get(std::to_string(id));
  uygulamaPage(*o.srv, w, r, o.se, o.u, site);
  return w;
}

TEST(UygulamaSayfa, NewSiteShowsPHPAndDefaults) {
  Ortam o(UygulamaAjani);
  int64_t id = o.Site("ornek.org");
  Yanit w = SayfaAc(o, id);
  ASSERT_EQ(w.DurumKodu(), 200) << w.govde;
  EXPECT_TRUE(Icerir(w.govde, "PHP sitesi"));
  EXPECT_TRUE(Icerir(w.govde, "<option value=\"php\" selected>"));
  EXPECT_TRUE(Icerir(w.govde, "value=\"npm start\""));
  EXPECT_TRUE(Icerir(w.govde, "name=\"klasor\" value=\"public\""));
  EXPECT_TRUE(Icerir(w.govde, "<option value=\"22\" selected>Node.js 22</option>"));
  EXPECT_TRUE(Icerir(w.govde, "<option value=\"3.12\" selected>Python 3.12</option>"));
  EXPECT_FALSE(Icerir(w.govde, "id=\"durum\""));
  // A PHP site has no application to ask about, so opening its page must not send app_durum at
  // all.
  for (auto& k : o.ajan.Komutlar()) EXPECT_NE(k, "app_durum");
}

TEST(UygulamaSayfa, ApplicationSiteShowsStateCommandsAndLogs) {
  Ortam o([](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    auto r = UygulamaAjani(q);
    // Adds a certificate for the site, valid for 60 more days, to the usual answers. The link
    // checked below is https with port 8443, which is the HTTPSPort given by bilgi.
    if (q.Komut == "ssl_durum") {
      ajanproto::SSLBilgi b;
      b.Adlar = {"ornek.org", "www.ornek.org"};
      b.Bitis = int64_t(::time(nullptr)) + 86400 * 60;
      r->SSL["ornek.org"] = b;
    }
    return r;
  });
  int64_t id = o.Site("ornek.org");
  UygulamaYaz(o, id, "20", "");
  Yanit w = SayfaAc(o, id);
  ASSERT_EQ(w.DurumKodu(), 200) << w.govde;
  const auto& g = w.govde;
  EXPECT_TRUE(Icerir(g, "Node.js 20 uygulaması"));
  EXPECT_TRUE(Icerir(g, "<option value=\"node\" selected>"));
  EXPECT_TRUE(Icerir(g, "value=\"node server.js\""));
  // The owner sees the stored variables in clear, turned from the JSON column back into NAME=value
  // lines for the form.
  EXPECT_TRUE(Icerir(g, "GIZLI=s3cr3t\n</textarea>"));
  EXPECT_TRUE(Icerir(g, "/dosyalar?yol=public%2Fapp"));
  EXPECT_TRUE(Icerir(g, "çalışıyor"));
  EXPECT_TRUE(Icerir(g, "4242 · 2 saat 0 dakikadır çalışıyor"));
  EXPECT_TRUE(Icerir(g, "id=\"uygulama-yeniden\">2</span> kez"));
  EXPECT_TRUE(Icerir(g, "https://ornek.org:8443/"));
  EXPECT_TRUE(Icerir(g, "127.0.0.1:" + std::to_string(41000 + id)));
  EXPECT_TRUE(Icerir(g, "data-islem=\"yeniden\""));
  EXPECT_TRUE(Icerir(g, "data-islem=\"durdur\""));
  EXPECT_FALSE(Icerir(g, "data-islem=\"baslat\""));
  EXPECT_TRUE(Icerir(g, "data-komut=\"build\""));
  EXPECT_FALSE(Icerir(g, "data-komut=\"pip\""));
  EXPECT_TRUE(Icerir(g, "data-gunluk=\"/siteler/" + std::to_string(id) + "/uygulama/gunluk?k=komut\""));
  EXPECT_TRUE(Icerir(g, "data-gunluk=\"/siteler/" + std::to_string(id) + "/uygulama/gunluk?k=uygulama\""));
  EXPECT_TRUE(Icerir(g, "<code>npm ci</code>"));
  EXPECT_TRUE(Icerir(g, "panelin veritabanında sitenin ayarlarıyla"));
}

TEST(UygulamaSayfa, UnreadableStateLeavesOnlyStart) {
  // The state query fails but the page must still open with 200. It then offers start alone, and
  // the agent's error text does not reach the page.
  Ortam o([](const ajanproto::Request& q) { return Reddeden(q, "app_durum", "ajan yok"); });
  int64_t id = o.Site("ornek.org");
  UygulamaYaz(o, id, "", "3.11");
  Yanit w = SayfaAc(o, id);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "data-islem=\"baslat\""));
  EXPECT_FALSE(Icerir(w.govde, "data-islem=\"durdur\""));
  EXPECT_TRUE(Icerir(w.govde, "data-komut=\"venv\" data-confirm="));
  EXPECT_FALSE(Icerir(w.govde, "ajan yok"));
}

TEST(UygulamaKaydet, NodeApplicationGoesToTheAgentThenTheDatabase) {
  Ortam o(UygulamaAjani);
  int64_t id = o.Site("ornek.org");
  auto site = *siteByNumber(*o.srv, id, 1);
  Yanit w;
  // The form decodes to " node server.js " and "/public/app/", which must be stored without the
  // outer spaces and slashes. A Python version and command are posted as well, but tur=node makes
  // the handler ignore them.
  auto r = Ortam::Post(
      "tur=node&node=20&python=3.12&komut_node=+node+server.js+&komut_python=gunicorn+x&klasor=%2Fpublic%2Fapp%2F"
      "&env=export+API_KEY%3D%22gizli+deger%22%0D%0A%23+yorum%0D%0ADB%3Dmysql",
      std::to_string(id));
  uygulamaSave(*o.srv, w, r, o.se, o.u, site);
  ASSERT_EQ(w.DurumKodu(), 303) << w.govde;
  EXPECT_EQ(w.Baslik("Location"), "/siteler/" + std::to_string(id) + "/uygulama?ok=uygulama_kaydedildi");
  auto q = Son(o, "site_ayarla");
  ASSERT_TRUE(q.Ayar && q.Ayar->Uygulama);
  // The Python version is empty although 3.12 was posted, and the comment line in env leaves no
  // entry behind.
  EXPECT_EQ(*q.Ayar->Uygulama, (ajanproto::Uygulama{"20", "", "node server.js", "public/app",
                                                    {{"API_KEY", "gizli deger"}, {"DB", "mysql"}}}));
  auto row = o.db->QueryRow("SELECT app_node, app_python, app_command, app_dir, app_env FROM sites WHERE id = ?", id);
  EXPECT_EQ(row->Metin(0), "20");
  EXPECT_EQ(row->Metin(1), "");
  EXPECT_EQ(row->Metin(3), "public/app");
  auto denetim = o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'uygulama_ayarlandi'");
  ASSERT_TRUE(denetim);
  EXPECT_EQ(denetim->Metin(0), "ornek.org: Node.js 20, public/app, \"node server.js\"");
  // The posted value "gizli deger" must not leak into the audit log, which records the version,
  // folder and command.
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM audit_log WHERE detail LIKE '%gizli%'"), 0);

  // Back to PHP: the columns stay and fill the form again.
  Yanit w2;
  auto r2 = Ortam::Post("tur=php&node=20&komut_node=x&klasor=public&env=", std::to_string(id));
  uygulamaSave(*o.srv, w2, r2, o.se, o.u, site);
  ASSERT_EQ(w2.DurumKodu(), 303) << w2.govde;
  EXPECT_TRUE(Icerir(w2.Baslik("Location"), "?ok=uygulama_kapatildi"));
  // Settings without an Uygulama are how the agent learns that the site no longer has an
  // application.
  EXPECT_FALSE(o.ajan.Istekler().back().Ayar->Uygulama);
  EXPECT_EQ(o.Denetim("uygulama_kapatildi"), 1);
  auto u = kayitliUygulama(*o.srv, id);
  // Switching to PHP empties just the versions. The command "x", the folder "public" and the empty
  // env posted with it do not overwrite the stored ones.
  EXPECT_EQ(u, (ajanproto::Uygulama{"", "", "node server.js", "public/app",
                                    {{"API_KEY", "gizli deger"}, {"DB", "mysql"}}}));
  // A site without an application switched to PHP: nothing is sent.
  size_t n = o.ajan.Istekler().size();
  Yanit w3;
  auto r3 = Ortam::Post("tur=php", std::to_string(id));
  uygulamaSave(*o.srv, w3, r3, o.se, o.u, site);
  // The redirect carries no ok message because nothing was changed.
  EXPECT_EQ(w3.Baslik("Location"), "/siteler/" + std::to_string(id) + "/uygulama");
  EXPECT_EQ(o.ajan.Istekler().size(), n);
}

TEST(UygulamaKaydet, RefusalsKeepTheTypedValues) {
  struct Durum {
    const char* ad;
    SahteAjan::Cevapci ajan;
    // Must begin with "tur=", because the kind is cut out from position 4 up to the first &. For
    // "tur=node&node=20" that & is at 8, so four characters remain: node.
    std::string govde;
    std::string hata;
    // Expected number of uygulama_hata entries: 0 when the panel itself refuses the form, 1 when
    // the agent refuses it.
    int64_t hataDenetimi;
  };
  const Durum tablo[] = {
      {"line without =", UygulamaAjani, "tur=python&python=3.12&komut_python=gunicorn+a&klasor=public&env=A%3D1%0AFOO",
       "Ortam değişkenleri: 2. satırda = yok: &quot;FOO&quot;", 0},
      {"Validate", UygulamaAjani, "tur=node&node=20&komut_node=&klasor=public&env=",
       "başlatma komutu boş olamaz", 0},
      {"folder outside public", UygulamaAjani, "tur=node&node=20&komut_node=npm+start&klasor=..%2Fetc&env=",
       "uygulama klasörü public veya public altında", 0},
      {"agent refuses",
       [](const ajanproto::Request& q) {
         return Reddeden(q, "site_ayarla", "Python 3.99 bu sunucuda kurulu değil (server/12-python.sh)");
       },
       "tur=python&python=3.99&komut_python=gunicorn+a&klasor=public&env=SIR%3Dx",
       "Uygulanamadı: Python 3.99 bu sunucuda kurulu değil", 1},
  };
  for (const auto& d : tablo) {
    // A new environment for each row, so the audit counts and the single row in sites belong to
    // this case alone.
    Ortam o(d.ajan);
    int64_t id = o.Site("ornek.org");
    auto site = *siteByNumber(*o.srv, id, 1);
    Yanit w;
    auto r = Ortam::Post(d.govde, std::to_string(id));
    uygulamaSave(*o.srv, w, r, o.se, o.u, site);
    EXPECT_EQ(w.DurumKodu(), 400) << d.ad;
    EXPECT_TRUE(Icerir(w.govde, d.hata)) << d.ad << "\n" << w.govde;
    EXPECT_EQ(o.Denetim("uygulama_hata"), d.hataDenetimi) << d.ad;
    EXPECT_EQ(o.Say("SELECT COUNT(*) FROM audit_log WHERE detail LIKE '%SIR%'"), 0) << d.ad;
    // The joined columns are empty only if both versions are, so a refused save has stored no
    // application.
    EXPECT_EQ(o.db->QueryRow("SELECT app_node || app_python FROM sites")->Metin(0), "") << d.ad;
    // The posted kind stays selected.
    std::string tur = d.govde.substr(4, d.govde.find('&') - 4);
    EXPECT_TRUE(Icerir(w.govde, "<option value=\"" + tur + "\" selected>")) << d.ad;
  }
}

TEST(UygulamaIslem, ActionsAndCommands) {
  Ortam o(UygulamaAjani);
  int64_t id = o.Site("ornek.org");
  auto site = *siteByNumber(*o.srv, id, 1);
  // The handler is a generic parameter because uygulamaKomut and uygulamaIslem take the same
  // arguments.
  auto post = [&](auto f, const std::string& govde) {
    Yanit w;
    auto r = Ortam::Post(govde, std::to_string(id));
    f(*o.srv, w, r, o.se, o.u, site);
    return w;
  };
  // Commands need an application.
  auto w = post(uygulamaKomut, "ad=ci");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_EQ(w.govde, "Bu sitede uygulama yok\n");
  UygulamaYaz(o, id, "20", "");

  // Names are matched exactly: "başlat" with ş is refused although "baslat" is the accepted
  // spelling used further down.
  for (const char* ad : {"başlat", "start", ""}) {
    w = post(uygulamaIslem, std::string("ad=") + ad);
    EXPECT_EQ(w.DurumKodu(), 400) << ad;
    EXPECT_EQ(w.govde, "Geçersiz işlem\n") << ad;
  }
  w = post(uygulamaIslem, "ad=yeniden");
  ASSERT_EQ(w.DurumKodu(), 303) << w.govde;
  EXPECT_EQ(w.Baslik("Location"), "/siteler/" + std::to_string(id) + "/uygulama?ok=uygulama_yeniden");
  EXPECT_EQ(Son(o, "app_islem").Ad, "yeniden");
  EXPECT_EQ(o.Denetim("uygulama_yeniden"), 1);

  // pip belongs to the Python commands and this site runs Node.js, so the name is refused here.
  w = post(uygulamaKomut, "ad=pip");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_EQ(w.govde, "Geçersiz komut\n");
  w = post(uygulamaKomut, "ad=build");
  ASSERT_EQ(w.DurumKodu(), 303);
  // The redirect goes to the #komut anchor and has no ok message, unlike the one after an action.
  EXPECT_EQ(w.Baslik("Location"), "/siteler/" + std::to_string(id) + "/uygulama#komut");
  EXPECT_EQ(o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'uygulama_komut'")->Metin(0),
            "ornek.org: npm run build");

  // From here on both app_komut and app_islem fail. Other commands still get their usual answers,
  // since Reddeden passes on what it does not refuse, and the error page can be built.
  o.ajan.Degistir([](const ajanproto::Request& q) {
    if (q.Komut == "app_komut") return Reddeden(q, "app_komut", "önceki komut hâlâ çalışıyor");
    return Reddeden(q, "app_islem", "systemctl start norvik-app-site1.service: exit status 1");
  });
  w = post(uygulamaKomut, "ad=ci");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde, "Komut başlatılamadı: önceki komut hâlâ çalışıyor"));
  // The one entry is from the earlier build; the refused command must not add another.
  EXPECT_EQ(o.Denetim("uygulama_komut"), 1);
  w = post(uygulamaIslem, "ad=baslat");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde, "İşlem yapılamadı: systemctl start"));
  // The failure entry holds the site, the action's name and the agent's full error, so the log
  // tells which action failed.
  EXPECT_EQ(o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'uygulama_hata'")->Metin(0),
            "ornek.org: baslat: systemctl start norvik-app-site1.service: exit status 1");
}

// A Python application saved before its packages exist: the unit starts,
// "python" is missing, systemd restarts it every 3 s. The page says it is not
// running, with the journal's last lines and the pip install to run, never
// that it was started; a start of the same unit says the same.
TEST(UygulamaKaydet, FirstStartThatCrashLoopsIsToldWithTheLog) {
  // The agent callback below captures this by reference and counts its app_durum answers with it.
  // It is set back to 0 before the second start so that the restart count begins afresh.
  std::atomic<int> durumSayisi{0};
  std::string gunluk;
  for (int i = 1; i <= 30; ++i) gunluk += "satır " + std::to_string(i) + "\n";
  gunluk += "run: line 3: exec: python: not found\n";
  Ortam o([&](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    if (q.Komut == "app_durum") {
      ajanproto::Response r;
      r.OK = true;
      // Up at every look, but systemd counts one more restart each time.
      int n = durumSayisi++;
      // The answers run 77 with 0 restarts, 78 with 1, 79 with 2, and the state is "active" each
      // time. A single look would therefore seem healthy; the growing restart count is what gives
      // the crash loop away.
      r.App = ajanproto::AppDurum{"active", 77 + n, 0, n, "", ""};
      return r;
    }
    if (q.Komut == "app_gunluk") {
      ajanproto::Response r;
      r.OK = true;
      r.Icerik = gunluk;
      return r;
    }
    return UygulamaAjani(q);
  });
  int64_t id = o.Site("py.example");
  auto site = *siteByNumber(*o.srv, id, 1);

  // Before the first start the form already says the packages come later.
  Yanit sayfa;
  auto g = Ortam::Get(std::to_string(id));
  uygulamaPage(*o.srv, sayfa, g, o.se, o.u, site);
  EXPECT_TRUE(Icerir(sayfa.govde, "İlk kurulum: kaydedince uygulama hemen başlatılır")) << sayfa.govde;

  Yanit w;
  auto r = Ortam::Post("tur=python&python=3.12&komut_python=python+app.py&klasor=public&env=", std::to_string(id));
  uygulamaSave(*o.srv, w, r, o.se, o.u, site);
  // The page is drawn in place with 200 instead of a redirect, so it can carry the log. The save
  // itself succeeded, which is why the settings are reported as saved and the audit entry is still
  // written.
  EXPECT_EQ(w.DurumKodu(), 200) << w.govde;
  EXPECT_TRUE(Icerir(w.govde, "Ayarlar kaydedildi.")) << w.govde;
  EXPECT_TRUE(Icerir(w.govde, "Uygulama çalışmıyor")) << w.govde;
  EXPECT_TRUE(Icerir(w.govde, "pip install"));
  EXPECT_TRUE(Icerir(w.govde, "python: not found"));
  EXPECT_TRUE(Icerir(w.govde, "satır 30"));
  EXPECT_FALSE(Icerir(w.govde, "satır 20\n")) << "only the last lines";
  // This is the opening of a message that would go on to speak of the application, so it must not
  // appear beside the crash report.
  EXPECT_FALSE(Icerir(w.govde, "Ayarlar kaydedildi, uygulama"));
  EXPECT_EQ(o.Denetim("uygulama_ayarlandi"), 1);

  durumSayisi = 0;
  Yanit w2;
  auto r2 = Ortam::Post("ad=baslat", std::to_string(id));
  // An action on the stored application takes the same check after the start as a save does, and
  // again answers 200 with the reason.
  uygulamaIslem(*o.srv, w2, r2, o.se, o.u, site);
  EXPECT_EQ(w2.DurumKodu(), 200) << w2.govde;
  EXPECT_TRUE(Icerir(w2.govde, "Uygulama çalışmıyor: başlatıldıktan sonra çöktü ve 1 kez yeniden başlatıldı."))
      << w2.govde;
}

TEST(UygulamaGunluk, PlainTextAnswers) {
  Ortam o([](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    ajanproto::Response r;
    if (q.Komut == "app_gunluk" && q.Gunluk != "" && q.Gunluk != "uygulama" && q.Gunluk != "komut") {
      r.Hata = "geçersiz günlük";
      return r;
    }
    r.OK = true;
    if (q.Komut == "app_gunluk" && q.Gunluk == "komut") r.Icerik = "<b>npm</b> çıktı\n";
    return r;
  });
  int64_t id = o.Site("ornek.org");
  auto site = *siteByNumber(*o.srv, id, 1);
  auto al = [&](const std::string& sorgu) {
    Yanit w;
    auto r = Ortam::Get(std::to_string(id), sorgu);
    uygulamaGunluk(*o.srv, w, r, o.se, o.u, site);
    return w;
  };
  auto w = al("k=komut");
  EXPECT_EQ(w.DurumKodu(), 200);
  // The markup comes back unescaped, which is right for text/plain; nosniff keeps a browser from
  // treating it as HTML.
  EXPECT_EQ(w.govde, "<b>npm</b> çıktı\n");
  EXPECT_EQ(w.Baslik("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Baslik("Cache-Control"), "no-store");
  EXPECT_EQ(w.Baslik("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(o.ajan.Istekler().back().Gunluk, "komut");
  // A successful answer with no content becomes a placeholder, so an empty log is not mistaken for
  // a failed read.
  EXPECT_EQ(al("k=uygulama").govde, "(henüz çıktı yok)");
  w = al("k=foo");
  // A refusal by the agent is answered with 502 and its error text. The no-store header is set on
  // this path too, so a failed read is not kept in a cache.
  EXPECT_EQ(w.DurumKodu(), 502);
  EXPECT_EQ(w.govde, "Günlük okunamadı: geçersiz günlük\n");
  EXPECT_EQ(w.Baslik("Cache-Control"), "no-store");
}

}  // namespace
}  // namespace web
