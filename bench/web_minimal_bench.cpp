// The yardstick of bench/web_wrk.sh: a minimal Beast server that answers
// every request with the bytes of one file, on the same threading model as
// the panel's server (one coroutine per connection, keep-alive).
// Usage: web_minimal_bench <host:port> <body file>
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Loads the body file into one global string, then accepts connections in a loop and hands each to
// a coroutine that reads a request, answers with that string and repeats until an error or the end
// of keep-alive. The string is written before the first thread starts and only read afterwards, so
// the coroutines share it without a lock.
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

static std::string govde;

asio::awaitable<void> Baglanti(tcp::socket s) {
  beast::tcp_stream akis(std::move(s));
  // Lives outside the loop because one read may take in bytes of the next request; a new buffer
  // per pass would lose them.
  beast::flat_buffer tampon;
  for (;;) {
    http::request<http::empty_body> istek;
    auto [ec, n] = co_await http::async_read(akis, tampon, istek, tuple_awaitable);
    if (ec) co_return;
    http::response<http::string_body> y{http::status::ok, istek.version()};
    y.set(http::field::content_type, "text/html; charset=utf-8");
    y.body() = govde;
    y.keep_alive(istek.keep_alive());
    y.prepare_payload();
    auto [ec2, n2] = co_await http::async_write(akis, y, tuple_awaitable);
    if (ec2 || !istek.keep_alive()) co_return;
  }
}

asio::awaitable<void> Kabul(tcp::acceptor& k) {
  for (;;) {
    auto [ec, s] = co_await k.async_accept(tuple_awaitable);
    if (ec) continue;
    asio::co_spawn(asio::make_strand(k.get_executor()), Baglanti(std::move(s)), asio::detached);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "kullanım: web_minimal_bench <adres:port> <gövde dosyası>\n");
    return 2;
  }
  std::ifstream f(argv[2], std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  govde = ss.str();
  std::string adres = argv[1];
  // The last colon separates the port, so ::1:8080 gives ::1 and 8080.
  size_t c = adres.rfind(':');
  asio::io_context ioc;
  tcp::acceptor k(ioc, tcp::endpoint(asio::ip::make_address(adres.substr(0, c)),
                                     static_cast<unsigned short>(std::stoi(adres.substr(c + 1)))));
  asio::co_spawn(ioc, Kabul(k), asio::detached);
  // From 2 to 8 threads, main included. hardware_concurrency() may return 0 when the count is
  // unknown, which becomes 2.
  unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> t;
  for (unsigned i = 1; i < n; ++i) t.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& x : t) x.join();
}
