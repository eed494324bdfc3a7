// The file manager through the real panel and agent in the sandbox: a 1 GiB
// download and upload beside nginx serving the same file on loopback, the
// panel's peak resident memory during each, and the server time of listing a
// folder of 5,000 entries. Measures and prints; asserts nothing. Run with
//   SITELER_TESTLERI=bench/dosya_panel.bench.mjs bash scripts/test.d/50-siteler.sh
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { chownSync, closeSync, mkdirSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { ADRES, httpGiris } from '../tests/tarayici/yardimci.mjs';

const DOMAIN = 'olcum.test';
const KOK = `/srv/sites/${DOMAIN}/public`;
const IP = '198.51.100.70';

function sql(sorgu, ...args) {
  const py = 'import json, sqlite3, sys; c = sqlite3.connect(sys.argv[1]); ' +
    'r = c.execute(sys.argv[2], sys.argv[3:]).fetchall(); c.commit(); print(json.dumps(r))';
  return JSON.parse(execFileSync('python3', ['-c', py, process.env.PANEL_DB, sorgu, ...args.map(String)]).toString());
}
function ajan(istek) {
  const py = 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.connect("/run/norvik-ajan/ajan.sock"); ' +
    's.sendall(sys.argv[1].encode() + b"\\n"); d = b""\nwhile True:\n p = s.recv(65536)\n if not p: break\n d += p\n' +
    'sys.stdout.write(d.decode())';
  return JSON.parse(execFileSync('python3', ['-c', py, JSON.stringify(istek)]).toString());
}
const panelPid = () => execFileSync('pgrep', ['-f', '/opt/norvik-panel/panel serve']).toString().trim().split('\n')[0];
const tepeSifirla = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');
const tepe = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const curl = (args) => execFileSync('curl', ['-sS', '-o', '/dev/null', ...args]).toString().trim();
const mb = (bps) => (bps / 1048576).toFixed(0);

test('dosya yöneticisi ölçümleri', { timeout: 20 * 60 * 1000 }, async () => {
  const id = sql("INSERT INTO sites (account_id, domain, status, php_version) VALUES (1, ?, 'aktif', '8.2') RETURNING id",
    DOMAIN)[0][0];
  const c = ajan({ komut: 'site_ekle', site_id: id, domain: DOMAIN, php: '8.2' });
  if (!c.ok) throw new Error(JSON.stringify(c));
  const uid = Number(execFileSync('id', ['-u', `site${id}`]).toString());
  const { cookie, csrf } = await httpGiris(process.env.DOSYA_KULLANICI, process.env.DOSYA_PAROLA, IP);
  const oturum = ['-H', `Cookie: panel_oturum=${cookie}`, '-H', `X-Real-IP: ${IP}`];
  execFileSync('bash', ['-c', `head -c 1073741824 /dev/urandom > ${KOK}/buyuk.bin`]);
  chownSync(`${KOK}/buyuk.bin`, uid, uid);
  const pid = panelPid();

  const sonuc = [];
  for (let i = 0; i < 3; i++) {
    const n = curl(['-w', '%{speed_download}', '-H', `Host: ${DOMAIN}`,
      `http://127.0.0.1:${process.env.KUM_HTTP_PORT}/buyuk.bin`]);
    tepeSifirla(pid);
    const p = curl(['-w', '%{speed_download}', ...oturum, `${ADRES}/siteler/${id}/dosyalar/indir?yol=public%2Fbuyuk.bin`]);
    sonuc.push({ nginx: Number(n), panel: Number(p), tepe: tepe(pid) });
  }
  for (const s of sonuc)
    console.log(`indirme 1 GiB: nginx ${mb(s.nginx)} MB/s, panel ${mb(s.panel)} MB/s, panelin tepe belleği ${s.tepe.toFixed(1)} MB`);

  for (let i = 0; i < 2; i++) {
    tepeSifirla(pid);
    const y = curl(['-w', '%{speed_upload} %{http_code}', ...oturum, '-F', `csrf=${csrf}`, '-F', 'yol=public',
      '-F', 'uzerine=1', '-F', `dosya=@${KOK}/buyuk.bin;filename=yuklenen.bin`, `${ADRES}/siteler/${id}/dosyalar/yukle`]);
    const [hiz, kod] = y.split(' ');
    console.log(`yükleme 1 GiB: panel ${mb(Number(hiz))} MB/s (durum ${kod}), panelin tepe belleği ${tepe(pid).toFixed(1)} MB`);
  }

  mkdirSync(`${KOK}/bes-bin`);
  chownSync(`${KOK}/bes-bin`, uid, uid);
  for (let i = 0; i < 5000; i++) closeSync(openSync(`${KOK}/bes-bin/dosya-${i}.txt`, 'w'));
  const sureler = [];
  for (let i = 0; i < 100; i++)
    sureler.push(Number(curl(['-w', '%{time_total}', ...oturum, `${ADRES}/siteler/${id}/dosyalar?yol=public%2Fbes-bin`])) * 1000);
  sureler.sort((a, b) => a - b);
  console.log(`5000 öğelik klasör listesi (100 istek): p50 ${sureler[49].toFixed(1)} ms, p95 ${sureler[94].toFixed(1)} ms, ` +
    `en çok ${sureler[99].toFixed(1)} ms`);
});
