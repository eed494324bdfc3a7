#pragma once
// The exchange over the agent's Unix socket: one connection per command, the
// request as one JSON line, the answer as one JSON line with an open file
// passed beside it (SCM_RIGHTS on the answer's first byte) when it has one.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ajanproto/kayitlar.h"
#include "metin/fd.h"

namespace ajanproto {

// How long one exchange of the command may take on the socket, counted from
// the connection (client) or from the decoded request (agent).
std::chrono::seconds KomutSiniri(std::string_view komut);

// The outcome of one call. With the agent's refusal both are set: the
// response and an error whose text is exactly its `hata`.
struct CallSonucu {
  std::optional<Response> yanit;
  std::optional<std::string> hata;
};

struct Client {
  std::string Socket;  // path of the agent's socket
  // Replaces KomutSiniri when set, so tests need not wait minutes.
  std::function<std::chrono::milliseconds(std::string_view komut)> Sinir;

  // Safe to call from any number of threads at once: nothing is shared.
  CallSonucu Call(const Request& istek) const;
};

// The first descriptor in the ancillary bytes of one read, set close-on-exec;
// every further descriptor is closed. Bytes that do not parse give none.
metin::Fd parseRights(const void* veri, std::size_t uzunluk);

// Writes the response as one JSON line; its file, if any, travels with the
// first byte and stays open (the caller closes its copy). Returns the first
// write error. With a deadline a non-blocking socket is waited on no longer
// than that; without one a blocking socket keeps its own send time-out.
std::optional<std::string> WriteResponse(
    int fd, const Response& cevap,
    std::optional<std::chrono::steady_clock::time_point> son = std::nullopt);

}  // namespace ajanproto
