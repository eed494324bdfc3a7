// The applications page in a real browser against the real agent in the
// sandbox: a PHP site becomes a Node.js application site, answers through
// nginx, is stopped and started, runs "npm ci" from its button with the
// output in the live log, refuses a broken environment text and goes back to
// PHP. Runs only from scripts/test.d/50-siteler.sh (SITELER_KUM=1), before the
// sites tests, with a user of its own (UYGULAMA_KULLANICI).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chownSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { ADRES, tarayici, tarayiciGiris, panelSQL, ajanIstek } from './yardimci.mjs';

const KUM = process.env.SITELER_KUM === '1' && !!process.env.UYGULAMA_KULLANICI;
const opts = { skip: KUM ? false : 'yalnız 50-siteler.sh içinde (kum)' };
const DOMAIN = 'uygulama.test';

let ctx, kapat, sayfa;
let siteId = 0;

const sql = panelSQL();

const ajan = ajanIstek;

function nginx(host) {
  try {
    return execFileSync('curl', ['-sS', '--max-time', '5', '-H', `Host: ${host}`,
      `http://127.0.0.1:${process.env.KUM_HTTP_PORT}/`]).toString();
  } catch (e) {
    return String(e.stdout || '');
  }
}

async function bekle(kosul, sure = 20000) {
  const son = Date.now() + sure;
  for (;;) {
    if (await kosul()) return true;
    if (Date.now() > son) return false;
    await new Promise((c) => setTimeout(c, 200));
  }
}

async function sayfayiAc() {
  await sayfa.goto(`${ADRES}/siteler/${siteId}/uygulama`);
}

async function gonder(secici) {
  await Promise.all([sayfa.waitForNavigation(), sayfa.click(secici)]);
}

test('site uygulamaya döner, nginx üzerinden cevap verir', opts, async () => {
  // The site is made straight through the agent and the database, so that the
  // sites tests' own audit rows stay theirs.
  siteId = sql("INSERT INTO sites (account_id, domain, status, php_version) VALUES (1, ?, 'aktif', '8.2') RETURNING id",
    DOMAIN)[0][0];
  const c = ajan({ komut: 'site_ekle', site_id: siteId, domain: DOMAIN, php: '8.2' });
  assert.equal(c.ok, true, JSON.stringify(c));
  const klasor = `/srv/sites/${DOMAIN}/public/app`;
  const uid = Number(execFileSync('id', ['-u', `site${siteId}`]).toString());
  const gid = Number(execFileSync('id', ['-g', `site${siteId}`]).toString());
  mkdirSync(klasor);
  chownSync(klasor, uid, gid);
  const dosyalar = {
    'server.js': "require('node:http').createServer((q, r) => r.end('merhaba ' + process.env.SELAM + '\\n'))" +
      '.listen(Number(process.env.PORT), process.env.HOST);\n',
    'package.json': '{"name": "uyg", "version": "1.0.0", "private": true}\n',
    'package-lock.json': '{"name": "uyg", "version": "1.0.0", "lockfileVersion": 3, "requires": true, ' +
      '"packages": {"": {"name": "uyg", "version": "1.0.0"}}}\n',
  };
  for (const [ad, icerik] of Object.entries(dosyalar)) {
    writeFileSync(`${klasor}/${ad}`, icerik);
    chownSync(`${klasor}/${ad}`, uid, gid);
  }

  ({ ctx, kapat } = await tarayici('198.51.100.61'));
  sayfa = await ctx.newPage();
  await tarayiciGiris(sayfa, process.env.UYGULAMA_KULLANICI, process.env.UYGULAMA_PAROLA);

  // From the site page's button.
  await sayfa.goto(`${ADRES}/siteler/${siteId}`);
  await gonder(`.page-head a[href="/siteler/${siteId}/uygulama"]`);
  assert.match(await sayfa.locator('.page-head').innerText(), /PHP sitesi/);
  assert.equal(await sayfa.locator('select[name=tur]').inputValue(), 'php');
  assert.equal(await sayfa.locator('input[name=komut_node]').isVisible(), false);

  await sayfa.selectOption('select[name=tur]', 'node');
  assert.equal(await sayfa.locator('input[name=komut_node]').isVisible(), true);
  assert.equal(await sayfa.locator('input[name=komut_python]').isVisible(), false);
  const major = process.versions.node.split('.')[0];
  assert.equal(await sayfa.locator('select[name=node]').inputValue(), major);
  await sayfa.fill('input[name=komut_node]', 'node server.js');
  await sayfa.fill('input[name=klasor]', '/public/app/');

  // A line without "=" is refused and the typed text stays.
  await sayfa.fill('textarea[name=env]', 'SELAM=dünya\nBOZUK');
  await gonder('#ayarlar button[type=submit]');
  assert.equal((await sayfa.locator('.alert-error').innerText()).trim(), 'Ortam değişkenleri: 2. satırda = yok: "BOZUK"');
  assert.equal(await sayfa.locator('textarea[name=env]').inputValue(), 'SELAM=dünya\nBOZUK');
  assert.equal(await sayfa.locator('select[name=tur]').inputValue(), 'node');

  await sayfa.fill('textarea[name=env]',
    'SELAM=eski\r\n# gizli anahtar\r\nexport SELAM="dünya"\nAPI_KEY=\'cok-gizli-deger\'\nYOL=a"b\\c\n');
  await gonder('#ayarlar button[type=submit]');
  assert.equal((await sayfa.locator('.alert-success').innerText()).trim(), 'Ayarlar kaydedildi, uygulama çalışıyor.');
  assert.match(await sayfa.locator('.page-head').innerText(), new RegExp(`Node.js ${major} uygulaması`));
  assert.equal(await sayfa.locator('input[name=klasor]').inputValue(), 'public/app');
  assert.equal(await sayfa.locator('textarea[name=env]').inputValue(),
    'API_KEY=cok-gizli-deger\nSELAM=dünya\nYOL=a"b\\c\n');
  const envDosyasi = `/etc/norvik-app/site${siteId}.env`;
  assert.equal(readFileSync(envDosyasi, 'utf8'),
    `# ${DOMAIN}: NORVIKANT Panel üretir (Uygulama sayfası), elle düzenlemeyin.\n` +
    'API_KEY="cok-gizli-deger"\nSELAM="dünya"\nYOL="a\\"b\\\\c"\n');
  assert.equal(statSync(envDosyasi).mode & 0o777, 0o600);
  assert.ok(await bekle(() => nginx(DOMAIN) === 'merhaba dünya\n'), nginx(DOMAIN));
  const detaylar = sql("SELECT detail FROM audit_log WHERE action LIKE 'uygulama%' ORDER BY id").map((r) => r[0]);
  assert.deepEqual(detaylar, [`${DOMAIN}: Node.js ${major}, public/app, "node server.js"`]);

  await sayfayiAc();
  assert.equal((await sayfa.locator('#uygulama-durum').innerText()).trim(), 'çalışıyor');
  assert.match(await sayfa.locator('#uygulama-pid').innerText(), /^\d+/);
  assert.ok(await bekle(async () => (await sayfa.locator('#uygulama-gunluk').innerText()).includes('Started')));
});

test('durdur, başlat; npm ci düğmesi ve canlı günlük', opts, async () => {
  await sayfayiAc();
  await gonder('button[data-islem=durdur]');
  assert.equal((await sayfa.locator('.alert-success').innerText()).trim(), 'Uygulama durduruldu.');
  assert.equal((await sayfa.locator('#uygulama-durum').innerText()).trim(), 'durdu');
  assert.equal(await sayfa.locator('button[data-islem=durdur]').count(), 0);
  assert.match(nginx(DOMAIN), /502/);
  await gonder('button[data-islem=baslat]');
  assert.equal((await sayfa.locator('.alert-success').innerText()).trim(), 'Uygulama başlatıldı.');
  assert.equal((await sayfa.locator('#uygulama-durum').innerText()).trim(), 'çalışıyor');
  assert.ok(await bekle(() => nginx(DOMAIN) === 'merhaba dünya\n'));

  await gonder('button[data-komut=ci]');
  assert.ok(sayfa.url().endsWith(`/siteler/${siteId}/uygulama#komut`), sayfa.url());
  assert.ok(await bekle(async () => {
    await sayfayiAc();
    return (await sayfa.locator('#komut-durum').innerText()).trim() === 'bitti';
  }));
  assert.match(await sayfa.locator('#komut .card-head').innerText(), /npm ci/);
  assert.ok(await bekle(async () => (await sayfa.locator('#komut-gunluk').innerText()).includes('up to date')));
  const gunluk = await sayfa.evaluate(async (a) => (await fetch(a)).text(), `/siteler/${siteId}/uygulama/gunluk?k=foo`);
  assert.match(gunluk, /^Günlük okunamadı: geçersiz günlük/);
});

test('PHP\'ye dönüş uygulamayı durdurur, ayarları saklar', opts, async () => {
  await sayfayiAc();
  await sayfa.selectOption('select[name=tur]', 'php');
  await gonder('#ayarlar button[type=submit]');
  assert.equal((await sayfa.locator('.alert-success').innerText()).trim(), 'Site yeniden PHP ile çalışıyor; uygulama durduruldu.');
  assert.match(await sayfa.locator('.page-head').innerText(), /PHP sitesi/);
  assert.equal(await sayfa.locator('#durum').count(), 0);
  assert.match(nginx(DOMAIN), /uygulama\.test hazır/);
  // The command, folder and variables come back when the kind is chosen again.
  await sayfa.selectOption('select[name=tur]', 'node');
  assert.equal(await sayfa.locator('input[name=komut_node]').inputValue(), 'node server.js');
  assert.equal(await sayfa.locator('input[name=klasor]').inputValue(), 'public/app');
  const detaylar = sql("SELECT action, detail FROM audit_log WHERE action LIKE 'uygulama%' ORDER BY id");
  assert.ok(detaylar.every(([, d]) => !d.includes('gizli')), JSON.stringify(detaylar));
  assert.deepEqual(detaylar.map((r) => r[0]),
    ['uygulama_ayarlandi', 'uygulama_durdur', 'uygulama_baslat', 'uygulama_komut', 'uygulama_kapatildi']);

  await kapat();
  const c = ajan({ komut: 'site_sil', site_id: siteId, domain: DOMAIN });
  assert.equal(c.ok, true, JSON.stringify(c));
  sql('DELETE FROM sites WHERE id = ?', siteId);
});
