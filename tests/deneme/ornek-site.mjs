// The trial stage's example site (scripts/test.d/70-deneme.sh): adds
// example.test through the sites page's form, with the PHP version the form
// offers first, so that the trial's pages have a site to show. Prints the
// new site's id.
//   PANEL_ADRES=http://127.0.0.1:<port> PANEL_OTURUM=<cookie> node ornek-site.mjs [domain]
import { form, istek } from '../tarayici/yardimci.mjs';

const domain = process.argv[2] || 'example.test';
const baslik = { Cookie: `panel_oturum=${process.env.PANEL_OTURUM}` };
const liste = await istek('GET', '/siteler', { basliklar: baslik });
if (liste.status !== 200) throw new Error(`siteler: ${liste.status}`);
const csrf = /name="csrf" value="([^"]+)"/.exec(liste.body)?.[1];
const php = /<select name="php"><option value="([^"]+)"/.exec(liste.body)?.[1];
if (!csrf || !php) throw new Error('site formu okunamadı');

const y = await istek('POST', '/siteler', {
  basliklar: { ...baslik, 'Content-Type': 'application/x-www-form-urlencoded' },
  govde: form({ csrf, domain, php, ayri: '1' }),
});
const id = /^\/siteler\/(\d+)\?/.exec(y.headers.location ?? '')?.[1];
if (y.status !== 303 || !id) throw new Error(`site eklenemedi: ${y.status} ${y.body.slice(0, 300)}`);
console.log(id);
