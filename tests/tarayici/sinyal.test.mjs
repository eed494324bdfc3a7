// The real program: SIGTERM while a request is being read lets that request
// finish and answer, then the program ends with status 0.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import { bosPort, dinleyeneDek } from './yardimci.mjs';

const PANEL = process.env.PANEL_PROGRAM;

test('SIGTERM sürmekte olan isteği bitirir, program 0 ile çıkar', async () => {
  const klasor = mkdtempSync(join(tmpdir(), 'norvik-sinyal-'));
  const port = await bosPort();
  const p = spawn(PANEL, [], {
    env: { ...process.env, PANEL_DB: join(klasor, 'panel.db'), PANEL_LISTEN: `127.0.0.1:${port}` },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let gunluk = '';
  p.stderr.on('data', (d) => (gunluk += d));
  const cikis = new Promise((coz) => p.on('exit', (kod, sinyal) => coz({ kod, sinyal })));
  try {
    // Wait until it listens.
    await dinleyeneDek(port);
    const govde = 'kullanici=kimse&parola=yanlis-parola';
    const s = net.connect(port, '127.0.0.1');
    await new Promise((r) => s.on('connect', r));
    let yanit = '';
    s.on('data', (d) => (yanit += d));
    const kapandi = new Promise((r) => s.on('close', r));
    // The header and half of the body, then the signal.
    s.write(`POST /giris HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ${govde.length}\r\n\r\n`);
    s.write(govde.slice(0, 10));
    await new Promise((r) => setTimeout(r, 300));
    p.kill('SIGTERM');
    // The listener closes at once; the request in progress is still served.
    for (let i = 0; i < 50 && !gunluk.includes('Panel durduruldu'); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(gunluk.includes('Panel durduruldu'), gunluk);
    assert.equal(p.exitCode, null, 'istek bitmeden çıkmamalı');
    s.write(govde.slice(10));
    await kapandi;
    assert.match(yanit, /^HTTP\/1\.1 401 /);
    assert.ok(yanit.includes('Kullanıcı adı veya parola hatalı.'));
    assert.deepEqual(await cikis, { kod: 0, sinyal: null });
    assert.ok(gunluk.includes('Panel çalışıyor: http://127.0.0.1:' + port));
  } finally {
    if (p.exitCode === null) p.kill('SIGKILL');
    rmSync(klasor, { recursive: true, force: true });
  }
});
