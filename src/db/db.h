#pragma once
// The panel's own SQLite database: one writing connection for the whole
// process, every statement on it run one after another under one lock,
// parameters always bound. Reads grouped with Okuma go to a small pool of
// read-only connections instead, so a page view never queues behind the
// writer (WAL lets readers run beside it). Rows come back whole (a vector), so no statement ever runs while
// another one is still stepping through its rows. Statements are prepared
// once per text and kept for the connection's life.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "metin/hata.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// Characters (code points) an audit row's detail or address keeps at most.
inline constexpr size_t kDenetimSiniri = 256;

// A re-entrant lock that spins before it sleeps: statements hold the
// connection for microseconds, less than it takes to put a waiting thread to
// sleep and wake it again, and a queue of sleeping threads would hand the
// connection on only as fast as the scheduler wakes them. Spinning reads the
// lock word without writing it, so the holder's cache line stays put.
class Kilit {
 public:
  void lock() {
    auto ben = std::this_thread::get_id();
    if (sahip_.load(std::memory_order_relaxed) == ben) {
      ++derinlik_;
      return;
    }
    if (!Dene()) Bekle();
    sahip_.store(ben, std::memory_order_relaxed);
    derinlik_ = 1;
  }
  void unlock() {
    if (--derinlik_ != 0) return;
    sahip_.store(std::thread::id(), std::memory_order_relaxed);
    if (durum_.exchange(0, std::memory_order_release) == 2) durum_.notify_one();
  }

 private:
  // 0: free, 1: held, 2: held with sleepers.
  bool Al() {
    int beklenen = 0;
    return durum_.compare_exchange_strong(beklenen, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  bool Dene() {
    if (Al()) return true;
    auto son = std::chrono::steady_clock::now() + std::chrono::microseconds(kDonusUS);
    for (unsigned i = 1;; ++i) {
      if (durum_.load(std::memory_order_relaxed) == 0 && Al()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (i % 64 == 0 && std::chrono::steady_clock::now() > son) return false;
    }
  }
  void Bekle() {
    while (durum_.exchange(2, std::memory_order_acquire) != 0) durum_.wait(2, std::memory_order_relaxed);
  }
  static constexpr int kDonusUS = 200;
  std::atomic<int> durum_{0};
  std::atomic<std::thread::id> sahip_{};
  int derinlik_ = 0;

 public:
  // The calling thread holds the lock.
  bool Benim() const { return sahip_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
};

// A database error: SQLite's own message as the text, its extended result
// code alongside so callers can tell a uniqueness failure from others.
class Hata : public metin::Hata {
 public:
  Hata(const std::string& mesaj, int kod) : metin::Hata(mesaj), kod_(kod) {}
  int Kod() const { return kod_; }
  // A UNIQUE (or primary key) constraint refused the row.
  bool Benzersizlik() const;
  // Another process held the write lock past the busy timeout.
  bool Mesgul() const;

 private:
  int kod_;
};

// One bound parameter or one column value. NULL is std::monostate.
using Deger = std::variant<std::monostate, int64_t, double, std::string>;

// One result row. Reading a column converts like SQLite does loosely:
// NULL reads as 0 / "" ; a text column read as an integer parses it.
class Satir {
 public:
  Satir() = default;
  explicit Satir(std::vector<Deger> d) : d_(std::move(d)) {}
  size_t Boyut() const { return d_.size(); }
  bool Bos(size_t i) const;  // the column is NULL
  int64_t Int(size_t i) const;
  double Real(size_t i) const;
  std::string Metin(size_t i) const;
  bool Bool(size_t i) const { return Int(i) != 0; }
  const Deger& operator[](size_t i) const { return d_.at(i); }

 private:
  std::vector<Deger> d_;
};

// The current row of a statement being stepped (DB::Her): columns read
// straight from SQLite, with Satir's loose conversions. Texts are views
// valid only until fn returns.
class Sutunlar {
 public:
  explicit Sutunlar(sqlite3_stmt* s) : s_(s) {}
  bool Bos(int i) const;
  int64_t Int(int i) const;
  std::string_view Metin(int i) const;

 private:
  sqlite3_stmt* s_;
};

// What a changing statement did.
struct Sonuc {
  int64_t degisen = 0;   // rows changed (sqlite3_changes)
  int64_t son_id = 0;    // last inserted row id
};

namespace ic {
inline Deger Cevir(std::monostate) { return std::monostate{}; }
inline Deger Cevir(std::nullptr_t) { return std::monostate{}; }
inline Deger Cevir(bool b) { return int64_t{b ? 1 : 0}; }
inline Deger Cevir(double v) { return v; }
inline Deger Cevir(float v) { return static_cast<double>(v); }
inline Deger Cevir(const std::string& s) { return s; }
inline Deger Cevir(std::string_view s) { return std::string(s); }
inline Deger Cevir(const char* s) { return std::string(s); }
inline Deger Cevir(const Deger& d) { return d; }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Deger Cevir(T v) {
  static_assert(sizeof(T) < 8 || std::is_signed_v<T>,
                "unsigned 64-bit values do not fit SQLite's integers");
  return static_cast<int64_t>(v);
}
template <class T>
Deger Cevir(const std::optional<T>& v) {
  if (!v) return std::monostate{};
  return Cevir(*v);
}
template <class... A>
std::vector<Deger> Paket(const A&... a) {
  std::vector<Deger> v;
  v.reserve(sizeof...(a));
  (v.push_back(Cevir(a)), ...);
  return v;
}
}  // namespace ic

class DB {
 public:
  // The numbered migration scripts, in order (index 0 is script 1).
  static const std::vector<std::string>& Betikler();

  // Opens (creating file and folders) and migrates to the latest version.
  // Throws the step's error; a failed script throws "şema sürümü N: <cause>".
  static std::unique_ptr<DB> Open(const std::string& yol);
  // Same, with another list of scripts (tests build older versions and
  // failing scripts this way).
  static std::unique_ptr<DB> Open(const std::string& yol, const std::vector<std::string>& betikler);

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  ~DB();
  // Closes the connection; later statements throw. Safe to call twice.
  void Close();

  // One statement with bound parameters. Throws db::Hata.
  template <class... A>
  Sonuc Exec(std::string_view sql, const A&... a) {
    return ExecV(sql, ic::Paket(a...));
  }
  // Every row of one statement, read to the end before the lock is let go.
  template <class... A>
  std::vector<Satir> Query(std::string_view sql, const A&... a) {
    return QueryV(sql, ic::Paket(a...));
  }
  // The first row, or none.
  template <class... A>
  std::optional<Satir> QueryRow(std::string_view sql, const A&... a) {
    auto v = QueryV(sql, ic::Paket(a...), 1);
    if (v.empty()) return std::nullopt;
    return std::move(v.front());
  }
  // Hands each row of one statement to fn while the connection is held,
  // without building rows: for long results read on a busy path. fn only
  // copies what it needs; it runs no statement and waits on nothing.
  template <class F, class... A>
  void Her(std::string_view sql, F&& fn, const A&... a) {
    HerV(sql, ic::Paket(a...), std::function<void(const Sutunlar&)>(std::forward<F>(fn)));
  }
  void HerV(std::string_view sql, const std::vector<Deger>& args, const std::function<void(const Sutunlar&)>& fn);
  Sonuc ExecV(std::string_view sql, const std::vector<Deger>& args);
  std::vector<Satir> QueryV(std::string_view sql, const std::vector<Deger>& args,
                            size_t sinir = 0);
  // Several statements without parameters, run as one text.
  void Script(const std::string& sql);

  // Runs fn inside BEGIN IMMEDIATE ... COMMIT holding the connection, so no
  // other statement of the process runs in between; an exception from fn
  // rolls back and is rethrown. fn uses this same DB (the lock is re-entrant
  // for the thread that holds it).
  void Tx(const std::function<void(DB&)>& fn);

  // A setting's value; a missing key or any error gives "".
  std::string Setting(std::string_view anahtar);
  // Stores the value, or removes the key when the value is empty. Throws.
  void SetSetting(std::string_view anahtar, std::string_view deger);
  // Appends one audit row; user id 0 is stored as NULL. Never fails. The
  // detail and the address come from outside (typed user names, domains,
  // file names): each is cut to kDenetimSiniri characters, a cut one ending
  // in "…", so that no request can make the log pages serve megabytes.
  void Audit(int64_t kullanici, std::string_view islem, std::string_view ayrinti,
             std::string_view ip) noexcept;

  // Runs fn's reads inside one read transaction on a read-only connection
  // of the pool: the statements see one snapshot, which holds every write
  // committed before it began, and no writer waits on them. A changing
  // statement fn runs still goes to the writing connection (a later read of
  // the same Okuma does not see it); Script runs on the read connection, so
  // it can only read. Inside Tx, or when no read connection can be had, the
  // reads hold the writing connection as one read transaction instead.
  // Each statement's own errors stay fn's to handle. fn only reads and must
  // not wait on anything slow.
  template <class F>
  void Okuma(F&& fn) {
    OkumaKapsami k(*this);
    std::forward<F>(fn)();
  }

  // The schema version (PRAGMA user_version).
  int64_t Surum();
  const std::string& Yol() const { return yol_; }

 private:
  DB();
  void Goc(const std::vector<std::string>& betikler);
  // Runs fn between `basla` and COMMIT on the held connection; any failure,
  // of fn or of the COMMIT, rolls back and is passed on.
  void IslemIcinde(const char* basla, const std::function<void()>& fn);
  bool OkumaBaslat() noexcept;
  void OkumaBitir() noexcept;
  [[noreturn]] void Firlat(int kod);

  struct Hazir;  // prepared statements by their text
  struct Okuyucu;  // one read-only connection
  struct Havuz;    // the idle read-only connections
  friend class Kullanim;

  // An Okuma: a pool connection made this thread's reader of this DB, or
  // else the held writer inside one read transaction.
  class OkumaKapsami {
   public:
    explicit OkumaKapsami(DB& d);
    ~OkumaKapsami();
    OkumaKapsami(const OkumaKapsami&) = delete;
    OkumaKapsami& operator=(const OkumaKapsami&) = delete;

   private:
    DB& d_;
    Okuyucu* o_ = nullptr;       // lent from the pool, or null
    DB* oncekiDB_ = nullptr;     // the thread's reader before this one
    Okuyucu* onceki_ = nullptr;
    bool kilitli_ = false;       // holds the writer
    bool acik_ = false;          // began a read transaction on the writer
  };
  // This thread's read connection of this DB, unless it holds the writer.
  Okuyucu* EtkinOkuyucu();
  Okuyucu* OkuyucuAl();
  void OkuyucuBirak(Okuyucu* o, bool saglam);

  sqlite3* c_ = nullptr;
  std::string yol_;
  std::unique_ptr<Hazir> hazir_;
  std::unique_ptr<Havuz> havuz_;
  Kilit mu_;
};

}  // namespace db
