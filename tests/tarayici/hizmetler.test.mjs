// A site's services end to end in a real browser against the real agent and
// the real programs in the sandbox: a database logged into with the shown
// password, SFTP logins with sftp, a job run by cron as the site user, PHP
// limits read back from a PHP page, the slice's limits, a subdomain served by
// nginx, suspension. Runs only from scripts/test.d/50-siteler.sh (SITELER_KUM=1).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync, chownSync } from 'node:fs';
import { ADRES, tarayici, tarayiciGiris, panelSQL } from './yardimci.mjs';

const KUM = process.env.SITELER_KUM === '1';
const opts = { skip: KUM ? false : 'yalnız 50-siteler.sh içinde (kum)' };
const DOMAIN = 'hizmet.test';
const KOK = `/srv/sites/${DOMAIN}`;
const HTTP = process.env.KUM_HTTP_PORT;
const SSH = process.env.KUM_SSH_PORT;

let ctx, kapat, sayfa;
let id = 0;
let user = '';
const parolalar = [];

const sql = panelSQL();
const denetimler = (islem) => sql('SELECT detail FROM audit_log WHERE action = ? ORDER BY id', islem).map((r) => r[0]);
// How many times the agent ran the command for the site (one log line per command).
const ajanSayisi = (komut) =>
  readFileSync(process.env.AJAN_LOG, 'utf8').split('\n').filter((s) => s.includes(`komut=${komut} site_id=${id} `)).length;

function getir(host, yol = '/') {
  const r = spawnSync('curl', ['-sS', '--max-time', '20', '-o', '-', '-w', '\n%{http_code}', '-H', `Host: ${host}`,
    `http://127.0.0.1:${HTTP}${yol}`]);
  const s = r.stdout.toString();
  const i = s.lastIndexOf('\n');
  return { durum: Number(s.slice(i + 1)), govde: s.slice(0, i) };
}

// One sftp session with the password and the commands on standard input.
function sftp(parola, komutlar) {
  return spawnSync('sshpass', ['-p', parola, 'sftp', '-F', '/dev/null', '-P', SSH, '-oStrictHostKeyChecking=no',
    '-oUserKnownHostsFile=/dev/null', '-oGlobalKnownHostsFile=/dev/null', '-oNumberOfPasswordPrompts=1',
    `${user}@127.0.0.1`], { input: komutlar, timeout: 30000 });
}

async function git(yol) {
  const y = await sayfa.goto(ADRES + yol);
  return y;
}
async function gonder(secici) {
  const [y] = await Promise.all([sayfa.waitForNavigation(), sayfa.click(secici)]);
  return y;
}
const yesil = async () => (await sayfa.locator('.alert-success').first().innerText()).trim();
const kirmizi = async () => (await sayfa.locator('.alert-error').first().innerText()).trim();

// A post outside the page's own form checks (fields a browser would not let
// through), with the session's cookie and form token.
async function post(yol, alanlar) {
  const csrf = await sayfa.locator('input[name=csrf]').first().getAttribute('value');
  const y = await ctx.request.post(ADRES + yol, { form: { csrf, ...alanlar }, maxRedirects: 0 });
  return { durum: y.status(), govde: await y.text() };
}

test('giriş, site ve her dakika çalışan görev', opts, async () => {
  ({ ctx, kapat } = await tarayici('198.51.100.70'));
  sayfa = await ctx.newPage();
  await tarayiciGiris(sayfa, process.env.PANEL_KULLANICI, process.env.PANEL_PAROLA);

  await git('/siteler');
  await sayfa.fill('#site-ekle input[name=domain]', DOMAIN);
  await gonder('#site-ekle button[type=submit]');
  id = Number(/\/siteler\/(\d+)/.exec(sayfa.url())[1]);
  user = `site${id}`;

  // The job goes in first: cron runs it at the next minute while the rest goes on.
  await git(`/cron?site=${id}`);
  assert.equal(await sayfa.locator('select[name=site]').inputValue(), String(id));
  await sayfa.fill('input[name=zaman]', '*  *\t* * *');
  await sayfa.fill('input[name=komut]', 'id -un > kim.txt');
  const y = await gonder('#yeni-gorev button.btn-primary');
  assert.equal(y.status(), 200);
  assert.equal(await yesil(), 'Görev eklendi. Çıktısı sitenin logs/cron.log dosyasına yazılır.');
  assert.deepEqual(sql('SELECT schedule, command FROM site_crons WHERE site_id = ?', id),
    [['* * * * *', 'id -un > kim.txt']]);
  assert.match(readFileSync(`/etc/cron.d/norvik-${user}`, 'utf8'),
    /^\* \* \* \* \* root systemd-run --scope .*--slice=norvik-site\d+\.slice -- setpriv --reuid=site\d+ .*cd .*kim\.txt/m);

  // Lines that would add a second command or a job, NUL, characters outside the rule.
  const once = ajanSayisi('cron_yaz');
  for (const [alanlar, metin] of [
    [{ site: id, zaman: '* * * * *', komut: 'date\nid' }, 'komut boş olamaz, tek satır ve en fazla 1000 karakter olmalı'],
    [{ site: id, zaman: '* * * * *', komut: 'date\0id' }, 'komut boş olamaz, tek satır ve en fazla 1000 karakter olmalı'],
    [{ site: id, zaman: '* * * * *\n* * * * * root id', komut: 'date' }, 'zaman 5 alandan oluşmalı'],
    [{ site: id, zaman: '* * * * $(id)', komut: 'date' }, 'geçersiz zaman alanı'],
  ]) {
    const r = await post('/cron', alanlar);
    assert.equal(r.durum, 400, JSON.stringify(alanlar));
    assert.ok(r.govde.includes(metin), metin);
  }
  assert.equal(ajanSayisi('cron_yaz'), once, 'reddedilen görev ajana gitmez');
  assert.equal(sql('SELECT COUNT(*) FROM site_crons WHERE site_id = ?', id)[0][0], 1);
});

test('veritabanı: gösterilen parolayla girilir, yalnız kendini görür, parola bir daha görünmez', opts, async () => {
  await git(`/siteler/${id}`);
  await sayfa.fill('#veritabanlari input[name=ad]', 'shop');
  let y = await gonder('#veritabanlari form.inline-form button[type=submit]');
  assert.equal(y.status(), 200);
  const ad = `${user}_shop`;
  assert.equal(await yesil(), `${ad} oluşturuldu.`);
  const kutu = sayfa.locator('section.creds');
  const parola = (await kutu.locator('dd code').nth(2).innerText()).trim();
  assert.equal(parola.length, 24);
  parolalar.push(parola);

  const r = spawnSync('mariadb', ['-u', ad, `-p${parola}`, '-N', '-e', 'SHOW DATABASES']);
  assert.equal(r.status, 0, r.stderr.toString());
  assert.deepEqual(r.stdout.toString().trim().split('\n').sort(), ['information_schema', ad].sort());
  assert.notEqual(spawnSync('mariadb', ['-u', ad, '-pyanlis', '-e', 'SELECT 1']).status, 0);

  // Nowhere later: the page again, the audit trail.
  await git(`/siteler/${id}`);
  assert.ok(!(await sayfa.content()).includes(parola));
  assert.equal(await sayfa.locator('section.creds').count(), 0);

  // A second add of the name, a name outside the rule: no agent call.
  const once = ajanSayisi('db_ekle');
  for (const [girdi, metin, kod] of [
    ['shop', `${ad} zaten var.`, 400],
    ['1shop', 'Geçersiz ad. Küçük harfle başlamalı; sadece küçük harf, rakam ve _ (en fazla 16 karakter).', 400],
    ['a-b', 'Geçersiz ad. Küçük harfle başlamalı; sadece küçük harf, rakam ve _ (en fazla 16 karakter).', 400],
  ]) {
    await sayfa.fill('#veritabanlari input[name=ad]', girdi);
    y = await gonder('#veritabanlari form.inline-form button[type=submit]');
    assert.equal(y.status(), kod, girdi);
    assert.equal(await kirmizi(), metin, girdi);
  }
  assert.equal(ajanSayisi('db_ekle'), once);

  // Deletion with the typed name.
  const dbid = sql('SELECT id FROM site_databases WHERE name = ?', ad)[0][0];
  await git(`/siteler/${id}/veritabani/${dbid}/sil`);
  await sayfa.fill('input[name=onay]', ad.toUpperCase());
  y = await gonder('button.btn-danger');
  assert.equal(y.status(), 400);
  assert.equal(await kirmizi(), 'Onay için veritabanı adını aynen yazın.');
  await sayfa.fill('input[name=onay]', ` ${ad} `);
  y = await gonder('button.btn-danger');
  assert.equal(y.status(), 200);
  assert.equal(await yesil(), 'Veritabanı silindi. Yedeği sunucuda /srv/silinen klasöründe.');
  const kalan = spawnSync('mariadb', ['-N', '-e', `SHOW DATABASES LIKE '${user}\\_%'`]).stdout.toString().trim();
  assert.equal(kalan, '');
  assert.deepEqual(denetimler('db_eklendi'), [ad]);
  assert.deepEqual(denetimler('db_silindi'), [ad]);
});

test('SFTP: aç, yenile, açık oturumla kapat; grup yoksa değişmez', opts, async () => {
  writeFileSync(`${KOK}/public/sftp-isaret.txt`, 'x');
  await git(`/siteler/${id}`);
  let y = await gonder('#sftp form[action$="/sftp"] button');
  assert.equal(y.status(), 200);
  assert.equal(await yesil(), 'SFTP erişimi açıldı.');
  const kutu = sayfa.locator('section.creds');
  assert.equal((await kutu.locator('dd code').nth(0).innerText()).trim(), '127.0.0.1');
  assert.equal((await kutu.locator('dd code').nth(1).innerText()).trim(), SSH);
  const p1 = (await kutu.locator('dd code').nth(3).innerText()).trim();
  parolalar.push(p1);
  let s = sftp(p1, 'pwd\nls\nget /etc/passwd /dev/null\ncd /..\nls\n');
  const cikti = s.stdout.toString() + s.stderr.toString();
  assert.ok(cikti.includes('Remote working directory: /public'), cikti);
  assert.ok(cikti.includes('sftp-isaret.txt'), cikti);
  assert.ok(cikti.includes('not found'), cikti);
  assert.ok(!cikti.includes('Remote working directory: /srv'), cikti);

  y = await gonder('#sftp form[action$="/sftp"] button');
  assert.equal(await yesil(), 'SFTP parolası yenilendi. Eski parola artık geçersiz.');
  const p2 = (await sayfa.locator('section.creds dd code').nth(3).innerText()).trim();
  parolalar.push(p2);
  assert.notEqual(p1, p2);
  assert.notEqual(sftp(p1, 'ls\n').status, 0, 'eski parola');
  assert.equal(sftp(p2, 'ls\n').status, 0, 'yeni parola');
  await git(`/siteler/${id}`);
  assert.ok(!(await sayfa.content()).includes(p2));

  // An open session ends when access is switched off.
  const acik = spawn('sshpass', ['-p', p2, 'sftp', '-F', '/dev/null', '-P', SSH, '-oStrictHostKeyChecking=no',
    '-oUserKnownHostsFile=/dev/null', `${user}@127.0.0.1`], { stdio: ['pipe', 'ignore', 'ignore'] });
  let bagli = false;
  for (let i = 0; i < 100 && !bagli; i++) {
    bagli = spawnSync('pgrep', ['-u', user, '-f', '^sshd']).status === 0;
    if (!bagli) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(bagli, 'oturum açılmadı');
  y = await gonder('#sftp form[action$="/sftp/kapat"] button');
  assert.equal(await yesil(), 'SFTP erişimi kapatıldı. Açık bağlantılar kesildi.');
  // Only the session's processes: the site's PHP workers (started by any
  // request to the site, the panel's health probe included) may still idle.
  assert.notEqual(spawnSync('pgrep', ['-u', user, '-f', '^sshd']).status, 0, 'oturum sürüyor');
  // The client may have gone already; its closed input is no failure.
  acik.stdin.on('error', () => {});
  acik.stdin.end('pwd\n');
  await new Promise((r) => { if (acik.exitCode !== null) r(); else acik.on('exit', r); });
  assert.notEqual(sftp(p2, 'ls\n').status, 0, 'kapalıyken giriş');
  assert.equal(sql('SELECT sftp_enabled FROM sites WHERE id = ?', id)[0][0], 0);

  // A server without the SFTP group.
  execFileSync('groupdel', ['sftp-siteler']);
  try {
    const golge = execFileSync('getent', ['shadow', user]).toString();
    y = await gonder('#sftp form[action$="/sftp"] button');
    assert.equal(y.status(), 502);
    assert.equal(await kirmizi(), 'SFTP açılamadı: SFTP bu sunucuda kurulu değil');
    assert.equal(execFileSync('getent', ['shadow', user]).toString(), golge);
    assert.equal(sql('SELECT sftp_enabled FROM sites WHERE id = ?', id)[0][0], 0);
  } finally {
    execFileSync('groupadd', ['--system', 'sftp-siteler']);
  }
  assert.equal(denetimler('sftp_acildi').length, 2);
  assert.deepEqual(denetimler('sftp_kapatildi'), [DOMAIN]);
  assert.deepEqual(denetimler('sftp_ac_hata'), [`${DOMAIN}: SFTP bu sunucuda kurulu değil`]);
});

test('PHP ayarları sitenin PHP sayfasında görünür; aralık dışı değer diske dokunmaz', opts, async () => {
  writeFileSync(`${KOK}/public/ayar.php`, "<?php echo ini_get('memory_limit'), ' ', ini_get('upload_max_filesize');");
  const uid = Number(execFileSync('id', ['-u', user]).toString());
  const gid = Number(execFileSync('id', ['-g', user]).toString());
  chownSync(`${KOK}/public/ayar.php`, uid, gid);
  await git(`/siteler/${id}/php`);
  await sayfa.fill('input[name=bellek]', '512');
  await sayfa.fill('input[name=yukleme]', '200');
  let y = await gonder('#php-form button[type=submit]');
  assert.equal(y.status(), 200);
  assert.equal(await yesil(), 'Ayarlar uygulandı. Değişiklik hemen geçerli.');
  assert.equal(getir(DOMAIN, '/ayar.php').govde, '512M 200M');

  const havuz = readFileSync(`/etc/norvik-php/${user}.conf`, 'utf8');
  const r = await post(`/siteler/${id}/php`, { php: '8.2', bellek: '32', yukleme: '200', sure: '30', input_vars: '1000' });
  assert.equal(r.durum, 400);
  assert.ok(r.govde.includes('bellek sınırı 64-2048 MB arasında olmalı'));
  assert.equal(readFileSync(`/etc/norvik-php/${user}.conf`, 'utf8'), havuz);
  assert.deepEqual(denetimler('php_ayar_degisti'), [`${DOMAIN}: PHP 8.2`]);

  await git('/php');
  assert.ok((await sayfa.locator(`a[href="/siteler/${id}/php"]`).count()) > 0);
});

test('kaynak sınırları dilim dosyasına yazılır, anlık kullanım görünür, varsayılana dönülür', opts, async () => {
  await git(`/siteler/${id}/kaynak`);
  assert.equal(await sayfa.locator('#kullanim .meters').count(), 1, 'anlık kullanım');
  await sayfa.fill('input[name=bellek]', '1536');
  await sayfa.fill('input[name=cpu]', '150');
  await sayfa.fill('input[name=php_islem]', '12');
  await sayfa.fill('input[name=islem]', '320');
  let y = await gonder('#kaynak-form button.btn-primary');
  assert.equal(y.status(), 200);
  assert.equal(await yesil(), 'Sınırlar uygulandı. Site kesintisiz çalışmaya devam ediyor.');
  const dilim = () => readFileSync(`/etc/systemd/system/norvik-${user}.slice`, 'utf8');
  assert.match(dilim(), /^MemoryMax=1536M$/m);
  assert.match(dilim(), /^CPUQuota=150%$/m);
  assert.match(dilim(), /^TasksMax=320$/m);
  assert.match(readFileSync(`/etc/norvik-php/${user}.conf`, 'utf8'), /^pm\.max_children = 12$/m);

  const once = dilim();
  const r = await post(`/siteler/${id}/kaynak`, { bellek: '1536', cpu: '5', islem: '320', php_islem: '12' });
  assert.equal(r.durum, 400);
  assert.ok(r.govde.includes('işlemci sınırı %10-%400 arasında olmalı'));
  assert.equal(dilim(), once);

  await git(`/siteler/${id}/kaynak`);
  y = await gonder('button[name=varsayilan]');
  assert.equal(y.status(), 200);
  assert.match(dilim(), /^MemoryMax=1024M$/m);
  assert.match(dilim(), /^CPUQuota=100%$/m);
  assert.match(dilim(), /^TasksMax=256$/m);
  assert.deepEqual(denetimler('kaynak_degisti'), [
    `${DOMAIN}: bellek 1536 MB, işlemci %150, işlem 320, PHP 12`,
    `${DOMAIN}: bellek 1024 MB, işlemci %100, işlem 256, PHP 10`,
  ]);
});

test('cron görevi site kullanıcısıyla çalışır; silinince dosyadan çıkar', opts, async () => {
  const dosya = `${KOK}/public/kim.txt`;
  for (let i = 0; i < 150 && !existsSync(dosya); i++) await new Promise((r) => setTimeout(r, 1000));
  assert.ok(existsSync(dosya), 'cron görevi çalışmadı');
  assert.equal(readFileSync(dosya, 'utf8').trim(), user);
  assert.equal(statSync(dosya).uid, Number(execFileSync('id', ['-u', user]).toString()));
});

test('alt alan adı: eklenir ve sunulur, retler ajana gitmez, kaldırılınca ad gider', opts, async () => {
  sql("INSERT INTO sites (account_id, domain, status, php_version) VALUES (2, 'diger.hizmet.test', 'aktif', '8.2')");
  await git(`/siteler/${id}`);
  await sayfa.fill('#altalan input[name=ad]', 'blog');
  let y = await gonder('#altalan form.inline-form button[type=submit]');
  assert.equal(y.status(), 200);
  assert.equal(await yesil(), `blog.${DOMAIN} eklendi. Dosyaları public/blog klasöründe; DNS'te blog.${DOMAIN} için A kaydı sunucu IP'sini göstermeli.`);
  assert.ok(statSync(`${KOK}/public/blog`).isDirectory());
  writeFileSync(`${KOK}/public/blog/index.html`, 'blog burada');
  assert.equal(getir(`blog.${DOMAIN}`).govde, 'blog burada');

  const once = ajanSayisi('site_ayarla');
  for (const [ad, metin] of [
    ['diger', `diger.${DOMAIN} panelde zaten var.`],
    ['www', 'Geçersiz alt alan adı. Küçük harf, rakam ve tire kullanın (ör. blog, magaza, test-1).'],
    ['bl_og', 'Geçersiz alt alan adı. Küçük harf, rakam ve tire kullanın (ör. blog, magaza, test-1).'],
  ]) {
    await sayfa.fill('#altalan input[name=ad]', ad);
    y = await gonder('#altalan form.inline-form button[type=submit]');
    assert.equal(y.status(), 400, ad);
    assert.equal(await kirmizi(), metin, ad);
  }
  // The hundred-and-first.
  const satirlar = [];
  for (let i = 0; i < 99; i++) satirlar.push(`(${id}, 'x${i}')`);
  sql(`INSERT INTO site_subdomains (site_id, name) VALUES ${satirlar.join(', ')}`);
  await sayfa.fill('#altalan input[name=ad]', 'yuzbir');
  y = await gonder('#altalan form.inline-form button[type=submit]');
  assert.equal(y.status(), 400);
  assert.equal(await kirmizi(), 'Bu sitenin alt alan adı sayısı sınıra ulaştı.');
  sql("DELETE FROM site_subdomains WHERE site_id = ? AND name LIKE 'x%'", id);
  assert.equal(ajanSayisi('site_ayarla'), once);

  await git(`/siteler/${id}`);
  sayfa.once('dialog', (d) => d.accept());
  y = await gonder(`#altalan form[action$="/sil"] button`);
  assert.equal(y.status(), 200);
  assert.equal(await yesil(), `blog.${DOMAIN} kaldırıldı. Dosyaları public/blog klasöründe duruyor.`);
  assert.ok(!readFileSync(`/etc/nginx/panel/sites/${DOMAIN}.conf`, 'utf8').includes(`blog.${DOMAIN}`));
  assert.notEqual(getir(`blog.${DOMAIN}`).govde, 'blog burada');
  assert.deepEqual(denetimler('altalan_eklendi'), [`blog.${DOMAIN} (Normal (PHP / HTML))`]);
  assert.deepEqual(denetimler('altalan_silindi'), [`blog.${DOMAIN}`]);
});

test('askıya alma: hizmet dışı sayfası, görevler durur; geri alınca döner', opts, async () => {
  const cronDosyasi = `/etc/cron.d/norvik-${user}`;
  assert.ok(existsSync(cronDosyasi));
  await git(`/siteler/${id}`);
  sayfa.once('dialog', (d) => d.accept());
  let y = await gonder('#tehlike form[action$="/askiya-al"] button');
  assert.equal(y.status(), 200);
  assert.equal(await yesil(),
    `${DOMAIN} askıya alındı. Ziyaretçiler "geçici olarak hizmet dışı" sayfası görüyor; dosyalar ve veritabanları duruyor.`);
  let g = getir(DOMAIN);
  assert.equal(g.durum, 503);
  assert.ok(g.govde.includes('Bu site geçici olarak hizmet dışıdır.'));
  assert.ok(!existsSync(cronDosyasi), 'askıdaki sitenin görevi yazılmaz');
  await git('/cron');
  assert.equal(await sayfa.locator('#gorevler .badge', { hasText: 'askıda' }).count(), 1);

  await git(`/siteler/${id}`);
  y = await gonder('#tehlike form[action$="/askiya-al"] button');
  assert.equal(await yesil(), `${DOMAIN} yeniden yayında.`);
  g = getir(DOMAIN);
  assert.equal(g.durum, 200);
  assert.ok(g.govde.includes(`${DOMAIN} hazır`));
  assert.match(readFileSync(cronDosyasi, 'utf8'), /kim\.txt/);

  // Deleting the job takes its line out of the file.
  await git('/cron');
  sayfa.once('dialog', (d) => d.accept());
  y = await gonder('#gorevler form[action$="/sil"] button');
  assert.equal(await yesil(), 'Görev silindi.');
  assert.ok(!existsSync(cronDosyasi) || !readFileSync(cronDosyasi, 'utf8').includes('kim.txt'));
  assert.deepEqual(denetimler('site_askiya_alindi'), [DOMAIN]);
  assert.deepEqual(denetimler('site_etkinlestirildi'), [DOMAIN]);
  assert.deepEqual(denetimler('cron_eklendi'), [`${DOMAIN}: * * * * * id -un > kim.txt`]);
  assert.deepEqual(denetimler('cron_silindi'), [`${DOMAIN}: id -un > kim.txt`]);
});

test('gösterilen parolalar hiçbir günlükte ve denetim kaydında yok', opts, async () => {
  try {
    const yerler = [readFileSync(process.env.AJAN_LOG, 'utf8'), readFileSync(process.env.PANEL_LOG, 'utf8'),
      JSON.stringify(sql('SELECT * FROM audit_log'))];
    assert.ok(parolalar.length >= 3);
    for (const p of parolalar) for (const y of yerler) assert.ok(!y.includes(p), 'parola sızdı');
  } finally {
    await kapat();
  }
});
