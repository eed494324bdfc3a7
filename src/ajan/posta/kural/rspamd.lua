-- NORVIKANT Panel: giden posta sınırı. Bu dosya panel ajanı tarafından yazılır, elle düzenlemeyin.
-- Her site ve her posta kutusu için saatte gönderilen alıcı sayısı Rspamd'nin
-- Redis'inde sayılır; sınırı aşan gönderen, panelden yeniden açılana dek durur.
-- Gönderenler: site:<N> (sitenin PHP postası ve kutuları), kutu:<adres>
-- (SMTP ile oturum açmış kutu, küçük harfle) ve site:0 (hiçbir siteye
-- bağlanamayan gönderenlerin sunucu geneli kovası).
-- Gönderen yalnız müşterinin taklit edemeyeceğinden bulunur: SMTP'de
-- Postfix'in doğruladığı oturum adı; sunucu içinden bırakılan postada
-- (sendmail) zarf göndereni, çünkü Postfix onu bırakan kullanıcının adına
-- bağlar (local_login_sender_maps) ve bu postanın süzgeç adı norvik-yerel'dir
-- (pickup'ın cleanup hizmetinde milter_macro_daemon_name). Başlıklar ve
-- başka yoldan gelen zarf gönderenleri hiçbir siteye sayılmaz: böyle posta
-- site:0'a sayılır. Haritanın uid: girdilerine kural artık bakmaz.
-- Anahtarlar (saat UTC, YYYYAAGGSS):
--   nk:say:<gönderen>:<saat>  o saatte sayılan alıcılar, 90000 sn sonra silinir
--   nk:dur:<gönderen>         durdurulma anı (Unix saniye), yalnız panel siler
-- Harita /etc/rspamd/norvik-gonderim.map: sinir:site, sinir:kutu, ve her site
-- için alan:<alan adı>, uid:<kullanıcı no> ve site:<N>, değerleri site numarası.

local rspamd_logger = require "rspamd_logger"
local lua_redis = require "lua_redis"

local N = 'norvik_gonderim'

-- Redis içinde tek parça çalışır. Anahtarlar: kutu durdu, site durdu, kutu
-- sayacı, site sayacı; argümanlar: alıcı sayısı, kutu sınırı, site sınırı,
-- şimdiki an, kutu var mı (1/0). Yanıt: 0 gönderebilir, 1 kutu durdu, 2 site durdu.
local SAYAC = [=[
local kutu = ARGV[5] == '1'
if kutu and redis.call('EXISTS', KEYS[1]) == 1 then return 1 end
if redis.call('EXISTS', KEYS[2]) == 1 then return 2 end
local n = tonumber(ARGV[1])
local site = redis.call('INCRBY', KEYS[4], n)
redis.call('EXPIRE', KEYS[4], 90000)
if site > tonumber(ARGV[3]) then
  redis.call('SET', KEYS[2], ARGV[4])
  return 2
end
if kutu then
  local k = redis.call('INCRBY', KEYS[3], n)
  redis.call('EXPIRE', KEYS[3], 90000)
  if k > tonumber(ARGV[2]) then
    redis.call('SET', KEYS[1], ARGV[4])
    return 1
  end
end
return 0
]=]

local redis_params = lua_redis.parse_redis_server(N)
local harita = rspamd_config:add_map({
  url = '/etc/rspamd/norvik-gonderim.map',
  type = 'map',
  description = 'NORVIKANT giden posta sınırı',
})

local function deger(anahtar)
  if not harita then return nil end
  local v = harita:get_key(anahtar)
  if v == nil or v == '' then return nil end
  return v
end

-- Hiçbir siteye bağlanamayan gönderenin kovası: site sınırıyla sayılır.
local SUNUCU = '0'
-- Sunucu içinden (sendmail/pickup) bırakılan postada Postfix'in süzgeçlere
-- verdiği ad (MTA-Name); SMTP'den gelende Postfix'in kendi adı durur.
local YEREL = 'norvik-yerel'

-- Site numarası ve (varsa) kutu; dışarıdan gelen posta için nil.
local function site_bul(task)
  local user = task:get_user()
  if user then
    user = string.lower(user)
    local alan = user:match('^[^@]+@(.+)$')
    if not alan then return SUNUCU, nil end
    return deger('alan:' .. alan) or SUNUCU, user
  end
  local ip = task:get_from_ip()
  if ip and ip:is_valid() and not ip:is_local() then return nil end
  local mta = task:get_request_header('MTA-Name')
  if mta and tostring(mta) == YEREL then
    local from = task:get_from('smtp')
    local kisi = from and from[1] and from[1].user or ''
    local no = kisi:match('^site([1-9]%d*)$')
    if no and deger('site:' .. no) then return no, nil end
  end
  return SUNUCU, nil
end

local function denetle(task)
  local site, kutu = site_bul(task)
  if not site then return end
  local alicilar = task:get_recipients('smtp')
  local n = 1
  if alicilar and #alicilar > 0 then n = #alicilar end
  local saat = os.date('!%Y%m%d%H')
  local kutu_sinir = tonumber(deger('sinir:kutu') or '') or 200
  local site_sinir = tonumber(deger('sinir:site') or '') or 500
  local k = kutu or '-'
  local anahtarlar = {
    'nk:dur:kutu:' .. k,
    'nk:dur:site:' .. site,
    'nk:say:kutu:' .. k .. ':' .. saat,
    'nk:say:site:' .. site .. ':' .. saat,
  }
  local function cevap(err, data)
    if err then
      rspamd_logger.errx(task, 'gönderim sınırı denetlenemedi: %s', err)
      return
    end
    local r = tonumber(data)
    local kim
    if r == 1 then
      kim = kutu
    elseif r == 2 then
      kim = 'site' .. site
    else
      return
    end
    rspamd_logger.infox(task, 'gönderim durduruldu: %s', kim)
    task:set_pre_result('reject', 'Saatlik gonderim siniri asildi, gonderim durduruldu (' .. kim ..
      '). Sunucu yoneticisi panelden acabilir.', N)
  end
  lua_redis.redis_make_request(task, redis_params, anahtarlar[2], true, cevap, 'EVAL', {
    SAYAC, '4', anahtarlar[1], anahtarlar[2], anahtarlar[3], anahtarlar[4],
    tostring(n), tostring(kutu_sinir), tostring(site_sinir), tostring(os.time()), kutu and '1' or '0',
  })
end

if redis_params then
  rspamd_config:register_symbol({
    name = 'NORVIK_GONDERIM',
    type = 'prefilter',
    priority = 10,
    flags = 'empty,nostat',
    callback = denetle,
  })
else
  rspamd_logger.errx(rspamd_config, 'NORVIKANT gönderim sınırı: Redis ayarı yok, kural kapalı')
end
