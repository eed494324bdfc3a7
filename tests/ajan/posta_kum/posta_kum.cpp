// The agent's mail commands through the real agent on its socket, against the
// real Postfix, Dovecot, Rspamd and Redis of `kum.sh --posta`: what the agent
// writes must deliver, sign, answer and copy real mail. The tests of this file
// build on each other in order (sites, then mailboxes, then mail).
#include <grp.h>
#include <pwd.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ajan_sureci.h"
#include "ajan/posta/tasima.h"
#include "ajanproto/kayitlar.h"
#include "metin/json.h"
#include "metin/metin.h"
#include "metin/zaman.h"

namespace {

namespace fs = std::filesystem;
using kumtest::Calistir;
using kumtest::Cevap;
using kumtest::OrtakAjan;

// An unset variable and an empty one both come back as "", so callers test for either with
// empty().
std::string Ortam(const char* ad) { return std::getenv(ad) ? std::getenv(ad) : ""; }
// All three must hold: KUM set to exactly 1 and the other two variables not empty. Everything
// below that touches the machine depends on this gate, since the tests write to /etc, /var/mail
// and /srv directly.
bool KumIcinde() { return Ortam("KUM") == "1" && !Ortam("KUM_POSTA_CA").empty() && !Ortam("KUM_PEBBLE").empty(); }

// A file that cannot be opened reads as an empty string, so comparing the result with "" does not
// tell a missing file from an empty one; use Var or Durum where that matters.
std::string Oku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Uses lstat, so a dangling symbolic link still counts as present and a link is never followed.
bool Var(const std::string& yol) {
  struct stat st{};
  return ::lstat(yol.c_str(), &st) == 0;
}

// What Durum found. A path that does not exist leaves the defaults, mode 0 and empty names, which
// fail a mode or owner expectation without a separate existence check.
struct Bilgi {
  mode_t mod = 0;
  std::string sahip, grup;
  bool bag = false;
};
// Describes the path itself, so for a link the owner is that of the link and not of its target.
// The mask 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits; an
// id without a name leaves its string empty.
Bilgi Durum(const std::string& yol) {
  struct stat st{};
  Bilgi b;
  if (::lstat(yol.c_str(), &st) != 0) return b;
  b.mod = st.st_mode & 07777;
  b.bag = S_ISLNK(st.st_mode);
  if (passwd* pw = ::getpwuid(st.st_uid)) b.sahip = pw->pw_name;
  if (group* gr = ::getgrgid(st.st_gid)) b.grup = gr->gr_name;
  return b;
}

// AltiDosyaIzi walks this list in order. The last entry is the only one the tests expect at 0640;
// the others are 0644.
const std::vector<std::string> kAltiDosya = {
    "/etc/postfix/norvik/alan-adlari", "/etc/postfix/norvik/kutular",  "/etc/postfix/norvik/gonderenler",
    "/etc/postfix/norvik/yonlendirmeler", "/etc/rspamd/norvik-dkim.map", "/etc/dovecot/norvik/kullanicilar"};

// Contents, owner and mode of the six generated files.
std::string AltiDosyaIzi() {
  // One line per file: path, mode in decimal (0640 shows as 416), owner:group and the SHA-256 of
  // the contents. A vanished file gives mode 0 and no names, so it differs from an existing empty
  // one. Times are not included: a rewrite with the same bytes, owner and mode leaves the result
  // equal.
  std::string iz;
  for (const auto& p : kAltiDosya) {
    Bilgi b = Durum(p);
    std::string icerik = Oku(p);
    unsigned char h[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(icerik.data()), icerik.size(), h);
    iz += p + " " + std::to_string(b.mod) + " " + b.sahip + ":" + b.grup + " ";
    // The comma operator keeps both appends in the loop body, high half first: byte 0xA7 becomes
    // "a7".
    for (unsigned char c : h) iz += "0123456789abcdef"[c >> 4], iz += "0123456789abcdef"[c & 15];
    iz += "\n";
  }
  return iz;
}

std::string Yardimci() { return std::string(NORVIK_KAYNAK) + "/tests/ajan/posta_kum/posta_yardim.py"; }

std::string Python(std::vector<std::string> args) {
  // The interpreter and the script go in front of the caller's words, and the list is run as an
  // argument vector, so passwords with quotes or backslashes need no shell quoting.
  args.insert(args.begin(), {"/usr/bin/python3", Yardimci()});
  auto s = Calistir(args);
  // On success this is the trimmed standard output alone. On failure the exit status and standard
  // error are appended, so an exact comparison such as == "tamam" fails and shows the cause.
  return std::string(metin::Kirp(s.cikti + (s.Basarili() ? "" : " [" + s.DurumMetni() + "] " + s.hata_cikti)));
}

std::string Gonder(const std::string& kimden, const std::string& kime, const std::string& konu,
                   const std::string& kullanici = "", const std::string& parola = "") {
  // The login is passed on only when a user is given; without one the message goes in as from an
  // outside server, and a password alone is ignored. Callers compare the answer with "tamam" or
  // look for a refusal that starts with "ret" and the SMTP code.
  std::vector<std::string> a = {"gonder", kimden, kime, konu};
  if (!kullanici.empty()) a.insert(a.end(), {kullanici, parola});
  return Python(a);
}

// The messages of a folder over IMAPS; waits (bounded) until at least `en_az` are there.
metin::json Kutu(const std::string& kullanici, const std::string& parola, size_t en_az = 0,
                 const std::string& klasor = "INBOX") {
  // Up to 100 reads with 100 ms between them, plus the time of the helper itself. When the
  // messages do not arrive the last answer is returned without a failure here, so the caller's own
  // comparison has to notice. With en_az 0 the first array read is returned.
  metin::json j;
  for (int i = 0; i < 100; ++i) {
    std::string c = Python({"oku", kullanici, parola, klasor});
    try {
      j = metin::json::parse(c);
    } catch (...) {
      // Output that is no JSON is an error of the helper or the login, not a late delivery, so it
      // fails the test at once instead of being retried.
      j = metin::json::array();
      ADD_FAILURE() << c;
      return j;
    }
    if (j.is_array() && j.size() >= en_az) return j;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return j;
}

// Subjects in the order the helper listed them; a message without one gives "", and a value that
// is no array gives an empty list.
std::vector<std::string> Konular(const metin::json& j) {
  std::vector<std::string> out;
  if (j.is_array())
    for (auto& m : j) out.push_back(m.value("konu", ""));
  return out;
}

// An empty password asks the agent to keep the stored hash. It is an error for a mailbox that has
// none yet, as KotuGirdiDosyalaraDokunmaz checks.
ajanproto::PostaKutu KutuKaydi(std::string ad, int64_t kota, std::string parola = "") {
  ajanproto::PostaKutu k;
  k.Ad = std::move(ad);
  k.Kota = kota;
  k.Parola = std::move(parola);
  return k;
}

// Passwords of the test mailboxes; none of them may ever reach the agent's log.
const std::string kInfoParola = "info-parolasi-1";
const std::string kXParola = "x-parolasi-123";
// Percent sign, quote and backslash are special in configuration files. This password is also the
// one handed over for the migration, so it has to survive being written there and read back
// unchanged.
const std::string kEskiParola = "eski%\"\\parola-9";
const std::string kTasiParola = "tasi-parolasi-7";

// What a test changes from the base state; the defaults mean no auto-reply, no migration mailbox
// and nothing deleted.
struct Durum_ {
  bool info_otomatik = false;
  bool tasi = false;
  bool x_otomatik = false;
  std::vector<std::string> silinen;
};

ajanproto::PostaAyar Kayit(const Durum_& d = {}, bool parolalar = false) {
  ajanproto::PostaAyar a;
  ajanproto::PostaAlan b, al;
  b.Domain = "b.test";
  b.Kutular = std::vector<ajanproto::PostaKutu>{KutuKaydi("x", 100, parolalar ? kXParola : ""),
                                                KutuKaydi("eski", 100, parolalar ? kEskiParola : "")};
  if (d.x_otomatik) (*b.Kutular)[0].Otomatik = ajanproto::OtomatikYanit{"Yokum", "Sonra.", "", ""};
  al.Domain = "a.test";
  al.Kutular = std::vector<ajanproto::PostaKutu>{KutuKaydi("info", 250, parolalar ? kInfoParola : "")};
  // The reply text carries CR LF line ends and a line that starts with a dot, the two things that
  // must be converted when it becomes a Sieve text block.
  if (d.info_otomatik)
    (*al.Kutular)[0].Otomatik = ajanproto::OtomatikYanit{"Tatildeyim", "Merhaba,\r\n.nokta ile başlayan satır\r\n", "", ""};
  if (d.tasi) al.Kutular->push_back(KutuKaydi("tasi", 100, parolalar ? kTasiParola : ""));
  ajanproto::PostaYonlendirme y;
  y.Ad = "satis";
  // One target in each local domain and one outside, so the forward map and the sender map must
  // come out different.
  y.Hedefler = std::vector<std::string>{"info@a.test", "x@b.test", "dis@uzak.test"};
  al.Yonlendirmeler.push_back(y);
  a.Alanlar = std::vector<ajanproto::PostaAlan>{b, al};
  a.Silinen = d.silinen;
  return a;
}

// Sends the state to the agent and returns its raw result; Cevap turns that into the error text,
// which is "" on success.
ajanproto::CallSonucu Yaz(const ajanproto::PostaAyar& a) {
  ajanproto::Request r;
  r.Komut = "posta_yaz";
  r.Posta = a;
  return OrtakAjan().Cagir(r);
}

// A failed call yields a default record, so expectations on Kurulu or on a map entry fail instead
// of dereferencing an empty answer.
ajanproto::PostaDurum PostaDurum() {
  auto c = OrtakAjan().Cagir("posta_durum");
  if (!c.yanit || !c.yanit->PostaDurum) return {};
  return *c.yanit->PostaDurum;
}

class PostaKum : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Outside the sandbox no site may be created; the tests themselves are skipped one by one in
    // SetUp.
    if (!KumIcinde()) return;
    for (auto [id, d] : {std::pair<int64_t, const char*>{1, "a.test"}, {2, "b.test"}}) {
      ajanproto::Request r;
      r.Komut = "site_ekle";
      r.SiteID = id;
      r.Domain = d;
      r.PHP = "8.2";
      auto c = OrtakAjan().Cagir(r);
      // Only printed, as an assertion here would not name a test. A missing site shows up later,
      // when posta_yaz refuses the domain as no site of this server.
      if (c.hata) std::fprintf(stderr, "site_ekle %s: %s\n", d, c.hata->c_str());
    }
  }
  void SetUp() override {
    if (!KumIcinde()) GTEST_SKIP() << "yalnız kum.sh --pebble --posta içinde";
    ASSERT_TRUE(OrtakAjan().Hazir()) << OrtakAjan().Gunluk();
  }
};

TEST_F(PostaKum, KurulumYazarTeslimEderVeKotaKoyar) {
  // The first write has to carry the passwords, because no hash exists yet that could be kept.
  auto c = Yaz(Kayit({}, true));
  ASSERT_EQ(Cevap(c), "") << OrtakAjan().Gunluk();

  // The record lists b.test first, yet the files come out with a.test first. Within a domain the
  // mailboxes keep the order of the record: x before eski.
  EXPECT_EQ(Oku("/etc/postfix/norvik/alan-adlari"), "a.test OK\nb.test OK\n");
  EXPECT_EQ(Oku("/etc/postfix/norvik/kutular"), "info@a.test a.test/info/\nx@b.test b.test/x/\neski@b.test b.test/eski/\n");
  EXPECT_EQ(Oku("/etc/postfix/norvik/gonderenler"),
            "info@a.test info@a.test\nsatis@a.test info@a.test,x@b.test\nx@b.test x@b.test\neski@b.test eski@b.test\n");
  EXPECT_EQ(Oku("/etc/postfix/norvik/yonlendirmeler"), "satis@a.test info@a.test,x@b.test,dis@uzak.test\n");
  EXPECT_EQ(Oku("/etc/rspamd/norvik-dkim.map"), "a.test posta\nb.test posta\n");
  std::string kullanicilar = Oku("/etc/dovecot/norvik/kullanicilar");
  auto satirlar = metin::Bol(kullanicilar, '\n');
  // Three mailboxes plus the empty piece after the last newline.
  ASSERT_EQ(satirlar.size(), 4u) << kullanicilar;
  const std::pair<std::string, std::string> beklenen[] = {
      {"info@a.test", "250"}, {"x@b.test", "100"}, {"eski@b.test", "100"}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& s = satirlar[i];
    std::string on = beklenen[i].first + ":{BLF-CRYPT}$2a$10$";
    EXPECT_EQ(s.substr(0, on.size()), on) << s;
    EXPECT_EQ(s.size(), beklenen[i].first.size() + 1 + 11 + 60 + 6 + 28 + beklenen[i].second.size() + 1) << s;
    EXPECT_TRUE(metin::BitiyorMu(s, "::::::userdb_quota_rule=*:storage=" + beklenen[i].second + "M")) << s;
  }
  // The file holds password hashes, so only root and the dovecot group may read it.
  Bilgi u = Durum("/etc/dovecot/norvik/kullanicilar");
  EXPECT_EQ(u.mod, 0640u);
  EXPECT_EQ(u.sahip, "root");
  EXPECT_EQ(u.grup, "dovecot");
  for (const auto& p : kAltiDosya)
    if (p != "/etc/dovecot/norvik/kullanicilar") EXPECT_EQ(Durum(p).mod, 0644u) << p;
  // The file name is the domain and the selector "posta", the same pair as in the norvik-dkim.map
  // lines. Rspamd must be able to read the private key, hence its ownership.
  for (const char* d : {"a.test", "b.test"}) {
    Bilgi k = Durum(std::string("/var/lib/rspamd/dkim/") + d + ".posta.key");
    EXPECT_EQ(k.mod, 0640u);
    EXPECT_EQ(k.sahip, "_rspamd");
    EXPECT_NE(Oku(std::string("/var/lib/rspamd/dkim/") + d + ".posta.key").find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  }

  // The programs' own checkers read the generated files in place; the exact text compared above
  // says nothing about whether they accept it.
  for (std::vector<std::string> k : {std::vector<std::string>{"postfix", "check"}, {"doveconf", "-n"},
                                     {"rspamadm", "configtest"}}) {
    auto s = Calistir(k);
    EXPECT_TRUE(s.Basarili()) << k[0] << ": " << s.cikti << s.hata_cikti;
  }

  EXPECT_EQ(Gonder("dis@uzak.test", "info@a.test", "Birinci"), "tamam");
  EXPECT_EQ(Gonder("dis@uzak.test", "satis@a.test", "Satisa"), "tamam");
  // Both arrive; the queue may hand over either first.
  auto konular = Konular(Kutu("info@a.test", kInfoParola, 2));
  std::sort(konular.begin(), konular.end());
  EXPECT_EQ(konular, (std::vector<std::string>{"Birinci", "Satisa"}));
  EXPECT_EQ(Konular(Kutu("x@b.test", kXParola, 1)), (std::vector<std::string>{"Satisa"}));

  auto q = Calistir({"doveadm", "quota", "get", "-u", "info@a.test"});
  // doveadm reports KiB: 250 MB is 250 * 1024 = 256000. The spaces on both sides keep a longer
  // number from matching.
  EXPECT_NE(q.cikti.find(" 256000 "), std::string::npos) << q.cikti;

  // A later command without passwords keeps every hash byte for byte and answers at once.
  auto bas = std::chrono::steady_clock::now();
  // bcrypt draws a fresh salt for each hash, so hashing again would change the file even for an
  // equal password. Equal bytes prove the old hashes were carried over.
  ASSERT_EQ(Cevap(Yaz(Kayit())), "");
  EXPECT_LT(std::chrono::steady_clock::now() - bas, std::chrono::milliseconds(1000));
  EXPECT_EQ(Oku("/etc/dovecot/norvik/kullanicilar"), kullanicilar);

  // Quotas of the same width, each written right after Dovecot read the one
  // before (all within one second when the machine is idle): every new limit
  // takes effect. Dovecot may take up to a second to look at the file again.
  auto kota_gecerli = [](const std::string& kib) {
    // Polls for up to ten seconds and looks at least once. On a timeout the last output becomes
    // the failure message.
    auto son = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string cikti;
    do {
      cikti = Calistir({"doveadm", "quota", "get", "-u", "info@a.test"}).cikti;
      if (cikti.find(" " + kib + " ") != std::string::npos) return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < son);
    return testing::AssertionFailure() << cikti;
  };
  auto kotali = [](int64_t kota) {
    auto k = Kayit();
    (*(*k.Alanlar)[1].Kutular)[0].Kota = kota;
    return k;
  };
  {
    // Waits until about 10 ms into the next full second: at 700 ms the sleep is 310 ms. The writes
    // below then have the best chance to share one second, where neither file size nor a timestamp
    // in whole seconds would reveal the change.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count() % 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(1010 - ms));
  }
  // 300, 500 and 250 MB are 307200, 512000 and 256000 KiB.
  ASSERT_EQ(Cevap(Yaz(kotali(300))), "");
  EXPECT_TRUE(kota_gecerli("307200"));
  ASSERT_EQ(Cevap(Yaz(kotali(500))), "");
  EXPECT_TRUE(kota_gecerli("512000"));
  ASSERT_EQ(Cevap(Yaz(Kayit())), "");
  EXPECT_TRUE(kota_gecerli("256000"));

  auto d = PostaDurum();
  EXPECT_TRUE(d.Kurulu);
  // operator[] creates a missing entry as 0, so an unreported mailbox fails here just like an
  // empty one.
  EXPECT_GT(d.Kullanim["info@a.test"], 0);
  EXPECT_GT(d.Kullanim["x@b.test"], 0);
}

TEST_F(PostaKum, DKIMImzasiVeGonderenDenetimi) {
  EXPECT_EQ(Gonder("info@a.test", "x@b.test", "Imzali", "info@a.test", kInfoParola), "tamam");
  auto j = Kutu("x@b.test", kXParola, 2);
  std::string ham;
  for (auto& m : j)
    if (m.value("konu", "") == "Imzali") ham = m.value("ham", "");
  ASSERT_NE(ham.find("DKIM-Signature:"), std::string::npos) << ham;
  EXPECT_NE(ham.find("d=a.test"), std::string::npos);
  EXPECT_NE(ham.find("s=posta"), std::string::npos);

  auto d = PostaDurum();
  ASSERT_TRUE(d.DKIM.count("a.test"));
  // mkstemp writes the final name over the six X, so this must be a writable array. The descriptor
  // is closed and the file reopened by name.
  char sablon[] = "/run/kum/posta-imzali-XXXXXX";
  int fd = ::mkstemp(sablon);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // IMAP hands the message with CR LF line ends, as it was signed.
  std::ofstream(sablon, std::ios::binary) << ham;
  // Verifies against the DKIM record the agent reports in its status, not against the key file, so
  // the record an owner would publish is itself under test.
  EXPECT_EQ(Python({"dkim", sablon, d.DKIM["a.test"]}), "gecerli");
  // Another domain's key must not verify it.
  EXPECT_EQ(Python({"dkim", sablon, d.DKIM["b.test"]}), "gecersiz");
  ::unlink(sablon);

  EXPECT_EQ(Gonder("x@b.test", "x@b.test", "Baskasi", "info@a.test", kInfoParola).substr(0, 7), "ret 553");
  // Allowed because info is a local target of satis and therefore in its sender line.
  EXPECT_EQ(Gonder("satis@a.test", "x@b.test", "Satis adina", "info@a.test", kInfoParola), "tamam");
}

TEST_F(PostaKum, KotuGirdiDosyalaraDokunmaz) {
  ASSERT_EQ(Cevap(Yaz(Kayit())), "");
  // Every refusal below is measured against this state, which is why a good write comes first.
  const std::string iz = AltiDosyaIzi();

  // Each record differs from the accepted one in a single point, so the error can come from
  // nothing else: a quota under 50 MB, a password one byte over bcrypt's 72, a new mailbox without
  // a password, and a domain for which no site was added.
  auto kota = Kayit();
  (*(*kota.Alanlar)[0].Kutular)[0].Kota = 10;
  auto uzun = Kayit();
  (*(*uzun.Alanlar)[0].Kutular)[0].Parola = std::string(73, 'p');
  auto yeni = Kayit();
  (*(*yeni.Alanlar)[1].Kutular).push_back(KutuKaydi("yeni", 100));
  auto sitesiz = Kayit();
  ajanproto::PostaAlan c;
  c.Domain = "c.test";
  c.Kutular = std::vector<ajanproto::PostaKutu>{};
  sitesiz.Alanlar->push_back(c);
  struct {
    const char* ad;
    ajanproto::PostaAyar kayit;
    std::string hata;
  } tablo[] = {
      {"kota", kota, "kota 50-51200 MB arasında olmalı"},
      {"73 bayt", uzun, "bcrypt: password length exceeds 72 bytes"},
      {"parolasız yeni kutu", yeni, "yeni@a.test için parola gerekli"},
      {"sitesiz alan", sitesiz, "c.test bu sunucuda bir site değil"},
  };
  for (auto& t : tablo) {
    EXPECT_EQ(Cevap(Yaz(t.kayit)), t.hata) << t.ad;
    EXPECT_EQ(AltiDosyaIzi(), iz) << t.ad;
  }
  // Posta is left unset here, which is a different case from a record that is set but empty.
  ajanproto::Request bos;
  bos.Komut = "posta_yaz";
  EXPECT_EQ(Cevap(OrtakAjan().Cagir(bos)), "posta ayarı gönderilmedi");

  // Postfix stopped: the reload fails and the old files come back whole.
  ASSERT_TRUE(Calistir({"systemctl", "stop", "postfix"}).Basarili());
  // A valid change, so it passes the checks and gets as far as the reload; only the stopped
  // Postfix makes it fail.
  auto degisik = Kayit();
  (*(*degisik.Alanlar)[1].Kutular)[0].Kota = 300;
  std::string h = Cevap(Yaz(degisik));
  // Just the beginning is compared, as the output of the postfix command may follow it.
  EXPECT_EQ(h.substr(0, std::string("Postfix ayarı yüklenemedi: postfix reload: exit status 1").size()),
            "Postfix ayarı yüklenemedi: postfix reload: exit status 1")
      << h;
  EXPECT_EQ(AltiDosyaIzi(), iz);
  // The tests after this one need Postfix back: the start is complete only
  // once the master runs again, and a failed start says why.
  const std::string postfix_gunlugu = Ortam("KUM_SYSTEMD") + "/gunluk/postfix.service.log";
  ASSERT_TRUE(Calistir({"systemctl", "start", "postfix"}).Basarili()) << Oku(postfix_gunlugu);
  bool calisiyor = false;
  // Up to 600 tries, 100 ms apart. The assignment inside the condition keeps the last result for
  // the assertion after the loop.
  for (int i = 0; i < 600 && !(calisiyor = Calistir({"postfix", "status"}).Basarili()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(calisiyor) << Oku(postfix_gunlugu);
}

TEST_F(PostaKum, OtomatikYanitBirKezCevaplar) {
  Durum_ d;
  d.info_otomatik = true;
  ASSERT_EQ(Cevap(Yaz(Kayit(d))), "");
  const std::string m = "/var/mail/vhosts/a.test/info";
  // CR LF becomes LF, and the line starting with a dot gets a second one, because a single dot on
  // its own line ends a Sieve text block. The text already ends in a newline, hence the blank line
  // before the closing dot.
  EXPECT_EQ(Oku(m + "/sieve/panel.sieve"),
            "# NORVIKANT Panel tarafından üretilir.\nrequire [\"vacation\", \"date\", \"relational\"];\n"
            "vacation :days 1 :addresses [\"info@a.test\"] :subject \"Tatildeyim\" text:\nMerhaba,\n"
            "..nokta ile başlayan satır\n\n.\n;\n");
  Bilgi betik = Durum(m + "/sieve/panel.sieve");
  EXPECT_EQ(betik.mod, 0600u);
  EXPECT_EQ(betik.sahip, "vmail");
  EXPECT_TRUE(Var(m + "/sieve/panel.svbin"));
  Bilgi bag = Durum(m + "/.dovecot.sieve");
  EXPECT_TRUE(bag.bag);
  EXPECT_EQ(bag.sahip, "vmail");
  // readlink adds no terminator; the zeroed buffer and the size less one provide it. The target is
  // relative, so it resolves inside the mailbox folder.
  char hedef[256] = {};
  ASSERT_GT(::readlink((m + "/.dovecot.sieve").c_str(), hedef, sizeof hedef - 1), 0);
  EXPECT_STREQ(hedef, "sieve/panel.sieve");

  size_t once = Kutu("x@b.test", kXParola).size();
  EXPECT_EQ(Gonder("x@b.test", "info@a.test", "Bir", "x@b.test", kXParola), "tamam");
  EXPECT_EQ(Gonder("x@b.test", "info@a.test", "Iki", "x@b.test", kXParola), "tamam");
  // Birinci and Satisa from the first test plus these two make four, so both have been delivered
  // before the replies are counted.
  Kutu("info@a.test", kInfoParola, 4);
  auto j = Kutu("x@b.test", kXParola, once + 1);
  // A wrong second reply needs time to arrive, so the folder is read again after a pause. The
  // script says ":days 1", therefore the same sender is answered once.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  j = Kutu("x@b.test", kXParola);
  int cevap = 0;
  for (auto& k : j)
    if (k.value("konu", "") == "Tatildeyim") ++cevap;
  EXPECT_EQ(cevap, 1) << j.dump();

  // Off: everything of the script goes, and a new sender gets no answer.
  ASSERT_EQ(Cevap(Yaz(Kayit())), "");
  EXPECT_FALSE(Var(m + "/.dovecot.sieve"));
  EXPECT_FALSE(Var(m + "/sieve/panel.sieve"));
  EXPECT_FALSE(Var(m + "/sieve/panel.svbin"));
  // eski has not written to info before, so the once-a-day memory cannot be what keeps the answer
  // away.
  size_t eski_once = Kutu("eski@b.test", kEskiParola).size();
  EXPECT_EQ(Gonder("eski@b.test", "info@a.test", "Uc", "eski@b.test", kEskiParola), "tamam");
  Kutu("info@a.test", kInfoParola, 5);
  // That nothing arrives can only be seen after waiting; the fifth message in info shows delivery
  // itself is done.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(Kutu("eski@b.test", kEskiParola).size(), eski_once);

  // A regular .dovecot.sieve is refused and stays, on and off.
  const std::string x = "/var/mail/vhosts/b.test/x/.dovecot.sieve";
  std::ofstream(x) << "# elle yazılmış\n";
  Durum_ xd;
  xd.x_otomatik = true;
  EXPECT_EQ(Cevap(Yaz(Kayit(xd))), "x@b.test otomatik yanıt: .dovecot.sieve bağlantı değil, dokunulmadı");
  EXPECT_EQ(Oku(x), "# elle yazılmış\n");
  EXPECT_EQ(Cevap(Yaz(Kayit())), "");
  EXPECT_EQ(Oku(x), "# elle yazılmış\n");
  ::unlink(x.c_str());
}

TEST_F(PostaKum, PostaKlasorundekiBaglantilarIzlenmez) {
  // A link where a mailbox folder belongs: switching the auto-reply on fails
  // with the folder error and writes nothing where the link points.
  const std::string hedef = "/run/kum/posta-baska-yer";
  fs::create_directories(hedef);
  const std::string bag = "/var/mail/vhosts/b.test/eski";
  // The path must be free before the link can be made; the mailbox folder comes back with the next
  // delivery to eski.
  fs::remove_all(bag);
  ASSERT_EQ(::symlink(hedef.c_str(), bag.c_str()), 0);
  auto k = Kayit();
  (*(*k.Alanlar)[0].Kutular)[1].Otomatik = ajanproto::OtomatikYanit{"K", "M", "", ""};
  std::string h = Cevap(Yaz(k));
  // The link does lead to a directory, yet the error says "not a directory", which shows that the
  // link itself was examined and not followed.
  EXPECT_EQ(h, "eski@b.test otomatik yanıt: mkdir /var/mail/vhosts/b.test/eski: not a directory");
  EXPECT_TRUE(fs::is_empty(hedef));

  // A link at a domain folder: retiring a mailbox "of" it moves nothing of
  // the folder it points to.
  const std::string dbag = "/var/mail/vhosts/d.test";
  ASSERT_EQ(::symlink("/var/mail/vhosts/a.test", dbag.c_str()), 0);
  Durum_ d;
  d.silinen = {"info@d.test"};
  // The command still succeeds; a folder that cannot be moved is only noted in the agent's log.
  EXPECT_EQ(Cevap(Yaz(Kayit(d))), "");
  EXPECT_TRUE(Var("/var/mail/vhosts/a.test/info/Maildir"));
  EXPECT_NE(OrtakAjan().Gunluk().find("posta klasörü taşınamadı: open /var/mail/vhosts/d.test: not a directory"),
            std::string::npos);
  ::unlink(dbag.c_str());
  ::unlink(bag.c_str());
  fs::remove_all(hedef);
}

TEST_F(PostaKum, SilinenKutuKlasoruTasinir) {
  // A mailbox that never received mail: no error, nothing moved.
  Durum_ d;
  d.silinen = {"hic@a.test"};
  EXPECT_EQ(Cevap(Yaz(Kayit(d))), "");
  EXPECT_EQ(Gonder("dis@uzak.test", "eski@b.test", "Gidecek"), "tamam");
  // Waits for the delivery, because it creates the folder that the next step expects to be moved.
  // The test before had removed it.
  Kutu("eski@b.test", kEskiParola, 1);
  d.silinen = {"eski@b.test"};
  // The mailbox must both leave the list and be named in Silinen; pop_back drops eski, the last
  // one of b.test.
  auto k = Kayit(d);
  (*(*k.Alanlar)[0].Kutular).pop_back();
  EXPECT_EQ(Cevap(Yaz(k)), "");
  EXPECT_FALSE(Var("/var/mail/vhosts/b.test/eski"));
  bool bulundu = false;
  // The name goes on after the prefix, so the folder is looked up by its beginning.
  for (auto& g : fs::directory_iterator("/srv/silinen"))
    if (metin::BasliyorMu(g.path().filename().string(), "posta-eski@b.test-")) {
      bulundu = true;
      EXPECT_EQ(Durum(g.path().string()).sahip, "vmail");
      EXPECT_TRUE(Var(g.path().string() + "/Maildir"));
    }
  EXPECT_TRUE(bulundu);
  // Back for the migration test, with a new password (the old hash went with it).
  EXPECT_EQ(Cevap(Yaz(Kayit({}, true))), "");
}

TEST_F(PostaKum, KullanimDiskten) {
  // Only regular files count: links, pipes and folders add nothing; names
  // that are no mailbox or domain are not reported.
  const std::string k = "/var/mail/vhosts/b.test/olcum";
  fs::create_directories(k + "/Maildir/cur");
  std::ofstream(k + "/a", std::ios::binary) << std::string(1000, 'a');
  std::ofstream(k + "/Maildir/cur/b", std::ios::binary) << std::string(24, 'b');
  ASSERT_EQ(::symlink("/etc/dovecot/norvik/kullanicilar", (k + "/bag").c_str()), 0);
  // Opening a pipe for reading would block with no writer, so a status call that opened every
  // entry would hang here.
  ASSERT_EQ(::mkfifo((k + "/boru").c_str(), 0600), 0);
  fs::create_directories("/var/mail/vhosts/b.test/Kotu");
  std::ofstream("/var/mail/vhosts/b.test/duz-dosya") << "x";
  fs::create_directories("/var/mail/vhosts/Gecersiz.Alan/kutu");
  auto d = PostaDurum();
  EXPECT_EQ(d.Kullanim["olcum@b.test"], 1024);
  // count is used for what must be absent, as operator[] would insert the key.
  EXPECT_FALSE(d.Kullanim.count("Kotu@b.test"));
  EXPECT_FALSE(d.Kullanim.count("duz-dosya@b.test"));
  EXPECT_FALSE(d.Kullanim.count("kutu@Gecersiz.Alan"));
  fs::remove_all(k);
  fs::remove_all("/var/mail/vhosts/b.test/Kotu");
  fs::remove("/var/mail/vhosts/b.test/duz-dosya");
  fs::remove_all("/var/mail/vhosts/Gecersiz.Alan");
}

// --- migration ---

ajanproto::Request TasimaIstegi(const std::string& ad, const std::string& parola, int64_t port = 993) {
  ajanproto::Request r;
  r.Komut = "posta_tasi";
  r.Domain = "a.test";
  r.Ad = ad;
  ajanproto::PostaKaynak k;
  k.Sunucu = "127.0.0.1";
  k.Port = port;
  k.Kullanici = "eski@b.test";
  k.Parola = parola;
  r.Kaynak = k;
  return r;
}

// The record of tasi@a.test once its job has ended (bounded wait).
ajanproto::PostaTasima TasimaBitti(int64_t baslangic_en_az) {
  // Callers take the time before starting a job and pass it here, so the record of an earlier run
  // is not mistaken for the new one. After 600 polls, 100 ms apart, the test fails and the last
  // record seen, possibly unfinished or empty, is returned.
  ajanproto::PostaTasima t;
  for (int i = 0; i < 600; ++i) {
    auto d = PostaDurum();
    if (auto k = d.Tasima.find("tasi@a.test"); k != d.Tasima.end()) {
      t = k->second;
      // The record is written before the job's process ends; a new start
      // is refused until its unit is no longer active.
      if (t.Baslangic >= baslangic_en_az && t.Bitis > 0 &&
          !Calistir({"systemctl", "is-active", "--quiet",
                     "norvik-posta-tasi-" + ajan::posta::tasimaID("tasi@a.test") + ".service"})
               .Basarili())
        return t;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "taşıma bitmedi";
  return t;
}

// A doveadm first on the jobs' PATH that logs its arguments and, while a flag
// file exists, waits before running the real one. Only inside this sandbox's
// mount namespace.
struct DoveadmSarici {
  // Must stay the first member: the other two are built from it. Log and flag lie beside the
  // folder, not in it, so the mount covers /usr/local/sbin with the wrapper alone.
  std::string klasor = "/run/kum/posta-sarici";
  std::string gunluk = klasor + "-gunluk";
  std::string bayrak = klasor + "-bekle";
  DoveadmSarici() {
    fs::create_directories(klasor);
    // Each argument is logged with a bar after it, one call per line. The temporary stream closes
    // at the end of the statement, before the script is made executable and run.
    std::ofstream(klasor + "/doveadm") << "#!/bin/sh\nprintf '%s|' \"$@\" >>" << gunluk << "\necho >>" << gunluk
                                       << "\nwhile [ -e " << bayrak << " ]; do sleep 0.1; done\nexec /usr/bin/doveadm \"$@\"\n";
    ::chmod((klasor + "/doveadm").c_str(), 0755);
    EXPECT_TRUE(Calistir({"mount", "--bind", klasor, "/usr/local/sbin"}).Basarili());
  }
  // Removes the flag first so that a wrapper still waiting can go on, then takes the mount away.
  // As a destructor it also runs when an ASSERT leaves the test early.
  ~DoveadmSarici() {
    ::unlink(bayrak.c_str());
    Calistir({"umount", "/usr/local/sbin"});
  }
};

TEST_F(PostaKum, KutuTasimaIsi) {
  Durum_ d;
  d.tasi = true;
  // Passwords are needed again, since tasi is new and has no hash.
  ASSERT_EQ(Cevap(Yaz(Kayit(d, true))), "");
  // The old mailbox: three in the inbox, one in Sent.
  for (const char* k : {"Eski 1", "Eski 2", "Eski 3"}) EXPECT_EQ(Gonder("dis@uzak.test", "eski@b.test", k), "tamam");
  // Exactly three, because the earlier mail of eski was moved away by SilinenKutuKlasoruTasinir.
  ASSERT_EQ(Kutu("eski@b.test", kEskiParola, 3).size(), 3u);
  ASSERT_TRUE(Calistir({"doveadm", "mailbox", "create", "-u", "eski@b.test", "Sent"}).Basarili());
  auto kaydet = Calistir({"doveadm", "save", "-u", "eski@b.test", "-m", "Sent"},
                         std::string("From: eski@b.test\r\nTo: dis@uzak.test\r\nSubject: Giden\r\n"
                                     "Message-ID: <giden-1@b.test>\r\n\r\nGiden ileti.\r\n"));
  ASSERT_TRUE(kaydet.Basarili()) << kaydet.hata_cikti;

  // The same id names both the systemd unit and the configuration file of the job.
  const std::string id = ajan::posta::tasimaID("tasi@a.test");
  const std::string ayar = "/run/norvik-posta-tasi/" + id + ".conf";
  int64_t bas = ::time(nullptr);
  // An empty answer means only that the job was started; its outcome is read from the record.
  ASSERT_EQ(Cevap(OrtakAjan().Cagir(TasimaIstegi("tasi", kEskiParola))), "");
  auto t = TasimaBitti(bas);
  EXPECT_TRUE(t.OK) << t.Hata;
  EXPECT_EQ(t.Mesaj, "Tamamlandı: kutuda 4 posta var (4 yeni kopyalandı).");
  EXPECT_EQ(t.Sunucu, "127.0.0.1");
  // The last success is stamped with the start of the run, not its end, so mail arriving while it
  // copied is still covered by the next search.
  EXPECT_EQ(t.SonBasarili, t.Baslangic);
  EXPECT_FALSE(Var(ayar));
  EXPECT_EQ(Konular(Kutu("tasi@a.test", kTasiParola, 1, "Sent")), (std::vector<std::string>{"Giden"}));
  Bilgi kayit = Durum("/var/lib/norvik-posta/tasima/tasi@a.test.json");
  EXPECT_EQ(kayit.mod, 0600u);
  const int64_t ilk_baslangic = t.Baslangic;

  {
    DoveadmSarici sarici;
    // A second run asks only from two days before the last success, and copies nothing new.
    bas = ::time(nullptr);
    ASSERT_EQ(Cevap(OrtakAjan().Cagir(TasimaIstegi("tasi", kEskiParola))), "");
    t = TasimaBitti(bas);
    EXPECT_TRUE(t.OK) << t.Hata;
    EXPECT_EQ(t.Mesaj, "Tamamlandı: kutuda 4 posta var (0 yeni kopyalandı).");
    auto arama = ajan::posta::tasimaAramasi(ilk_baslangic);
    // The logged form of the whole call, with a bar after each argument; an empty argument shows
    // as two bars in a row. The date comes from the agent's own function, fed with the start of
    // the first run.
    std::string beklenen = "-c|" + ayar + "|import|-u|tasi@a.test|-s|imapc:||since|" + arama[1] + "|";
    EXPECT_NE(Oku(sarici.gunluk).find(beklenen), std::string::npos) << Oku(sarici.gunluk);

    // While a job runs a second start is refused; a stop ends it through the
    // failure path, so the record never stays "running".
    std::ofstream(sarici.bayrak) << "";
    // With the flag in place doveadm waits, so the job is sure to be running for the refusal and
    // the stop.
    bas = ::time(nullptr);
    ASSERT_EQ(Cevap(OrtakAjan().Cagir(TasimaIstegi("tasi", kEskiParola))), "");
    EXPECT_EQ(Cevap(OrtakAjan().Cagir(TasimaIstegi("tasi", kEskiParola))), "bu kutu için taşıma zaten sürüyor");
    EXPECT_TRUE(Var(ayar));
    EXPECT_TRUE(Calistir({"systemctl", "stop", "norvik-posta-tasi-" + id + ".service"}).Basarili());
    t = TasimaBitti(bas);
    EXPECT_FALSE(t.OK);
    EXPECT_EQ(t.Hata, "taşıma durduruldu");
    // A stopped run must not erase or move back the time of the last success.
    EXPECT_GT(t.SonBasarili, ilk_baslangic - 1);
    EXPECT_FALSE(Var(ayar));
  }

  struct {
    const char* ad;
    ajanproto::Request istek;
    std::string hata;
  } isler[] = {
      {"yanlış parola", TasimaIstegi("tasi", "yanlis-parola-1"), "eski sunucu kullanıcı adını veya parolayı kabul etmedi"},
      {"kapalı port", TasimaIstegi("tasi", kEskiParola, 1), "eski sunucuya bağlanılamadı (sunucu adı ve 993 portu doğru mu?)"},
  };
  for (auto& i : isler) {
    bas = ::time(nullptr);
    // Wrong credentials or a closed port do not fail the start; both appear only in the finished
    // record.
    ASSERT_EQ(Cevap(OrtakAjan().Cagir(i.istek)), "") << i.ad;
    t = TasimaBitti(bas);
    EXPECT_FALSE(t.OK) << i.ad;
    EXPECT_EQ(t.Hata, i.hata) << i.ad;
    EXPECT_FALSE(Var(ayar)) << i.ad;
  }
  // A failed run keeps the last success.
  EXPECT_GT(t.SonBasarili, 0);

  // satis exists in a.test, but as a forward, so there is no mailbox to copy into.
  EXPECT_EQ(Cevap(OrtakAjan().Cagir(TasimaIstegi("satis", kEskiParola))), "satis@a.test bu sunucuda bir posta kutusu değil");
  ajanproto::Request eksik = TasimaIstegi("tasi", kEskiParola);
  eksik.Kaynak.reset();
  EXPECT_EQ(Cevap(OrtakAjan().Cagir(eksik)), "eski sunucu bilgisi gönderilmedi");
}

// --- mail certificates ---

// The certificate a server shows for a name: subject alternative names and serial.
std::string Sunulan(const std::string& ad, const std::string& port, bool starttls) {
  // The empty input ends s_client right after the handshake. The serial is printed first, so
  // callers compare the first line to tell two certificates for the same names apart.
  std::string s = "openssl s_client -connect 127.0.0.1:" + port + (starttls ? " -starttls smtp" : "") +
                  " -servername " + ad + " </dev/null 2>/dev/null | openssl x509 -noout -serial -ext subjectAltName";
  return Calistir({"bash", "-c", s}).cikti;
}

TEST_F(PostaKum, PostaSertifikasiVeSNI) {
  ASSERT_EQ(Cevap(Yaz(Kayit())), "");
  {
    // Only these two names resolve, so pop and imap must turn up in the answer as left out while
    // the certificate is still issued for the rest. The inner block closes the file before the
    // agent looks the names up.
    std::ofstream f("/etc/hosts", std::ios::app);
    f << "127.0.0.1 mail.a.test smtp.a.test\n";
  }
  ajanproto::Request r;
  r.Komut = "posta_ssl";
  r.Domain = "a.test";
  auto c = OrtakAjan().Cagir(r);
  ASSERT_FALSE(c.hata) << *c.hata;
  EXPECT_EQ(c.yanit->Mesaj,
            "Posta sertifikası alındı: mail.a.test, smtp.a.test. Eklenemeyenler: pop.a.test: DNS kaydı yok; "
            "imap.a.test: DNS kaydı yok.");
  const std::string l = "/etc/letsencrypt/live/mail.a.test";
  EXPECT_EQ(Oku("/etc/postfix/norvik/sni"), "mail.a.test " + l + "/privkey.pem " + l + "/fullchain.pem\nsmtp.a.test " +
                                                l + "/privkey.pem " + l + "/fullchain.pem\n");

  const std::string imaps = Ortam("KUM_IMAPS_PORT"), smtp = Ortam("KUM_SMTP_PORT");
  // Kept to compare its serial with that of the renewed certificate.
  std::string ilk = Sunulan("mail.a.test", imaps, false);
  EXPECT_NE(ilk.find("DNS:mail.a.test"), std::string::npos) << ilk;
  EXPECT_NE(Sunulan("smtp.a.test", smtp, true).find("DNS:smtp.a.test"), std::string::npos);
  EXPECT_NE(Sunulan("mail.a.test", smtp, true).find("DNS:mail.a.test"), std::string::npos);
  // A name without an entry gets the servers' default certificate, recognisable by its IP address.
  EXPECT_NE(Sunulan("bilinmeyen.test", imaps, false).find("IP Address:127.0.0.1"), std::string::npos);
  EXPECT_NE(Sunulan("bilinmeyen.test", smtp, true).find("IP Address:127.0.0.1"), std::string::npos);

  // The same names again: certbot runs, but nothing is indexed or reloaded.
  struct stat once{};
  ASSERT_EQ(::stat("/etc/postfix/norvik/sni.db", &once), 0);
  // The log only grows, so its present length marks where the entries of the second call begin.
  size_t cagri = Oku(Ortam("KUM_SYSTEMCTL_LOG")).size();
  c = OrtakAjan().Cagir(r);
  ASSERT_FALSE(c.hata) << *c.hata;
  struct stat sonra{};
  ASSERT_EQ(::stat("/etc/postfix/norvik/sni.db", &sonra), 0);
  // Seconds and nanoseconds both, as a rebuild within the same second would otherwise go unseen.
  EXPECT_EQ(once.st_mtim.tv_sec, sonra.st_mtim.tv_sec);
  EXPECT_EQ(once.st_mtim.tv_nsec, sonra.st_mtim.tv_nsec);
  EXPECT_EQ(Oku(Ortam("KUM_SYSTEMCTL_LOG")).substr(cagri).find("reload dovecot"), std::string::npos);

  // A renewed certificate is served after the next write of the mail state.
  auto yenile = Calistir({"certbot", "renew", "--force-renewal", "--no-random-sleep-on-renew", "--cert-name", "mail.a.test", "--non-interactive"});
  ASSERT_TRUE(yenile.Basarili()) << yenile.cikti << yenile.hata_cikti;
  // An ordinary write without any change to the record is enough for both servers to take up the
  // new certificate.
  ASSERT_EQ(Cevap(Yaz(Kayit())), "");
  std::string yeni = Sunulan("mail.a.test", imaps, false);
  EXPECT_NE(yeni.find("DNS:mail.a.test"), std::string::npos);
  EXPECT_NE(yeni.substr(0, yeni.find('\n')), ilk.substr(0, ilk.find('\n')));
  std::string yeni_smtp = Sunulan("mail.a.test", smtp, true);
  // IMAP and SMTP must show the same serial; otherwise one of them would still serve the old
  // certificate.
  EXPECT_EQ(yeni_smtp.substr(0, yeni_smtp.find('\n')), yeni.substr(0, yeni.find('\n')));

  // Refusals.
  r.Domain = "yok.test";
  EXPECT_EQ(Cevap(OrtakAjan().Cagir(r)), "bu alan adının postası bu sunucuda değil");
  // b.test is a mail domain here, but mail.b.test was not added to the hosts file.
  r.Domain = "b.test";
  EXPECT_EQ(Cevap(OrtakAjan().Cagir(r)), "mail.b.test bu sunucuya ulaşmıyor; DNS'te A kaydı sunucu IP'sini göstermeli");
}

// --- site deletion, and the passwords ---

TEST_F(PostaKum, SiteSilinincePostasiGider) {
  // Makes sure there is mail to move, so that the missing folder below means something.
  ASSERT_TRUE(Var("/var/mail/vhosts/a.test/info/Maildir"));
  ajanproto::Request r;
  r.Komut = "site_sil";
  // The number a.test was given in SetUpTestSuite.
  r.SiteID = 1;
  r.Domain = "a.test";
  auto c = OrtakAjan().Cagir(r);
  ASSERT_FALSE(c.hata) << *c.hata;
  EXPECT_FALSE(Var("/var/mail/vhosts/a.test"));
  bool bulundu = false;
  for (auto& g : fs::directory_iterator("/srv/silinen"))
    if (metin::BasliyorMu(g.path().filename().string(), "a.test-posta-")) {
      bulundu = true;
      EXPECT_TRUE(Var(g.path().string() + "/info/Maildir"));
    }
  EXPECT_TRUE(bulundu);
  EXPECT_FALSE(Var("/var/lib/rspamd/dkim/a.test.posta.key"));
  EXPECT_TRUE(Var("/var/lib/rspamd/dkim/b.test.posta.key"));
  EXPECT_FALSE(Var("/etc/letsencrypt/live/mail.a.test"));
  EXPECT_EQ(Oku("/etc/postfix/norvik/sni"), "");
  EXPECT_EQ(Oku("/etc/dovecot/norvik/sni.conf"),
            "# NORVIKANT Panel tarafından üretilir: posta adlarının sertifikaları (SNI).\n");

  // The panel's posta_yaz that follows drops the domain.
  auto k = Kayit();
  // a.test is the last entry of the record.
  k.Alanlar->pop_back();
  EXPECT_EQ(Cevap(Yaz(k)), "");
  EXPECT_EQ(Oku("/etc/postfix/norvik/alan-adlari"), "b.test OK\n");
  // With its site gone the domain is refused, so the full record of the earlier tests no longer
  // works; this test has to stay last.
  EXPECT_EQ(Cevap(Yaz(Kayit())), "a.test bu sunucuda bir site değil");

  // Searched at the very end, so the logs cover every command above, including the failed
  // migration with the wrong password. The services' own logs are joined to the agent's.
  std::string gunluk = OrtakAjan().Gunluk();
  for (const auto& g : fs::directory_iterator(Ortam("KUM_SYSTEMD") + "/gunluk")) gunluk += Oku(g.path().string());
  for (const auto& p : {kInfoParola, kXParola, kEskiParola, kTasiParola, std::string("yanlis-parola-1")})
    EXPECT_EQ(gunluk.find(p), std::string::npos) << p;
}

}  // namespace
