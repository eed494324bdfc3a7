#pragma once
// A dnsmasq on a free loopback port serving the records a test lists (its own
// option lines: --mx-host=..., --txt-record=...), with one zone `sessiz.test`
// forwarded to a UDP socket nobody answers.
#include <string>
#include <vector>

#include "web/dnsmasq.h"

class PostaDNSSunucusu {
 public:
  explicit PostaDNSSunucusu(const std::vector<std::string>& kayitlar) : dns_(Secenekler(sessiz_, kayitlar)) {}
  uint16_t Port() const { return dns_.Port(); }
  bool Calisiyor() const { return dns_.Calisiyor(); }

 private:
  static std::vector<std::string> Secenekler(const web::SessizSunucu& sessiz, const std::vector<std::string>& kayitlar) {
    std::vector<std::string> v = {"--local=/test/", "--server=/sessiz.test/" + sessiz.Adres()};
    v.insert(v.end(), kayitlar.begin(), kayitlar.end());
    return v;
  }
  web::SessizSunucu sessiz_;  // declared first: outlives dnsmasq
  web::Dnsmasq dns_;
};
