// The agent's mail and long-running jobs are not part of this build yet.
// Each service the core calls has its place here, so that the callers are
// already wired: the no-ops change nothing, and the jobs refuse to run.
#include "ajan/isler.h"

#include "metin/hata.h"

namespace ajan {

namespace {
[[noreturn]] void Desteklenmiyor() { throw metin::Hata("bu iş henüz desteklenmiyor"); }
}  // namespace

void CleanTimeMachineIfIdle(Ajan&) {}

void RunTimeMachine(const std::string&, int64_t, const std::string&, const std::string&, const std::string&) {
  Desteklenmiyor();
}

}  // namespace ajan
