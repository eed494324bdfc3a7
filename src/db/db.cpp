#include "db/db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "metin/metin.h"

namespace db {

bool Hata::Benzersizlik() const {
  return kod_ == SQLITE_CONSTRAINT_UNIQUE || kod_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}
bool Hata::Mesgul() const { return (kod_ & 0xff) == SQLITE_BUSY; }

bool Satir::Bos(size_t i) const { return std::holds_alternative<std::monostate>(d_.at(i)); }

int64_t Satir::Int(size_t i) const {
  const Deger& d = d_.at(i);
  if (auto p = std::get_if<int64_t>(&d)) return *p;
  if (auto p = std::get_if<double>(&d)) return static_cast<int64_t>(*p);
  if (auto p = std::get_if<std::string>(&d)) return std::strtoll(p->c_str(), nullptr, 10);
  return 0;
}

double Satir::Real(size_t i) const {
  const Deger& d = d_.at(i);
  if (auto p = std::get_if<double>(&d)) return *p;
  if (auto p = std::get_if<int64_t>(&d)) return static_cast<double>(*p);
  if (auto p = std::get_if<std::string>(&d)) return std::strtod(p->c_str(), nullptr);
  return 0;
}

std::string Satir::Metin(size_t i) const {
  const Deger& d = d_.at(i);
  if (auto p = std::get_if<std::string>(&d)) return *p;
  if (auto p = std::get_if<int64_t>(&d)) return std::to_string(*p);
  if (auto p = std::get_if<double>(&d)) return fmt::format("{}", *p);
  return "";
}

bool Sutunlar::Bos(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }

int64_t Sutunlar::Int(int i) const {
  switch (sqlite3_column_type(s_, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(s_, i);
    case SQLITE_FLOAT: return static_cast<int64_t>(sqlite3_column_double(s_, i));
    case SQLITE_NULL: return 0;
    default: {
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
      return p ? std::strtoll(p, nullptr, 10) : 0;
    }
  }
}

std::string_view Sutunlar::Metin(int i) const {
  // Meant for text columns: an integer reads as its digits, like Satir; a
  // NULL reads as "".
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
  if (!p) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s_, i)));
}

namespace {

// A prepared statement that is finalised however the scope is left; or,
// lent from the connection's store, reset and unbound for the next use.
class Deyim {
 public:
  Deyim(sqlite3* c, std::string_view sql) : c_(c) {
    const char* kalan = nullptr;
    int rc = sqlite3_prepare_v3(c, sql.data(), static_cast<int>(sql.size()), 0, &s_, &kalan);
    if (rc != SQLITE_OK) Firlat();
    if (!s_) throw Hata("boş SQL deyimi", SQLITE_MISUSE);
  }
  Deyim(sqlite3* c, sqlite3_stmt* s, bool* mesgul) : c_(c), s_(s), mesgul_(mesgul) { *mesgul_ = true; }
  ~Deyim() {
    if (!mesgul_) {
      sqlite3_finalize(s_);
      return;
    }
    // A statement left mid-way would keep its read snapshot open.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    *mesgul_ = false;
  }
  Deyim(const Deyim&) = delete;
  Deyim& operator=(const Deyim&) = delete;

  void Bagla(const std::vector<Deger>& args) {
    if (static_cast<int>(args.size()) != sqlite3_bind_parameter_count(s_))
      throw Hata(fmt::format("SQL parametre sayısı uyuşmuyor: {} verildi, {} bekleniyor", args.size(),
                             sqlite3_bind_parameter_count(s_)),
                 SQLITE_RANGE);
    for (size_t i = 0; i < args.size(); ++i) {
      int n = static_cast<int>(i + 1), rc = SQLITE_OK;
      const Deger& d = args[i];
      if (auto p = std::get_if<int64_t>(&d)) rc = sqlite3_bind_int64(s_, n, *p);
      else if (auto p = std::get_if<double>(&d)) rc = sqlite3_bind_double(s_, n, *p);
      else if (auto p = std::get_if<std::string>(&d))
        rc = sqlite3_bind_text64(s_, n, p->data(), p->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      else rc = sqlite3_bind_null(s_, n);
      if (rc != SQLITE_OK) Firlat();
    }
  }
  // true while a row is ready.
  bool Adim() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Firlat();
  }
  Satir Oku() {
    int n = sqlite3_column_count(s_);
    std::vector<Deger> v;
    v.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      switch (sqlite3_column_type(s_, i)) {
        case SQLITE_INTEGER: v.emplace_back(static_cast<int64_t>(sqlite3_column_int64(s_, i))); break;
        case SQLITE_FLOAT: v.emplace_back(sqlite3_column_double(s_, i)); break;
        case SQLITE_NULL: v.emplace_back(std::monostate{}); break;
        default: {
          auto p = reinterpret_cast<const char*>(sqlite3_column_blob(s_, i));
          int len = sqlite3_column_bytes(s_, i);
          v.emplace_back(std::string(p ? p : "", static_cast<size_t>(len)));
        }
      }
    }
    return Satir(std::move(v));
  }
  [[noreturn]] void Firlat() {
    throw Hata(sqlite3_errmsg(c_), sqlite3_extended_errcode(c_));
  }
  sqlite3_stmt* Ham() const { return s_; }

 private:
  sqlite3* c_;
  sqlite3_stmt* s_ = nullptr;
  bool* mesgul_ = nullptr;  // set: lent from the store
};

struct MetinOzeti {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// mkdir -p with mode 0700 for the folders it creates.
void KlasorOlustur(const std::string& klasor) {
  if (klasor.empty() || klasor == "/" || klasor == ".") return;
  struct stat st;
  if (::stat(klasor.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw metin::Hata(fmt::format("mkdir {}: {}", klasor, std::strerror(ENOTDIR)));
  }
  auto p = klasor.find_last_of('/');
  if (p != std::string::npos && p > 0) KlasorOlustur(klasor.substr(0, p));
  if (::mkdir(klasor.c_str(), 0700) != 0 && errno != EEXIST)
    throw metin::Hata(fmt::format("mkdir {}: {}", klasor, std::strerror(errno)));
}

std::string Ust(const std::string& yol) {
  auto p = yol.find_last_of('/');
  if (p == std::string::npos) return "";
  if (p == 0) return "/";
  return yol.substr(0, p);
}

}  // namespace

// The statements of this connection, prepared once per text. The panel runs
// a few dozen fixed texts; past kEnCok a new text is prepared for one use.
struct DB::Hazir {
  static constexpr size_t kEnCok = 256;
  struct Kayit {
    sqlite3_stmt* s = nullptr;
    bool mesgul = false;  // in use further up this thread's stack
  };
  std::unordered_map<std::string, Kayit, MetinOzeti, std::equal_to<>> m;

  void Bosalt() {
    for (auto& [_, k] : m) sqlite3_finalize(k.s);
    m.clear();
  }
};

// Lends the stored statement of a text (preparing and storing it the first
// time), or prepares a single-use one when the store is full or the stored
// one is already in use.
class Kullanim {
 public:
  static Deyim Al(sqlite3* c, DB::Hazir& h, std::string_view sql) {
    auto it = h.m.find(sql);
    if (it != h.m.end()) {
      if (it->second.mesgul) return Deyim(c, sql);
      return Deyim(c, it->second.s, &it->second.mesgul);
    }
    if (h.m.size() >= DB::Hazir::kEnCok) return Deyim(c, sql);
    sqlite3_stmt* s = nullptr;
    const char* kalan = nullptr;
    int rc = sqlite3_prepare_v3(c, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, &kalan);
    if (rc != SQLITE_OK) throw Hata(sqlite3_errmsg(c), sqlite3_extended_errcode(c));
    if (!s) throw Hata("boş SQL deyimi", SQLITE_MISUSE);
    auto& k = h.m.emplace(std::string(sql), DB::Hazir::Kayit{s, false}).first->second;
    return Deyim(c, k.s, &k.mesgul);
  }

  static std::vector<Satir> Sorgu(sqlite3* c, DB::Hazir& h, std::string_view sql, const std::vector<Deger>& args,
                                  size_t sinir) {
    Deyim d = Al(c, h, sql);
    d.Bagla(args);
    std::vector<Satir> v;
    v.reserve(sinir ? sinir : 16);
    while (d.Adim()) {
      v.push_back(d.Oku());
      if (sinir && v.size() >= sinir) break;
    }
    return v;
  }

  static void Her(sqlite3* c, DB::Hazir& h, std::string_view sql, const std::vector<Deger>& args,
                  const std::function<void(const Sutunlar&)>& fn) {
    Deyim d = Al(c, h, sql);
    d.Bagla(args);
    Sutunlar sutunlar(d.Ham());
    while (d.Adim()) fn(sutunlar);
  }

  // BEGIN and COMMIT of a page view's read, from the reader's own prepared
  // statements: parsing them anew for every view cost more than the reads.
  static bool Adim(sqlite3* c, DB::Hazir& h, std::string_view sql) noexcept {
    try {
      Deyim d = Al(c, h, sql);
      return sqlite3_step(d.Ham()) == SQLITE_DONE;
    } catch (...) {
      return false;
    }
  }

  static void Betik(sqlite3* c, const std::string& sql) {
    char* hata = nullptr;
    int rc = sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &hata);
    if (rc != SQLITE_OK) {
      std::string m = hata ? hata : sqlite3_errstr(rc);
      sqlite3_free(hata);
      throw Hata(m, sqlite3_extended_errcode(c));
    }
  }
};

// A read-only connection of the pool, with statements of its own. Opened
// read-only and query-only besides, so no slip of a caller can write
// through it.
struct DB::Okuyucu {
  sqlite3* c = nullptr;
  Hazir hazir;
  ~Okuyucu() {
    hazir.Bosalt();
    if (c) sqlite3_close_v2(c);
  }
};

struct DB::Havuz {
  std::mutex mu;
  std::vector<std::unique_ptr<Okuyucu>> bos;
  size_t acik = 0;     // opened and not yet closed, idle or lent
  size_t enCok = 0;    // 0: no pool (a database only in memory)
  bool kapali = false;
};

namespace {

// The read connection the calling thread's current Okuma lent, and whose.
struct EtkinOkuma {
  const DB* d = nullptr;
  void* o = nullptr;
};
thread_local EtkinOkuma etkin;

size_t HavuzBoyu() {
  // Page views run on the server's threads, one per core; a reader more
  // than there are threads would only sit idle.
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp<size_t>(n ? n : 4, 2, 8);
}

}  // namespace

DB::DB() : hazir_(std::make_unique<Hazir>()), havuz_(std::make_unique<Havuz>()) {}

std::unique_ptr<DB> DB::Open(const std::string& yol) { return Open(yol, Betikler()); }

std::unique_ptr<DB> DB::Open(const std::string& yol, const std::vector<std::string>& betikler) {
  // SQLite's memory statistics take one process-wide lock around every
  // allocation of every connection; with a reader per server thread that
  // lock was the busiest in the panel, and nothing reads the statistics.
  // Possible only before SQLite starts (later it is refused, harmlessly).
  static std::once_flag ayar;
  std::call_once(ayar, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  KlasorOlustur(Ust(yol));
  std::unique_ptr<DB> d(new DB());
  d->yol_ = yol;
  int rc = sqlite3_open_v2(yol.c_str(), &d->c_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                               SQLITE_OPEN_EXRESCODE,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string m = d->c_ ? sqlite3_errmsg(d->c_) : sqlite3_errstr(rc);
    int kod = d->c_ ? sqlite3_extended_errcode(d->c_) : rc;
    throw Hata(m, kod);  // the destructor closes the handle
  }
  sqlite3_extended_result_codes(d->c_, 1);
  // The three connection settings hold before the first migration runs.
  d->Script("PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;");
  auto jm = d->QueryRow("PRAGMA journal_mode = WAL");
  if (!jm || metin::Kucuk(jm->Metin(0)) != "wal")
    throw Hata(fmt::format("WAL kipi açılamadı: {}", jm ? jm->Metin(0) : ""), SQLITE_ERROR);
  d->Goc(betikler);
  if (::chmod(yol.c_str(), 0600) != 0)
    throw metin::Hata(fmt::format("chmod {}: {}", yol, std::strerror(errno)));
  if (!yol.empty() && yol != ":memory:" && yol.rfind("file:", 0) != 0) d->havuz_->enCok = HavuzBoyu();
  return d;
}

DB::~DB() { Close(); }

void DB::Close() {
  std::lock_guard k(mu_);
  {
    std::lock_guard hk(havuz_->mu);
    havuz_->kapali = true;
    havuz_->acik -= havuz_->bos.size();
    havuz_->bos.clear();
  }
  hazir_->Bosalt();
  if (c_) {
    sqlite3_close_v2(c_);
    c_ = nullptr;
  }
}

void DB::Firlat(int kod) { throw Hata(c_ ? sqlite3_errmsg(c_) : sqlite3_errstr(kod), kod); }

Sonuc DB::ExecV(std::string_view sql, const std::vector<Deger>& args) {
  if (Okuyucu* o = EtkinOkuyucu()) {
    // A reading statement stays on the read connection; a changing one is
    // the writer's.
    Deyim d = Kullanim::Al(o->c, o->hazir, sql);
    if (sqlite3_stmt_readonly(d.Ham())) {
      d.Bagla(args);
      while (d.Adim()) {
      }
      return Sonuc{sqlite3_changes64(o->c), sqlite3_last_insert_rowid(o->c)};
    }
  }
  std::lock_guard k(mu_);
  if (!c_) throw Hata("veritabanı kapalı", SQLITE_MISUSE);
  Deyim d = Kullanim::Al(c_, *hazir_, sql);
  d.Bagla(args);
  while (d.Adim()) {
  }
  return Sonuc{sqlite3_changes64(c_), sqlite3_last_insert_rowid(c_)};
}

std::vector<Satir> DB::QueryV(std::string_view sql, const std::vector<Deger>& args, size_t sinir) {
  if (Okuyucu* o = EtkinOkuyucu()) return Kullanim::Sorgu(o->c, o->hazir, sql, args, sinir);
  std::lock_guard k(mu_);
  if (!c_) throw Hata("veritabanı kapalı", SQLITE_MISUSE);
  return Kullanim::Sorgu(c_, *hazir_, sql, args, sinir);
}

void DB::HerV(std::string_view sql, const std::vector<Deger>& args, const std::function<void(const Sutunlar&)>& fn) {
  if (Okuyucu* o = EtkinOkuyucu()) return Kullanim::Her(o->c, o->hazir, sql, args, fn);
  std::lock_guard k(mu_);
  if (!c_) throw Hata("veritabanı kapalı", SQLITE_MISUSE);
  Kullanim::Her(c_, *hazir_, sql, args, fn);
}

void DB::Script(const std::string& sql) {
  if (Okuyucu* o = EtkinOkuyucu()) return Kullanim::Betik(o->c, sql);
  std::lock_guard k(mu_);
  if (!c_) throw Hata("veritabanı kapalı", SQLITE_MISUSE);
  Kullanim::Betik(c_, sql);
}

DB::Okuyucu* DB::EtkinOkuyucu() {
  if (etkin.d != this || !etkin.o || mu_.Benim()) return nullptr;
  return static_cast<Okuyucu*>(etkin.o);
}

DB::Okuyucu* DB::OkuyucuAl() {
  std::unique_ptr<Okuyucu> o;
  {
    std::lock_guard k(havuz_->mu);
    if (havuz_->kapali || havuz_->enCok == 0) return nullptr;
    if (!havuz_->bos.empty()) {
      o = std::move(havuz_->bos.back());
      havuz_->bos.pop_back();
    } else if (havuz_->acik < havuz_->enCok) {
      ++havuz_->acik;
    } else {
      return nullptr;  // every reader is lent: this read takes the writer
    }
  }
  if (!o) {
    o = std::make_unique<Okuyucu>();
    int rc = sqlite3_open_v2(yol_.c_str(), &o->c, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                             nullptr);
    bool tamam = rc == SQLITE_OK;
    if (tamam) {
      sqlite3_extended_result_codes(o->c, 1);
      tamam = sqlite3_exec(o->c, "PRAGMA busy_timeout = 5000; PRAGMA query_only = 1;", nullptr, nullptr, nullptr) ==
              SQLITE_OK;
    }
    if (!tamam) {
      OkuyucuBirak(o.release(), false);
      return nullptr;
    }
  }
  if (!Kullanim::Adim(o->c, o->hazir, "BEGIN")) {
    OkuyucuBirak(o.release(), false);
    return nullptr;
  }
  return o.release();
}

void DB::OkuyucuBirak(Okuyucu* ham, bool saglam) {
  std::unique_ptr<Okuyucu> o(ham);
  std::lock_guard k(havuz_->mu);
  if (saglam && !havuz_->kapali) {
    havuz_->bos.push_back(std::move(o));
    return;
  }
  if (!havuz_->kapali) --havuz_->acik;
}

DB::OkumaKapsami::OkumaKapsami(DB& d) : d_(d) {
  if (d.EtkinOkuyucu()) return;  // within an Okuma already: its snapshot goes on
  if (!d.mu_.Benim()) {
    o_ = d.OkuyucuAl();
    if (o_) {
      oncekiDB_ = const_cast<DB*>(etkin.d);
      onceki_ = static_cast<Okuyucu*>(etkin.o);
      etkin = {&d, o_};
      return;
    }
  }
  d.mu_.lock();
  kilitli_ = true;
  acik_ = d.OkumaBaslat();
}

DB::OkumaKapsami::~OkumaKapsami() {
  if (o_) {
    etkin = {oncekiDB_, onceki_};
    if (!Kullanim::Adim(o_->c, o_->hazir, "COMMIT")) Kullanim::Adim(o_->c, o_->hazir, "ROLLBACK");
    // A connection whose read could not be ended would keep its old snapshot.
    d_.OkuyucuBirak(o_, sqlite3_get_autocommit(o_->c) != 0);
    return;
  }
  if (kilitli_) {
    if (acik_) d_.OkumaBitir();
    d_.mu_.unlock();
  }
}

void DB::IslemIcinde(const char* basla, const std::function<void()>& fn) {
  std::lock_guard k(mu_);
  Script(basla);
  try {
    fn();
    Script("COMMIT");
  } catch (...) {
    // A failed COMMIT leaves the transaction open too: roll it back either way.
    try {
      Script("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

void DB::Tx(const std::function<void(DB&)>& fn) {
  IslemIcinde("BEGIN IMMEDIATE", [&] { fn(*this); });
}

bool DB::OkumaBaslat() noexcept {
  if (!c_ || !sqlite3_get_autocommit(c_)) return false;
  try {
    ExecV("BEGIN", {});
    return true;
  } catch (...) {
    return false;
  }
}

void DB::OkumaBitir() noexcept {
  try {
    ExecV("COMMIT", {});
  } catch (...) {
    try {
      ExecV("ROLLBACK", {});
    } catch (...) {
    }
  }
}

int64_t DB::Surum() {
  auto r = QueryRow("PRAGMA user_version");
  return r ? r->Int(0) : 0;
}

void DB::Goc(const std::vector<std::string>& betikler) {
  int64_t v = Surum();
  const int64_t son = static_cast<int64_t>(betikler.size());
  if (v >= son) return;
  // A script that rebuilds a table drops the old one, and with foreign keys
  // on that drop would delete, by cascade, every row pointing at it. They are
  // off while the scripts run (the setting cannot change inside a
  // transaction) and each script has to leave every reference whole.
  Script("PRAGMA foreign_keys = OFF");
  struct AnahtarlarAcik {
    DB* d;
    ~AnahtarlarAcik() {
      try {
        d->Script("PRAGMA foreign_keys = ON");
      } catch (...) {
      }
    }
  } acik{this};
  while (v < son) {
    const int64_t n = v + 1;
    // Each script commits together with its number, so a failure leaves the
    // last committed version.
    IslemIcinde("BEGIN", [&] {
      try {
        Script(betikler[static_cast<size_t>(v)]);
      } catch (const Hata& h) {
        throw Hata(fmt::format("şema sürümü {}: {}", n, h.what()), h.Kod());
      }
      if (QueryRow("PRAGMA foreign_key_check"))
        throw Hata(fmt::format("şema sürümü {}: yabancı anahtar bozuldu", n), SQLITE_CONSTRAINT_FOREIGNKEY);
      // A pragma takes no bound parameter; n is our own counter.
      Script(fmt::format("PRAGMA user_version = {}", n));
    });
    v = n;
  }
}

std::string DB::Setting(std::string_view anahtar) {
  try {
    auto r = QueryRow("SELECT value FROM settings WHERE key = ?", anahtar);
    return r ? r->Metin(0) : "";
  } catch (...) {
    return "";
  }
}

void DB::SetSetting(std::string_view anahtar, std::string_view deger) {
  if (deger.empty()) {
    Exec("DELETE FROM settings WHERE key = ?", anahtar);
    return;
  }
  Exec("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
       anahtar, deger);
}

void DB::Audit(int64_t kullanici, std::string_view islem, std::string_view ayrinti,
               std::string_view ip) noexcept {
  try {
    std::optional<int64_t> uid;
    if (kullanici != 0) uid = kullanici;
    Exec("INSERT INTO audit_log (user_id, action, detail, ip) VALUES (?, ?, ?, ?)", uid, islem,
         metin::KodNoktaKes(ayrinti, kDenetimSiniri), metin::KodNoktaKes(ip, kDenetimSiniri));
  } catch (...) {
  }
}

}  // namespace db
