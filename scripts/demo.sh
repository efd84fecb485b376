#!/usr/bin/env bash
# The main road in one command: a CA's CRL fetched from a directory server
# through the exported interface of libqelzt11.so.
#
# Installs what is needed (scripts/setup.sh), builds the library and the
# example program, starts a slapd of its own on a free loopback port in a
# temporary directory with the project's PKI schema and validation tree, makes
# a test CA and a CRL with revoked serials with the openssl command line, loads
# them, runs examples/crl_fetch_demo against it, and stops and removes
# everything again. Nothing but the package install needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
peers=$root/tests/peers

bash scripts/setup.sh >/dev/null

echo "== building libqelzt11.so and examples/crl_fetch_demo"
cmake -S "$root" -B "$root/build-demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELZT_TESTS=OFF -DQELZT_BENCH=OFF >/dev/null
cmake --build "$root/build-demo" -j "$(nproc)" --target crl_fetch_demo >/dev/null

work=$(mktemp -d)
slapd_pid=
cleanup() {
  if [ -n "$slapd_pid" ]; then
    kill "$slapd_pid" 2>/dev/null || true
    wait "$slapd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== making a test CA and its CRL with openssl (revoked serials 03, 1F, 2A40)"
issuer=$(bash "$peers/pki_make_crl.sh" "$work/pki" "/C=US/O=Demo Org/CN=Demo Root CA" 03 1F 2A40)
echo "   CA name in the directory: $issuer"

# The validation tree, and one CRL entry for the CA. slapd keeps the CRL only
# with the ";binary" option and hands it back so.
{
  cat "$peers/pki_validation.ldif"
  echo
  echo "dn: cn=Demo Root CA,cn=CRLValidation,cn=Validation,cn=PKI,cn=Products,cn=QueltaContext"
  echo "objectClass: qeltPKICRL"
  echo "cn: Demo Root CA"
  echo "x509issuer: $issuer"
  echo "certificateRevocationList;binary:: $(base64 -w0 "$work/pki/crl.der")"
} > "$work/load.ldif"

mkdir -p "$work/db"
cat > "$work/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include $peers/pki_schema.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile $work/slapd.pid
database mdb
maxsize 16777216
suffix "cn=QueltaContext"
rootdn "cn=admin,cn=QueltaContext"
rootpw secret
directory $work/db
access to * by * read
CONF
/usr/sbin/slapadd -q -f "$work/slapd.conf" -b "cn=QueltaContext" -l "$work/load.ldif" >/dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/sbin/slapd -f "$work/slapd.conf" -h "ldap://127.0.0.1:$port/" -d 0 >"$work/slapd.log" 2>&1 &
slapd_pid=$!
for _ in $(seq 100); do
  ldapsearch -x -H "ldap://127.0.0.1:$port" -b "cn=QueltaContext" -s base dn >/dev/null 2>&1 && break
  sleep 0.1
done
echo "== slapd listening on 127.0.0.1:$port (in $work)"

echo "== examples/crl_fetch_demo: security context, CRL server, nzsupplfc_ldap_fetch_crl"
"$root/build-demo/examples/crl_fetch_demo" 127.0.0.1 "$port" "$work/pki/ca.der"

echo "== the same CRL as openssl reads it"
openssl crl -in "$work/pki/crl.der" -inform DER -noout -issuer -lastupdate -nextupdate -nameopt RFC2253
echo "== stopping slapd and removing $work"
