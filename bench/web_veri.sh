# Sourced by the web benchmarks. olcum_verisi <db>: a user, a full session
# and 1,000 audit rows, written straight into the panel's migrated database
# (the session stores only the token's SHA-256); TOKEN is the session's
# cookie value.
olcum_verisi() {
  local OZET
  TOKEN=$(python3 -c 'import secrets; print(secrets.token_urlsafe(32))')
  OZET=$(printf '%s' "$TOKEN" | sha256sum | cut -d' ' -f1)
  python3 - "$1" "$OZET" <<'PY'
import sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], timeout=10)
c.execute("INSERT INTO users (account_id, username, password_hash, totp_enabled) VALUES (1, 'olcum', 'x', 1)")
uid = c.execute("SELECT id FROM users WHERE username = 'olcum'").fetchone()[0]
c.execute("INSERT INTO sessions (token_hash, user_id, stage, csrf, expires_at) VALUES (?, ?, 'tam', 'c', ?)",
          (sys.argv[2], uid, int(time.time()) + 3600))
eylemler = ["giris", "site_eklendi", "giris_hatali", "db_ekle_hata", "dosya_yuklendi"]
c.executemany("INSERT INTO audit_log (user_id, action, detail, ip) VALUES (?, ?, ?, ?)",
              [(uid if i % 3 else None, eylemler[i % 5], "ayrıntı %d" % i, "198.51.100.%d" % (i % 250)) for i in range(1000)])
c.commit()
PY
}
