/*
 * Binds the auth code to state held in the test object: SetUp opens a database in a temporary
 * directory and installs callbacks that read simdi_ and sayac_.
 */
#pragma once
// Shared fixture of the auth tests: a fresh database, a clock the test moves,
// counting random bytes and a low bcrypt cost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "auth/auth.h"
#include "db/db.h"

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string k = (std::filesystem::temp_directory_path() / "authtestXXXXXX").string();
    // mkdtemp writes the final name into k, hence a mutable buffer.
    klasor_ = ::mkdtemp(k.data());
    d_ = db::DB::Open(klasor_ + "/panel.db");
    auth::Ortam o;
    o.simdi = [this] { return simdi_; };
    o.rastgele = [this](unsigned char* p, size_t n) {
      // The first draw gives 31, 38, 45 and so on; the counter makes successive draws differ.
      for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(sayac_ * 31 + i * 7);
      ++sayac_;
    };
    o.bcrypt_maliyet = 4;
    ortam_ = std::make_unique<auth::OrtamDegistir>(o);
  }
  void TearDown() override {
    // The callbacks capture this, so they go first; the database goes before its directory.
    ortam_.reset();
    d_.reset();
    std::error_code e;
    std::filesystem::remove_all(klasor_, e);
  }
  void Saniye(int64_t unix, int64_t milisaniye = 0) {
    simdi_ = auth::Zaman(std::chrono::seconds(unix) + std::chrono::milliseconds(milisaniye));
  }
  // Dereferences the row unchecked: the query must return one.
  int64_t Say(const std::string& sql) { return d_->QueryRow(sql)->Int(0); }

  std::string klasor_;
  std::unique_ptr<db::DB> d_;
  auth::Zaman simdi_{std::chrono::seconds(1700000000)};
  unsigned sayac_ = 1;
  std::unique_ptr<auth::OrtamDegistir> ortam_;
};
