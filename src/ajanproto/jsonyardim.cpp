#include "ajanproto/jsonyardim.h"

namespace ajanproto {

void JSONTurHatasi(const char* beklenen) {
  // A json::exception like nlohmann's own, so callers catch one kind.
  throw json::type_error::create(302, std::string("JSON değeri beklenen türde değil: ") + beklenen,
                                 nullptr);
}

}  // namespace ajanproto
