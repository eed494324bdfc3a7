// The public resolver: queries sent straight to one recursive resolver with
// ldns, so the system's resolver settings play no part.
#include <arpa/inet.h>

#include <memory>

#include "metin/metin.h"
#include "web/dns/dns.h"

// Last: its headers define `bool` for C compilers that lack it.
#include <ldns/ldns.h>

namespace web {

namespace {

// The four deleters let unique_ptr release ldns objects on each early return in Sor. The deep
// variants also free what the object holds.
struct ResolverSil {
  void operator()(ldns_resolver* r) const { ldns_resolver_deep_free(r); }
};
struct PaketSil {
  void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
struct RdfSil {
  void operator()(ldns_rdf* r) const { ldns_rdf_deep_free(r); }
};
struct ListeSil {
  void operator()(ldns_rr_list* l) const { ldns_rr_list_deep_free(l); }
};

// ldns allocates the text with malloc, so it is copied and released with free. A field that cannot
// be converted gives an empty string.
std::string RdfMetin(const ldns_rdf* r) {
  char* s = ldns_rdf2str(r);
  if (!s) return {};
  std::string o = s;
  free(s);
  return o;
}

// TXT character strings come back quoted and escaped; the value is the
// strings' bytes joined.
std::string TXTParca(const ldns_rdf* r) {
  // The first byte of a character string is its length: 3, a, b, c has size 4 and gives "abc". The
  // minimum size of 1 makes reading that byte valid.
  if (ldns_rdf_get_type(r) != LDNS_RDF_TYPE_STR || ldns_rdf_size(r) < 1) return {};
  const uint8_t* d = ldns_rdf_data(r);
  size_t n = d[0];
  // A stated length beyond the data is cut to what is there: length 10 in a field of size 4
  // becomes 3.
  if (n + 1 > ldns_rdf_size(r)) n = ldns_rdf_size(r) - 1;
  return std::string(reinterpret_cast<const char*>(d + 1), n);
}

}  // namespace

// Built on the first call and shared by its callers; C++ makes that first construction
// thread-safe.
Cozucu& disCozucu() {
  static Cozucu c(kGenelCozucu, 53);
  return c;
}

// Address and port change under one lock, so a query cannot pair a new address with an old port.
// Queries already past their copy finish with the old pair.
void Cozucu::Ayarla(std::string adres, uint16_t port) {
  std::lock_guard l(mu_);
  adres_ = std::move(adres);
  port_ = port;
}
std::string Cozucu::Adres() const {
  std::lock_guard l(mu_);
  return adres_;
}
uint16_t Cozucu::Port() const {
  std::lock_guard l(mu_);
  return port_;
}

// Returns an error text, or nullopt with one row per record of the asked type and one string per
// rdata field. Each call builds its own ldns resolver, so parallel calls share only the address
// and port.
std::optional<std::string> Cozucu::Sor(const metin::Baglam& b, const std::string& ad, int tur,
                                       std::vector<std::vector<std::string>>& out, std::vector<std::string>* sahipler) {
  out.clear();
  if (sahipler) sahipler->clear();
  std::string adres;
  uint16_t port;
  {
    // The lock covers the copy only; holding it through the query would make other callers wait
    // for the network.
    std::lock_guard l(mu_);
    adres = adres_;
    port = port_;
  }
  auto kalan = b.Kalan();
  if (kalan.count() <= 0) return std::string("sorgu süresi doldu");
  if (ad.empty() || ad.size() > 255) return std::string("geçersiz ad");

  std::unique_ptr<ldns_resolver, ResolverSil> r(ldns_resolver_new());
  if (!r) return std::string("çözücü hazırlanamadı");
  // Only IPv6 text contains a colon, so this picks the rdata type that ldns must parse.
  bool v6 = adres.find(':') != std::string::npos;
  ldns_rdf* ns = ldns_rdf_new_frm_str(v6 ? LDNS_RDF_TYPE_AAAA : LDNS_RDF_TYPE_A, adres.c_str());
  if (!ns) return std::string("çözücü adresi geçersiz");
  ldns_status st = ldns_resolver_push_nameserver(r.get(), ns);
  // The resolver keeps a clone of the address, so this copy is freed whether or not the push
  // succeeded.
  ldns_rdf_deep_free(ns);
  if (st != LDNS_STATUS_OK) return std::string("çözücü adresi geçersiz");
  ldns_resolver_set_port(r.get(), port);
  ldns_resolver_set_recursive(r.get(), true);
  ldns_resolver_set_fallback(r.get(), true);  // TCP when the UDP answer is truncated
  ldns_resolver_set_dnssec(r.get(), false);
  // One attempt per query, so that a silent server does not use up the caller's remaining time in
  // repeats.
  ldns_resolver_set_retry(r.get(), 1);
  ldns_resolver_set_retrans(r.get(), 1);
  // The wait is the caller's remaining time, at most five seconds. 1500 ms becomes 1 second and
  // 500000 microseconds; 9000 ms is cut to 5000 and becomes 5 seconds and 0.
  long ms = std::min<long>(kalan.count(), 5000);
  ldns_resolver_set_timeout(r.get(), timeval{ms / 1000, (ms % 1000) * 1000});

  std::unique_ptr<ldns_rdf, RdfSil> dname(ldns_dname_new_frm_str(ad.c_str()));
  if (!dname) return std::string("geçersiz ad");
  ldns_pkt* ham = nullptr;
  st = ldns_resolver_query_status(&ham, r.get(), dname.get(), ldns_rr_type(tur), LDNS_RR_CLASS_IN, LDNS_RD);
  // Ownership is taken before the status is checked, so a packet delivered along with an error is
  // freed too.
  std::unique_ptr<ldns_pkt, PaketSil> p(ham);
  if (st != LDNS_STATUS_OK || !p) return "lookup " + ad + ": " + ldns_get_errorstr_by_id(st);
  auto rc = ldns_pkt_get_rcode(p.get());
  if (rc == LDNS_RCODE_NXDOMAIN) return "lookup " + ad + ": no such host";
  if (rc != LDNS_RCODE_NOERROR) return "lookup " + ad + ": server misbehaving";
  // Other types in the answer, such as the CNAME records that lead to an address, are left out
  // here. No list means that the name has no record of this type, which is an empty answer and not
  // an error.
  std::unique_ptr<ldns_rr_list, ListeSil> l(ldns_pkt_rr_list_by_type(p.get(), ldns_rr_type(tur), LDNS_SECTION_ANSWER));
  if (!l) return std::nullopt;
  for (size_t i = 0; i < ldns_rr_list_rr_count(l.get()); ++i) {
    ldns_rr* rr = ldns_rr_list_rr(l.get(), i);
    std::vector<std::string> alanlar;
    for (size_t k = 0; k < ldns_rr_rd_count(rr); ++k) {
      ldns_rdf* f = ldns_rr_rdf(rr, k);
      // TXT fields are read as raw bytes because the ldns text form adds quotes and escapes. An MX
      // row comes out as "10" and "mail.ornek.com.".
      alanlar.push_back(tur == LDNS_RR_TYPE_TXT ? TXTParca(f) : RdfMetin(f));
    }
    out.push_back(std::move(alanlar));
    // Entry i of sahipler belongs to row i of out; LookupCNAME relies on this.
    if (sahipler) sahipler->push_back(RdfMetin(ldns_rr_owner(rr)));
  }
  return std::nullopt;
}

// One family is enough: if the A query fails and the AAAA query answers with an address, the call
// succeeds. With no address at all, the A error is returned before the AAAA one.
std::optional<std::string> Cozucu::LookupHost(const metin::Baglam& b, const std::string& ad,
                                              std::vector<std::string>& out) {
  out.clear();
  std::vector<std::vector<std::string>> a, aaaa;
  auto h4 = Sor(b, ad, LDNS_RR_TYPE_A, a);
  auto h6 = Sor(b, ad, LDNS_RR_TYPE_AAAA, aaaa);
  for (auto& x : a)
    if (!x.empty()) out.push_back(x[0]);
  for (auto& x : aaaa)
    if (!x.empty()) out.push_back(x[0]);
  if (!out.empty()) return std::nullopt;
  if (h4) return h4;
  if (h6) return h6;
  // Both queries succeeded without an address. Unlike the other lookups, this one reports an empty
  // result as an error.
  return "lookup " + ad + ": no such host";
}

std::optional<std::string> Cozucu::LookupMX(const metin::Baglam& b, const std::string& ad,
                                            std::vector<mxCevap>& out) {
  out.clear();
  std::vector<std::vector<std::string>> l;
  if (auto h = Sor(b, ad, LDNS_RR_TYPE_MX, l)) return h;
  for (auto& x : l) {
    if (x.size() < 2) continue;
    mxCevap m;
    try {
      // Text that is not a number throws, and the preference then stays 0 while the host is kept.
      m.Pref = uint16_t(std::stoul(x[0]));
    } catch (...) {
    }
    m.Host = x[1];
    out.push_back(std::move(m));
  }
  return std::nullopt;
}

std::optional<std::string> Cozucu::LookupTXT(const metin::Baglam& b, const std::string& ad,
                                             std::vector<std::string>& out) {
  out.clear();
  std::vector<std::vector<std::string>> l;
  if (auto h = Sor(b, ad, LDNS_RR_TYPE_TXT, l)) return h;
  // One TXT string holds at most 255 bytes, so longer values arrive in pieces. They are joined
  // with nothing between them: "p=AB" and "CD" give "p=ABCD".
  for (auto& x : l) out.push_back(metin::Birlestir(x, ""));
  return std::nullopt;
}

std::optional<std::string> Cozucu::LookupCNAME(const metin::Baglam& b, const std::string& ad, std::string& out) {
  out.clear();
  std::vector<std::vector<std::string>> l;
  std::vector<std::string> sahipler;
  if (auto h = Sor(b, ad, LDNS_RR_TYPE_CNAME, l, &sahipler)) return h;
  // Only the record at the name itself: a chain's later links are not its alias.
  std::string aranan = metin::Kucuk(ad);
  // Owner names from ldns end in a dot, so the name asked for gets one too. Both sides are in
  // lower case because DNS names ignore case.
  if (aranan.empty() || aranan.back() != '.') aranan += '.';
  for (size_t i = 0; i < l.size(); ++i)
    if (!l[i].empty() && metin::Kucuk(sahipler[i]) == aranan) {
      out = l[i][0];
      break;
    }
  return std::nullopt;
}

// The names keep their trailing dot, and an answer without NS records returns nullopt with out
// empty. authResolver handles both.
std::optional<std::string> Cozucu::LookupNS(const metin::Baglam& b, const std::string& ad,
                                            std::vector<std::string>& out) {
  out.clear();
  std::vector<std::vector<std::string>> l;
  if (auto h = Sor(b, ad, LDNS_RR_TYPE_NS, l)) return h;
  for (auto& x : l)
    if (!x.empty()) out.push_back(x[0]);
  return std::nullopt;
}

}  // namespace web
