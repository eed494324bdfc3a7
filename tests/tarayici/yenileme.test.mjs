// A page that follows an update keeps reloading itself through what an
// update does to the server: the agent is replaced (for a while it does not
// answer) and the panel restarts (for a while the proxy in front of it answers
// 502). A panel of the test's own with a stand-in agent on a socket of its
// own; a server on the panel's port stands in for the proxy's error page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import net from 'node:net';
import { bosPort, dinleyeneDek, tarayici, tarayiciGiris } from './yardimci.mjs';

const PANEL = process.env.PANEL_PROGRAM;
const opts = { skip: PANEL ? false : 'PANEL_PROGRAM yok (40-tarayici.sh)' };

// The agent's side of the update: `durum.hal` is 'suruyor', 'sessiz' (the
// connection is dropped unanswered, as while the agent restarts) or 'bitti'.
function sahteAjan(yol, durum) {
  const is = { baslangic: Math.floor(Date.now() / 1000) - 30, onceki: '1.0.2', hedef: '1.0.3', asama: 'Kuruluyor', ok: false };
  const s = net.createServer((c) => {
    let gelen = '';
    c.on('data', (d) => {
      gelen += d;
      if (!gelen.includes('\n')) return;
      if (durum.hal === 'sessiz') { c.destroy(); return; }
      const q = JSON.parse(gelen);
      const y = { ok: true };
      if (q.komut === 'guncelleme_durum' || q.komut === 'guncelleme_denetle') {
        y.guncelleme = durum.hal === 'bitti'
          ? { kurulu: '1.0.3', is: { ...is, bitis: is.baslangic + 60, asama: 'Tamamlandı', ok: true } }
          : { kurulu: '1.0.2', suruyor: true, is };
      }
      c.end(JSON.stringify(y) + '\n');
    });
    c.on('error', () => {});
  });
  return new Promise((coz) => s.listen(yol, () => coz(s)));
}

test('güncellemeyi izleyen sayfa ajan ve panel yeniden başlarken kendini yenilemeyi sürdürür', opts, async () => {
  const klasor = mkdtempSync(join(tmpdir(), 'norvik-yenileme-'));
  const durum = { hal: 'suruyor' };
  const ajan = await sahteAjan(join(klasor, 'ajan.sock'), durum);
  const port = await bosPort();
  const adres = `http://127.0.0.1:${port}`;
  const ortam = { ...process.env, PANEL_DB: join(klasor, 'panel.db'), PANEL_LISTEN: `127.0.0.1:${port}`,
    PANEL_AJAN_SOCKET: join(klasor, 'ajan.sock') };
  execFileSync('python3', ['scripts/pty-parola.py', 'izleme-parola-1', PANEL, 'kullanici-ekle', 'izleyen'],
    { env: ortam, stdio: 'ignore' });
  let panel = null;
  const baslat = async () => {
    panel = spawn(PANEL, [], { env: ortam, stdio: 'ignore' });
    if (!(await dinleyeneDek(port))) throw new Error('panel dinlemeye başlamadı');
  };
  const durdur = async () => {
    const p = panel;
    if (!p || p.exitCode !== null) return;
    const bitti = new Promise((r) => p.on('exit', r));
    p.kill('SIGTERM');
    await bitti;
  };
  const { ctx, kapat } = await tarayici('127.0.0.1');
  try {
    await baslat();
    const sayfa = await ctx.newPage();
    await tarayiciGiris(sayfa, 'izleyen', 'izleme-parola-1', adres);
    await sayfa.goto(adres + '/guncelleme?basladi=1');
    await sayfa.locator('#is-suruyor').waitFor();
    assert.equal(await sayfa.locator('meta[name=yenile]').getAttribute('content'), '5');
    const yuklemeler = [];
    sayfa.on('framenavigated', (f) => { if (f === sayfa.mainFrame()) yuklemeler.push(f.url()); });

    // The agent is being replaced: the page says so and keeps reloading.
    durum.hal = 'sessiz';
    await sayfa.locator('#ajan-hata').waitFor({ timeout: 30000 });
    assert.equal(await sayfa.locator('meta[name=yenile]').count(), 1);

    // The panel restarts: for longer than one turn the proxy has nothing
    // behind it. A reload then would stay on the proxy's error page.
    await durdur();
    const vekil = http.createServer((q, y) => { y.statusCode = 502; y.end('<h1>502 Bad Gateway</h1>'); });
    await new Promise((r) => vekil.listen(port, '127.0.0.1', r));
    await new Promise((r) => setTimeout(r, 7000));
    await new Promise((r) => { vekil.close(r); vekil.closeAllConnections(); });
    durum.hal = 'bitti';
    await baslat();
    const sonuc = sayfa.locator('#is-sonuc');
    await sonuc.waitFor({ timeout: 30000 });
    assert.match(await sonuc.innerText(), /^1\.0\.2 → 1\.0\.3 güncellemesi tamamlandı/);
    assert.ok(yuklemeler.every((u) => u === adres + '/guncelleme?basladi=1'), yuklemeler.join(' '));
    assert.equal(await sayfa.locator('meta[name=yenile]').count(), 0);
  } finally {
    await kapat();
    await durdur();
    ajan.close();
    rmSync(klasor, { recursive: true, force: true });
  }
});
