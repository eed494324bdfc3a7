// The outgoing-mail page in a real browser against the real agent, Redis and
// Rspamd of the mail sandbox: the blocklist card against a local dnsmasq with
// six test zones, the stopped mailbox and its reopening, the rows of the last
// 24 hours, saving limits, and a panel started while the mail server is
// missing. Runs only from scripts/test.d/60-posta.sh (POSTA_KUM=1), after the
// mail pages' test, with a user of its own; the panels are started here,
// because the last case needs other start-up settings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { closeSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bosPort, dnsHazir, tarayici, tarayiciGiris } from './yardimci.mjs';

const KUM = process.env.POSTA_KUM === '1';
const opts = { skip: KUM ? false : 'yalnız 60-posta.sh içinde (kum)' };
const DB = '/var/lib/norvik-panel/panel.db';
const HARITA = '/etc/rspamd/norvik-gonderim.map';
const BOLGELER = 'listede.test,ret.test,dis.test,yok.test,bos.test,sessiz.test';

let gecici, dnsmasq, sessiz, panel, ctx, kapat, sayfa;
const siteNo = {};

const bekle = (ms) => new Promise((c) => setTimeout(c, ms));

function sql(sorgu, ...args) {
  const py = 'import json, sqlite3, sys; c = sqlite3.connect(sys.argv[1]); ' +
    'r = c.execute(sys.argv[2], sys.argv[3:]).fetchall(); c.commit(); print(json.dumps(r))';
  return JSON.parse(execFileSync('python3', ['-c', py, DB, sorgu, ...args.map(String)]).toString());
}

// Rspamd's Redis wants the password of Rspamd's own settings (root's file).
function redis(...args) {
  const parola = readFileSync('/etc/rspamd/local.d/redis.conf', 'utf8').match(/\bpassword\s*=\s*"([^"]*)"/)[1];
  return execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', process.env.KUM_REDIS_PORT, '--raw', '-e', ...args],
    { env: { ...process.env, REDISCLI_AUTH: parola } }).toString().trim();
}

function redisTemizle() {
  for (const k of redis('--scan', '--pattern', 'nk:*').split('\n').filter(Boolean)) redis('DEL', k);
}

// The agent's hour stamp: UTC year, month, day and hour.
function saat(once = 0) {
  return new Date(Date.now() - once * 1000).toISOString().slice(0, 13).replace(/[-T]/g, '');
}

// Queries dnsmasq was asked for the test address 1.2.3.4 (reversed).
function sorgular() {
  try {
    return readFileSync(join(gecici, 'sorgular.log'), 'utf8').split('\n')
      .filter((s) => s.includes('query[A] 4.3.2.1.')).length;
  } catch {
    return 0;
  }
}

// How often the agent was asked to write the limits (it logs each command).
function yazmalar() {
  return readFileSync(process.env.AJAN_GUNLUK, 'utf8').split('\n').filter((s) => s.includes('gonderim_yaz')).length;
}

// The installed panel as its own user, with the given start-up settings.
async function panelBaslat(ortam) {
  const port = await bosPort();
  const gunluk = join(gecici, `panel-${port}.log`);
  const log = openSync(gunluk, 'w');
  const vars = [`PANEL_DB=${DB}`, `PANEL_LISTEN=127.0.0.1:${port}`, 'PANEL_TRUST_PROXY=127.0.0.1',
    'PANEL_AJAN_SOCKET=/run/norvik-ajan/ajan.sock', ...Object.entries(ortam).map(([k, v]) => `${k}=${v}`)];
  const p = spawn('runuser', ['-u', 'norvik-panel', '--', 'env', ...vars, '/opt/norvik-panel/panel', 'serve'],
    { stdio: ['ignore', log, log] });
  closeSync(log);
  const adres = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100 && p.exitCode === null; i++) {
    try {
      if ((await fetch(adres + '/giris')).status === 200) return { p, adres, gunluk };
    } catch { /* not up yet */ }
    await bekle(100);
  }
  throw new Error('panel açılmadı: ' + readFileSync(gunluk, 'utf8'));
}

async function panelDurdur() {
  if (!panel || panel.p.exitCode !== null) return;
  const bitti = new Promise((c) => panel.p.once('exit', c));
  panel.p.kill('SIGTERM');
  await bitti;
}

before(async () => {
  if (!KUM) return;
  gecici = mkdtempSync(join(tmpdir(), 'gonderim-'));
  // A UDP socket that never answers: the zone forwarded to it stays silent.
  sessiz = createSocket('udp4');
  await new Promise((c) => sessiz.bind(0, '127.0.0.1', c));
  const dnsPort = await bosPort();
  dnsmasq = spawn('/usr/sbin/dnsmasq', ['--keep-in-foreground', '--conf-file=/dev/null', '--no-resolv', '--no-hosts',
    '--bind-interfaces', '--listen-address=127.0.0.1', `--port=${dnsPort}`, '--pid-file', '--user=root',
    '--log-queries', `--log-facility=${join(gecici, 'sorgular.log')}`,
    '--address=/listede.test/127.0.0.2', '--address=/ret.test/127.255.255.254', '--address=/dis.test/192.0.2.1',
    '--local=/yok.test/', '--local=/bos.test/', '--txt-record=4.3.2.1.bos.test,adres yok',
    `--server=/sessiz.test/127.0.0.1#${sessiz.address().port}`], { stdio: 'ignore' });
  await dnsHazir(dnsPort, 'listede.test', 1);

  // The user's sites a.test and b.test (the agent has them from the mail
  // tests) and one site of another account, left out of the start-up sync.
  sql("INSERT OR IGNORE INTO accounts (id, name) VALUES (2, 'baska')");
  sql("INSERT OR IGNORE INTO sites (account_id, domain, status, php_version) VALUES (1, 'a.test', 'aktif', '8.2'), " +
    "(1, 'b.test', 'aktif', '8.2'), (2, 'baska-gonderim.test', 'silindi', '8.2')");
  for (const d of ['a.test', 'b.test', 'baska-gonderim.test']) {
    siteNo[d] = sql('SELECT id FROM sites WHERE domain = ?', d)[0][0];
  }
  rmSync('/etc/rspamd/local.d/rspamd.lua', { force: true });
  rmSync(HARITA, { force: true });
  redisTemizle();
  panel = await panelBaslat({ PANEL_SUNUCU_IP: '1.2.3.4', PANEL_DNSBL_COZUCU: `127.0.0.1:${dnsPort}`,
    PANEL_DNSBL_BOLGELER: BOLGELER });
  // The start-up sync installs the rule with the stored limits (none yet: 500/200).
  const kuruldu = () => {
    try {
      return readFileSync(HARITA, 'utf8').includes('\nsinir:site 500\nsinir:kutu 200\n');
    } catch {
      return false;
    }
  };
  for (let i = 0; i < 150 && !kuruldu(); i++) await bekle(100);
  assert.ok(kuruldu(), 'açılış eşitlemesi sınırları yazmadı');

  ({ ctx, kapat } = await tarayici('198.51.100.71'));
  sayfa = await ctx.newPage();
  // "Gönderimi aç" asks for confirmation.
  sayfa.on('dialog', (d) => d.accept());
  await tarayiciGiris(sayfa, process.env.PANEL_KULLANICI, process.env.PANEL_PAROLA, panel.adres);
});

after(async () => {
  if (!KUM) return;
  if (kapat) await kapat();
  await panelDurdur();
  if (dnsmasq && dnsmasq.exitCode === null) {
    const bitti = new Promise((c) => dnsmasq.once('exit', c));
    dnsmasq.kill('SIGTERM');
    await bitti;
  }
  if (sessiz) sessiz.close();
  try { renameSync('/etc/rspamd/local.d.yok', '/etc/rspamd/local.d'); } catch { /* was not moved */ }
  rmSync('/etc/rspamd/local.d/rspamd.lua', { force: true });
  rmSync(HARITA, { force: true });
  redisTemizle();
  rmSync(gecici, { recursive: true, force: true });
});

test('kara liste kartı: altı bölge, önbellek ve yeniden denetim', opts, async () => {
  const once = sorgular();
  const bas = Date.now();
  const y = await sayfa.goto(panel.adres + '/eposta/gonderim');
  const sure = Date.now() - bas;
  assert.equal(y.status(), 200);
  // The silent zone is given up after its 5 s; the others answered meanwhile.
  assert.ok(sure >= 4500 && sure < 20000, `sayfa ${sure} ms'de geldi`);
  assert.equal(sorgular() - once, 6);

  const kart = sayfa.locator('#kara-liste');
  assert.equal((await kart.locator('h2 .badge').innerText()).trim(), '1 listede');
  const satir = (b) => kart.locator(`li[data-bolge="${b}"]`);
  const listede = satir('listede.test');
  assert.equal((await listede.locator('.badge').innerText()).trim(), 'listede');
  const cik = listede.locator('a', { hasText: 'Listeden çık' });
  assert.equal(await cik.getAttribute('target'), '_blank');
  assert.equal(await cik.getAttribute('rel'), 'noopener noreferrer');
  assert.equal(await cik.getAttribute('href'), 'https://check.spamhaus.org/');
  const ret = satir('ret.test').locator('.badge');
  assert.equal((await ret.innerText()).trim(), 'sorgulanamadı');
  assert.equal(await ret.getAttribute('title'), 'liste sorguyu reddetti (127.255.255.254)');
  for (const b of ['dis.test', 'yok.test', 'bos.test']) {
    assert.equal((await satir(b).locator('.badge').innerText()).trim(), 'temiz', b);
    assert.equal(await satir(b).locator('a').count(), 0, b);
  }
  assert.equal((await satir('sessiz.test').locator('.badge').innerText()).trim(), 'sorgulanamadı');

  // Within 30 minutes the cache answers; "Yeniden denetle" asks again.
  await sayfa.goto(panel.adres + '/eposta/gonderim');
  assert.equal(sorgular() - once, 6);
  await Promise.all([sayfa.waitForURL('**/eposta/gonderim?yenile=1'),
    sayfa.locator('#kara-liste a', { hasText: 'Yeniden denetle' }).click()]);
  assert.equal(sorgular() - once, 12);
  assert.equal((await sayfa.locator('#kara-liste h2 .badge').innerText()).trim(), '1 listede');
});

test('durdurulan kutu yeniden açılır; satırlar, yüzdeler ve adlar', opts, async () => {
  const simdi = saat();
  const uc = saat(3 * 3600);
  redisTemizle();
  const a = siteNo['a.test'], b = siteNo['b.test'], baska = siteNo['baska-gonderim.test'];
  for (const [k, v] of [
    [`nk:say:site:${a}:${simdi}`, '250'],
    [`nk:say:site:${b}:${simdi}`, '600'],
    [`nk:say:site:${baska}:${uc}`, '40'],
    [`nk:say:kutu:zz@b.test:${uc}`, '40'],
    [`nk:say:kutu:aa@b.test:${uc}`, '40'],
    [`nk:say:kutu:info@a.test:${simdi}`, '11'],
    [`nk:say:kutu:info@a.test:${uc}`, '5'],
    ['nk:dur:kutu:info@a.test', String(Math.floor(Date.now() / 1000) - 60)],
  ]) redis('SET', k, v);

  await sayfa.goto(panel.adres + '/eposta/gonderim');
  const kutu = sayfa.locator('.durdurulan[data-kimlik="kutu:info@a.test"]');
  assert.equal(await sayfa.locator('.durdurulan').count(), 1);
  assert.match(await kutu.innerText(), /info@a\.test posta kutusunun gönderimi durduruldu/);
  assert.match(await kutu.innerText(), /Bu saatte 11 alıcıya posta göndermeye çalıştı \(sınır 200\)/);

  // Busiest first, equal 24-hour counts by name, another account's site by number.
  const adlar = await sayfa.locator('#son-24 tbody tr td:first-child').allInnerTexts();
  assert.deepEqual(adlar.map((s) => s.replace('durduruldu', '').trim()),
    ['b.test', 'a.test', 'aa@b.test', `site${baska}`, 'zz@b.test', 'info@a.test']);
  const satir = (kimlik) => sayfa.locator(`#son-24 tr[data-kimlik="${kimlik}"]`);
  assert.equal(await satir(`site:${a}`).locator('.bar').getAttribute('data-yuzde'), '50');
  assert.equal(await satir(`site:${b}`).locator('.bar').getAttribute('data-yuzde'), '100');
  assert.equal((await satir('kutu:info@a.test').locator('.badge').innerText()).trim(), 'durduruldu');

  const [cevap] = await Promise.all([
    sayfa.waitForResponse((r) => r.url().endsWith('/eposta/gonderim/ac') && r.request().method() === 'POST'),
    sayfa.waitForURL('**/eposta/gonderim?ok=gonderim_acildi'),
    kutu.locator('button', { hasText: 'Gönderimi aç' }).click(),
  ]);
  assert.equal(cevap.status(), 303);
  assert.ok(sayfa.url().endsWith('/eposta/gonderim?ok=gonderim_acildi'), sayfa.url());
  assert.equal((await sayfa.locator('.alert-success').innerText()).trim(), 'Gönderim yeniden açıldı.');
  assert.equal(await sayfa.locator('.durdurulan').count(), 0);
  assert.deepEqual(sql("SELECT detail FROM audit_log WHERE action = 'gonderim_acildi'"), [['info@a.test']]);
  assert.equal(redis('EXISTS', 'nk:dur:kutu:info@a.test', `nk:say:kutu:info@a.test:${simdi}`), '0');
  // Earlier hours stay: the row keeps the rest of its 24-hour count.
  assert.equal((await satir('kutu:info@a.test').locator('td').nth(2).innerText()).trim(), '5');
});

test('sınır kaydetme: hatalı girdi ajana gitmez, doğrusu kaydedilir ve haritaya yazılır', opts, async () => {
  const form = sayfa.locator('#sinir-form');
  const harita = readFileSync(HARITA, 'utf8');
  const yazma = yazmalar();
  const kaydet = async (site, kutu) => {
    await sayfa.goto(panel.adres + '/eposta/gonderim');
    // Past the browser's own number check: the server must refuse by itself.
    await form.evaluate((f, [s, k]) => {
      f.noValidate = true;
      for (const i of f.querySelectorAll('input[type=number]')) i.type = 'text';
      f.elements.site.value = s;
      f.elements.kutu.value = k;
    }, [site, kutu]);
    const [y] = await Promise.all([sayfa.waitForNavigation(), form.locator('button[type=submit]').click()]);
    return y;
  };
  for (const [site, kutu, mesaj] of [
    ['100', '200', 'posta kutusu sınırı site sınırından büyük olamaz'],
    ['abc', '100', 'gönderim sınırı saatte 10-20000 alıcı arasında olmalı'],
  ]) {
    const y = await kaydet(site, kutu);
    assert.equal(y.status(), 400, site);
    assert.equal((await sayfa.locator('.alert-error').first().innerText()).trim(), mesaj);
  }
  assert.equal(yazmalar(), yazma);
  assert.equal(readFileSync(HARITA, 'utf8'), harita);
  assert.deepEqual(sql("SELECT COUNT(*) FROM settings WHERE key LIKE 'gonderim_%'"), [[0]]);

  const y = await kaydet('300', '100');
  assert.equal(y.status(), 200);
  assert.equal((await sayfa.locator('.alert-success').innerText()).trim(), 'Gönderim sınırı uygulandı.');
  assert.equal(await form.locator('input[name=site]').inputValue(), '300');
  assert.deepEqual(sql("SELECT key, value FROM settings WHERE key LIKE 'gonderim_%' ORDER BY key"),
    [['gonderim_kutu', '100'], ['gonderim_site', '300']]);
  assert.deepEqual(sql("SELECT detail FROM audit_log WHERE action = 'gonderim_sinir_degisti'"),
    [['site 300/saat, kutu 100/saat']]);
  assert.match(readFileSync(HARITA, 'utf8'), /\nsinir:site 300\nsinir:kutu 100\n/);
});

test('e-posta sunucusu yokken: açılış sessiz, kaydetme hatası; IPv6 adreste kara liste sorulmaz', opts, async () => {
  await panelDurdur();
  renameSync('/etc/rspamd/local.d', '/etc/rspamd/local.d.yok');
  const hatalar = () => sql("SELECT COUNT(*) FROM audit_log WHERE action = 'gonderim_sinir_hata'")[0][0];
  const hata = hatalar();
  const yazma = yazmalar();
  const once = sorgular();
  panel = await panelBaslat({ PANEL_SUNUCU_IP: '2001:db8::25', PANEL_DNSBL_BOLGELER: BOLGELER,
    PANEL_DNSBL_COZUCU: '127.0.0.1:9' });
  // The start-up sync asks the agent once; its "not installed" leaves no audit row.
  for (let i = 0; i < 150 && yazmalar() === yazma; i++) await bekle(100);
  assert.equal(yazmalar(), yazma + 1);
  assert.equal(hatalar(), hata);

  await sayfa.goto(panel.adres + '/eposta/gonderim');
  assert.match(await sayfa.locator('#kurulu-degil').innerText(), /Gönderim sınırı henüz etkin değil/);
  assert.equal((await sayfa.locator('#kara-liste .empty').innerText()).split('\n')[0].trim(),
    "Sunucu IP'si bilinmiyor.");
  assert.equal(await sayfa.locator('#kara-liste .badge').count(), 0);

  const form = sayfa.locator('#sinir-form');
  await form.locator('input[name=site]').fill('400');
  await form.locator('input[name=kutu]').fill('150');
  const [y] = await Promise.all([sayfa.waitForNavigation(), form.locator('button[type=submit]').click()]);
  assert.equal(y.status(), 400);
  assert.equal((await sayfa.locator('.alert-error').first().innerText()).trim(),
    'Sınır uygulanamadı: e-posta sunucusu kurulu değil (server/08-eposta.sh)');
  assert.deepEqual(sql("SELECT key, value FROM settings WHERE key LIKE 'gonderim_%' ORDER BY key"),
    [['gonderim_kutu', '100'], ['gonderim_site', '300']]);
  assert.equal(sorgular(), once);
  renameSync('/etc/rspamd/local.d.yok', '/etc/rspamd/local.d');
});
