// Shared helpers of the browser tests: TOTP codes, raw HTTP requests with full
// control of the headers, the browser launch, form posts from inside a page
// and reads of the panel's database.
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import dgram from 'node:dgram';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import net from 'node:net';
import { chromium } from 'playwright-core';

export const ADRES = process.env.PANEL_ADRES;

// RFC 6238 code (SHA-1, 6 digits, 30 s) of a base32 secret at Unix time t.
export function totp(secret, t = Date.now() / 1000) {
  const alfabe = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bitler = '';
  for (const c of secret.replace(/=+$/, '')) bitler += alfabe.indexOf(c).toString(2).padStart(5, '0');
  const anahtar = Buffer.alloc(Math.floor(bitler.length / 8));
  for (let i = 0; i < anahtar.length; i++) anahtar[i] = parseInt(bitler.slice(i * 8, i * 8 + 8), 2);
  const adim = Buffer.alloc(8);
  adim.writeBigUInt64BE(BigInt(Math.floor(t / 30)));
  const h = createHmac('sha1', anahtar).update(adim).digest();
  const o = h[h.length - 1] & 15;
  const kod = ((h.readUInt32BE(o) & 0x7fffffff) % 1000000).toString();
  return kod.padStart(6, '0');
}

// One request; answers { status, headers, body }. Never follows redirects.
export function istek(yontem, yol, { basliklar = {}, govde = null, adres = ADRES } = {}) {
  const u = new URL(yol, adres);
  return new Promise((coz, reddet) => {
    const r = http.request(
      { method: yontem, hostname: u.hostname, port: u.port, path: u.pathname + u.search, headers: basliklar },
      (res) => {
        const parcalar = [];
        res.on('data', (p) => parcalar.push(p));
        res.on('end', () => coz({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parcalar).toString('utf8') }));
      },
    );
    r.on('error', reddet);
    if (govde !== null) r.write(govde);
    r.end();
  });
}

export function form(alanlar) {
  return new URLSearchParams(alanlar).toString();
}

// The cookie value set by an answer, or null.
export function cerez(yanit) {
  for (const c of yanit.headers['set-cookie'] || []) {
    const m = /^panel_oturum=([^;]*)/.exec(c);
    if (m) return m[1];
  }
  return null;
}

// Signs a user in over HTTP from the given client address. With an unknown
// secret (first sign-in) the enrolment page is read and its secret used.
// Returns { cookie, csrf, secret, kod } (kod: the code it used).
export async function httpGiris(kullanici, parola, ip, secret = null) {
  const b = { 'X-Real-IP': ip, 'Content-Type': 'application/x-www-form-urlencoded' };
  const g = await istek('POST', '/giris', { basliklar: b, govde: form({ kullanici, parola }) });
  if (g.status !== 303) throw new Error(`giriş başarısız: ${g.status}`);
  const c = cerez(g);
  const sayfa = await istek('GET', g.headers.location, { basliklar: { 'X-Real-IP': ip, Cookie: `panel_oturum=${c}` } });
  const csrf = /name="csrf" value="([^"]+)"/.exec(sayfa.body)[1];
  if (!secret) secret = /data-secret>([A-Z2-7]+)</.exec(sayfa.body)[1];
  // The next step's code: later than anything accepted before.
  const kod = totp(secret, Date.now() / 1000 + 30);
  const d = await istek('POST', g.headers.location, {
    basliklar: { ...b, Cookie: `panel_oturum=${c}` },
    govde: form({ csrf, kod }),
  });
  if (d.status !== 303) throw new Error(`kod reddedildi: ${d.status}`);
  const tam = cerez(d);
  const ana = await istek('GET', '/', { basliklar: { 'X-Real-IP': ip, Cookie: `panel_oturum=${tam}` } });
  return { cookie: tam, csrf: /name="csrf" value="([^"]+)"/.exec(ana.body)[1], secret, kod };
}

// First sign-in in the browser: password, then the enrolment page's secret
// (read from its "cannot scan" text) and a code from it; ends on the home page
// (of `adres`, for tests that start panels of their own). `kurulumda(secret)`,
// when given, runs on the enrolment page before the code is entered.
export async function tarayiciGiris(sayfa, kullanici, parola, adres = ADRES, kurulumda = null) {
  await sayfa.goto(adres + '/giris');
  await sayfa.fill('input[name=kullanici]', kullanici);
  await sayfa.fill('input[name=parola]', parola);
  await Promise.all([sayfa.waitForURL('**/2fa-kurulum'), sayfa.click('button[type=submit]')]);
  await sayfa.click('text=QR okutamıyorum');
  const secret = (await sayfa.locator('[data-secret]').innerText()).trim();
  if (kurulumda) await kurulumda(secret);
  await sayfa.fill('input[name=kod]', totp(secret));
  await Promise.all([sayfa.waitForURL(adres + '/'), sayfa.click('button[type=submit]')]);
  return secret;
}

// A fresh browser with its own profile folder; never downloads anything.
export async function tarayici(ip) {
  const klasor = mkdtempSync(join(tmpdir(), 'norvik-tarayici-'));
  const ctx = await chromium.launchPersistentContext(klasor, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
    extraHTTPHeaders: { 'X-Real-IP': ip },
  });
  const kapat = async () => {
    await ctx.close();
    rmSync(klasor, { recursive: true, force: true });
  };
  return { ctx, kapat };
}

// A form post from inside the page (same origin, the session's csrf); the
// answer is not followed.
export async function sayfadanPost(sayfa, yol, alanlar) {
  return sayfa.evaluate(async ([yol, alanlar]) => {
    const csrf = document.querySelector('input[name=csrf]').value;
    const y = await fetch(yol, { method: 'POST', body: new URLSearchParams({ csrf, ...alanlar }), redirect: 'manual' });
    return { status: y.status, body: await y.text() };
  }, [yol, alanlar]);
}

// sql(statement, ...arguments) on the panel's database (PANEL_DB): its rows
// as JSON arrays, a change committed. With `kullanici` it runs as that user
// (a database folder closed to others).
export function panelSQL(kullanici = null) {
  const py = 'import json, sqlite3, sys; c = sqlite3.connect(sys.argv[1]); ' +
    'r = c.execute(sys.argv[2], sys.argv[3:]).fetchall(); c.commit(); print(json.dumps(r))';
  const once = kullanici ? ['runuser', '-u', kullanici, '--', 'python3'] : ['python3'];
  return (sorgu, ...args) => JSON.parse(execFileSync(once[0], [...once.slice(1), '-c', py, process.env.PANEL_DB, sorgu,
    ...args.map(String)]).toString());
}

// One request to the agent on its socket, as the panel sends it: the answer
// parsed.
export function ajanIstek(istek) {
  const py = 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.connect("/run/norvik-ajan/ajan.sock"); ' +
    's.sendall(sys.argv[1].encode() + b"\\n"); d = b""\nwhile True:\n p = s.recv(65536)\n if not p: break\n d += p\n' +
    'sys.stdout.write(d.decode())';
  return JSON.parse(execFileSync('python3', ['-c', py, JSON.stringify(istek)]).toString());
}

export const GUVENLIK_BASLIKLARI = {
  'content-security-policy':
    "default-src 'self'; img-src 'self' data:; form-action 'self'; frame-ancestors 'none'; base-uri 'none'",
  'x-content-type-options': 'nosniff',
  'x-frame-options': 'DENY',
  'referrer-policy': 'same-origin',
  'cache-control': 'no-store',
};

// Waits until the DNS server on the loopback port answers the name with at
// least one record of the type (15 MX, 16 TXT, 1 A): a server started a moment
// ago may not have bound yet, and a busy machine may take seconds.
export async function dnsHazir(port, ad, tur, sureMs = 30000) {
  const soru = [Buffer.from([0x4b, 0x4b, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0])];
  for (const parca of ad.split('.')) soru.push(Buffer.from([parca.length]), Buffer.from(parca));
  soru.push(Buffer.from([0, 0, tur, 0, 1]));
  const paket = Buffer.concat(soru);
  const son = Date.now() + sureMs;
  const s = dgram.createSocket('udp4');
  try {
    while (Date.now() < son) {
      const cevap = await new Promise((coz) => {
        const z = setTimeout(() => { s.removeAllListeners('message'); coz(null); }, 200);
        s.once('message', (m) => { clearTimeout(z); coz(m); });
        s.send(paket, port, '127.0.0.1', (h) => { if (h) { clearTimeout(z); s.removeAllListeners('message'); coz(null); } });
      });
      if (cevap && cevap.length >= 12 && cevap[0] === 0x4b && cevap[1] === 0x4b && (cevap[3] & 0x0f) === 0 &&
          cevap.readUInt16BE(6) > 0) return;
      if (!cevap) await new Promise((c) => setTimeout(c, 50));
    }
  } finally {
    s.close();
  }
  throw new Error(`DNS sunucusu ${port} hazır olmadı (${ad})`);
}

// A loopback port nobody listens on at the moment of asking.
export function bosPort() {
  return new Promise((coz) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => coz(p));
    });
  });
}

// Waits (10 s at most) until something accepts connections on the loopback
// port; false when nothing did.
export async function dinleyeneDek(port) {
  for (let i = 0; i < 100; i++) {
    const ok = await new Promise((coz) => {
      const s = net.connect(port, '127.0.0.1', () => { s.destroy(); coz(true); }).on('error', () => coz(false));
    });
    if (ok) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}
