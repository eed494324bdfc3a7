// Changes of one zone made of several calls: pointing a name, mail records,
// TXT upkeep and copying records into a new zone.
#include <fmt/format.h>

#include <map>
#include <set>

#include "cloudflare/istemci.h"
#include "metin/metin.h"

namespace cloudflare {

namespace {

// Brings a zone's records to a wanted state by reading what the API holds, deciding in memory and
// then sending single create, update or delete calls. There is no transaction: the first failing
// call ends the operation, and the lines gathered up to then tell what has already changed. A
// repeated run reads the zone afresh and so goes on from what is there. PointsHere only reads,
// ApplyMail runs its TXT records through upsertTXT, and ImportRecords only adds.
std::string NoktasizKucuk(std::string s) {
  // Only one final dot goes, so "Mail.Example." and "mail.example" give the same key; an empty
  // string stays empty.
  if (!s.empty() && s.back() == '.') s.pop_back();
  return metin::Kucuk(s);
}

}  // namespace

Client::Degisim Client::PointA(const metin::Baglam& b, const Zone& z, const std::string& ad,
                               const std::string& adres) const {
  Degisim d;
  std::vector<Record> kayitlar;
  if (auto h = Records(b, z.ID, "", ad, kayitlar)) {
    d.hata = h;
    return d;
  }
  std::vector<Record> alar;
  // AAAA and CNAME go before the A record is written, since DNS allows no other address data
  // beside a CNAME. Types such as TXT or MX under the same name are left alone.
  for (auto& r : kayitlar) {
    if (r.Type == "A") {
      alar.push_back(r);
    } else if (r.Type == "AAAA" || r.Type == "CNAME") {
      if (auto h = DeleteRecord(b, z.ID, r.ID)) {
        d.hata = h;
        return d;
      }
      d.satirlar.push_back(fmt::format("{} {} → {} silindi", ad, r.Type, r.Content));
    }
  }
  Record istenen;
  istenen.Type = "A";
  istenen.Name = ad;
  istenen.Content = adres;
  if (alar.empty()) {
    if (auto h = CreateRecord(b, z.ID, istenen)) {
      d.hata = h;
      return d;
    }
    d.satirlar.push_back(fmt::format("{} A → {} eklendi", ad, adres));
    return d;
  }
  auto& ilk = alar.front();
  // A record that already has the right address is still rewritten when its proxy is on or its
  // proxy state is absent.
  if (ilk.Content != adres || !ilk.Proxied || *ilk.Proxied) {
    if (auto h = UpdateRecord(b, z.ID, ilk.ID, istenen)) {
      d.hata = h;
      return d;
    }
    d.satirlar.push_back(fmt::format("{} A {} → {}", ad, ilk.Content, adres));
  }
  // Surplus A records go last, after the first one carries the wanted address, so a failure here
  // leaves the name resolving.
  for (size_t i = 1; i < alar.size(); ++i) {
    if (auto h = DeleteRecord(b, z.ID, alar[i].ID)) {
      d.hata = h;
      return d;
    }
    d.satirlar.push_back(fmt::format("{} A → {} silindi", ad, alar[i].Content));
  }
  return d;
}

Client::Gosterim Client::PointsHere(const metin::Baglam& b, const Zone& z, const std::string& ad,
                                    const std::string& adres) const {
  Gosterim g;
  std::vector<Record> kayitlar;
  if (auto h = Records(b, z.ID, "", ad, kayitlar)) {
    g.hata = h;
    return g;
  }
  bool eslesen = false, yabanci = false;
  for (auto& r : kayitlar) {
    if (r.Type == "A") {
      g.degerler.push_back(r.Content);
      if (r.Content == adres) eslesen = true;
      else yabanci = true;
    } else if (r.Type == "AAAA" || r.Type == "CNAME") {
      g.degerler.push_back(r.Type + " " + r.Content);
      yabanci = true;
    }
  }
  // A and B stored while A is asked for gives false, as does a name without address records; A
  // stored twice gives true. The proxy state plays no part.
  g.burada = eslesen && !yabanci;
  return g;
}

Client::Degisim Client::upsertTXT(const metin::Baglam& b, const Zone& z, const std::string& ad,
                                  const std::string& onek, bool tam, const std::string& deger) const {
  Degisim d;
  std::vector<Record> kayitlar;
  if (auto h = Records(b, z.ID, "TXT", ad, kayitlar)) {
    d.hata = h;
    return d;
  }
  std::vector<Record> eslesen;
  // Matching ignores case and quoting, so unrelated TXT values under the same name, such as
  // ownership proofs, are not touched.
  std::string kucuk_onek = metin::Kucuk(onek);
  for (auto& r : kayitlar)
    if (metin::BasliyorMu(metin::Kucuk(TXTValue(r.Content)), kucuk_onek)) eslesen.push_back(r);
  if (eslesen.empty()) {
    Record y;
    y.Type = "TXT";
    y.Name = ad;
    y.Content = deger;
    if (auto h = CreateRecord(b, z.ID, y)) {
      d.hata = h;
      return d;
    }
    d.satirlar.push_back(ad + " TXT eklendi");
    return d;
  }
  const Record& ilk = eslesen.front();
  std::string mevcut = TXTValue(ilk.Content);
  std::optional<std::pair<std::string, std::string>> yaz;  // value, line
  // With tam set, a differing value is replaced; without it, the stored value wins and is at most
  // rewritten in quotes. An equal or kept value that is already quoted causes no call.
  if (tam && mevcut != deger) yaz.emplace(deger, ad + " TXT güncellendi");
  else if (!TXTQuoted(ilk.Content)) yaz.emplace(mevcut, ad + " TXT tırnaklandı");
  if (yaz) {
    // Starting from the stored record keeps its other fields, such as the TTL, through the update.
    Record y = ilk;
    y.Content = yaz->first;
    if (auto h = UpdateRecord(b, z.ID, ilk.ID, y)) {
      d.hata = h;
      return d;
    }
    d.satirlar.push_back(yaz->second);
  }
  for (size_t i = 1; i < eslesen.size(); ++i) {
    if (auto h = DeleteRecord(b, z.ID, eslesen[i].ID)) {
      d.hata = h;
      return d;
    }
    d.satirlar.push_back(ad + " fazla TXT silindi");
  }
  return d;
}

Client::Degisim Client::ApplyMail(const metin::Baglam& b, const Zone& z, const std::string& domain,
                                  const std::string& host, const std::string& spf, const std::string& dkim,
                                  const std::string& dmarc) const {
  Degisim d;
  std::vector<Record> mxler;
  if (auto h = Records(b, z.ID, "MX", domain, mxler)) {
    d.hata = h;
    return d;
  }
  bool tutuldu = false;
  std::string aranan = metin::Kucuk(host);
  for (auto& r : mxler) {
    // The first MX naming the host is kept whatever its priority; later duplicates and foreign
    // hosts are deleted. Only the stored side loses its final dot, so host must come without one.
    if (!tutuldu && NoktasizKucuk(r.Content) == aranan) {
      tutuldu = true;
      continue;
    }
    if (auto h = DeleteRecord(b, z.ID, r.ID)) {
      d.hata = h;
      return d;
    }
    d.satirlar.push_back("MX " + r.Content + " silindi");
  }
  if (!tutuldu) {
    Record mx;
    mx.Type = "MX";
    mx.Name = domain;
    mx.Content = host;
    mx.Priority = 10;
    if (auto h = CreateRecord(b, z.ID, mx)) {
      d.hata = h;
      return d;
    }
    d.satirlar.push_back("MX " + host + " eklendi");
  }
  // Lines are taken over even from a failed step, because its earlier changes stand; the result
  // says whether to go on.
  auto ekle = [&](Degisim x) {
    d.satirlar.insert(d.satirlar.end(), x.satirlar.begin(), x.satirlar.end());
    d.hata = x.hata;
    return !d.hata;
  };
  if (!ekle(upsertTXT(b, z, domain, "v=spf1", true, spf))) return d;
  if (!dkim.empty() && !ekle(upsertTXT(b, z, "posta._domainkey." + domain, "v=DKIM1", true, dkim))) return d;
  // tam is false here, so an existing policy survives: a stored "p=reject" is not replaced by a
  // given "p=none".
  ekle(upsertTXT(b, z, "_dmarc." + domain, "v=DMARC1", false, dmarc));
  return d;
}

Client::Degisim Client::ImportRecords(const metin::Baglam& b, const Zone& z, const std::vector<Record>& liste) const {
  Degisim d;
  auto adres = [](const std::string& tur) { return tur == "A" || tur == "AAAA"; };
  // Collected before the first write, so that a name's several source addresses are not taken for
  // foreign ones while they are being copied.
  std::map<std::string, std::set<std::string>> kaynakAdresleri;
  for (auto& r : liste)
    if (adres(r.Type)) kaynakAdresleri[NoktasizKucuk(r.Name)].insert(r.Content);
  for (auto& r : liste) {
    if (!metin::GecerliUTF8(r.Name) || !metin::GecerliUTF8(r.Content)) {
      d.atlanan.push_back(fmt::format("{} {}: içerik UTF-8 değil, elle eklenmeli", r.Type, metin::UTF8Duzelt(r.Name)));
      continue;
    }
    std::vector<Record> var;
    // Read anew for each record, so the checks also cover what earlier rounds created.
    if (auto h = Records(b, z.ID, "", r.Name, var)) {
      d.hata = h;
      return d;
    }
    // A CNAME cannot share its name, so it is copied only to an empty name, and line by line below
    // an existing CNAME blocks everything else.
    bool atla = r.Type == "CNAME" && !var.empty();
    std::string deger = metin::Kucuk(TXTValue(r.Content));
    const auto& kaynak = kaynakAdresleri[NoktasizKucuk(r.Name)];
    for (auto& v : var) {
      if (v.Type == "CNAME") atla = true;
      // TTL and priority are not compared: an MX with the same host but another priority counts as
      // present.
      if (v.Type == r.Type && metin::Kucuk(TXTValue(v.Content)) == deger) atla = true;
      // With source addresses X and Y, a zone holding X still receives Y, but a zone holding Z
      // receives neither. A and AAAA count together.
      if (adres(r.Type) && adres(v.Type) && !kaynak.count(v.Content)) atla = true;
    }
    if (atla) continue;
    if (auto h = CreateRecord(b, z.ID, r)) {
      d.hata = fmt::format("{} {}: {}", r.Name, r.Type, *h);
      return d;
    }
    d.satirlar.push_back(r.Type + " " + r.Name);
  }
  return d;
}

}  // namespace cloudflare
