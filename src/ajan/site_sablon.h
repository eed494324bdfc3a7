#pragma once
// The agent's configuration templates: one set compiled into the program and
// parsed once. Every file that makes a site run is rendered from it; the same
// input always gives the same bytes, because applying a site's settings
// decides by comparing bytes whether anything must be written or restarted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kainjow/mustache.hpp>

#include "ajanproto/site.h"

namespace ajan {

using SablonVeri = kainjow::mustache::data;

// What every site template receives.
struct siteVars {
  std::string Domain;
  std::string User;  // site<N>
  std::string Root;  // /srv/sites/<domain>
  std::string PHP;
  int64_t HTTPPort = 80;
  int64_t AppPort = 0;  // 41000 + N
  ajanproto::SiteAyar Ayar;
  int64_t HTTPSPort = 443;
  std::vector<std::string> SSLAdlar;  // names the site's certificate covers
};

// One group of nginx server blocks for one host.
struct serverBlock {
  const siteVars* V = nullptr;
  std::string Host;
  std::string Root;
  std::string Tur;  // "", "uygulama", "laravel", "spa"
  std::vector<std::string> TLS;
  std::vector<std::string> Plain;
  bool HTTPS = false;
  serverBlock AsHTTPS() const {
    serverBlock b = *this;
    b.HTTPS = true;
    return b;
  }
};

// The helpers the templates rely on.
serverBlock server(const siteVars& v, const std::string& host, const std::vector<std::string>& names,
                   const std::string& root, const std::string& tur);
std::string fpmSocket(const std::string& user);    // /run/norvik-php/<user>/php.sock
std::string fpmConfPath(const std::string& user);  // /etc/norvik-php/<user>.conf
int64_t yuksek(int64_t n);                         // n * 9 / 10
std::string anaTur(const siteVars& v);             // "uygulama" with an application
std::string join(const std::vector<std::string>& l);

// Parses the whole set; the daemon calls it at start so that a broken
// template ends the program there. Throws std::runtime_error.
void SablonlariHazirla();
// Names of the embedded templates, sorted.
std::vector<std::string> SablonAdlari();

// Executes one template by file name with the data. Throws metin::Hata.
std::string renderData(std::string_view ad, const SablonVeri& veri);
// The data of a site template: the fields of siteVars plus the values the
// templates need precomputed (socket, pool path, memory high mark, groups of
// server blocks).
SablonVeri siteVeri(const siteVars& v);
// renderData with siteVeri.
std::string renderSite(std::string_view ad, const siteVars& v);

}  // namespace ajan
