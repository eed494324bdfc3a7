#include "web/serve.h"

#include "metin/gunluk.h"

namespace web {
// Placeholder until the HTTP server lands.
int Serve(db::DB&) {
  metin::Gunluk("serve: web sunucusu henüz derlenmedi");
  return 1;
}
}  // namespace web
