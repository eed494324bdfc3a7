# Sourced by scripts/test.d/50-siteler.sh (SITELER_HAZIRLIK) inside the
# sandbox, before the panel starts: the world the DNS stage needs.
#   - the public resolver's built-in address and the server address 192.0.2.10
#     on the private loopback;
#   - a dnsmasq on that resolver address, port 53, answering the names a test
#     writes into $KUM_DNS_HOSTS (re-read on every change), and naming
#     ns1.old.test (127.0.0.2) as the name server of example.test;
#   - the "old host": a dnsmasq on 127.0.0.2:53 holding the records of
#     example.test that a zone import copies (each logs its queries);
#   - the Cloudflare stand-in on 127.0.0.1:443 under the API's real host name,
#     with a certificate from a test CA added to the sandbox's copy of the trust
#     store, so the unchanged panel reaches it over verified HTTPS.
# Exports SITELER_PANEL_ORTAM (the panel's server address), SAHTE_CF,
# KUM_DNS_HOSTS and NODE_EXTRA_CA_CERTS for the browser test.
: "${KUM:?yalnız kum.sh içinde}"
KUM_SUNUCU_IP=192.0.2.10
ip addr add 8.8.8.8/32 dev lo
ip addr add "$KUM_SUNUCU_IP/32" dev lo

dns_dizin=$(mktemp -d)
KUM_DNS_HOSTS=$dns_dizin/hosts/kum
mkdir -p "$dns_dizin/hosts"
: >"$KUM_DNS_HOSTS"
# NS rdata in wire form: ns1.old.test.
/usr/sbin/dnsmasq --keep-in-foreground --conf-file=/dev/null --user=root --pid-file= --bind-interfaces \
  --listen-address=8.8.8.8 --port=53 --no-resolv --no-hosts --hostsdir="$dns_dizin/hosts" \
  --dns-rr=example.test,2,036e7331036f6c64047465737400 --host-record=ns1.old.test,127.0.0.2 \
  --host-record=mail.example.test,203.0.113.50 --txt-record=example.test,genel-cozucu-verisi \
  --log-queries --log-facility="$dns_dizin/dnsmasq.log" &
pidler+=($!)

eski_kayitlar=(
  --local=/test/
  --host-record=example.test,198.51.100.20
  --host-record=www.example.test,198.51.100.20
  --host-record=a.example.test,198.51.100.20
  --host-record=ftp.example.test,198.51.100.20
  --host-record=mail.example.test,198.51.100.21
  --host-record=ozel.example.test,198.51.100.22
  --cname=smtp.example.test,mail.example.test
  --mx-host=example.test,mail.example.test,10
  --txt-record=example.test,"v=spf1 a mx ~all"
  --txt-record=example.test,dogrulama=abc123
  --txt-record=default._domainkey.example.test,"v=DKIM1; k=rsa; p=$(printf 'A%.0s' $(seq 200))","$(printf 'B%.0s' $(seq 100))"
)
# About 3 KB of TXT at one name: more than a UDP answer holds.
for h in a b c d e f g h i j k l; do
  eski_kayitlar+=(--txt-record=autoconfig.example.test,"$(printf "$h%.0s" $(seq 250))")
done
/usr/sbin/dnsmasq --keep-in-foreground --conf-file=/dev/null --user=root --pid-file= --bind-interfaces \
  --listen-address=127.0.0.2 --port=53 --no-resolv --no-hosts "${eski_kayitlar[@]}" \
  --log-queries --log-facility="$dns_dizin/eski-dnsmasq.log" &
pidler+=($!)

ca=$dns_dizin/ca
mkdir -p "$ca"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=kum cloudflare deneme CA" \
  -keyout "$ca/ca.key" -out "$ca/ca.pem" >/dev/null 2>&1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=api.cloudflare.com" \
  -keyout "$ca/key.pem" -out "$ca/istek.csr" >/dev/null 2>&1
printf 'subjectAltName=DNS:api.cloudflare.com\n' >"$ca/uzanti.cnf"
openssl x509 -req -in "$ca/istek.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -days 2 \
  -extfile "$ca/uzanti.cnf" -out "$ca/cert.pem" >/dev/null 2>&1
cat "$ca/ca.pem" >>/etc/ssl/certs/ca-certificates.crt
printf '127.0.0.1 api.cloudflare.com\n' >>/etc/hosts

python3 tests/cloudflare/sahte_cf.py --adres 127.0.0.1 --port 443 --tls "$ca/cert.pem" "$ca/key.pem" \
  --port-dosyasi "$dns_dizin/cf-port" >"$dns_dizin/sahte_cf.log" 2>&1 &
pidler+=($!)
for _ in $(seq 100); do
  [ -s "$dns_dizin/cf-port" ] && break
  sleep 0.1
done
[ -s "$dns_dizin/cf-port" ] || { cat "$dns_dizin/sahte_cf.log" >&2; exit 1; }

export SAHTE_CF=https://api.cloudflare.com KUM_DNS_HOSTS KUM_SUNUCU_IP NODE_EXTRA_CA_CERTS=$ca/ca.pem
export KUM_DNS_GUNLUK=$dns_dizin/dnsmasq.log KUM_ESKI_DNS_GUNLUK=$dns_dizin/eski-dnsmasq.log
export SITELER_PANEL_ORTAM="PANEL_SUNUCU_IP=$KUM_SUNUCU_IP"
