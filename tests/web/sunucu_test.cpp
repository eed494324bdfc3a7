// The HTTP server's limits and its orderly stop, against a small application.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "web/sunucu_http.h"

namespace web {
namespace {

// Answers "tamam <body size>"; /bekle blocks until released; /uzun is a long
// route with a 1 KiB cap.
class Deneme : public Uygulama {
 public:
  // Chooses the limits by path. asim_metni is the text a client reads in the 413 answer when its
  // body exceeds govde_siniri; other paths keep the defaults.
  RotaSiniri Sinir(const Istek& r) override {
    RotaSiniri s;
    if (r.yol == "/uzun") {
      s.uzun = true;
      s.govde_siniri = 1024;
      s.asim_metni = "Dosya çok büyük.";
    }
    return s;
  }
  void Isle(Istek& r, Yanit& w) override {
    if (r.yol == "/bekle") {
      {
        // basladi is set under the lock and announced, so a test can wait until the handler is
        // really running before it goes on.
        std::lock_guard l(mu);
        basladi = true;
      }
      cv.notify_all();
      std::unique_lock l(mu);
      // The predicate is checked before sleeping, so a release that came earlier is not missed.
      // Waiting gives up the lock, which lets many handlers block here together.
      cv.wait(l, [&] { return birak; });
    }
    // Counted after the wait, so a blocked request is not included yet. The tests use a count of 0
    // to show that a refused request did not reach the handler.
    ++istekler;
    w.Metin(200, "tamam " + std::to_string(r.govde_boyut) + (r.govde_fd ? " dosya" : ""));
    // Echoes the decoded query into a header: the server must refuse what
    // would split it.
    if (r.yol == "/yanki") {
      // The decoded query may hold line breaks or a NUL byte. It goes into the header unchecked on
      // purpose, since the check under test is the server's.
      std::string d;
      YuzdeCoz(r.sorgu, d, false);
      w.Koy("X-Yanki", d);
    }
  }
  // Marks answers with X-Deneme. The tests look for it on refusals too, which shows that answers
  // made by the server itself also pass through the application.
  void Sonlandir(Yanit& w) override { w.Koy("X-Deneme", "1"); }

  std::mutex mu;
  // Serves both directions, tests waiting for basladi and handlers waiting for birak, so wake-ups
  // must use notify_all.
  std::condition_variable cv;
  bool basladi = false, birak = false;
  // Atomic because the tests read it without the lock while server threads may be counting.
  std::atomic<int> istekler{0};
};

// Runs a server on its own thread for the length of a test. app is declared before sunucu, which
// refers to it, and is therefore destroyed after it.
struct Calisan {
  Deneme app;
  HTTPSunucu sunucu;
  std::thread t;
  std::promise<bool> sonuc;
  explicit Calisan(Sinirlar s) : sunucu(app, s) {
    sunucu.Dinle("127.0.0.1:0");
    // Started in the constructor body, when sonuc is already constructed although it is declared
    // after t. The promise hands the result of Calistir to a test that wants it.
    t = std::thread([this] { sonuc.set_value(sunucu.Calistir()); });
  }
  ~Calisan() {
    // The stop is asked for first, then blocked handlers are released, then the thread is joined.
    // Without the release a handler still waiting on /bekle would hold up the end, and destroying
    // a thread that was not joined ends the program.
    sunucu.Durdur(std::chrono::seconds(2));
    {
      std::lock_guard l(app.mu);
      app.birak = true;
    }
    app.cv.notify_all();
    t.join();
  }
};

// Returns a connected socket that the caller must close, or -1 if the connection fails. The stop
// test reads -1 as "the listener is gone".
int Baglan(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that would
// end the process. A failed ASSERT leaves only this helper, not the test that called it.
void Gonder(int s, const std::string& m) { ASSERT_EQ(::send(s, m.data(), m.size(), MSG_NOSIGNAL), ssize_t(m.size())); }

// Reads until the peer closes (or the wait runs out); returns what came.
std::string HepsiniOku(int s, int bekleme_ms = 10000) {
  std::string out;
  char b[4096];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    // The wait starts again with each piece received, so it limits silence and not the total time.
    if (::poll(&p, 1, bekleme_ms) <= 0) break;
    ssize_t n = ::recv(s, b, sizeof b, 0);
    if (n <= 0) break;
    out.append(b, size_t(n));
  }
  return out;
}

// Reads one answer whose body is announced by Content-Length.
std::string BirYanitOku(int s) {
  std::string out;
  char b[4096];
  for (;;) {
    // On a connection that stays open there is no end of stream to wait for, so the end of the
    // answer is worked out from its header.
    size_t bos = out.find("\r\n\r\n");
    if (bos != std::string::npos) {
      size_t cl = out.find("Content-Length: ");
      // The 16 characters of "Content-Length: " are skipped and stoul stops at the line end.
      // Without that field the body counts as empty.
      size_t n = cl == std::string::npos ? 0 : std::stoul(out.substr(cl + 16));
      // The 4 is the blank line's "\r\n\r\n". With a body of 8 bytes the answer is complete at bos
      // + 12.
      if (out.size() >= bos + 4 + n) return out;
    }
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return out;
    ssize_t n = ::recv(s, b, sizeof b, 0);
    if (n <= 0) return out;
    out.append(b, size_t(n));
  }
}

TEST(HTTPSunucu, BasligiYavasGonderenKesilir) {
  Sinirlar s;
  // The limit covers the header as a whole. Bytes arrive every 100 ms, well inside 300 ms, so a
  // limit that started again with each byte would not cut this client off.
  s.baslik = std::chrono::milliseconds(300);
  Calisan c(s);
  int k = Baglan(c.sunucu.Port());
  ASSERT_GE(k, 0);
  Gonder(k, "GET / HTTP/1.1\r\n");
  // One header byte at a time, far longer than the limit: the server must
  // close the connection before the header is ever complete.
  bool kesildi = false;
  // 47 bytes at 100 ms each take about 4.7 seconds, and the blank line that would end the header
  // is not sent.
  std::string satir = "X-Yavas: abcdefghijklmnopqrstuvwxyz0123456789\r\n";
  for (char ch : satir) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A send can still succeed just after the peer has closed, so the socket is also checked for
    // end of stream below.
    if (::send(k, &ch, 1, MSG_NOSIGNAL) != 1) {
      kesildi = true;
      break;
    }
    pollfd p{k, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char b;
      // Zero or an error means the connection is closed. A byte of an answer is simply taken, and
      // the loop goes on until the close is seen.
      if (::recv(k, &b, 1, 0) <= 0) {
        kesildi = true;
        break;
      }
    }
  }
  EXPECT_TRUE(kesildi);
  EXPECT_EQ(c.app.istekler.load(), 0);
  ::close(k);
}

TEST(HTTPSunucu, BuyukGovdeOkunmadanReddedilir) {
  Calisan c(Sinirlar{});
  // A declared body over the cap is answered at once, before any of it is sent.
  int k = Baglan(c.sunucu.Port());
  // Announces 10 GiB but sends only the header, so an answer proves that the server decided on the
  // declared length alone.
  Gonder(k, "POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: 10737418240\r\n\r\n");
  std::string y = HepsiniOku(k);
  // rfind with position 0 matches only at the start, so this checks the status line and not text
  // further on.
  EXPECT_EQ(y.rfind("HTTP/1.1 413 ", 0), 0u) << y;
  EXPECT_NE(y.find("X-Deneme: 1"), std::string::npos);
  // The announced body was not read, so the connection cannot be used again: whatever followed
  // would be taken for a new request.
  EXPECT_NE(y.find("Connection: close"), std::string::npos);
  ::close(k);

  // A chunked body is cut off as soon as it passes the cap.
  k = Baglan(c.sunucu.Port());
  Gonder(k, "POST /uzun HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  // One chunk of 1000 bytes fits under the 1024 of /uzun; the second brings the total to 2000. The
  // final chunk of size 0 is not sent, so the refusal has to come before the body ends.
  std::string parca(1000, 'a');
  char bas[16];
  // Chunk sizes are written in hex, so 1000 becomes 3e8.
  std::snprintf(bas, sizeof bas, "%zx\r\n", parca.size());
  Gonder(k, bas + parca + "\r\n");
  Gonder(k, bas + parca + "\r\n");
  y = HepsiniOku(k);
  EXPECT_EQ(y.rfind("HTTP/1.1 413 ", 0), 0u) << y;
  EXPECT_NE(y.find("Dosya çok büyük."), std::string::npos);
  ::close(k);
  EXPECT_EQ(c.app.istekler.load(), 0);

  // Under the cap the handler gets the body.
  k = Baglan(c.sunucu.Port());
  Gonder(k, "POST /uzun HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nmerha");
  y = BirYanitOku(k);
  EXPECT_NE(y.find("tamam 5"), std::string::npos) << y;
  ::close(k);
}

TEST(HTTPSunucu, CanliBaglantiVeHEAD) {
  Calisan c(Sinirlar{});
  int k = Baglan(c.sunucu.Port());
  Gonder(k, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  // Reads exactly the first answer, so what HepsiniOku returns later on the same connection
  // belongs to the HEAD request alone.
  std::string y = BirYanitOku(k);
  EXPECT_NE(y.find("tamam 0"), std::string::npos);
  EXPECT_EQ(y.find("Connection: close"), std::string::npos);
  // HEAD: the same length, no body.
  Gonder(k, "HEAD /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  y = HepsiniOku(k);
  // "tamam 0" has 7 characters; the eighth byte is the line end that Metin adds.
  EXPECT_NE(y.find("Content-Length: 8\r\n"), std::string::npos) << y;
  EXPECT_EQ(y.find("tamam"), std::string::npos) << y;
  ::close(k);
}

// Handlers that block (agent calls, password hashing) hold their thread; more
// of them than the server starts threads with must not stop others' answers.
TEST(HTTPSunucu, BekleyenIsleyicilerDigerleriniDurdurmaz) {
  Calisan c(Sinirlar{});
  std::vector<int> bekleyenler;
  // Waits for no answer here: the 24 requests stay in their handlers and each keeps a thread busy
  // while the next request is sent.
  for (int i = 0; i < 24; ++i) {
    int k = Baglan(c.sunucu.Port());
    ASSERT_GE(k, 0);
    Gonder(k, "GET /bekle HTTP/1.1\r\nHost: x\r\n\r\n");
    bekleyenler.push_back(k);
  }
  int k = Baglan(c.sunucu.Port());
  Gonder(k, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string y = BirYanitOku(k);
  EXPECT_NE(y.find("tamam 0"), std::string::npos) << y;
  ::close(k);
  {
    // birak is changed under the lock, so no handler can miss the notification between checking
    // the flag and going to sleep.
    std::lock_guard l(c.app.mu);
    c.app.birak = true;
  }
  c.app.cv.notify_all();
  for (int b : bekleyenler) {
    // The blocked requests must also be answered once released, not just the one that came after
    // them.
    EXPECT_NE(BirYanitOku(b).find("tamam 0"), std::string::npos);
    ::close(b);
  }
}

TEST(HTTPSunucu, DurdururkenSuranIstekBiter) {
  Calisan c(Sinirlar{});
  int bosta = Baglan(c.sunucu.Port());
  Gonder(bosta, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  BirYanitOku(bosta);  // now idle on keep-alive

  int k = Baglan(c.sunucu.Port());
  Gonder(k, "GET /bekle HTTP/1.1\r\nHost: x\r\n\r\n");
  {
    // Waits until the handler is running. If the stop came earlier, the request might not have
    // been taken up yet and the test would check something else.
    std::unique_lock l(c.app.mu);
    c.app.cv.wait(l, [&] { return c.app.basladi; });
  }
  // The handler is released only further down by this same thread, and has up to 10 seconds to
  // finish. The destructor calls Durdur again, so a second call must do no harm.
  c.sunucu.Durdur(std::chrono::seconds(10));
  // The idle connection is closed; the listener is gone.
  EXPECT_EQ(HepsiniOku(bosta), "");
  ::close(bosta);
  int yeni = -1;
  // The listener may close a moment after Durdur returns, so connecting is tried up to 100 times,
  // 20 ms apart, about 2 seconds in all. The loop ends early with -1 once a connection is refused.
  for (int i = 0; i < 100 && (yeni = Baglan(c.sunucu.Port())) >= 0; ++i) {
    ::close(yeni);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(yeni, 0);
  // The running request still finishes and answers.
  {
    std::lock_guard l(c.app.mu);
    c.app.birak = true;
  }
  c.app.cv.notify_all();
  std::string y = HepsiniOku(k);
  EXPECT_EQ(y.rfind("HTTP/1.1 200 ", 0), 0u) << y;
  EXPECT_NE(y.find("Connection: close"), std::string::npos);
  ::close(k);
  // get() waits until Calistir has returned; true is the result expected when the running request
  // finished within the time allowed.
  EXPECT_TRUE(c.sonuc.get_future().get());
}


// Returns the status line. An empty answer gives an empty string, which matches no expected status
// and so fails the case.
std::string Durum(const std::string& y) { return y.substr(0, y.find("\r\n")); }

// Raw requests at the edge of what the server accepts. Each case gets a fresh
// connection; after all of them the same server still answers.
TEST(HTTPSunucu, KenarIstekleri) {
  Calisan c(Sinirlar{});
  const std::string h = "Host: x\r\n";
  auto deger = [](size_t n) { return std::string(n, 'a'); };
  auto baslik = [&](size_t toplam) {
    // A request whose header is exactly `toplam` bytes, blank line included.
    std::string r = "GET /a HTTP/1.1\r\n" + h;
    while (toplam - r.size() - 2 > 60006) r += "X:" + deger(60000) + "\r\n";
    // "X:" and the two line ends take 6 bytes, so a value of the remaining size minus 6 lands
    // exactly on toplam. The filler lines have values of 60000 bytes, below the limit of 65533 for
    // a single value, so that only the total size decides.
    r += "X:" + deger(toplam - r.size() - 6) + "\r\n\r\n";
    return r;
  };
  // durum is the whole expected status line. yok is optional, and its default lets most rows leave
  // it out.
  struct D {
    std::string ad, istek, durum;
    std::string yok = {};  // text the answer must not hold
  };
  // Most limits are tried at the last accepted value and one above. The request behind the gzip
  // body must not be answered as a second one, hence no "tamam". Chunk size 400 is hex for 1024,
  // the cap of /uzun. The length 18446744073709551615 is 2^64 - 1 and must not turn into a
  // negative number. A line break or NUL in an answer header gives 500 without that header, while
  // a tab is allowed.
  std::vector<D> durumlar = {
      {"alan değeri sınırda", "GET /a HTTP/1.1\r\n" + h + "X-A: " + deger(65533) + "\r\n\r\n", "HTTP/1.1 200 OK"},
      {"alan değeri sınırın üstünde", "GET /a HTTP/1.1\r\n" + h + "X-A: " + deger(65534) + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"alan adı sınırda", "GET /a HTTP/1.1\r\n" + h + deger(65533) + ": 1\r\n\r\n", "HTTP/1.1 200 OK"},
      {"alan adı sınırın üstünde", "GET /a HTTP/1.1\r\n" + h + deger(65534) + ": 1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"başlık tam sınırda", baslik(kBaslikSiniri), "HTTP/1.1 200 OK"},
      {"başlık sınırın bir bayt üstünde", baslik(kBaslikSiniri + 1), "HTTP/1.1 431 Request Header Fields Too Large"},
      {"çok sayıda alan", "GET /a HTTP/1.1\r\n" + h + [] {
         std::string s;
         // Each empty field takes 4 bytes, 400000 in all. The request is accepted, so this many
         // fields alone is no reason to refuse it.
         for (int i = 0; i < 100000; ++i) s += "a:\r\n";
         return s;
       }() + "\r\n", "HTTP/1.1 200 OK"},
      {"büyük ek alan", "POST /a HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\nX-T: " +
                             deger(70000) + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"ek alanlar sınırda", "POST /a HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\nX-T: " +
                                deger(60000) + "\r\n\r\n",
       "HTTP/1.1 200 OK"},
      {"bozuk parça", "POST /a HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400 Bad Request"},
      {"gzip aktarım", "POST /a HTTP/1.1\r\n" + h + "Transfer-Encoding: gzip\r\n\r\nGET /b HTTP/1.1\r\n" + h + "\r\n",
       "HTTP/1.1 400 Bad Request", "tamam"},
      {"chunked, identity", "POST /a HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"iki kez chunked", "POST /a HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"bilinmeyen kodlama", "POST /a HTTP/1.1\r\n" + h + "Transfer-Encoding: br, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"gzip ve uzunluk", "POST /a HTTP/1.1\r\n" + h + "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request"},
      {"chunked ve uzunluk", "POST /a HTTP/1.1\r\n" + h + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request"},
      {"HTTP/1.0 ile aktarım", "POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"gövde sınırda", "POST /uzun HTTP/1.1\r\n" + h + "Content-Length: 1024\r\n\r\n" + deger(1024),
       "HTTP/1.1 200 OK"},
      {"gövde sınırın üstünde", "POST /uzun HTTP/1.1\r\n" + h + "Content-Length: 1025\r\n\r\n" + deger(1025),
       "HTTP/1.1 413 Request Entity Too Large"},
      {"parçalı gövde sınırda", "POST /uzun HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n400\r\n" +
                                    deger(1024) + "\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK"},
      {"parçalı gövde sınırın üstünde", "POST /uzun HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n400\r\n" +
                                            deger(1024) + "\r\n1\r\na\r\n0\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"öntanımlı sınırın üstünde", "POST /a HTTP/1.1\r\n" + h + "Content-Length: " + std::to_string(kGovdeSiniri + 1) +
                                        "\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"uzunluk işaretli sayının üstünde", "POST /a HTTP/1.1\r\n" + h + "Content-Length: 18446744073709551615\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"Host yok", "GET /a HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"iki Host", "GET /a HTTP/1.1\r\n" + h + h + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"HTTP/1.0 Host'suz", "GET /a HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
      {"başlıkta satır sonu", "GET /yanki?a%0d%0aSet-Cookie:%20b=c HTTP/1.1\r\n" + h + "\r\n",
       "HTTP/1.1 500 Internal Server Error", "Set-Cookie"},
      {"başlıkta NUL", "GET /yanki?a%00b HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 500 Internal Server Error", "X-Yanki"},
      {"başlıkta sekme", "GET /yanki?a%09b HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 200 OK"},
  };
  for (const auto& d : durumlar) {
    int k = Baglan(c.sunucu.Port());
    ASSERT_GE(k, 0);
    ::send(k, d.istek.data(), d.istek.size(), MSG_NOSIGNAL);
    ::shutdown(k, SHUT_WR);
    // The sending side was shut down first, so the server sees that no further request follows and
    // closes after its answer; otherwise an accepted keep-alive request would leave this read
    // waiting. The send is not checked, as the server may refuse and close before it has taken
    // everything.
    std::string y = HepsiniOku(k);
    ::close(k);
    EXPECT_EQ(Durum(y), d.durum) << d.ad;
    if (!d.yok.empty()) EXPECT_EQ(y.find(d.yok), std::string::npos) << d.ad << ": " << y.substr(0, 400);
    // Errors found before a handler runs must still carry the application's header.
    if (d.durum != "HTTP/1.1 200 OK") EXPECT_NE(y.find("X-Deneme: 1"), std::string::npos) << d.ad;
  }
  // Shows that none of the broken requests left the server unable to answer a normal one.
  int k = Baglan(c.sunucu.Port());
  Gonder(k, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(Durum(BirYanitOku(k)), "HTTP/1.1 200 OK");
  ::close(k);
}

TEST(HTTP, AktarimKodlamasi) {
  // degerler holds one entry for each Transfer-Encoding field of the request. kod is 0 when the
  // coding is accepted, otherwise the status to answer with.
  struct D {
    std::vector<std::string_view> degerler;
    int kod;
  };
  // Case, surrounding spaces, parameters and empty list items do not matter, and several fields
  // count as one list. chunked must come last and only once, else the end of the body is unclear
  // and the code is 400. Another coding ahead of a final chunked gives 501, since the framing is
  // clear but the coding is not supported.
  for (const D& d : std::vector<D>{
           {{"chunked"}, 0},
           {{"Chunked "}, 0},
           {{" chunked;x=1"}, 0},
           {{""}, 400},
           {{"gzip"}, 400},
           {{"chunked, gzip"}, 400},
           {{"chunked,"}, 0},
           {{"chunked", "chunked"}, 400},
           {{"gzip", "chunked"}, 501},
           {{"x-unknown, chunked"}, 501},
       })
    EXPECT_EQ(AktarimKodlamasiDenetle(d.degerler), d.kod) << (d.degerler.empty() ? "" : d.degerler[0]);
}

TEST(HTTP, CerceveDenetle) {
  struct D {
    // 11 stands for HTTP/1.1 and 10 for HTTP/1.0.
    unsigned surum;
    std::vector<std::string_view> aktarim;
    // host is the number of Host fields: HTTP/1.1 needs exactly one, so 0 and 2 are both refused.
    // uzunluk is nonzero when a Content-Length is present.
    size_t uzunluk, host;
    int kod;
  };
  // Neither chunked nor a length is fine and means there is no body. The last two rows show that a
  // bad coding list keeps its own code, 501 or 400, when it is checked together with the rest.
  for (const D& d : std::vector<D>{
           {11, {}, 0, 1, 0},
           {11, {}, 1, 1, 0},
           {11, {"chunked"}, 0, 1, 0},
           {11, {"chunked"}, 1, 1, 400},  // both framings
           {10, {"chunked"}, 0, 0, 400},  // chunks are not HTTP/1.0
           {10, {}, 0, 0, 0},             // HTTP/1.0 needs no Host
           {11, {}, 0, 0, 400},
           {11, {}, 0, 2, 400},
           {11, {"gzip", "chunked"}, 0, 1, 501},
           {11, {"chunked", "gzip"}, 0, 1, 400},
       })
    EXPECT_EQ(CerceveDenetle(d.surum, d.aktarim, d.uzunluk, d.host), d.kod)
        << d.surum << " " << d.aktarim.size() << " " << d.uzunluk << " " << d.host;
}

}  // namespace
}  // namespace web
