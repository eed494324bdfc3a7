// Backups in a real browser against the real agent, real restic and MariaDB in
// the sandbox: the not-installed card, "Şimdi yedekle" with its notice and the
// finished run, then a restore refused for a wrongly typed domain and accepted
// for the domain typed as a web address, ending "başarılı". Runs only from
// scripts/test.d/50-siteler.sh (SITELER_KUM=1), before the sites tests, with a
// user of its own (YEDEK_KULLANICI).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { ADRES, totp, tarayici, panelSQL, ajanIstek } from './yardimci.mjs';

const KUM = process.env.SITELER_KUM === '1' && !!process.env.YEDEK_KULLANICI;
const opts = { skip: KUM ? false : 'yalnız 50-siteler.sh içinde (kum)' };
const DOMAIN = 'yedek.test';
const ENV = '/etc/norvik-yedek/restic.env';

let ctx, kapat, sayfa;
let siteId = 0;

const sql = panelSQL();

const ajan = ajanIstek;

function birim(u) {
  return execFileSync('systemctl', ['show', '-p', 'ActiveState', '--value', u]).toString().trim();
}

async function bitmesiniBekle(u, sure = 120000) {
  const son = Date.now() + sure;
  await new Promise((c) => setTimeout(c, 300));
  while (['active', 'activating', 'deactivating'].includes(birim(u))) {
    if (Date.now() > son) throw new Error(`${u} bitmedi`);
    await new Promise((c) => setTimeout(c, 300));
  }
}

function sayfaMetni(secici) {
  return sayfa.locator(secici).first().innerText();
}

test('kurulu değilken kart, kurulunca "Şimdi yedekle" ve bildirimi', opts, async () => {
  rmSync('/etc/norvik-yedek', { recursive: true, force: true });
  siteId = sql("INSERT INTO sites (account_id, domain, status, php_version) VALUES (1, ?, 'aktif', '8.2') RETURNING id",
    DOMAIN)[0][0];
  const c = ajan({ komut: 'site_ekle', site_id: siteId, domain: DOMAIN, php: '8.2' });
  assert.equal(c.ok, true, JSON.stringify(c));
  writeFileSync(`/srv/sites/${DOMAIN}/public/index.php`, 'eski sayfa\n');

  ({ ctx, kapat } = await tarayici('198.51.100.62'));
  sayfa = await ctx.newPage();
  await sayfa.goto(ADRES + '/giris');
  await sayfa.fill('input[name=kullanici]', process.env.YEDEK_KULLANICI);
  await sayfa.fill('input[name=parola]', process.env.YEDEK_PAROLA);
  await Promise.all([sayfa.waitForURL('**/2fa-kurulum'), sayfa.click('button[type=submit]')]);
  await sayfa.click('text=QR okutamıyorum');
  const secret = (await sayfa.locator('[data-secret]').innerText()).trim();
  await sayfa.fill('input[name=kod]', totp(secret));
  await Promise.all([sayfa.waitForURL(ADRES + '/'), sayfa.click('button[type=submit]')]);

  let y = await sayfa.goto(ADRES + '/yedekleme');
  assert.equal(y.status(), 200);
  assert.match(await sayfaMetni('#kurulu-degil'), /Yedekleme bu sunucuda henüz kurulmadı\./);
  assert.equal(await sayfa.locator('#simdi-yedekle').count(), 0);

  // What the installer leaves: the settings, a local repository and the unit.
  mkdirSync('/etc/norvik-yedek', { recursive: true, mode: 0o700 });
  writeFileSync(ENV, 'RESTIC_REPOSITORY=/srv/yedek-tarayici\nRESTIC_PASSWORD=tarayici-parola\n', { mode: 0o600 });
  rmSync('/srv/yedek-tarayici', { recursive: true, force: true });
  execFileSync('restic', ['init'], {
    env: { PATH: '/usr/sbin:/usr/bin:/sbin:/bin', HOME: '/root', RESTIC_CACHE_DIR: '/var/cache/restic',
      RESTIC_REPOSITORY: '/srv/yedek-tarayici', RESTIC_PASSWORD: 'tarayici-parola' },
  });
  writeFileSync('/etc/systemd/system/norvik-yedek.service',
    '[Unit]\nDescription=NORVIKANT Panel yedekleme\n[Service]\nType=oneshot\nExecStart=/opt/norvik-panel/ajan yedek-al\n');

  await sayfa.goto(ADRES + '/yedekleme');
  assert.match(await sayfaMetni('.alert-warn'), /Yedekler şimdilik bu sunucunun kendi diskinde\./);
  assert.match(await sayfaMetni('#son-yedekleme'), /Hiç/);
  await Promise.all([sayfa.waitForNavigation(), sayfa.click('#simdi-yedekle button[type=submit]')]);
  assert.ok(sayfa.url().endsWith('/yedekleme?basladi=1'), sayfa.url());
  assert.equal((await sayfaMetni('.alert-success')).trim(),
    'Yedekleme başladı. Site sayısına göre birkaç dakika sürebilir; bu sayfa kendini yeniler.');
  assert.deepEqual(sql("SELECT detail FROM audit_log WHERE action = 'yedek_baslatildi'").map((r) => r[0]), ['elle']);
  await bitmesiniBekle('norvik-yedek.service');

  await sayfa.goto(ADRES + '/yedekleme');
  assert.match(await sayfaMetni('#son-yedekleme'), /başarılı/);
  const satir = sayfa.locator('#siteler tr', { hasText: DOMAIN });
  assert.equal(await satir.locator('.badge.ok').count(), 1);
  assert.equal(await sayfa.locator(`#son-yedekler a[href^="/siteler/${siteId}/yedek/"]`).count(), 1);
});

test('yanlış yazılan domain 400, web adresi gibi yazılan kabul edilir ve "başarılı" biter', opts, async () => {
  writeFileSync(`/srv/sites/${DOMAIN}/public/index.php`, 'yeni sayfa\n');
  await sayfa.goto(`${ADRES}/siteler/${siteId}`);
  const link = sayfa.locator(`#yedekler a[href^="/siteler/${siteId}/yedek/"]`).first();
  await Promise.all([sayfa.waitForNavigation(), link.click()]);
  assert.match(await sayfaMetni('.page-head'), /Yedekten geri yükle/);

  await sayfa.fill('input[name=onay]', 'baska.test');
  const [y] = await Promise.all([sayfa.waitForNavigation(), sayfa.click('button[type=submit].btn-danger')]);
  assert.equal(y.status(), 400);
  assert.equal((await sayfaMetni('.alert-error')).trim(), 'Onay için domain adını aynen yazın.');

  await sayfa.check('input[name=kapsam][value=dosyalar]');
  await sayfa.fill('input[name=onay]', 'HTTPS://Yedek.TEST/');
  await Promise.all([sayfa.waitForNavigation(), sayfa.click('button[type=submit].btn-danger')]);
  assert.ok(sayfa.url().endsWith('/yedekleme?geri=1'), sayfa.url());
  assert.match(await sayfaMetni('.alert-success'), /Geri yükleme başladı\./);
  await bitmesiniBekle('norvik-geri-yukle.service');

  await sayfa.goto(ADRES + '/yedekleme');
  const kart = sayfa.locator('#son-geri-yukleme');
  assert.equal((await kart.locator('.card-head .badge').innerText()).trim(), 'başarılı');
  assert.match(await kart.innerText(), /Sadece dosyalar/);
  assert.match(await kart.innerText(), /Dosyalar geri yüklendi/);
  const govde = execFileSync('curl', ['-sS', '--max-time', '20', '-H', `Host: ${DOMAIN}`,
    `http://127.0.0.1:${process.env.KUM_HTTP_PORT}/`]).toString();
  assert.equal(govde, 'eski sayfa\n');
  assert.equal(sql("SELECT COUNT(*) FROM audit_log WHERE action = 'geri_yukleme_baslatildi'")[0][0], 1);

  // The site's own page shows the same result.
  await sayfa.goto(`${ADRES}/siteler/${siteId}`);
  assert.match(await sayfaMetni('#yedekler .geri-yukleme'), /Dosyalar geri yüklendi/);

  const s = ajan({ komut: 'site_sil', site_id: siteId, domain: DOMAIN });
  assert.equal(s.ok, true, JSON.stringify(s));
  sql('DELETE FROM sites WHERE id = ?', siteId);
  rmSync('/etc/norvik-yedek', { recursive: true, force: true });
  await kapat();
});
