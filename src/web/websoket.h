#pragma once
// A connection a handler has taken over as a WebSocket. The framing stays in
// the HTTP server's own translation unit; the handler's coroutine sees whole
// messages. One read and one write may be in flight at a time, both on the
// connection's strand.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace web {

class WebSoket {
 public:
  virtual ~WebSoket() = default;
  // The connection's strand: everything the session does runs on it.
  virtual boost::asio::any_io_executor Yurutucu() = 0;
  // The next whole message; ikili tells a binary message from a text one.
  virtual boost::asio::awaitable<boost::system::error_code> Oku(std::string& ileti, bool& ikili) = 0;
  virtual boost::asio::awaitable<boost::system::error_code> Yaz(bool ikili, std::string_view veri) = 0;
  // Closes the network connection at once; reads and writes in flight fail.
  virtual void Kes() = 0;
};

// What a handler leaves in its answer to take the connection over: the
// server completes the handshake and then runs the session on the strand.
struct WSDevir {
  std::function<boost::asio::awaitable<void>(WebSoket&)> oturum;
};

}  // namespace web
