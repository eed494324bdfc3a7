// The numbered migration scripts. PRAGMA user_version holds how many have
// run; a script and its version number commit together. Append only: a
// released script is never edited.
#include "db/db.h"

namespace db {

// Builds the panel's schema as an ordered list of SQL texts and hands out the same list on each
// call. A script's place in the list is its version, so a new database runs through every step and
// an older one needs just the tail. Later scripts lean on earlier ones: 11 computes from the
// php_memory column that 4 adds, and 16 copies the sites table as 1, 3, 4, 11, 12, 13 and 14 left
// it. Tables that belong to a site cascade when its row is deleted, while audit_log.user_id has no
// foreign key, so audit rows outlive their user.
const std::vector<std::string>& DB::Betikler() {
  // Built once, on the first call; C++ makes that initialization thread-safe. An entry put
  // anywhere but at the end would shift the numbers of those after it, and databases already past
  // that point would miss it. SQLite accepts a NOT NULL column in ADD COLUMN only with a non-null
  // default, which existing rows then take, so each added column has a constant one. Script 11
  // then raises res_memory where twice php_memory exceeds its default: 600 gives 1200, while 256
  // gives 512 and 512 gives exactly 1024, so both stay at 1024.
  static const std::vector<std::string> b = {
      // 1
      R"(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
INSERT INTO accounts (id, name) VALUES (1, 'varsayilan');
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  username TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'admin',
  totp_secret TEXT NOT NULL DEFAULT '',
  totp_enabled INTEGER NOT NULL DEFAULT 0,
  totp_last_step INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  stage TEXT NOT NULL,
  csrf TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE sites (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  domain TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL DEFAULT 'aktif',
  php_version TEXT NOT NULL DEFAULT '8.3',
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE audit_log (
  id INTEGER PRIMARY KEY,
  user_id INTEGER,
  action TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  ip TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
)",
      // 2
      R"(
CREATE TABLE site_databases (
  id INTEGER PRIMARY KEY,
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  name TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
)",
      // 3
      R"(
ALTER TABLE sites ADD COLUMN sftp_enabled INTEGER NOT NULL DEFAULT 0;
)",
      // 4
      R"(
ALTER TABLE sites ADD COLUMN php_memory INTEGER NOT NULL DEFAULT 256;
ALTER TABLE sites ADD COLUMN php_upload INTEGER NOT NULL DEFAULT 64;
ALTER TABLE sites ADD COLUMN php_time INTEGER NOT NULL DEFAULT 120;
ALTER TABLE sites ADD COLUMN php_input_vars INTEGER NOT NULL DEFAULT 3000;
ALTER TABLE sites ADD COLUMN php_errors INTEGER NOT NULL DEFAULT 0;
)",
      // 5
      R"(
CREATE TABLE site_subdomains (
  id INTEGER PRIMARY KEY,
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  UNIQUE (site_id, name)
);
)",
      // 6
      R"(
CREATE TABLE site_crons (
  id INTEGER PRIMARY KEY,
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  schedule TEXT NOT NULL,
  command TEXT NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
)",
      // 7
      R"(
CREATE TABLE mailboxes (
  id INTEGER PRIMARY KEY,
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  local_part TEXT NOT NULL,
  quota_mb INTEGER NOT NULL DEFAULT 1024,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  UNIQUE (site_id, local_part)
);
)",
      // 8
      R"(
CREATE TABLE mail_forwards (
  id INTEGER PRIMARY KEY,
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  local_part TEXT NOT NULL,
  targets TEXT NOT NULL,
  keep_copy INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  UNIQUE (site_id, local_part)
);
ALTER TABLE mailboxes ADD COLUMN vacation_on INTEGER NOT NULL DEFAULT 0;
ALTER TABLE mailboxes ADD COLUMN vacation_subject TEXT NOT NULL DEFAULT '';
ALTER TABLE mailboxes ADD COLUMN vacation_body TEXT NOT NULL DEFAULT '';
ALTER TABLE mailboxes ADD COLUMN vacation_start TEXT NOT NULL DEFAULT '';
ALTER TABLE mailboxes ADD COLUMN vacation_end TEXT NOT NULL DEFAULT '';
)",
      // 9
      R"(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)",
      // 10
      R"(
ALTER TABLE site_subdomains ADD COLUMN app_type TEXT NOT NULL DEFAULT '';
)",
      // 11
      R"(
ALTER TABLE sites ADD COLUMN res_memory INTEGER NOT NULL DEFAULT 1024;
ALTER TABLE sites ADD COLUMN res_cpu INTEGER NOT NULL DEFAULT 100;
ALTER TABLE sites ADD COLUMN res_tasks INTEGER NOT NULL DEFAULT 256;
ALTER TABLE sites ADD COLUMN res_php_children INTEGER NOT NULL DEFAULT 10;
UPDATE sites SET res_memory = php_memory * 2 WHERE php_memory * 2 > res_memory;
)",
      // 12
      R"(
ALTER TABLE sites ADD COLUMN sec_headers INTEGER NOT NULL DEFAULT 0;
CREATE TABLE site_health (
  id INTEGER PRIMARY KEY,
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  checked_at INTEGER NOT NULL DEFAULT (unixepoch()),
  score INTEGER NOT NULL,
  grade TEXT NOT NULL,
  details TEXT NOT NULL
);
CREATE INDEX site_health_site ON site_health (site_id, checked_at);
)",
      // 13
      R"(
ALTER TABLE sites ADD COLUMN app_node TEXT NOT NULL DEFAULT '';
ALTER TABLE sites ADD COLUMN app_command TEXT NOT NULL DEFAULT 'npm start';
ALTER TABLE sites ADD COLUMN app_dir TEXT NOT NULL DEFAULT 'public';
ALTER TABLE sites ADD COLUMN app_env TEXT NOT NULL DEFAULT '{}';
)",
      // 14
      R"(
ALTER TABLE sites ADD COLUMN app_python TEXT NOT NULL DEFAULT '';
)",
      // 15
      R"(
ALTER TABLE users ADD COLUMN totp_pending TEXT NOT NULL DEFAULT '';
)",
      // 16: a site number is never handed out twice. The agent names the
      // site's user, folders and ports after it; a reused number would meet
      // what a deleted site left behind. SQLite adds AUTOINCREMENT only by
      // rebuilding the table; the rows keep their numbers and the highest of
      // them starts the sequence.
      R"(
CREATE TABLE sites_yeni (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  domain TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL DEFAULT 'aktif',
  php_version TEXT NOT NULL DEFAULT '8.3',
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  sftp_enabled INTEGER NOT NULL DEFAULT 0,
  php_memory INTEGER NOT NULL DEFAULT 256,
  php_upload INTEGER NOT NULL DEFAULT 64,
  php_time INTEGER NOT NULL DEFAULT 120,
  php_input_vars INTEGER NOT NULL DEFAULT 3000,
  php_errors INTEGER NOT NULL DEFAULT 0,
  res_memory INTEGER NOT NULL DEFAULT 1024,
  res_cpu INTEGER NOT NULL DEFAULT 100,
  res_tasks INTEGER NOT NULL DEFAULT 256,
  res_php_children INTEGER NOT NULL DEFAULT 10,
  sec_headers INTEGER NOT NULL DEFAULT 0,
  app_node TEXT NOT NULL DEFAULT '',
  app_command TEXT NOT NULL DEFAULT 'npm start',
  app_dir TEXT NOT NULL DEFAULT 'public',
  app_env TEXT NOT NULL DEFAULT '{}',
  app_python TEXT NOT NULL DEFAULT ''
);
INSERT INTO sites_yeni SELECT * FROM sites;
DROP TABLE sites;
ALTER TABLE sites_yeni RENAME TO sites;
)",
  };
  return b;
}

}  // namespace db
