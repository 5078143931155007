#!/usr/bin/env bash
# Makes the seed corpus of the message fuzz targets with openssl and its GOST engine: GOST
# certificates, and CMS signed messages (attached, detached, two signers) in DER. The seeds are
# kept in the tree; run this again only to renew them.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The engine through a configuration file: openssl req takes no -engine for its digest.
cat >"$work/openssl.cnf" <<'CNF'
openssl_conf = conf
[conf]
engines = engines
[engines]
gost = gost
[gost]
default_algorithms = ALL
CNF
export OPENSSL_CONF="$work/openssl.cnf"
for n in 1 2; do
  openssl genpkey -algorithm gost2001 -pkeyopt paramset:A -out "$work/key$n.pem" 2>/dev/null
  openssl req -new -x509 -key "$work/key$n.pem" -subj "/CN=Seed $n/O=Test" -days 3650 -md_gost94 \
    -outform DER -out "$work/cert$n.der" 2>/dev/null
  openssl x509 -inform DER -in "$work/cert$n.der" -out "$work/cert$n.pem"
done
printf 'data to be signed\n' >"$work/data"
cms() { openssl cms -sign -binary -md md_gost94 -in "$work/data" -outform DER "$@" 2>/dev/null; }
mkdir -p certificate msg_decode signer_count verify_message
cp "$work/cert1.der" certificate/gost-2001
cms -signer "$work/cert1.pem" -inkey "$work/key1.pem" -nodetach -out "$work/attached.der"
cms -signer "$work/cert1.pem" -inkey "$work/key1.pem" -out "$work/detached.der"
cms -signer "$work/cert1.pem" -inkey "$work/key1.pem" -signer "$work/cert2.pem" -inkey "$work/key2.pem" -nodetach \
  -out "$work/two-signers.der"
cms -signer "$work/cert1.pem" -inkey "$work/key1.pem" -nodetach -nocerts -out "$work/no-certs.der"
for d in msg_decode signer_count verify_message; do
  for m in attached detached two-signers no-certs; do cp "$work/$m.der" "$d/$m"; done
done
