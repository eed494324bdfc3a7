// The file manager in a real browser against the real agent in the sandbox:
// listing, new folder and file, the editor (Tab, Ctrl+S, line ends, leaving
// with unsaved changes), uploads through the file input, downloads with
// ranges and conditional requests, rename, mode, delete with a foreign file
// in the selection, extraction, compression, and the two size limits. Runs
// only from scripts/test.d/50-siteler.sh (SITELER_KUM=1), with a user of its
// own (DOSYA_KULLANICI).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chownSync, closeSync, mkdirSync, openSync, readFileSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { ADRES, totp, tarayici, panelSQL, ajanIstek } from './yardimci.mjs';

const KUM = process.env.SITELER_KUM === '1' && !!process.env.DOSYA_KULLANICI;
const opts = { skip: KUM ? false : 'yalnız 50-siteler.sh içinde (kum)' };
const DOMAIN = 'dosya.test';
const KOK = `/srv/sites/${DOMAIN}/public`;

let ctx, kapat, sayfa;
let siteId = 0, uid = 0, wwwData = 0;

const sql = panelSQL();

const ajan = ajanIstek;

function siteninYaz(yol, icerik) {
  writeFileSync(yol, icerik);
  chownSync(yol, uid, wwwData);
}

const liste = () => `${ADRES}/siteler/${siteId}/dosyalar`;
async function git(adres) {
  await sayfa.goto(adres);
}
async function gonder(secici) {
  await Promise.all([sayfa.waitForNavigation(), sayfa.click(secici)]);
}
async function bildirim() {
  return (await sayfa.locator('.alert-success').first().innerText()).trim();
}
async function hata() {
  return (await sayfa.locator('.alert-error').first().innerText()).trim();
}
async function adlar() {
  return sayfa.locator('table.dosya-tablosu tbody tr td:nth-child(2)').evaluateAll(
    (l) => l.map((td) => td.innerText.trim().split(/\s+/)[0]));
}
function satir(ad) {
  return sayfa.locator('table.dosya-tablosu tbody tr', { has: sayfa.locator(`input[type=checkbox][name=sec][value="${ad}"]`) });
}
// Opens the shared row menu from a row's button; the menu must sit just
// below that row (not at the page's foot) and name the entry.
async function menuAc(ad) {
  const dugme = satir(ad).locator('[data-satir-menu]');
  await dugme.click();
  const menu = sayfa.locator('#satir-menu');
  assert.equal(await menu.isVisible(), true, `${ad}: menü açılmadı`);
  assert.equal((await menu.locator('[data-menu-ad]').innerText()).trim(), ad);
  const d = await dugme.boundingBox(), m = await menu.boundingBox();
  assert.ok(m.y >= d.y + d.height - 1 && m.y <= d.y + d.height + 12, `${ad}: menü satırın altında değil (${JSON.stringify({ d, m })})`);
  return menu;
}
async function cerezli(args) {
  const c = (await ctx.cookies()).find((x) => x.name === 'panel_oturum');
  return execFileSync('curl', ['-sS', '-D', '-', '-o', '/tmp/dosya-indir-' + process.pid, '-H',
    `Cookie: panel_oturum=${c.value}`, '-H', 'X-Real-IP: 198.51.100.62', ...args]).toString();
}

test('liste, klasör ve düzenleyici', opts, async () => {
  siteId = sql("INSERT INTO sites (account_id, domain, status, php_version) VALUES (1, ?, 'aktif', '8.2') RETURNING id",
    DOMAIN)[0][0];
  const c = ajan({ komut: 'site_ekle', site_id: siteId, domain: DOMAIN, php: '8.2' });
  assert.equal(c.ok, true, JSON.stringify(c));
  uid = Number(execFileSync('id', ['-u', `site${siteId}`]).toString());
  wwwData = Number(execFileSync('getent', ['group', 'www-data']).toString().split(':')[2]);

  ({ ctx, kapat } = await tarayici('198.51.100.62'));
  sayfa = await ctx.newPage();
  await git(ADRES + '/giris');
  await sayfa.fill('input[name=kullanici]', process.env.DOSYA_KULLANICI);
  await sayfa.fill('input[name=parola]', process.env.DOSYA_PAROLA);
  await Promise.all([sayfa.waitForURL('**/2fa-kurulum'), sayfa.click('button[type=submit]')]);
  await sayfa.click('text=QR okutamıyorum');
  const secret = (await sayfa.locator('[data-secret]').innerText()).trim();
  await sayfa.fill('input[name=kod]', totp(secret));
  await Promise.all([sayfa.waitForURL(ADRES + '/'), sayfa.click('button[type=submit]')]);

  // From the site picker to the site's public folder.
  await git(ADRES + '/dosyalar');
  await gonder(`a[href="/siteler/${siteId}/dosyalar"].btn`);
  assert.deepEqual(await adlar(), ['index.php']);
  await git(liste() + '?yol=');
  assert.deepEqual(await adlar(), ['public', 'logs', 'tmp']);
  await git(liste());

  await sayfa.click('button:has-text("Yeni klasör")');
  await sayfa.fill('form[action$="/klasor"] input[name=ad]', 'belgeler');
  await gonder('form[action$="/klasor"] button');
  assert.equal(await bildirim(), 'Klasör oluşturuldu.');
  assert.deepEqual(await adlar(), ['belgeler', 'index.php'], 'klasörler önce');
  const k = statSync(`${KOK}/belgeler`);
  assert.equal(k.uid, uid);
  assert.equal(k.mode & 0o7777, 0o2750);

  // A new file opens in the editor; Tab types a tab, Ctrl+S saves with LF.
  await sayfa.click('button:has-text("Yeni dosya")');
  await sayfa.fill('form[action$="/yeni"] input[name=ad]', 'not.txt');
  await gonder('form[action$="/yeni"] button');
  assert.match(sayfa.url(), /\/duzenle\?yol=public%2Fnot\.txt$/);
  assert.match(await sayfa.locator('.editor-head').innerText(), /UTF-8 · LF/);
  const alan = sayfa.locator('textarea.code-editor');
  await alan.click();
  await sayfa.keyboard.type('a');
  assert.equal(await sayfa.locator('[data-dirty]').isVisible(), true);
  await sayfa.keyboard.press('Tab');
  await sayfa.keyboard.type('b');
  await sayfa.keyboard.press('Enter');
  await sayfa.keyboard.type('ikinci');
  await Promise.all([sayfa.waitForNavigation(), sayfa.keyboard.press('Control+s')]);
  assert.match(await bildirim(), /^Kaydedildi \(\d\d:\d\d:\d\d\)\.$/);
  assert.equal(readFileSync(`${KOK}/not.txt`, 'utf8'), 'a\tb\nikinci');
  const n = statSync(`${KOK}/not.txt`);
  assert.equal(n.uid, uid);
  assert.equal(n.mode & 0o777, 0o640);

  // Leaving with unsaved changes asks first.
  await alan.click();
  await sayfa.keyboard.type('x');
  let soruldu = false;
  sayfa.once('dialog', async (d) => {
    soruldu = d.type() === 'beforeunload';
    await d.dismiss();
  });
  await sayfa.locator('a:has-text("Kapat")').click();
  await new Promise((c) => setTimeout(c, 500));
  assert.equal(soruldu, true);
  assert.match(sayfa.url(), /\/duzenle/);

  // A CRLF file keeps its line ends.
  siteninYaz(`${KOK}/win.txt`, 'bir\r\niki\r\n');
  await git(`${liste()}/duzenle?yol=public%2Fwin.txt`);
  assert.match(await sayfa.locator('.editor-head').innerText(), /Windows satır sonu \(CRLF\)/);
  await sayfa.locator('textarea.code-editor').fill('bir\nüç\n');
  await gonder('form[data-editor] button.btn-primary');
  assert.equal(readFileSync(`${KOK}/win.txt`, 'utf8'), 'bir\r\nüç\r\n');
});

test('yükleme, indirme, ad, izin ve seçili silme', opts, async () => {
  await git(liste());
  const g = `/tmp/dosya-yukle-${process.pid}`;
  mkdirSync(g, { recursive: true });
  writeFileSync(`${g}/ilk.txt`, '0123456789');
  writeFileSync(`${g}/şarkı sözü.txt`, 'la la');
  await sayfa.click('button:has-text("Yükle")');
  await sayfa.setInputFiles('form[data-upload] input[type=file]', [`${g}/ilk.txt`, `${g}/şarkı sözü.txt`]);
  await Promise.all([sayfa.waitForURL(/yuklendi=2/), sayfa.click('form[data-upload] button.btn-primary')]);
  assert.equal(await bildirim(), '2 dosya yüklendi.');
  for (const ad of ['ilk.txt', 'şarkı sözü.txt']) {
    const s = statSync(`${KOK}/${ad}`);
    assert.equal(s.uid, uid, ad);
    assert.equal(s.gid, wwwData, ad);
    assert.equal(s.mode & 0o777, 0o640, ad);
  }
  assert.deepEqual(sql("SELECT detail FROM audit_log WHERE action = 'dosya_yuklendi'").map((r) => r[0]),
    [`${DOMAIN}: public: ilk.txt, şarkı sözü.txt`]);

  // Uploading the same name again without the box: refused on the page.
  await sayfa.click('button:has-text("Yükle")');
  await sayfa.setInputFiles('form[data-upload] input[type=file]', [`${g}/ilk.txt`]);
  await sayfa.click('form[data-upload] button.btn-primary');
  await sayfa.locator('.upload-durum.alert-error').waitFor();
  assert.match(await sayfa.locator('.upload-durum').innerText(), /ilk\.txt yüklenemedi: ilk\.txt zaten var/);
  assert.equal(await sayfa.locator('form[data-upload] button.btn-primary').isEnabled(), true, 'button back after an error');

  const y = await cerezli(['-r', '0-3', `${liste()}/indir?yol=public%2Filk.txt`]);
  assert.match(y, /^HTTP\/1\.1 206/);
  assert.equal(readFileSync('/tmp/dosya-indir-' + process.pid, 'utf8'), '0123');
  const lm = /last-modified: (.*)\r/i.exec(y)[1];
  assert.match(await cerezli(['-H', `If-Modified-Since: ${lm}`, `${liste()}/indir?yol=public%2Filk.txt`]), /^HTTP\/1\.1 304/);
  const u = await cerezli([`${liste()}/indir?yol=public%2F%C5%9Fark%C4%B1%20s%C3%B6z%C3%BC.txt`]);
  assert.match(u, /content-disposition: attachment; filename\*=utf-8''%C5%9Fark%C4%B1%20s%C3%B6z%C3%BC\.txt\r/i);

  // Rename and mode from the shared row menu; the toolbar's buttons side by
  // side, one form for all the rows, the delete button red.
  await git(liste());
  const ust = await sayfa.locator('.toolbar > .popup > button, .toolbar > a.btn').evaluateAll(
    (l) => l.map((b) => Math.round(b.getBoundingClientRect().top)));
  assert.equal(new Set(ust).size, 1, `araç çubuğu düğmeleri alt alta: ${ust}`);
  assert.equal(await sayfa.locator('table.dosya-tablosu form').count(), 0);
  let menu = await menuAc('ilk.txt');
  assert.equal(await menu.locator('button.btn-danger').evaluate((b) => getComputedStyle(b).backgroundColor), 'rgb(220, 38, 38)');
  await menu.locator('form[action$="/adlandir"] input[name=ad]').fill('birinci.txt');
  await gonder('#satir-menu form[action$="/adlandir"] button');
  assert.equal(await bildirim(), 'Adı değiştirildi.');
  menu = await menuAc('birinci.txt');
  await menu.locator('form[action$="/izin"] input[name=mod]').fill('600');
  await gonder('#satir-menu form[action$="/izin"] button');
  assert.equal(await bildirim(), 'İzinler değiştirildi.');
  assert.equal(statSync(`${KOK}/birinci.txt`).mode & 0o777, 0o600);
  // Without the script the row's button opens the page with the menu drawn
  // for that entry.
  await git(`${liste()}?yol=public&islem=birinci.txt`);
  assert.equal(await sayfa.locator('#satir-menu input[name=yol][data-menu-yol]').first().inputValue(), 'public/birinci.txt');

  // A selection with a root-owned file: the others go, the error names it.
  writeFileSync(`${KOK}/kok.txt`, 'root');
  chownSync(`${KOK}/kok.txt`, uid, wwwData);
  await git(liste());
  chownSync(`${KOK}/kok.txt`, 0, 0);  // after the page drew its box
  sayfa.on('dialog', (d) => d.accept());
  for (const ad of ['birinci.txt', 'kok.txt', 'win.txt']) await satir(ad).locator('input[type=checkbox][name=sec]').check();
  assert.equal((await sayfa.locator('[data-selected-count]').innerText()).trim(), '3 öğe seçili');
  await gonder('button:has-text("Seçilenleri sil")');
  assert.equal(await hata(), 'kok.txt: bu dosya site kullanıcısına ait değil, değiştirilemez');
  assert.equal(existsSync(`${KOK}/birinci.txt`), false);
  assert.equal(existsSync(`${KOK}/kok.txt`), true);
  assert.equal(existsSync(`${KOK}/win.txt`), true, 'the names after the refused one stay');
});

test('arşiv açma ve sıkıştırma', opts, async () => {
  for (const [tur, ad] of [['basit-zip', 'site.zip'], ['basit-tgz', 'yedek.tar.gz']]) {
    execFileSync('python3', ['tests/ajan/dosya/arsiv_yap.py', tur, `${KOK}/${ad}`]);
    chownSync(`${KOK}/${ad}`, uid, wwwData);
  }
  for (const ad of ['site.zip', 'yedek.tar.gz']) {
    await git(liste());
    await menuAc(ad);
    await gonder('#satir-menu form[action$="/ac"] button');
    assert.equal(await bildirim(), `${ad}: 2 dosya ve 1 yeni klasör çıkarıldı.`);
  }
  assert.equal(readFileSync(`${KOK}/z/bir.txt`, 'utf8'), 'bir\n');
  assert.equal(readFileSync(`${KOK}/t/iki.txt`, 'utf8'), 'iki\n');
  assert.equal(statSync(`${KOK}/t/iki.txt`).uid, uid);

  await satir('z').locator('input[type=checkbox][name=sec]').check();
  await satir('not.txt').locator('input[type=checkbox][name=sec]').check();
  await sayfa.fill('form#toplu input[name=ad]', 'paket');
  await gonder('button:has-text("Zip olarak sıkıştır")');
  assert.equal(await bildirim(), '3 dosya paket.zip arşivine sıkıştırıldı.');
  const l = execFileSync('python3', ['-m', 'zipfile', '-l', `${KOK}/paket.zip`]).toString();
  for (const ad of ['z/', 'z/bir.txt', 'z/iki.txt', 'not.txt']) assert.match(l, new RegExp(`^${ad.replace('.', '\\.')}\\s`, 'm'));
  assert.equal(statSync(`${KOK}/paket.zip`).uid, uid);
  assert.equal(statSync(`${KOK}/paket.zip`).mode & 0o777, 0o640);
});

test('boyut sınırları: 2 MiB + 1 düzenleyicide, 5001 öğelik klasör', opts, async () => {
  siteninYaz(`${KOK}/buyuk.txt`, 'a'.repeat(2097153));
  await git(liste());
  assert.equal(await satir('buyuk.txt').locator('a[href*="/duzenle"]').count(), 0);
  await git(`${liste()}/duzenle?yol=public%2Fbuyuk.txt`);
  assert.equal(await hata(), 'Dosya açılamadı: dosya panelde düzenlenemeyecek kadar büyük (en fazla 2 MB)');

  mkdirSync(`${KOK}/kalabalik`);
  chownSync(`${KOK}/kalabalik`, uid, wwwData);
  for (let i = 0; i < 5001; i++) closeSync(openSync(`${KOK}/kalabalik/${i}`, 'w'));
  await git(`${liste()}?yol=public%2Fkalabalik`);
  assert.equal(await hata(), 'Klasör açılamadı: klasörde 5000 öğeden fazla var, panelde listelenemiyor (SFTP kullanın)');
  await kapat();
});
