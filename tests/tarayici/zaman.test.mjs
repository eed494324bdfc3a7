// The time machine in a real browser against the real panel, agent, restic,
// MariaDB, PHP-FPM and nginx in the sandbox: the timeline by day, "Bu hâli aç"
// refreshing up to the ready card, the old site in a new tab beside the live
// one, "Kapat", and "Bu hâle dön" ending on the site page with a new snapshot
// of the present taken first and the live site back at the previewed state.
// Runs only from scripts/test.d/50-siteler.sh (SITELER_KUM=1) with a user of
// its own (ZAMAN_KULLANICI).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { ADRES, tarayici, tarayiciGiris, panelSQL, ajanIstek } from './yardimci.mjs';

const KUM = process.env.SITELER_KUM === '1' && !!process.env.ZAMAN_KULLANICI;
const opts = { skip: KUM ? false : 'yalnız 50-siteler.sh içinde (kum)' };
const DOMAIN = 'zaman.test';
const KOK = `/srv/sites/${DOMAIN}/public`;
const RESTIC = {
  PATH: '/usr/sbin:/usr/bin:/sbin:/bin', HOME: '/root', RESTIC_CACHE_DIR: '/var/cache/restic',
  RESTIC_REPOSITORY: '/srv/zaman-tarayici', RESTIC_PASSWORD: 'zaman-parola',
};

let ctx, kapat, sayfa;
let siteId = 0;

const sql = panelSQL();

const ajan = ajanIstek;

const mariadb = (s) => execFileSync('mariadb', ['--batch', '--skip-column-names'], { input: s }).toString();
const birim = (u) => execFileSync('systemctl', ['show', '-p', 'ActiveState', '--value', u]).toString().trim();
const anliklar = () => JSON.parse(execFileSync('restic', ['snapshots', '--json', '--tag', `site:${DOMAIN}`],
  { env: RESTIC }).toString());
const canli = () => execFileSync('curl', ['-sS', '--max-time', '20', '-H', `Host: ${DOMAIN}`,
  `http://127.0.0.1:${process.env.KUM_HTTP_PORT}/`]).toString();

async function bitmesiniBekle(u, sure = 180000) {
  const son = Date.now() + sure;
  await new Promise((c) => setTimeout(c, 300));
  while (['active', 'activating', 'deactivating'].includes(birim(u))) {
    if (Date.now() > son) throw new Error(`${u} bitmedi`);
    await new Promise((c) => setTimeout(c, 300));
  }
}

// The page refreshes itself every 3 s while the preview is prepared.
async function hazirOlana() {
  assert.equal(await sayfa.locator('meta[name=yenile][content="3"]').count(), 1);
  await sayfa.locator('#onizleme .badge.ok').waitFor({ timeout: 180000 });
  assert.equal((await sayfa.locator('#onizleme .badge.ok').innerText()).trim(), 'hazır');
  assert.equal(await sayfa.locator('meta[name=yenile]').count(), 0);
}

test('zaman çizelgesi, önizleme yanında canlı site ve kapatma', opts, async () => {
  siteId = sql("INSERT INTO sites (account_id, domain, status, php_version) VALUES (1, ?, 'aktif', '8.2') RETURNING id",
    DOMAIN)[0][0];
  let c = ajan({ komut: 'site_ekle', site_id: siteId, domain: DOMAIN, php: '8.2' });
  assert.equal(c.ok, true, JSON.stringify(c));
  c = ajan({ komut: 'db_ekle', site_id: siteId, domain: DOMAIN, db_ek: 'wp' });
  assert.equal(c.ok, true, JSON.stringify(c));
  const db = `site${siteId}_wp`;
  mariadb(`USE ${db}; CREATE TABLE yazilar (id INT PRIMARY KEY, baslik VARCHAR(100)); ` +
    "INSERT INTO yazilar VALUES (1, 'eski satır');");
  writeFileSync(`${KOK}/wp-config.php`, `<?php define('DB_NAME', '${db}'); define('DB_USER', '${db}'); ` +
    `define('DB_PASSWORD', '${c.parola}');`);
  const sayfaKodu = (ad) => '<?php require __DIR__."/wp-config.php"; $m = new mysqli("localhost", DB_USER, DB_PASSWORD, DB_NAME); ' +
    `echo "${ad}: ", $m->query("SELECT baslik FROM yazilar WHERE id = 1")->fetch_row()[0];`;
  writeFileSync(`${KOK}/index.php`, sayfaKodu('eski sayfa'));
  execFileSync('chown', ['-R', `site${siteId}:www-data`, KOK]);

  // Backups as the installer leaves them, one run, then the site moves on.
  mkdirSync('/etc/norvik-yedek', { recursive: true, mode: 0o700 });
  writeFileSync('/etc/norvik-yedek/restic.env',
    `RESTIC_REPOSITORY=${RESTIC.RESTIC_REPOSITORY}\nRESTIC_PASSWORD=${RESTIC.RESTIC_PASSWORD}\n`, { mode: 0o600 });
  rmSync(RESTIC.RESTIC_REPOSITORY, { recursive: true, force: true });
  execFileSync('restic', ['init'], { env: RESTIC });
  writeFileSync('/etc/systemd/system/norvik-yedek.service',
    '[Unit]\nDescription=NORVIKANT Panel yedekleme\n[Service]\nType=oneshot\nExecStart=/opt/norvik-panel/ajan yedek-al\n');
  execFileSync('systemctl', ['daemon-reload']);
  c = ajan({ komut: 'yedek_al' });
  assert.equal(c.ok, true, JSON.stringify(c));
  await bitmesiniBekle('norvik-yedek.service');
  assert.equal(anliklar().length, 1);
  writeFileSync(`${KOK}/index.php`, sayfaKodu('yeni sayfa'));
  mariadb(`UPDATE ${db}.yazilar SET baslik = 'yeni satır' WHERE id = 1;`);
  assert.equal(canli(), 'yeni sayfa: yeni satır');
  // The preview asks the panel for the session on its local address.
  mkdirSync('/etc/norvik-panel', { recursive: true });
  writeFileSync('/etc/norvik-panel/panel.env', `PANEL_LISTEN=${new URL(ADRES).host}\n`);

  ({ ctx, kapat } = await tarayici('198.51.100.63'));
  sayfa = await ctx.newPage();
  await tarayiciGiris(sayfa, process.env.ZAMAN_KULLANICI, process.env.ZAMAN_PAROLA);

  const y = await sayfa.goto(`${ADRES}/siteler/${siteId}/zaman`);
  assert.equal(y.status(), 200);
  assert.equal(await sayfa.locator('#cizelge ol > li').count(), 1);
  assert.equal(await sayfa.locator('#cizelge form').count(), 1);
  await Promise.all([sayfa.waitForNavigation(), sayfa.click('#cizelge button:has-text("Bu hâli aç")')]);
  assert.ok(sayfa.url().endsWith(`/siteler/${siteId}/zaman`), sayfa.url());
  await hazirOlana();
  assert.match(await sayfa.locator('#kalan').innerText(), /^(1 sa 59 dk|2 sa 0 dk) sonra$/);

  // The old site in a new tab; the live one unchanged.
  const [sekme] = await Promise.all([ctx.waitForEvent('page'), sayfa.click('#gecmis-ac')]);
  await sekme.waitForLoadState();
  assert.equal(sekme.url(), 'http://127.0.0.1:47389/');
  assert.equal((await sekme.locator('body').innerText()).trim(), 'eski sayfa: eski satır');
  await sekme.close();
  assert.equal(canli(), 'yeni sayfa: yeni satır');

  await Promise.all([sayfa.waitForNavigation(), sayfa.click('#onizleme button:has-text("Kapat")')]);
  assert.equal((await sayfa.locator('.alert-success').innerText()).trim(), 'Önizleme kapatıldı, geçici kopya silindi.');
  assert.equal(await sayfa.locator('#onizleme').count(), 0);
  assert.notEqual(birim('norvik-zaman.service'), 'active');
});

test('"Bu hâle dön": önce şimdiki hâlin yedeği, sonra site o tarihe döner', opts, async () => {
  await sayfa.goto(`${ADRES}/siteler/${siteId}/zaman`);
  await Promise.all([sayfa.waitForNavigation(), sayfa.click('#cizelge button:has-text("Bu hâli aç")')]);
  await hazirOlana();
  await sayfa.fill('#don input[name=onay]', ` WWW.${DOMAIN.toUpperCase()}. `);
  sayfa.once('dialog', (d) => d.accept());
  await Promise.all([sayfa.waitForNavigation(), sayfa.click('#don button.btn-danger')]);
  assert.ok(sayfa.url().endsWith(`/siteler/${siteId}#yedekler`), sayfa.url());
  await bitmesiniBekle('norvik-geri-yukle.service');
  assert.equal(anliklar().length, 2);
  assert.equal(canli(), 'eski sayfa: eski satır');
  assert.equal(sql("SELECT COUNT(*) FROM audit_log WHERE action = 'zaman_acildi'")[0][0], 2);
  assert.match(sql("SELECT detail FROM audit_log WHERE action = 'geri_yukleme_baslatildi' AND detail LIKE ?", `${DOMAIN}:%`)[0][0],
    /zaman makinesinden, önce yedek alınarak$/);

  const s = ajan({ komut: 'site_sil', site_id: siteId, domain: DOMAIN });
  assert.equal(s.ok, true, JSON.stringify(s));
  sql('DELETE FROM sites WHERE id = ?', siteId);
  rmSync('/etc/norvik-yedek', { recursive: true, force: true });
  rmSync('/etc/norvik-panel/panel.env', { force: true });
  await kapat();
});
