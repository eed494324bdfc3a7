#include "web/sunucu_http.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "metin/fd.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/metin.h"
#include "web/websoket.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

namespace {

// Handlers run on the I/O threads themselves: handing each request to another
// thread and back costs two context switches, more than most pages take. Some
// handlers block for seconds (agent calls, bcrypt), so a watcher adds a thread
// whenever one has sat in a handler past a short threshold, keeping `taban`
// threads free for everyone else; the extra threads leave again once the
// blocked ones are back.
class Iplikler {
  struct Yuva {
    Iplikler* sahip;
    std::atomic<int64_t> bas{0};  // when the current handler began; 0: none
  };
  static inline thread_local Yuva* etkin_ = nullptr;

 public:
  Iplikler(asio::io_context& ioc, unsigned taban) : ioc_(ioc), taban_(taban) {}

  // Marks the calling thread as inside a handler for its lifetime.
  class Isaret {
   public:
    Isaret() : y_(etkin_) {
      if (!y_) return;
      y_->bas.store(Simdi(), std::memory_order_relaxed);
      if (y_->sahip->isleyen_.fetch_add(1, std::memory_order_relaxed) == 0 &&
          y_->sahip->uyuyor_.load(std::memory_order_relaxed))
        y_->sahip->cv_.notify_one();
    }
    ~Isaret() {
      if (!y_) return;
      y_->bas.store(0, std::memory_order_relaxed);
      y_->sahip->isleyen_.fetch_sub(1, std::memory_order_relaxed);
    }
    Isaret(const Isaret&) = delete;
    Isaret& operator=(const Isaret&) = delete;

   private:
    Yuva* y_;
  };

  // Starts taban threads running the context, and the watcher.
  void Baslat() {
    std::lock_guard l(mu_);
    for (unsigned i = 0; i < taban_; ++i) Ekle(false);
    bekci_ = std::thread([this] { Izle(); });
  }

  // After the context has stopped. With bekle (no request is running any
  // more) waits until every thread has ended and returns true. Without it
  // returns at once, false: a thread may still sit in a handler past the
  // stop deadline, and this object must then outlive it (the caller leaks
  // it; the process is about to end).
  bool Bitir(bool bekle) {
    std::unique_lock l(mu_);
    durdu_ = true;
    cv_.notify_all();
    if (!bekle) {
      l.unlock();
      bekci_.detach();
      return false;
    }
    cv_.wait(l, [this] { return yuvalar_.empty(); });
    l.unlock();
    bekci_.join();
    return true;
  }

 private:

  // Past this a handler counts as blocked and its thread as lost to the others.
  static constexpr int64_t kEsik = 20'000'000;  // ns
  static constexpr auto kTur = std::chrono::milliseconds(5);
  static constexpr size_t kEnCok = 512;  // threads at most, blocked ones included

  static int64_t Simdi() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count() | 1;  // never 0
  }

  // A thread running the context: `taban` ones run until it stops, extra
  // ones (ek) also end when enough others are free. Under mu_.
  void Ekle(bool ek) {
    yuvalar_.emplace_back();
    yuvalar_.back().sahip = this;
    auto it = std::prev(yuvalar_.end());
    std::thread([this, it, ek] { Dongu(it, ek); }).detach();
  }

  // Threads not stuck in a handler. Under mu_.
  size_t Serbest(int64_t simdi) const {
    size_t n = 0;
    for (auto& y : yuvalar_) {
      int64_t b = y.bas.load(std::memory_order_relaxed);
      if (b == 0 || simdi - b < kEsik) ++n;
    }
    return n;
  }

  void Dongu(std::list<Yuva>::iterator yuva, bool ek) {
    etkin_ = &*yuva;
    // Connections catch what they throw; this is the last net, so that a
    // fault that slips past them ends one connection and not the panel.
    for (;;) {
      try {
        if (!ek) {
          ioc_.run();
        } else {
          while (!ioc_.stopped()) {
            ioc_.run_for(std::chrono::milliseconds(100));
            std::lock_guard l(mu_);
            if (!durdu_ && Serbest(Simdi()) > taban_) break;
          }
        }
        break;
      } catch (const std::exception& e) {
        metin::Gunluk(std::string("bağlantı hatası: ") + e.what());
      } catch (...) {
        metin::Gunluk("bağlantı hatası: bilinmeyen istisna");
      }
    }
    etkin_ = nullptr;
    std::unique_lock l(mu_);
    yuvalar_.erase(yuva);
    // Every thread is detached: Bitir may return (and the server be
    // destroyed) the moment the list is empty, so the wake-up waits until
    // this thread is gone.
    std::notify_all_at_thread_exit(cv_, std::move(l));
  }

  void Izle() {
    std::unique_lock l(mu_);
    while (!durdu_) {
      if (isleyen_.load(std::memory_order_relaxed) == 0) {
        uyuyor_.store(true, std::memory_order_relaxed);
        cv_.wait_for(l, std::chrono::seconds(1));
        uyuyor_.store(false, std::memory_order_relaxed);
        continue;
      }
      cv_.wait_for(l, kTur);
      if (durdu_ || ioc_.stopped()) break;
      size_t serbest = Serbest(Simdi());
      for (; serbest < taban_ && yuvalar_.size() < kEnCok; ++serbest) Ekle(true);
    }
  }

  asio::io_context& ioc_;
  const unsigned taban_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Yuva> yuvalar_;
  std::atomic<int> isleyen_{0};
  std::atomic<bool> uyuyor_{false};
  bool durdu_ = false;
  std::thread bekci_;
};

// The peer's address, IPv4-mapped as IPv4.
asio::ip::address Adres(const tcp::endpoint& u) {
  auto a = u.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

std::string AdresMetni(const tcp::endpoint& u) {
  auto a = Adres(u);
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(u.port());
  return a.to_string() + ":" + std::to_string(u.port());
}

bool EsitHarfDuyarsiz(std::string_view a, std::string_view b) {
  return beast::iequals(a, b);
}

// The plain text of an answer the server makes itself.
std::string KodMetni(int kod) { return std::to_string(kod) + " " + DurumMetni(kod); }

// The Date header, formatted once per second.
std::string TarihBasligi() {
  static std::mutex mu;
  static int64_t son = -1;
  static std::string metin;
  int64_t simdi = int64_t(::time(nullptr));
  std::lock_guard l(mu);
  if (simdi != son) {
    son = simdi;
    metin = HTTPTarihi(simdi);
  }
  return metin;
}

}  // namespace

struct HTTPSunucu::Ic {
  Uygulama& uygulama;
  Sinirlar sinirlar;

  struct Bag {
    uint64_t no = 0;
    std::string adres;  // the TCP peer's address, without the port
    beast::tcp_stream* akis = nullptr;
    asio::any_io_executor strand;
    bool bosta = true;
    // Still before the gate of its current request (waiting for or reading
    // a head, or reading the body of a client not signed in): such a
    // connection may give its place to a new client.
    bool bekliyor = true;
    std::chrono::steady_clock::time_point bas;
    WebSoket* ws = nullptr;  // once taken over: closed at the stop like a browser leaving
  };
  std::mutex mu;
  std::condition_variable cv;
  std::list<Bag> baglar;
  std::map<std::string, size_t> adres_sayisi;
  uint64_t son_no = 0;
  size_t tepe = 0;  // most connections at once since memory was last given back
  std::atomic<bool> duruyor{false};
  bool bitti = false;
  bool zamaninda = true;
  int port = 0;
  // Declared last: destroying the context destroys the connections' frames,
  // whose clean-up still uses the members above.
  asio::io_context ioc;
  tcp::acceptor kabul{ioc};

  Ic(Uygulama& u, Sinirlar s) : uygulama(u), sinirlar(std::move(s)) {}

  // Makes room for a new connection from `adres` under both caps. Past the
  // total, the oldest connection still before its gate from the address
  // holding the most is ended; none such: the newcomer is refused. Under mu.
  bool YerAc(const std::string& adres) {
    bool muaf = std::find(sinirlar.adres_muaf.begin(), sinirlar.adres_muaf.end(), adres) != sinirlar.adres_muaf.end();
    auto it = adres_sayisi.find(adres);
    if (!muaf && it != adres_sayisi.end() && it->second >= sinirlar.adres_baglanti) return false;
    if (baglar.size() < sinirlar.baglanti) return true;
    Bag* kurban = nullptr;
    size_t kurban_sayi = 0;
    for (auto& b : baglar) {
      if (!b.bekliyor || !b.akis || b.ws) continue;
      size_t n = adres_sayisi[b.adres];
      if (!kurban || n > kurban_sayi || (n == kurban_sayi && b.bas < kurban->bas)) {
        kurban = &b;
        kurban_sayi = n;
      }
    }
    if (!kurban) return false;
    kurban->bekliyor = false;  // chosen once
    Kes(*kurban);
    return true;
  }

  // Ends a connection's current wait from its own strand; a connection gone
  // by then is left alone. Under mu.
  void Kes(Bag& b) {
    asio::post(b.strand, [this, no = b.no] {
      std::lock_guard l(mu);
      for (auto& x : baglar)
        if (x.no == no && x.akis) x.akis->cancel();
    });
  }

  awaitable<void> Kabul() {
    asio::steady_timer bekle(ioc);
    for (;;) {
      auto [ec, soket] = co_await kabul.async_accept(tuple_awaitable);
      if (ec) {
        if (duruyor || ec == asio::error::operation_aborted) co_return;
        // Out of descriptors (or kernel memory): the connection stays in the
        // backlog and accept fails again at once, so retrying now would spin
        // a core while nothing changes. Connections ending free descriptors.
        bekle.expires_after(std::chrono::milliseconds(100));
        co_await bekle.async_wait(tuple_awaitable);
        continue;
      }
      boost::system::error_code e2;
      auto uc = soket.remote_endpoint(e2);
      if (e2) continue;
      std::string adres = Adres(uc).to_string();
      auto strand = asio::make_strand(ioc);
      std::list<Bag>::iterator kayit;
      {
        std::lock_guard l(mu);
        if (duruyor) co_return;
        if (!YerAc(adres)) {
          soket.close(e2);
          continue;
        }
        Bag b;
        b.no = ++son_no;
        b.adres = adres;
        b.strand = strand;
        b.bas = std::chrono::steady_clock::now();
        baglar.push_back(std::move(b));
        kayit = std::prev(baglar.end());
        ++adres_sayisi[adres];
        tepe = std::max(tepe, baglar.size());
      }
      asio::co_spawn(strand, Baglanti(std::move(soket), AdresMetni(uc), kayit), asio::detached);
    }
  }

  void Birak(std::list<Bag>::iterator it) {
    bool geri_ver = false;
    {
      std::lock_guard l(mu);
      auto a = adres_sayisi.find(it->adres);
      if (a != adres_sayisi.end() && --a->second == 0) adres_sayisi.erase(a);
      baglar.erase(it);
      // After a crowd the C library keeps what its busiest moment took;
      // give it back once the crowd has gone.
      if (tepe > 64 && baglar.size() < tepe / 8) {
        tepe = baglar.size();
        geri_ver = true;
      }
      cv.notify_all();
    }
    if (geri_ver) ::malloc_trim(0);
  }

  void Bekliyor(std::list<Bag>::iterator it, bool bekliyor) {
    std::lock_guard l(mu);
    it->bekliyor = bekliyor;
  }

  // Between requests: idle (closed at once by a stop) and before the gate
  // again (may give its place to a new client).
  void Bosta(std::list<Bag>::iterator it, bool bosta) {
    std::lock_guard l(mu);
    it->bosta = bosta;
    if (bosta) {
      it->bekliyor = true;
      it->bas = std::chrono::steady_clock::now();
    }
  }

  static void Yaz(std::string& h, std::string_view ad, std::string_view deger) {
    h.append(ad);
    h.append(": ");
    h.append(deger);
    h.append("\r\n");
  }

  // A header that could end early and start another is never sent: the
  // whole answer is replaced by a 500 and the connection ends.
  bool BasliklarGuvenli(Yanit& y, bool& canli) {
    for (auto& [ad, deger] : y.basliklar) {
      if (BaslikAdiGecerli(ad) && BaslikDegeriGecerli(deger)) continue;
      metin::Gunluk("yanıt başlığı reddedildi: " + metin::Q(ad.substr(0, 64)));
      Yanit yeni;
      yeni.Metin(500, "Sunucu hatası");
      uygulama.Sonlandir(yeni);
      y = std::move(yeni);
      canli = false;
      return false;
    }
    return true;
  }

  // Writes the answer; returns false when the connection must end.
  awaitable<bool> Gonder(beast::tcp_stream& akis, Yanit& y, bool bas_mi, bool canli,
                         std::chrono::milliseconds yazma) {
    if (!BasliklarGuvenli(y, canli) && !BasliklarGuvenli(y, canli)) co_return false;
    int kod = y.DurumKodu();
    bool govdesiz = kod == 204 || kod == 304 || (kod >= 100 && kod < 200);
    int64_t boy = y.dosya ? y.dosya_boy : int64_t(y.govde.size());
    if (y.dosya && boy < 0) {
      off_t son = ::lseek(y.dosya.get(), 0, SEEK_END);
      boy = son < 0 ? 0 : int64_t(son) - y.dosya_bas;
    }
    std::string h;
    h.reserve(512 + y.basliklar.size() * 64);
    h.append("HTTP/1.1 ");
    h.append(std::to_string(kod));
    h.push_back(' ');
    h.append(DurumMetni(kod));
    h.append("\r\n");
    for (auto& [ad, deger] : y.basliklar) {
      if (EsitHarfDuyarsiz(ad, "Content-Length") || EsitHarfDuyarsiz(ad, "Connection")) continue;
      Yaz(h, ad, deger);
    }
    if (!y.basliklar.count("Content-Type") && !govdesiz && boy > 0) {
      Yaz(h, "Content-Type", "text/html; charset=utf-8");
    }
    Yaz(h, "Date", TarihBasligi());
    if (!govdesiz) Yaz(h, "Content-Length", std::to_string(boy));
    if (!canli) Yaz(h, "Connection", "close");
    h.append("\r\n");
    akis.expires_after(yazma);
    bool govde_yaz = !bas_mi && !govdesiz;
    if (!y.dosya || !govde_yaz) {
      std::array<asio::const_buffer, 2> parcalar{asio::buffer(h),
                                                 govde_yaz ? asio::buffer(y.govde) : asio::const_buffer()};
      auto [ec, n] = co_await asio::async_write(akis, parcalar, tuple_awaitable);
      co_return !ec && canli;
    }
    auto [ec, n] = co_await asio::async_write(akis, asio::buffer(h), tuple_awaitable);
    if (ec) co_return false;
    std::vector<char> tampon(64 * 1024);
    int64_t konum = y.dosya_bas, kalan = boy;
    while (kalan > 0) {
      ssize_t r = ::pread(y.dosya.get(), tampon.data(), size_t(std::min<int64_t>(kalan, tampon.size())), konum);
      if (r <= 0) co_return false;  // the length was promised: the connection must end
      auto [ec2, n2] = co_await asio::async_write(akis, asio::buffer(tampon.data(), size_t(r)), tuple_awaitable);
      if (ec2) co_return false;
      konum += r;
      kalan -= r;
    }
    co_return true;
  }

  // An answer the server makes itself; the connection ends after it.
  awaitable<void> Hemen(beast::tcp_stream& akis, int kod, std::string_view metin) {
    Yanit y;
    y.Metin(kod, metin);
    uygulama.Sonlandir(y);
    co_await Gonder(akis, y, false, false, sinirlar.yazma);
  }

  // A head too large to read is, in practice, the cookies other sites on
  // the same host name piled up (cookies do not separate ports): refusing
  // with a bare 431 would refuse every later page too, until the user found
  // the browser's settings. The browser is told to drop them instead.
  awaitable<void> CerezleriSil(beast::tcp_stream& akis) {
    Yanit y;
    y.Metin(431, "İstek başlığı çok büyük. Bu adresin çerezleri silindi; sayfayı yenileyip yeniden giriş yapın.");
    y.Koy("Clear-Site-Data", "\"cookies\"");
    uygulama.Sonlandir(y);
    co_await Gonder(akis, y, false, false, sinirlar.yazma);
  }

  // Ends a connection whose request was answered before its body was read.
  // Closed at once, the unread bytes would make the kernel reset the
  // connection and the client could lose the answer; a little more is read
  // and dropped (bounded in bytes and time) while the client sees the end.
  awaitable<void> KapatOkumadan(beast::tcp_stream& akis) {
    boost::system::error_code ec;
    akis.socket().shutdown(tcp::socket::shutdown_send, ec);
    akis.expires_after(std::chrono::seconds(2));
    std::array<char, 16 * 1024> cop;
    for (size_t toplam = 0; toplam < 256 * 1024;) {
      auto [e, n] = co_await akis.async_read_some(asio::buffer(cop), tuple_awaitable);
      if (e) break;
      toplam += n;
    }
  }

  class WSAkis : public WebSoket {
   public:
    explicit WSAkis(beast::tcp_stream&& akis) : ws_(std::move(akis)) {}
    websocket::stream<beast::tcp_stream>& ws() { return ws_; }
    asio::any_io_executor Yurutucu() override { return ws_.get_executor(); }
    awaitable<boost::system::error_code> Oku(std::string& ileti, bool& ikili) override {
      ileti.clear();
      auto tampon = asio::dynamic_buffer(ileti);
      auto [ec, n] = co_await ws_.async_read(tampon, tuple_awaitable);
      ikili = ws_.got_binary();
      co_return ec;
    }
    awaitable<boost::system::error_code> Yaz(bool ikili, std::string_view veri) override {
      ws_.binary(ikili);
      auto [ec, n] = co_await ws_.async_write(asio::buffer(veri.data(), veri.size()), tuple_awaitable);
      co_return ec;
    }
    void Kes() override {
      boost::system::error_code ec;
      beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(ws_).socket().close(ec);
    }

   private:
    websocket::stream<beast::tcp_stream> ws_;
  };

  // The handshake answer and the session of a connection a handler took
  // over. From here on no HTTP deadline applies: only a peer that answers
  // no ping for ws_olu ends it, or the session itself, or the stop.
  awaitable<void> WebSoketeGec(beast::tcp_stream akis, const Istek& istek, beast::flat_buffer tampon, WSDevir& devir,
                               std::list<Bag>::iterator kayit) {
    http::request<http::empty_body> istek_basi;
    istek_basi.method_string(istek.yontem);
    istek_basi.target(istek.hedef);
    istek_basi.version(11);
    for (auto& [ad, deger] : istek.basliklar) istek_basi.insert(ad, deger);
    akis.expires_never();
    {
      // Keystrokes and their echoes are tiny messages: none may wait for
      // the previous one's acknowledgement.
      boost::system::error_code ec;
      akis.socket().set_option(tcp::no_delay(true), ec);
    }
    WSAkis ws(std::move(akis));
    {
      std::lock_guard l(mu);
      kayit->akis = nullptr;
      kayit->ws = &ws;
      kayit->bosta = false;
    }
    struct Birak {
      Ic* ic;
      std::list<Bag>::iterator it;
      ~Birak() {
        std::lock_guard l(ic->mu);
        it->ws = nullptr;
      }
    } birak{this, kayit};
    if (duruyor) co_return;
    auto& w = ws.ws();
    // A client waits for the handshake's answer before its first frame, so
    // nothing it sent may sit in tampon yet.
    (void)tampon;
    websocket::stream_base::timeout t;
    t.handshake_timeout = sinirlar.yazma;
    t.idle_timeout = sinirlar.ws_olu;
    t.keep_alive_pings = true;
    w.set_option(t);
    w.set_option(websocket::stream_base::decorator([](websocket::response_type& y) { y.erase(http::field::server); }));
    w.read_message_max(4 << 20);  // a large paste arrives as one message
    w.auto_fragment(false);
    {
      auto [ec] = co_await w.async_accept(istek_basi, tuple_awaitable);
      if (ec) {
        ws.Kes();
        co_return;
      }
    }
    try {
      co_await devir.oturum(ws);
    } catch (const std::exception& e) {
      metin::Gunluk(std::string("websocket hatası: ") + e.what());
    } catch (...) {
      metin::Gunluk("websocket hatası: bilinmeyen istisna");
    }
    ws.Kes();
  }

  awaitable<void> Baglanti(tcp::socket soket, std::string uzak, std::list<Bag>::iterator kayit) {
    beast::tcp_stream akis(std::move(soket));
    {
      std::lock_guard l(mu);
      kayit->akis = &akis;
    }
    struct Temizle {
      Ic* ic;
      std::list<Bag>::iterator it;
      ~Temizle() { ic->Birak(it); }
    } temizle{this, kayit};
    if (duruyor) co_return;

    try {
      co_await Hizmet(akis, uzak, kayit);
    } catch (const std::exception& e) {
      metin::Gunluk("bağlantı hatası: " + uzak + ": " + e.what());
    } catch (...) {
      metin::Gunluk("bağlantı hatası: " + uzak + ": bilinmeyen istisna");
    }
  }

  // One step of reading, as Beast's own reader does it, but with the parser
  // called here: Beast reports a field over its size limits by throwing, and
  // inside its reader that exception would leave the coroutine and end the
  // thread. `kod` is the answer owed to such a request (431 or 400).
  struct Okuma {
    boost::system::error_code ec;
    int kod = 0;
  };
  // With `baslik_kalan` the header as a whole, request line included, may
  // take no more than that many bytes more (Beast's own limit leaves the line
  // out); the parser takes the line and the fields in separate steps.
  template <class Ayristirici>
  awaitable<Okuma> Adim(beast::tcp_stream& akis, beast::flat_buffer& tampon, Ayristirici& p,
                        size_t* baslik_kalan = nullptr, size_t parca = 64 * 1024) {
    for (;;) {
      if (tampon.size() > 0) {
        boost::system::error_code ec;
        size_t n = 0;
        try {
          n = p.put(tampon.data(), ec);
        } catch (const std::length_error& e) {
          metin::Gunluk(std::string("istek başlığı reddedildi: ") + e.what());
          co_return Okuma{http::error::header_limit, 431};
        } catch (const std::exception& e) {
          metin::Gunluk(std::string("istek ayrıştırılamadı: ") + e.what());
          co_return Okuma{http::error::bad_value, 400};
        }
        tampon.consume(n);
        if (baslik_kalan) {
          if (n > *baslik_kalan || (ec == http::error::need_more && tampon.size() > *baslik_kalan - n))
            co_return Okuma{http::error::header_limit, 431};
          *baslik_kalan -= n;
        }
        if (ec != http::error::need_more) co_return Okuma{ec, 0};
      }
      auto [ec, n] = co_await akis.async_read_some(tampon.prepare(parca), tuple_awaitable);
      if (ec == asio::error::eof) {
        if (!p.got_some()) co_return Okuma{http::error::end_of_stream, 0};
        boost::system::error_code e2;
        p.put_eof(e2);
        co_return Okuma{e2 ? e2 : boost::system::error_code(http::error::partial_message), 0};
      }
      if (ec) co_return Okuma{ec, 0};
      tampon.commit(n);
    }
  }

  // What a failed read owes the client: nothing when the connection is gone
  // or timed out, else the status for the fault.
  static int HataKodu(const Okuma& o) {
    auto ec = o.ec;
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::eof || ec == asio::error::connection_reset || ec == http::error::partial_message)
      return 0;
    if (o.kod) return o.kod;
    if (ec == http::error::header_limit) return 431;
    return 400;
  }

  using Bas = http::request_parser<http::empty_body>;

  // Waits for the first byte of the next request: the header limit for a
  // new connection, the idle limit between requests. False: the connection
  // is over.
  awaitable<bool> IlkBayt(beast::tcp_stream& akis, beast::flat_buffer& tampon, bool ilk) {
    if (tampon.size() > 0) co_return true;
    if (duruyor) co_return false;
    akis.expires_after(ilk ? sinirlar.baslik : sinirlar.bosta);
    auto [ec, n] = co_await akis.async_read_some(tampon.prepare(8192), tuple_awaitable);
    if (ec) co_return false;
    tampon.commit(n);
    co_return true;
  }

  // Reads the head under the header deadline already set. 0: read; -1: the
  // connection is gone or timed out; else the status owed to the client.
  awaitable<int> BaslikOku(beast::tcp_stream& akis, beast::flat_buffer& tampon, Bas& ayristirici) {
    // The header as a whole; Beast itself caps a single field below 64 KiB.
    ayristirici.header_limit(kBaslikSiniri);
    ayristirici.body_limit(boost::none);
    size_t baslik_kalan = kBaslikSiniri;
    while (!ayristirici.is_header_done()) {
      Okuma o = co_await Adim(akis, tampon, ayristirici, &baslik_kalan, 8192);
      if (!o.ec) continue;
      int kod = HataKodu(o);
      co_return kod ? kod : -1;
    }
    co_return 0;
  }

  static int Cerceve(const http::request_header<>& bas) {
    std::vector<std::string_view> aktarim;
    auto te = bas.equal_range(http::field::transfer_encoding);
    for (auto it = te.first; it != te.second; ++it) aktarim.emplace_back(it->value());
    return CerceveDenetle(bas.version(), aktarim, bas.count(http::field::content_length),
                          bas.count(http::field::host));
  }

  // The handlers' record of the head. False for a target that is not a
  // decodable absolute path.
  static bool IstekKur(const http::request_header<>& bas, const std::string& uzak, bool govdeli, Istek& istek) {
    istek.yontem = std::string(bas.method_string());
    istek.hedef = std::string(bas.target());
    istek.uzak = uzak;
    istek.govdeli = govdeli;
    for (auto& alan : bas) istek.basliklar.emplace(std::string(alan.name_string()), std::string(alan.value()));
    std::string_view hedef = istek.hedef;
    size_t soru = hedef.find('?');
    std::string_view yol = hedef.substr(0, soru);
    if (soru != std::string_view::npos) istek.sorgu = std::string(hedef.substr(soru + 1));
    return !yol.empty() && yol.front() == '/' && YuzdeCoz(yol, istek.yol, false);
  }

  // The route's limits and, for a gated route without a session, its answer.
  // The cap never lets a body spill to disk unless the route allowed it.
  RotaSiniri KapiVeSinir(const Istek& istek) {
    RotaSiniri rs = uygulama.Sinir(istek);
    if (rs.govde_siniri <= 0) rs.govde_siniri = kGovdeSiniri;
    if (!rs.diske) rs.govde_siniri = std::min(rs.govde_siniri, kFormBellekSiniri);
    if (rs.asim_metni.empty()) rs.asim_metni = "İstek gövdesi çok büyük.";
    return rs;
  }

  // Reads the body into the request: in memory, or past the memory limit
  // (only where the route allowed it) into an unnamed temporary file.
  // 0: read; -1: the connection is gone; else the status owed.
  awaitable<int> GovdeOku(beast::tcp_stream& akis, beast::flat_buffer& tampon, Bas& ayristirici, Istek& istek,
                          const RotaSiniri& rs, bool& canli) {
    const int64_t sinir = rs.govde_siniri;
    // Compared unsigned: a declared length past INT64_MAX would turn negative.
    auto beyan = ayristirici.content_length();
    if (beyan && *beyan > uint64_t(sinir)) co_return 413;
    if (ayristirici.is_done()) co_return 0;
    if (EsitHarfDuyarsiz(istek.Baslik("Expect"), "100-continue")) {
      static const std::string devam = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(akis, asio::buffer(devam), tuple_awaitable);
      if (ec) co_return -1;
    }
    http::request_parser<http::buffer_body> govde_ayr(std::move(ayristirici));
    govde_ayr.body_limit(boost::none);
    std::vector<char> parca(64 * 1024);
    int64_t toplam = 0;
    while (!govde_ayr.is_done()) {
      govde_ayr.get().body().data = parca.data();
      govde_ayr.get().body().size = parca.size();
      Okuma o = co_await Adim(akis, tampon, govde_ayr);
      if (o.ec == http::error::need_buffer) o.ec = {};
      if (o.ec) {
        // A broken chunk or trailer still gets its answer; a timeout or a
        // cut connection has nobody to read one.
        int kod = HataKodu(o);
        co_return kod ? kod : -1;
      }
      size_t gelen = parca.size() - govde_ayr.get().body().size;
      toplam += int64_t(gelen);
      if (toplam > sinir) co_return 413;
      std::string_view v(parca.data(), gelen);
      if (!istek.govde_fd && int64_t(istek.govde.size() + gelen) > kFormBellekSiniri) {
        if (!rs.diske) co_return 413;
        int fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) co_return 500;
        istek.govde_fd = metin::Fd(fd);
        if (!metin::HepsiniYaz(fd, istek.govde)) co_return 500;
        istek.govde.clear();
        istek.govde.shrink_to_fit();
      }
      if (istek.govde_fd) {
        if (!metin::HepsiniYaz(istek.govde_fd.get(), v)) co_return 500;
      } else {
        istek.govde.append(v);
      }
    }
    istek.govde_boyut = toplam;
    canli = canli && govde_ayr.keep_alive();
    co_return 0;
  }

  // Runs the chain; a fault in it is a 500, never the end of the thread.
  Yanit Cagir(Istek& istek) {
    Yanit yanit;
    Iplikler::Isaret isaret;
    try {
      uygulama.Isle(istek, yanit);
      return yanit;
    } catch (const std::exception& e) {
      metin::Gunluk(std::string("istek hatası: ") + e.what());
    } catch (...) {
      metin::Gunluk("istek hatası: bilinmeyen istisna");
    }
    yanit = Yanit();
    yanit.Metin(500, "Sunucu hatası");
    uygulama.Sonlandir(yanit);
    return yanit;
  }

  awaitable<void> Hizmet(beast::tcp_stream& akis, const std::string& uzak, std::list<Bag>::iterator kayit) {
    beast::flat_buffer tampon;
    bool ilk = true;
    for (;;) {
      auto bekleme_basi = std::chrono::steady_clock::now();
      if (!co_await IlkBayt(akis, tampon, ilk)) co_return;
      Bosta(kayit, false);
      auto baslangic = ilk ? bekleme_basi : std::chrono::steady_clock::now();
      ilk = false;
      akis.expires_at(baslangic + sinirlar.baslik);

      Bas ayristirici;
      if (int kod = co_await BaslikOku(akis, tampon, ayristirici)) {
        if (kod == 431) {
          co_await CerezleriSil(akis);
          co_await KapatOkumadan(akis);
        } else if (kod > 0) {
          co_await Hemen(akis, kod, KodMetni(kod));
        }
        co_return;
      }
      auto& bas = ayristirici.get();
      if (int kod = Cerceve(bas)) {
        co_await Hemen(akis, kod, KodMetni(kod));
        co_return;
      }
      bool govdeli = !ayristirici.is_done();
      Istek istek;
      if (!IstekKur(bas, uzak, govdeli, istek)) {
        co_await Hemen(akis, 400, "400 Bad Request");
        co_return;
      }
      bool canli = bas.keep_alive();
      // The body is read under the normal request deadline until the gate
      // has let the request through; only then may a long route wait hours.
      akis.expires_at(baslangic + sinirlar.istek);
      RotaSiniri rs = KapiVeSinir(istek);
      if (rs.cevap) {
        co_await Gonder(akis, *rs.cevap, istek.yontem == "HEAD", false, sinirlar.yazma);
        if (govdeli) co_await KapatOkumadan(akis);
        co_return;
      }
      // A body trickled in by someone not signed in must not keep a
      // newcomer out: until it is all here, the connection may be ended.
      if (rs.oturumlu) Bekliyor(kayit, false);
      if (rs.uzun) akis.expires_after(sinirlar.uzun);
      if (int kod = co_await GovdeOku(akis, tampon, ayristirici, istek, rs, canli)) {
        if (kod > 0) {
          std::string yazi = kod == 413 ? rs.asim_metni : KodMetni(kod);
          co_await Hemen(akis, kod, yazi);
          co_await KapatOkumadan(akis);
        }
        co_return;
      }
      Bekliyor(kayit, false);

      Yanit yanit = Cagir(istek);
      if (yanit.websoket) {
        co_await WebSoketeGec(std::move(akis), istek, std::move(tampon), *yanit.websoket, kayit);
        co_return;
      }
      if (duruyor || yanit.baglantiyi_kapat) canli = false;
      bool yazildi =
          co_await Gonder(akis, yanit, istek.yontem == "HEAD", canli, rs.uzun ? sinirlar.uzun : sinirlar.yazma);
      if (!yazildi || !canli) {
        boost::system::error_code ec;
        akis.socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
      Bosta(kayit, true);
    }
  }
};

HTTPSunucu::HTTPSunucu(Uygulama& uygulama, Sinirlar sinirlar)
    : ic_(std::make_unique<Ic>(uygulama, sinirlar)) {}

HTTPSunucu::~HTTPSunucu() {
  ic_->ioc.stop();
}

void HTTPSunucu::Dinle(const std::string& adres) {
  size_t c = adres.rfind(':');
  if (c == std::string::npos) throw metin::Hata("listen tcp " + adres + ": missing port in address");
  std::string host = adres.substr(0, c), port = adres.substr(c + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  tcp::resolver cozucu(ic_->ioc);
  auto sonuc = cozucu.resolve(host.empty() ? "0.0.0.0" : host, port, tcp::resolver::passive, ec);
  if (ec || sonuc.empty()) throw metin::Hata("listen tcp " + adres + ": " + ec.message());
  tcp::endpoint uc = *sonuc.begin();
  ic_->kabul.open(uc.protocol(), ec);
  if (!ec) ic_->kabul.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) ic_->kabul.bind(uc, ec);
  if (!ec) ic_->kabul.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code e2;
    ic_->kabul.close(e2);
    throw metin::Hata("listen tcp " + adres + ": bind: " + ec.message());
  }
  ::fcntl(ic_->kabul.native_handle(), F_SETFD, FD_CLOEXEC);
  ic_->port = ic_->kabul.local_endpoint().port();
}

int HTTPSunucu::Port() const { return ic_->port; }

bool HTTPSunucu::Calistir() {
  // A page frees thousands of small blocks and then asks for a few large
  // ones; with fast bins every large request first merges all the small free
  // blocks again, which made up a good part of a page's time. The per-thread
  // cache still serves small blocks without locking.
  mallopt(M_MXFAST, 0);
  unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  // Left alone, the C library gives every thread that ever allocated an
  // arena of its own, each keeping what its busiest moment needed: under
  // load that was a megabyte and more per thread, most of the panel's
  // memory. Half as many arenas as server threads measured no slower (small
  // blocks come from each thread's cache without the arena's lock).
  mallopt(M_ARENA_MAX, int(std::max(2u, n / 2)));
  auto is_koruma = asio::make_work_guard(ic_->ioc);
  asio::co_spawn(ic_->ioc, ic_->Kabul(), asio::detached);
  auto* iplikler = new Iplikler(ic_->ioc, n);
  iplikler->Baslat();
  std::unique_lock l(ic_->mu);
  ic_->cv.wait(l, [this] { return ic_->bitti; });
  l.unlock();
  is_koruma.reset();
  ic_->ioc.stop();
  // A request still running past the deadline keeps its thread and with it
  // the threads' bookkeeping; the caller ends the process then.
  if (iplikler->Bitir(ic_->zamaninda)) delete iplikler;
  return ic_->zamaninda;
}

void HTTPSunucu::Durdur(std::chrono::milliseconds sure) {
  Ic* ic = ic_.get();
  if (ic->duruyor.exchange(true)) return;
  asio::post(ic->ioc, [ic] {
    boost::system::error_code ec;
    ic->kabul.close(ec);
  });
  // Idle connections are closed at once; busy ones end after their answer.
  {
    std::lock_guard l(ic->mu);
    for (auto& b : ic->baglar) {
      if (b.ws) {
        // A WebSocket ends as if its peer had left.
        auto* ws = b.ws;
        asio::post(b.strand, [ic, ws] {
          // Only while it still exists: the session may have ended since.
          std::lock_guard l(ic->mu);
          for (auto& x : ic->baglar)
            if (x.ws == ws) ws->Kes();
        });
      } else if (b.bosta) {
        ic->Kes(b);
      }
    }
  }
  std::thread([ic, sure] {
    std::unique_lock l(ic->mu);
    bool bosaldi = ic->cv.wait_for(l, sure, [ic] { return ic->baglar.empty(); });
    ic->zamaninda = bosaldi;
    ic->bitti = true;
    ic->cv.notify_all();
  }).detach();
}

}  // namespace web
