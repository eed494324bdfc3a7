// The trial stage's look at the running trial (scripts/test.d/70-deneme.sh):
// signs the first administrator in over HTTP with the one-time password (or
// reuses a session), and prints the dashboard's state of the agent and the
// SFTP page's server as JSON (the services card's states too, and whether the
// page could reach the agent), with the session for the next look.
//   PANEL_ADRES=http://127.0.0.1:<port> node pano.mjs <user> <password>
//   PANEL_ADRES=... PANEL_OTURUM=<cookie> node pano.mjs
import { httpGiris, istek } from '../tarayici/yardimci.mjs';

const [kullanici, parola] = process.argv.slice(2);
let cookie = process.env.PANEL_OTURUM;
if (!cookie) cookie = (await httpGiris(kullanici, parola, '127.0.0.1')).cookie;

const baslik = { Cookie: `panel_oturum=${cookie}` };
const ana = await istek('GET', '/', { basliklar: baslik });
if (ana.status !== 200) throw new Error(`pano: ${ana.status}`);
// The services card: each label, then the badge that says its state.
const servisler = {};
for (const m of ana.body.matchAll(/<span class="grow">([^<]*)<\/span>\s*<span class="badge[^"]*">([^<]*)<\/span>/g)) {
  servisler[m[1]] = m[2];
}
const sftp = await istek('GET', '/sftp', { basliklar: baslik });
const sunucu = /<dt>Sunucu<\/dt><dd><code>([^<]*)<\/code>/.exec(sftp.body);
const port = /<dt>Port<\/dt><dd><code>([^<]*)<\/code>/.exec(sftp.body);
console.log(JSON.stringify({
  cookie,
  ajan: servisler['Panel ajanı'] ?? null,
  ajanaUlasilamiyor: ana.body.includes('Sunucu ajanına ulaşılamıyor'),
  servisler,
  sftp: sunucu && port ? `${sunucu[1]}:${port[1]}` : null,
}));
