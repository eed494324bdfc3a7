// The browser terminal in a real browser against the panel running as the
// panel user in the sandbox: the page's own policy, the shell it gets, resize,
// Ctrl-C, exit, a closed tab, and a page of another port that tries the
// socket. Runs only from scripts/test.d/50-siteler.sh (SITELER_KUM=1): the
// shells must stay inside the sandbox.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { readdirSync, readFileSync } from 'node:fs';
import { ADRES, tarayici, panelSQL } from './yardimci.mjs';

const KUM = process.env.SITELER_KUM === '1';
const opts = { skip: KUM ? false : 'yalnız 50-siteler.sh içinde (kum)' };
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; form-action 'self'; " +
  "frame-ancestors 'none'; base-uri 'none'";

const sql = panelSQL();

// A full-stage session of the administrator, straight into the database.
function oturum() {
  const token = randomBytes(32).toString('base64url');
  const hash = createHash('sha256').update(token).digest('hex');
  const [[id]] = sql('SELECT id FROM users WHERE username = ?', process.env.PANEL_KULLANICI);
  sql("INSERT INTO sessions (token_hash, user_id, stage, csrf, expires_at) VALUES (?, ?, 'tam', 'belirtec', ?)",
    hash, id, Math.floor(Date.now() / 1000) + 3600);
  return token;
}

// Live processes of this PID namespace whose /proc stat fields (after the
// name: state, ppid, pgrp, session, ...) pass `uyar`.
function surecler(uyar) {
  const out = [];
  for (const ad of readdirSync('/proc')) {
    if (!/^\d+$/.test(ad)) continue;
    let s;
    try { s = readFileSync(`/proc/${ad}/stat`, 'utf8'); } catch { continue; }
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    if (uyar(f) && f[0] !== 'Z') out.push(Number(ad));
  }
  return out;
}
// Live processes of a session.
function oturumSurecleri(sid) {
  return surecler((f) => Number(f[3]) === sid);
}
function cocuklar(pid) {
  return surecler((f) => Number(f[1]) === pid);
}
// Whether a `sleep 100` runs in this PID namespace.
function uyuyan() {
  for (const ad of readdirSync('/proc')) {
    if (!/^\d+$/.test(ad)) continue;
    try {
      if (readFileSync(`/proc/${ad}/cmdline`, 'utf8') === 'sleep\u0000100\u0000') return true;
    } catch { /* gone meanwhile */ }
  }
  return false;
}

// The panel itself: runuser may stand between the stage's script and it.
function panelPid() {
  const p = Number(process.env.PANEL_PID);
  const ad = (n) => { try { return readFileSync(`/proc/${n}/comm`, 'utf8').trim(); } catch { return ''; } };
  if (ad(p) === 'panel') return p;
  return cocuklar(p).find((c) => ad(c) === 'panel') ?? p;
}
const bekle = (ms) => new Promise((r) => setTimeout(r, ms));

async function terminalAc(ctx) {
  const sayfa = await ctx.newPage();
  const hatalar = [];
  sayfa.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) hatalar.push(m.text());
  });
  // Every asset of the page is served (the browser's own favicon request aside).
  sayfa.on('response', (y) => {
    if (y.status() >= 400 && !y.url().endsWith('/favicon.ico')) hatalar.push(`${y.status()} ${y.url()}`);
  });
  sayfa.on('pageerror', (e) => hatalar.push(String(e)));
  const y = await sayfa.goto(ADRES + '/terminal');
  await sayfa.locator('.xterm-rows').waitFor();
  return { sayfa, y, hatalar };
}

// The screen's text, rows joined by line feeds.
async function ekran(sayfa) {
  const t = await sayfa.locator('.xterm-rows').innerText();
  return t.replace(/\u00a0/g, ' ').split('\n').map((s) => s.trimEnd()).join('\n');
}
async function ekrandaBekle(sayfa, desen, ms = 5000) {
  const son = Date.now() + ms;
  for (;;) {
    const e = await ekran(sayfa);
    if (desen.test(e)) return e;
    if (Date.now() > son) assert.fail(`ekranda ${desen} yok:\n${e}`);
    await bekle(50);
  }
}
async function yaz(sayfa, metin) {
  await sayfa.keyboard.type(metin);
  await sayfa.keyboard.press('Enter');
}

test('terminal: kendi politikası, panel kullanıcısının kabuğu, boyut, Ctrl-C ve exit', opts, async () => {
  const { ctx, kapat } = await tarayici('198.51.100.90');
  try {
    await ctx.addCookies([{ name: 'panel_oturum', value: oturum(), url: ADRES }]);
    const { sayfa, y, hatalar } = await terminalAc(ctx);
    assert.equal(y.headers()['content-security-policy'], CSP);
    assert.match(await sayfa.locator('h1').innerText(), /Terminal/);

    await yaz(sayfa, 'id -un; echo $TERM $COLORTERM');
    await ekrandaBekle(sayfa, /^norvik-panel$/m);
    await ekrandaBekle(sayfa, /^xterm-256color truecolor$/m);

    await yaz(sayfa, "echo boyut-$(stty size | tr ' ' x)");
    const once = (await ekrandaBekle(sayfa, /^boyut-\d+x\d+$/m)).match(/^boyut-(\d+x\d+)$/m)[1];
    await sayfa.setViewportSize({ width: 700, height: 420 });
    await bekle(300);
    await yaz(sayfa, 'clear; echo yeni-$(stty size | tr \' \' x)');
    const sonra = (await ekrandaBekle(sayfa, /^yeni-\d+x\d+$/m)).match(/^yeni-(\d+x\d+)$/m)[1];
    assert.notEqual(sonra, once);

    await yaz(sayfa, 'clear; sleep 100');
    // Ctrl-C once the program runs (before that the shell would read it as a key).
    const son = Date.now() + 5000;
    while (!uyuyan() && Date.now() < son) await bekle(20);
    assert.ok(uyuyan(), 'sleep 100 başlamadı');
    await sayfa.keyboard.press('Control+C');
    await yaz(sayfa, 'echo durum-$?');
    await ekrandaBekle(sayfa, /^durum-130$/m, 3000);

    await yaz(sayfa, 'exit');
    await ekrandaBekle(sayfa, /\[bağlantı kesildi\]/);
    await ekrandaBekle(sayfa, /\[Bağlantı kapandı — sayfayı yenileyerek yeniden başlatabilirsiniz\.\]/);
    assert.deepEqual(hatalar, []);
  } finally {
    await kapat();
  }
});

test('terminal: sekme kapanınca oturumun hiçbir süreci kalmaz', opts, async () => {
  const { ctx, kapat } = await tarayici('198.51.100.91');
  try {
    await ctx.addCookies([{ name: 'panel_oturum', value: oturum(), url: ADRES }]);
    const { sayfa } = await terminalAc(ctx);
    await yaz(sayfa, 'sleep 600 & echo kabuk-$$');
    const sid = Number((await ekrandaBekle(sayfa, /^kabuk-\d+$/m)).match(/^kabuk-(\d+)$/m)[1]);
    assert.ok(oturumSurecleri(sid).length >= 2);
    await sayfa.close();
    const son = Date.now() + 1000;
    while (oturumSurecleri(sid).length && Date.now() < son) await bekle(20);
    assert.deepEqual(oturumSurecleri(sid), []);
  } finally {
    await kapat();
  }
});

test('terminal: aynı makinenin başka portundaki sayfa soketi açamaz', opts, async () => {
  const panelPort = new URL(ADRES).port;
  const yabanci = createServer((_, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>yabancı</title><script>
      const ws = new WebSocket('ws://127.0.0.1:${panelPort}/terminal/ws');
      ws.onopen = () => { document.title = 'acildi'; };
      ws.onclose = () => { if (document.title !== 'acildi') document.title = 'kapandi'; };
    </script>`);
  });
  await new Promise((r) => yabanci.listen(0, '127.0.0.1', r));
  const { ctx, kapat } = await tarayici('198.51.100.92');
  try {
    await ctx.addCookies([{ name: 'panel_oturum', value: oturum(), url: ADRES }]);
    const once = readFileSync(process.env.PANEL_GUNLUK, 'utf8').length;
    const cocuk = cocuklar(panelPid()).length;
    const sayfa = await ctx.newPage();
    await sayfa.goto(`http://127.0.0.1:${yabanci.address().port}/`);
    await sayfa.waitForFunction(() => document.title !== 'yabancı', null, { timeout: 5000 });
    assert.equal(await sayfa.title(), 'kapandi');
    const yeni = readFileSync(process.env.PANEL_GUNLUK, 'utf8').slice(once);
    assert.match(yeni, /terminal ws: yükseltme hatası: /);
    assert.equal(cocuklar(panelPid()).length, cocuk);
  } finally {
    await kapat();
    yabanci.close();
  }
});
