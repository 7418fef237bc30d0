#!/bin/sh
# Creates the local servers' private key and certificate for 127.0.0.1 in a settings folder:
#   make-cert.sh FOLDER [OWNER[:GROUP]]
# Writes FOLDER/server.key (2048-bit RSA, PKCS #1 PEM, mode 0600) and FOLDER/server.crt.
# A folder that already holds a matching pair valid for 127.0.0.1 is left unchanged.
set -eu

usage() { echo "usage: $0 FOLDER [OWNER[:GROUP]]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
folder=$1
owner=${2:-}
[ -n "$folder" ] || usage
command -v openssl >/dev/null 2>&1 || { echo "$0: openssl not found" >&2; exit 1; }

key="$folder/server.key"
crt="$folder/server.crt"
days=3650

# True when key and certificate exist, match, name 127.0.0.1 and stay valid for a day.
pair_ok() {
    [ -s "$key" ] && [ -s "$crt" ] || return 1
    k=$(openssl pkey -in "$key" -pubout 2>/dev/null) || return 1
    c=$(openssl x509 -in "$crt" -noout -pubkey 2>/dev/null) || return 1
    [ "$k" = "$c" ] || return 1
    openssl x509 -in "$crt" -noout -checkend 86400 >/dev/null 2>&1 || return 1
    openssl x509 -in "$crt" -noout -checkip 127.0.0.1 2>/dev/null | grep -q 'does match' || return 1
}

umask 077
mkdir -p "$folder"

if pair_ok; then
    chmod 600 "$key"
    [ -z "$owner" ] || chown "$owner" "$key" "$crt"
    exit 0
fi

work=$(mktemp -d "$folder/.cert.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

cat > "$work/req.cnf" <<'CNF'
[req]
distinguished_name = dn
prompt = no
x509_extensions = ext
[dn]
CN = 127.0.0.1
[ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
subjectKeyIdentifier = hash
CNF

openssl genrsa -traditional -out "$work/server.key" 2048 2>/dev/null
openssl req -new -x509 -config "$work/req.cnf" -key "$work/server.key" -sha256 -days "$days" \
    -out "$work/server.crt"
chmod 600 "$work/server.key"
chmod 644 "$work/server.crt"
[ -z "$owner" ] || chown "$owner" "$work/server.key" "$work/server.crt"
# Key first, so a reader never pairs a new certificate with an old key for long.
mv -f "$work/server.key" "$key"
mv -f "$work/server.crt" "$crt"
